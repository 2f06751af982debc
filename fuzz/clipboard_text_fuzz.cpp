/*
 * Runs the clipboard text classifier and the link extractor over the same raw bytes, and aborts
 * when the category is none of the three known ones or when a link breaks its bounds.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "panels/clipboard/clipboard_text.h"

using namespace Tesselink::Linux;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const std::int32_t category = classify_clipboard_text(content);
    if (category != kClipboardCategoryText && category != kClipboardCategoryNumber &&
        category != kClipboardCategoryLink) {
        std::abort();
    }
    const auto links = extract_clipboard_links(content);
    for (std::size_t i = 0; i < links.size(); ++i) {
        const std::string_view link = links[i];
        // A piece of the content itself, longer than 3 bytes and never all of it.
        if (link.data() < content.data() || link.data() + link.size() > content.data() + size) {
            std::abort();
        }
        if (link.size() <= 3 || link.size() == size) std::abort();
        // Links are compared by content, not by position, so text that repeats a link must still
        // yield it once.
        for (std::size_t j = 0; j < i; ++j) {
            if (links[j] == link) std::abort();
        }
    }
    return 0;
}
