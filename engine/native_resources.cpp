/*
 * Turns a custom double-pinyin scheme file into parsed entries and has the wubi user dictionary
 * prepared. Data runs from the opened file through a size-limited read to a decoder that settles
 * on one encoding and hands UTF-8 to the scheme parser. Each stage reports failure as an empty
 * optional, and the loader turns an empty result at any stage into custom_scheme_ok = false and
 * one stderr line, so a bad file never replaces entries that are already there. The helpers share
 * no state, and the calls block on file access.
 */
#include "engine/native_resources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "common/ini_codec.h"
#include "common/stderr_line.h"
#include "common/utf8.h"
#include "engine/builtin_shuangpin_schemes.h"
#include "engine/shuangpin_scheme_text.h"
#include "engine/wubi_dictionaries.h"

namespace Tesselink::Linux {

namespace {

constexpr int kCustomSchemeId = 10;

bool is_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDFFF;
}

// Unpaired surrogates become '?', so the converter sees only whole characters.
void replace_unpaired_surrogates(std::u16string& text) {
    // A high unit directly followed by a low one is a pair and both are stepped over. Anything
    // else in the surrogate range is overwritten in place, so the length stays the same: D83D DE00
    // is kept, while D83D 0041 becomes '?' and 'A'.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (!is_surrogate(unit)) continue;
        if (unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        text[i] = u'?';
    }
}

std::optional<std::string> decode_utf16(
    std::string_view bytes, bool little_endian,
    const std::function<std::string(std::u16string_view)>& to_utf8) {
    std::u16string text;
    text.reserve(bytes.size() / 2);
    // Starts behind the two mark bytes. An odd byte at the end has no partner and is dropped, so
    // FF FE 41 00 42 gives just "A".
    for (std::size_t at = 2; at + 1 < bytes.size(); at += 2) {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        text += little_endian ? static_cast<char16_t>(first | (second << 8))
                              : static_cast<char16_t>((first << 8) | second);
    }
    // The mark that chose the byte order was already skipped; this drops one more directly behind
    // it.
    if (!text.empty() && text.front() == u'\uFEFF') text.erase(0, 1);
    replace_unpaired_surrogates(text);
    return to_utf8(text);
}

// Whether `tail` (1 to 3 bytes) starts a well-formed sequence that the end of
// the data cut short.
bool is_cut_sequence(std::string_view tail) {
    const Storage::Utf8Lead shape = Storage::utf8_lead(static_cast<unsigned char>(tail[0]));
    // The lead must announce more bytes than are present: E4 BD is a cut three-byte sequence,
    // whereas a plain ASCII byte or a complete sequence is not cut, and the fault then lies
    // elsewhere.
    if (shape.length < 2 || tail.size() >= shape.length) return false;
    for (std::size_t i = 1; i < tail.size(); ++i) {
        const auto unit = static_cast<unsigned char>(tail[i]);
        // The second byte has a range that depends on the lead, which excludes overlong forms and
        // surrogates; later bytes need only be continuation bytes (80..BF).
        if (i == 1 ? (unit < shape.second_min || unit > shape.second_max) : (unit & 0xC0) != 0x80)
            return false;
    }
    return true;
}

std::string_view without_utf8_mark(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return bytes;
}

// Takes the text whole if it is well formed, otherwise tries once more without its last sequence.
// With 61 E4 BD the tail E4 BD is found cut short and "a" is returned; an error further forward
// still gives none, so that the caller can try GBK.
std::optional<std::string> utf8_text(std::string_view bytes) {
    if (Storage::decode_utf8(bytes)) return std::string(without_utf8_mark(bytes));
    // The start of the last sequence: at most three continuation bytes back.
    std::size_t start = bytes.size();
    // Four steps cover the longest sequence: three continuation bytes and their lead.
    for (int back = 0; back < 4 && start > 0; ++back) {
        --start;
        if ((static_cast<unsigned char>(bytes[start]) & 0xC0) != 0x80) break;
    }
    if (start == bytes.size() || !is_cut_sequence(bytes.substr(start))) return std::nullopt;
    const std::string_view head = bytes.substr(0, start);
    if (!Storage::decode_utf8(head)) return std::nullopt;
    return std::string(without_utf8_mark(head));
}

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// Two-byte codes through ICU's GB 18030 table; the byte structure is checked
// first so that the converter only ever sees single bytes and two-byte codes.
std::optional<std::u16string> decode_gbk(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        if (lead <= 0x80) continue;
        if (lead == 0xFF || at + 1 >= bytes.size()) return std::nullopt;
        const auto trail = static_cast<unsigned char>(bytes[++at]);
        // Trail bytes run from 40 to FE without 7F. This also turns away the four-byte codes of GB
        // 18030, whose second byte lies in 30..39.
        if (trail < 0x40 || trail == 0x7F || trail == 0xFF) return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open("gb18030", &status));
    if (U_FAILURE(status)) return std::nullopt;
    // Without the stop callback ICU would put a substitution character in place of an unmapped
    // code and report success; with it, such a code fails the whole text.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
    if (U_FAILURE(status)) return std::nullopt;

