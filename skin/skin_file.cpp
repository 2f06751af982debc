/*
 * Turns the bytes of a skin file into an Archive, choosing the theme ZIP reader or the native
 * reader by the first four bytes. The native path reads a fixed header, inflates what follows
 * through inflate_bounded and cuts the result into resource views by the index at its start. Those
 * views point into the inflated string, which the Archive then owns together with its lease. A
 * refusal travels up as an empty optional whose text was set by refuse, while a failed allocation
 * travels as std::bad_alloc until an entry point turns it into the over-budget refusal.
 */
#include "skin/skin_file.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "skin/byte_order.h"
#include "skin/icu_text.h"
#include "skin/theme_archive.h"

namespace Tesselink::Skin {
namespace {

// Output passes through a stack buffer of this size, so the limit and the budget are checked
// before each piece is kept.
constexpr std::size_t kInflateWindow = 32768;
// Two 16-bit fields and two 32-bit ones: 2 + 2 + 4 + 4.
constexpr std::size_t kIndexEntrySize = 12;

// T cannot be deduced from the arguments, so callers name it; the returned std::nullopt then fits
// their own result type.
template <typename T>
std::optional<T> refuse(std::string* error, std::string message) {
    if (error != nullptr) *error = std::move(message);
    return std::nullopt;
}

// Each byte becomes the unit of the same value (0xE9 gives U+00E9), which is Latin-1 and cannot
// fail.
std::u16string widen(const unsigned char* bytes, std::size_t count) {
    return trim_white_space(std::u16string(bytes, bytes + count));
}

// Little-endian units up to the first zero unit; a leading FE FF (read as U+FFFE)
// says the text is big-endian. Nothing when no unit is left or the text holds
// U+FFFD or an unpaired surrogate.
std::optional<std::u16string> two_byte_reading(std::size_t length, const unsigned char* bytes) {
    std::u16string units;
    // An odd last byte is left out: 5 bytes give two units.
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        const auto unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        // Zero looks the same in both byte orders, so the text can be cut before its order is
        // known.
        if (unit == 0) break;
        units.push_back(unit);
    }
    if (!units.empty() && units.front() == 0xFEFF) {
        units.erase(0, 1);
    } else if (!units.empty() && units.front() == 0xFFFE) {
        units.erase(0, 1);
        // The bytes 4E 2D were loaded as 0x2D4E and become U+4E2D here.
        for (char16_t& unit : units) unit = static_cast<char16_t>((unit >> 8) | (unit << 8));
    }
    if (units.empty() || units.find(u'\uFFFD') != std::u16string::npos ||
        !IcuText::to_utf8(units)) {
        return std::nullopt;
    }
    return units;
}

// inflateEnd may run only after inflateInit succeeded, hence the flag. The destructor covers the
// early returns as well as an exception from growing the output.
struct InflateStream {
    z_stream stream{};
    bool started = false;
    ~InflateStream() {
        if (started) inflateEnd(&stream);
    }
};

// Grows `output` to hold `new_size` bytes, keeping its lease equal to its capacity.
bool grow_admitted(std::string& output, std::size_t new_size,
                   AdmittedBufferDeleter<std::string>& deleter,
                   const std::shared_ptr<ResourceAdmission>& admission) {
    // At least doubling keeps the number of copies low: capacity 40000 with 65536 needed reserves
    // 80000. The old lease stays in the deleter until the end, because both buffers exist while
    // the string moves its bytes.
    const std::size_t capacity = std::max(output.capacity() * 2, new_size);
    auto lease = admission->reserve(capacity);
    if (!lease) return false;
    output.reserve(capacity);
    // The string may round its capacity up, so the lease is corrected to what was really
    // allocated.
    if (output.capacity() != lease->bytes && !lease->resize(output.capacity())) return false;
    deleter.reservation = std::move(lease);
    return true;
}

std::optional<Archive> admit_native(const std::shared_ptr<const std::string>& file,
                                    std::string* error,
                                    const std::shared_ptr<ResourceAdmission>& admission) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(file->data());
    const std::size_t size = file->size();
    // A file of exactly 656 bytes is refused too, as no stream would follow the header. Past this
    // check the fixed offsets below lie inside the file.
    if (size <= kNativeHeaderSize) return refuse<Archive>(error, kSkinFileTooShort);
    Archive archive;
    archive.magic = load_le32(bytes);
    if (archive.magic != kNativeSkinMagic) return refuse<Archive>(error, kSkinBadSignature);
    archive.version = bytes[4];
    archive.header_byte_5 = bytes[5];
    archive.header_word_6 = load_le16(bytes + 6);
    archive.header_word_8 = load_le16(bytes + 8);
    const std::uint16_t count = load_le16(bytes + 10);
    archive.resource_count = count;
    archive.declared_size = load_le32(bytes + 12);
    if (archive.declared_size == 0 || archive.declared_size > kSkinInflatedLimit) {
        return refuse<Archive>(error, kSkinInflatedTooLarge);
    }
    // Text offsets count from byte 16, behind the numeric fields, while the two blobs use absolute
    // ones. The description thus covers 304 to 560, where the first blob starts, and the second
    // ends at 592 + 64 = 656, the header size.
    archive.guid = read_header_text(*file, 0, 32);
    archive.name = read_header_text(*file, 32, 64);
    archive.author = read_header_text(*file, 96, 64);
    archive.create_date = read_header_text(*file, 160, 64);
    archive.header_text_5 = read_header_text(*file, 224, 64);
    archive.description = read_header_text(*file, 288, 256);
    archive.header_blob_560 = file->substr(560, 32);
    archive.header_blob_592 = file->substr(592, 64);

