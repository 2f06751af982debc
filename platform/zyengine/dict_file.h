#pragma once

// The engine's own dictionary files: a header that starts with "ZY" as two
// UTF-16LE units, a table of sections and the sections themselves. Files are
// mapped read-only and every offset and size is checked in 64-bit arithmetic
// before anything points into them.
//
// Header (little-endian, 64 bytes):
//   0 magic 5A 00 59 00 | 4 file size | 8 section count | 12 section table offset
//   16 data base (sections are relative to it) | 32 kind | 36 format version
// Section record (12 bytes): id, offset from the data base, length.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"
#include "common/dictionary_catalogue.h"

namespace ZY_W::Dict {

inline constexpr std::uint32_t kMagicZY = 0x0059005A;  // "ZY" in UTF-16LE
inline constexpr std::uint32_t kFormatVersion = 1;
inline constexpr std::uint32_t kMaxSections = 64;
inline constexpr std::uint64_t kMaxFileSize = 0x10000000;  // 256 MiB

// Dictionary kinds of the engine's files.
using Tesselink::Dictionaries::DictionaryKind;
using Tesselink::Dictionaries::kind_value;
inline constexpr std::uint32_t kKindPinyinCore = kind_value(DictionaryKind::pinyin_core);
inline constexpr std::uint32_t kKindPinyinCommon = kind_value(DictionaryKind::pinyin_common);
inline constexpr std::uint32_t kKindPinyinUser = kind_value(DictionaryKind::pinyin_user);
inline constexpr std::uint32_t kKindWebsiteUser = kind_value(DictionaryKind::website_user);
inline constexpr std::uint32_t kKindMailUser = kind_value(DictionaryKind::mail_user);
inline constexpr std::uint32_t kKindEnglishUser = kind_value(DictionaryKind::english_user);
inline constexpr std::uint32_t kKindStrokeBase = kind_value(DictionaryKind::stroke_base);
inline constexpr std::uint32_t kKindStrokeUser = kind_value(DictionaryKind::stroke_user);
inline constexpr std::uint32_t kKindWubiBase = kind_value(DictionaryKind::wubi_base);
inline constexpr std::uint32_t kKindWubiUser = kind_value(DictionaryKind::wubi_user);
inline constexpr std::uint32_t kKindPhrase = kind_value(DictionaryKind::phrase);
inline constexpr std::uint32_t kKindSymbol = kind_value(DictionaryKind::symbol);
inline constexpr std::uint32_t kKindPinnedItems = kind_value(DictionaryKind::pinned_items);

// The kind itself when it is one of the plain-text user dictionaries (wubi,
// English, web site, mail), else 0.
[[nodiscard]] constexpr std::uint32_t plain_kind(std::uint32_t kind) {
    switch (kind) {
        case kKindWubiUser:
        case kKindEnglishUser:
        case kKindWebsiteUser:
        case kKindMailUser:
            return kind;
        default:
            return 0;
    }
}

inline std::uint32_t load_u32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
inline std::uint16_t load_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline void store_u32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline void store_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void append_u32(std::string& out, std::uint32_t v) {
    std::uint8_t b[4];
    store_u32(b, v);
    out.append(reinterpret_cast<const char*>(b), 4);
}
inline void append_u16(std::string& out, std::uint16_t v) {
    std::uint8_t b[2];
    store_u16(b, v);
    out.append(reinterpret_cast<const char*>(b), 2);
}

struct Section {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
};

// A validated view of a sectioned image. Points into memory it does not own.
struct SectionedView {
    std::uint32_t kind = 0;
    std::map<std::uint32_t, Section> sections;
    [[nodiscard]] Section find(std::uint32_t id) const {
        auto it = sections.find(id);
        return it == sections.end() ? Section{} : it->second;
    }
};

// Checks the header and the section table; nullopt for any broken rule.
[[nodiscard]] std::optional<SectionedView> parse_sectioned(const std::uint8_t* data,
                                                           std::uint64_t size);

// Builds a sectioned image; sections are laid out in the order added, 8-aligned.
// The image size is a multiple of 8 plus size_remainder (0-7), so that two
// kinds of file can be kept from ever having the same size.
class SectionedWriter {
public:
    explicit SectionedWriter(std::uint32_t kind, std::uint32_t size_remainder = 0)
        : kind_(kind), size_remainder_(size_remainder % 8) {}
    void add(std::uint32_t id, std::string bytes) { sections_.emplace_back(id, std::move(bytes)); }
    [[nodiscard]] std::string finish() const;

private:
    std::uint32_t kind_;
    std::uint32_t size_remainder_;
    std::vector<std::pair<std::uint32_t, std::string>> sections_;
};

// What tells one file apart from another and from its own earlier contents
// without reading it: where it lives, its size and its two change times.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A 64-bit digest of the bytes, fast enough to run over a whole mapped model on
// every start; tells a changed file from the one seen before, not a forgery.
[[nodiscard]] std::uint64_t content_digest(const std::uint8_t* data, std::uint64_t size);

// A read-only mapping of a whole regular file.
class MappedFile {
public:
    // nullptr when the file cannot be opened, is not a regular file, is empty or
    // larger than max_size.
    [[nodiscard]] static std::unique_ptr<MappedFile> open(const std::string& path,
                                                          std::uint64_t max_size = kMaxFileSize);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    [[nodiscard]] const std::uint8_t* data() const { return data_; }
    [[nodiscard]] std::uint64_t size() const { return size_; }
    // The file as it was when opened.
    [[nodiscard]] const FileIdentity& identity() const { return identity_; }
    // Drops the pages read so far from this process's resident set (after a
    // check has read them all); they come back from the page cache when used.
    void release_pages() const;

private:
    MappedFile(const std::uint8_t* data, std::uint64_t size, const FileIdentity& identity)
        : data_(data), size_(size), identity_(identity) {}
    const std::uint8_t* data_;
    std::uint64_t size_;
    FileIdentity identity_;
};

// Writes bytes to path (mode 0600) through the one atomic publication: a
// temporary beside it, fsync, rename, directory sync (as `durability` asks).
[[nodiscard]] Tesselink::Storage::PublishResult publish_file(
    const std::string& path, std::string_view bytes,
    Tesselink::Storage::Durability durability = Tesselink::Storage::Durability::full);
[[nodiscard]] bool write_file_atomic(const std::string& path, std::string_view bytes);

// Reads a whole regular file of at most max_size bytes.
[[nodiscard]] std::optional<std::string> read_file(const std::string& path,
                                                   std::uint64_t max_size = kMaxFileSize);

}  // namespace ZY_W::Dict
