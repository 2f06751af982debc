// One manifest text in both dialects: as the phrase manifest of "Phrase" and
// as the category manifest of "Cate", each read through its source's build
// over a dictionary root that holds a few of the files a manifest may name.
// A build returns a mapping within its limits or refuses with a reason.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "dictionary/category_dictionary_source.h"
#include "dictionary/native_personal_phrase_source.h"
#include "fuzz/fuzz_files.h"
#include "platform/zyengine/zy_engine.h"

namespace {

namespace fs = std::filesystem;
using namespace Tesselink::Linux;

// A dictionary root with "Phrase-A.lexon", "Phrase-B-v2.lexon" and
// "Cate-A-v1.lexon" in place.
const FuzzDirectory& root() {
    static const FuzzDirectory dir("tesselink-phrase-manifest-fuzz");
    static const bool made = [] {
        fs::create_directories(dir.path / "dict" / "Phrase");
        fs::create_directories(dir.path / "dict" / "Cate");
        fs::create_directories(dir.path / "engine");
        const std::string text = dir.write("rows.txt", "a,1=甲\nb,2=乙\n");
        for (const char* name : {"Phrase/Phrase-A.lexon", "Phrase/Phrase-B-v2.lexon"})
            if (ZY_W::ZYPPDictManager::ImportDictByTxt((dir.path / "dict" / name).string(), text,
                                                       {}) != 2)
                std::abort();
        (void)dir.write("dict/Cate/Cate-A-v1.lexon", "category");
        return true;
    }();
    (void)made;
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FuzzDirectory& dir = root();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const fs::path dict = dir.path / "dict";
    (void)dir.write("dict/Phrase/" + std::string(PersonalPhrases::kManifestName), text);
    (void)dir.write("dict/Cate/" + std::string(CategoryDictionaries::kManifestName), text);

    try {
        StampMap stamps;
        const auto phrases =
            PersonalPhrases::build_personal_phrases(dict, dir.path / "engine", stamps);
        // Only the merged dictionary can come, and its copy stays staged with it.
        if (!phrases || phrases->dictionaries.size() > 1 ||
            phrases->dictionaries.empty() == static_cast<bool>(phrases->staging))
            std::abort();
    } catch (const std::runtime_error&) {
    }
    try {
        StampMap stamps;
        const auto categories = CategoryDictionaries::build_category_dictionaries(dict, stamps);
        // Every group names the one file there is; it is staged at most once.
        if (!categories || categories->files.size() > 1 ||
            categories->files.empty() == static_cast<bool>(categories->staging))
            std::abort();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
