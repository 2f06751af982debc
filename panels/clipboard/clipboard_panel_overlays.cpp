/*
 * Draws the modal layers of the clipboard panel on top of a frame that already holds the list: the
 * item menu, the group pickers, the two editors and the discard question. add_overlays picks the
 * layers from the panel's state flags. Most layers first disable the items already present and
 * then append their own, while the editor removes the list's items altogether. Because of this,
 * the order of calls decides what stays usable, and the topmost layer has to be added last.
 */
#include <algorithm>
#include <string>

#include "panels/clipboard/clipboard_panel_frame.h"
#include "panels/clipboard/clipboard_panel_text.h"
#include "panels/clipboard/clipboard_view.h"
#include "panels/clipboard/native_clipboard_panel_impl.h"

namespace Tesselink::Linux {
namespace {

using namespace ClipboardFrame;
namespace Id = ClipboardElement;
namespace Look = ClipboardLook;

// Limit in UTF-16 units for a group name; clipboard_display_text cuts a longer one and adds an
// ellipsis.
constexpr std::size_t kNameUnits = 256;
constexpr std::size_t kListPickerPage = 8;
constexpr std::size_t kEditorPickerPage = 5;

bool is_space_only(const std::string& text) {
    return trim_unicode_space(text).empty();
}

// Replaces the centred default of add_element with `alignment`, and marks the item as belonging to
// the top layer.
PanelItem& add_overlay_element(NativePanelFrame& frame, std::uint64_t id, std::string text,
                               std::int32_t kind, bool enabled, bool selected, PanelRect rect,
                               std::int32_t alignment = 0) {
    PanelItem& item = add_element(frame, id, std::move(text), kind, enabled, selected, 13, rect);
    item.alignment = alignment;
    item.top_layer = true;
    return item;
}

// The visible height of a picker page of `page` entries of `step` pixels.
double picker_height(std::size_t groups, std::size_t offset, std::size_t page, double step) {
    // An offset past the end, possible if the group list shrank, gives zero here; the unsigned
    // subtraction below would otherwise wrap to a huge number.
    if (groups < offset) return 0;
    // With 10 groups, offset 8 and a step of 30, two entries remain and the height is 60.
    if (groups - offset < page) return step * static_cast<double>(groups - offset);
    return step * static_cast<double>(page);
}

}  // namespace

// The discard dialog comes after the editor because it disables whatever the frame holds at that
// moment, the editor's buttons included.
void NativeClipboardPanel::Impl::add_overlays() {
    if (menu_open && selection_valid()) add_item_menu();
    if (picker_open && tab == 1 && !editing) add_list_group_picker();
    if (editing) {
        add_editor();
        if (confirm_discard) add_discard_dialog();
    }
}

// The caller must have checked selection_valid(), since the selection is used here as an index
// without another test.
void NativeClipboardPanel::Impl::add_item_menu() {
    NativePanelFrame& f = frame;
    f.modal_layer = true;
    f.input_field = false;
    disable_elements(f);
    // Keeps the menu inside the 480 by 440 panel: at the limits its right edge is 302 + 170 = 472
    // and the taller form ends at 216 + 218 = 434. The short phrase menu obeys the same limits.
    const double x = std::clamp(menu_x, 8.0, 302.0);
    const double y = std::clamp(menu_y, 8.0, 216.0);
    const bool phrase_tab = tab == 1;
    add_fill_rect(f, Colour::kWhite, Colour::kBorder, 6, {x, y, 170, phrase_tab ? 78.0 : 218.0})
        .overlay = true;

    const bool live = interactive();
    const std::size_t row = static_cast<std::size_t>(selection);
    const std::string& content = row_content(row);
    // An image record is recognised by its placeholder content; copying, editing and adding it as
    // a phrase are disabled.
    const bool textual = content != kClipboardImagePlaceholder;
    // Only a record the editor can show and save whole opens in it.
    const bool editable =
        editor_can_hold(content, phrase_tab ? kPhraseContentUnits : kRecordContentUnits);
    const bool record_editable = editor_can_hold(content, kRecordContentUnits);
    // Null on the phrase tab, so each later use tests the pointer first.
    const ClipboardItem* item = phrase_tab ? nullptr : &listing.items[row];
    const bool fixed = item && item->fixed_position >= 0;

    struct Entry {
        std::uint64_t id;
        const char* text;
        bool enabled;
    };
    // The order matters: the phrase tab shows only the first two entries. A fixed record can be
    // neither topped nor deleted until it is unfixed, and its delete entry says so.
    const Entry all[] = {
        {Id::kEdit, "查看 / 编辑", editable && (phrase_tab || textual)},
        {Id::kCopy, "复制", phrase_tab || textual},
        {Id::kPin, fixed ? "取消固定位置" : "固定当前位置", true},
        {Id::kTop, item && item->topped ? "取消置顶" : "置顶", !fixed},
        {Id::kAddPhrase, "添加到常用语", textual && record_editable},
        {Id::kDelete, fixed ? "取消固定后可删除" : "删除", !fixed},
    };
    const std::size_t entries = phrase_tab ? 2 : 6;
    for (std::size_t i = 0; i < entries; ++i) {
        // Entries sit 34 pixels apart, so the third one starts at y + 5 + 68.
        add_overlay_element(f, all[i].id, all[i].text, Look::kMenuEntry, live && all[i].enabled,
                            false, {x + 5, y + 5 + 34 * static_cast<double>(i), 160, 32});
    }
}

void NativeClipboardPanel::Impl::add_list_group_picker() {
    NativePanelFrame& f = frame;
    f.modal_layer = true;
    f.input_field = false;
    disable_elements(f);
    const bool live = interactive();
    const std::size_t n = groups.size();
    const std::size_t o = group_offset;
    const double v = picker_height(n, o, kListPickerPage, 30);
    // With 12 groups at offset 0, the eight rows take 240 and the box is 240 + 36 + 30 = 306 high,
    // leaving room for the row of all groups above and the paging row below.
    add_fill_rect(f, Colour::kWhite, Colour::kBorder, 4,
                  {14, 86, 168, v + 36 + (n > kListPickerPage ? 30 : 0)})
        .overlay = true;
    // An empty filter stands for all groups, so this row is then the selected one.
    add_overlay_element(f, Id::kAllGroups, "全部分组", Look::kMenuEntry, live, group_filter.empty(),
                        {18, 90, 160, 28});
    for (std::size_t i = o; i < o + kListPickerPage && i < n; ++i) {
        // The id carries the index into `groups`, not the slot on the page, so it names the same
        // group whatever the offset; only the y position subtracts the offset.
        add_overlay_element(f, Id::kGroup + i, clipboard_display_text(groups[i].name, kNameUnits),
                            Look::kMenuEntry, live, groups[i].id == group_filter,
                            {18, 120 + 30 * static_cast<double>(i - o), 160, 28});
    }
    // Depends on the total, not on what remains, so the row also appears on the last page,
    // directly under its shorter list.
    if (n > kListPickerPage) {
        add_overlay_element(f, Id::kMoreGroups, "更多分组…", Look::kMenuEntry, live, false,
                            {18, 120 + v, 160, 28}, 1);
    }
}

void NativeClipboardPanel::Impl::add_editor() {
    NativePanelFrame& f = frame;
    // The list stays visible behind the editor as plain drawings.
    for (const PanelItem& item : f.items) {
        // Only rows are redrawn; other items of the list vanish when the items are cleared. The
        // loop appends to the commands, not to the items it walks.
        if (item.kind != Look::kRow) continue;
        if (item.selected) add_fill_rect(f, Colour::kSelected, std::nullopt, 0, item.rect);
        add_text(f, item.text, Colour::kText, 13,
                 {item.rect.x + 10, item.rect.y + 8, item.rect.width - 64, 30});
    }
    // Must follow the loop above, which reads the rows. After this, nothing of the list can be
    // activated behind the editor.
    f.items.clear();
    f.modal_layer = true;
    f.handles_close = true;
    // Drops the areas set for the list, so they no longer apply while the editor is up.
    f.close_rect.reset();
    f.drag_rect.reset();
    // Appended after the row drawings and before the editor's box, so it dims the first and not
    // the second.
    add_fill_rect(f, Colour::kDim, std::nullopt, 0, {0, 0, kWidth, kHeight});
    if (creating || edited_phrase) {
        add_phrase_editor();
    } else {
        add_record_editor();
    }
}

void NativeClipboardPanel::Impl::add_phrase_editor() {
    NativePanelFrame& f = frame;
    const bool live = interactive();
    add_fill_rect(f, Colour::kBackground, Colour::kBorder, 10, {10, 12, 460, 416});
    add_text(f, creating ? "添加常用语" : "编辑常用语", Colour::kText, 18, {26, 26, 400, 28});
    add_text(f, "正文", Colour::kSecondary, 12, {26, 60, 230, 18});
    add_text(f, std::to_string(utf16_length(edit_content)) + " / 20000", Colour::kSecondary, 11,
             {330, 60, 124, 18});

    // The focused field leaves its item's text empty and hands the real text to the frame's single
    // input area; otherwise the same text would be supplied twice. Only the content field accepts
    // several lines.
    const auto add_text_field = [&](std::uint64_t id, const std::string& text, PanelRect rect) {
        add_fill_rect(f, Colour::kWhite, Colour::kBorder, 4, rect);
        const bool focused = id == edit_focus;
        PanelItem& field =
            add_overlay_element(f, id, focused ? std::string() : clipboard_display_text(text),
                                Look::kControl, live, false, rect);
        field.text_colour = Colour::kText;
        if (focused) {
            f.input_rect = rect;
            f.input_text = text;
            f.input_multiline = id == Id::kContentField;
        }
    };
    add_text_field(Id::kContentField, edit_content, {26, 82, 428, 100});

    add_text(f, "分组", Colour::kSecondary, 12, {26, 190, 44, 30});
    // Fallback names for two built-in ids, or else the raw id; a matching entry in `groups`
    // overrides them, so a group missing from the list still shows something.
    std::string group_name = edit_group == "pasteboard" ? "剪贴板"
                             : edit_group == "default"  ? "默认分组"
                                                        : edit_group;
    for (const PhraseGroup& group : groups) {
        if (group.id == edit_group) group_name = group.name;
    }
    add_overlay_element(f, Id::kEditorGroup, clipboard_display_text(group_name, kNameUnits) + " ▾",
                        Look::kPlain, live, false, {70, 190, 384, 30});

    add_text(f, "标签（可选）", Colour::kSecondary, 12, {26, 226, 400, 18});
    add_text_field(Id::kLabelField, edit_label, {26, 246, 428, 28});
    add_text(f, "输入码（1–8 位英文字母）", Colour::kSecondary, 12, {26, 280, 400, 18});
    add_text_field(Id::kCodeField, edit_input_code, {26, 300, 300, 28});
    // add_button does not set the top layer flag, so it is set on the returned item.
    add_button(f, Id::kResetCode, "恢复自动生成", live, false, 12, {330, 300, 124, 28}).top_layer =
        true;
    add_text(f, "修改或清空后，不随正文自动改变。", Colour::kSecondary, 11, {26, 332, 428, 16});
    add_text(f, "清空输入码仍可用拼音查找。", Colour::kSecondary, 11, {26, 348, 428, 16});
    f.footer_rect = PanelRect{26, 362, 428, 20};

    add_overlay_element(f, Id::kCancel, "取消", Look::kPlain, live, false, {280, 388, 76, 28}, 1);
    // Text made only of white space cannot be saved.
    add_overlay_element(f, Id::kSave, "保存", Look::kPrimary, live && !is_space_only(edit_content),
                        false, {368, 388, 76, 28}, 1);

    // The picker goes in last so that disabling covers every field and button of the editor, and
    // turning off the input field stops typing beneath it.
    if (!picker_open) return;
    f.input_field = false;
    disable_elements(f);
    const std::size_t n = groups.size();
    const std::size_t o = group_offset;
    const double v = picker_height(n, o, kEditorPickerPage, 28);
    // With 7 groups at offset 5, two rows give 56, the box is 56 + 8 + 28 = 92 high, and the
    // paging row starts at 226 + 56 = 282.
    add_fill_rect(f, Colour::kWhite, Colour::kBorder, 4,
                  {70, 222, 384, v + 8 + (n > kEditorPickerPage ? 28 : 0)})
        .overlay = true;
    for (std::size_t i = o; i < o + kEditorPickerPage && i < n; ++i) {
        add_overlay_element(f, Id::kGroup + i, clipboard_display_text(groups[i].name, kNameUnits),
                            Look::kMenuEntry, live, groups[i].id == edit_group,
                            {74, 226 + 28 * static_cast<double>(i - o), 376, 28});
    }
    if (n > kEditorPickerPage) {
        add_overlay_element(f, Id::kMoreGroups, "更多分组…", Look::kMenuEntry, live, false,
                            {74, 226 + v, 376, 28}, 1);
    }
}

// Has one text area, which is always the input, so unlike the phrase editor it needs no focus test
// and adds no item for the text.
void NativeClipboardPanel::Impl::add_record_editor() {
    NativePanelFrame& f = frame;
    const bool live = interactive();
    add_fill_rect(f, Colour::kBackground, Colour::kBorder, 10, {20, 60, 440, 320});
    add_text(f, "编辑剪贴板", Colour::kText, 15, {36, 76, 280, 24});
    add_text(f, std::to_string(utf16_length(edit_content)) + " / 65536", Colour::kSecondary, 11,
             {325, 76, 119, 24});
    f.input_rect = PanelRect{36, 110, 408, 194};
    f.input_text = edit_content;
    f.input_multiline = true;
    f.footer_rect = PanelRect{36, 309, 408, 28};
    add_overlay_element(f, Id::kCancel, "取消", Look::kPlain, live, false, {280, 336, 76, 28}, 1);
    add_overlay_element(f, Id::kSave, "保存", Look::kPrimary, live && !is_space_only(edit_content),
                        false, {368, 336, 76, 28}, 1);
}

void NativeClipboardPanel::Impl::add_discard_dialog() {
    NativePanelFrame& f = frame;
    f.input_field = false;
    disable_elements(f);
    add_fill_rect(f, Colour::kDim, std::nullopt, 0, {0, 0, kWidth, kHeight}).overlay = true;
    add_fill_rect(f, Colour::kWhite, Colour::kBorder, 8, {88, 155, 304, 130}).overlay = true;
    // add_text leaves the overlay flag alone, so it is set below to put the question in the same
    // layer as its box.
    PanelDrawCommand& question =
        add_text(f, "放弃本次编辑？", Colour::kText, 15, {108, 173, 264, 32});
    question.overlay = true;
    // Both answers are enabled without asking interactive(), unlike the other overlays' buttons,
    // so the question can be answered even while the panel is not interactive.
    add_overlay_element(f, Id::kKeepEditing, "继续编辑", Look::kPlain, true, false,
                        {170, 235, 90, 30}, 1);
    add_overlay_element(f, Id::kDiscard, "放弃", Look::kPrimary, true, false, {276, 235, 90, 30},
                        1);
}

}  // namespace Tesselink::Linux
