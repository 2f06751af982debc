/*
 * Builds one text that holds every symbol category in the order of the calls below. Irregular sets
 * are written out as space-separated lists, while sets that are contiguous in Unicode are given as
 * code point ranges. Both helpers append to the same string and end every line with a newline, and
 * neither sorts nor removes repeats, so a symbol such as √ can stand in two categories.
 */
#include "tools/symbol_tables.h"

#include <string_view>
#include <utility>
#include <vector>
#include "common/utf8.h"

namespace Tesselink::Tools {
namespace {

// Items given as one string of single-character symbols, separated by spaces.
void add_listed(std::string& out, std::string_view name, std::string_view items) {
    out += '\t';
    out += name;
    out += '\n';
    std::size_t pos = 0;
    while (pos < items.size()) {
        std::size_t end = items.find(' ', pos);
        // The last item has no space after it; pos then becomes size + 1 and ends the loop.
        if (end == std::string_view::npos) end = items.size();
        // Skips the empty piece between two adjacent spaces, which would otherwise become a blank
        // item.
        if (end > pos) {
            out += items.substr(pos, end - pos);
            out += '\n';
        }
        pos = end + 1;
    }
}

// Both ends of a range are included: 0x2170 to 0x2179 gives ten lines.
void add_ranges(std::string& out, std::string_view name,
                std::vector<std::pair<char32_t, char32_t>> ranges) {
    out += '\t';
    out += name;
    out += '\n';
    for (auto [first, last] : ranges) {
        for (char32_t c = first; c <= last; ++c) {
            Storage::append_utf8(out, c);
            out += '\n';
        }
    }
}

}  // namespace

std::string symbol_categories_text() {
    std::string out;
    add_listed(
        out, "中文",
        "， 。 、 ； ： ？ ！ … — · “ ” ‘ ’ （ ） 《 》 〈 〉 【 】 「 」 『 』 〔 〕 ～ ￥");
    add_listed(out, "英文", ", . ; : ? ! ' \" ( ) [ ] { } < > - _ / \\ @ # $ % ^ & * + = ~ ` |");
    add_listed(out, "常用", "※ ★ ☆ ○ ● ◎ ◇ ◆ □ ■ △ ▲ ▽ ▼ → ← ↑ ↓ ↔ √ × 々 〇 ♀ ♂ ℃ ‰ § № ☆ ♪ ♫");
    add_ranges(out, "序号",
               {{0x2460, 0x2473},
                {0x2474, 0x2487},
                {0x2488, 0x249B},
                {0x3220, 0x3229},
                {0x2160, 0x216B},
                {0x2170, 0x2179}});
    add_listed(
        out, "数学",
        "± × ÷ ∶ ∧ ∨ ∑ ∏ ∪ ∩ ∈ ∷ √ ⊥ ∥ ∠ ⌒ ⊙ ∫ ∮ ≡ ≌ ≈ ∽ ∝ ≠ ≮ ≯ ≤ ≥ ∞ ∵ ∴ ° ′ ″ ℃ ¤ ￠ ￡ ‰ π");
    // The capitals are split because U+03A2 is unassigned.
    add_ranges(out, "希腊", {{0x0391, 0x03A1}, {0x03A3, 0x03A9}, {0x03B1, 0x03C9}});
    add_listed(out, "拉丁", "ā á ǎ à ō ó ǒ ò ē é ě è ī í ǐ ì ū ú ǔ ù ǖ ǘ ǚ ǜ ü ç ñ ß æ ø å");
    add_ranges(out, "俄文", {{0x0410, 0x044F}});
    add_listed(out, "拼音", "ā á ǎ à ō ó ǒ ò ē é ě è ī í ǐ ì ū ú ǔ ù ǖ ǘ ǚ ǜ ü ê");
    add_ranges(out, "注音", {{0x3105, 0x3129}});
    add_listed(out, "部首",
               "亻 冫 冖 讠 卩 阝 刂 勹 匚 厶 廴 氵 忄 宀 廾 扌 犭 饣 纟 彐 彳 攵 灬 礻 钅 疒 衤 "
               "覀 虍 罒 𠂉");
    add_listed(out, "音标", "ɑ ɔ ə ɜ ɪ ʊ ʌ æ ɒ θ ð ʃ ʒ ŋ ˈ ˌ ː");
    // Items may be several characters long but cannot contain a space.
    add_listed(out, "表情", "^_^ (^o^) >_< T_T (*^_^*) o(∩_∩)o (╯°□°）╯ ¯\\_(ツ)_/¯");
    return out;
}

}  // namespace Tesselink::Tools
