/*
 * Lays out a stored archive in two passes over the files. The first writes the local records and
 * notes where each begins; the second writes the central directory from those offsets, and the end
 * record follows. Overrides replace single fields as they are written and leave the file data as
 * it is.
 */
#include "skin/tests/support/zip_writer.h"

#include <zlib.h>

namespace Tesselink::Skin::Fixtures {

void put_u16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

// The low half goes first, so 0x04034b50 comes out as the bytes 50 4B 03 04, the "PK" signature of
// a local record.
void put_u32(std::string& out, std::uint32_t value) {
    put_u16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    put_u16(out, static_cast<std::uint16_t>(value >> 16));
}

std::uint32_t zip_crc32(const std::string& data) {
    // The inner call with Z_NULL returns the starting value of the checksum.
    return static_cast<std::uint32_t>(
        crc32_z(crc32_z(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

namespace {

// An overridden checksum reaches both records, unless local_crc sets the local one apart.
std::uint32_t crc_of(const ZipFileSpec& file) {
    return file.crc.value_or(zip_crc32(file.data));
}

std::uint32_t size_of(const ZipFileSpec& file) {
    return file.size.value_or(static_cast<std::uint32_t>(file.data.size()));
}

}  // namespace

std::string local_record(const ZipFileSpec& file) {
    // value_or() returns a temporary, which binding to a const reference keeps alive to the end of
    // the function.
    const std::string& name = file.local_name.value_or(file.name);
    const std::uint32_t size = file.local_size.value_or(size_of(file));
    std::string out;
    put_u32(out, 0x04034b50);
    put_u16(out, 10);  // version needed
    put_u16(out, file.local_flags.value_or(file.flags));
    put_u16(out, file.local_method.value_or(file.method));
    put_u16(out, 0);     // time
    put_u16(out, 0x21);  // date: 1980-01-01
    put_u32(out, file.local_crc.value_or(crc_of(file)));
    // Compressed and uncompressed size, equal because the data is stored. The two can be made to
    // differ only in the central record.
    put_u32(out, size);
    put_u32(out, size);
    // The length follows the local name, so the data can still be found when that name differs
    // from the central one.
    put_u16(out, static_cast<std::uint16_t>(name.size()));
    put_u16(out, static_cast<std::uint16_t>(file.local_extra.size()));
    out += name;
    out += file.local_extra;
    out += file.data;
    return out;
}

std::string write_stored_zip(const std::vector<ZipFileSpec>& files, const ZipLayout& layout) {
    std::string out;
    std::vector<std::uint32_t> offsets;
    for (const ZipFileSpec& file : files) {
        if (file.local_offset) {
            // No bytes are written, but an offset is still noted: offsets[i] must belong to
            // files[i] in the second pass.
            offsets.push_back(*file.local_offset);
            continue;
        }
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        out += local_record(file);
    }
    const auto directory = static_cast<std::uint32_t>(out.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const ZipFileSpec& file = files[i];
        put_u32(out, 0x02014b50);
        // The high byte 3 stands for Unix and tells readers to take the upper half of the external
        // attributes as a file mode.
        put_u16(out, 0x031E);  // made by: Unix
        put_u16(out, 10);
        put_u16(out, file.flags);
        put_u16(out, file.method);
        put_u16(out, 0);
        put_u16(out, 0x21);
        put_u32(out, crc_of(file));
        put_u32(out, size_of(file));
        put_u32(out, file.central_uncompressed_size.value_or(size_of(file)));
        put_u16(out, static_cast<std::uint16_t>(file.name.size()));
        put_u16(out, static_cast<std::uint16_t>(file.central_extra.size()));
        put_u16(out, static_cast<std::uint16_t>(file.comment.size()));
        put_u16(out, file.disk_start);
        put_u16(out, 0);  // internal attributes
        put_u32(out, file.external_attributes);
        put_u32(out, offsets[i]);
        out += file.name;
        out += file.central_extra;
        out += file.comment;
    }
    // Appended before the size is taken, so the default directory size includes these bytes.
    out += layout.after_directory;
    const auto directory_size = static_cast<std::uint32_t>(out.size() - directory);
    // There are no ZIP64 records, so the number of files must fit in 16 bits and offsets in 32.
    const auto count = static_cast<std::uint16_t>(files.size());
    put_u32(out, 0x06054b50);
    put_u16(out, layout.disk_number);
    put_u16(out, layout.directory_disk);
    // Setting only total_entries changes both counts; entries_on_disk makes them disagree.
    put_u16(out, layout.entries_on_disk.value_or(layout.total_entries.value_or(count)));
    put_u16(out, layout.total_entries.value_or(count));
    put_u32(out, layout.directory_size.value_or(directory_size));
    put_u32(out, layout.directory_offset.value_or(directory));
    put_u16(out, static_cast<std::uint16_t>(layout.archive_comment.size()));
    out += layout.archive_comment;
    return out;
}

}  // namespace Tesselink::Skin::Fixtures
