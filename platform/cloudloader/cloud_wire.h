#pragma once

// The messages exchanged with the conversion service: the URL it is reached at,
// the JSON bodies of a request and its answer, and the HTTP/1.1 answer framing.
// Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cloudloader/tesselink_loader.h"

namespace Tesselink::Cloud {

inline constexpr std::size_t kMaxAnswerBody = 256 * 1024;
inline constexpr std::size_t kMaxAnswerHead = 16 * 1024;
inline constexpr std::size_t kMaxAnswerItems = 1024;
inline constexpr std::size_t kMaxRequestText = 4096;

struct ServiceUrl {
    bool tls = true;
    std::string host;  // without the brackets of an IPv6 literal
    std::uint16_t port = 443;
    std::string path;  // begins with "/", holds no space or control byte
    bool ip_literal = false;

    friend bool operator==(const ServiceUrl&, const ServiceUrl&) = default;
};

// "https://host[:port][/path]" with a DNS name or an IP literal, or
// "http://" with a literal loopback address (127.0.0.0/8 or [::1]); no user
// part, query or fragment. None for anything else.
[[nodiscard]] std::optional<ServiceUrl> parse_service_url(std::string_view url);

// The JSON request body. `device` is already blinded. None when a text is too
// long or not valid UTF-8.
[[nodiscard]] std::optional<std::string> write_request_body(const CloudRequest& request,
                                                            std::string_view device);

// The JSON answer body: an object with an integer "status" and, optionally, an
// array "phrases" of objects whose members "tag", "second_text", "text",
// "third_text" (strings) and "first_value", "second_value" (32-bit integers) are
// each optional. Unknown members are ignored. None for anything else, for more
// than kMaxAnswerItems phrases or a body above kMaxAnswerBody bytes.
[[nodiscard]] std::optional<CloudResponse> parse_answer_body(std::string_view body);

enum class HttpParse {
    incomplete,  // more bytes may complete it
    complete,
    bad,  // not a well-formed answer, or over the limits
};

struct HttpAnswer {
    HttpParse outcome = HttpParse::incomplete;
    int status = 0;
    std::string body;
};

// An HTTP/1.1 (or 1.0) answer read so far. `closed` says the peer ended the
// stream, which completes a body without length. Bodies with a Content-Length,
// chunked bodies and bodies ended by closing are understood.
[[nodiscard]] HttpAnswer parse_http_answer(std::string_view bytes, bool closed);

}  // namespace Tesselink::Cloud