    std::u16string text;
    const auto convert = [&](std::string_view run) -> bool {
        if (run.empty()) return true;
        std::u16string out(run.size(), u'\0');  // never more units than bytes here
        UErrorCode error = U_ZERO_ERROR;
        // A run of pure ASCII fills the buffer exactly, leaving no room for a terminator. ICU
        // reports that as a warning, which U_FAILURE does not count as an error.
        const int32_t length =
            ucnv_toUChars(converter.get(), out.data(), static_cast<int32_t>(out.size()), run.data(),
                          static_cast<int32_t>(run.size()), &error);
        if (U_FAILURE(error)) return false;
        out.resize(static_cast<std::size_t>(length));
        text += out;
        return true;
    };
    // Splits the bytes at each single 80: the run before it goes through the converter, then the
    // euro sign is appended. 41 80 42 becomes "A", U+20AC, "B".
    std::size_t run_start = 0;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte == 0x80) {
            // The euro sign of code page 936, which GB 18030 does not map there.
            if (!convert(bytes.substr(run_start, at - run_start))) return std::nullopt;
            text += u'\u20AC';
            run_start = at + 1;
        } else if (byte > 0x80) {
            // Skips the trail byte, which may itself be 80 and must not be taken for a euro sign.
            ++at;
        }
    }
    if (!convert(bytes.substr(run_start))) return std::nullopt;
    return text;
}

int open_scheme_file(const std::filesystem::path& path) {
    for (;;) {
        // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the file type is
        // checked afterwards on the descriptor. An open interrupted by a signal is repeated.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

}  // namespace

// The order of attempts matters. GBK accepts many byte strings that are also well-formed UTF-8, so
// it comes last; tried first, it would turn UTF-8 Chinese text into wrong characters.
std::optional<std::string> decode_scheme_file_text(
    std::string_view bytes, const std::function<std::string(std::u16string_view)>& to_utf8) {
    if (bytes.size() >= 2) {
        const auto first = static_cast<unsigned char>(bytes[0]);
        const auto second = static_cast<unsigned char>(bytes[1]);
        if (first == 0xFF && second == 0xFE) return decode_utf16(bytes, true, to_utf8);
        if (first == 0xFE && second == 0xFF) return decode_utf16(bytes, false, to_utf8);
    }
    if (auto text = utf8_text(bytes)) return text;
    std::optional<std::u16string> decoded = decode_gbk(bytes);
    if (!decoded) return std::nullopt;
    replace_unpaired_surrogates(*decoded);
    return to_utf8(*decoded);
}

std::optional<std::string> read_scheme_file(const std::filesystem::path& path, bool& missing) {
    missing = false;
    const int fd = open_scheme_file(path);
    if (fd < 0) {
        // Only an absent file counts as missing. A refused link or a denied permission leaves the
        // flag false, and the caller then does not fall back to the template.
        missing = errno == ENOENT;
        return std::nullopt;
    }
    std::optional<std::string> result;
    struct stat st {};
    // The check is made on the open descriptor, so it describes the very file that is read, even
    // if the path is replaced meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) <= kCustomShuangpinMaxBytes) {
        std::string bytes;
        char chunk[4096];
        bool ok = true;
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0) break;
            // Tested before appending, so the buffer never grows past the limit. A file of exactly
            // 1048576 bytes still passes.
            if (bytes.size() + static_cast<std::uint64_t>(n) > kCustomShuangpinMaxBytes) {
                ok = false;  // the file grew while being read
                break;
            }
            bytes.append(chunk, static_cast<std::size_t>(n));
        }
        // A read that failed midway yields nothing rather than a partial scheme.
        if (ok) result = std::move(bytes);
    }
    ::close(fd);
    return result;
}

void load_native_resources(input_engine::ZyNativeResources& resources,
                           const input_engine::ZyConfiguration& configuration,
                           const std::filesystem::path& configuration_file,
                           const std::filesystem::path& data_root) {
    if (configuration.shuangpin_type == kCustomSchemeId) {
        std::optional<std::string> text;
        bool missing = false;
        const std::filesystem::path file =
            configuration_file.parent_path() / std::string(kCustomShuangpinFileName);
        if (std::optional<std::string> bytes = read_scheme_file(file, missing)) {
            text = decode_scheme_file_text(
                *bytes, [](std::u16string_view units) { return Storage::encode_utf8(units); });
        } else if (missing) {
            // Template text goes through the same parser as a file. A file that exists but cannot
            // be read or decoded leaves `text` empty and ends in the failure branch below.
            text = input_engine::shuangpin_template_text();
        }
        bool parsed_ok = false;
        if (text) {
            input_engine::ShuangpinScheme scheme =
                input_engine::parse_shuangpin_scheme(std::move(*text));
            parsed_ok = scheme.ok;
            if (parsed_ok) resources.custom_scheme_entries = std::move(scheme.entries);
        }
        resources.custom_scheme_ok = parsed_ok;
        if (!parsed_ok) write_stderr_line(kCustomShuangpinUnavailable);
    }
    // Independent of the scheme: this also runs when the custom file was unusable.
    if (!resources.user_dictionaries.empty())
        input_engine::prepare_wubi_user_dictionary(resources.user_dictionaries, data_root);
}

}  // namespace Tesselink::Linux
