/*
 * Opens a soft keyboard panel, presses its keys through events and compares the returned action
 * and the changed frame with the expected ones. The fixture looks a key up by the text it shows at
 * that moment, so a press of "A" needs shift or caps lock first. Events name the generation and
 * revision of a frame, and the tests expect a click with a mismatch in either to be ignored. The
 * key tables behind the layouts are checked apart, without a panel.
 */
#include "ui/native_keyboard_panel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ui/tests/refused_open_cases.h"

namespace Tesselink::Linux {
namespace {

class SoftKeyboard : public ::testing::Test {
public:
    // Generation 3 is fixed here, and the tests below write 3 into the events they build by hand.
    void open(NativeKeyboardLayout layout = KeyboardLayout::kFull) {
        keyboard.open(3, make_shared_flag(true), false, 0, 0, 1.0, layout);
        ASSERT_EQ(keyboard.frame().panel_generation, 3u);
    }

    // The identifier of the item showing `text`; 0 when none does.
    std::uint64_t item(const std::string& text) const {
        for (const PanelItem& shown : keyboard.frame().items) {
            if (shown.text == text) return static_cast<std::uint64_t>(shown.id);
        }
        return 0;
    }

    // A label that is not on screen gives id 0: the failure is recorded under that label, and the
    // event still goes out.
    NativePanelAction press(const std::string& text) {
        const std::uint64_t id = item(text);
        EXPECT_NE(id, 0u) << text;
        return activate(id);
    }

    // Reads generation and revision from the frame just before sending, so this click is never
    // stale. Tests of stale clicks fill in the event themselves.
    NativePanelAction activate(std::uint64_t id) {
        NativePanelEvent event;
        event.kind = NativePanelEvent::kItemActivated;
        event.panel_generation = keyboard.frame().panel_generation;
        event.panel_revision = keyboard.frame().panel_revision;
        event.value = id;
        return keyboard.handle_event(event);
    }

