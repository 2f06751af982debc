/*
 * Builds the complete description of the clipboard panel from the Impl's current state.
 * rebuild_view() empties the frame's items and commands and appends the header, rows, scroll bar,
 * notices, footer and composition strip in turn, then hands over to add_overlays(). Rows come from
 * `phrases` on tab 1 and from `listing.items` otherwise, a difference that row_count(),
 * row_content() and selection_valid() hide. Row ids carry the row index as an offset, while link
 * ids carry an index into `chips`, which leads back to the row and link. Besides the frame and
 * `chips`, the function itself changes just `scroll`, pulling it back into range.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "common/utf8.h"
#include "panels/clipboard/clipboard_panel_frame.h"
#include "panels/clipboard/clipboard_panel_text.h"
#include "panels/clipboard/clipboard_view.h"
#include "panels/clipboard/native_clipboard_panel_impl.h"

namespace Tesselink::Linux {
namespace {

using namespace ClipboardFrame;
namespace Id = ClipboardElement;
namespace Look = ClipboardLook;

// The longest texts of outside origin (tags, input codes, group names, messages)
// that an element or the footer shows.
constexpr std::size_t kLabelUnits = 256;

// row_content() returns a reference, so an index out of range needs an object that outlives the
// call.
const std::string kEmptyText;

// Where the list box sits.
struct ListBox {
    // These defaults apply without the category row. With it the box becomes 132/256, and both end
    // at 388 (94 + 294 and 132 + 256), so the footer never moves.
    double top = 94;
    double height = 294;
};

// A fixed position hides the topped mark. A topped remote item gives "置顶 · 来自其他设备"; an item that
// is neither fixed, topped nor remote gives an empty string, which rebuild_view() takes as "no
// detail line".
std::string detail_of(const ClipboardItem& item) {
    std::string line = item.fixed_position >= 0 ? "固定位置" : item.topped ? "置顶" : "";
    if (item.remote) {
        if (!line.empty()) line += " · ";
        line += "来自其他设备";
    }
    return line;
}

// Tag and input code are repaired and cut separately, so a long tag cannot push the code out of
// the line. The separator appears just when both parts have text.
std::string detail_of(const CommonPhrase& phrase) {
    std::string line = clipboard_display_text(phrase.tag, kLabelUnits);
    if (!phrase.input_code.empty()) {
        if (!line.empty()) line += " · ";
        line += clipboard_display_text(phrase.input_code, kLabelUnits);
    }
    return line;
}

}  // namespace

// Leaves an open editor out of account: rebuild_view() combines the two into `live`, which
// switches off the rows and buttons of the list during an edit.
bool NativeClipboardPanel::Impl::interactive() const {
    return !busy && !awaiting_commit && !awaiting_copy;
}

std::size_t NativeClipboardPanel::Impl::row_count() const {
    return tab == 1 ? phrases.size() : listing.items.size();
}

// Must be asked again after the list changes, since a selection that was valid can lie past the
// end of a shorter list.
bool NativeClipboardPanel::Impl::selection_valid() const {
    return selection >= 0 && static_cast<std::size_t>(selection) < row_count();
}

// The reference points into the current list and dies when `phrases` or `listing` is replaced.
const std::string& NativeClipboardPanel::Impl::row_content(std::size_t index) const {
    if (tab == 1) return index < phrases.size() ? phrases[index].content : kEmptyText;
    return index < listing.items.size() ? listing.items[index].content : kEmptyText;
}

void NativeClipboardPanel::Impl::rebuild_view() {
    // Without a generation there is no panel to describe, so the frame stays untouched, its
    // revision included.
    if (frame.panel_generation == 0) return;
    NativePanelFrame& f = frame;
    // Counts rebuilds, not visible differences: the revision rises even when the new frame looks
    // the same.
    ++f.panel_revision;
    f.title = "剪贴板与常用语";
    f.custom_layout = true;
    f.tooltips = true;
    f.width = kWidth;
    f.height = kHeight;
    // Everything below appends, so the old contents must go first. `chips` has to be emptied
    // together with the items, because new link ids start again from its size.
    f.items.clear();
    f.commands.clear();
    chips.clear();
    f.viewport.reset();
    f.close_rect = PanelRect{420, 14, 46, 28};
    f.drag_rect = PanelRect{14, 10, 124, 32};
    f.footer_rect = PanelRect{14, 423, 452, 14};

    const bool live_view = interactive();
    const bool live = live_view && !editing;
    const bool phrase_tab = tab == 1;

    // The input box and how the pointer is held.
    f.handles_close = editing || menu_open || picker_open;
    f.modal_layer = f.handles_close;
    f.show_input_box = true;
    // An open editor keeps the input box, because its text is edited there; a menu, a picker or
    // the discard question takes the box away.
    f.input_field = !(menu_open || picker_open || confirm_discard);
    // Compositions are meant for the clipboard search alone. `busy` is left out on purpose of the
    // condition, so typing goes on while a list loads.
    f.composes = f.input_field && !phrase_tab && !editing && !awaiting_commit && !awaiting_copy;
    // The search box is 0. Each new edit_serial shifts the id by 4, so fields of successive edits
    // differ as long as edit_focus - 59 stays within four values: focus 60 with serial 2 gives 1 +
    // 8 = 9.
    f.field_id = editing ? edit_focus - 59 + 4 * edit_serial : 0;
    f.input_multiline = editing;
    f.input_text = editing ? edit_content : search_text;
    f.input_placeholder = editing ? "正文" : phrase_tab ? "搜索常用语" : "搜索剪贴板";
    // Both shapes end at x = 420; the phrase tab starts further right to leave room for the group
    // selector.
    f.input_rect = phrase_tab ? PanelRect{136, 52, 284, 32} : PanelRect{14, 52, 406, 32};

    // Header.
    add_fill_rect(f, Colour::kBackground, Colour::kBorder, 10, {0, 0, kWidth, kHeight});
    // White plate at exactly the place of the selected tab button, added before the buttons.
    add_fill_rect(f, Colour::kWhite, Colour::kBorder, 3, {phrase_tab ? 222.0 : 157.0, 14, 58, 28});
    for (const bool phrases_button : {false, true}) {
        PanelItem& tab_button =
            add_button(f, phrases_button ? Id::kPhraseTab : Id::kClipboardTab,
                       phrases_button ? "常用语" : "剪贴板", live, phrases_button == phrase_tab, 14,
                       {phrases_button ? 222.0 : 157.0, 14, 58, 28});
        tab_button.text_colour =
            phrases_button == phrase_tab ? Colour::kAccent : Colour::kSecondary;
        // The plate above already marks the selected tab, so the button must not cover it with a
        // fill of its own.
        tab_button.selected_fill = Colour::kTransparent;
    }
    // Enabled regardless of `live`, so the panel can be closed while something is pending.
    add_element(f, Id::kClose, "关闭", Look::kControl, true, false, 12, {420, 14, 46, 28})
        .text_colour = Colour::kAccent;
    if (phrase_tab) {
        // Stays in place when group_filter matches no group, for instance after the filtered group
        // has disappeared.
        std::string name = "全部分组";
        for (const PhraseGroup& group : groups) {
            if (group.id == group_filter) name = group.name;
        }
        add_element(f, Id::kGroupSelector, clipboard_display_text(name, kLabelUnits) + " ▾",
                    Look::kPlain, live, false, 13, {14, 52, 112, 32})
            .alignment = 0;
    }
    add_button(f, Id::kManage, "管理", live, false, 13, {428, 52, 38, 32});

    // Category row and list box.
    ListBox box;
    // The category row takes 38 units off the top of the list. `category` is the index into
    // kCategories, so the order of the names is part of its meaning.
    if (!phrase_tab && listing.history_enabled && listing.auto_group) {
        static const char* const kCategories[] = {"全部", "最近", "文本", "数字", "链接"};
        for (int i = 0; i < 5; ++i) {
            PanelItem& button = add_button(f, Id::kCategory + i, kCategories[i], live,
                                           category == i, 12, {14.0 + 52 * i, 94, 48, 28});
            button.text_colour = category == i ? Colour::kAccent : Colour::kSecondary;
        }
        box = {132, 256};
    }
    add_fill_rect(f, Colour::kWhite, Colour::kBorder, 6, {14, box.top, 452, box.height});

    // Rows: only those that fit, plus the one crossing the bottom edge.
    const std::size_t count = row_count();
    // A list that shrank from 10 rows to 4 moves scroll 7 back to 3. The test for zero keeps count
    // - 1 from wrapping around.
    if (scroll >= count) scroll = count == 0 ? 0 : count - 1;
    const PanelRect clip{14, box.top, 452, box.height};
    double y = box.top + 1;
    std::size_t placed = 0;
    for (std::size_t j = scroll; j < count && y < box.top + box.height; ++j) {
        const ClipboardItem* item = phrase_tab ? nullptr : &listing.items[j];
        const std::string detail = item ? detail_of(*item) : detail_of(phrases[j]);
        const std::string& content = row_content(j);
        std::string preview = clipboard_preview_text(content);
        // Measured on the shortened preview, and before the string is moved into the row below.
        const bool two_lines = utf16_length(preview) > 40;
        const double text_height = two_lines ? 34 : 17;
        // A single line without detail gets 37, which the minimum below lifts to 54. Two lines
        // with detail and chips take 72 + 28 = 100.
        double height = two_lines ? (detail.empty() ? 54 : 72) : (detail.empty() ? 37 : 55);
        const bool has_chips = item && !item->links.empty();
        if (has_chips) height += 28;
        height = std::max(height, 54.0);
        const bool selected = selection >= 0 && static_cast<std::size_t>(selection) == j;

        // The id uses the index in the whole list, not the place on screen, so it names the same
        // entry after scrolling.
        PanelItem& row = add_element(f, Id::kRow + j, std::move(preview), Look::kRow, live,
                                     selected, 13, {15, y, 450, height});
        row.alignment = 0;
        row.multiline = true;
        row.detail = detail;
        row.clip = clip;
        row.fill = Colour::kWhite;
        row.tooltip = clipboard_display_text(content);
        row.text_rect = PanelRect{25, y + 10, 386, text_height};
        if (!detail.empty()) row.detail_rect = PanelRect{25, y + 14 + text_height, 386, 16};

        add_button(f, Id::kMore + j, "更多", live, false, 12, {410, y + (height - 28) / 2, 48, 28})
            .clip = clip;

        if (has_chips) {
            // link_offset belongs to the selected row alone. With five links and an offset of 3,
            // that row shows links 3 and 4.
            const std::size_t first = selected ? link_offset : 0;
            double x = 25;
            // At most three chips per row. The id test counts the chips of all rows so far, so
            // link ids cannot run into the range after kLinkEnd.
            for (std::size_t k = first;
                 k < item->links.size() && k < first + 3 && Id::kLink + chips.size() < Id::kLinkEnd;
                 ++k) {
                std::string label = clipboard_preview_text(item->links[k]);
                // Estimated from the text length, not measured: 10 units give 6.5 * 10 + 14 = 79.
                // Taken before `label` is moved away.
                const double width =
                    std::clamp(6.5 * static_cast<double>(utf16_length(label)) + 14, 44.0, 118.0);
                PanelItem& chip = add_button(f, Id::kLink + chips.size(), std::move(label), live,
                                             false, 11, {x, y + height - 28, width, 22});
                // Has to follow add_button(): the size of `chips` before this call is the id
                // offset just used, so entry n describes the chip kLink + n.
                chips.emplace_back(j, k);
                chip.clip = clip;
                chip.fill = Colour::kChip;
                chip.tooltip = clipboard_display_text(item->links[k]);
                x += width + 5;
            }
            // Other rows always start at their first link, so a button to move on would have no
            // effect there.
            if (item->links.size() > 3 && selected) {
                add_button(f, Id::kMoreLinks, "…", live, false, 12, {374, y + height - 28, 28, 22})
                    .clip = clip;
            }
        }
        y += height;
        // Includes a row that is cut off at the bottom edge.
        ++placed;
    }

    // Scroll bar.
    if (!editing && count > 0 && (scroll > 0 || placed < count || y > box.top + box.height)) {
        const double track = box.height - 8;
        add_element(f, Id::kScrollBar, "", Look::kControl, live_view, false, 13,
                    {456, box.top + 4, 8, track})
            .tooltip = "滚动列表";
        // With a track of 286 and 4 of 20 rows placed, the thumb is 286 * 4 / 20 = 57.2 long; long
        // lists stop at 24.
        const double thumb =
            placed >= count
                ? track
                : std::max(24.0, track * static_cast<double>(placed) / static_cast<double>(count));
        // The thumb reaches the bottom when the last row is the first one shown (scroll = count -
        // 1). The lower bound of 1 avoids a division by zero for a single row.
        const double thumb_y = box.top + 4 +
                               static_cast<double>(scroll) * (track - thumb) /
                                   static_cast<double>(std::max<std::size_t>(count - 1, 1));
        PanelDrawCommand& bar =
            add_fill_rect(f, Colour::kThumb, std::nullopt, 2, {458, thumb_y, 4, thumb});
        bar.overlay = true;
    }

    // Empty list.
    if (count == 0) {
        const PanelRect where{40, box.top + box.height / 2 - 20, 400, 24};
        // Tested first, so a list that is still loading is not announced as empty. A failed
        // listing is told apart from switched-off recording only after history_enabled proved
        // false.
        if (busy) {
            add_text(f, "正在加载…", Colour::kSecondary, 13, where);
        } else if (phrase_tab || listing.history_enabled) {
            add_text(f, search_text.empty() ? "暂无内容" : "没有找到匹配内容", Colour::kSecondary,
                     13, where);
        } else if (listing_failed) {
            add_text(f, status_text.empty() ? "剪贴板历史暂不可用，请重试" : status_text,
                     Colour::kSecondary, 13, where);
            add_button(f, Id::kRetryListing, "重试", live, false, 13,
                       {200, box.top + box.height / 2 + 12, 80, 28});
        } else {
            add_text(f, "剪贴板功能已关闭", Colour::kSecondary, 13, where);
            add_button(f, Id::kEnableRecording, "去设置中开启", live, false, 13,
                       {180, box.top + box.height / 2 + 12, 120, 28});
        }
    }

    // Footer.
    add_element(f, Id::kContinuous, "连续选用", Look::kCheckBox, live, continuous, 12,
                {14, 400, 108, 24});
    // Both paging buttons as wide as their three characters need.
    add_button(f, Id::kPreviousPage, "上一页", live && listing.page > 1, false, 12,
               {281, 399, 48, 26});
    add_text(f, std::to_string(listing.page) + " / " + std::to_string(listing.page_count),
             Colour::kSecondary, 11, {329, 400, 36, 24});
    add_button(f, Id::kNextPage, "下一页", live && listing.page < listing.page_count, false, 12,
               {367, 399, 48, 26});
    // selection_valid() must come before the cast and the lookup. An image row holds just a
    // placeholder text, which is not worth copying.
    const bool copyable =
        live && selection_valid() &&
        row_content(static_cast<std::size_t>(selection)) != kClipboardImagePlaceholder;
    add_button(f, Id::kCopy, "复制", copyable, false, 12, {428, 399, 38, 26});

    // The composition typed into the search box, with its candidates.
    if (f.composes && !composition.empty()) {
        // Five candidates fit: the fifth starts at 18 + 320 = 338 and ends at 416, inside the
        // strip's right edge at 420.
        const std::size_t shown = std::min<std::size_t>(composition_candidates.size(), 5);
        add_fill_rect(f, Colour::kWhite, Colour::kBorder, 4, {14, 86, 406, shown > 0 ? 54.0 : 24.0})
            .overlay = true;
        add_text(f, clipboard_display_text(composition), Colour::kText, 13, {22, 87, 388, 20})
            .overlay = true;
        for (std::size_t n = 0; n < shown; ++n) {
            // Can be enabled unconditionally, since `composes` already excludes an edit and a
            // pending commit or copy.
            PanelItem& candidate = add_element(
                f, Id::kCandidate + n,
                std::to_string(n + 1) + ". " +
                    clipboard_display_text(composition_candidates[n], kLabelUnits),
                Look::kPlain, true, false, 13, {18.0 + 80 * static_cast<double>(n), 109, 78, 26});
            candidate.top_layer = true;
            candidate.tooltip = clipboard_display_text(composition_candidates[n]);
        }
    }

    // Status line.
    if (busy) {
        f.footer = "正在加载…";
    } else if (awaiting_copy) {
        f.footer = "正在等待系统复制确认…";
    } else if (!status_text.empty() || !awaiting_commit) {
        // An existing status text wins over the notice that a commit is awaited, but loading and a
        // pending copy win over both.
        f.footer = clipboard_display_text(status_text);
    } else {
        f.footer = "正在等待上屏确认…";
    }

    add_overlays();

    // Outside text may still be too long for the input box of this shape.
    if (f.input_text.size() > f.input_text_limit()) {
        // Shortens the frame's copy alone; search_text and edit_content keep their full length.
        f.input_text = Storage::cut_utf8(std::move(f.input_text), f.input_text_limit());
    }
}

}  // namespace Tesselink::Linux
