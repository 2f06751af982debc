/*
 * Reads small text files and turns bytes of uncertain encoding into trimmed UTF-8.
 * decode_symbol_text() picks an encoding by elimination: byte-order mark, then strict UTF-8, then
 * UTF-16. normalize_symbol_label() feeds its output through trim_symbol_text() and strips a
 * marker. The trimming and validity checks rest on decode_utf8_code_points(), the one place where
 * UTF-8 is judged, so a change to its rules shifts the results of the others too.
 */
#include "panels/symbols/symbol_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include "common/utf8.h"

namespace Tesselink::Linux {
namespace {

constexpr std::size_t kMaxDecodedInput = 4194304;
constexpr std::size_t kMaxSymbolTextBytes = 1024;
// Within this limit valid text needs at most 768 bytes: three for a one-unit character, four for a
// two-unit one. The byte limit is therefore a cheap test made before decoding.
constexpr std::size_t kMaxSymbolTextUnits = 256;

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_strict_utf8(std::string_view bytes) {
    std::vector<char32_t> ignored;
    return decode_utf8_code_points(bytes, ignored);
}

std::string decode_utf16(std::string_view bytes) {
    // An odd length cannot be whole 16-bit units. Refusing it here also lets unit_at() read two
    // bytes at any even position below the size.
    if (bytes.size() % 2 != 0) return {};
    bool big_endian = false;
    std::size_t pos = 0;
    if (bytes.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(bytes[0]);
        const auto b1 = static_cast<unsigned char>(bytes[1]);
        if (b0 == 0xFE && b1 == 0xFF) {
            big_endian = true;
            pos = 2;
        } else if (b0 == 0xFF && b1 == 0xFE) {
            pos = 2;
        }
    }
    auto unit_at = [&](std::size_t at) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[at]);
        const auto b = static_cast<unsigned char>(bytes[at + 1]);
        return big_endian ? char32_t(a << 8 | b) : char32_t(b << 8 | a);
    };
    std::string out;
    out.reserve(bytes.size());
    while (pos < bytes.size()) {
        const char32_t unit = unit_at(pos);
        pos += 2;
        // A NUL unit would cut every C consumer of the text short; the text is
        // refused whole instead of shown in part.
        if (unit == 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return {};
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (pos >= bytes.size()) return {};
            const char32_t low = unit_at(pos);
            if (low < 0xDC00 || low > 0xDFFF) return {};
            pos += 2;
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            Storage::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else {
            Storage::append_utf8(out, unit);
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> read_symbol_file(const std::filesystem::path& path, std::size_t limit,
                                            bool missing_is_empty) {
    int fd;
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file test below then
    // refuses. O_NOFOLLOW makes a link in the last path component fail.
    do fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (missing_is_empty && errno == ENOENT) return std::string();
        return std::nullopt;
    }
    std::optional<std::string> result;
    struct stat first {};
    // Asked of the open descriptor and not of the path, so the answer describes the very file that
    // is read, even if the name is replaced meanwhile.
    if (::fstat(fd, &first) == 0 && S_ISREG(first.st_mode) && first.st_size >= 0 &&
        static_cast<std::uint64_t>(first.st_size) <= limit) {
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(first.st_size));
        char block[4096];
        bool ok = true;
        for (;;) {
            const ssize_t n = ::read(fd, block, sizeof block);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0) break;
            bytes.append(block, static_cast<std::size_t>(n));
            // The size was checked before reading, but the file may grow since then; this keeps
            // memory bounded by the limit plus one block.
            if (bytes.size() > limit) {
                ok = false;
                break;
            }
        }
        struct stat second {};
        // A writer that was active during the read shows up as a changed size or time, and the
        // bytes, possibly half old and half new, are dropped.
        if (ok && ::fstat(fd, &second) == 0 && second.st_size == first.st_size &&
            second.st_mtim.tv_sec == first.st_mtim.tv_sec &&
            second.st_mtim.tv_nsec == first.st_mtim.tv_nsec) {
            result = std::move(bytes);
        }
    }
    ::close(fd);
    return result;
}

bool decode_utf8_code_points(std::string_view bytes, std::vector<char32_t>& out) {
    out.clear();
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        std::size_t length;
        char32_t c;
        char32_t minimum;
        // C0 and C1 are left out because they could only start overlong forms; leads above F4
        // would pass U+10FFFF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
            minimum = 0x10000;
        } else {
            return false;
        }
        // Written as a subtraction so that it cannot overflow; i is below size here.
        if (size - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        // E0 80 80 decodes to 0, below the minimum 0x800, and is refused as overlong. ED A0 80
        // decodes to the surrogate D800 and is refused too.
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        out.push_back(c);
        i += length;
    }
    return true;
}

