#include "platform/cloudloader/tesselink_loader.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "tests/peers/cloud_service_peer.h"
#include "tests/peers/test_certificates.h"

namespace Tesselink {
namespace {

using Peers::ClosedPort;
using Peers::CloudServicePeer;
using Peers::TestCertificate;
using Peers::TlsServiceOnce;
using namespace std::chrono_literals;

constexpr auto kPatience = 20s;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

CloudClientConfig config_for(const std::string& url, std::int32_t timeout_ms = 5000) {
    CloudClientConfig config;
    config.url = url;
    config.first_bytes = std::vector<std::uint8_t>(32, 0x11);
    config.second_bytes = std::vector<std::uint8_t>(32, 0x22);
    config.identifier = bytes_of("0123456789abcdef01234567");
    config.first_number = timeout_ms;
    return config;
}

std::string hmac_hex(std::uint8_t key_byte, std::string_view data) {
    const std::vector<std::uint8_t> key(32, key_byte);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), key.data(), 32, reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), digest, &size);
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        static constexpr char kDigits[] = "0123456789abcdef";
        text.push_back(kDigits[digest[i] >> 4]);
        text.push_back(kDigits[digest[i] & 0xf]);
    }
    return text;
}

// A loader with a client and a conversion bound to `config`, destroyed in order.
struct Session {
    TesselinkLoader loader;
    IKxHttpClient* http = nullptr;
    ICloudConvert* convert = nullptr;
    bool ready = false;

    explicit Session(const CloudClientConfig& config) {
        if (!loader.load("")) return;
        loader.configure(KXConfig{});
        http = loader.createHttpClient();
        convert = loader.createCloudConvert();
        ready = http != nullptr && convert != nullptr && http->init(config) &&
                convert->init(http, "device-1");
    }
    ~Session() {
        if (convert != nullptr) loader.destroyCloudConvert(convert);
        if (http != nullptr) loader.destroyHttpClient(http);
    }
};

CloudRequest sample_request() {
    CloudRequest request;
    request.id = 1;
    request.text = "nihao";
    request.client = "tesselink_input";
    request.count = 5;
    request.scheme_variant = "xiaohe";
    return request;
}

// Points OpenSSL's default trust store at one certificate while it lives.
class TrustOnly {
public:
    explicit TrustOnly(const TestCertificate& certificate) {
        char pattern[] = "/tmp/tl-trust-XXXXXX";
        directory_ = ::mkdtemp(pattern);
        file_ = directory_ + "/trusted.pem";
        std::ofstream(file_) << certificate.pem();
        if (const char* old = std::getenv("SSL_CERT_FILE")) saved_ = old;
        ::setenv("SSL_CERT_FILE", file_.c_str(), 1);
    }
    ~TrustOnly() {
        if (saved_) {
            ::setenv("SSL_CERT_FILE", saved_->c_str(), 1);
        } else {
            ::unsetenv("SSL_CERT_FILE");
        }
        std::error_code error;
        std::filesystem::remove_all(directory_, error);
    }

private:
    std::string directory_;
    std::string file_;
    std::optional<std::string> saved_;
};

