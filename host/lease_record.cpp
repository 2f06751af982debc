#include "host/lease_record.h"

#include "common/number_text.h"
#include "common/utf8.h"

#include <algorithm>
#include <limits>

namespace Tesselink::Linux::HostLifecycle {
namespace {

constexpr std::size_t kIdentityLimit = 128;
constexpr std::size_t kRuntimeLimit = 4096;
constexpr std::size_t kEndpointLimit = 256;
constexpr std::size_t kChallengeLimit = 192;

constexpr std::string_view kProtocolKey = "protocol";
constexpr std::string_view kUidKey = "uid";
constexpr std::string_view kPidKey = "pid";
constexpr std::string_view kIdentityKey = "identity";
constexpr std::string_view kRuntimeKey = "runtime";
constexpr std::string_view kEndpointKey = "endpoint";
constexpr std::string_view kChallengeKey = "challenge";
constexpr std::string_view kGenerationKey = "generation";

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

template <typename Text>
bool free_of_line_breaks(const Text& text) {
    return std::none_of(text.begin(), text.end(),
                        [](auto unit) { return unit == '\r' || unit == '\n'; });
}

template <typename Text>
bool text_ok(const Text& text, std::size_t limit) {
    return !text.empty() && text.size() <= limit && free_of_line_breaks(text);
}

// Each byte as the unit of the same value (Latin-1), as the lease text has always
// carried the challenge.
std::u16string latin1(std::string_view bytes) {
    std::u16string units;
    units.reserve(bytes.size());
    for (const char byte : bytes) units.push_back(static_cast<unsigned char>(byte));
    return units;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view value) {
    return parse_unsigned_utf16(latin1(value), 10);
}

// An optional sign and decimal digits within 64 signed bits, after the same NUL
// cut and trimming as the unsigned fields.
std::optional<std::int64_t> parse_signed(std::string_view value) {
    value = trim(value.substr(0, value.find('\0')));
    bool negative = false;
    if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    if (value.empty()) return std::nullopt;
    const std::uint64_t limit =
        negative ? std::uint64_t{1} << 63 : std::uint64_t{std::numeric_limits<std::int64_t>::max()};
    std::uint64_t magnitude = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative) return static_cast<std::int64_t>(magnitude);
    return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                 : -static_cast<std::int64_t>(magnitude);
}

std::u16string ascii(std::string_view text) {
    return latin1(text);
}

// Applies one key; false when the value breaks the key's rule.
bool apply(LeaseRecord& record, std::string_view key, std::string_view value) {
    if (key == kProtocolKey) {
        const auto number = parse_unsigned(value);
        if (!number || *number > std::numeric_limits<std::uint32_t>::max()) return false;
        record.protocol = static_cast<std::uint32_t>(*number);
    } else if (key == kUidKey) {
        const auto number = parse_unsigned(value);
        if (!number) return false;
        record.uid = *number;
    } else if (key == kPidKey) {
        const auto number = parse_signed(value);
        if (!number) return false;
        record.pid = *number;
    } else if (key == kIdentityKey) {
        record.identity = Storage::decode_utf8_lossy(value, true);
    } else if (key == kRuntimeKey) {
        record.runtime = Storage::decode_utf8_lossy(value, true);
    } else if (key == kEndpointKey) {
        record.endpoint = Storage::decode_utf8_lossy(value, true);
    } else if (key == kChallengeKey) {
        record.challenge = std::string(value);
    } else if (key == kGenerationKey) {
        const auto generation = parse_hex128(latin1(value));
        if (!generation) return false;
        record.generation = *generation;
    }
    return true;
}

}  // namespace

bool LeaseRecord::valid() const {
    return protocol == 1 && pid >= 1 && text_ok(identity, kIdentityLimit) &&
           text_ok(runtime, kRuntimeLimit) && text_ok(endpoint, kEndpointLimit) &&
           text_ok(challenge, kChallengeLimit) && !generation.is_zero();
}

std::u16string lease_text(const LeaseRecord& record) {
    std::u16string text;
    const auto line = [&text](std::string_view key, std::u16string_view value) {
        text += ascii(key);
        text += u'=';
        text += value;
        text += u'\n';
    };
    text += ascii(kLeaseHeader);
    text += u'\n';
    line(kProtocolKey, ascii(std::to_string(record.protocol)));
    line(kUidKey, ascii(std::to_string(record.uid)));
    line(kPidKey, ascii(std::to_string(record.pid)));
    line(kIdentityKey, record.identity);
    line(kRuntimeKey, record.runtime);
    line(kEndpointKey, record.endpoint);
    line(kChallengeKey, latin1(record.challenge));
    line(kGenerationKey, ascii(format_hex128(record.generation)));
    return text;
}

std::optional<LeaseRecord> parse_lease_text(std::string_view bytes) {
    std::string content;
    content.reserve(bytes.size());
    std::copy_if(bytes.begin(), bytes.end(), std::back_inserter(content),
                 [](char c) { return c != '\r'; });

    std::string_view rest = content;
    const auto take_line = [&rest] {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        return line;
    };
    const std::string_view header = take_line();
    if (header.empty() || trim(header) != kLeaseHeader) return std::nullopt;

    LeaseRecord record;
    while (!rest.empty()) {
        const std::string_view line = trim(take_line());
        const std::size_t equals = line.find('=');
        if (line.empty() || equals == std::string_view::npos || equals == 0) continue;
        if (!apply(record, line.substr(0, equals), line.substr(equals + 1))) return std::nullopt;
    }
    if (!record.valid()) return std::nullopt;
    return record;
}

}  // namespace Tesselink::Linux::HostLifecycle