void append_utf8_code_point(std::string& out, char32_t c) {
    Storage::append_utf8(out, c);
}

std::string decode_symbol_text(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > kMaxDecodedInput) return {};
    // What follows the mark is not checked here; malformed bytes become an empty text once
    // trim_symbol_text() sees them.
    if (bytes.starts_with("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
    std::vector<char32_t> points;
    // UTF-16 text in ASCII letters is also valid UTF-8, but full of NUL bytes, so a NUL sends the
    // input on to the UTF-16 decoder.
    if (bytes.find('\0') == std::string_view::npos && decode_utf8_code_points(bytes, points)) {
        // The bytes C3 83 C2 A9 decode to C3 and A9, which as bytes are valid UTF-8 for "é", so
        // those two are returned. A plain "é" narrows to the lone byte E9, which is not valid, and
        // stays as it was. Pure ASCII narrows to itself.
        std::string narrowed;
        narrowed.reserve(points.size());
        for (const char32_t c : points) {
            // A code point above FF cannot have come from a Latin-1 byte, so the text was not
            // encoded twice.
            if (c > 0xFF) return std::string(bytes);
            narrowed += static_cast<char>(c);
        }
        // UTF-8 that went through a Latin-1 decoder once reads back as UTF-8
        // when its code points are taken as bytes again.
        if (narrowed != bytes && is_strict_utf8(narrowed)) return narrowed;
        return std::string(bytes);
    }
    return decode_utf16(bytes);
}

std::string trim_symbol_text(std::string_view text) {
    std::vector<char32_t> points;
    if (!decode_utf8_code_points(text, points)) return {};
    std::size_t begin = 0;
    std::size_t end = points.size();
    while (begin < end && is_white_space(points[begin])) ++begin;
    while (end > begin && is_white_space(points[end - 1])) --end;
    if (begin == 0 && end == points.size()) return std::string(text);
    std::string out;
    for (std::size_t i = begin; i < end; ++i) Storage::append_utf8(out, points[i]);
    return out;
}

bool is_valid_symbol_text(std::string_view text) {
    if (text.size() > kMaxSymbolTextBytes) return false;
    std::vector<char32_t> points;
    if (!decode_utf8_code_points(text, points)) return false;
    std::size_t units = 0;
    for (const char32_t c : points) {
        if (c == 0) return false;
        // Code points above FFFF take a surrogate pair in UTF-16.
        units += c > 0xFFFF ? 2 : 1;
    }
    return units <= kMaxSymbolTextUnits;
}

std::string normalize_symbol_label(std::string_view bytes) {
    std::string t = trim_symbol_text(decode_symbol_text(bytes));
    constexpr std::string_view kImageMarker = "<image>";
    // The marker has seven bytes, so this bound keeps t[i] in range.
    if (t.size() > 6) {
        bool marked = true;
        for (std::size_t i = 0; i < kImageMarker.size(); ++i) {
            char c = t[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != kImageMarker[i]) {
                marked = false;
                break;
            }
        }
        // "<IMAGE> Sun" becomes "Sun"; the marker alone becomes the empty text.
        if (marked) return trim_symbol_text(std::string_view(t).substr(kImageMarker.size()));
    }
    return t;
}

}  // namespace Tesselink::Linux
