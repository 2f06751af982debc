/*
 * Turns lists of named categories into the line text of the three dictionary sections, and turns
 * one section's text back into categories. Both directions keep the order of categories and items.
 */
#include "platform/zyengine/symbol_dict_format.h"

#include "platform/zyengine/dict_file.h"

namespace ZY_W::Dict {
namespace {

std::string section_text(const std::vector<SymbolDictCategory>& categories) {
    std::string out;
    for (const SymbolDictCategory& category : categories) {
        out += '\t';
        out += category.name;
        out += '\n';
        for (const std::string& item : category.items) {
            // An empty item would be skipped on reading, a leading TAB would turn it into a
            // category and an LF would split it.
            if (item.empty() || item[0] == '\t' || item.find('\n') != std::string::npos) continue;
            out += item;
            out += '\n';
        }
    }
    return out;
}

}  // namespace

std::string write_symbol_dictionary(const SymbolDictContent& content) {
    SectionedWriter writer(kKindSymbol);
    writer.add(1, section_text(content.symbols));
    writer.add(2, section_text(content.alternate_symbols));
    writer.add(3, section_text(content.emoji));
    return writer.finish();
}

std::vector<SymbolDictCategory> parse_symbol_categories(std::string_view t) {
    std::vector<SymbolDictCategory> out;
    for (std::size_t pos = 0; pos < t.size();) {
        std::size_t end = t.find('\n', pos);
        if (end == std::string_view::npos) end = t.size();
        std::string_view line = t.substr(pos, end - pos);
        // Goes one past the end after a last line without LF, which ends the loop.
        pos = end + 1;
        if (line.empty()) continue;
        // Items before the first category line belong to no category and are dropped.
        if (line[0] == '\t')
            out.push_back({std::string(line.substr(1)), {}});
        else if (!out.empty())
            out.back().items.emplace_back(line);
    }
    return out;
}

}  // namespace ZY_W::Dict
