/*
 * Turns one key line into a KeyTransaction, or refuses it whole when its length, prefix, field
 * count or any of the seven leading fields is wrong. Those seven fill the key itself. What follows
 * them is best effort: text that fails to decode leaves the defaults and the key still goes
 * through.
 */
#include "key_transaction.h"

#include <cstddef>

#include "common/base64.h"
#include "common/fields.h"
#include "common/number_text.h"
#include "host/commit_text.h"

namespace Tesselink::Linux {
namespace {

constexpr std::size_t kMaxLineUnits = 65536;
constexpr std::size_t kMaxFields = 10;
// The caret's surroundings the engine is shown: the last 4 KiB of what the front end sent.
constexpr std::size_t kSurroundingWindowBytes = 4096;

std::optional<bool> parse_flag(std::u16string_view field) {
    if (field == u"0") return false;
    if (field == u"1") return true;
    return std::nullopt;
}

// The last 4096 bytes, starting on a character.
std::string_view surrounding_window(std::string_view bytes) {
    if (bytes.size() <= kSurroundingWindowBytes) return bytes;
    bytes.remove_prefix(bytes.size() - kSurroundingWindowBytes);
    // Bytes of the form 10xxxxxx continue a character. If the cut falls after the first byte of a
    // three-byte character, its two leftovers go too and 4094 bytes remain; left in, they would
    // make the strict decoding refuse the whole text.
    while (!bytes.empty() && (static_cast<unsigned char>(bytes.front()) & 0xC0) == 0x80) {
        bytes.remove_prefix(1);
    }
    return bytes;
}

void read_surrounding_text(KeyTransaction& key, std::string_view bytes) {
    if (auto text = decode_utf8_strict(surrounding_window(bytes))) {
        key.surrounding_text = std::move(*text);
        key.has_surrounding_text = true;
    }
}

}  // namespace

std::optional<KeyTransaction> parse_key_transaction(std::u16string_view line) {
    if (line.size() < kKeyTransactionPrefix.size() || line.size() > kMaxLineUnits ||
        !line.starts_with(kKeyTransactionPrefix)) {
        return std::nullopt;
    }
    const auto fields = split_fields(line.substr(kKeyTransactionPrefix.size()), kMaxFields);
    // Seven fields are a bare key, eight add the surrounding text, ten add the text with the
    // selection's two offsets. Nine is refused.
    if (!fields || (fields->size() != 7 && fields->size() != 8 && fields->size() != 10)) {
        return std::nullopt;
    }
    const auto& f = *fields;

    KeyTransaction key;
    const auto sequence = parse_unsigned_utf16(f[0], 10);
    const auto context_id = parse_hex128(f[1]);
    const auto host_generation = parse_hex128(f[2]);
    const auto keysym = parse_int32_utf16(f[3]);
    const auto state = parse_int32_utf16(f[4]);
    const auto pressed = parse_flag(f[5]);
    const auto repeat = parse_flag(f[6]);
    if (!sequence || *sequence == 0 || !context_id || !host_generation || !keysym || *keysym < 0 ||
        !state || *state < 0 || !pressed || !repeat) {
        return std::nullopt;
    }
    key.sequence = *sequence;
    key.context_text = std::u16string(f[1]);
    key.context_id = *context_id;
    key.host_generation = *host_generation;
    key.keysym = *keysym;
    key.state = *state;
    key.pressed = *pressed;
    key.repeat = *repeat;

    if (f.size() == 8) {
        if (const auto bytes = base64_decode(f[7], kNoByteLimit))
            read_surrounding_text(key, *bytes);
    } else if (f.size() == 10) {
        // The limit equals the window, so the text is never trimmed at its front and the offsets
        // keep counting from its start.
        const auto bytes = base64_decode(f[7], kSurroundingWindowBytes);
        const auto start = parse_int32_utf16(f[8]);
        const auto end = parse_int32_utf16(f[9]);
        if (bytes && start && end && *start >= 0 && *end >= 0) {
            key.selection = {*start, *end};
            read_surrounding_text(key, *bytes);
            // Offsets are checked against the decoded text, not its bytes: three ASCII letters
            // allow 3 and refuse 4. If decoding failed the length is 0, so any offset above 0
            // resets the selection.
            const auto length = static_cast<std::int64_t>(key.surrounding_text.size());
            if (*start > length || *end > length) key.selection = {};
        }
    }
    return key;
}

}  // namespace Tesselink::Linux
