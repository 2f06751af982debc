#pragma once

// The cloud conversion library libtesselink_x64.so.1: an HTTP client configured
// with the service endpoint and the client's credentials, and a conversion object
// that asks the service for phrases matching typed syllables. Requests go over
// HTTPS with the peer's certificate checked against the system store and its name
// matched; plain HTTP is accepted only for a literal loopback address. With no
// endpoint configured the client never becomes ready and nothing is sent.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tesselink {

// Loader options; the default asks for nothing special.
struct KXConfig {
    std::uint8_t flags = 0;
};

// Set-up of the HTTP client.
struct CloudClientConfig {
    // "https://host[:port]/path", or "http://" with a literal loopback host.
    std::string url;
    // Key of the HMAC-SHA256 that signs every request body.
    std::vector<std::uint8_t> first_bytes;
    // Key of the HMAC-SHA256 that blinds the device identifier before it leaves.
    std::vector<std::uint8_t> second_bytes;
    // The client's 24-character hexadecimal identifier, sent with every request.
    std::vector<std::uint8_t> identifier;
    // Longest a whole conversion may take, in milliseconds (1 to 60000).
    std::int32_t first_number = 5000;
    // Most resolved addresses tried in turn when a host has several (at least 1).
    std::int32_t second_number = 3;
    // Reserved for answer signatures; not used by this version.
    std::vector<std::uint8_t> public_key;
};

struct CloudResultItem {
    std::string item0;  // the service's tag for the phrase
    std::string item1;
    std::string item2;  // the phrase itself
    std::string item3;
    std::int32_t value0 = 0;
    std::int32_t value1 = 0;

    friend bool operator==(const CloudResultItem&, const CloudResultItem&) = default;
};

struct CloudRequest {
    std::int32_t id = 0;
    std::string text;  // UTF-8 syllables
    std::int32_t reserved0 = 0;
    std::string client = "Tesselink";
    std::int32_t reserved1 = 0;
    std::int32_t kind = 2;  // 2 full pinyin, 4 double pinyin, 8 xiaohe double pinyin
    std::int32_t service = 0;
    bool traditional = false;
    bool pinyin_correction = true;
    std::int32_t count = 5;
    std::string first_candidate;
    std::string reserved2;
    std::string reserved3;
    std::string reserved4;
    std::string reserved5;
    std::uint8_t reserved6[16] = {};
    std::string scheme_variant;
    std::string region = "cn";
    std::int32_t caret = 0;
    std::vector<CloudResultItem> items;
};

// Transport outcomes carried in CloudResponse::status; the service's own codes
// are positive.
enum CloudStatus : std::int32_t {
    kCloudOk = 0,
    kCloudNotReady = -1,       // conversion used before its readiness call succeeded
    kCloudBadRequest = -2,     // request too large or not encodable
    kCloudConnectFailed = -3,  // name not resolved, connection refused or reset
    kCloudTimedOut = -4,       // the time-out of the client configuration passed
    kCloudTlsFailed = -5,      // handshake failed or certificate refused
    kCloudHttpError = -6,      // the service answered with an HTTP status other than 200
    kCloudBadAnswer = -7,      // the answer was not a well-formed response
    kCloudAborted = -8,        // abort was called
};

struct CloudResponse {
    std::int32_t reserved = 0;
    std::int32_t status = kCloudNotReady;
    std::vector<CloudResultItem> items;
};

class IKxHttpClient {
public:
    virtual ~IKxHttpClient() = default;
    // Takes the configuration; false (and not ready) when the URL is empty or
    // not acceptable, a key is not 32 bytes, the identifier is not 24
    // hexadecimal characters or a number is out of range.
    [[nodiscard]] virtual bool init(const CloudClientConfig& config) = 0;
};

class ICloudConvert {
public:
    virtual ~ICloudConvert() = default;
    // Binds the conversion to a ready client and the device identifier (1 to 64
    // printable ASCII characters); false otherwise.
    [[nodiscard]] virtual bool init(IKxHttpClient* http, const std::string& device_id) = 0;
    // Asks the service; blocks until it answered, failed, timed out or was
    // aborted. Any number of threads may convert at once.
    [[nodiscard]] virtual CloudResponse convert(const CloudRequest& request) = 0;
    // Ends every running conversion with kCloudAborted and makes every later one
    // fail the same way at once. Any thread; for shutting down.
    virtual void abort() = 0;
};

class TesselinkLoader {
public:
    TesselinkLoader();
    ~TesselinkLoader();
    TesselinkLoader(const TesselinkLoader&) = delete;
    TesselinkLoader& operator=(const TesselinkLoader&) = delete;

    // An empty path selects the conversion built into this library. A path names
    // an outside backend, which this version does not support: false.
    [[nodiscard]] bool load(const std::string& path);
    [[nodiscard]] bool isLoaded() const;
    void configure(const KXConfig& config);

    // Null before a successful load. Each made object is destroyed through the
    // matching destroy call, before the loader; the HTTP client outlives every
    // conversion bound to it.
    [[nodiscard]] IKxHttpClient* createHttpClient();
    void destroyHttpClient(IKxHttpClient* client);
    [[nodiscard]] ICloudConvert* createCloudConvert();
    void destroyCloudConvert(ICloudConvert* convert);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink
