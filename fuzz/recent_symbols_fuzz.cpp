// The recent-symbols file from arbitrary bytes: whatever list a file reads as,
// writing it and reading it back gives the same list (texts and names holding
// a line break are cut once, and then stay).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "panels/symbols/zy_catalog.h"
#include "platform/zyengine/symbol_dict_format.h"

namespace {

namespace fs = std::filesystem;

// A new file each time: truncating one with data makes ext4 flush it on close.
void write_file(const fs::path& path, std::string_view bytes) {
    std::error_code ignored;
    fs::remove(path, ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A loaded catalogue over a private directory, removed when the fuzzer exits.
struct Setup {
    Setup() {
        std::string pattern = (fs::temp_directory_path() / "tesselink-recent-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        write_file(dir / "symbol.lexon", ZY_W::Dict::write_symbol_dictionary({}));
        for (const char* table : {"SymbolNames.tsv", "EmojiNames.tsv", "SymbolSearchKeywords.tsv"})
            write_file(dir / table, "x\ty\n");
        write_file(dir / "emoticons.json", "[]");
        catalog = std::make_unique<Tesselink::Linux::ZyCatalog>(
            Tesselink::Linux::SymbolCatalogPaths{dir / "symbol.lexon", dir, dir / "recent.ini"});
        if (!catalog->load()) std::abort();
    }
    ~Setup() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path dir;
    std::unique_ptr<Tesselink::Linux::ZyCatalog> catalog;
};

Setup& setup() {
    static Setup s;
    return s;
}

bool holds_line_break(const std::vector<Tesselink::UI::SymbolEntry>& list) {
    for (const auto& entry : list)
        if (entry.text.find('\r') != std::string::npos ||
            entry.name.find('\r') != std::string::npos)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Setup& s = setup();
    auto& catalog = *s.catalog;
    write_file(s.dir / "recent.ini", std::string_view(reinterpret_cast<const char*>(data), size));
    if (!catalog.reload_recent()) return 0;
    auto recent = [&] { return catalog.contents().at(3).categories.at(0).entries; };
    const auto first = recent();
    if (first.size() > 64) std::abort();
    if (!catalog.write_recent_file(first)) return 0;
    if (!catalog.reload_recent()) std::abort();
    const auto second = recent();
    if (!holds_line_break(first) && second != first) std::abort();
    if (!catalog.write_recent_file(second) || !catalog.reload_recent()) std::abort();
    if (recent() != second) std::abort();
    return 0;
}