    NativeKeyboardPanel keyboard;
};

NativePanelAction key(std::uint32_t keysym, std::uint32_t modifiers = 0) {
    NativePanelAction action;
    action.type = NativePanelAction::kSendKey;
    action.keysym = keysym;
    action.modifiers = modifiers;
    return action;
}

TEST_F(SoftKeyboard, RefusedOpensLeaveTheDefaultFrame) {
    // One keyboard goes through all the cases without a reset, so a refused open must not leave
    // anything for the next case to find either.
    for (const Testing::RefusedOpen& c : Testing::refused_opens()) {
        SCOPED_TRACE(c.name);
        keyboard.open(c.generation, c.alive, false, 0, 0, c.scale, KeyboardLayout::kFull);
        EXPECT_EQ(keyboard.frame().panel_generation, 0u);
        EXPECT_TRUE(keyboard.frame().items.empty());
        EXPECT_EQ(keyboard.frame().width, 480);
    }
}

TEST_F(SoftKeyboard, LayoutsAndTheirGeometry) {
    struct Case {
        NativeKeyboardLayout layout;
        double width, height;
        std::size_t keys;
    };
    // Layout 7 must come out exactly like layout 0, with 56 keys, and not as an empty or refused
    // panel.
    for (const Case& c : {Case{1, 380, 330, 13}, Case{0, 740, 288, 56}, Case{7, 740, 288, 56}}) {
        SCOPED_TRACE(c.layout);
        open(c.layout);
        EXPECT_EQ(keyboard.frame().width, c.width);
        EXPECT_EQ(keyboard.frame().height, c.height);
        EXPECT_EQ(keyboard.frame().items.size(), c.keys);
        EXPECT_EQ(keyboard.frame().title, "软键盘");
        EXPECT_EQ(keyboard.frame().kind, PanelKind::kSoftKeyboard);
    }
    open();
    const auto& items = keyboard.frame().items;
    // A key of span 2 in a row of 30 units gets 716 * 2 / 30 - 4, about 43.7. Back has span 4 and
    // gets about 91.5, and 13 * 2 + 4 fills the 30.
    EXPECT_EQ(items[0].rect, (PanelRect{14, 48, (740.0 - 24) * 2 / 30 - 4, 38}));
    EXPECT_EQ(items[13].text, "Back");
    EXPECT_DOUBLE_EQ(items[13].rect.width, (740.0 - 24) * 4 / 30 - 4);
    // Item 14 starts the second row: a key height of 38 plus a gap of 4 puts it 42 below the
    // first.
    EXPECT_EQ(items[14].rect.y, 48 + 42);
    EXPECT_EQ(items[0].text, "`");
    EXPECT_EQ(items[0].radius, 4);
    EXPECT_EQ(items[0].opacity, 0.45);
    EXPECT_EQ(items[0].alignment, 1);
    EXPECT_EQ(items[0].font_size, 13);
    EXPECT_NE(item("空格"), 0u);
}

TEST_F(SoftKeyboard, ShiftAndCapsLockDecideTheLetter) {
    open();
    EXPECT_EQ(press("Shift"), NativePanelAction{});
    // Item ids start at 1 and follow the order of the items, hence the - 1 when an id becomes an
    // index.
    EXPECT_TRUE(keyboard.frame().items[item("Shift") - 1].selected);
    EXPECT_NE(item("A"), 0u);  // letters show capitals while shift is on
    EXPECT_EQ(press("A"), key(65, 1));
    // Shift lasts for one letter. The next press finds "a" again and sends 97 without a modifier.
    EXPECT_FALSE(keyboard.frame().items[item("Shift") - 1].selected);
    EXPECT_EQ(press("a"), key(97));

    EXPECT_EQ(press("Caps"), NativePanelAction{});
    EXPECT_TRUE(keyboard.frame().items[item("Caps") - 1].selected);
    EXPECT_EQ(press("A"), key(65, 1));
    press("Shift");
    // With caps lock on, shift turns the letter back to lower case, so neither the label nor the
    // modifier shows a shift.
    EXPECT_EQ(press("a"), key(97));
    EXPECT_TRUE(keyboard.frame().items[item("Caps") - 1].selected);  // caps lock stays
}

TEST_F(SoftKeyboard, NamedSymbolAndKeypadKeys) {
    open();
    EXPECT_EQ(press("2"), key('2'));
    press("Shift");
    EXPECT_EQ(press("@"), key('@', 1));
    // No modifier is expected here: the "@" before it has used up the shift.
    EXPECT_EQ(press("Del"), key(0xFFFF));
    EXPECT_EQ(press("Back"), key(0xFF08));
    EXPECT_EQ(press("Tab"), key(0xFF09));
    EXPECT_EQ(press("Enter"), key(0xFF0D));
    EXPECT_EQ(press("空格"), key(32));
    const std::uint64_t before = keyboard.frame().panel_revision;
    EXPECT_EQ(press("Esc").type, NativePanelAction::kClose);
    EXPECT_EQ(keyboard.frame().panel_generation, 3u);  // the host closes it
    EXPECT_EQ(keyboard.frame().panel_revision, before + 1);

    open(KeyboardLayout::kNineKey);
    // The digit keys with letters send 0x1000 plus the digit's character code, so "2 abc" gives
    // 0x1000 + 0x32. The "1" key sends the plain 49.
    EXPECT_EQ(press("2 abc"), key(0x1032));
    EXPECT_EQ(press("9 wxyz"), key(0x1039));
    EXPECT_EQ(press("1"), key(49));
    EXPECT_EQ(press("Back"), key(0xFF08));
}

TEST_F(SoftKeyboard, LayoutSwitchClearsShiftAndKeepsCapsLock) {
    open();
    press("Caps");
    press("Shift");
    press("9键");
    EXPECT_EQ(keyboard.frame().items.size(), 13u);
    press("26键");
    EXPECT_EQ(keyboard.frame().items.size(), 56u);
    EXPECT_TRUE(keyboard.frame().items[item("Caps") - 1].selected);
    EXPECT_FALSE(keyboard.frame().items[item("Shift") - 1].selected);
    EXPECT_EQ(press("A"), key(65, 1));
}

// The backend reports clicks against the revision it shows; a key that changes no key
// must not make the next click, sent before the backend heard of it, stale.
TEST_F(SoftKeyboard, OnlyKeysThatChangeTheKeysRaiseTheRevision) {
    struct Case {
        const char* key;
        bool raises;
    };
    for (const Case& c :
         {Case{"n", false}, Case{"2", false}, Case{"空格", false}, Case{"Back", false},
          Case{"Shift", true}, Case{"Caps", true}, Case{"9键", true}, Case{"Esc", true}}) {
        SCOPED_TRACE(c.key);
        // Opening again for every case brings back the full layout, which the 9键 case leaves.
        open();
        const std::uint64_t before = keyboard.frame().panel_revision;
        (void)press(c.key);
        EXPECT_EQ(keyboard.frame().panel_revision, before + (c.raises ? 1 : 0));
    }

    open();
    const std::uint64_t shown = keyboard.frame().panel_revision;
    EXPECT_EQ(press("n"), key('n'));
    NativePanelEvent next;
    next.kind = NativePanelEvent::kItemActivated;
    next.panel_generation = 3;
    // This click carries the revision from before "n" was pressed. It must still count, because
    // typing "n" left the revision as it was.
    next.panel_revision = shown;
    next.value = item("i");
    EXPECT_EQ(keyboard.handle_event(next), key('i'));

    // After shift the letters show capitals: a click on the lower-case frame is stale.
    press("Shift");
    // Taken while shift is on. Pressing "A" then releases shift and changes the labels, which
    // raises the revision once more and makes this value stale.
    const std::uint64_t shifted = keyboard.frame().panel_revision;
    EXPECT_EQ(press("A"), key('A', 1));
    next.panel_revision = shifted;
    EXPECT_EQ(keyboard.handle_event(next), NativePanelAction{});
}

TEST_F(SoftKeyboard, StaleAndUnknownEventsChangeNothing) {
    open();
    const std::uint64_t revision = keyboard.frame().panel_revision;
    const std::uint64_t a = item("a");
    NativePanelEvent event;
    event.kind = NativePanelEvent::kItemActivated;
    event.panel_generation = 3;
    event.panel_revision = revision;
    event.value = a;
    struct Case {
        const char* name;
        NativePanelEvent event;
    };
    // Every variant spoils one part of a valid click. A revision that is too high is refused like
    // an old one, and 57 is one past the 56 keys.
    NativePanelEvent stale_revision = event, stale_generation = event, zero = event, past = event,
                     keypress = event;
    stale_revision.panel_revision = revision + 1;
    stale_generation.panel_generation = 2;
    zero.value = 0;
    past.value = 57;
    keypress.kind = NativePanelEvent::kKey;
    keypress.keysym = 'a';
    for (const Case& c : {Case{"revision", stale_revision}, Case{"generation", stale_generation},
                          Case{"item 0", zero}, Case{"item 57", past}, Case{"key", keypress}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keyboard.handle_event(c.event), NativePanelAction{});
        EXPECT_EQ(keyboard.frame().panel_revision, revision);
    }
    NativePanelEvent close = event;
    close.kind = NativePanelEvent::kCloseRequest;
    EXPECT_EQ(keyboard.handle_event(close).type, NativePanelAction::kClose);

    // The frame shares its flag with the panel, so clearing it here is enough to make the panel
    // ignore clicks.
    keyboard.frame().alive->store(false);
    EXPECT_EQ(keyboard.handle_event(event), NativePanelAction{});
}

TEST(SoftKeyTables, SymbolCharactersAndKeys) {
    // The plain character sits in the low byte and the shifted one in the next: 49 gives 0x31 |
    // 0x21 << 8, which is 0x2131. A code without such a pair, like 65, gives 0.
    EXPECT_EQ(symbol_characters(49), '1' | ('!' << 8));
    EXPECT_EQ(symbol_characters(222), '\'' | ('"' << 8));
    EXPECT_EQ(symbol_characters(220), '\\' | ('|' << 8));
    EXPECT_EQ(symbol_characters(65), 0);
    // The label is split at the space: "1" becomes the plain text, "!" the shifted one, and the
    // span is 2.
    const SoftKey made = symbol_key(U"1 !", 49);
    EXPECT_EQ(made, (SoftKey{U"1", 49, SoftKeyKind::kSymbol, 2, U"!"}));
    const auto rows = full_keyboard_rows();
    ASSERT_EQ(rows.size(), 5u);
    // Sum of the key spans in each row. The 30 of the first row is the divisor in the width check
    // of the geometry test.
    const int totals[] = {30, 29, 29, 24, 24};
    for (std::size_t r = 0; r < rows.size(); ++r) {
        int total = 0;
        for (const SoftKey& k : rows[r]) total += k.span;
        EXPECT_EQ(total, totals[r]) << r;
    }
    EXPECT_EQ(rows[1][1], (SoftKey{U"Q", 'Q', SoftKeyKind::kLetter, 2, U"q"}));
}

}  // namespace
}  // namespace Tesselink::Linux
