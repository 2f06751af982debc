/*
 * Writes and reads the colon-separated lines of the commit exchange. A request line holds the
 * fields themselves; barriers and acknowledgements wrap a whole request line in Base64, so their
 * readers and writers go back through parse_commit_request. Nothing is kept between calls, and bad
 * input gives an empty line or no value.
 */
#include "commit_request.h"

#include <cstddef>

#include "common/base64.h"
#include "common/fields.h"
#include "common/number_text.h"
#include "host/commit_text.h"

namespace Tesselink::Linux {
namespace {

// Five ids, the revision, the text and the optional replace_before.
constexpr std::size_t kMaxRequestFields = 8;

// The request prefixes as the 8-bit request line carries them.
std::string narrow(std::u16string_view ascii) {
    return std::string(ascii.begin(), ascii.end());
}

bool is_white(char16_t unit) {
    return unit == 32 || (unit >= 9 && unit <= 13);
}

// replace_before: white space around it, an optional "+", digits, at most 16; a "-" only
// in front of a value that reads 0 ("-0", "-00").
std::optional<std::uint32_t> parse_replace_before(std::u16string_view field) {
    while (!field.empty() && is_white(field.front())) field.remove_prefix(1);
    while (!field.empty() && is_white(field.back())) field.remove_suffix(1);
    bool negative = false;
    if (!field.empty() && field.front() == u'-') {
        // Turns "-5" away at once; "-05" passes here and is refused at the end, where its value is
        // 5.
        if (field.size() < 2 || field[1] != u'0') return std::nullopt;
        negative = true;
        field.remove_prefix(1);
    } else if (!field.empty() && field.front() == u'+') {
        field.remove_prefix(1);
    }
    // Reached by a blank field and by a lone "+".
    if (field.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char16_t unit : field) {
        if (unit < u'0' || unit > u'9') return std::nullopt;
        value = value * 10 + (unit - u'0');
        // Checked after each digit, so value is at most 16 before the next step and 16 * 10 + 9
        // cannot overflow, however many digits follow. "0016" still reads as 16.
        if (value > kMaxReplaceBefore) return std::nullopt;
    }
    if (negative && value != 0) return std::nullopt;
    return value;
}

}  // namespace

std::string format_commit_request(const CommitRequest& request) {
    // Callers must treat the empty string as a failure, since a written line has at least its
    // prefix.
    if (request.replace_before > kMaxReplaceBefore ||
        !commit_text_valid(request.text, request.large)) {
        return {};
    }
    std::string line = request.large ? narrow(kCommitRequest2Prefix) : narrow(kCommitRequestPrefix);
    for (const Id128 id : {request.context_id, request.composition_id, request.host_generation,
                           request.request_id, request.commit_id}) {
        line += format_hex128(id);
        line += ':';
    }
    line += std::to_string(request.revision.value());
    line += ':';
    line += base64_encode(request.text);
    // A zero is left out, giving seven fields instead of eight. The "2" form therefore refuses a
    // written-out ":0", because it would not be reproduced.
    if (request.replace_before != 0) {
        line += ':';
        line += std::to_string(request.replace_before);
    }
    return line;
}

std::optional<CommitRequest> parse_commit_request(std::u16string_view line) {
    bool large = false;
    std::u16string_view rest;
    if (line.starts_with(kCommitRequest2Prefix)) {
        large = true;
        rest = line.substr(kCommitRequest2Prefix.size());
    } else if (line.starts_with(kCommitRequestPrefix)) {
        rest = line.substr(kCommitRequestPrefix.size());
    } else {
        return std::nullopt;
    }
    const auto fields = split_fields(rest, kMaxRequestFields);
    // Only the eighth field may be absent.
    if (!fields || fields->size() < 7) return std::nullopt;
    const auto& f = *fields;

    CommitRequest request;
    request.large = large;
    Id128* const ids[] = {&request.context_id, &request.composition_id, &request.host_generation,
                          &request.request_id, &request.commit_id};
    for (std::size_t i = 0; i < 5; ++i) {
        // Only the spelling is checked here; the ledger's apply_commit is what refuses zero ids.
        const auto id = parse_hex128(f[i]);
        if (!id) return std::nullopt;
        *ids[i] = *id;
    }
    const auto revision = parse_unsigned_utf16(f[5], 10);
    if (!revision || *revision == 0) return std::nullopt;
    request.revision = NativeRevision::from_value(*revision);
    // The form sets the size limit for decoding, and commit_text_valid then judges the decoded
    // text for that same form.
    auto text = base64_decode(f[6], large ? kLargeCommitBytes : kPlainCommitBytes);
    if (!text || !commit_text_valid(*text, large)) return std::nullopt;
    request.text = std::move(*text);
    if (f.size() == 8) {
        const auto replace_before = parse_replace_before(f[7]);
        if (!replace_before) return std::nullopt;
        request.replace_before = *replace_before;
    }
    // The "2" lines are long enough to be worth smuggling variants into; only the
    // canonical spelling is taken.
    if (large && widen(format_commit_request(request)) != line) return std::nullopt;
    return request;
}

std::u16string format_commit_barrier(std::string_view request_line) {
    // The prefix alone decides the form, so a malformed line still gets a barrier, which
    // parse_commit_barrier then refuses.
    const bool large = request_line.starts_with(narrow(kCommitRequest2Prefix));
    std::u16string line(large ? kCommitBarrier2Prefix : kCommitBarrierPrefix);
    line += widen(base64_encode(request_line));
    return line;
}

std::optional<CommitRequest> parse_commit_barrier(std::u16string_view line) {
    bool large = false;
    std::u16string_view rest;
    if (line.starts_with(kCommitBarrier2Prefix)) {
        large = true;
        rest = line.substr(kCommitBarrier2Prefix.size());
    } else if (line.starts_with(kCommitBarrierPrefix)) {
        rest = line.substr(kCommitBarrierPrefix.size());
    } else {
        return std::nullopt;
    }
    // The large limit adds up as 16 for the prefix, 5 * 33 for the ids, 21 for the revision, 80000
    // for the Base64 of 60000 bytes and 3 for ":16", which is 80205.
    const auto bytes = base64_decode(rest, large ? kLargeRequestLineBytes : kPlainRequestLineBytes);
    if (!bytes) return std::nullopt;
    // Encoding the decoded bytes again and comparing leaves one accepted spelling for each large
    // barrier.
    if (large && widen(base64_encode(*bytes)) != rest) return std::nullopt;
    auto request = parse_commit_request(widen(*bytes));
    // The wrapper and the request inside must agree: a "COMMIT_BARRIER:" line around a
    // "COMMIT_REQUEST2:" line is refused.
    if (!request || request->large != large) return std::nullopt;
    return request;
}

std::u16string format_commit_ack(std::u16string_view request_line, bool applied, bool counted) {
    // Parsed to check the line and to choose the prefix; the fields are not written out again.
    const auto request = parse_commit_request(request_line);
    if (!request) return {};
    std::string bytes;
    bytes.reserve(request_line.size());
    // The line goes back as it was received, one byte per unit, so a tolerated spelling such as
    // "+3" for replace_before is kept and not rewritten as "3".
    for (const char16_t unit : request_line) bytes.push_back(static_cast<char>(unit & 0xFF));
    std::u16string line(request->large ? kCommitAck2Prefix : kCommitAckPrefix);
    line += widen(base64_encode(bytes));
    // A request that was applied but not counted ends in ":1:0".
    line += applied ? u":1:" : u":0:";
    line += counted ? u'1' : u'0';
    return line;
}

}  // namespace Tesselink::Linux
