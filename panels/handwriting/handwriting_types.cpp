/*
 * Holds the checks on plain values that the panel and its session share: identities, digests,
 * session keys and single characters. It keeps no state between calls. A text passes the character
 * check in two steps: a strict UTF-8 decoder yields one code point or nothing, and that code point
 * is then looked up in a table of Han ranges. Session keys have two separate comparisons, one for
 * the session itself and one for the revisions of its drawing.
 */
#include "panels/handwriting/handwriting_types.h"

#include <algorithm>
#include <optional>

namespace Tesselink::Linux::Handwriting {
namespace {

constexpr std::size_t kDigestLength = 64;

struct Range {
    char32_t first;
    char32_t last;
};

constexpr Range kHanRanges[] = {
    {0x3007, 0x3007},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFC},   {0xF900, 0xFA6D},
    {0xFA70, 0xFAD9},   {0x20000, 0x2A6DD}, {0x2A700, 0x2B734}, {0x2B740, 0x2B81D},
    {0x2B820, 0x2CEA1}, {0x2CEB0, 0x2EBE0}, {0x2F800, 0x2FA1D}, {0x30000, 0x3134A},
};

// The one code point of `text`, when it is exactly one well-formed one.
std::optional<char32_t> single_code_point(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead <= 0x7F) {
        length = 1;
        value = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0FU;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07U;
    } else {
        return std::nullopt;
    }
    if (text.size() != length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80 || byte > 0xBF) return std::nullopt;
        // Each continuation byte adds six bits: E4 B8 80 starts at 4, becomes 0x138 and ends at
        // 0x4E00.
        value = (value << 6) | (byte & 0x3FU);
    }
    // Refuses what the lead byte alone lets through: overlong forms such as E0 80 80, surrogates,
    // and values past the end of Unicode such as F4 90 80 80, which gives 0x110000. Two-byte
    // overlong forms do not get here, as the leads C0 and C1 are refused above.
    if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

bool has_identity(const Identity& id) {
    return std::any_of(id.begin(), id.end(), [](std::uint8_t b) { return b != 0; });
}

bool same_identity(const Identity& a, const Identity& b) {
    return a == b;
}

bool is_lower_hex_digest(std::string_view digest) {
    return digest.size() == kDigestLength && std::all_of(digest.begin(), digest.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool ModelInfo::is_valid() const {
    return !model_id.empty() && !feature_set.empty() && is_lower_hex_digest(model_digest) &&
           is_lower_hex_digest(vocabulary_digest);
}

bool same_session(const SessionKey& a, const SessionKey& b) {
    return same_identity(a.instance_id, b.instance_id) && a.session_number == b.session_number &&
           same_identity(a.target_id, b.target_id) && a.target_stamp == b.target_stamp &&
           a.model == b.model;
}

// Looks at the revisions only, so the answer has a meaning just for two keys of one session; pair
// it with same_session.
bool not_older(const SessionKey& newer, const SessionKey& older) {
    return newer.stroke_revision >= older.stroke_revision &&
           newer.request_revision >= older.request_revision;
}

bool is_single_han_character(std::string_view text) {
    const std::optional<char32_t> code_point = single_code_point(text);
    if (!code_point) return false;
    return std::any_of(std::begin(kHanRanges), std::end(kHanRanges), [&](const Range& range) {
        return *code_point >= range.first && *code_point <= range.last;
    });
}

}  // namespace Tesselink::Linux::Handwriting
