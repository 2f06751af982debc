// The hostile recognition service at the byte level: a plain OpenSSL client that
// trusts the test's authority, sends the upgrade of RFC 6455's example and reads
// exactly what the service writes for each fault.
#include "tests/peers/hostile_service_peer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/peers/test_certificates.h"
#include "tests/support/deadline_factor.h"

namespace Tesselink::Peers {
namespace {

using namespace std::chrono_literals;
using Fault = HostileServicePeer::Fault;

// RFC 6455's example key and the answer it must get.
constexpr const char* kUpgrade =
    "GET /v1/asrsdk/ast?x=1 HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n\r\n";
constexpr const char* kAccept = "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";

// One TLS connection to the service that checks the service's certificate.
class Client {
public:
    Client(const TestCertificate& authority, std::uint16_t port) {
        context_ = SSL_CTX_new(TLS_client_method());
        X509_STORE_add_cert(SSL_CTX_get_cert_store(context_), static_cast<X509*>(authority.x509()));
        SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto wait = Testing::scaled_deadline(10s);
        const timeval timeout{static_cast<time_t>(wait.count() / 1000), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ssl_ = SSL_new(context_);
        SSL_set_fd(ssl_, fd_);
        SSL_set1_host(ssl_, "localhost");
        connected_ = connected_ && SSL_connect(ssl_) == 1;
    }
    ~Client() {
        SSL_free(ssl_);
        ::close(fd_);
        SSL_CTX_free(context_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    [[nodiscard]] bool connected() const { return connected_; }
    bool write(const std::string& bytes) {
        return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0;
    }
    // Reads until `size` bytes (or the head's end when size is 0) or the end.
    std::string read(std::size_t size) {
        std::string got;
        char chunk[4096];
        while (size == 0 ? got.find("\r\n\r\n") == std::string::npos : got.size() < size) {
            const int count = SSL_read(ssl_, chunk,
                                       size == 0 ? 1
                                                 : static_cast<int>(std::min<std::size_t>(
                                                       sizeof chunk, size - got.size())));
            if (count <= 0) {
                last_error_ = SSL_get_error(ssl_, count);
                break;
            }
            got.append(chunk, static_cast<std::size_t>(count));
        }
        return got;
    }
    [[nodiscard]] int last_error() const { return last_error_; }

private:
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    bool connected_ = false;
    int last_error_ = 0;
};

TEST(HostileServicePeer, AnswersTheUpgradeThenWritesItsFaultByHand) {
    const auto authority = TestCertificate::authority("Tesselink hostile authority");
    const auto leaf = TestCertificate::issued_by(authority, "DNS:localhost");
    struct Case {
        const char* name;
        Fault fault;
        std::vector<unsigned char> bytes;
        bool then_fin;  // TCP ends after them, without a TLS close_notify
    };
    const Case cases[] = {
        {"masked frame", Fault::masked_frame, {0x81, 0x82, 1, 2, 3, 4, '{' ^ 1, '}' ^ 2}, false},
        {"close code 1005", Fault::close_1005, {0x88, 0x02, 0x03, 0xed}, false},
        {"2^62-byte header", Fault::huge_header, {0x81, 0x7f, 0x40, 0, 0, 0, 0, 0, 0, 0}, false},
        {"close 1011 then FIN", Fault::close_then_fin, {0x88, 0x02, 0x03, 0xf3}, true},
        {"ping flood", Fault::ping_flood, {0x89, 0x00, 0x89, 0x00, 0x89, 0x00}, false},
        {"empty continuations",
         Fault::empty_continuations,
         {0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServicePeer peer(leaf, {c.fault, 0, 1011});
        Client client(authority, peer.port());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.write(kUpgrade));
        const std::string head = client.read(0);
        EXPECT_TRUE(head.starts_with("HTTP/1.1 101 ")) << head;
        EXPECT_NE(head.find(kAccept), std::string::npos) << head;
        const std::string want(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(client.read(want.size()), want);
        if (c.then_fin) {
            EXPECT_EQ(client.read(1), "");
            EXPECT_NE(client.last_error(), SSL_ERROR_ZERO_RETURN) << "a close_notify came";
        }
        const auto records = peer.records();
        ASSERT_GE(records.size(), 2U);
        EXPECT_EQ(records[1].kind, "target");
        EXPECT_EQ(records[1].text, "/v1/asrsdk/ast?x=1");
    }
}

}  // namespace
}  // namespace Tesselink::Peers
