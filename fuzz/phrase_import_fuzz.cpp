// Personal-phrase text as the user imports it ("code,weight=phrase" records),
// built into a phrase dictionary and read back item by item.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_files.h"
#include "platform/zyengine/zy_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FuzzDirectory dir("tesselink-phrase-import-fuzz");
    const std::string text =
        dir.write("phrases.txt", std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string dictionary = (dir.path / "phrases.lexon").string();
    std::error_code ignored;
    std::filesystem::remove(dictionary, ignored);
    int last_done = -1;
    const int imported =
        ZY_W::ZYPPDictManager::ImportDictByTxt(dictionary, text, [&](int done, int total) {
            // Progress only moves forward and never passes its total.
            if (done < last_done || done < 0 || total < 0 || done > total) std::abort();
            last_done = done;
            return true;
        });
    if (imported < 0) return 0;
    ZY_W::ZYPPDictManager phrases;
    if (!phrases.Initialize() || !phrases.OpenDict(dictionary)) std::abort();
    const int items = phrases.GetItemSum();
    if (items != imported) std::abort();
    for (int i = 0; i < items; ++i) {
        ZY_W::ZYPPDictItem item;
        if (!phrases.GetItemData(i, item)) std::abort();
    }
    ZY_W::ZYPPDictItem outside;
    if (phrases.GetItemData(items, outside)) std::abort();
    phrases.CloseDict();
    phrases.Terminate();
    return 0;
}
