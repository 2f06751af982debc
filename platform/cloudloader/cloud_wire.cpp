#include "platform/cloudloader/cloud_wire.h"

#include <arpa/inet.h>

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

namespace Tesselink::Cloud {
namespace {

// Wire names of the JSON bodies.
constexpr const char* kRequestId = "id";
constexpr const char* kRequestText = "text";
constexpr const char* kRequestClient = "client";
constexpr const char* kRequestKind = "kind";
constexpr const char* kRequestService = "service";
constexpr const char* kRequestTraditional = "traditional";
constexpr const char* kRequestCorrection = "pinyin_correction";
constexpr const char* kRequestCount = "count";
constexpr const char* kRequestFirstCandidate = "first_candidate";
constexpr const char* kRequestSchemeVariant = "scheme_variant";
constexpr const char* kRequestRegion = "region";
constexpr const char* kRequestCaret = "caret";
constexpr const char* kRequestDevice = "device";
constexpr const char* kAnswerStatus = "status";
constexpr const char* kAnswerPhrases = "phrases";
constexpr const char* kPhraseTag = "tag";
constexpr const char* kPhraseSecondText = "second_text";
constexpr const char* kPhraseText = "text";
constexpr const char* kPhraseThirdText = "third_text";
constexpr const char* kPhraseFirstValue = "first_value";
constexpr const char* kPhraseSecondValue = "second_value";

// An answer is at most three levels deep: object, array, phrase object.
constexpr int kMaxAnswerDepth = 3;

bool lower_equal(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

bool starts_lower(std::string_view text, std::string_view lower) {
    return text.size() >= lower.size() && lower_equal(text.substr(0, lower.size()), lower);
}

bool dns_name(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::int32_t> int32_of(const nlohmann::json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        const auto number = value.get<std::int64_t>();
        if (number < std::numeric_limits<std::int32_t>::min() ||
            number > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(number);
    }
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(number);
    }
    return std::nullopt;
}

bool read_text(const nlohmann::json& phrase, const char* name, std::string& out) {
    const auto found = phrase.find(name);
    if (found == phrase.end()) return true;
    if (!found->is_string()) return false;
    out = found->get<std::string>();
    return true;
}

bool read_value(const nlohmann::json& phrase, const char* name, std::int32_t& out) {
    const auto found = phrase.find(name);
    if (found == phrase.end()) return true;
    const auto number = int32_of(*found);
    if (!number) return false;
    out = *number;
    return true;
}

std::optional<std::size_t> decimal(std::string_view text, std::size_t limit) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > limit) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(value);
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Chunked body from `bytes` (just past the head).
HttpAnswer parse_chunked(std::string_view bytes, bool closed, int status) {
    HttpAnswer answer;
    answer.status = status;
    std::size_t at = 0;
    for (;;) {
        const std::size_t line_end = bytes.find("\r\n", at);
        if (line_end == std::string_view::npos) {
            answer.outcome =
                (closed || bytes.size() - at > 1024) ? HttpParse::bad : HttpParse::incomplete;
            return answer;
        }
        std::string_view size_text = bytes.substr(at, line_end - at);
        if (const auto semicolon = size_text.find(';'); semicolon != std::string_view::npos) {
            size_text = size_text.substr(0, semicolon);
        }
        size_text = trim(size_text);
        std::uint64_t size = 0;
        const auto [end, error] =
            std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
        if (size_text.empty() || size_text.size() > 8 || error != std::errc() ||
            end != size_text.data() + size_text.size() ||
            size > kMaxAnswerBody - answer.body.size()) {
            answer.outcome = HttpParse::bad;
            return answer;
        }
        at = line_end + 2;
        if (size == 0) {
            // Trailers end with an empty line; none is the common case.
            for (;;) {
                const std::size_t trailer_end = bytes.find("\r\n", at);
                if (trailer_end == std::string_view::npos) {
                    answer.outcome = (closed || bytes.size() - at > kMaxAnswerHead)
                                         ? HttpParse::bad
                                         : HttpParse::incomplete;
                    return answer;
                }
                if (trailer_end == at) {
                    answer.outcome = HttpParse::complete;
                    return answer;
                }
                at = trailer_end + 2;
            }
        }
        if (bytes.size() - at < size + 2) {
            answer.outcome = closed ? HttpParse::bad : HttpParse::incomplete;
            return answer;
        }
        if (bytes.substr(at + size, 2) != "\r\n") {
            answer.outcome = HttpParse::bad;
            return answer;
        }
        answer.body.append(bytes.substr(at, size));
        at += size + 2;
    }
}

}  // namespace

std::optional<ServiceUrl> parse_service_url(std::string_view url) {
    ServiceUrl parsed;
    if (starts_lower(url, "https://")) {
        url.remove_prefix(8);
    } else if (starts_lower(url, "http://")) {
        url.remove_prefix(7);
        parsed.tls = false;
        parsed.port = 80;
    } else {
        return std::nullopt;
    }
    const std::size_t slash = url.find('/');
    std::string_view authority = url.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? "/" : url.substr(slash);
    if (authority.find_first_of("@?#") != std::string_view::npos) return std::nullopt;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || c == '?' || c == '#') return std::nullopt;
    }

    std::string_view host;
    std::string_view port;
    bool bracketed = false;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
            if (port.empty()) return std::nullopt;
        }
        bracketed = true;
    } else {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
            if (port.empty()) return std::nullopt;
        }
    }
    if (!port.empty()) {
        const auto number = decimal(port, 65535);
        if (!number || *number == 0 || port.size() > 5) return std::nullopt;
        parsed.port = static_cast<std::uint16_t>(*number);
    }

    parsed.host = std::string(host);
    unsigned char address[16] = {};
    bool loopback = false;
    if (bracketed) {
        if (::inet_pton(AF_INET6, parsed.host.c_str(), address) != 1) return std::nullopt;
        parsed.ip_literal = true;
        static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 0, 1};
        loopback = std::equal(address, address + 16, kLoopback6);
    } else if (::inet_pton(AF_INET, parsed.host.c_str(), address) == 1) {
        parsed.ip_literal = true;
        loopback = address[0] == 127;
    } else if (!dns_name(parsed.host)) {
        return std::nullopt;
    }
    if (!parsed.tls && !loopback) return std::nullopt;
    parsed.path = std::string(path);
    return parsed;
}

