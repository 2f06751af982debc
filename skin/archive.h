#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Tesselink::Skin {

// One resource of an admitted skin package.
struct ResourceIndexEntry {
    std::uint16_t id = 0;
    // Theme archives: 0 data, 1 png, 2 gif, 3 bmp. Native containers: as stored, unchecked.
    std::uint16_t kind = 0;
    std::uint32_t offset = 0;  // as in the container's index; 0 in theme archives
    std::uint32_t length = 0;
    std::string_view data;  // into the archive's payload; empty when length is 0
};

// One admitted skin package, native container or theme archive. Every view in
// `resources` points into `payload`, so the archive (or any copy of `payload`)
// keeps all resource bytes alive and paid for. Ids may repeat in a native
// container; readers take the first.
struct Archive {
    std::uint32_t magic = 0;
    std::uint32_t declared_size = 0;
    std::uint8_t version = 0;
    std::uint8_t header_byte_5 = 0;
    std::uint16_t header_word_6 = 0;
    std::uint16_t header_word_8 = 0;
    std::uint16_t resource_count = 0;
    std::string guid;  // UTF-8 texts
    std::string name;
    std::string author;
    std::string create_date;
    std::string header_text_5;
    std::string description;
    std::string header_blob_560;  // raw bytes as stored
    std::string header_blob_592;
    std::uint64_t payload_size = 0;  // compressed bytes of a native container
    std::shared_ptr<const std::string> payload;
    std::vector<ResourceIndexEntry> resources;
    bool is_theme = false;
    std::string variant;  // "light" or "dark" for theme archives
    std::int32_t motion_resource = 0;
    std::int32_t speech_capsule_resource = 0;
    std::string speech_capsule_status;  // "invalid_reference" or empty
};

// The first resource with `id`, or null.
[[nodiscard]] const ResourceIndexEntry* find_resource(const Archive& archive, std::uint16_t id);

// Removes every leading and trailing code unit that ICU counts as white space.
[[nodiscard]] std::u16string trim_white_space(std::u16string text);

}  // namespace Tesselink::Skin
