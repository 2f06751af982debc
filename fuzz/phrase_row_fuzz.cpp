// Arbitrary phrase dictionary items through the row parser: a row the merged
// phrase text can carry, or a refusal; never anything else.
//
// Input: four bytes of the item's integer (little-endian), one byte giving the
// length of the code, the code, then the phrase text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "dictionary/phrase_dictionary_merge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    ZY_W::ZYPPDictItem item;
    item.value = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
        static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24);
    const std::string_view rest(reinterpret_cast<const char*>(data) + 5, size - 5);
    const std::size_t code_length = std::min<std::size_t>(data[4], rest.size());
    item.code = std::string(rest.substr(0, code_length));
    item.phrase = std::string(rest.substr(code_length));
    namespace PhraseMerge = Tesselink::Linux::PhraseMerge;
    PhraseMerge::PhraseRow row;
    try {
        row = PhraseMerge::parse_phrase_row(item);
    } catch (const std::runtime_error&) {
        return 0;
    }
    if (row.weight < 1 || row.weight > 1000 || row.code.empty() || row.text.empty()) std::abort();
    if (row.code.find_first_of(std::string_view("\r\n,=\0", 5)) != std::string::npos) std::abort();
    if (row.text.size() > item.phrase.size()) std::abort();  // only ever cut or joined
    // The record is one header line; line breaks of the text start on the next.
    const std::string record = PhraseMerge::phrase_record(row);
    if (!record.starts_with(row.code + ",") || !record.ends_with("\n")) std::abort();
    return 0;
}
