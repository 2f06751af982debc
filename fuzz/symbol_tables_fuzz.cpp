// The symbol catalogue's data files from arbitrary bytes: the input is written
// as a name table and as "emoticons.json" in a temporary data directory and
// read the way a load reads them; then it is the text of every category set of
// a symbol dictionary that a whole load reads through the engine.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "panels/symbols/symbol_text.h"
#include "panels/symbols/zy_catalog.h"
#include "platform/zyengine/dict_file.h"

namespace {

// A private directory for the run, removed when the fuzzer exits.
struct TemporaryDirectory {
    TemporaryDirectory() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tesselink-symbol-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

const std::filesystem::path& data_directory() {
    static const TemporaryDirectory dir;
    return dir.path;
}

// A new file each time: truncating one with data makes ext4 flush it on close.
void write(const std::string& name, std::string_view bytes) {
    std::error_code ignored;
    std::filesystem::remove(data_directory() / name, ignored);
    std::ofstream out(data_directory() / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Well-formed tables beside the fuzzed dictionary, so that the load reaches the engine.
const std::filesystem::path& engine_data_directory() {
    static const std::filesystem::path dir = [] {
        const std::filesystem::path made = data_directory() / "engine";
        std::filesystem::create_directories(made);
        for (const char* table : {"SymbolNames.tsv", "EmojiNames.tsv", "SymbolSearchKeywords.tsv"})
            std::ofstream(made / table) << "\xE2\x98\x85\tstar\tsky\n";
        std::ofstream(made / "emoticons.json") << "[]";
        return made;
    }();
    return dir;
}

void check_engine_load(std::string_view bytes) {
    using namespace Tesselink::Linux;
    ZY_W::Dict::SectionedWriter dictionary(ZY_W::Dict::kKindSymbol);
    for (std::uint32_t section = 1; section <= 3; ++section)
        dictionary.add(section, std::string(bytes));
    write("symbol.lexon", dictionary.finish());
    ZyCatalog catalog(
        {data_directory() / "symbol.lexon", engine_data_directory(), "/nonexistent/recent.ini"});
    if (!catalog.load() || catalog.contents().size() != 4) std::abort();
    for (std::size_t tab = 0; tab < 3; ++tab) {
        for (const auto& category : catalog.contents()[tab].categories) {
            if (category.name.empty() || category.entries.empty()) std::abort();
            for (const auto& entry : category.entries)
                if (entry.text.empty() || entry.text.size() > 1024) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    write("table.tsv", bytes);
    write("emoticons.json", bytes);
    ZyCatalog catalog({"/nonexistent", data_directory(), "/nonexistent/recent.ini"});
    for (const bool keyword_mode : {false, true}) {
        if (!catalog.read_name_table("table.tsv", keyword_mode)) continue;
        for (const auto& [key, entry] : catalog.names()) {
            if (key.empty()) std::abort();
            if (!entry.keywords.empty() && entry.keywords[0] != ' ') std::abort();
        }
    }
    if (const auto groups = catalog.read_emoticons()) {
        if (groups->size() > 128) std::abort();
        for (const auto& group : *groups) {
            if (group.entries.empty() || !is_valid_symbol_text(group.name)) std::abort();
            for (const auto& entry : group.entries)
                if (entry.text.empty() || !is_valid_symbol_text(entry.text)) std::abort();
        }
    }
    check_engine_load(bytes);
    return 0;
}
