#pragma once

// What the symbol panel shows for a query, and how many categories its bar pages
// by. Pure functions of the catalogue's contents; main thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "panels/symbols/symbol_catalog.h"
#include "panels/symbols/symbol_text_metrics.h"

namespace Tesselink::Linux {

// The text without leading and trailing white space as GLib sees it
// (g_unichar_isspace); empty for text that is not valid UTF-8.
[[nodiscard]] std::string trim_search_text(std::string_view text);

// The entries matching a trimmed, non-empty query, in catalogue order, an entry
// listed in several categories as often. The query's ASCII letters are lowered and
// matched as bytes against the ASCII-lowered text, else name, else keywords.
// Keywords count only for a query of more than one UTF-16 unit and never on the
// third tab; with more than two tabs only the first three are searched.
[[nodiscard]] std::vector<UI::SymbolEntry> search_symbol_entries(
    const std::vector<UI::SymbolTab>& tabs, std::string_view query);

// How many category buttons one page of the bar holds: as many of the widest as fit
// in 448.4 pixels, at least 1; 1 for no tab or a tab without categories.
[[nodiscard]] std::size_t categories_per_page(const UI::SymbolTab* tab,
                                              const SymbolTextMetrics* metrics);

}  // namespace Tesselink::Linux
