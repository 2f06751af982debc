/*
 * Turns panel events into changes of the panel's state, jobs for the store and actions for the
 * caller. handle_event() drops events that do not belong to the current frame, then passes text to
 * text_changed(), keys to key() and pointer presses to press(). Changes of view end in
 * rebuild_view(), while work on records and phrases goes through make_job() and submit(). The
 * editor works on its own copy of a record or phrase: open_editor() fills it, save() checks and
 * submits it, and leave_editor() compares it with the signature taken at opening.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "common/ini_codec.h"
#include "panels/clipboard/clipboard_panel_text.h"
#include "panels/clipboard/common_phrase_client.h"
#include "panels/clipboard/native_clipboard_panel_impl.h"

namespace Tesselink::Linux {
namespace {

namespace Id = ClipboardElement;

// X11 keysyms and modifier masks. Shift+Tab commonly arrives as ISO_Left_Tab, 0xFE20, rather than
// as Tab.
constexpr std::uint32_t kReturn = 0xFF0D;
constexpr std::uint32_t kTab = 0xFF09;
constexpr std::uint32_t kLeftTab = 0xFE20;
constexpr std::uint32_t kUp = 0xFF52;
constexpr std::uint32_t kDown = 0xFF54;
constexpr std::uint32_t kShift = 1u << 0;
constexpr std::uint32_t kControl = 1u << 2;
constexpr std::size_t kMaxTag = 10;
constexpr std::size_t kMaxInputCode = 8;

constexpr const char* kContentRefused = "正文不能为空或超过长度限制";
constexpr const char* kTagOrCodeRefused = "标签不能超过 10 字符，输入码应为 1–8 位英文字母";

// True for an empty string too, so save() accepts a phrase without an input code.
bool ascii_letters(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

NativePanelAction settings_page(std::uint32_t page) {
    NativePanelAction action;
    action.type = NativePanelAction::kOpenSettingsPage;
    action.page = page;
    return action;
}

}  // namespace

// Looks only at the frame now shown, so an id that is disabled or not drawn cannot be pressed. The
// pointer leads into frame.items and must not be kept across a rebuild.
const PanelItem* NativeClipboardPanel::Impl::enabled_element(std::uint64_t id) const {
    for (const PanelItem& item : frame.items) {
        if (item.enabled && static_cast<std::uint64_t>(item.id) == id) return &item;
    }
    return nullptr;
}

std::string NativeClipboardPanel::Impl::edit_signature_now() const {
    return make_edit_signature(edit_content, edit_label, edit_input_code, edit_group,
                               edit_code_mode);
}

NativePanelAction NativeClipboardPanel::Impl::handle_event(const NativePanelEvent& event) {
    // Comes before the frame check below because the answer carries the revision stored in
    // copy_revision, and the frame may have been rebuilt since. Clearing awaiting_copy makes a
    // second answer to the same copy do nothing.
    if (event.kind == NativePanelEvent::kCopyFinished) {
        if (is_open() && awaiting_copy && event.panel_generation == frame.panel_generation &&
            event.panel_revision == copy_revision && event.value <= 1) {
            awaiting_copy = false;
            status_text = event.value == 1 ? "已复制" : "复制失败，请重试";
            rebuild_view();
        }
        return {};
    }
    // An event made for an earlier frame is dropped, since its element ids and coordinates may
    // mean something else in the current one.
    if (!is_open() || event.panel_generation != frame.panel_generation ||
        event.panel_revision != frame.panel_revision) {
        return {};
    }
    switch (event.kind) {
        case NativePanelEvent::kCloseRequest:
            // Each close request takes away one layer: first the discard question, which leaves
            // the draft open, then a menu or picker, then the editor. The panel itself closes only
            // when none of these is showing.
            if (confirm_discard) {
                confirm_discard = false;
                rebuild_view();
            } else if (menu_open || picker_open) {
                menu_open = false;
                picker_open = false;
                rebuild_view();
            } else if (!editing) {
                close();
                NativePanelAction closed;
                closed.type = NativePanelAction::kClose;
                return closed;
            } else {
                leave_editor();
            }
            return {};
        case NativePanelEvent::kTextChanged:
            // Text goes ahead of the interactive() check, as text_changed() has conditions of its
            // own.
            text_changed(event.text);
            return {};
        case NativePanelEvent::kItemActivated:
        case NativePanelEvent::kScroll:
        case NativePanelEvent::kKey:
        case NativePanelEvent::kSecondaryPress:
            break;
        default:
            return {};
    }
    if (!interactive()) return {};

    if (event.kind == NativePanelEvent::kScroll) {
        const std::size_t rows = row_count();
        if (editing || menu_open || picker_open || rows == 0) return {};
        const bool grouped = tab == 0 && listing.auto_group;
        // The grouped list starts 38 lower but ends at the same place: 132 + 260 and 94 + 298 are
        // both 392.
        const double top = grouped ? 132 : 94;
        const double height = grouped ? 260 : 298;
        if (!(event.x >= 14 && event.x < 466 && event.y >= top && event.y < top + height))
            return {};
        // Signed arithmetic lets a scroll past the start go below zero before the clamp: row 2
        // with delta -5 gives -3, then 0. The return for zero rows above keeps the upper bound
        // from becoming -1.
        const std::int64_t moved = static_cast<std::int64_t>(scroll) + event.delta;
        scroll = static_cast<std::uint64_t>(
            std::clamp<std::int64_t>(moved, 0, static_cast<std::int64_t>(rows) - 1));
        rebuild_view();
        return {};
    }
    if (event.kind == NativePanelEvent::kKey) return key(event);

    // Value 0 means that no element was hit, so the press only dismisses an open menu or picker.
    if (event.value == 0) {
        if (menu_open || picker_open) {
            menu_open = false;
            picker_open = false;
            rebuild_view();
        }
        return {};
    }
    const PanelItem* found = enabled_element(event.value);
    if (found == nullptr) return {};
    const PanelItem element = *found;  // the frame is rebuilt below
    if (event.kind == NativePanelEvent::kSecondaryPress) {
        // Only list rows have a context menu. The row is selected first because the menu's
        // commands act on `selection`.
        if (!editing && event.value >= Id::kRow && event.value < Id::kRow + row_count()) {
            link_offset = 0;
            selection = static_cast<std::int32_t>(event.value - Id::kRow);
            menu_x = event.x;
            menu_y = event.y;
            menu_open = true;
            rebuild_view();
        }
        return {};
    }
    return press(event, element);
}

void NativeClipboardPanel::Impl::text_changed(std::string text) {
    // The box of the current shape must be able to show the text again.
    if (text.size() > frame.input_text_limit() || !Storage::decode_utf8(text)) return;
    // While a commit or copy is awaited, or something lies over the panel, the text is dropped and
    // not kept for later.
    if (awaiting_commit || awaiting_copy || menu_open || picker_open || confirm_discard) return;
    if (!editing) {
        // A new search gives a new listing, so the old page and scroll position no longer apply.
        // This path does not wait for `busy`, unlike edits to the draft below.
        search_text = std::move(text);
        scroll = 0;
        page = 1;
        refresh();
        return;
    }
    if (busy) return;
    if (edit_focus == Id::kLabelField) {
        edit_label = std::move(text);
    } else if (edit_focus == Id::kCodeField) {
        // A code typed by hand, or emptied by hand, leaves "automatic" mode, so later changes to
        // the content do not overwrite that choice. The mode must be set before the move, which
        // may leave `text` empty.
        edit_code_mode = text.empty() ? "cleared" : "manual";
        edit_input_code = std::move(text);
    } else {
        edit_content = std::move(text);
        if ((creating || edited_phrase) && edit_code_mode == "automatic") reset_input_code();
    }
    // The draft has changed, so the next save must count as a new request.
    request_id.clear();
    rebuild_view();
}

NativePanelAction NativeClipboardPanel::Impl::key(const NativePanelEvent& event) {
    if (!event.down || menu_open || picker_open || confirm_discard) return {};
    // Clearing bit 0x80 maps the keypad's Enter, 0xFF8D, to Return, 0xFF0D.
    const bool is_return = (event.keysym & ~0x80u) == kReturn;
    if (editing) {
        if (is_return && (event.modifiers & kControl) != 0) {
            // Ctrl+Return is sent back through handle_event() as a press on Save, so it works only
            // when the frame shows that element enabled.
            NativePanelEvent save_press = event;
            save_press.kind = NativePanelEvent::kItemActivated;
            save_press.value = Id::kSave;
            return handle_event(save_press);
        }
        if ((event.keysym == kTab || event.keysym == kLeftTab) && (creating || edited_phrase)) {
            const std::uint64_t shift = (event.modifiers & kShift) != 0 ? 1 : 0;
            // Cycles through the ids 60 to 62, adding one step forwards or two steps for
            // backwards. From 60, Tab gives 1 % 3 + 60 = 61 and Shift+Tab gives 2 % 3 + 60 = 62.
            // The formula depends on these id values, so renumbering the fields would break it.
            edit_focus = (edit_focus - 59 + shift) % 3 + 60;
            rebuild_view();
        }
        return {};
    }
    const std::size_t rows = row_count();
    if ((event.keysym == kUp || event.keysym == kDown) && rows > 0) {
        // Wraps at both ends: with 5 rows, Down from 4 gives 0, and Up from 0 gives (0 + 5 - 1) %
        // 5 = 4. Adding `rows` before subtracting keeps the unsigned value from underflowing.
        const std::size_t s = static_cast<std::size_t>(std::max(selection, 0));
        selection = static_cast<std::int32_t>(event.keysym == kDown ? (s + 1) % rows
                                                                    : (s + rows - 1) % rows);
        link_offset = 0;
        bool fits = false;
        for (const PanelItem& item : frame.items) {
            if (static_cast<std::uint64_t>(item.id) != Id::kRow + selection) continue;
            // The row counts as visible only if its whole height lies above the bottom of the
            // clip. A row that the frame does not contain leaves `fits` false, and the list then
            // scrolls to put it first.
            fits = item.clip && item.clip->y + item.clip->height >= item.rect.y + item.rect.height;
            break;
        }
        if (!(fits && static_cast<std::uint64_t>(selection) >= scroll)) {
            scroll = static_cast<std::uint64_t>(selection);
        }
        rebuild_view();
        return {};
    }
    if (is_return) activate_selected(false, {});
    return {};
}

NativePanelAction NativeClipboardPanel::Impl::press(const NativePanelEvent& event,
                                                    const PanelItem& element) {
    const std::uint64_t id = event.value;
    const std::size_t rows = row_count();
    const bool phrase_tab = tab == 1;

    if (id == Id::kScrollBar) {
        // Maps the pointer's place on the bar to the nearest row: with 11 rows, 0.26 of the way
        // down gives floor(10 * 0.26 + 0.5) = 3.
        const double f = std::clamp((event.y - element.rect.y) / element.rect.height, 0.0, 1.0);
        const double n = rows > 1 ? static_cast<double>(rows - 1) : 1.0;
        scroll = static_cast<std::uint64_t>(std::floor(n * f + 0.5));
        rebuild_view();
        return {};
    }
    if (id == Id::kManage && phrase_tab) {
        Job job = make_job(JobKind::manage_phrases);
        const bool known = std::any_of(groups.begin(), groups.end(), [&](const PhraseGroup& group) {
            return group.id == job.group_id;
        });
        // The group may be gone from the current list. The job then names no group instead of one
        // that no longer exists.
        if (!known) job.group_id.clear();
        submit(std::move(job));
        return {};
    }
    if (id == Id::kManage) return settings_page(ClipboardSettingsPage::kClipboard);
    if (id == Id::kEnableRecording) return settings_page(ClipboardSettingsPage::kClipboardOptions);
    if (id == Id::kRetryListing) {
        refresh();
        return {};
    }
    if (id == Id::kClipboardTab || id == Id::kPhraseTab) {
        // Row indexes of one tab mean nothing in the other, so the selection is dropped along with
        // the search and the page.
        selection = -1;
        tab = id == Id::kClipboardTab ? 0 : 1;
        search_text.clear();
        scroll = 0;
        page = 1;
        Job job = make_job(JobKind::load);
        job.write_preferences = true;
        submit(std::move(job));
        return {};
    }
    // The five categories have consecutive ids, and the offset from the first is the category
    // number.
    if (id >= Id::kCategory && id < Id::kCategory + 5) {
        scroll = 0;
        category = static_cast<std::int32_t>(id - Id::kCategory);
        page = 1;
        refresh();
        return {};
    }
    if (id == Id::kContentField || id == Id::kLabelField || id == Id::kCodeField) {
        edit_focus = id;
        rebuild_view();
        return {};
    }
    if (id == Id::kResetCode) {
        reset_input_code();
        request_id.clear();
        rebuild_view();
        return {};
    }
    if (id == Id::kGroupSelector || id == Id::kEditorGroup) {
        picker_open = true;
        rebuild_view();
        return {};
    }
    if (id == Id::kPreviousPage || id == Id::kNextPage) {
        // Counts from the page that was listed, not the one last asked for. The signed value lets
        // Previous on page 1 reach 0, which becomes 1 again, while Next on page 3 of 3 gives 4 and
        // is cut back to 3.
        const std::int64_t p =
            static_cast<std::int64_t>(listing.page) + (id == Id::kNextPage ? 1 : -1);
        page = p > 0 ? static_cast<std::int32_t>(std::min<std::int64_t>(p, listing.page_count)) : 1;
        scroll = 0;
        refresh();
        return {};
    }
    if (id == Id::kMoreGroups) {
        // Moves on by 5 groups in the editor and 8 in the list, and starts over past the end: 12
        // groups in the list give offsets 0, 8, then 0.
        group_offset += editing ? 5 : 8;
        if (group_offset >= groups.size()) group_offset = 0;
        rebuild_view();
        return {};
    }
    if (id == Id::kMoreLinks) {
        if (selection >= 0 && static_cast<std::size_t>(selection) < listing.items.size()) {
            const std::size_t links = listing.items[selection].links.size();
            // Shows the links three at a time and then starts over: 7 links give offsets 0, 3, 6,
            // then 0.
            link_offset = link_offset + 3 < links ? link_offset + 3 : 0;
            rebuild_view();
        }
        return {};
    }
    if (id == Id::kContinuous) {
        continuous = !continuous;
        Job job = make_job(JobKind::load);
        job.write_preferences = true;
        submit(std::move(job));
        return {};
    }
    if (id == Id::kAllGroups) {
        // "All groups" is a filter for the list only; a draft always keeps one particular group.
        if (!editing) {
            group_filter.clear();
            picker_open = false;
            scroll = 0;
            page = 1;
            refresh();
        }
        return {};
    }
    if (id >= Id::kGroup && id < Id::kGroup + groups.size()) {
        // This refers to an element of `groups`, so it is copied into the draft or the filter
        // before anything can reload the list.
        const std::string& chosen = groups[id - Id::kGroup].id;
        picker_open = false;
        if (editing) {
            edit_group = chosen;
            request_id.clear();
            rebuild_view();
        } else {
            group_filter = chosen;
            scroll = 0;
            page = 1;
            refresh();
        }
        return {};
    }
    if (id == Id::kKeepEditing) {
        confirm_discard = false;
        rebuild_view();
        return {};
    }
    if (id == Id::kDiscard) {
        // Closes without comparing signatures, as the user has just answered that question.
        confirm_discard = false;
        close_editor();
        status_text.clear();
        rebuild_view();
        return {};
    }
    if (id == Id::kCancel) {
        leave_editor();
        return {};
    }
    if (id == Id::kSave) {
        save();
        return {};
    }
    if ((id == Id::kEdit || id == Id::kAddPhrase) && selection_valid()) {
        open_editor(id == Id::kAddPhrase);
        return {};
    }
    if (id == Id::kCopy && selection_valid()) {
        activate_selected(true, {});
        return {};
    }
    // These three commands exist only for clipboard records. Pin and top are toggles that read the
    // record's present state, where a negative fixed_position means not pinned; delete keeps the
    // initial `remove`.
    if ((id == Id::kPin || id == Id::kTop || id == Id::kDelete) && !phrase_tab &&
        selection_valid()) {
        Job job = make_job(JobKind::change);
        job.item = listing.items[selection];
        ClipboardChange change = ClipboardChange::remove;
        if (id == Id::kPin) {
            change = job.item.fixed_position < 0 ? ClipboardChange::pin : ClipboardChange::unpin;
        } else if (id == Id::kTop) {
            change = job.item.topped ? ClipboardChange::clear_top : ClipboardChange::move_to_top;
        }
        job.item_action = static_cast<std::int32_t>(change);
        menu_open = false;
        submit(std::move(job));
        return {};
    }
    if (id >= Id::kRow && id < Id::kRow + rows) {
        link_offset = 0;
        selection = static_cast<std::int32_t>(id - Id::kRow);
        activate_selected(false, {});
        return {};
    }
    // The button's menu opens from its lower edge and 120 to the left, while a secondary press
    // opens it at the pointer.
    if (id >= Id::kMore && id < Id::kMore + rows) {
        selection = static_cast<std::int32_t>(id - Id::kMore);
        link_offset = 0;
        menu_x = element.rect.x - 120;
        menu_y = element.rect.y + element.rect.height;
        menu_open = true;
        rebuild_view();
        return {};
    }
    if (id >= Id::kLink && id < Id::kLinkEnd && !phrase_tab && id - Id::kLink < chips.size()) {
        // Each chip stands for a pair of item index and link index. Both are checked against the
        // listing before use, and the item becomes the selection because activate_selected() works
        // from that.
        const auto [j, k] = chips[id - Id::kLink];
        if (j < listing.items.size() && k < listing.items[j].links.size()) {
            selection = static_cast<std::int32_t>(j);
            activate_selected(false, listing.items[j].links[k]);
        }
    }
    return {};
}

// The selection must be valid, as the row is indexed without a check; press() makes sure of it.
// The phrase or record is copied, so a later reload of the list does not alter the draft.
void NativeClipboardPanel::Impl::open_editor(bool creating_phrase) {
    edited_item.reset();
    edited_phrase.reset();
    ++edit_serial;
    creating = creating_phrase;
    editing = true;
    menu_open = false;
    request_id.clear();
    const std::size_t row = static_cast<std::size_t>(selection);
    if (tab == 1) {
        edited_phrase = phrases[row];
        edit_content = edited_phrase->content;
    } else {
        edited_item = listing.items[row];
        edit_content = edited_item->content;
    }
    group_offset = 0;
    edit_focus = Id::kContentField;
    if (edited_phrase) {
        edit_label = edited_phrase->tag;
        edit_input_code = edited_phrase->input_code;
        edit_code_mode = edited_phrase->code_mode;
        edit_group = edited_phrase->group_id;
    } else {
        // A record has no phrase fields, so a phrase made from one starts with no tag, an
        // automatic code and the "pasteboard" group.
        edit_label.clear();
        edit_input_code.clear();
        edit_code_mode = "automatic";
        edit_group = "pasteboard";
    }
    // The code must be filled in before the signature is taken, or it would count as an edit and
    // an untouched draft would ask before closing.
    if (creating) reset_input_code();
    edit_signature = edit_signature_now();
    if (creating) {
        Job job = make_job(JobKind::new_phrase);
        job.phrases_tab = true;
        submit(std::move(job));
    } else {
        rebuild_view();
    }
}

// A refused draft stays open with a message, and no job is submitted. Space is trimmed only to
// test whether the content is empty: the job gets the content as typed, but the input code in its
// trimmed form.
void NativeClipboardPanel::Impl::save() {
    const bool phrase = creating || edited_phrase.has_value();
    const std::size_t limit = phrase ? kPhraseContentUnits : kRecordContentUnits;
    if (trim_unicode_space(edit_content).empty() || !editor_can_hold(edit_content, limit)) {
        status_text = kContentRefused;
        rebuild_view();
        return;
    }
    const std::string code = trim_unicode_space(edit_input_code);
    // The tag is measured in UTF-16 units, so a character outside the basic plane, such as most
    // emoji, counts as two of the ten.
    if (phrase && (utf16_length(edit_label) > kMaxTag || code.size() > kMaxInputCode ||
                   !ascii_letters(code))) {
        status_text = kTagOrCodeRefused;
        rebuild_view();
        return;
    }
    Job job = make_job(phrase ? JobKind::save_phrase : JobKind::change);
    job.item_action = static_cast<std::int32_t>(ClipboardChange::edit);
    job.text = edit_content;
    if (phrase) {
        job.group_id = edit_group;
        job.tag = edit_label;
        job.input_code = code;
        job.code_mode = edit_code_mode;
        // Saving the same draft again reuses the id, so repeated attempts carry one request id;
        // edits to the draft clear it.
        if (request_id.empty()) request_id = new_request_id();
        job.request_id = request_id;
    }
    if (edited_item) job.item = *edited_item;
    if (edited_phrase) job.phrase = *edited_phrase;
    if (creating) {
        job.phrases_tab = true;
        // A new phrase takes its account from the listing on show. An empty scope is passed on as
        // "guest" in listed_scope, while account_key stays empty.
        job.account_key = listing.scope;
        job.account_digest = listing.fingerprint;
        job.listed_scope = listing.scope.empty() ? "guest" : listing.scope;
    }
    submit(std::move(job));
}

void NativeClipboardPanel::Impl::leave_editor() {
    // While a job is running the request to leave is ignored and the draft stays open.
    if (busy) return;
    // Compares the draft with its state at opening instead of keeping a changed flag, so a tag
    // typed and then deleted again raises no question.
    if (edit_signature_now() != edit_signature) {
        confirm_discard = true;
        rebuild_view();
        return;
    }
    close_editor();
    status_text.clear();
    rebuild_view();
}

// Works on the selected row, so callers set `selection` first; with no valid selection nothing
// happens. An empty `link` means that no particular link of the item was chosen.
void NativeClipboardPanel::Impl::activate_selected(bool copy, std::string link) {
    if (!selection_valid()) return;
    Job job = make_job(JobKind::activate);
    job.copy = copy;
    job.link = std::move(link);
    if (tab == 1) {
        // The job takes the phrase or record itself, not its index, so it does not depend on the
        // row order staying the same.
        job.phrase = phrases[static_cast<std::size_t>(selection)];
    } else {
        job.item = listing.items[static_cast<std::size_t>(selection)];
    }
    menu_open = false;
    submit(std::move(job));
}

}  // namespace Tesselink::Linux
