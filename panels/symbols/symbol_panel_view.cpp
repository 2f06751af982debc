/*
 * Builds the complete frame of the panel from its state. rebuild_view discards the old items and
 * drawings, corrects navigation values that have gone out of range, has refresh_shown choose the
 * entries and place_cells lay them out, then adds grid, scroll bar, footer and the menu or
 * confirmation on top. The order matters: the entries depend on the corrected tab and category,
 * and the scroll limit depends on the content height that the layout yields. Entries and layout
 * are cached under shown_key, while the frame itself is refilled on each rebuild.
 */
#include "panels/symbols/symbol_panel_view.h"

#include <cmath>
#include <limits>
#include <string>

#include "panels/symbols/native_symbol_panel_impl.h"
#include "panels/symbols/symbol_panel_search.h"

namespace Tesselink::Linux {
namespace {

using namespace SymbolPanelIds;
using namespace SymbolPanelGeometry;

constexpr std::uint32_t kInk = 0xFF111111;
constexpr std::uint32_t kGreyInk = 0x66111111;
constexpr std::uint32_t kMuted = 0xFF8D96A7;
constexpr std::uint32_t kAccent = 0xFF6AA3F3;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;
constexpr std::uint32_t kClear = 0x00000000;

constexpr PanelRect kInputRect{350.8, 25.6, 155.2, 32};
constexpr PanelRect kCloseRect{512.4, 25.6, 25.6, 32};
constexpr PanelRect kDragRect{12.8, 12.8, 544.4, 72};
constexpr PanelRect kStatusRect{32, 289, 506, 22};
constexpr PanelRect kEmptyMessageRect{32, 181, 506, 28};
constexpr PanelRect kCardRect{12.8, 12.8, 544.4, 348.4};

constexpr double kBarStart = 32;
constexpr double kBarStartAfterChevron = 60.8;
constexpr double kGap = 3.2;
// Five of these make 506, the width of the grid.
constexpr double kSpanCellWidth = 101.2;
constexpr std::uint64_t kSpanColumns = 5;
// Includes the right margin: the menu is drawn 134 wide, which leaves 16 of the 150 free.
constexpr double kMenuWidth = 150;
constexpr double kMenuMargin = 16;

const char* const kTabLabels[4] = {"符号", "Emoji", "字符表情", "最近使用"};
// Stand in for the label widths while there is no metrics table at all; a label merely absent from
// a table counts as 0.
constexpr double kUnmeasuredTabWidths[4] = {27.2, 38, 54.4, 54.4};

// Sets the shared defaults and returns the stored item for the caller to adjust. Finish with the
// reference before adding another item, as growing the list may move its elements.
PanelItem& add_element(NativePanelFrame& frame, std::int64_t id, std::int32_t kind,
                       std::string text, bool enabled, double font_size, PanelRect rect) {
    PanelItem item;
    item.id = id;
    item.kind = kind;
    item.text = std::move(text);
    item.enabled = enabled;
    item.font_size = font_size;
    item.rect = rect;
    item.alignment = 1;
    item.text_colour = kInk;
    item.radius = 4;
    item.opacity = 0.45;
    frame.items.push_back(std::move(item));
    return frame.items.back();
}

// Marks the drawing as an overlay by default; the card and its shadow switch that off afterwards.
// The returned reference is to be used before the next drawing is added.
PanelDrawCommand& add_drawing(NativePanelFrame& frame, std::int32_t kind, PanelRect rect,
                              std::uint32_t colour) {
    PanelDrawCommand command;
    command.kind = kind;
    command.rect = rect;
    command.colour = colour;
    command.font_size = 13;
    command.stroke_width = 1;
    command.overlay = true;
    frame.commands.push_back(std::move(command));
    return frame.commands.back();
}

void add_icon(NativePanelFrame& frame, const char* icon, PanelRect rect, std::uint32_t colour) {
    add_drawing(frame, 2, rect, colour).icon = icon;
}

double width_of(const SymbolTextMetrics* metrics, const std::string& text,
                SymbolTextMetrics::Face face) {
    const SymbolTextMetrics::Widths* widths = metrics ? metrics->find(text) : nullptr;
    return widths ? (*widths)[face] : 0;
}

}  // namespace

// Null when the index is outside the loaded tabs. The pointer leads into tabs, so it must not be
// kept across a change of that list.
const UI::SymbolTab* NativeSymbolPanel::Impl::current_tab() const {
    return tab >= 0 && static_cast<std::size_t>(tab) < tabs.size()
               ? &tabs[static_cast<std::size_t>(tab)]
               : nullptr;
}

double NativeSymbolPanel::Impl::row_height() const {
    // Follows the selected tab even during a search, so results shown from the third tab use its
    // row height too.
    return tab == 2 ? kEmoticonRowHeight : kRowHeight;
}

// Brings shown and cells up to date, doing nothing if no input changed. Code that alters tabs must
// also change tabs_version, or the old entries stay on display.
void NativeSymbolPanel::Impl::refresh_shown(const std::string& query) {
    // A search ignores the category, so -1 stands in for it and a change of category does not
    // repeat the search.
    ShownKey key{tabs_version, catalog_ready, tab, query.empty() ? category : -1,
                 query,        metrics.get()};
    if (shown_key == key) return;
    // Tells new entries from new metrics: if the metrics table alone differs, the entries are kept
    // and just laid out again.
    const bool same_entries = shown_key && shown_key->tabs_version == key.tabs_version &&
                              shown_key->ready == key.ready && shown_key->tab == key.tab &&
                              shown_key->category == key.category && shown_key->query == query;
    if (!same_entries) {
        // Emptied first, so a catalogue that is not ready or an index out of range leaves no
        // entries behind.
        shown.clear();
        const UI::SymbolTab* current = current_tab();
        if (catalog_ready && current) {
            if (query.empty()) {
                if (category >= 0 &&
                    static_cast<std::size_t>(category) < current->categories.size())
                    shown = current->categories[static_cast<std::size_t>(category)].entries;
            } else {
                // The search covers the catalogue whichever tab is selected.
                shown = search_symbol_entries(tabs, query);
            }
        }
    }
    // Must be stored before the layout, because place_cells reads the query from it.
    shown_key = std::move(key);
    place_cells();
}

void NativeSymbolPanel::Impl::place_cells() {
    const std::string& query = shown_key->query;
    const SymbolTextMetrics* table = metrics.get();
    // True for the first two tabs without a query, where each entry takes one column of equal
    // width. Otherwise there are five fixed columns and long texts span several.
    const bool single_column = (tab == 0 || tab == 1) && query.empty();
    std::vector<std::uint64_t> spans(shown.size(), 1);
    if (single_column) {
        if (shown.empty()) {
            cell_width = 46;
            columns = 11;
        } else {
            double widest = 45;
            for (const UI::SymbolEntry& entry : shown) {
                widest =
                    std::max(widest, 16 + width_of(table, entry.text, SymbolTextMetrics::kCell));
            }
            // The widest entry sets the column count, and the columns then stretch to fill the
            // grid. A widest of 76 gives 506 / 76, cut to 6 columns of about 84.3. The minimum of
            // 45 gives 11 columns of 46, and an entry wider than the grid still gets one.
            columns = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(kGrid.width / widest));
            cell_width = kGrid.width / static_cast<double>(columns);
        }
    } else {
        cell_width = kSpanCellWidth;
        columns = kSpanColumns;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            // A text 100 wide needs 116 / 101.2, rounded up to 2 columns.
            const double wanted =
                std::ceil((16 + width_of(table, shown[i].text, SymbolTextMetrics::kSpanCell)) /
                          kSpanCellWidth);
            // Compared as a double before the conversion, so a huge width is capped at five
            // columns instead of overflowing the integer.
            spans[i] = wanted >= static_cast<double>(columns) ? columns
                       : wanted > 1                           ? static_cast<std::uint64_t>(wanted)
                                                              : 1;
        }
    }

    cells.clear();
    cells.reserve(shown.size());
    std::uint64_t row = 0;
    std::uint64_t column = 0;
    for (std::uint64_t span : spans) {
        // Starts a new row when the entry does not fit in the rest of this one. Spans 3, 2 and 1
        // fill row 0 with the first two and put the third at the start of row 1. No span exceeds
        // the column count, so an empty row can take any entry.
        if (column + span > columns) {
            ++row;
            column = 0;
        }
        cells.push_back({row, column, span});
        column += span;
    }
    content_height = cells.empty() ? 0 : static_cast<double>(cells.back().row + 1) * row_height();
}

