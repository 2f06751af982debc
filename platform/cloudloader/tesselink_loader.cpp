#include "platform/cloudloader/tesselink_loader.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <optional>

#include "platform/cloudloader/cloud_wire.h"
#include "platform/cloudloader/http_exchange.h"

namespace Tesselink {
namespace {

// Request header names; the service checks both.
constexpr const char* kClientHeader = "X-Tesselink-Client";
constexpr const char* kSignatureHeader = "X-Tesselink-Signature";

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kIdentifierChars = 24;
constexpr std::int32_t kMaxTimeoutMs = 60000;

std::string hex_of(const unsigned char* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0xf]);
    }
    return text;
}

std::optional<std::string> hmac_hex(const std::vector<std::uint8_t>& key, std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest,
             &size) == nullptr) {
        return std::nullopt;
    }
    std::string text = hex_of(digest, size);
    OPENSSL_cleanse(digest, sizeof digest);
    return text;
}

bool hex_text(const std::vector<std::uint8_t>& bytes, std::size_t size) {
    if (bytes.size() != size) return false;
    for (const auto byte : bytes) {
        const bool hex = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f') ||
                         (byte >= 'A' && byte <= 'F');
        if (!hex) return false;
    }
    return true;
}

class HttpClient final : public IKxHttpClient {
public:
    bool init(const CloudClientConfig& config) override {
        ready_ = false;
        const auto url = Cloud::parse_service_url(config.url);
        if (!url || config.first_bytes.size() != kKeyBytes ||
            config.second_bytes.size() != kKeyBytes ||
            !hex_text(config.identifier, kIdentifierChars) || config.first_number < 1 ||
            config.first_number > kMaxTimeoutMs || config.second_number < 1) {
            return false;
        }
        if (url->tls && !exchange_.tls_ready()) return false;
        url_ = *url;
        request_key_ = config.first_bytes;
        device_key_ = config.second_bytes;
        identifier_.assign(config.identifier.begin(), config.identifier.end());
        timeout_ = std::chrono::milliseconds(config.first_number);
        max_addresses_ = config.second_number;
        ready_ = true;
        return true;
    }

    ~HttpClient() override {
        OPENSSL_cleanse(request_key_.data(), request_key_.size());
        OPENSSL_cleanse(device_key_.data(), device_key_.size());
    }

    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] std::optional<std::string> blind(std::string_view device) const {
        return hmac_hex(device_key_, device);
    }

    // One signed POST of `body`.
    [[nodiscard]] Cloud::ExchangeResult post(std::string_view body, int abort_fd) const {
        const auto signature = hmac_hex(request_key_, body);
        if (!signature) return {kCloudBadRequest, {}};
        const std::vector<std::pair<std::string, std::string>> headers = {
            {kClientHeader, identifier_}, {kSignatureHeader, *signature}};
        return exchange_.post(url_, headers, body, std::chrono::steady_clock::now() + timeout_,
                              abort_fd, max_addresses_);
    }

private:
    // Written by init before the client is shared, read-only afterwards.
    bool ready_ = false;
    Cloud::ServiceUrl url_;
    std::vector<std::uint8_t> request_key_;
    std::vector<std::uint8_t> device_key_;
    std::string identifier_;
    std::chrono::milliseconds timeout_{5000};
    int max_addresses_ = 3;
    Cloud::HttpExchange exchange_;
};

class CloudConvert final : public ICloudConvert {
public:
    CloudConvert() : abort_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~CloudConvert() override {
        if (abort_fd_ >= 0) ::close(abort_fd_);
    }
    CloudConvert(const CloudConvert&) = delete;
    CloudConvert& operator=(const CloudConvert&) = delete;

    bool init(IKxHttpClient* http, const std::string& device_id) override {
        auto* client = dynamic_cast<HttpClient*>(http);
        if (client == nullptr || !client->ready() || abort_fd_ < 0 || device_id.empty() ||
            device_id.size() > 64) {
            return false;
        }
        for (const char c : device_id) {
            if (c < 0x21 || c > 0x7e) return false;
        }
        const auto device = client->blind(device_id);
        if (!device) return false;
        device_ = *device;
        http_ = client;
        return true;
    }

    CloudResponse convert(const CloudRequest& request) override {
        CloudResponse response;
        if (http_ == nullptr) return response;
        if (aborted_.load()) {
            response.status = kCloudAborted;
            return response;
        }
        const auto body = Cloud::write_request_body(request, device_);
        if (!body) {
            response.status = kCloudBadRequest;
            return response;
        }
        Cloud::ExchangeResult exchanged = http_->post(*body, abort_fd_);
        if (exchanged.status != kCloudOk) {
            response.status = exchanged.status;
            return response;
        }
        auto answer = Cloud::parse_answer_body(exchanged.body);
        if (!answer) {
            response.status = kCloudBadAnswer;
            return response;
        }
        return std::move(*answer);
    }

    void abort() override {
        aborted_.store(true);
        const std::uint64_t one = 1;
        // The counter stays readable for good: every wait sees it at once.
        [[maybe_unused]] const auto written = ::write(abort_fd_, &one, sizeof one);
    }

private:
    int abort_fd_;
    std::atomic<bool> aborted_{false};
    // Written by init before the object is shared.
    const HttpClient* http_ = nullptr;
    std::string device_;
};

}  // namespace

struct TesselinkLoader::Impl {
    bool loaded = false;
};

TesselinkLoader::TesselinkLoader() : impl_(std::make_unique<Impl>()) {}
TesselinkLoader::~TesselinkLoader() = default;

bool TesselinkLoader::load(const std::string& path) {
    if (!path.empty()) return false;
    impl_->loaded = true;
    return true;
}

bool TesselinkLoader::isLoaded() const {
    return impl_->loaded;
}

void TesselinkLoader::configure(const KXConfig&) {}

IKxHttpClient* TesselinkLoader::createHttpClient() {
    if (!impl_->loaded) return nullptr;
    try {
        return new HttpClient();
    } catch (...) {
        return nullptr;
    }
}

void TesselinkLoader::destroyHttpClient(IKxHttpClient* client) {
    delete client;
}

ICloudConvert* TesselinkLoader::createCloudConvert() {
    if (!impl_->loaded) return nullptr;
    try {
        return new CloudConvert();
    } catch (...) {
        return nullptr;
    }
}

void TesselinkLoader::destroyCloudConvert(ICloudConvert* convert) {
    delete convert;
}

}  // namespace Tesselink
