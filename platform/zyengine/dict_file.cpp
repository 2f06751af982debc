/*
 * Moves dictionary images between disk and memory and checks them on the way. For reading, a file
 * is mapped whole and parse_sectioned turns its bytes into a view whose sections point into that
 * mapping, so the mapping has to outlive the view. For writing, SectionedWriter collects byte
 * strings, finish lays them out in the form parse_sectioned reads, and publish_file puts the
 * result on disk. content_digest works on plain bytes and knows nothing of the format.
 */
#include "platform/zyengine/dict_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>

namespace ZY_W::Dict {

std::optional<SectionedView> parse_sectioned(const std::uint8_t* data, std::uint64_t size) {
    // The lower limit of 64 makes the fixed header reads below, up to offset 39, stay inside the
    // data.
    if (data == nullptr || size < 64 || size > kMaxFileSize) return std::nullopt;
    if (load_u32(data) != kMagicZY) return std::nullopt;
    // The size is stored in the header, so a file cut short or with bytes appended is refused
    // here.
    if (load_u32(data + 4) != size) return std::nullopt;
    const std::uint64_t count = load_u32(data + 8);
    const std::uint64_t table = load_u32(data + 12);
    const std::uint64_t base = load_u32(data + 16);
    // With count capped at 64 the table takes at most 768 bytes, and the fields were widened to 64
    // bits, so the sum cannot wrap.
    if (count > kMaxSections || table < 64 || table + 12 * count > size) return std::nullopt;
    if (base < table + 12 * count || base > size) return std::nullopt;
    if (load_u32(data + 36) != kFormatVersion) return std::nullopt;
    SectionedView view;
    view.kind = load_u32(data + 32);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* r = data + table + 12 * i;
        const std::uint32_t id = load_u32(r);
        const std::uint64_t offset = load_u32(r + 4);
        const std::uint64_t length = load_u32(r + 8);
        // Three values of at most 32 bits each are added in 64 bits, so a huge offset cannot wrap
        // round to a small sum.
        if (base + offset + length > size) return std::nullopt;
        // emplace reports false for an id already present, which makes a repeated section id an
        // error and not a silent override.
        if (!view.sections.emplace(id, Section{data + base + offset, length}).second)
            return std::nullopt;
    }
    return view;
}

std::uint64_t content_digest(const std::uint8_t* data, std::uint64_t size) {
    // Four independent xor-multiply-rotate lanes over 32-byte blocks, then the
    // tail byte by byte and a final mix: a few operations per 8 bytes.
    constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
    constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
    std::uint64_t a = kPrime1, b = kPrime2, c = kPrime1 ^ kPrime2, d = ~kPrime1;
    // memcpy allows a word to start at an unaligned address; the value is in the byte order of the
    // host.
    const auto word = [data](std::uint64_t at) {
        std::uint64_t value;
        std::memcpy(&value, data + at, 8);
        return value;
    };
    std::uint64_t at = 0;
    // at never passes size, so the unsigned difference cannot wrap. For 70 bytes two blocks run,
    // at ends at 64 and six bytes are left for the tail loop.
    for (; size - at >= 32; at += 32) {
        a = std::rotl((a ^ word(at)) * kPrime1, 29);
        b = std::rotl((b ^ word(at + 8)) * kPrime1, 29);
        c = std::rotl((c ^ word(at + 16)) * kPrime1, 29);
        d = std::rotl((d ^ word(at + 24)) * kPrime1, 29);
    }
    std::uint64_t h =
        std::rotl(a, 1) + std::rotl(b, 7) + std::rotl(c, 12) + std::rotl(d, 18) + size;
    for (; at < size; ++at) h = std::rotl((h ^ data[at]) * kPrime2, 11);
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime1;
    h ^= h >> 32;
    return h;
}

std::string SectionedWriter::finish() const {
    const std::uint32_t count = static_cast<std::uint32_t>(sections_.size());
    const std::uint32_t table = 64;
    // Rounds the end of the table up to 8: three sections give 64 + 36 = 100, so base is 104.
    const std::uint32_t base = (table + 12 * count + 7) & ~7u;
    std::string body;
    std::string records;
    for (const auto& [id, bytes] : sections_) {
        while (body.size() % 8) body.push_back('\0');
        append_u32(records, id);
        append_u32(records, static_cast<std::uint32_t>(body.size()));
        append_u32(records, static_cast<std::uint32_t>(bytes.size()));
        body += bytes;
    }
    while ((base + body.size()) % 8 != size_remainder_) body.push_back('\0');
    // The body now ends so that the total has the wanted remainder: base 104 with 13 body bytes is
    // 117, and remainder 3 takes six zeros to reach 123.
    std::string out(64, '\0');
    auto* h = reinterpret_cast<std::uint8_t*>(out.data());
    store_u32(h, kMagicZY);
    store_u32(h + 4, static_cast<std::uint32_t>(base + body.size()));
    store_u32(h + 8, count);
    store_u32(h + 12, table);
    store_u32(h + 16, base);
    store_u32(h + 32, kind_);
    store_u32(h + 36, kFormatVersion);
    out += records;
    out.resize(base, '\0');
    out += body;
    return out;
}

std::unique_ptr<MappedFile> MappedFile::open(const std::string& path, std::uint64_t max_size) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    // The checks use the open descriptor, so they describe the very file that is mapped. A size of
    // zero or less is refused before the cast to unsigned.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<std::uint64_t>(st.st_size) > max_size) {
        ::close(fd);
        return nullptr;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return nullptr;
    const FileIdentity identity{
        static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), size,
        std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
        std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec};
    return std::unique_ptr<MappedFile>(
        new MappedFile(static_cast<const std::uint8_t*>(p), size, identity));
}

void MappedFile::release_pages() const {
    // A read-only private mapping never written: the pages are the file's own.
    (void)::madvise(const_cast<std::uint8_t*>(data_), size_, MADV_DONTNEED);
}

MappedFile::~MappedFile() {
    ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

Tesselink::Storage::PublishResult publish_file(const std::string& path, std::string_view bytes,
                                               Tesselink::Storage::Durability durability) {
    Tesselink::Storage::PublishOptions options;
    options.mode = 0600;
    options.durability = durability;
    return Tesselink::Storage::publish_bytes(path, bytes, options);
}

bool write_file_atomic(const std::string& path, std::string_view bytes) {
    return publish_file(path, bytes).ok();
}

std::optional<std::string> read_file(const std::string& path, std::uint64_t max_size) {
    auto mapped = MappedFile::open(path, max_size);
    if (!mapped) return std::nullopt;
    // Copies the bytes out, because the mapping ends when this function returns.
    return std::string(reinterpret_cast<const char*>(mapped->data()), mapped->size());
}

}  // namespace ZY_W::Dict
