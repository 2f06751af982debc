#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Writers of stored (uncompressed) ZIP files for skin tests, fuzz seeds and
// benchmarks. By default every field is consistent; each override makes one
// field disagree so that a test can build exactly the malformed file it needs.
namespace Tesselink::Skin::Fixtures {

struct ZipFileSpec {
    ZipFileSpec() = default;
    ZipFileSpec(std::string file_name, std::string file_data)
        : name(std::move(file_name)), data(std::move(file_data)) {}

    std::string name;  // central-directory name bytes
    std::string data;

    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::optional<std::uint32_t> crc;   // default: CRC-32 of data
    std::optional<std::uint32_t> size;  // both sizes, central and local; default: data size
    std::optional<std::uint32_t> central_uncompressed_size;
    std::uint16_t disk_start = 0;
    std::uint32_t external_attributes = 0x81A40000;  // regular file, mode 0644
    std::string central_extra;
    std::string comment;

    // Local header overrides; unset means "as in the central record".
    std::optional<std::string> local_name;
    std::optional<std::uint16_t> local_flags;
    std::optional<std::uint16_t> local_method;
    std::optional<std::uint32_t> local_crc;
    std::optional<std::uint32_t> local_size;
    std::string local_extra;

    // Write no local record and point the central record at this offset instead
    // (for entries whose local record sits inside another entry's data).
    std::optional<std::uint32_t> local_offset;
};

struct ZipLayout {
    std::string archive_comment;
    std::uint16_t disk_number = 0;
    std::uint16_t directory_disk = 0;
    std::optional<std::uint16_t> entries_on_disk;  // default: the number of entries
    std::optional<std::uint16_t> total_entries;
    std::optional<std::uint32_t> directory_size;  // default: the real size
    std::optional<std::uint32_t> directory_offset;
    std::string after_directory;  // bytes between the central records and the end record
};

// The local record (header, name, extra, data) of `file` as the writer lays it out.
[[nodiscard]] std::string local_record(const ZipFileSpec& file);

// Local records in order, then the central directory, then the end record.
[[nodiscard]] std::string write_stored_zip(const std::vector<ZipFileSpec>& files,
                                           const ZipLayout& layout = {});

[[nodiscard]] std::uint32_t zip_crc32(const std::string& data);

void put_u16(std::string& out, std::uint16_t value);
void put_u32(std::string& out, std::uint32_t value);

}  // namespace Tesselink::Skin::Fixtures
