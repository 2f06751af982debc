#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cloudloader/cloud_wire.h"

namespace Tesselink::Cloud {

struct ExchangeResult {
    std::int32_t status = kCloudConnectFailed;  // a CloudStatus
    std::string body;                           // the 200 answer's body
};

// One POST over a fresh connection, TLS checked against the system's trusted
// certificates and the URL's host. Thread-safe: any number of posts may run at
// once on one object.
class HttpExchange {
public:
    HttpExchange();
    ~HttpExchange();
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;

    // False when the TLS context could not be made; every HTTPS post then fails.
    [[nodiscard]] bool tls_ready() const;

    // Sends `body` as application/json with the extra headers and reads the
    // answer, all before `deadline`. Ends with kCloudAborted as soon as
    // `abort_fd` becomes readable. Tries at most `max_addresses` of the host's
    // addresses. Name resolution itself cannot be interrupted.
    [[nodiscard]] ExchangeResult post(
        const ServiceUrl& url, const std::vector<std::pair<std::string, std::string>>& headers,
        std::string_view body, std::chrono::steady_clock::time_point deadline, int abort_fd,
        int max_addresses) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Cloud
