#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/utf8.h"
#include "host/lease_record.h"

// Lease files are written by whoever can write the runtime directory: the
// reader must only ever give back a valid record, and a record it read must
// survive being written and read again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux::HostLifecycle;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto record = parse_lease_text(bytes);
    if (!record) return 0;
    if (!record->valid()) std::abort();

    // A leading U+FEFF of a text is dropped on reading, and a challenge byte of
    // 128 or more is written widened: neither can come back unchanged.
    const auto starts_with_bom = [](const std::u16string& text) {
        return !text.empty() && text.front() == u'\uFEFF';
    };
    bool exact = !starts_with_bom(record->identity) && !starts_with_bom(record->runtime) &&
                 !starts_with_bom(record->endpoint);
    for (const char byte : record->challenge)
        exact = exact && static_cast<unsigned char>(byte) < 0x80;
    // A widened challenge byte doubles in UTF-8, so such a record may outgrow the
    // challenge limit and read back as nothing; an exact one always comes back.
    const auto again = parse_lease_text(Tesselink::Storage::encode_utf8(lease_text(*record)));
    if (!exact) return 0;
    if (!again || *again != *record) std::abort();
    return 0;
}
