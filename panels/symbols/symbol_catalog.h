#pragma once

// The symbol catalog the symbol panel browses: the engine's symbols and emoji in
// named categories, the emoticons and the recently used symbols, in four tabs.
// A catalogue is made, loaded and used on the panel's worker thread only.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Tesselink::UI {

// Every text is UTF-8.
struct SymbolEntry {
    std::string text;      // what is committed; never empty in the contents
    std::string name;      // shown and searched; may be empty
    std::string keywords;  // further search words, each piece preceded by a space
    bool operator==(const SymbolEntry&) const = default;
};

struct SymbolCategory {
    std::string name;
    std::vector<SymbolEntry> entries;  // display order
    bool operator==(const SymbolCategory&) const = default;
};

struct SymbolTab {
    std::string name;
    std::vector<SymbolCategory> categories;  // display order
    bool operator==(const SymbolTab&) const = default;
};

class SymbolCatalog {
public:
    virtual ~SymbolCatalog() = default;
    // Blocking file and engine work. True once loaded (later calls return at
    // once); false when this attempt failed, the contents then as they were.
    [[nodiscard]] virtual bool load() = 0;
    // Empty before the first successful load; lives as long as the catalogue.
    [[nodiscard]] virtual const std::vector<SymbolTab>& contents() const = 0;
    // Records a committed symbol as the most recent one; false when the
    // recent-symbols file was not rewritten.
    [[nodiscard]] virtual bool add_recent(const SymbolEntry& entry) = 0;
    // Empties the recent list; false when the file was not rewritten.
    [[nodiscard]] virtual bool clear_recent() = 0;
};

}  // namespace Tesselink::UI

namespace Tesselink::Linux {

struct SymbolCatalogPaths {
    std::filesystem::path dictionary_file;  // the engine's symbol dictionary
    std::filesystem::path data_directory;   // name tables and emoticons.json
    std::filesystem::path recent_file;      // the recent-symbols file
};

// The catalogue over the engine's symbol dictionary; unloaded, no I/O yet.
[[nodiscard]] std::unique_ptr<UI::SymbolCatalog> make_symbol_catalog(SymbolCatalogPaths paths);

// The text the panel shows beside the contents (an unreadable recent file, say);
// empty for catalogues that are not ours.
[[nodiscard]] std::string symbol_catalog_notice(const UI::SymbolCatalog& catalog);

}  // namespace Tesselink::Linux
