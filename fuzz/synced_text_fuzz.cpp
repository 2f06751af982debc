// The synced text reader: the first byte picks the type, the rest is the
// text. What parses formats and parses back to the same map.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "dictionary/synced_text.h"
#include "dictionary/user_dictionary_types.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux::UserDictionary;
    if (size == 0) {
        return 0;
    }
    const auto& type = user_dictionary_types[data[0] % user_dictionary_types.size()];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    EntryMap entries;
    std::string error;
    std::uint32_t lines = 0;
    if (!parse_synced_text(text.size(), text.data(), type.type, entries, error, &lines)) {
        if (error.empty()) {
            std::abort();
        }
        return 0;
    }
    if (lines < entries.size()) {
        std::abort();
    }
    const std::string formatted = format_synced_text(entries, type.plain_entries != 0);
    EntryMap again;
    if (!parse_synced_text(formatted.size(), formatted.data(), type.type, again, error) ||
        again != entries) {
        std::abort();
    }
    return 0;
}
