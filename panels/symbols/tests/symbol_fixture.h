/*
 * Gives symbol tests a disposable set of catalogue inputs and short readers for the results.
 * CatalogDir writes a small valid set into its own temporary directory; a test replaces or removes
 * the file it studies, then makes a catalogue on the same paths and loads it. The recent file is
 * not written, so it is absent until a test creates it.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/dictionary_catalogue.h"
#include "panels/symbols/zy_catalog.h"
#include "platform/zyengine/symbol_dict_format.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::UI {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SymbolEntry.
inline void PrintTo(const SymbolEntry& entry, std::ostream* out) {
    *out << "{\"" << entry.text << "\", \"" << entry.name << "\", \"" << entry.keywords << "\"}";
}

}  // namespace Tesselink::UI

namespace Tesselink::Linux::SymbolTesting {

namespace fs = std::filesystem;

using TempDir = Tesselink::Testing::TempDir;
using Tesselink::Testing::read_file;
using Tesselink::Testing::write_file;

// Without the variable the working directory is used, so a test started by hand must run from the
// build directory.
inline const char* build_dir() {
    const char* dir = std::getenv("TESSELINK_BUILD_DIR");
    return dir ? dir : ".";
}

// A symbol dictionary written by the build's own writer.
using Categories = std::vector<ZY_W::Dict::SymbolDictCategory>;
inline void write_dictionary(const fs::path& path, Categories symbols, Categories emoji = {},
                             Categories alternate = {}) {
    // The writer takes the alternate set before the emoji, the reverse of the parameter order
    // here.
    write_file(path, ZY_W::Dict::write_symbol_dictionary(
                         {std::move(symbols), std::move(alternate), std::move(emoji)}));
}

inline const char* kMinimalEmoticons = R"([{"name":"开心","items":[{"text":"^_^","name":"笑"}]}])";

// A catalogue directory: dictionary, data tables, emoticons and a recent file
// path, each replaceable before the catalogue is made.
class CatalogDir {
public:
    CatalogDir() {
        write_dictionary(dictionary(), {{"中文", {"，"}}}, {{"笑脸", {"😀"}}});
        write_file(data() / "SymbolNames.tsv", "，\t逗号\n");
        write_file(data() / "EmojiNames.tsv", "😀\t嘿嘿\t笑脸\n");
        write_file(data() / "SymbolSearchKeywords.tsv", "😀\tgrinning face\n");
        write_file(data() / "emoticons.json", kMinimalEmoticons);
    }
    [[nodiscard]] fs::path dictionary() const {
        return dir_.path() / "dict" / Dictionaries::kSymbolFile;
    }
    [[nodiscard]] fs::path data() const { return dir_.path() / "data" / "symbol"; }
    [[nodiscard]] fs::path recent() const {
        return dir_.path() / "user" / "symbol" / "Tesselink-symbol-v1.ini";
    }
    [[nodiscard]] const fs::path& root() const { return dir_.path(); }
    [[nodiscard]] SymbolCatalogPaths paths() const { return {dictionary(), data(), recent()}; }
    // Each call makes a separate catalogue and leaves load() to the caller; keep the pointer to
    // inspect what was loaded.
    [[nodiscard]] std::unique_ptr<ZyCatalog> catalog() const {
        return std::make_unique<ZyCatalog>(paths());
    }

private:
    TempDir dir_;
};

// The entry texts of a category.
inline std::vector<std::string> texts(const UI::SymbolCategory& category) {
    std::vector<std::string> out;
    for (const auto& entry : category.entries) out.push_back(entry.text);
    return out;
}

inline std::vector<std::string> category_names(const UI::SymbolTab& tab) {
    std::vector<std::string> out;
    for (const auto& category : tab.categories) out.push_back(category.name);
    return out;
}

}  // namespace Tesselink::Linux::SymbolTesting
