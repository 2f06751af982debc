#pragma once

// A shape-code table (wubi codes, stroke codes): entries sorted by code, and for
// one code heaviest first, so every code prefix is one contiguous run.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/zyengine/dict_file.h"

namespace ZY_W::Shape {

enum CodeTableSection : std::uint32_t {
    kSectionEntries = 1,
    kSectionCodes = 2,
    kSectionTexts = 3,
};

#pragma pack(push, 1)
struct CodeEntry {
    std::uint32_t code_offset;
    std::uint32_t text_offset;
    std::uint32_t weight;
    std::uint8_t code_length;
    std::uint8_t text_length;
    std::uint16_t flags;
};
#pragma pack(pop)
static_assert(sizeof(CodeEntry) == 16);

class CodeTable {
public:
    CodeTable() = default;
    // Offsets and lengths of the entries were checked against both pools.
    CodeTable(const CodeEntry* entries, std::size_t count, const char* codes, const char* texts)
        : entries_(entries), count_(count), codes_(codes), texts_(texts) {}

    [[nodiscard]] std::size_t size() const { return count_; }
    [[nodiscard]] std::string_view code(std::size_t i) const {
        return {codes_ + entries_[i].code_offset, entries_[i].code_length};
    }
    [[nodiscard]] std::string_view text(std::size_t i) const {
        return {texts_ + entries_[i].text_offset, entries_[i].text_length};
    }
    [[nodiscard]] std::uint32_t weight(std::size_t i) const { return entries_[i].weight; }
    // [first, last) of the entries whose code starts with prefix.
    [[nodiscard]] std::pair<std::size_t, std::size_t> prefix_range(std::string_view prefix) const;
    // The first code of text in the table (shortest first), if any.
    [[nodiscard]] std::optional<std::string_view> code_of(std::string_view text) const;

    [[nodiscard]] static std::optional<CodeTable> parse(const std::uint8_t* data,
                                                        std::uint64_t size, std::uint32_t kind);

private:
    const CodeEntry* entries_ = nullptr;
    std::size_t count_ = 0;
    const char* codes_ = nullptr;
    const char* texts_ = nullptr;
};

struct CodeTableEntry {
    std::string code;
    std::string text;
    std::uint32_t weight = 0;
};

// The file image of a table (sorted and deduplicated here).
[[nodiscard]] std::string build_code_table(std::vector<CodeTableEntry> entries, std::uint32_t kind);

class CodeTableFile {
public:
    [[nodiscard]] static std::unique_ptr<CodeTableFile> open(const std::string& path,
                                                             std::uint32_t kind);
    [[nodiscard]] const CodeTable& table() const { return table_; }
    [[nodiscard]] std::uint64_t file_size() const { return file_->size(); }
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::unique_ptr<Dict::MappedFile> file_;
    CodeTable table_;
    std::string path_;
};

// A code table file opened and checked when first asked for: pinyin typing never
// needs one, so starting the engine does not pay for it. A file that is missing
// or refused is tried once. Not thread-safe, like the engine that holds it.
class LazyCodeTable {
public:
    LazyCodeTable() = default;
    LazyCodeTable(std::string path, std::uint32_t kind) : path_(std::move(path)), kind_(kind) {}
    // A table already opened (or none).
    LazyCodeTable& operator=(std::unique_ptr<CodeTableFile> opened) {
        file_ = std::move(opened);
        path_.clear();
        return *this;
    }
    // The table, opened now when not yet tried; null when there is none.
    [[nodiscard]] const CodeTableFile* get() const;
    const CodeTableFile* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    void reset() { *this = nullptr; }

private:
    mutable std::unique_ptr<CodeTableFile> file_;
    mutable std::string path_;  // still to open; empty once tried
    std::uint32_t kind_ = 0;
};

}  // namespace ZY_W::Shape
