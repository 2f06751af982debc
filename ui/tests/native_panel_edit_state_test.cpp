/*
 * Checks how a panel's text field edits its content: caret and selection, undo and redo, which
 * bytes it accepts, its size limits, and which event an input produces for the panel. The helpers
 * build an edit state from a published frame, feed it one step at a time and shorten the resulting
 * event to a string. A large table runs step sequences and compares the whole state afterwards.
 * The remaining tests cover fields that are not live, frames published again over an edited state,
 * and undo entries pushed from outside.
 */
#include "ui/native_panel_edit_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/keysyms.h"

namespace Tesselink::Linux {
namespace {

constexpr std::uint32_t kShift = Keys::kShiftMask;
constexpr std::uint32_t kControl = Keys::kControlMask;
constexpr std::uint32_t kAlt = Keys::kMod1Mask;

// Casts a signed key constant to the unsigned type that the steps and edit_panel_text take, which
// spares the table a cast in every row.
std::uint32_t sym(std::int32_t keysym) {
    return static_cast<std::uint32_t>(keysym);
}

// One input to the field: a key (with modifiers) or an insertion of raw bytes.
struct Step {
    // Selects which of the other members count: when true only bytes is used, otherwise only
    // keysym and modifiers.
    bool insert = false;
    // Latin-1 characters are their own keysym, so 0xE9 types C3 A9. Other characters use 0x1000000
    // plus the code point: 0x1004E2D types U+4E2D.
    std::uint32_t keysym = 0;
    std::uint32_t modifiers = 0;
    std::string bytes;
};

Step press(std::uint32_t keysym, std::uint32_t modifiers = 0) {
    return {false, keysym, modifiers, {}};
}
Step insert(std::string bytes) {
    return {true, 0, 0, std::move(bytes)};
}

// The shapes differ in line handling and in limits. Return inserts a line feed in the multi-line
// field but stays a key in the ordinary one, and the multi-line clipboard field takes 90000 bytes
// where the ordinary one stops at 65536.
enum class Field { kOrdinary, kMultiline, kLongClipboard };

// Loads the text through assign, as a published frame would. The caret ends up behind the last
// character, with empty undo and redo lists.
NativePanelEditState field(Field shape, const std::string& text) {
    NativePanelFrame frame;
    frame.kind = shape == Field::kLongClipboard ? PanelKind::kClipboard : PanelKind::kSymbols;
    // summary compares every event with this 3 and 9, so the numbers must be changed in both
    // places together.
    frame.panel_generation = 3;
    frame.panel_revision = 9;
    frame.alive = make_shared_flag(true);
    frame.input_field = true;
    frame.input_multiline = shape != Field::kOrdinary;
    frame.input_text = text;
    NativePanelEditState state;
    state.assign(frame);
    return state;
}

// Keys go in as presses, never as releases; the release case has its own check further down.
std::optional<NativePanelEvent> apply(NativePanelEditState& state, const Step& step) {
    return step.insert ? insert_panel_text(state, step.bytes)
                       : edit_panel_text(state, step.keysym, true, step.modifiers);
}

// "" for no event, "text:<text>", "key:<keysym>" or "close".
std::string summary(const std::optional<NativePanelEvent>& event) {
    // Besides shortening the event this checks that it names the frame the state was built from.
    // The checks are not fatal, so the string is returned even when one fails.
    if (!event) return "";
    EXPECT_EQ(event->panel_generation, 3u);
    EXPECT_EQ(event->panel_revision, 9u);
    switch (event->kind) {
        case NativePanelEvent::kTextChanged:
            return "text:" + event->text;
        case NativePanelEvent::kKey:
            EXPECT_TRUE(event->down);
            return "key:" + std::to_string(event->keysym);
        case NativePanelEvent::kCloseRequest:
            return "close";
        default:
            // No row expects such a string, so an event of an unforeseen kind fails the comparison
            // and shows its number.
            return "kind " + std::to_string(event->kind);
    }
}

// The count is in pieces, not bytes: 30000 times the three-byte kHan makes 90000 bytes.
std::string repeat(const std::string& piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

std::vector<Step> times(std::size_t count, const Step& step) {
    return std::vector<Step>(count, step);
}

// Takes the first list by value and appends to that copy, so the caller's list stays as it was.
std::vector<Step> join(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string kHan = "\xE4\xB8\xAD";  // U+4E2D, three bytes
const std::string kA = "a";

TEST(NativePanelEditState, EditsTextCaretAndAnchorKeyByKey) {
    // One row holds the starting state, the steps and the state wanted afterwards. Rows don't
    // depend on each other, as every one starts from a new state.
    struct Case {
        const char* name;
        Field shape;
        std::string text;
        // Byte offset into the UTF-8 text, not a character count: behind "a" and one three-byte
        // character it is 4, and one step left takes it to 1.
        std::uint64_t caret;
        // The other end of the selection. Equal to the caret it means that nothing is selected; a
        // plain move sets both, while Shift+Left from 4 leaves the anchor at 4 and moves the caret
        // to 1.
        std::uint64_t anchor;
        std::vector<Step> steps;
        std::string want_text;
        std::uint64_t want_caret;
        std::uint64_t want_anchor;
        // An insertion that is refused gives no event, but a key that edits nothing is still
        // handed on as a key: BackSpace at 0 gives "key:65288".
        std::string want_event;  // of the last step
        // The history keeps 32 entries. After 33 typed letters the oldest entry is gone, so 32
        // undos lead back to "q" and not to the empty text; the 33rd finds nothing and comes out
        // as "key:122".
        std::size_t want_undo;
        // Undone states wait here for Control+Y or Control+Shift+Z. Typing "d" after an undo
        // empties the list, so the following Control+Y changes nothing and is handed on as
        // "key:121".
        std::size_t want_redo;
    };
    // Exactly the limit of the ordinary field. One more byte is refused as a whole, while a text
    // of 65535 bytes still takes one.
    const std::string full = repeat(kA, 65536);
    // Separates the two limits of the clipboard field: 32768 of these are 131072 bytes, which is
    // still allowed, but also 65536 UTF-16 units, so not even one "a" fits behind them.
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: four bytes, two UTF-16 units
    // Insertions are taken whole or not at all: in the cut-short row even the valid leading "x"
    // stays out. The NUL row passes a length of 3, because a string built from the bare literal
    // would end before the NUL. Literals such as "a\xC3\xA9" "b" are split because the hex escape
    // would otherwise swallow the "b". Control+A changes only the selection and records no undo,
    // so typing "x" over it leaves a single entry.
    const Case cases[] = {
        {"one- then three-byte character",
         Field::kOrdinary,
         "",
         0,
         0,
         {press('a'), press(0x1004E2D)},
         "a" + kHan,
         4,
         4,
         "text:a" + kHan,
         2,
         0},
        {"Left steps over the three bytes",
         Field::kOrdinary,
         "a" + kHan,
         4,
         4,
         {press(sym(Keys::kLeft))},
         "a" + kHan,
         1,
         1,
         "key:65361",
         0,
         0},
        {"second Left reaches 0",
         Field::kOrdinary,
         "a" + kHan,
         4,
         4,
         {press(sym(Keys::kLeft)), press(sym(Keys::kLeft))},
         "a" + kHan,
         0,
         0,
         "key:65361",
         0,
         0},
        {"Left stops at 0",
         Field::kOrdinary,
         "a",
         0,
         0,
         {press(sym(Keys::kLeft))},
         "a",
         0,
         0,
         "key:65361",
         0,
         0},
        {"Right steps over the three bytes",
         Field::kOrdinary,
         kHan + "a",
         0,
         0,
         {press(sym(Keys::kRight))},
         kHan + "a",
         3,
         3,
         "key:65363",
         0,
         0},
        {"Shift+Left selects one character",
         Field::kOrdinary,
         "a" + kHan,
         4,
         4,
         {press(sym(Keys::kLeft), kShift)},
         "a" + kHan,
         1,
         4,
         "key:65361",
         0,
         0},
        {"Home with Control still navigates",
         Field::kOrdinary,
         "abc",
         3,
         3,
         {press(sym(Keys::kHome), kControl)},
         "abc",
         0,
         0,
         "key:65360",
         0,
         0},
        {"BackSpace at 1 removes the first character",
         Field::kOrdinary,
         "a" + kHan,
         1,
         1,
         {press(sym(Keys::kBackSpace))},
         kHan,
         0,
         0,
         "text:" + kHan,
         1,
         0},
        {"BackSpace at 0 is a key and records nothing",
         Field::kOrdinary,
         "a" + kHan,
         0,
         0,
         {press(sym(Keys::kBackSpace))},
         "a" + kHan,
         0,
         0,
         "key:65288",
         0,
         0},
        {"BackSpace removes a selection",
         Field::kOrdinary,
         "abcd",
         1,
         3,
         {press(sym(Keys::kBackSpace))},
         "ad",
         1,
         1,
         "text:ad",
         1,
         0},
        {"Delete removes the next character",
         Field::kOrdinary,
         "a" + kHan + "b",
         1,
         1,
         {press(sym(Keys::kDelete))},
         "ab",
         1,
         1,
         "text:ab",
         1,
         0},
        {"Delete at the end is a key",
         Field::kOrdinary,
         "ab",
         2,
         2,
         {press(sym(Keys::kDelete))},
         "ab",
         2,
         2,
         "key:65535",
         0,
         0},
        {"Control+A then a character replaces all",
         Field::kOrdinary,
         "a" + kHan,
         1,
         1,
         {press('a', kControl), press('x')},
         "x",
         1,
         1,
         "text:x",
         1,
         0},
        {"undo restores text, caret and anchor",
         Field::kOrdinary,
         "abc",
         1,
         2,
         {press('x'), press('z', kControl)},
         "abc",
         1,
         2,
         "text:abc",
         0,
         1},
        {"Control+Y redoes",
         Field::kOrdinary,
         "ab",
         2,
         2,
         {press('c'), press('z', kControl), press('y', kControl)},
         "abc",
         3,
         3,
         "text:abc",
         1,
         0},
        {"Control+Shift+Z redoes",
         Field::kOrdinary,
         "ab",
         2,
         2,
         {press('c'), press('z', kControl), press('Z', kControl | kShift)},
         "abc",
         3,
         3,
         "text:abc",
         1,
         0},
        {"a new insertion empties redo",
         Field::kOrdinary,
         "ab",
         2,
         2,
         {press('c'), press('z', kControl), press('d'), press('y', kControl)},
         "abd",
         3,
         3,
         "key:121",
         1,
         0},
        {"undo with nothing recorded is a key",
         Field::kOrdinary,
         "ab",
         2,
         2,
         {press('z', kControl)},
         "ab",
         2,
         2,
         "key:122",
         0,
         0},
        {"33 changes, 33 undos", Field::kOrdinary, "", 0, 0,
         join(times(33, press('q')), times(33, press('z', kControl))), "q", 1, 1, "key:122", 0, 32},
        {"overlong NUL refused",
         Field::kOrdinary,
         "ab",
         1,
         1,
         {insert("\xC0\x80")},
         "ab",
         1,
         1,
         "",
         0,
         0},
        {"surrogate refused",
         Field::kOrdinary,
         "ab",
         1,
         1,
         {insert("\xED\xA0\x80")},
         "ab",
         1,
         1,
         "",
         0,
         0},
        {"lone continuation refused",
         Field::kOrdinary,
         "ab",
         1,
         1,
         {insert("\x80")},
         "ab",
         1,
         1,
         "",
         0,
         0},
        {"above U+10FFFF refused",
         Field::kOrdinary,
         "ab",
         1,
         1,
         {insert("\xF4\x90\x80\x80")},
         "ab",
         1,
         1,
         "",
         0,
         0},
        {"cut-short sequence refused",
         Field::kOrdinary,
         "ab",
         1,
         1,
         {insert("x\xE4\xB8")},
         "ab",
         1,
         1,
         "",
         0,
         0},
        {"NUL refused",
         Field::kOrdinary,
         "ab",
         1,
         1,
         {insert(std::string("x\0y", 3))},
         "ab",
         1,
         1,
         "",
         0,
         0},
        {"C3 A9 taken",
         Field::kOrdinary,
         "ab",
         1,
         1,
         {insert("\xC3\xA9")},
         "a\xC3\xA9"
         "b",
         3,
         3,
         "text:a\xC3\xA9"
         "b",
         1,
         0},
        {"empty insertion deletes the selection",
         Field::kOrdinary,
         "abc",
         0,
         2,
         {insert("")},
         "c",
         0,
         0,
         "text:c",
         1,
         0},
        {"Latin-1 keysym types itself",
         Field::kOrdinary,
         "",
         0,
         0,
         {press(0xE9)},
         "\xC3\xA9",
         2,
         2,
         "text:\xC3\xA9",
         1,
         0},
        {"DEL keysym types nothing",
         Field::kOrdinary,
         "",
         0,
         0,
         {press(0x7F)},
         "",
         0,
         0,
         "key:127",
         0,
         0},
        {"Unicode keysym of a C1 control types nothing",
         Field::kOrdinary,
         "",
         0,
         0,
         {press(0x1000085)},
         "",
         0,
         0,
         "key:16777349",
         0,
         0},
        {"Alt+a is a key",
         Field::kOrdinary,
         "",
         0,
         0,
         {press('a', kAlt)},
         "",
         0,
         0,
         "key:97",
         0,
         0},
        {"ordinary field full at 65536 bytes",
         Field::kOrdinary,
         full,
         65536,
         65536,
         {insert("b")},
         full,
         65536,
         65536,
         "",
         0,
         0},
        {"ordinary field takes its last byte",
         Field::kOrdinary,
         repeat(kA, 65535),
         65535,
         65535,
         {press('b')},
         repeat(kA, 65535) + "b",
         65536,
         65536,
         "text:" + repeat(kA, 65535) + "b",
         1,
         0},
        {"ordinary field refuses 90000 bytes",
         Field::kOrdinary,
         "",
         0,
         0,
         {insert(repeat(kHan, 30000))},
         "",
         0,
         0,
         "",
         0,
         0},
        {"large clipboard field takes 90000 bytes",
         Field::kLongClipboard,
         "",
         0,
         0,
         {insert(repeat(kHan, 30000))},
         repeat(kHan, 30000),
         90000,
         90000,
         "text:" + repeat(kHan, 30000),
         1,
         0},
        {"large clipboard field stops at 65536 units",
         Field::kLongClipboard,
         repeat(emoji, 32768),
         131072,
         131072,
         {insert("a")},
         repeat(emoji, 32768),
         131072,
         131072,
         "",
         0,
         0},
        {"large clipboard field refuses 262145 bytes",
         Field::kLongClipboard,
         "",
         0,
         0,
         {insert(repeat(kA, 262145))},
         "",
         0,
         0,
         "",
         0,
         0},
        {"Return in a single-line field is a key",
         Field::kOrdinary,
         "ab",
         1,
         1,
         {press(sym(Keys::kReturn))},
         "ab",
         1,
         1,
         "key:65293",
         0,
         0},
        {"Return in a multi-line field inserts a line feed",
         Field::kMultiline,
         "ab",
         1,
         1,
         {press(sym(Keys::kReturn))},
         "a\nb",
         2,
         2,
         "text:a\nb",
         1,
         0},
        {"Up is a key and moves nothing",
         Field::kOrdinary,
         "abc",
         1,
         2,
         {press(sym(Keys::kUp))},
         "abc",
         1,
         2,
         "key:65362",
         0,
         0},
        {"Escape asks to close",
         Field::kOrdinary,
         "abc",
         1,
         1,
         {press(sym(Keys::kEscape))},
         "abc",
         1,
         1,
         "close",
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativePanelEditState state = field(c.shape, c.text);
        // Replaces the caret that assign put at the end. The values are written without any check,
        // so a row must name offsets that lie between characters.
        state.caret = c.caret;
        state.anchor = c.anchor;
        std::optional<NativePanelEvent> last;
        // Every step overwrites the event of the one before. In a row with several steps the
        // earlier ones are checked only through the state they leave.
        for (const Step& step : c.steps) last = apply(state, step);
        EXPECT_EQ(state.text, c.want_text);
        EXPECT_EQ(state.caret, c.want_caret);
        EXPECT_EQ(state.anchor, c.want_anchor);
        EXPECT_EQ(summary(last), c.want_event);
        EXPECT_EQ(state.undo.size(), c.want_undo);
        EXPECT_EQ(state.redo.size(), c.want_redo);
    }
}

// The spoiled states split in two. Without a live panel nothing comes back at all, not even for
// Escape. With a live panel that has no field typing is dropped, but Escape still asks to close.
TEST(NativePanelEditState, TakesNothingWithoutALiveFieldOrForAKeyUp) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*spoil)(NativePanelEditState&);
        std::string key_event;  // what Escape gives
    };
    const Case cases[] = {
        {"no panel", [](NativePanelEditState& s) { s.frame.panel_generation = 0; }, ""},
        {"withdrawn", [](NativePanelEditState& s) { s.frame.alive->store(false); }, ""},
        {"no alive flag", [](NativePanelEditState& s) { s.frame.alive.reset(); }, ""},
        // Escape still closes a panel without a field.
        {"no field", [](NativePanelEditState& s) { s.frame.input_field = false; }, "close"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativePanelEditState state = field(Field::kOrdinary, "ab");
        c.spoil(state);
        EXPECT_EQ(insert_panel_text(state, "x"), std::nullopt);
        EXPECT_EQ(edit_panel_text(state, 'x', true, 0), std::nullopt);
        EXPECT_EQ(summary(edit_panel_text(state, sym(Keys::kEscape), true, 0)), c.key_event);
        EXPECT_EQ(state.text, "ab");
        // An input that is dropped must not record an undo entry either, or a later undo would
        // appear to do nothing.
        EXPECT_TRUE(state.undo.empty());
    }
    // The field is live here, so it is the false for "down" alone that makes both calls return
    // nothing.
    NativePanelEditState state = field(Field::kOrdinary, "ab");
    EXPECT_EQ(edit_panel_text(state, 'x', false, 0), std::nullopt);
    EXPECT_EQ(edit_panel_text(state, sym(Keys::kEscape), false, 0), std::nullopt);
}

TEST(NativePanelEditState, RepublishedTextKeepsTheCaretAndANewTextMovesIt) {
    NativePanelEditState state = field(Field::kOrdinary, "abc");
    // The caret starts at 3, behind "abc", and goes to 2. The "x" therefore lands before the "c".
    ASSERT_TRUE(edit_panel_text(state, sym(Keys::kLeft), true, 0));
    ASSERT_TRUE(insert_panel_text(state, "x"));  // "abxc", caret 3
    // Plays a panel that publishes the edited text again under a higher revision, as the answer to
    // the change.
    NativePanelFrame view = state.frame;
    view.panel_revision = 10;
    view.input_text = "abxc";
    state.assign(view);
    // The published text equals the edited one, so caret and anchor stay inside "abxc". Moving to
    // the end would give 4 and disturb someone typing in the middle.
    EXPECT_EQ(state.caret, 3u);
    EXPECT_EQ(state.anchor, 3u);
    EXPECT_EQ(state.undo.size(), 1u);
    EXPECT_EQ(state.frame.panel_revision, 10u);

    view.panel_revision = 11;
    view.input_text = "other";
    state.assign(view);
    EXPECT_EQ(state.text, "other");
    // This text differs from the edited one, so the old offsets mean nothing in it and both move
    // to its end, at 5.
    EXPECT_EQ(state.caret, 5u);
    EXPECT_EQ(state.anchor, 5u);
    EXPECT_EQ(state.undo.size(), 1u);  // same field: the history stays

    struct Case {
        const char* name;
        void (*change)(NativePanelFrame&);
    };
    // Generation, kind and field_id together tell one field from another. Changing any one of them
    // must drop the history, so that an undo cannot bring text from one field into another.
    const Case others[] = {
        {"another generation", [](NativePanelFrame& f) { ++f.panel_generation; }},
        {"another kind", [](NativePanelFrame& f) { f.kind = PanelKind::kClipboard; }},
        {"another field", [](NativePanelFrame& f) { ++f.field_id; }},
    };
    for (const auto& c : others) {
        SCOPED_TRACE(c.name);
        // Works on a copy, so every case starts with the one undo entry that the edits above have
        // left.
        NativePanelEditState other = state;
        NativePanelFrame next = view;
        c.change(next);
        // The text stays "other" in these cases. Starting from 1 is what shows that the caret goes
        // to 5 for a new field even when its text is the same.
        other.caret = 1;
        other.assign(next);
        EXPECT_EQ(other.text, "other");
        EXPECT_EQ(other.caret, 5u);
        EXPECT_TRUE(other.undo.empty());
        EXPECT_TRUE(other.redo.empty());
    }
}

TEST(NativePanelEditState, PushedUndoIsUndoneAndEmptiesRedo) {
    NativePanelEditState state = field(Field::kOrdinary, "abc");
    ASSERT_TRUE(insert_panel_text(state, "d"));
    // Taking back the "d" leaves "abc" with the caret at 3 and one redo entry, which the push
    // below has to remove.
    ASSERT_TRUE(edit_panel_text(state, 'z', true, kControl));
    ASSERT_EQ(state.redo.size(), 1u);
    // Selects the whole text, caret 3 and anchor 0, so that the restored state can be told from a
    // plain caret at either end.
    state.anchor = 0;
    // Has to come before the text is changed: it records the state as it is at the call. Pushed
    // afterwards, the undo would restore "c".
    push_panel_undo(state);
    state.text = "c";
    state.caret = state.anchor = 0;
    EXPECT_TRUE(state.redo.empty());
    ASSERT_TRUE(edit_panel_text(state, 'z', true, kControl));
    EXPECT_EQ(state.snapshot(), (NativePanelTextSnapshot{"abc", 3, 0}));
}

}  // namespace
}  // namespace Tesselink::Linux
