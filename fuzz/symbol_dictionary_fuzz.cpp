// The engine's symbol-category file from arbitrary bytes, opened the way the
// symbol panel opens it, and every category of both sets and the emoji read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_files.h"
#include "platform/zyengine/zy_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One directory serves all runs in the process; the file in it is written again for each
    // input.
    static const FuzzDirectory dir("tesselink-symbol-dictionary-fuzz");
    const std::string path =
        dir.write("symbol.lexon", std::string_view(reinterpret_cast<const char*>(data), size));
    ZY_W::ZYSymEngineManager symbols;
    if (!symbols.Initialize()) std::abort();
    if (symbols.OpenDict(path)) {
        for (const bool alt : {false, true}) {
            const int categories = symbols.GetCateTotal(alt);
            if (categories < 0) std::abort();
            // Both ends go one step outside the range: with 3 categories c runs from -1 to 3. The
            // calls must survive these indexes, and the item total must not be negative for them
            // either.
            for (int c = -1; c <= categories; ++c) {
                (void)symbols.GetCateName(c, alt);
                const int items = symbols.GetItemTotal(c, alt);
                if (items < 0) std::abort();
                // The cap of 4096 keeps a file that claims a huge item count from stalling the
                // run.
                for (int i = -1; i <= items && i < 4096; ++i) (void)symbols.GetItemData(c, i, alt);
            }
        }
        const int emoji = symbols.GetEmojiCateTotal();
        if (emoji < 0) std::abort();
        for (int c = -1; c <= emoji; ++c) {
            (void)symbols.GetEmojiCateName(c);
            const int items = symbols.GetEmojiItemTotal(c);
            if (items < 0) std::abort();
            for (int i = -1; i <= items && i < 4096; ++i) (void)symbols.GetEmojiItemData(c, i);
        }
    }
    // Reached after a refused open as well, since refusal is a normal outcome.
    symbols.Terminate();
    return 0;
}