    // admit_skin_file has capped the file at 128 MiB, so the cast to 32 bits below loses nothing.
    archive.payload_size = size - kNativeHeaderSize;
    // The header declares the inflated size: a stream that inflates past it is a
    // few kilobytes of file holding the host's memory for as long as it is selected.
    auto inflated =
        inflate_bounded(static_cast<std::uint32_t>(archive.payload_size), bytes + kNativeHeaderSize,
                        error, admission, archive.declared_size);
    if (!inflated) return std::nullopt;
    const std::string& payload = **inflated;

    // Index offsets and lengths come from the file: every sum in 64 bits, so a
    // crafted offset cannot wrap a resource back inside the payload.
    const std::uint64_t index_size = std::uint64_t{kIndexEntrySize} * count;
    if (index_size > payload.size()) return refuse<Archive>(error, kSkinIndexTooLong);
    const auto* index = reinterpret_cast<const unsigned char*>(payload.data());
    archive.resources.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* record = index + i * kIndexEntrySize;
        ResourceIndexEntry entry;
        entry.id = load_le16(record);
        entry.kind = load_le16(record + 2);
        entry.offset = load_le32(record + 4);
        entry.length = load_le32(record + 8);
        // An entry of length 0 keeps its empty view, and its offset is not checked.
        if (entry.length != 0) {
            // Offsets count from the end of the index. With two entries the index takes 24 bytes,
            // so offset 10 begins at 34, and length 6 needs a payload of at least 40 bytes.
            const std::uint64_t begin = index_size + entry.offset;
            if (begin + entry.length > payload.size()) {
                return refuse<Archive>(error, "资源 " + std::to_string(entry.id) + " 越界");
            }
            entry.data = std::string_view(payload.data() + begin, entry.length);
        }
        archive.resources.push_back(entry);
    }
    // Moving the shared pointer leaves the string where it is, so the resource views stay valid.
    archive.payload = std::move(*inflated);
    return archive;
}

}  // namespace

std::optional<std::shared_ptr<std::string>> inflate_bounded(
    std::uint32_t compressed_length, const unsigned char* compressed, std::string* error,
    const std::shared_ptr<ResourceAdmission>& admission, std::uint64_t limit) {
    using Result = std::shared_ptr<std::string>;
    // A caller can lower the ceiling but not raise it.
    limit = std::min<std::uint64_t>(limit, kSkinInflatedLimit);
    InflateStream zs;
    zs.stream.next_in = const_cast<Bytef*>(compressed);
    zs.stream.avail_in = compressed_length;
    if (inflateInit(&zs.stream) != Z_OK) return refuse<Result>(error, kSkinInflateFailed);
    zs.started = true;

    Result output = make_admitted_string(admission, 0);
    if (!output) return refuse<Result>(error, kSkinOverBudget);
    // Dereferenced only when there is an admission.
    auto* deleter = std::get_deleter<AdmittedBufferDeleter<std::string>>(output);

    unsigned char window[kInflateWindow];
    for (;;) {
        zs.stream.next_out = window;
        zs.stream.avail_out = kInflateWindow;
        const int status = inflate(&zs.stream, Z_NO_FLUSH);
        const std::size_t produced = kInflateWindow - zs.stream.avail_out;
        if (produced > 0) {
            const std::size_t new_size = output->size() + produced;
            // Checked before appending, so the kept output does not pass the limit even by one
            // window.
            if (new_size > limit) return refuse<Result>(error, kSkinInflatedTooLarge);
            // With an admission the room is made here, and the append below does not reallocate
            // behind the lease's back. Without one the string grows by itself.
            if (admission && output->capacity() < new_size &&
                !grow_admitted(*output, new_size, *deleter, admission)) {
                return refuse<Result>(error, kSkinOverBudget);
            }
            output->append(reinterpret_cast<const char*>(window), produced);
        }
        if (status == Z_STREAM_END) {
            if (output->empty()) return refuse<Result>(error, kSkinInflateFailed);
            return output;
        }
        // This also ends a truncated stream: once the input is used up and no progress is
        // possible, inflate returns Z_BUF_ERROR, so the loop cannot spin.
        if (status != Z_OK) return refuse<Result>(error, kSkinInflateFailed);
    }
}

