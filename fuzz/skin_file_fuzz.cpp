#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "skin/skin_file.h"
#include "skin/tests/support/container_writer.h"
#include "skin/tests/support/theme_builder.h"

// The first byte chooses what the rest becomes, so that the fuzzer reaches past
// the outer checks of both formats:
//   0 the whole skin file
//   1 the "theme.json" of an otherwise valid theme ZIP
//   2 the compressed payload after a valid native header
//   3 the inflated payload (index and data) of a native container
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Skin;
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string file;
    switch (data[0] % 4) {
        case 0:
            file = rest;
            break;
        case 1:
            file = Fixtures::ThemeBuilder().manifest_text(rest).zip();
            break;
        case 2: {
            Fixtures::ContainerSpec spec;
            spec.declared_size = 1;
            spec.compressed = rest;
            file = Fixtures::write_container(spec);
            break;
        }
        default: {
            Fixtures::ContainerSpec spec;
            spec.declared_size = 1;
            spec.payload = rest;
            spec.count =
                rest.size() >= 2
                    ? static_cast<std::uint16_t>(static_cast<unsigned char>(rest[0]) |
                                                 (static_cast<unsigned char>(rest[1]) << 8))
                    : 0;
            file = Fixtures::write_container(spec);
            break;
        }
    }
    auto admission = std::make_shared<ResourceAdmission>(4u << 20);
    std::string error;
    auto archive = admit_skin_file(std::make_shared<std::string>(std::move(file)), data[0] / 4 % 2,
                                   &error, admission);
    if (archive.has_value() == !error.empty()) std::abort();
    if (archive) {
        for (const auto& entry : archive->resources) {
            if (entry.data.size() != entry.length) std::abort();
            if (entry.length != 0 && (entry.data.data() < archive->payload->data() ||
                                      entry.data.data() + entry.data.size() >
                                          archive->payload->data() + archive->payload->size())) {
                std::abort();
            }
        }
    }
    archive.reset();
    // Nothing outlives the archive: every lease has come back.
    if (admission->used() != 0) std::abort();
    return 0;
}