std::optional<std::string> write_request_body(const CloudRequest& request,
                                              std::string_view device) {
    if (request.text.size() > kMaxRequestText || request.first_candidate.size() > kMaxRequestText ||
        request.client.size() > kMaxRequestText || request.scheme_variant.size() > 256 ||
        request.region.size() > 256 || device.size() > 256) {
        return std::nullopt;
    }
    try {
        nlohmann::json body = nlohmann::json::object();
        body[kRequestId] = request.id;
        body[kRequestText] = request.text;
        body[kRequestClient] = request.client;
        body[kRequestKind] = request.kind;
        body[kRequestService] = request.service;
        body[kRequestTraditional] = request.traditional;
        body[kRequestCorrection] = request.pinyin_correction;
        body[kRequestCount] = request.count;
        body[kRequestFirstCandidate] = request.first_candidate;
        body[kRequestSchemeVariant] = request.scheme_variant;
        body[kRequestRegion] = request.region;
        body[kRequestCaret] = request.caret;
        body[kRequestDevice] = std::string(device);
        return body.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // a text that is not UTF-8
    }
}

std::optional<CloudResponse> parse_answer_body(std::string_view body) {
    if (body.size() > kMaxAnswerBody) return std::nullopt;
    bool too_deep = false;
    const nlohmann::json::parser_callback_t limit_depth =
        [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth > kMaxAnswerDepth) {
                too_deep = true;
                return false;
            }
            return true;
        };
    const nlohmann::json root = nlohmann::json::parse(body, limit_depth, false);
    if (too_deep || root.is_discarded() || !root.is_object()) return std::nullopt;

    CloudResponse response;
    const auto status = root.find(kAnswerStatus);
    if (status == root.end()) return std::nullopt;
    const auto status_value = int32_of(*status);
    if (!status_value) return std::nullopt;
    response.status = *status_value;

    const auto phrases = root.find(kAnswerPhrases);
    if (phrases == root.end()) return response;
    if (!phrases->is_array() || phrases->size() > kMaxAnswerItems) return std::nullopt;
    response.items.reserve(phrases->size());
    for (const auto& phrase : *phrases) {
        if (!phrase.is_object()) return std::nullopt;
        CloudResultItem item;
        if (!read_text(phrase, kPhraseTag, item.item0) ||
            !read_text(phrase, kPhraseSecondText, item.item1) ||
            !read_text(phrase, kPhraseText, item.item2) ||
            !read_text(phrase, kPhraseThirdText, item.item3) ||
            !read_value(phrase, kPhraseFirstValue, item.value0) ||
            !read_value(phrase, kPhraseSecondValue, item.value1)) {
            return std::nullopt;
        }
        response.items.push_back(std::move(item));
    }
    return response;
}

