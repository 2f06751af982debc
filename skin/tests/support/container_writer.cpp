/*
 * Turns a ContainerSpec into the bytes of a skin container. The container_payload function builds
 * the index and the data as one string, and write_container puts the header in front of it and
 * compresses it with zlib_compress. An optional that is set in the spec replaces the derived value
 * without changing the other bytes, so a caller can store a count, offset, length or size that
 * disagrees with the content. The remaining functions make input for such specs.
 */
#include "skin/tests/support/container_writer.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "skin/tests/support/zip_writer.h"

namespace Tesselink::Skin::Fixtures {
namespace {

// Cuts first and pads second, so the field is exactly `width` bytes. Text that fills the field has
// no terminating zero.
void put_field(std::string& out, const std::string& bytes, std::size_t width) {
    std::string field = bytes.substr(0, width);
    field.resize(width, '\0');
    out += field;
}

}  // namespace

std::string zlib_compress(const std::string& bytes, int level) {
    // compressBound gives the worst-case size. compress2 then sets `length` to the size it really
    // used, and the string is cut to that below.
    uLongf length = compressBound(bytes.size());
    std::string out(length, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                  reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), level) != Z_OK) {
        throw std::runtime_error("zlib compress failed");
    }
    out.resize(length);
    return out;
}

// Feeds the same 64 KiB block of zeros again and again, so memory grows with the compressed output
// and not with `count`.
std::string zlib_of_zeros(std::uint64_t count) {
    z_stream stream{};
    if (deflateInit(&stream, 9) != Z_OK) throw std::runtime_error("zlib deflateInit failed");
    static const std::string zeros(1 << 16, '\0');
    std::string out;
    char window[1 << 16];
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        // A count of 100000 gives chunks of 65536 and 34464; the second brings `count` to 0 and so
        // is sent with Z_FINISH. A count of 0 finishes at once and gives a valid empty stream.
        const std::uint64_t chunk = std::min<std::uint64_t>(count, zeros.size());
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        stream.avail_in = static_cast<uInt>(chunk);
        count -= chunk;
        // A full window means that deflate may hold more output, so it is called again until it
        // leaves room.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(window);
            stream.avail_out = sizeof window;
            status = deflate(&stream, count == 0 ? Z_FINISH : Z_NO_FLUSH);
            out.append(window, sizeof window - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

std::string container_payload(const ContainerSpec& spec) {
    if (spec.payload) return *spec.payload;
    std::string index;
    std::string data;
    for (const ContainerResource& resource : spec.resources) {
        put_u16(index, resource.id);
        put_u16(index, resource.kind);
        // Offsets count from the start of the data, not of the index: resources of 10 and 5 bytes
        // get 0 and 10. A stored offset does not move the bytes themselves.
        put_u32(index, resource.offset.value_or(static_cast<std::uint32_t>(data.size())));
        put_u32(index, resource.length.value_or(static_cast<std::uint32_t>(resource.data.size())));
        data += resource.data;
    }
    return index + data;
}

std::string write_container(const ContainerSpec& spec) {
    const std::string payload = container_payload(spec);
    std::string out;
    put_u32(out, spec.magic);
    out.push_back(static_cast<char>(spec.version));
    out.push_back(static_cast<char>(spec.header_byte_5));
    put_u16(out, spec.header_word_6);
    put_u16(out, spec.header_word_8);
    put_u16(out, spec.count.value_or(static_cast<std::uint16_t>(spec.resources.size())));
    // The size before compression, even when `compressed` replaces the stream.
    put_u32(out, spec.declared_size.value_or(static_cast<std::uint32_t>(payload.size())));
    // The fields above take 16 bytes, so the text fields start at 16, 48, 112, 176, 240 and 304,
    // and the blobs at 560 and 592. The order and widths must stay as they are for the header to
    // end at 656.
    put_field(out, spec.guid, 32);
    put_field(out, spec.name, 64);
    put_field(out, spec.author, 64);
    put_field(out, spec.create_date, 64);
    put_field(out, spec.text_5, 64);
    put_field(out, spec.description, 256);
    put_field(out, spec.blob_560, 32);
    put_field(out, spec.blob_592, 64);
    out += spec.compressed ? *spec.compressed : zlib_compress(payload, spec.level);
    return out;
}

std::string utf16le(std::u16string_view text) {
    std::string out;
    for (const char16_t unit : text) put_u16(out, unit);
    return out;
}

std::string utf16be(std::u16string_view text) {
    std::string out;
    for (const char16_t unit : text) {
        out.push_back(static_cast<char>(unit >> 8));
        out.push_back(static_cast<char>(unit & 0xFF));
    }
    return out;
}

}  // namespace Tesselink::Skin::Fixtures
