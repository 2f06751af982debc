/*
 * Opens panels over a small catalogue directory, drives them with presses, keys, wheel turns and
 * typed queries, and compares the resulting frames with expected geometry, colours and texts. A
 * test that needs its own catalogue writes the files first, then opens the panel and waits for the
 * load, then acts and reads the view again. Widths that depend on glyphs are measured through
 * Pango in the test, while fixed geometry is written out as numbers. Those numbers share one grid
 * area, from x 32 to 538 and from y 76.8 to 313.2.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "panels/symbols/symbol_panel_view.h"
#include "panels/symbols/tests/symbol_panel_fixture.h"
#include "ui/port/panel_renderer.h"

namespace Tesselink::Linux {
namespace {

using namespace SymbolPanelTesting;
using SymbolTesting::write_dictionary;
using SymbolTesting::write_file;

// The X keysym for the Down arrow.
constexpr std::uint32_t kDown = 0xFF54;

// Emoticons for "字符表情": `count` short ones in one group, then the long ones.
std::string emoticons_json(int count, const std::vector<std::string>& long_ones = {}) {
    // The texts go into the JSON without escaping, so they must hold no quotes or backslashes.
    // Each long text is written with a comma before it, so `count` must be at least 1 when long
    // ones are given.
    std::string items;
    for (int i = 0; i < count; ++i) {
        if (!items.empty()) items += ',';
        items +=
            R"({"text":"e)" + std::to_string(i) + R"(","name":"表情)" + std::to_string(i) + R"("})";
    }
    for (const std::string& text : long_ones) {
        items += R"(,{"text":")" + text + R"(","name":"长"})";
    }
    return R"([{"name":"开心","items":[)" + items + "]}]";
}

// A small catalogue directory and the panels opened over it.
class SymbolPanelView : public ::testing::Test {
protected:
    void SetUp() override { pin_fonts(); }

    // Files that a test wants in the catalogue must be written before this call, because it
    // returns only after the load. The load is checked with EXPECT, as ASSERT needs a function
    // that returns void; a failed load is reported and the test goes on.
    std::unique_ptr<PanelHarness> ready_panel(std::uint32_t tab = 0) {
        auto h = std::make_unique<PanelHarness>(dir_.paths());
        EXPECT_TRUE(h->open_ready(1, tab));
        return h;
    }

    CatalogDir dir_;
};

const char* const kShadowAndCard =
    "k0 6.8 8.8 556.4 360.4 03000000 r15.6 under\n"
    "k0 7.3 9.3 555.4 359.4 03000000 r15.1 under\n"
    "k0 7.8 9.8 554.4 358.4 03000000 r14.6 under\n"
    "k0 8.3 10.3 553.4 357.4 03000000 r14.1 under\n"
    "k0 8.8 10.8 552.4 356.4 03000000 r13.6 under\n"
    "k0 9.3 11.3 551.4 355.4 03000000 r13.1 under\n"
    "k0 9.8 11.8 550.4 354.4 03000000 r12.6 under\n"
    "k0 10.3 12.3 549.4 353.4 03000000 r12.1 under\n"
    "k0 10.8 12.8 548.4 352.4 03000000 r11.6 under\n"
    "k0 11.3 13.3 547.4 351.4 03000000 r11.1 under\n"
    "k0 11.8 13.8 546.4 350.4 03000000 r10.6 under\n"
    "k0 12.3 14.3 545.4 349.4 03000000 r10.1 under\n"
    "k0 12.8 12.8 544.4 348.4 ffffffff r9.6 under\n"
    "k2 515.6 32 19.2 19.2 ff111111 symbol_close\n";

TEST_F(SymbolPanelView, LoadingFrameBeforeAnyMetrics) {
    auto gate = std::make_shared<Gate>();
    auto counts = std::make_shared<CatalogCounts>();
    PanelHarness h(dir_.paths(), gated_factory(dir_.paths(), gate, counts));
    // The gate must be closed before the panel opens. Otherwise the load could finish first and
    // the frame under test would no longer be the loading one.
    gate->close();
    h.open(7);
    const NativePanelFrame& f = h.view();
    EXPECT_EQ(f.kind, PanelKind::kSymbols);
    EXPECT_EQ(f.panel_generation, 7u);
    EXPECT_EQ(f.panel_revision, 1u);
    EXPECT_EQ(f.title, "符号与表情");
    EXPECT_EQ(f.width, 570);
    EXPECT_EQ(f.height, 374);
    EXPECT_EQ(f.card, (NativePanelCard{{0, 0, 570, 374}, 4, 2, 12}));
    EXPECT_TRUE(f.custom_layout);
    EXPECT_TRUE(f.tooltips);
    EXPECT_TRUE(f.show_input_box);
    EXPECT_FALSE(f.input_field);
    EXPECT_FALSE(f.modal_layer);
    EXPECT_FALSE(f.handles_close);
    EXPECT_EQ(f.input_placeholder, "搜索符号和表情");
    EXPECT_EQ(f.input_icon, "symbol_search");
    EXPECT_EQ(f.input_fill, 0xFFFFFFFFu);
    EXPECT_EQ(f.input_border, 0xFFB5B5B5u);
    EXPECT_EQ(f.input_text_inset, 32);
    EXPECT_EQ(f.input_font_size, 12);
    // The header is laid out from the right edge of the grid: the close button ends at 538, and
    // the search box ends at 506, 6.4 before the button starts.
    EXPECT_EQ(f.input_rect, (PanelRect{350.8, 25.6, 155.2, 32}));
    EXPECT_EQ(f.close_rect, (PanelRect{512.4, 25.6, 25.6, 32}));
    EXPECT_EQ(f.drag_rect, (PanelRect{12.8, 12.8, 544.4, 72}));
    EXPECT_EQ(f.footer_rect, (PanelRect{32, 289, 506, 22}));
    EXPECT_EQ(f.footer_font_size, 11);
    EXPECT_EQ(f.footer_alignment, 0);
    EXPECT_EQ(f.footer, "正在加载符号资源…");
    // Tab widths are the fixed ones plus 12.8 while no metrics arrived.
    EXPECT_EQ(items_text(f),
              "100 k3 \"符号\" 32 27.2 40 30.4 disabled selected\n"
              "101 k3 \"Emoji\" 75.2 27.2 50.8 30.4 disabled\n"
              "102 k3 \"字符表情\" 129.2 27.2 67.2 30.4 disabled\n"
              "103 k3 \"最近使用\" 199.6 27.2 67.2 30.4 disabled\n"
              "-1 k9 \"\" 512.4 25.6 25.6 32\n"
              "15 k0 \"重试\" 235 190 100 30 disabled\n");
    EXPECT_EQ(commands_text(f), kShadowAndCard);
    EXPECT_EQ(f.items[0].text_colour, 0xFFFFFFFFu);
    EXPECT_EQ(f.items[1].text_colour, 0xFF8D96A7u);
    EXPECT_EQ(f.items[0].selected_fill, 0xFF6AA3F3u);
    EXPECT_EQ(f.items[4].tooltip, "关闭");
    EXPECT_TRUE(UI::render_panel_surface(f, 0, 0));
    // All loading checks are done by now. Releasing the gate lets the held load run to its end,
    // and the wait confirms that it does.
    gate->release();
    ASSERT_TRUE(h.await());
}

// A factory that returns no catalogue stands for a failed load. The layout stays that of the
// loading frame, but the tabs and the retry button are now enabled.
TEST_F(SymbolPanelView, UnavailableFrameOffersRetryWithEnabledTabsThatDoNothing) {
    PanelHarness h(dir_.paths(), [] { return std::unique_ptr<UI::SymbolCatalog>(); });
    h.open(1);
    ASSERT_TRUE(h.await());
    EXPECT_EQ(items_text(h.view()),
              "100 k3 \"符号\" 32 27.2 40 30.4 selected\n"
              "101 k3 \"Emoji\" 75.2 27.2 50.8 30.4\n"
              "102 k3 \"字符表情\" 129.2 27.2 67.2 30.4\n"
              "103 k3 \"最近使用\" 199.6 27.2 67.2 30.4\n"
              "-1 k9 \"\" 512.4 25.6 25.6 32\n"
              "15 k0 \"重试\" 235 190 100 30\n");
    EXPECT_EQ(h.view().footer, "符号资源不可用，请检查资源后重试");
    EXPECT_EQ(commands_text(h.view()), kShadowAndCard);
    // An unchanged revision shows that the press did not rebuild the frame, which the empty action
    // alone would not prove.
    const std::uint64_t revision = h.view().panel_revision;
    EXPECT_EQ(h.press(101), NativePanelAction{});
    EXPECT_EQ(h.view().panel_revision, revision);
}

TEST_F(SymbolPanelView, MeasuredWidthsShapeTabsCategoriesAndColumns) {
    // The dictionary's "中文" category appears in the bar as "标点符号", so its button must be measured
    // by the label shown and not by the key in the file.
    write_dictionary(dir_.dictionary(), {{"中文", {"，", "。"}}, {"数学", {"±", "∑"}}},
                     {{"笑脸", {"😀"}}});
    auto h = ready_panel();
    const char* labels[4] = {"符号", "Emoji", "字符表情", "最近使用"};
    // Running left edge of the tabs. Each tab is its measured text plus 12.8, and 3.2 separates it
    // from the next, so an error in one width also shifts every tab after it.
    double x = 32;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(labels[i]);
        const PanelItem* tab = h->item(100 + i);
        ASSERT_TRUE(tab);
        const double w = 12.8 + pango_width(labels[i], 13.6, 500);
        EXPECT_DOUBLE_EQ(tab->rect.x, x);
        EXPECT_DOUBLE_EQ(tab->rect.width, w);
        EXPECT_TRUE(tab->bold);
        x += w + 3.2;
    }
    // One page of categories: no chevrons, the bar starts at 32.
    EXPECT_FALSE(h->item(12));
    EXPECT_FALSE(h->item(13));
    const PanelItem* punctuation = h->item(1000);
    const PanelItem* maths = h->item(1001);
    ASSERT_TRUE(punctuation && maths);
    EXPECT_EQ(punctuation->text, "标点符号");
    EXPECT_EQ(punctuation->tooltip, "标点符号");
    EXPECT_DOUBLE_EQ(punctuation->rect.x, 32);
    EXPECT_DOUBLE_EQ(punctuation->rect.width, 9.6 + pango_width("标点符号", 12.8, 500));
    EXPECT_DOUBLE_EQ(maths->rect.x, 32 + punctuation->rect.width + 3.2);
    EXPECT_EQ(punctuation->text_colour, 0xFF6AA3F3u);
    EXPECT_EQ(maths->text_colour, 0xFF8D96A7u);
    EXPECT_EQ(punctuation->selected_fill, 0x00000000u);

    // A category of one-column cells: eleven 46-pixel columns at most.
    const double widest =
        std::max({45.0, 16 + pango_width("，", 16, 400), 16 + pango_width("。", 16, 400)});
    // The widest cell, never below 45, sets the column count, and the columns are then stretched
    // to fill the row. With 45 the floor of 506 / 45 is 11 and each cell becomes 46 wide; with a
    // text of 32 the cell needs 48, which gives 10 columns of 50.6.
    const double columns = std::floor(506 / widest);
    const PanelItem* first = h->item(10000);
    const PanelItem* second = h->item(10001);
    ASSERT_TRUE(first && second);
    EXPECT_DOUBLE_EQ(second->rect.x, 32 + 506 / columns);
    EXPECT_DOUBLE_EQ(second->rect.width, 506 / columns);
    EXPECT_EQ(second->font_size, 16);
    EXPECT_EQ(first->tooltip, "，\n逗号");
    EXPECT_EQ(second->tooltip, "。\n");  // no name in the tables
    EXPECT_EQ(second->clip, (PanelRect{32, 76.8, 506, 236.4}));
    EXPECT_EQ(second->selected_fill, 0xFFDAECFFu);
}

TEST_F(SymbolPanelView, CategoryBarPagesWithGreyChevronsAtTheEnds) {
    // Twenty categories of four CJK characters each, all equally wide.
    SymbolTesting::Categories many;
    const char* stems[] = {"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬", "癸",
                           "子", "丑", "寅", "卯", "辰", "巳", "午", "未", "申", "酉"};
    for (const char* stem : stems) many.push_back({std::string(stem) + "类符号", {"※"}});
    write_dictionary(dir_.dictionary(), many, {{"笑脸", {"😀"}}});
    auto h = ready_panel();
    // Page size is reckoned with 20 pixels around each text, more than the 9.6 of padding and 3.2
    // of gap in the single-page test above. A text 51.2 wide would count as 71.2, and 448.4 / 71.2
    // gives 6 to a page.
    const double button = 20 + pango_width("甲类符号", 12.8, 500);
    const auto per_page = static_cast<std::int64_t>(std::floor(448.4 / button));
    ASSERT_GT(per_page, 1);
    ASSERT_LT(per_page, 20);
    // Zero-based index of the last page. Taking one off before dividing avoids an empty page when
    // the division is exact: with 5 to a page the last index is 3, not 4.
    const std::int64_t last_page = (20 - 1) / per_page;

    // Both helpers read the view anew on each call, because every page turn changes the frame they
    // look at.
    auto categories_shown = [&] {
        std::vector<std::int64_t> ids;
        for (const PanelItem& item : h->view().items)
            if (item.id >= 1000 && item.id < 10000) ids.push_back(item.id - 1000);
        return ids;
    };
    auto chevron_colours = [&] {
        std::vector<std::uint32_t> colours;
        for (const PanelDrawCommand& command : h->view().commands)
            if (command.icon.starts_with("symbol_chevron")) colours.push_back(command.colour);
        return colours;
    };
    ASSERT_TRUE(h->item(12) && h->item(13));
    EXPECT_FALSE(h->item(12)->enabled);
    EXPECT_TRUE(h->item(13)->enabled);
    EXPECT_EQ(h->item(12)->tooltip, "上一页分类");
    EXPECT_EQ(h->item(13)->tooltip, "下一页分类");
    EXPECT_EQ(h->item(12)->rect, (PanelRect{32, 317.2, 22.4, 32}));
    EXPECT_EQ(h->item(13)->rect, (PanelRect{515.6, 317.2, 22.4, 32}));
    // A disabled chevron keeps its colour and only drops its alpha from FF to 66. The order of the
    // list is the drawing order, previous before next.
    EXPECT_EQ(chevron_colours(), (std::vector<std::uint32_t>{0x66111111, 0xFF111111}));
    EXPECT_DOUBLE_EQ(h->item(1000)->rect.x, 60.8);
    EXPECT_EQ(categories_shown().size(), static_cast<std::size_t>(per_page));

    for (std::int64_t page = 1; page <= last_page + 1; ++page) (void)h->press(13);
    // Pressing on past the last page does nothing: the button is disabled there.
    const std::vector<std::int64_t> shown = categories_shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), last_page * per_page);
    EXPECT_EQ(shown.back(), 19);
    // Turning the page also moves the selection to the first category of the new page, so the
    // selected button is never on a page out of sight.
    EXPECT_TRUE(h->item(1000 + last_page * per_page)->selected);
    EXPECT_TRUE(h->item(12)->enabled);
    EXPECT_FALSE(h->item(13)->enabled);
    EXPECT_EQ(chevron_colours(), (std::vector<std::uint32_t>{0xFF111111, 0x66111111}));

    (void)h->press(12);
    EXPECT_EQ(categories_shown().front(), (last_page - 1) * per_page);
    EXPECT_TRUE(h->item(1000 + (last_page - 1) * per_page)->selected);

    // A query hides the bar and its chevrons.
    (void)h->type("※");
    EXPECT_TRUE(categories_shown().empty());
    EXPECT_FALSE(h->item(12));
    EXPECT_TRUE(chevron_colours().empty());
    // Each category holds the same symbol and a search lists it once for each, hence twenty cells.
    // The fourth row ends at 76.8 + 3 * 47.28 + 32 = 250.64, above the bottom of the grid, so none
    // is left out.
    EXPECT_EQ(h->cell_texts().size(), 20u);  // four rows of five
}

TEST_F(SymbolPanelView, SpanningCellsOnEmoticonsAndSearchResults) {
    const std::string table_flip = "(╯°□°）╯︵ ┻━┻";
    write_file(dir_.data() / "emoticons.json", emoticons_json(4, {table_flip}));
    auto h = ready_panel(2);
    // A long emoticon takes as many of the five 101.2-pixel columns as its text plus 16 needs, at
    // least one and at most five. A text 120 wide gives 136 / 101.2, rounded up to 2.
    const auto span =
        std::min(5.0, std::max(1.0, std::ceil((16 + pango_width(table_flip, 13.6, 400)) / 101.2)));
    // With a span of 1 the long text would fit into the fifth column after the four short ones,
    // and the move to the next row would go untested.
    ASSERT_GT(span, 1);
    const PanelItem* flip = h->item(10004);
    ASSERT_TRUE(flip);
    EXPECT_EQ(flip->text, table_flip);
    // It does not fit after four cells: it starts the next row.
    EXPECT_EQ(flip->rect, (PanelRect{32, 76.8 + 47.28, span * 101.2, 32}));
    EXPECT_EQ(flip->font_size, 13.6);
    EXPECT_EQ(h->item(10003)->rect, (PanelRect{32 + 3 * 101.2, 76.8, 101.2, 32}));

    // A search on "符号" lays out five 101.2-pixel columns; on "Emoji" the text is
    // larger.
    (void)h->press(100);
    (void)h->type("，");
    const PanelItem* comma = h->item(10000);
    ASSERT_TRUE(comma);
    EXPECT_EQ(comma->rect, (PanelRect{32, 76.8, 101.2, 32}));
    EXPECT_EQ(comma->font_size, 13.6);
    (void)h->press(101);
    EXPECT_EQ(h->item(10000)->font_size, 19.2);
    (void)h->type("😀");
    EXPECT_EQ(h->item(10000)->font_size, 19.2);
    // Even on the Emoji tab a search uses the five-column grid, so the cell is 506 / 5 wide
    // although the text keeps the larger size.
    EXPECT_EQ(h->item(10000)->rect.width, 101.2);
}

TEST_F(SymbolPanelView, GridEdgesAndScrollBar) {
    write_file(dir_.data() / "emoticons.json", emoticons_json(40));
    auto h = ready_panel(2);  // eight rows of 47.28 pixels
    // Forty cells in rows of five make 378.24 pixels of content for a grid 236.4 high, so exactly
    // five of the eight rows fit.
    const double content = 8 * 47.28;
    // Row 5 begins exactly at the bottom edge 313.2: not added.
    EXPECT_TRUE(h->item(10000 + 24));
    EXPECT_FALSE(h->item(10000 + 25));
    // Finds the thumb by its colour, so no earlier draw command may use the same one. Without a
    // thumb the result is an empty rectangle, which fails the comparisons below.
    auto thumb = [&] {
        for (const PanelDrawCommand& command : h->view().commands)
            if (command.colour == 0xFFB5B5B5) return command.rect;
        return PanelRect{};
    };
    // The numerator is 236.4 squared: the thumb is to the track as the grid is to the content.
    // Here that is 5/8 of 236.4, or 147.75.
    const double height = 55884.96 / content;
    EXPECT_EQ(thumb(), (PanelRect{535, 76.8, 3, height}));
    const PanelItem* bar = h->item(18);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->rect, (PanelRect{535, 76.8, 3, 236.4}));
    EXPECT_TRUE(bar->top_layer);
    EXPECT_EQ(bar->fill, 0x00000000u);

    // One wheel row down: row 1 pokes out above the grid and is still added,
    // row 0 lies wholly above it, row 6 starts just above the bottom edge.
    (void)h->wheel(100, 200, 1);
    // A wheel step scrolls 48 pixels, slightly more than a row. Row 0 then ends at 60.8, row 1
    // starts at 124.08 - 48 = 76.08 and row 6 at 312.48, while row 7 would start at 359.76, below
    // the grid.
    EXPECT_FALSE(h->item(10000 + 4));
    const PanelItem* poking = h->item(10000 + 5);
    ASSERT_TRUE(poking);
    EXPECT_NEAR(poking->rect.y, 76.08, 1e-9);
    EXPECT_EQ(poking->clip, (PanelRect{32, 76.8, 506, 236.4}));
    EXPECT_TRUE(h->item(10000 + 30));
    EXPECT_FALSE(h->item(10000 + 35));

    // The wheel only counts over the grid, and the scroll stops at the ends.
    const std::uint64_t revision = h->view().panel_revision;
    // One point just outside each side. The right and bottom edges themselves already count as
    // outside, so 538.0 and 313.2 are given exactly.
    for (auto [x, y] : {std::pair{31.9, 200.0}, {538.0, 200.0}, {100.0, 76.7}, {100.0, 313.2}}) {
        (void)h->wheel(x, y, 1);
        EXPECT_EQ(h->view().panel_revision, revision);
    }
    (void)h->wheel(100, 200, 120);
    EXPECT_NEAR(thumb().y + thumb().height, 313.2, 1e-9);
    EXPECT_TRUE(h->item(10000 + 39));
    (void)h->wheel(100, 200, -120);
    EXPECT_EQ(thumb().y, 76.8);

    // The bar takes the pointer: its bottom scrolls to the end, a pointer that is
    // not a number to the top.
    (void)h->press(18, 536, 313);
    EXPECT_NEAR(thumb().y + thumb().height, 313.2, 1e-9);
    (void)h->press(18, 536, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(thumb().y, 76.8);
    // Down to the last row keeps the selection in sight.
    for (int i = 0; i < 36; ++i) (void)h->key(kDown);
    EXPECT_TRUE(h->item(10035)->selected);
    // The selection scrolls only as far as the cell needs, which puts its bottom edge on 313.2.
    // That is a scroll of 126.56, short of the 141.84 that the wheel can reach.
    EXPECT_NEAR(h->item(10035)->rect.y + 32, 313.2, 1e-9);
}

TEST_F(SymbolPanelView, ThumbHeightFollowsTheContent) {
    using SymbolPanelGeometry::scroll_thumb_height;
    // The same ratio, 55884.96 / 500 = 111.77, with a floor of 18 so that the thumb of a very long
    // list can still be seen. Content barely taller than the grid gives a thumb just short of the
    // full track.
    EXPECT_NEAR(scroll_thumb_height(500), 111.77, 0.005);
    EXPECT_EQ(scroll_thumb_height(1e9), 18);
    EXPECT_NEAR(scroll_thumb_height(236.5), 236.3, 0.01);
}

TEST_F(SymbolPanelView, MenuStaysInsideThePanel) {
    auto h = ready_panel();
    struct Case {
        double x, y;
        double left, top;
    };
    // The menu opens at the pointer but keeps 16 pixels from the window's edges. At x 500 its
    // width of 134 would pass the right limit, so it moves to 570 - 16 - 134 = 420; at x or y 13
    // it moves to 16.
    for (const Case& c : {Case{500, 70, 420, 70}, Case{13, 40, 16, 40}, Case{100, 13, 100, 16},
                          Case{300, 80, 300, 80}}) {
        SCOPED_TRACE(c.x);
        (void)h->secondary(c.x, c.y);
        const PanelItem* pin = h->item(19);
        const PanelItem* minimise = h->item(20);
        ASSERT_TRUE(pin && minimise);
        EXPECT_EQ(pin->rect, (PanelRect{c.left + 5, c.top + 4, 124, 28}));
        EXPECT_EQ(minimise->rect, (PanelRect{c.left + 5, c.top + 32, 124, 28}));
        EXPECT_EQ(minimise->text_rect, (PanelRect{c.left + 29, c.top + 34, 96, 24}));
        EXPECT_EQ(pin->kind, 6);
        EXPECT_EQ(minimise->kind, 10);
        EXPECT_EQ(pin->alignment, 0);
        // The menu box has to be the last command, since commands drawn later cover earlier ones.
        const PanelDrawCommand& box = h->view().commands.back();
        EXPECT_EQ(box.rect, (PanelRect{c.left, c.top, 134, 64}));
        EXPECT_EQ(box.stroke_colour, 0xFFDDDDDDu);
        EXPECT_TRUE(UI::render_panel_surface(h->view(), 19, 0));
        (void)h->dismiss();
    }
}

TEST_F(SymbolPanelView, MenuAndDialogTakeEveryHit) {
    auto h = ready_panel();
    (void)h->press(10000);
    // Result 0 reports a successful commit, which puts the symbol on the recent list. Without it
    // the recent tab opened next would have no cell to probe.
    h->panel->on_commit_result(0);
    ASSERT_TRUE(h->await());
    (void)h->press(103);
    // Copied, so that the probe point stays that of the grid cell while the menu and the dialog
    // change the frame.
    const PanelItem cell = *h->item(10000);
    const double cell_x = cell.rect.x + 5;
    const double cell_y = cell.rect.y + 5;
    EXPECT_EQ(UI::panel_item_at(h->view(), cell_x, cell_y), 10000);
    EXPECT_EQ(UI::panel_item_at(h->view(), 520, 40), -1);

    (void)h->secondary(100, 40);
    const NativePanelFrame menu = h->view();
    EXPECT_TRUE(menu.modal_layer);
    // A modal layer answers 0 for a hit outside its own items, which differs from -1, the id of
    // the close button. The same two points found the cell and the close button before the menu
    // opened.
    EXPECT_EQ(UI::panel_item_at(menu, cell_x, cell_y), 0);
    EXPECT_EQ(UI::panel_item_at(menu, 520, 40), 0);
    EXPECT_EQ(UI::panel_item_at(menu, 110, 50), 19);
    EXPECT_EQ(UI::panel_item_at(menu, 110, 80), 20);
    (void)h->key(0xFF1B);

    (void)h->press(14);
    const NativePanelFrame dialog = h->view();
    EXPECT_TRUE(dialog.modal_layer);
    EXPECT_TRUE(dialog.handles_close);
    EXPECT_FALSE(dialog.input_field);
    EXPECT_EQ(UI::panel_item_at(dialog, cell_x, cell_y), 0);
    EXPECT_EQ(UI::panel_item_at(dialog, 520, 40), 0);
    EXPECT_EQ(UI::panel_item_at(dialog, 280, 220), 17);
    EXPECT_EQ(UI::panel_item_at(dialog, 360, 220), 16);
    EXPECT_FALSE(h->item(-1)->enabled);
    EXPECT_FALSE(h->item(100)->enabled);
    const std::string text = commands_text(dialog);
    // The veil covers just the card, and the dialog is centred in the window: (570 - 340) / 2 =
    // 115 and (374 - 132) / 2 = 121. The veil must come before the box, or it would darken the
    // dialog too.
    EXPECT_NE(text.find("k0 12.8 12.8 544.4 348.4 22000000 r9.6\n"
                        "k0 115 121 340 132 ffffffff r12 stroke ffdddddd\n"
                        "k1 135 136 300 24 ff111111 \"清空最近使用\"\n"
                        "k1 135 170 300 24 ff111111 \"清空后无法恢复，是否继续？\"\n"),
              std::string::npos)
        << text;
    const PanelItem* confirm = h->item(16);
    EXPECT_EQ(confirm->kind, 11);
    EXPECT_EQ(confirm->fill, 0xFF6AA3F3u);
    EXPECT_EQ(confirm->text_colour, 0xFFFFFFFFu);
    EXPECT_TRUE(UI::render_panel_surface(dialog, 16, 0));
}

TEST_F(SymbolPanelView, EmptyResultsAreCentredAndNoticesStayAtTheBottom) {
    auto h = ready_panel();
    struct Case {
        const char* name;
        std::int64_t tab;
        std::string query;
        std::string message;
    };
    // The cases run in order on one panel. The second expects the message for an empty recent
    // list, so nothing of the query "zzzz" may remain by then.
    const Case cases[] = {
        {"no match", 100, "zzzz", "没有匹配的符号"},
        {"empty recent list", 103, "", "暂无最近使用，点击符号或表情后会显示在这里"},
        {"no match on the recent tab", 103, "qqqq", "没有匹配的符号"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)h->press(c.tab);
        (void)h->type(c.query);
        EXPECT_TRUE(h->cell_texts().empty());
        EXPECT_EQ(h->view().footer, c.message);
        // The message is centred on the grid: 181 + 14 = 195, which is also 76.8 + 236.4 / 2.
        EXPECT_EQ(h->view().footer_rect, (PanelRect{32, 181, 506, 28}));
        EXPECT_EQ(h->view().footer_font_size, 12.8);
        EXPECT_EQ(h->view().footer_alignment, 1);
    }
    // A notice takes the bottom line even over an empty result.
    (void)h->press(100);
    (void)h->press(10000);
    // A result other than the 0 used above, here a refusal, brings up a notice. It returns to the
    // rectangle, size and alignment that the loading text has.
    h->panel->on_commit_result(1);
    EXPECT_EQ(h->view().footer, "输入目标拒绝，未提交符号");
    EXPECT_EQ(h->view().footer_rect, (PanelRect{32, 289, 506, 22}));
    EXPECT_EQ(h->view().footer_font_size, 11);
    EXPECT_EQ(h->view().footer_alignment, 0);
}

// The revision must rise by exactly one for each action that rebuilds the frame. A second rebuild
// for the same key or query would fail here.
TEST_F(SymbolPanelView, RevisionRisesWithEveryRebuildAndTheLastOneClosesTheView) {
    auto h = ready_panel();
    const std::uint64_t revision = h->view().panel_revision;
    (void)h->type("，");
    EXPECT_EQ(h->view().panel_revision, revision + 1);
    (void)h->key(kDown);
    EXPECT_EQ(h->view().panel_revision, revision + 2);
    EXPECT_TRUE(frame_texts_valid(h->view()));
}

}  // namespace
}  // namespace Tesselink::Linux
