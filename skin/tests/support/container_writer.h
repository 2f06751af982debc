#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Writer of native skin containers: the 656-byte header, then a zlib stream of
// the index and the resource bytes.
namespace Tesselink::Skin::Fixtures {

struct ContainerResource {
    ContainerResource() = default;
    ContainerResource(std::uint16_t resource_id, std::uint16_t resource_kind, std::string bytes,
                      std::optional<std::uint32_t> stored_offset = std::nullopt,
                      std::optional<std::uint32_t> stored_length = std::nullopt)
        : id(resource_id),
          kind(resource_kind),
          data(std::move(bytes)),
          offset(stored_offset),
          length(stored_length) {}

    std::uint16_t id = 0;
    std::uint16_t kind = 0;
    std::string data;
    std::optional<std::uint32_t> offset;  // default: where the writer put the data
    std::optional<std::uint32_t> length;  // default: data size
};

struct ContainerSpec {
    std::uint32_t magic = 0x0815B506;
    std::uint8_t version = 1;
    std::uint8_t header_byte_5 = 0;
    std::uint16_t header_word_6 = 0;
    std::uint16_t header_word_8 = 0;
    std::optional<std::uint16_t> count;          // default: number of resources
    std::optional<std::uint32_t> declared_size;  // default: the inflated size

    // Raw field bytes, cut or zero-padded to their width (32, 64, 64, 64, 64, 256).
    std::string guid = "0123456789ABCDEF0123456789ABCDEF";
    std::string name;
    std::string author;
    std::string create_date;
    std::string text_5;
    std::string description;
    std::string blob_560;
    std::string blob_592;

    std::vector<ContainerResource> resources;
    std::optional<std::string> payload;  // the inflated payload, in place of index + data
    std::optional<std::string>
        compressed;  // the bytes after the header, in place of the zlib stream
    int level = 6;
};

// Index entries, then every resource's data in order.
[[nodiscard]] std::string container_payload(const ContainerSpec& spec);
[[nodiscard]] std::string write_container(const ContainerSpec& spec);
[[nodiscard]] std::string zlib_compress(const std::string& bytes, int level = 6);
// A zlib stream of `count` zero bytes, made without holding them (for zlib bombs).
[[nodiscard]] std::string zlib_of_zeros(std::uint64_t count);

// Field encodings.
[[nodiscard]] std::string utf16le(std::u16string_view text);
[[nodiscard]] std::string utf16be(std::u16string_view text);

}  // namespace Tesselink::Skin::Fixtures
