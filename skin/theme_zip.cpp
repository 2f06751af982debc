/*
 * Checks a stored-only ZIP and lists its entries without copying them. It starts from the end
 * record, which must be the last 22 bytes, walks the central directory that record points to, and
 * matches each central record against its local header before checksumming the data. Entry data
 * must lie before the central directory, and the directory must run up to the end record. Checks
 * rely on bounds proved by earlier ones, so their order matters, and the first to fail decides the
 * error code.
 */
#include "skin/theme_zip.h"

#include <zlib.h>

#include <cstring>
#include <string_view>
#include <unordered_set>

#include "common/utf8.h"
#include "skin/byte_order.h"

namespace Tesselink::Skin {
namespace {

constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint64_t kEndRecordSize = 22;
constexpr std::uint64_t kCentralRecordSize = 46;
constexpr std::uint64_t kLocalHeaderSize = 30;
constexpr std::uint16_t kUtf8NameFlag = 0x0800;
constexpr std::uint32_t kSymbolicLinkType = 0xA;
constexpr std::uint64_t kMinEntries = 3;
constexpr std::uint64_t kMaxEntries = 1024;

std::uint16_t u16_at(const char* bytes, std::uint64_t at) {
    return load_le16(bytes + at);
}

std::uint32_t u32_at(const char* bytes, std::uint64_t at) {
    return load_le32(bytes + at);
}

struct Range {
    std::uint64_t begin;
    std::uint64_t end;
};

bool fail(ZipError* error, std::uint32_t code, std::string_view raw_name = {}) {
    if (error != nullptr) *error = ZipError{code, raw_name};
    return false;
}

// Every offset and size below comes from the file, so every sum is taken in
// 64 bits: a 32-bit sum of two crafted fields could wrap back into range.
bool read_entries(std::uint64_t size, const char* bytes, std::vector<ZipEntry>& entries,
                  ZipError* error, std::uint64_t limit) {
    // Must come first: the subtraction below would wrap for fewer than 22 bytes.
    if (size > limit || size < kEndRecordSize) return fail(error, 2);
    const std::uint64_t end_record = size - kEndRecordSize;
    if (u32_at(bytes, end_record) != kEndRecordSignature || u16_at(bytes, end_record + 4) != 0 ||
        u16_at(bytes, end_record + 6) != 0 || u16_at(bytes, end_record + 20) != 0 ||
        u16_at(bytes, end_record + 8) != u16_at(bytes, end_record + 10)) {
        return fail(error, 3);
    }
    const std::uint64_t count = u16_at(bytes, end_record + 10);
    const std::uint64_t directory_size = u32_at(bytes, end_record + 12);
    const std::uint64_t directory = u32_at(bytes, end_record + 16);
    // The equality also proves that `directory` is not past end_record. With the test of `next` in
    // the loop, this keeps end_record - at from wrapping.
    if (count < kMinEntries || count > kMaxEntries || directory + directory_size != end_record) {
        return fail(error, 4);
    }

    std::unordered_set<std::string_view> names;
    std::vector<Range> ranges;
    ranges.reserve(count);
    entries.reserve(count);
    std::uint64_t total = 0;
    std::uint64_t at = directory;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (end_record - at < kCentralRecordSize || u32_at(bytes, at) != kCentralSignature) {
            return fail(error, 5);
        }
        const std::uint16_t flags = u16_at(bytes, at + 8);
        const std::uint16_t method = u16_at(bytes, at + 10);
        const std::uint32_t crc = u32_at(bytes, at + 16);
        const std::uint64_t compressed = u32_at(bytes, at + 20);
        const std::uint64_t uncompressed = u32_at(bytes, at + 24);
        const std::uint64_t name_length = u16_at(bytes, at + 28);
        const std::uint64_t extra_length = u16_at(bytes, at + 30);
        const std::uint64_t comment_length = u16_at(bytes, at + 32);
        const std::uint16_t disk = u16_at(bytes, at + 34);
        const std::uint32_t attributes = u32_at(bytes, at + 38);
        const std::uint64_t local = u32_at(bytes, at + 42);
        const std::uint64_t next =
            at + kCentralRecordSize + name_length + extra_length + comment_length;
        // Stored data has equal sizes, and refusing every flag but the UTF-8 name flag rules out
        // encryption and sizes written after the data. The top four attribute bits hold the Unix
        // file type: 0xA1FF0000 >> 28 is 0xA, a symbolic link.
        if (next > end_record || (flags & ~kUtf8NameFlag) != 0 || method != 0 ||
            uncompressed != compressed || disk != 0 ||
            ((attributes >> 28) & 0xF) == kSymbolicLinkType) {
            return fail(error, 6);
        }

        const std::string_view raw_name(bytes + at + kCentralRecordSize, name_length);
        std::string_view name = raw_name;
        // Path rules and uniqueness apply to the name without its mark, so a mark cannot hide a
        // leading slash, and "a" with and without one count as repeats.
        if (name.starts_with("\xEF\xBB\xBF")) name.remove_prefix(3);
        if (!is_well_formed_utf8(raw_name.size(), raw_name.data()) ||
            !is_safe_entry_path(name.size(), name.data()) || !names.insert(name).second) {
            return fail(error, 7);
        }

        // A local header must end by the start of the central directory; that is tested first
        // because the reads after it depend on it.
        if (local + kLocalHeaderSize > directory || u32_at(bytes, local) != kLocalSignature ||
            u16_at(bytes, local + 6) != flags || u16_at(bytes, local + 8) != 0 ||
            u32_at(bytes, local + 14) != crc || u32_at(bytes, local + 18) != compressed ||
            u32_at(bytes, local + 22) != compressed) {
            return fail(error, 8);
        }
        const std::uint64_t local_name_length = u16_at(bytes, local + 26);
        const std::uint64_t local_extra_length = u16_at(bytes, local + 28);
        const std::uint64_t data =
            local + kLocalHeaderSize + local_name_length + local_extra_length;
        const std::uint64_t data_end = data + compressed;
        // The order matters: equal name lengths and a data end before the directory prove that
        // memcmp stays within the buffer. The raw name is compared, mark included.
        if (local_name_length != name_length || data_end > directory ||
            std::memcmp(bytes + local + kLocalHeaderSize, raw_name.data(), name_length) != 0) {
            return fail(error, 9);
        }

        // Ranges are half-open and cover header, name, extra field and data, so entries may touch:
        // [0, 50) and [50, 90) pass, [0, 50) and [49, 90) do not. With 1024 entries this makes at
        // most 523,776 comparisons.
        for (const Range& other : ranges) {
            if (local < other.end && other.begin < data_end) return fail(error, 10);
        }
        ranges.push_back(Range{local, data_end});

        total += compressed;
        if (total > limit) return fail(error, 11);

        const auto* data_bytes = reinterpret_cast<const Bytef*>(bytes + data);
        // An empty entry, such as a directory, sums to 0, so its record must store 0.
        if (crc32_z(crc32_z(0, Z_NULL, 0), data_bytes, compressed) != crc) {
            return fail(error, 12, raw_name);
        }
        entries.push_back(ZipEntry{name, raw_name, std::string_view(bytes + data, compressed)});
        at = next;
    }
    if (at != end_record) return fail(error, 13);
    return true;
}

}  // namespace

bool read_theme_zip(std::size_t size, const char* bytes, std::vector<ZipEntry>* entries,
                    ZipError* error, std::uint64_t limit) {
    if (entries == nullptr) return fail(error, 1);
    entries->clear();
    if (read_entries(size, bytes, *entries, error, limit)) return true;
    entries->clear();
    return false;
}

bool is_well_formed_utf8(std::size_t size, const char* bytes) {
    return Storage::is_well_formed_utf8(std::string_view(bytes, size));
}

bool is_safe_entry_path(std::size_t size, const char* bytes) {
    const std::string_view path(bytes, size);
    if (path.empty() || path.front() == '/') return false;
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
        return false;
    }
    // Splits at each slash and compares whole components: "a/../b" is refused, "a/..b" passes, and
    // "light/" ends in an empty component that passes.
    std::size_t begin = 0;
    for (;;) {
        const std::size_t slash = path.find('/', begin);
        const std::string_view component = path.substr(
            begin, slash == std::string_view::npos ? std::string_view::npos : slash - begin);
        if (component == "..") return false;
        if (slash == std::string_view::npos) return true;
        begin = slash + 1;
    }
}

}  // namespace Tesselink::Skin
