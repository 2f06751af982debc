/*
 * Builds short-lived X.509 certificates in memory through OpenSSL and serves a single TLS
 * connection with one of them. The three factories generate a fresh P-256 key, pass it to
 * make_certificate with their own extensions and wrap key and certificate in an Impl that frees
 * both. TlsServiceOnce binds and listens in its constructor, so the port is known before its
 * thread runs serve(). Its destructor joins that thread before it releases the socket and the
 * context the thread uses.
 */
#include "tests/peers/test_certificates.h"

#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <utility>
#include <vector>

namespace Tesselink::Peers {
namespace {

// Bounds the wait for a connection in serve(), and so also how long the destructor's join takes
// when no client comes.
constexpr auto kPatience = std::chrono::seconds(20);

// With a null `issuer` and `issuer_key` the certificate is self-signed: its own name becomes the
// issuer name and `key` signs it. The caller keeps both keys and must free the returned
// certificate.
X509* make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                       const std::vector<std::pair<int, std::string>>& extensions, long serial) {
    X509* cert = X509_new();
    // The encoded version counts from zero, so 2 means X.509 v3, the version that extensions need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    // The public key has to be in place before the extensions, because the "hash" subject key
    // identifier is computed from it.
    X509_set_pubkey(cert, key);
    // This is the certificate's own name object, not a copy, so adding the entry changes the
    // certificate directly.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Tells the extension code where to look: "keyid" is taken from the issuer, "hash" from the
    // subject's public key.
    X509V3_set_ctx(&context, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
        // The certificate stores a copy, hence the free right after; -1 appends, keeping the order
        // of the list.
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    }
    // Signing comes last, since the signature covers everything set above.
    X509_sign(cert, issuer_key != nullptr ? issuer_key : key, EVP_sha256());
    return cert;
}

}  // namespace

struct TestCertificate::Impl {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    // Both free functions accept null, so an Impl that is only partly filled can be destroyed too.
    ~Impl() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

TestCertificate::TestCertificate(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TestCertificate::TestCertificate(TestCertificate&&) noexcept = default;
TestCertificate& TestCertificate::operator=(TestCertificate&&) noexcept = default;
// The destructor and the moves are defaulted here because unique_ptr needs the complete Impl,
// which the header only declares.
TestCertificate::~TestCertificate() = default;

TestCertificate TestCertificate::self_signed(const std::string& alt_name) {
    auto impl = std::make_unique<Impl>();
    impl->key = EVP_EC_gen("P-256");
    impl->cert =
        make_certificate(impl->key, "cloud test", nullptr, nullptr,
                         {{NID_subject_alt_name, alt_name}, {NID_basic_constraints, "CA:TRUE"}}, 1);
    return TestCertificate(std::move(impl));
}

TestCertificate TestCertificate::authority(const std::string& common_name) {
    auto impl = std::make_unique<Impl>();
    impl->key = EVP_EC_gen("P-256");
    // The subject key identifier set here is what a leaf's "keyid" extension refers to.
    impl->cert = make_certificate(impl->key, common_name.c_str(), nullptr, nullptr,
                                  {{NID_basic_constraints, "critical,CA:TRUE"},
                                   {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                   {NID_subject_key_identifier, "hash"}},
                                  1);
    return TestCertificate(std::move(impl));
}

TestCertificate TestCertificate::issued_by(const TestCertificate& issuer,
                                           const std::string& alt_name) {
    auto impl = std::make_unique<Impl>();
    impl->key = EVP_EC_gen("P-256");
    impl->cert = make_certificate(impl->key, "leaf test", issuer.impl_->cert, issuer.impl_->key,
                                  {{NID_subject_alt_name, alt_name},
                                   {NID_basic_constraints, "CA:FALSE"},
                                   {NID_ext_key_usage, "serverAuth"},
                                   {NID_authority_key_identifier, "keyid"}},
                                  2);
    return TestCertificate(std::move(impl));
}

std::string TestCertificate::pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, impl_->cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // `data` points into the BIO's buffer, so the text is copied before the BIO is freed.
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

void* TestCertificate::x509() const {
    return impl_->cert;
}
void* TestCertificate::key() const {
    return impl_->key;
}

TlsServiceOnce::TlsServiceOnce(const TestCertificate& certificate, std::string answer) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    // The context takes its own references to certificate and key, so `certificate` need not
    // outlive the constructor.
    SSL_CTX_use_certificate(context, static_cast<X509*>(certificate.x509()));
    SSL_CTX_use_PrivateKey(context, static_cast<EVP_PKEY*>(certificate.key()));
    context_ = context;
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the kernel pick a free one; getsockname then reads back which
    // it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_fd_, 1);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // Started last, because serve() uses context_ and listen_fd_ from its first steps on.
    thread_ = std::thread([this, answer = std::move(answer)] { serve(answer); });
}

TlsServiceOnce::~TlsServiceOnce() {
    thread_.join();
    ::close(listen_fd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

void TlsServiceOnce::serve(const std::string& answer) {
    // A client that refuses the certificate may close before the answer goes
    // out: the write then fails with EPIPE instead of killing the test.
    sigset_t pipe;
    sigemptyset(&pipe);
    // The mask belongs to this thread alone; the test's other threads keep their handling of
    // SIGPIPE.
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    pollfd ready{listen_fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) != 1) {
        return;
    }
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
    SSL_set_fd(ssl, fd);
    // A client that rejects the certificate makes the handshake fail, so handshake_done_ stays
    // false and only the cleanup remains.
    if (SSL_accept(ssl) == 1) {
        handshake_done_ = true;
        std::string request;
        char buffer[4096];
        // The head may arrive in several reads, so the search for the blank line runs over all
        // that was collected. A request body is not waited for.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const int got = SSL_read(ssl, buffer, sizeof buffer);
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
        // Sends the TLS close notice, by which the client can tell a finished answer from a cut
        // one.
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
}

}  // namespace Tesselink::Peers