std::u16string decode_legacy_text(std::size_t length, const unsigned char* bytes,
                                  bool prefer_wide) {
    if (length == 0) return {};
    // The single-byte readings use the n bytes before the first zero; the two-byte reading gets
    // the full length, since its units may hold zero bytes.
    const std::size_t n = static_cast<std::size_t>(std::find(bytes, bytes + length, 0) - bytes);
    bool two_byte_first = true;
    if (n == 0) {
        // A leading zero byte does not yet mean empty: 00 4E is U+4E00 in little-endian order. A
        // lone zero byte holds no unit.
        if (length == 1) return {};
    } else {
        const bool printable =
            std::all_of(bytes, bytes + n, [](unsigned char b) { return b >= 0x20 && b <= 0x7E; });
        if (length > 3) {
            // Zeros at both odd positions, as in 41 00 42 00, suggest ASCII stored as two-byte
            // units, so such text goes on to the two-byte reading.
            if ((bytes[1] != 0 || bytes[3] != 0) && !prefer_wide && printable) {
                return widen(bytes, n);
            }
        } else {
            if (!prefer_wide && printable) return widen(bytes, n);
            two_byte_first = length != 1;
        }
    }
    if (two_byte_first) {
        if (auto units = two_byte_reading(length, bytes))
            return trim_white_space(std::move(*units));
        if (n == 0) return {};
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes), n);
    // UTF-8 goes before GBK because its byte pairs often pass as GBK as well, while GBK text
    // seldom forms valid UTF-8.
    if (auto utf8 = IcuText::from_utf8(text);
        utf8 && utf8->find(u'\uFFFD') == std::u16string::npos) {
        if (!utf8->empty() && utf8->front() == 0xFEFF) utf8->erase(0, 1);
        return trim_white_space(std::move(*utf8));
    }
    if (auto gbk = IcuText::convert_strict(text, "GBK");
        gbk && !gbk->empty() && gbk->find(u'\uFFFD') == std::u16string::npos) {
        return trim_white_space(std::move(*gbk));
    }
    return widen(bytes, n);
}

std::string read_header_text(const std::string& file, std::size_t start, std::size_t width) {
    const std::size_t begin = start + 16;
    // A start exactly at the end of the file passes and gives an empty text.
    if (begin > file.size()) throw std::out_of_range("skin header text past the end of the file");
    const std::size_t length = std::min(width, file.size() - begin);
    // Only the text at start 0, the guid, tries plain ASCII first.
    const std::u16string text = decode_legacy_text(
        length, reinterpret_cast<const unsigned char*>(file.data()) + begin, start != 0);
    if (text.empty()) return {};
    return IcuText::to_utf8(text).value_or(std::string());
}

std::optional<Archive> admit_skin_file(std::shared_ptr<const std::string> file, int appearance,
                                       std::string* error,
                                       std::shared_ptr<ResourceAdmission> admission) {
    try {
        if (!file || file->empty()) return refuse<Archive>(error, kSkinFileTooShort);
        if (file->size() > kSkinFileLimit) return refuse<Archive>(error, kSkinFileTooLarge);
        // Read before the move empties `file`; the budget is charged for the allocation, not for
        // the text length.
        const std::uint64_t capacity = file->capacity();
        auto admitted = admit_shared_buffer(std::move(file), admission, capacity);
        if (!admitted) return refuse<Archive>(error, kSkinOverBudget);
        if (admitted->starts_with("PK\x03\x04")) {
            return read_theme_archive(admitted, appearance != 0, error);
        }
        return admit_native(admitted, error, admission);
    } catch (const std::bad_alloc&) {
        // The machine, not the budget, ran out; to the user it is the same refusal.
        return refuse<Archive>(error, kSkinOverBudget);
    }
}

std::optional<Archive> admit_skin_bytes(std::string bytes, int appearance, std::string* error) {
    std::shared_ptr<const std::string> file;
    // Moving the string cannot throw, but allocating the shared block can, and that happens
    // outside the try block of admit_skin_file.
    try {
        file = std::make_shared<const std::string>(std::move(bytes));
    } catch (const std::bad_alloc&) {
        return refuse<Archive>(error, kSkinOverBudget);
    }
    return admit_skin_file(std::move(file), appearance, error, {});
}

}  // namespace Tesselink::Skin
