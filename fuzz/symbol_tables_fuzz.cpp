// The symbol catalogue's data files from arbitrary bytes: the input is written
// as a name table and as "emoticons.json" in a temporary data directory and
// read the way a load reads them.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "panels/symbols/symbol_text.h"
#include "panels/symbols/zy_catalog.h"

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

void write(const std::string& name, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(data_directory() / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux;
    write("table.tsv", data, size);
    write("emoticons.json", data, size);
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
    return 0;
}