HttpAnswer parse_http_answer(std::string_view bytes, bool closed) {
    HttpAnswer answer;
    const std::size_t head_end = bytes.find("\r\n\r\n");
    if (head_end == std::string_view::npos || head_end + 4 > kMaxAnswerHead) {
        const bool over = bytes.size() >= kMaxAnswerHead ||
                          (head_end != std::string_view::npos && head_end + 4 > kMaxAnswerHead);
        answer.outcome = (closed || over) ? HttpParse::bad : HttpParse::incomplete;
        return answer;
    }
    const std::string_view head = bytes.substr(0, head_end + 2);
    std::size_t line_end = head.find("\r\n");
    const std::string_view status_line = head.substr(0, line_end);
    // "HTTP/1.x NNN" and an optional reason after a space.
    if (status_line.size() < 12 || !status_line.starts_with("HTTP/1.") ||
        (status_line[7] != '0' && status_line[7] != '1') || status_line[8] != ' ' ||
        (status_line.size() > 12 && status_line[12] != ' ')) {
        answer.outcome = HttpParse::bad;
        return answer;
    }
    const auto code = decimal(status_line.substr(9, 3), 999);
    if (!code || *code < 200) {
        answer.outcome = HttpParse::bad;
        return answer;
    }
    answer.status = static_cast<int>(*code);

    std::optional<std::size_t> length;
    bool chunked = false;
    std::size_t at = line_end + 2;
    while (at < head.size()) {
        line_end = head.find("\r\n", at);
        const std::string_view line = head.substr(at, line_end - at);
        at = line_end + 2;
        const std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) {
            answer.outcome = HttpParse::bad;
            return answer;
        }
        const std::string_view name = line.substr(0, colon);
        for (const char c : name) {
            if (!token_char(c)) {
                answer.outcome = HttpParse::bad;
                return answer;
            }
        }
        const std::string_view value = trim(line.substr(colon + 1));
        if (lower_equal(name, "content-length")) {
            const auto number = decimal(value, kMaxAnswerBody);
            if (!number || (length && *length != *number)) {
                answer.outcome = HttpParse::bad;
                return answer;
            }
            length = number;
        } else if (lower_equal(name, "transfer-encoding")) {
            if (!lower_equal(value, "chunked")) {
                answer.outcome = HttpParse::bad;
                return answer;
            }
            chunked = true;
        }
    }
    if (chunked && length) {
        answer.outcome = HttpParse::bad;
        return answer;
    }
    // Only a 200 answer's body is read; for any other the status is enough.
    if (answer.status != 200) {
        answer.outcome = HttpParse::complete;
        return answer;
    }
    const std::string_view rest = bytes.substr(head_end + 4);
    if (chunked) return parse_chunked(rest, closed, answer.status);
    if (length) {
        if (rest.size() < *length) {
            answer.outcome = closed ? HttpParse::bad : HttpParse::incomplete;
            return answer;
        }
        answer.body = std::string(rest.substr(0, *length));
        answer.outcome = HttpParse::complete;
        return answer;
    }
    if (rest.size() > kMaxAnswerBody) {
        answer.outcome = HttpParse::bad;
        return answer;
    }
    if (!closed) return answer;
    answer.body = std::string(rest);
    answer.outcome = HttpParse::complete;
    return answer;
}

}  // namespace Tesselink::Cloud
