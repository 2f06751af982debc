/*
 * Holds the text matching and page sizing that the panel's view and event code share. The raw
 * input is first trimmed, and a non-empty result is then looked for in the catalogue by a plain
 * scan of tabs, categories and entries. Page sizing is separate and works from measured label
 * widths. Nothing is cached here, so repeated calls redo the work.
 */
#include "panels/symbols/symbol_panel_search.h"

#include <glib.h>

#include <algorithm>
#include <functional>

#include "common/ini_codec.h"

namespace Tesselink::Linux {
namespace {

constexpr double kBarWidth = 448.4;
constexpr double kCategoryPadding = 20;

// Bytes of multi-byte UTF-8 characters lie outside A to Z and pass unchanged, so lowering byte by
// byte keeps the text valid.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the lowered needle occurs in the haystack read with ASCII letters lowered.
bool contains_folded(std::string_view haystack, std::string_view needle) {
    if (needle.size() > haystack.size()) return false;
    // The needle is compared as it stands, so an upper-case letter left in it could never match.
    const auto found = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                                   [](char h, char n) { return ascii_lower(h) == n; });
    return found != haystack.end();
}

}  // namespace

std::string trim_search_text(std::string_view text) {
    // The GLib character functions below require valid UTF-8, so this check has to come first.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return {};
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) {
        begin = g_utf8_next_char(begin);
    }
    while (end > begin) {
        // Steps back by whole characters, since white space such as U+3000 takes several bytes.
        const char* last = g_utf8_find_prev_char(begin, end);
        if (!last || !g_unichar_isspace(g_utf8_get_char(last))) break;
        end = last;
    }
    return std::string(begin, end);
}

std::vector<UI::SymbolEntry> search_symbol_entries(const std::vector<UI::SymbolTab>& tabs,
                                                   std::string_view query) {
    std::string needle(query);
    std::transform(needle.begin(), needle.end(), needle.begin(), ascii_lower);
    const auto units = Storage::decode_utf8(needle);
    // A character outside the basic plane, as many emoji are, takes two UTF-16 units and so
    // already turns keywords on.
    const bool with_keywords = units && units->size() > 1;
    const std::size_t searched = tabs.size() > 2 ? 3 : tabs.size();

    std::vector<UI::SymbolEntry> matches;
    for (std::size_t t = 0; t < searched; ++t) {
        const bool keywords_here = with_keywords && t != 2;
        for (const UI::SymbolCategory& category : tabs[t].categories) {
            for (const UI::SymbolEntry& entry : category.entries) {
                if (contains_folded(entry.text, needle) || contains_folded(entry.name, needle) ||
                    (keywords_here && contains_folded(entry.keywords, needle))) {
                    matches.push_back(entry);
                }
            }
        }
    }
    return matches;
}

std::size_t categories_per_page(const UI::SymbolTab* tab, const SymbolTextMetrics* metrics) {
    if (!tab || tab->categories.empty()) return 1;
    std::vector<double> widths;
    widths.reserve(tab->categories.size());
    for (const UI::SymbolCategory& category : tab->categories) {
        const SymbolTextMetrics::Widths* measured =
            metrics ? metrics->find(category.name) : nullptr;
        widths.push_back(kCategoryPadding +
                         (measured ? (*measured)[SymbolTextMetrics::kCategory] : 0));
    }
    // Counting the widest first makes the result hold for every page, whatever its mix. Padded
    // widths of 200, 140, 120 and 100 give 2, because 200 + 140 = 340 fits and another 120 makes
    // 460.
    std::sort(widths.begin(), widths.end(), std::greater<>());
    double sum = 0;
    std::size_t count = 0;
    for (double width : widths) {
        if (sum + width > kBarWidth) break;
        sum += width;
        ++count;
    }
    // Callers divide and multiply by this count, so it must not be 0 even when one label is wider
    // than the bar.
    return std::max<std::size_t>(count, 1);
}

}  // namespace Tesselink::Linux
