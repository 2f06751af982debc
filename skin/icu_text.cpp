/*
 * Converts between UTF-8, UTF-16 and named ICU encodings. ICU takes 32-bit lengths and reports
 * through a status argument, so sizes are checked before they are narrowed and the status is
 * tested after the calls. Three of the conversions measure first and then fill an exactly sized
 * buffer, while convert_strict makes one pass into a buffer sized from its input.
 */
#include "skin/icu_text.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <climits>
#include <memory>

namespace Tesselink::Skin::IcuText {
namespace {

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// The converter is owned before the status is tested, so it is closed on every path; a null one is
// not passed to the closer.
Converter open_converter(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(name, &status));
    if (U_FAILURE(status)) return {};
    return converter;
}

}  // namespace

std::optional<std::u16string> from_utf8(std::string_view bytes) {
    if (bytes.size() > INT32_MAX) return std::nullopt;
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t needed = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(nullptr, 0, &needed, bytes.data(), length, &status);
    // Overflow is the expected answer to a size query without a buffer. Empty input needs no room
    // and passes with a size of zero.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::u16string text(static_cast<std::size_t>(needed), u'\0');
    // ICU functions return at once when the status already holds an error, so without this reset
    // the overflow from the query would keep the second call from writing.
    status = U_ZERO_ERROR;
    u_strFromUTF8(text.data(), needed, &needed, bytes.data(), length, &status);
    if (U_FAILURE(status)) return std::nullopt;
    text.resize(static_cast<std::size_t>(needed));
    return text;
}

std::optional<std::string> to_utf8(std::u16string_view text) {
    // A UTF-16 unit becomes at most three UTF-8 bytes, and a surrogate pair four for its two
    // units, so under this limit the byte count fits 32 bits.
    if (text.size() > INT32_MAX / 3) return std::nullopt;
    const auto length = static_cast<int32_t>(text.size());
    int32_t needed = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &needed, text.data(), length, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(bytes.data(), needed, &needed, text.data(), length, &status);
    if (U_FAILURE(status)) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(needed));
    return bytes;
}

std::optional<std::u16string> convert_strict(std::string_view bytes, const char* name) {
    if (bytes.size() > INT32_MAX / 2) return std::nullopt;
    Converter converter = open_converter(name);
    if (!converter) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // By default ICU replaces bad input and reports success; the stop callback turns it into an
    // error that the check after the conversion sees.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
    if (U_FAILURE(status)) return std::nullopt;
    // A legacy multi-byte text never has more units than bytes.
    std::u16string text(bytes.size(), u'\0');
    const int32_t written =
        ucnv_toUChars(converter.get(), text.data(), static_cast<int32_t>(text.size()), bytes.data(),
                      static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status) || written < 0) return std::nullopt;
    // Cuts the unused tail: two double-byte characters take 4 bytes, so 4 units were reserved and
    // 2 remain.
    text.resize(static_cast<std::size_t>(written));
    return text;
}

// Failure and empty input both give an empty text, so a caller cannot tell them apart.
std::u16string convert_substituting(std::string_view bytes, const char* name) {
    if (bytes.size() > INT32_MAX / 2) return {};
    Converter converter = open_converter(name);
    if (!converter) return {};
    const auto length = static_cast<int32_t>(bytes.size());
    UErrorCode status = U_ZERO_ERROR;
    const int32_t needed =
        ucnv_toUChars(converter.get(), nullptr, 0, bytes.data(), length, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
    // Puts the converter back in its initial state, so the filling pass reads the bytes just as
    // the measuring pass did.
    ucnv_resetToUnicode(converter.get());
    std::u16string text(static_cast<std::size_t>(needed), u'\0');
    status = U_ZERO_ERROR;
    const int32_t written =
        ucnv_toUChars(converter.get(), text.data(), needed, bytes.data(), length, &status);
    // An exactly sized buffer leaves no room for the terminator; that warning is fine.
    if (U_FAILURE(status)) return {};
    text.resize(static_cast<std::size_t>(written));
    return text;
}

}  // namespace Tesselink::Skin::IcuText
