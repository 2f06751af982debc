#include "platform/zyengine/code_table.h"

#include <algorithm>

namespace ZY_W::Shape {

std::pair<std::size_t, std::size_t> CodeTable::prefix_range(std::string_view prefix) const {
    std::size_t lo = 0, hi = count_;
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (code(mid) < prefix)
            lo = mid + 1;
        else
            hi = mid;
    }
    std::size_t first = lo;
    hi = count_;
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (code(mid).substr(0, prefix.size()) <= prefix)
            lo = mid + 1;
        else
            hi = mid;
    }
    return {first, lo};
}

std::optional<std::string_view> CodeTable::code_of(std::string_view text) const {
    std::optional<std::string_view> best;
    for (std::size_t i = 0; i < count_; ++i) {
        if (this->text(i) == text && (!best || code(i).size() < best->size())) best = code(i);
    }
    return best;
}

std::optional<CodeTable> CodeTable::parse(const std::uint8_t* data, std::uint64_t size,
                                          std::uint32_t kind) {
    auto view = Dict::parse_sectioned(data, size);
    if (!view || view->kind != kind) return std::nullopt;
    auto entries = view->find(kSectionEntries);
    auto codes = view->find(kSectionCodes);
    auto texts = view->find(kSectionTexts);
    if (entries.size % sizeof(CodeEntry)) return std::nullopt;
    const std::uint64_t count = entries.size / sizeof(CodeEntry);
    auto* e = reinterpret_cast<const CodeEntry*>(entries.data);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (std::uint64_t(e[i].code_offset) + e[i].code_length > codes.size ||
            std::uint64_t(e[i].text_offset) + e[i].text_length > texts.size ||
            e[i].code_length == 0 || e[i].text_length == 0)
            return std::nullopt;
    }
    CodeTable table(e, count, reinterpret_cast<const char*>(codes.data),
                    reinterpret_cast<const char*>(texts.data));
    // Prefix search relies on the order; a file out of order is refused. Codes
    // are a few bytes, often shared by the entries of one code: compared here
    // byte by byte rather than through a library call per entry.
    for (std::uint64_t i = 1; i < count; ++i) {
        if (e[i].code_offset == e[i - 1].code_offset && e[i].code_length == e[i - 1].code_length)
            continue;
        const std::string_view before = table.code(i - 1);
        const std::string_view code = table.code(i);
        const std::size_t common = std::min(before.size(), code.size());
        std::size_t k = 0;
        while (k < common && before[k] == code[k]) ++k;
        const bool ordered =
            k < common ? static_cast<unsigned char>(before[k]) < static_cast<unsigned char>(code[k])
                       : before.size() <= code.size();
        if (!ordered) return std::nullopt;
    }
    return table;
}

std::string build_code_table(std::vector<CodeTableEntry> entries, std::uint32_t kind) {
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        if (a.code != b.code) return a.code < b.code;
        if (a.weight != b.weight) return a.weight > b.weight;
        return a.text < b.text;
    });
    std::string records, codes, texts;
    const CodeTableEntry* previous = nullptr;
    std::string_view last_code;
    std::uint32_t last_code_offset = 0;
    for (const auto& e : entries) {
        if (e.code.empty() || e.text.empty() || e.code.size() > 255 || e.text.size() > 255)
            continue;
        if (previous && previous->code == e.code && previous->text == e.text) continue;
        previous = &e;
        if (e.code != last_code) {
            last_code_offset = static_cast<std::uint32_t>(codes.size());
            codes += e.code;
            last_code = e.code;
        }
        Dict::append_u32(records, last_code_offset);
        Dict::append_u32(records, static_cast<std::uint32_t>(texts.size()));
        Dict::append_u32(records, e.weight);
        records.push_back(static_cast<char>(e.code.size()));
        records.push_back(static_cast<char>(e.text.size()));
        Dict::append_u16(records, 0);
        texts += e.text;
    }
    Dict::SectionedWriter writer(kind);
    writer.add(kSectionEntries, std::move(records));
    writer.add(kSectionCodes, std::move(codes));
    writer.add(kSectionTexts, std::move(texts));
    return writer.finish();
}

std::unique_ptr<CodeTableFile> CodeTableFile::open(const std::string& path, std::uint32_t kind) {
    auto mapped = Dict::MappedFile::open(path);
    if (!mapped) return nullptr;
    auto table = CodeTable::parse(mapped->data(), mapped->size(), kind);
    if (!table) return nullptr;
    auto out = std::unique_ptr<CodeTableFile>(new CodeTableFile());
    out->file_ = std::move(mapped);
    out->table_ = *table;
    out->path_ = path;
    return out;
}

const CodeTableFile* LazyCodeTable::get() const {
    if (!path_.empty()) {
        file_ = CodeTableFile::open(path_, kind_);
        path_.clear();
    }
    return file_.get();
}

}  // namespace ZY_W::Shape
