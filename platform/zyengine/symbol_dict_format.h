#pragma once

// The symbol dictionary: a sectioned file of kind kKindSymbol whose sections 1
// and 2 hold the two symbol category sets (ZYSymEngineManager's alt false and
// true) and section 3 the emoji categories. Each section is text: a line that
// starts with a TAB names a category, every other non-empty line is one item
// of the category above it.

#include <string>
#include <vector>

namespace ZY_W::Dict {

struct SymbolDictCategory {
    std::string name;
    std::vector<std::string> items;  // raw bytes; no LF inside, none starting with TAB
};

struct SymbolDictContent {
    std::vector<SymbolDictCategory> symbols;
    std::vector<SymbolDictCategory> alternate_symbols;
    std::vector<SymbolDictCategory> emoji;
};

// The image of a symbol dictionary file. Items that the format cannot hold (an
// LF inside, a leading TAB, empty) are left out.
[[nodiscard]] std::string write_symbol_dictionary(const SymbolDictContent& content);

// The categories of one section's text.
[[nodiscard]] std::vector<SymbolDictCategory> parse_symbol_categories(std::string_view text);

}  // namespace ZY_W::Dict
