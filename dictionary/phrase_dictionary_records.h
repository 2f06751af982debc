#pragma once

// The personal phrase and category dictionary mappings that travel from their
// sources to the engine session. Header only, so that the engine reads them
// without depending on the code that stages them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ZY_W {
struct ZYPersonalPhraseTable;
}

namespace Tesselink::input_engine {

// Engine type codes of the personal phrase dictionaries.
inline constexpr std::int32_t kDefaultPhraseDictionaryType = 0x4000002;
inline constexpr std::int32_t kMergedPhraseDictionaryType = 0x4000003;
inline constexpr std::int32_t kSystemDefaultPhraseDictionaryType = 0x4000006;

// One build of the personal phrase dictionaries; never changed once made.
// Whoever holds it keeps its staged copies on disk.
struct ZyNativePersonalPhrases {
    struct Dictionary {
        std::string path;  // absolute
        std::int32_t type = 0;
        friend bool operator==(const Dictionary&, const Dictionary&) = default;
    };
    // The default, the system default, then the merged personal dictionary;
    // each only when present.
    std::vector<Dictionary> dictionaries;
    // The staging directory of the copies above; removed with its last
    // handle, on whichever thread drops it. Empty when nothing was staged.
    std::shared_ptr<const void> staging;
    // The engine's table of the phrases above, read where the mapping was
    // built, so that the engine takes it between keys without reading a file.
    // Null: the engine reads the files itself when it takes the mapping.
    std::shared_ptr<const ZY_W::ZYPersonalPhraseTable> phrases;
};

// One build of the category dictionaries; never changed once made.
struct ZyNativeCategoryDictionaries {
    std::vector<std::string> files;       // absolute paths of staged copies, manifest order
    std::shared_ptr<const void> staging;  // as ZyNativePersonalPhrases::staging
};

// The current category mapping, or empty while none is published. Loop thread.
using CategoryDictionaryProvider =
    std::function<std::shared_ptr<const ZyNativeCategoryDictionaries>()>;

}  // namespace Tesselink::input_engine