void NativeSymbolPanel::Impl::rebuild_view() {
    if (view.panel_generation == 0) return;
    // The revision must not wrap, as a reused number could let an old event match; the frame is
    // reset instead.
    if (view.panel_revision == std::numeric_limits<std::uint64_t>::max()) {
        view = NativePanelFrame{};
        return;
    }
    // An open confirmation counts as blocking, which disables the controls beneath it.
    const bool blocked = busy || awaiting_commit || commit_undetermined || confirm_clear;
    const bool interactive = catalog_ready && !blocked;
    const bool header_enabled = !blocked;
    // Trimmed for the search alone; the input box keeps the text as typed, so a space at the end
    // does not vanish while typing.
    const std::string query = trim_search_text(view.input_text);

    NativePanelFrame& f = view;
    f.kind = PanelKind::kSymbols;
    ++f.panel_revision;
    f.title = "符号与表情";
    f.width = kWidth;
    f.height = kHeight;
    f.card = NativePanelCard{{0, 0, kWidth, kHeight}, 4, 2, 12};
    f.items.clear();
    f.commands.clear();
    f.drawing_area.reset();
    f.strokes.clear();
    f.custom_layout = true;
    f.tooltips = true;
    f.modal_layer = f.handles_close = confirm_clear || menu_open;
    f.stay_on_top = stay_on_top;
    f.show_input_box = true;
    f.input_field = interactive && !menu_open;

    f.input_rect = kInputRect;
    f.close_rect = kCloseRect;
    f.drag_rect = kDragRect;
    f.footer.clear();
    f.footer_rect = kStatusRect;
    f.footer_font_size = 11;
    f.footer_alignment = 0;

    f.input_placeholder = "搜索符号和表情";
    f.input_icon = "symbol_search";
    f.input_fill = kWhite;
    f.input_border = 0xFFB5B5B5;
    f.input_text_inset = 32;
    f.input_font_size = 12;

    // The card and its soft shadow.
    for (int u = 12; u >= 1; --u) {
        // Twelve faint layers, the largest first, overlap more and more towards the card and so
        // darken gradually. Layer 12 reaches 6 pixels beyond the card's size on each side. The
        // 14.8 lies 2 below the card's top and shifts the shadow down.
        const double half = u / 2.0;
        add_drawing(f, 0,
                    {kCardRect.x - half, 14.8 - half, kCardRect.width + u, kCardRect.height + u},
                    0x03000000)
            .radius = 9.6 + half;
        f.commands.back().overlay = false;
    }
    add_drawing(f, 0, kCardRect, kWhite).radius = 9.6;
    f.commands.back().overlay = false;

    const SymbolTextMetrics* table = metrics.get();
    double x = kBarStart;
    for (int i = 0; i < 4; ++i) {
        const double label = table ? width_of(table, kTabLabels[i], SymbolTextMetrics::kTab)
                                   : kUnmeasuredTabWidths[i];
        const double w = 12.8 + label;
        PanelItem& item = add_element(f, kFirstTab + i, 3, kTabLabels[i], header_enabled, 13.6,
                                      {x, 27.2, w, 30.4});
        item.selected = tab == i;
        item.bold = true;
        item.text_colour = item.selected ? kWhite : kMuted;
        item.selected_fill = kAccent;
        x += w + kGap;
    }

    // Stays enabled during a job or commit, in line with handle_event, which takes a close request
    // before its busy check.
    add_element(f, kClose, 9, "", !confirm_clear, 13, kCloseRect).tooltip = "关闭";
    add_icon(f, "symbol_close", {515.6, 32, 19.2, 19.2}, kInk);

    if (!catalog_ready) {
        shown.clear();
        cells.clear();
        // Without this reset, a catalogue that becomes ready again under an equal key would make
        // refresh_shown return early and leave the emptied list in place.
        shown_key.reset();
        content_height = 0;
        f.footer = busy ? "正在加载符号资源…" : "符号资源不可用，请检查资源后重试";
        add_element(f, kRetry, 0, "重试", !busy, 13, {235, 190, 100, 30});
        return;
    }

    // Navigation state back into range.
    if (!current_tab()) tab = 0;
    const UI::SymbolTab* current = current_tab();
    const std::size_t n = current ? current->categories.size() : 0;
    if (category < 0 || static_cast<std::size_t>(category) >= n) category = 0;
    const std::size_t per_page = categories_per_page(current, table);
    // Rounds up: 12 categories at 5 a page give 16 / 5 = 3 pages.
    const std::uint64_t pages = n == 0 ? 0 : (n + per_page - 1) / per_page;
    // A new metrics table or another tab can lower the page count, so the page is pulled back to
    // the last one.
    if (category_page >= pages) category_page = pages == 0 ? 0 : pages - 1;

    // Search results and the fourth tab are not divided by category, so the bar is left out there.
    if (query.empty() && tab != 3) {
        double bar_x = kBarStart;
        if (pages > 1) {
            const bool enabled = interactive && category_page > 0;
            add_element(f, kPreviousCategories, 9, "", enabled, 13, {32, 317.2, 22.4, 32}).tooltip =
                "上一页分类";
            add_icon(f, "symbol_chevron_prev", {36.8, 326.8, 12.8, 12.8},
                     enabled ? kInk : kGreyInk);
            bar_x = kBarStartAfterChevron;
        }
        const std::size_t first = category_page * per_page;
        for (std::size_t e = first; e < std::min(first + per_page, n); ++e) {
            const std::string& name = current->categories[e].name;
            const double w = 9.6 + width_of(table, name, SymbolTextMetrics::kCategory);
            // The id carries the index within the whole tab, not within the page, so act_on can
            // map it back without knowing the page.
            PanelItem& item = add_element(f, kFirstCategory + static_cast<std::int64_t>(e), 1, name,
                                          interactive, 12.8, {bar_x, 315.6, w, 35.2});
            item.tooltip = name;
            item.selected = static_cast<std::size_t>(category) == e;
            item.bold = true;
            item.text_colour = item.selected ? kAccent : kMuted;
            item.selected_fill = kClear;
            bar_x += w + kGap;
        }
        if (pages > 1) {
            const bool enabled = interactive && category_page + 1 < pages;
            add_element(f, kNextCategories, 9, "", enabled, 13, {515.6, 317.2, 22.4, 32}).tooltip =
                "下一页分类";
            add_icon(f, "symbol_chevron_next", {520.4, 326.8, 12.8, 12.8},
                     enabled ? kInk : kGreyInk);
        }
    }

    refresh_shown(query);
    const double max_scroll = std::max(0.0, content_height - kGrid.height);
    // The event code adds to scroll without checking limits and relies on this line. Content of
    // 480 allows 0 to 243.6. Clamping would let a NaN through, hence the separate test.
    scroll = std::isnan(scroll) ? 0 : std::clamp(scroll, 0.0, max_scroll);

    // Has to agree with single_column in place_cells, since the cells were measured and placed on
    // that basis.
    const bool spans = !((tab == 0 || tab == 1) && query.empty());
    const double cell_font = tab == 1 ? 19.2 : spans ? 13.6 : 16;
    const double rh = row_height();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const double y = static_cast<double>(cells[i].row) * rh + kGrid.y - scroll;
        // Skips cells wholly above or below the grid; those partly in view are kept and cut off by
        // their clip. At scroll 121.8 with 48-pixel rows, row 1 ends at 35 and is skipped, while
        // row 2 ends at 83 and stays.
        if (y + kCellHeight <= kGrid.y || y >= kGrid.y + kGrid.height) continue;
        const UI::SymbolEntry& entry = shown[i];
        // The id uses the index in shown, unaffected by skipped cells, so act_on finds the right
        // entry.
        PanelItem& item = add_element(
            f, kFirstCell + static_cast<std::int64_t>(i), 5, entry.text, interactive, cell_font,
            {kGrid.x + static_cast<double>(cells[i].column) * cell_width, y,
             static_cast<double>(cells[i].span) * cell_width, kCellHeight});
        item.tooltip = entry.text + "\n" + entry.name;
        item.selected = selection == static_cast<std::int64_t>(i);
        item.clip = kGrid;
        item.selected_fill = 0xFFDAECFF;
    }

    if (content_height > kGrid.height) {
        add_drawing(f, 0, {535, kGrid.y, 3, kGrid.height}, 0xFFF2F5F7).radius = 1.5;
        const double h = scroll_thumb_height(content_height);
        // The inverse of the pointer calculation in act_on: content of 480 at scroll 121.8 puts
        // the thumb's top near 136.8 and its centre at 195.
        const double y = kGrid.y + (kGrid.height - h) * scroll / (content_height - kGrid.height);
        add_drawing(f, 0, {535, y, 3, h}, 0xFFB5B5B5).radius = 1.5;
        // A transparent element over the whole track receives the presses, as the track and thumb
        // are mere drawings.
        PanelItem& bar =
            add_element(f, kScrollBar, 1, "", interactive, 12, {535, kGrid.y, 3, kGrid.height});
        bar.top_layer = true;
        bar.fill = kClear;
    }

    if (query.empty() && tab == 3) {
        add_element(f, kClearRecent, 1, "清空最近使用", interactive && !shown.empty(), 12.8,
                    {398, 321.2, 140, 28});
    }

    // The first condition that holds decides the footer, so a pending state hides a notice, and a
    // notice hides the message for an empty list.
    if (busy) {
        f.footer = "正在保存最近使用…";
    } else if (awaiting_commit) {
        f.footer = "等待输入目标确认…";
    } else if (commit_undetermined) {
        f.footer = "输入结果未知，已阻止重复提交；请关闭面板后核对目标";
    } else if (!notice.empty()) {
        f.footer = notice;
    } else if (shown.empty()) {
        f.footer = !query.empty() ? "没有匹配的符号"
                   : tab == 3 ? "暂无最近使用，点击符号或表情后会显示在这里"
                              : "暂无可用内容";
        // The empty-list message moves from the status line into the middle of the grid; the
        // defaults set earlier restore the usual place at the next rebuild.
        f.footer_rect = kEmptyMessageRect;
        f.footer_font_size = 12.8;
        f.footer_alignment = 1;
    }

    if (menu_open) {
        // Keeps the menu within the frame sideways: a press at x 500 places it at 570 - 150 = 420.
        // No lower limit is needed for the top, because open_menu accepts presses in the header
        // alone.
        const double left =
            menu_x < kMenuMargin ? kMenuMargin : std::min(kWidth - kMenuWidth, menu_x);
        const double top = std::max(kMenuMargin, menu_y);
        add_drawing(f, 0, {left, top, 134, 64}, kWhite).radius = 6;
        f.commands.back().stroke_colour = 0xFFDDDDDD;
        // Both menu entries are enabled whatever else is pending, matching handle_event, which
        // serves the menu before its busy check.
        PanelItem& pin =
            add_element(f, kStayOnTop, 6, "窗口置顶", true, 13, {left + 5, top + 4, 124, 28});
        pin.selected = stay_on_top;
        pin.alignment = 0;
        pin.top_layer = true;
        PanelItem& minimise =
            add_element(f, kMinimise, 10, "最小化", true, 13, {left + 5, top + 32, 124, 28});
        minimise.alignment = 0;
        minimise.text_rect = PanelRect{left + 29, top + 34, 96, 24};
        minimise.top_layer = true;
    }

    if (confirm_clear) {
        // A translucent veil dims the card, and the dialog, centred in the 570 by 374 frame, is
        // drawn over it. Both come last so that they cover the rest.
        add_drawing(f, 0, kCardRect, 0x22000000).radius = 9.6;
        add_drawing(f, 0, {115, 121, 340, 132}, kWhite).radius = 12;
        f.commands.back().stroke_colour = 0xFFDDDDDD;
        PanelDrawCommand& title = add_drawing(f, 1, {135, 136, 300, 24}, kInk);
        title.text = "清空最近使用";
        title.font_size = 16;
        title.bold = true;
        PanelDrawCommand& question = add_drawing(f, 1, {135, 170, 300, 24}, kInk);
        question.text = "清空后无法恢复，是否继续？";
        question.font_size = 16;
        // The two buttons are enabled outright, because the blocked state set by this very
        // confirmation would otherwise disable them.
        add_element(f, kCancelClear, 0, "取消", true, 13, {271, 214, 76, 28}).top_layer = true;
        PanelItem& confirm =
            add_element(f, kConfirmClear, 11, "确定", true, 13, {355, 214, 76, 28});
        confirm.top_layer = true;
        confirm.fill = kAccent;
        confirm.text_colour = kWhite;
    }
}

}  // namespace Tesselink::Linux