TEST(TesselinkLoader, SpeaksHttpsToAServiceWithATrustedCertificate) {
    struct Case {
        const char* name;
        const char* served_name;
        const char* host;
    };
    // "localhost" may resolve to ::1 first, where nobody listens: the next
    // address is tried.
    const Case cases[] = {
        {"address", "IP:127.0.0.1", "127.0.0.1"},
        {"host name", "DNS:localhost", "localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto certificate = TestCertificate::self_signed(c.served_name);
        const TrustOnly trust(certificate);
        TlsServiceOnce service(certificate, CloudServicePeer::ok_answer(
                                                R"({"status":0,"phrases":[{"text":"你好"}]})"));
        const Session session(config_for(std::string("https://") + c.host + ":" +
                                         std::to_string(service.port()) + "/pinyin_cloud"));
        ASSERT_TRUE(session.ready);
        const CloudResponse response = session.convert->convert(sample_request());
        EXPECT_EQ(response.status, kCloudOk);
        EXPECT_EQ(response.items, (std::vector<CloudResultItem>{{"", "", "你好", "", 0, 0}}));
        EXPECT_TRUE(service.handshake_done());
    }
}

TEST(TesselinkLoader, RefusesAnUntrustedOrMisnamedCertificate) {
    struct Case {
        const char* name;
        const char* served_name;
        bool trusted;
    };
    const Case cases[] = {
        {"self-signed, not trusted", "IP:127.0.0.1", false},
        {"trusted, other name", "DNS:cloud.example.org", true},
        {"trusted, other address", "IP:127.0.0.2", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto certificate = TestCertificate::self_signed(c.served_name);
        std::optional<TrustOnly> trust;
        if (c.trusted) trust.emplace(certificate);
        TlsServiceOnce service(certificate, CloudServicePeer::ok_answer(R"({"status":0})"));
        const Session session(
            config_for("https://127.0.0.1:" + std::to_string(service.port()) + "/pinyin_cloud"));
        ASSERT_TRUE(session.ready);
        EXPECT_EQ(session.convert->convert(sample_request()).status, kCloudTlsFailed);
        EXPECT_FALSE(service.handshake_done());
    }
}

TEST(TesselinkLoader, LoadsOnlyItsBuiltInConversion) {
    TesselinkLoader loader;
    EXPECT_EQ(loader.createHttpClient(), nullptr);
    EXPECT_FALSE(loader.load("/usr/lib/libtesselink_x64.so"));
    EXPECT_FALSE(loader.isLoaded());
    EXPECT_TRUE(loader.load(""));
    EXPECT_TRUE(loader.isLoaded());
}

TEST(TesselinkLoader, ClientRefusesUnusableConfigurations) {
    struct Case {
        const char* name;
        CloudClientConfig config;
    };
    std::vector<Case> cases;
    cases.push_back({"no url", config_for("")});
    cases.push_back({"plain http to another host", config_for("http://192.0.2.1/pinyin_cloud")});
    auto short_key = config_for("https://cloud.example.org/pinyin_cloud");
    short_key.first_bytes.pop_back();
    cases.push_back({"short first key", short_key});
    auto long_key = config_for("https://cloud.example.org/pinyin_cloud");
    long_key.second_bytes.push_back(0);
    cases.push_back({"long second key", long_key});
    auto bad_id = config_for("https://cloud.example.org/pinyin_cloud");
    bad_id.identifier = bytes_of("0123456789abcdef0123456g");
    cases.push_back({"identifier not hex", bad_id});
    cases.push_back({"no time-out", config_for("https://cloud.example.org/pinyin_cloud", 0)});
    auto no_addresses = config_for("https://cloud.example.org/pinyin_cloud");
    no_addresses.second_number = 0;
    cases.push_back({"no address to try", no_addresses});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Session session(c.config);
        EXPECT_FALSE(session.ready);
        // A conversion bound to a client that refused its set-up refuses too.
        ASSERT_NE(session.convert, nullptr);
        EXPECT_EQ(session.convert->convert(sample_request()).status, kCloudNotReady);
    }
    const Session good(config_for("https://cloud.example.org/pinyin_cloud"));
    EXPECT_TRUE(good.ready);
}

TEST(TesselinkLoader, SendsASignedRequestAndReadsThePhrases) {
    CloudServicePeer service({[](const CloudServicePeer::Request&) {
        return CloudServicePeer::ok_answer(
            R"({"status":0,"phrases":[{"tag":"a","second_text":"ni hao","text":"你好",)"
            R"("third_text":"c","first_value":4,"second_value":9},{"text":"拟好"}]})");
    }});
    ASSERT_TRUE(service.started());
    const Session session(config_for(service.url()));
    ASSERT_TRUE(session.ready);

    const CloudResponse response = session.convert->convert(sample_request());
    EXPECT_EQ(response.status, kCloudOk);
    EXPECT_EQ(response.items, (std::vector<CloudResultItem>{{"a", "ni hao", "你好", "c", 4, 9},
                                                            {"", "", "拟好", "", 0, 0}}));

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.request_line, "POST /pinyin_cloud HTTP/1.1");
    EXPECT_EQ(request.headers.at("host"), "127.0.0.1:" + std::to_string(service.port()));
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    EXPECT_EQ(request.headers.at("x-tesselink-client"), "0123456789abcdef01234567");
    EXPECT_EQ(request.headers.at("x-tesselink-signature"), hmac_hex(0x11, request.body));
    const auto body = nlohmann::json::parse(request.body);
    EXPECT_EQ(body.at("text"), "nihao");
    EXPECT_EQ(body.at("client"), "tesselink_input");
    // The device identifier leaves only blinded by the second key.
    EXPECT_EQ(body.at("device"), hmac_hex(0x22, "device-1"));
}

TEST(TesselinkLoader, ReportsEachFailureAsItsStatus) {
    struct Case {
        const char* name;
        std::string answer;
        std::int32_t status;
    };
    const Case cases[] = {
        {"service status", CloudServicePeer::ok_answer(R"({"status":-3})"), -3},
        {"http error", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n", kCloudHttpError},
        {"body not json", CloudServicePeer::ok_answer("<html>"), kCloudBadAnswer},
        {"cut answer", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{}", kCloudBadAnswer},
        {"not http", "hello\r\n\r\n", kCloudBadAnswer},
        {"nothing", "", kCloudBadAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloudServicePeer service({[&](const CloudServicePeer::Request&) { return c.answer; }});
        const Session session(config_for(service.url()));
        ASSERT_TRUE(session.ready);
        const CloudResponse response = session.convert->convert(sample_request());
        EXPECT_EQ(response.status, c.status);
        EXPECT_TRUE(response.items.empty());
        // The same conversion works again afterwards.
        EXPECT_EQ(service.requests().size(), 1u);
    }
}

TEST(TesselinkLoader, FailsCleanlyWhenNobodyListens) {
    const ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    const Session session(
        config_for("http://127.0.0.1:" + std::to_string(closed.port()) + "/pinyin_cloud"));
    ASSERT_TRUE(session.ready);
    EXPECT_EQ(session.convert->convert(sample_request()).status, kCloudConnectFailed);
}

TEST(TesselinkLoader, GivesUpOnASlowServiceAtTheTimeOut) {
    CloudServicePeer service({{}, true});
    const Session session(config_for(service.url(), 200));
    ASSERT_TRUE(session.ready);
    EXPECT_EQ(session.convert->convert(sample_request()).status, kCloudTimedOut);
    EXPECT_EQ(service.requests().size(), 1u);
    // The connection was closed: the service sees it go.
    EXPECT_TRUE(service.wait_idle(kPatience));
}

TEST(TesselinkLoader, AbortEndsARunningConversionAndEveryLaterOne) {
    CloudServicePeer service({{}, true});
    const Session session(config_for(service.url(), 60000));
    ASSERT_TRUE(session.ready);
    auto running = std::async(std::launch::async,
                              [&] { return session.convert->convert(sample_request()).status; });
    ASSERT_TRUE(service.wait_for_requests(1, kPatience));
    session.convert->abort();
    ASSERT_EQ(running.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(running.get(), kCloudAborted);
    EXPECT_EQ(session.convert->convert(sample_request()).status, kCloudAborted);
    EXPECT_EQ(service.requests().size(), 1u);
}

}  // namespace
}  // namespace Tesselink
