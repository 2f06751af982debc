/*
 * Checks the table of text widths that the panel lays itself out with. Small catalogues are
 * measured, with or without an earlier table, and the widths are compared with direct Pango
 * measurements under the same pinned fonts. The later test follows how one table is reused or
 * extended into another.
 */
#include "panels/symbols/symbol_text_metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panels/symbols/tests/symbol_panel_fixture.h"

namespace Tesselink::Linux {
namespace {

using SymbolPanelTesting::pango_width;

// The tab and category titles are always measured too, so a table has two widths more than there
// are different entry texts.
std::vector<UI::SymbolTab> tabs_with(std::vector<UI::SymbolEntry> entries) {
    return {{"符号", {{"标点符号", std::move(entries)}}}};
}

TEST(SymbolTextMetrics, EachTextInFourFacesAsPangoLaysItOut) {
    SymbolPanelTesting::pin_fonts();
    const auto metrics = measure_symbol_texts(tabs_with({{"，", "逗号", " comma"}}), nullptr);
    ASSERT_TRUE(metrics);
    // Tab, category and entry texts; entry names are never measured.
    EXPECT_EQ(metrics->widths.size(), 3u);
    EXPECT_FALSE(metrics->find("逗号"));
    struct Face {
        SymbolTextMetrics::Face face;
        double size;
        int weight;
    };
    // Every text is measured in all four faces, wherever it appears in the panel.
    for (const char* text : {"符号", "标点符号", "，"}) {
        SCOPED_TRACE(text);
        const SymbolTextMetrics::Widths* widths = metrics->find(text);
        ASSERT_TRUE(widths);
        for (const Face& f : {Face{SymbolTextMetrics::kCell, 16, 400},
                              Face{SymbolTextMetrics::kSpanCell, 13.6, 400},
                              Face{SymbolTextMetrics::kCategory, 12.8, 500},
                              Face{SymbolTextMetrics::kTab, 13.6, 500}}) {
            EXPECT_DOUBLE_EQ((*widths)[f.face], pango_width(text, f.size, f.weight));
        }
    }
}

TEST(SymbolTextMetrics, ATableCoveringEveryTextIsHandedOnAndNeverChanged) {
    SymbolPanelTesting::pin_fonts();
    const auto first = measure_symbol_texts(tabs_with({{"，", "", ""}, {"，", "", ""}}), nullptr);
    EXPECT_EQ(first->widths.size(), 3u);  // a text listed twice is measured once
    // Shared pointers compare by address, so this proves that the same table came back and not an
    // equal copy.
    EXPECT_EQ(measure_symbol_texts(tabs_with({{"，", "", ""}}), first), first);

    // One missing text is enough for a new table, which must carry over the widths already known.
    const auto second = measure_symbol_texts(tabs_with({{"，", "", ""}, {"。", "", ""}}), first);
    ASSERT_NE(second, first);
    EXPECT_EQ(second->widths.size(), 4u);
    EXPECT_EQ(*second->find("，"), *first->find("，"));
    EXPECT_TRUE(second->find("。"));
    EXPECT_FALSE(first->find("。"));  // the published table stays as it was
    EXPECT_EQ(first->widths.size(), 3u);
}

}  // namespace
}  // namespace Tesselink::Linux
