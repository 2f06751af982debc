#pragma once

// Text widths of the symbol panel, measured on its worker with pango and handed to
// the main thread as an immutable table, so that laying out a view never touches
// fonts.

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "panels/symbols/symbol_catalog.h"

namespace Tesselink::Linux {

// Never changed once published; shared between the worker and the main thread.
struct SymbolTextMetrics {
    // The four faces a text is measured in, "Sans" at these sizes and weights.
    enum Face : std::size_t {
        kCell = 0,      // 16 px, 400: a grid cell of one column
        kSpanCell = 1,  // 13.6 px, 400: a cell that may span several columns
        kCategory = 2,  // 12.8 px, 500: a category button
        kTab = 3,       // 13.6 px, 500: a tab
    };
    using Widths = std::array<double, 4>;  // logical pixels, by Face

    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    std::unordered_map<std::string, Widths, Hash, std::equal_to<>> widths;

    // Null when the text was not measured.
    [[nodiscard]] const Widths* find(std::string_view text) const {
        const auto it = widths.find(text);
        return it == widths.end() ? nullptr : &it->second;
    }
};

// The texts a catalogue's view measures: every tab name, category name and entry
// text (entry names are never drawn in a face of their own).
[[nodiscard]] std::vector<std::string_view> symbol_metric_keys(
    const std::vector<UI::SymbolTab>& tabs);

// A table covering every key of `tabs`: `held` itself when it already does, else a
// new table holding `held`'s widths and the missing ones measured. Uses one pango
// context, layout and font description for the whole call. May throw
// std::bad_alloc; the caller's job then fails.
[[nodiscard]] std::shared_ptr<const SymbolTextMetrics> measure_symbol_texts(
    const std::vector<UI::SymbolTab>& tabs, std::shared_ptr<const SymbolTextMetrics> held);

}  // namespace Tesselink::Linux
