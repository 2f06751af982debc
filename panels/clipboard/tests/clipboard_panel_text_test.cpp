#include "panels/clipboard/clipboard_panel_text.h"

#include <gtest/gtest.h>

#include <string>

namespace Tesselink::Linux {
namespace {

std::string repeat(const std::string& part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
}

const std::string kEmoji = "😀";  // two UTF-16 units
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(ClipboardPanelText, PreviewIsOneLineOfAtMostAHundredUnits) {
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {"white space folded and trimmed", "  a \t\n b\xE3\x80\x80\xC2\xA0 c  ", "a b c"},
        {"spaces only", " \t\n\xE3\x80\x80", ""},
        {"150 characters without space", repeat("x", 150), repeat("x", 100)},
        {"invalid bytes repaired", "a\xFF\xC3(b", "a" + kReplacement + kReplacement + "(b"},
        {"a pair crossing the limit goes", repeat("x", 99) + kEmoji, repeat("x", 99)},
        {"a pair inside the limit stays", repeat("x", 98) + kEmoji + "y", repeat("x", 98) + kEmoji},
        {"a separator may be the hundredth unit", repeat("x", 99) + " y", repeat("x", 99) + " "},
        {"CJK kept", "中文  内容", "中文 内容"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clipboard_preview_text(c.text), c.want);
    }
}

TEST(ClipboardPanelText, DisplayTextIsRepairedAndCutWithAnEllipsis) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t units;
        std::string want;
    };
    const Case cases[] = {
        {"exactly the limit", repeat("中", 1024), 1024, repeat("中", 1024)},
        {"one unit more", repeat("中", 1025), 1024, repeat("中", 1024) + "…"},
        {"a pair at the cut", repeat("x", 1023) + kEmoji, 1024, repeat("x", 1023) + "…"},
        {"invalid bytes", "\x80\xFE ok", 1024, kReplacement + kReplacement + " ok"},
        {"a short limit", "abcdef", 3, "abc…"},
        {"empty", "", 1024, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clipboard_display_text(c.text, c.units), c.want);
    }
}

TEST(ClipboardPanelText, TrimAndLengths) {
    EXPECT_EQ(trim_unicode_space(" \xE3\x80\x80 a b \xC2\xA0\n"), "a b");
    EXPECT_EQ(trim_unicode_space(" \t "), "");
    EXPECT_EQ(utf16_length("a中" + kEmoji), 4u);
    EXPECT_EQ(utf16_length("\xFF\xFF"), 2u);

    struct Case {
        const char* name;
        std::string text;
        bool fits;
    };
    const Case cases[] = {
        {"65536 units", repeat("a", 65536), true},
        {"65537 units", repeat("a", 65537), false},
        {"32768 pairs", repeat(kEmoji, 32768), true},
        {"32768 pairs and one unit", repeat(kEmoji, 32768) + "a", false},
        {"65536 three-byte units", repeat("中", 65536), true},
        {"not UTF-8", "ab\xC0\x80", false},
        {"a cut sequence", "ab\xE4\xB8", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(editor_can_hold(c.text, kRecordContentUnits), c.fits);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
