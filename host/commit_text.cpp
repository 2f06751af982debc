#include "commit_text.h"

#include <cstdint>

#include "common/utf8.h"

namespace Tesselink::Linux {
namespace {

struct Scan {
    std::size_t units = 0;
    bool has_nul = false;
};

bool starts_with_bom(std::string_view bytes) {
    return bytes.size() >= 3 && bytes.starts_with("\xEF\xBB\xBF");
}

// Walks strict UTF-8 once and counts the UTF-16 units it would take; empty on the first
// sequence that is not strictly valid.
std::optional<Scan> scan_strict(std::string_view bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    Scan scan;
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t lead = p[i];
        std::size_t length = 0;
        char32_t cp = 0;
        if (lead < 0x80) {
            scan.has_nul = scan.has_nul || lead == 0;
            ++scan.units;
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, cp = lead & 0x07;
        } else {
            return std::nullopt;
        }
        if (n - i < length) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return std::nullopt;
        if (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return std::nullopt;
        scan.units += length == 4 ? 2 : 1;
        i += length;
    }
    return scan;
}

}  // namespace

bool commit_text_valid(std::string_view text, bool large) {
    const std::size_t size = text.size();
    if (large ? (size <= kPlainCommitBytes || size > kLargeCommitBytes)
              : (size == 0 || size > kPlainCommitBytes)) {
        return false;
    }
    if (starts_with_bom(text)) return false;
    const auto scan = scan_strict(text);
    if (!scan || scan->has_nul) return false;
    return !large || scan->units <= kLargeCommitUnits;
}

bool commit_text_acceptable(std::string_view text, bool large_allowed) {
    const bool large = text.size() > kPlainCommitBytes;
    if (large && !large_allowed) return false;
    return commit_text_valid(text, large);
}

std::optional<std::u16string> decode_utf8_strict(std::string_view bytes) {
    if (starts_with_bom(bytes) || !scan_strict(bytes)) return std::nullopt;
    // Strictly valid input decodes the same through the lossy decoder, which then
    // never has anything to replace.
    return Storage::decode_utf8_lossy(bytes, false);
}

}  // namespace Tesselink::Linux
