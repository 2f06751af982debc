// The interaction state of a shown menu, driven by sequences of pointer and key
// operations: each step states its result and every index afterwards.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ui/port/menu_scroll.h"
#include "ui/port/native_menu_frame.h"

namespace Tesselink::UI {
namespace {

// Builds one entry and, by calling itself, its children. The inner call leaves the children count
// at its default 0, so the nesting stops after one level. Child i gets command first_child_command
// + i, which lets a test tell from the returned command which child was activated.
MenuItem item(std::wstring label, std::uint64_t command, std::size_t children = 0,
              std::uint64_t first_child_command = 0) {
    MenuItem made;
    made.label = std::move(label);
    made.command = command;
    for (std::size_t i = 0; i < children; ++i) {
        made.children.push_back(item(L"child " + std::to_wstring(i), first_child_command + i));
    }
    return made;
}

// Four entries: A (1), B with 25 children (100..124), C without an action, D (4).
Linux::NativeMenuFrame frame() {
    Linux::NativeMenuFrame f;
    f.request.items.push_back(item(L"A", 1));
    // B's own command is 0, so a release on its row returns 0 and shows its effect only in the
    // indices. 25 children are more than the ten rows a submenu shows, which leaves room to
    // scroll.
    f.request.items.push_back(item(L"B", 0, 25, 100));
    f.request.items.push_back(item(L"C", 0));
    f.request.items.push_back(item(L"D", 4));
    return f;
}

constexpr MenuRect kWork{0, 0, 1920, 1080};
// Four rows of 32 with a margin of 7 above and below give a height of 142. The heights here,
// main_y, sub_y and the numbers in the tests all rest on the 32 and the 7, so they must change
// together.
constexpr MenuRect kMenu{100, 100, 202, 4 * 32 + 14};
// Where render_menu puts B's submenu at scale 1: right of the menu, first row level
// with B's row.
constexpr MenuRect kSubmenu{302, 100 + 32 + 7, 202, 10 * 32 + 14};

// The submenu rectangle is set by hand because no rendering runs in these tests. Setting it does
// not open the submenu: open_submenu is still -1 until a hover, a release, a select or
// set_open_submenu changes it.
MenuScroll configured() {
    MenuScroll m;
    m.configure(kWork, kMenu, 1);
    m.submenu_rect = kSubmenu;
    return m;
}

// The centre of main row r and of visible submenu row k.
constexpr double main_x = kMenu.x + 100;
// Adding 16, half a row, lands in the middle of the row. Row 1 is at 100 + 7 + 32 + 16 = 155.
double main_y(int r) {
    return kMenu.y + 7 + 32 * r + 16;
}
constexpr double sub_x = kSubmenu.x + 100;
// k counts from the top of the panel, not from the first child. With submenu_first at 3, visible
// row 1 shows child 4.
double sub_y(int k) {
    return kSubmenu.y + 7 + 32 * k + 16;
}

// A snapshot of the state compared after each step. The defaults, -1 for no row and 0 for an
// unscrolled submenu, are those of a freshly configured menu, so {} means nothing has happened and
// a shorter list leaves the remaining fields at rest. A press on a main row has pressed_child -1;
// a press on a child records its parent in pressed_row as well.
struct Indices {
    std::int32_t hovered = -1;
    std::int32_t open = -1;
    std::int32_t sub_hovered = -1;
    std::int32_t first = 0;
    bool keyboard = false;
    std::int32_t pressed_row = -1;
    std::int32_t pressed_child = -1;

    friend bool operator==(const Indices&, const Indices&) = default;
};

// GoogleTest finds this operator when it prints a failed comparison; without it the message would
// show only the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Indices& i) {
    return out << "{hovered " << i.hovered << ", open " << i.open << ", sub " << i.sub_hovered
               << ", first " << i.first << ", keyboard " << i.keyboard << ", pressed ("
               << i.pressed_row << ", " << i.pressed_child << ")}";
}

// The values are matched to the fields of Indices by position. Most have the same type, so
// reordering either list alone would still compile and compare the wrong fields.
Indices indices(const MenuScroll& m) {
    return {m.hovered,       m.open_submenu,        m.submenu_hovered,
            m.submenu_first, m.keyboard_in_submenu, m.pressed_row,
            m.pressed_child};
}

enum class Op { kHover, kPress, kRelease, kScroll, kMove, kSelect };

// One operation with its expected outcome. The fields are shared between operations, so the
// helpers below fill them in declaration order and put zeros where an operation has no use for a
// field.
struct Step {
    Op op;
    double x = 0;
    double y = 0;
    std::int32_t a = 0;        // scroll notches, or the move's step
    std::int32_t b = 0;        // the move's extra steps
    std::uint64_t result = 0;  // bool results as 0 or 1
    Indices after;
};

Step hover(double x, double y, bool redraw, Indices after) {
    return {Op::kHover, x, y, 0, 0, redraw, after};
}
Step press(double x, double y, bool on_row, Indices after) {
    return {Op::kPress, x, y, 0, 0, on_row, after};
}
// A command of 0 does not mean that the state stays as it was: a click on a parent also returns 0
// while it opens the submenu, so the indices have to be checked as well.
Step release(double x, double y, std::uint64_t command, Indices after) {
    return {Op::kRelease, x, y, 0, 0, command, after};
}
Step wheel(double x, double y, std::int32_t notches, bool redraw, Indices after) {
    return {Op::kScroll, x, y, notches, 0, redraw, after};
}
// The expected result is 0 because run returns that for a move; only the indices show what the
// move did.
Step move(std::int32_t step, std::int32_t extra, Indices after) {
    return {Op::kMove, 0, 0, step, extra, 0, after};
}
Step select(std::uint64_t command, Indices after) {
    return {Op::kSelect, 0, 0, 0, 0, command, after};
}

// Applies one step to m and widens the answer to a 64-bit number, so that bool results and
// commands can be compared in the same way. True becomes 1 and false 0.
std::uint64_t run(MenuScroll& m, const Linux::NativeMenuFrame& f, const Step& s) {
    switch (s.op) {
        case Op::kHover:
            return m.hover(f, s.x, s.y);
        case Op::kPress:
            return m.press(f, s.x, s.y);
        case Op::kRelease:
            return m.release(f, s.x, s.y);
        case Op::kScroll:
            // scroll takes the notches before the point, the reverse of the order in wheel.
            return m.scroll(f, s.a, s.x, s.y);
        case Op::kMove:
            m.move_selection(f, s.a, s.b);
            return 0;
        case Op::kSelect:
            return m.selected_entry(f);
    }
    // Each enumerator returns inside the switch; this line gives the function a value on the path
    // after it, which the compiler may still consider reachable.
    return 0;
}

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

// Each step starts from the state the previous one left, so the order within a sequence matters,
// and inserting a step changes what the later ones must expect.
TEST(MenuScroll, OperationSequencesGiveTheirResultsAndIndices) {
    // Used for both x and y, 50 lies left of and above the two panels. Hovering there clears the
    // main row only when no submenu is open; with one open, the indices stay and no redraw is
    // asked for.
    const double outside = 50;
    // This is x = 305, while the submenu's rows start at 309. The wheel still scrolls from this
    // margin, but no child is hovered afterwards.
    const double sub_margin_x = kSubmenu.x + 3;  // inside the panel, left of its rows
    // Scrolling stops at first = 25 - 10 = 15, the last full page: from 3, five notches count as
    // three, so 3 + 9 = 12, and the next nine rows are cut to 15. The hovered child is then first
    // plus the visible row under the pointer, as in 3 + 1 = 4. Keys scroll only as far as needed:
    // child 24 needs first = 24 - 9 = 15, and child 11 needs 11 - 9 = 2.
    const Sequence sequences[] = {
        {"hovering a parent opens its submenu; a margin keeps it and clears only the child",
         {
             hover(main_x, main_y(1), true, {1, 1, -1, 0}),
             hover(sub_x, sub_y(2), true, {1, 1, 2, 0}),
             hover(sub_x, sub_y(2), false, {1, 1, 2, 0}),
             hover(sub_margin_x, sub_y(2), true, {1, 1, -1, 0}),
             hover(outside, outside, false, {1, 1, -1, 0}),
             hover(main_x, main_y(0), true, {0, -1, -1, 0}),
             hover(outside, outside, true, {-1, -1, -1, 0}),
             hover(outside, outside, false, {-1, -1, -1, 0}),
         }},
        {"press on one row and release on another activates nothing",
         {
             press(main_x, main_y(0), true, {-1, -1, -1, 0, false, 0, -1}),
             release(main_x, main_y(3), 0, {-1, -1, -1, 0}),
             press(main_x, main_y(3), true, {-1, -1, -1, 0, false, 3, -1}),
             release(main_x, main_y(3), 4, {-1, -1, -1, 0}),
         }},
        {"a press outside is refused and a release there activates nothing",
         {
             press(outside, outside, false, {}),
             release(outside, outside, 0, {}),
         }},
        {"an entry whose command is 0 activates nothing",
         {
             press(main_x, main_y(2), true, {-1, -1, -1, 0, false, 2, -1}),
             release(main_x, main_y(2), 0, {-1, -1, -1, 0}),
         }},
        {"a click on a parent opens its submenu, a click on a child activates it",
         {
             press(main_x, main_y(1), true, {-1, -1, -1, 0, false, 1, -1}),
             release(main_x, main_y(1), 0, {1, 1, -1, 0}),
             press(sub_x, sub_y(4), true, {1, 1, -1, 0, false, 1, 4}),
             release(sub_x, sub_y(4), 104, {1, 1, -1, 0}),
         }},
        {"Return on a parent enters its submenu, the next Return activates the child",
         {
             move(1, 0, {0, -1, -1, 0}),
             move(1, 0, {1, -1, -1, 0}),
             select(0, {1, 1, 0, 0, true}),
             move(1, 0, {1, 1, 1, 0, true}),
             select(101, {1, 1, 1, 0, true}),
         }},
        {"Return with nothing selected acts on the first entry",
         {
             select(1, {0, -1, -1, 0}),
         }},
        {"Down from nothing selects the first row, Up the last; both wrap",
         {
             move(1, 0, {0, -1, -1, 0}),
             move(-1, 0, {3, -1, -1, 0}),
             move(1, 0, {0, -1, -1, 0}),
         }},
        {"Up from nothing selects the last row",
         {
             move(-1, 0, {3, -1, -1, 0}),
             move(-1, 0, {2, -1, -1, 0}),
         }},
        {"coalesced steps add their remainder, with the sign of the count",
         {
             move(1, 5, {1, -1, -1, 0}),   // 0, then 5 rem 4 = 1 further
             move(1, -7, {3, -1, -1, 0}),  // 2, then -7 rem 4 = -3
             move(-1, 8, {2, -1, -1, 0}),  // 2, and 8 rem 4 = 0
         }},
        {"moving in the main column closes an open submenu",
         {
             hover(main_x, main_y(1), true, {1, 1, -1, 0}),
             move(1, 0, {2, -1, -1, 0}),
         }},
        {"keys in a submenu wrap and scroll the hovered child into view",
         {
             move(1, 1, {1, -1, -1, 0}),
             select(0, {1, 1, 0, 0, true}),
             move(-1, 0, {1, 1, 24, 15, true}),
             move(1, 0, {1, 1, 0, 0, true}),
             move(1, 10, {1, 1, 11, 2, true}),
         }},
        {"one notch moves three rows; more than three notches count as three",
         {
             hover(main_x, main_y(1), true, {1, 1, -1, 0}),
             wheel(sub_x, sub_y(0), 1, true, {1, 1, 3, 3}),
             wheel(sub_x, sub_y(0), 5, true, {1, 1, 12, 12}),
             wheel(sub_x, sub_y(0), 5, true, {1, 1, 15, 15}),  // the last full page
             wheel(sub_x, sub_y(0), 1, false, {1, 1, 15, 15}),
             wheel(sub_x, sub_y(0), 0, false, {1, 1, 15, 15}),
             wheel(main_x, main_y(0), -1, false, {1, 1, 15, 15}),  // not over the submenu
             wheel(sub_margin_x, sub_y(1), -1, true, {1, 1, -1, 12}),
             wheel(sub_x, sub_y(1), -9, true, {1, 1, 4, 3}),  // counts as -3
             wheel(sub_x, sub_y(1), -1, true, {1, 1, 1, 0}),
         }},
        {"a wheel step clears the press and the keyboard's hold on the submenu",
         {
             move(1, 1, {1, -1, -1, 0}),
             select(0, {1, 1, 0, 0, true}),
             press(sub_x, sub_y(2), true, {1, 1, 0, 0, true, 1, 2}),
             wheel(sub_x, sub_y(2), 1, true, {1, 1, 5, 3, false}),
         }},
        {"the wheel without an open submenu does nothing",
         {
             wheel(sub_x, sub_y(0), 1, false, {}),
         }},
    };
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        const Linux::NativeMenuFrame f = frame();
        // A new menu for each sequence keeps the hover, press and scroll state of one from leaking
        // into the next.
        MenuScroll m = configured();
        int n = 0;
        for (const Step& step : sequence.steps) {
            SCOPED_TRACE("step " + std::to_string(++n));
            // The operation has to run before the indices are read. A failed expectation does not
            // stop the loop, so later steps may fail only because of an earlier one; the first
            // reported step is the one to look at.
            EXPECT_EQ(run(m, f, step), step.result);
            EXPECT_EQ(indices(m), step.after);
        }
    }
}

// Rows cover x from 7 up to but not including 195, and each covers 32 in y from its top edge. Two
// neighbouring rows therefore never both claim their shared boundary.
TEST(MenuScroll, RowAtTakesLeftAndTopEdgesAndLeavesRightAndBottomOnes) {
    Linux::NativeMenuFrame f = frame();
    MenuScroll m = configured();
    // Without an open submenu the points inside kSubmenu could not give the expected hits on row
    // 1's children.
    m.set_open_submenu(1);
    struct Case {
        const char* name;
        double x, y;
        MenuRowHit want;
    };
    const double left = kMenu.x;
    const double top = kMenu.y;
    // An empty MenuRowHit means no row. For the submenu's last visible row, y is 7 + 9 * 32 + 31 =
    // 326 below the panel's top, one short of the end of row 9 at 327. The non-finite points must
    // be turned away before a row number is made from them, since converting such a value to an
    // integer is undefined.
    const Case cases[] = {
        {"first row's top-left corner", left + 7, top + 7, {0, -1}},
        {"left of the rows", left + 6.99, top + 7, {}},
        {"logical x 195 misses every row", left + 195, top + 20, {}},
        {"just left of 195", left + 194.99, top + 20, {0, -1}},
        {"above the first row", left + 20, top + 6.99, {}},
        {"row boundary belongs to the lower row", left + 20, top + 7 + 32, {1, -1}},
        {"below the last row, inside the panel", left + 20, top + 7 + 4 * 32, {}},
        {"the panel's right edge", left + 202, top + 20, {}},
        {"the panel's bottom edge", left + 20, top + kMenu.height, {}},
        {"submenu row", kSubmenu.x + 7, kSubmenu.y + 7, {1, 0}},
        {"submenu's last visible row", kSubmenu.x + 100, kSubmenu.y + 7 + 9 * 32 + 31, {1, 9}},
        {"submenu's bottom margin", kSubmenu.x + 100, kSubmenu.y + 7 + 10 * 32, {}},
        {"not a number", std::nan(""), top + 20, {}},
        {"infinity", std::numeric_limits<double>::infinity(), top + 20, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(m.row_at(f, c.x, c.y), c.want);
    }
}

TEST(MenuScroll, ASubmenuMarginOverTheMainPanelHitsTheMainRowBeneath) {
    Linux::NativeMenuFrame f = frame();
    MenuScroll m = configured();
    m.set_open_submenu(1);
    // Clamped over the main panel: its left margin lies over the main rows.
    m.submenu_rect = {kMenu.x + 100, kMenu.y + 39, 202, 334};
    // x = 203 is inside the submenu panel, but its rows start at 207, so the main row beneath is
    // hit: y = 159 is 52 below the first main row's top, which is row 1.
    EXPECT_EQ(m.row_at(f, kMenu.x + 103, kMenu.y + 39 + 20), (MenuRowHit{1, -1}));
    // x = 210 lies on rows of both panels, and the submenu's child wins over the main row.
    EXPECT_EQ(m.row_at(f, kMenu.x + 110, kMenu.y + 39 + 20), (MenuRowHit{1, 0}));
}

TEST(MenuScroll, VisibleRowsFollowTheWorkAreaHeight) {
    struct Case {
        std::int32_t height;
        double scale;
        std::int32_t want;
    };
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // The expected count is the whole number of 32-high rows in height / scale - 14, kept between
    // 1 and 10. Height 77 leaves 63, one row; 78 leaves 64, two; 155 at scale 2 is 77.5, one row.
    // A zero, negative or non-finite scale gives 1. With a tiny scale the quotient is huge or even
    // infinite, and the result must still be 10.
    const Case cases[] = {
        {77, 1, 1},
        {78, 1, 2},
        {333, 1, 9},
        {334, 1, 10},
        {1080, 1, 10},
        {0, 1, 1},
        {-500, 1, 1},
        {156, 2, 2},
        {155, 2, 1},
        {668, 2, 10},
        {1000, 0, 1},
        {1000, -1, 1},
        {1000, nan, 1},
        {1000, inf, 1},
        {1000, 1e-300, 10},
        {std::numeric_limits<std::int32_t>::max(), 1e-300, 10},
        {std::numeric_limits<std::int32_t>::max(), 0.5, 10},
    };
    for (const Case& c : cases) {
        // to_string prints six decimals, so 1e-300 appears as 0.000000, just like a scale of 0.
        SCOPED_TRACE(std::to_string(c.height) + " at " + std::to_string(c.scale));
        MenuScroll m;
        m.configure({0, 0, 100, c.height}, kMenu, c.scale);
        EXPECT_EQ(m.visible_rows(), c.want);
    }
}

TEST(MenuScroll, ShrunkEntriesBringEveryIndexBackIntoRange) {
    Linux::NativeMenuFrame f = frame();
    MenuScroll m = configured();
    ASSERT_TRUE(m.hover(f, main_x, main_y(3)));
    // The fields are set directly to get D hovered while B's submenu is open and scrolled, so that
    // one normalize call has every kind of index to correct.
    m.open_submenu = 1;
    m.submenu_first = 15;
    m.submenu_hovered = 20;
    m.pressed_row = 1;
    m.pressed_child = 20;

    f.request.items[1].children.resize(12);  // B keeps 12 children
    m.normalize(f);
    // With 12 children the last full page starts at 12 - 10 = 2, so first drops from 15 to 2.
    // Child 20 is gone, which clears the hovered child and the whole press, including its row,
    // although row 1 still exists. Row 3 is still valid and stays hovered.
    EXPECT_EQ(indices(m), (Indices{3, 1, -1, 2, false, -1, -1}));

    f.request.items.resize(2);
    m.normalize(f);
    // Only A and B remain, so hovered row 3 is dropped, while B at row 1 keeps its submenu and
    // scroll position.
    EXPECT_EQ(indices(m), (Indices{-1, 1, -1, 2, false, -1, -1}));

    f.request.items[1].children.clear();
    m.normalize(f);
    // An entry without children cannot keep a submenu open, and closing it also returns first to
    // 0.
    EXPECT_EQ(indices(m), (Indices{-1, -1, -1, 0, false, -1, -1}));

    m.hovered = 1;
    m.pressed_row = 0;
    f.request.items.clear();
    m.normalize(f);
    EXPECT_EQ(indices(m), (Indices{}));
    // With no entries both calls must do nothing: there is no first entry to fall back on, and
    // wrapping by a remainder would divide by a row count of zero.
    EXPECT_EQ(m.selected_entry(f), 0u);
    m.move_selection(f, 1, 0);
    EXPECT_EQ(indices(m), (Indices{}));
}

TEST(MenuScroll, ASubmenuIsClosedWhileTheScaleIsUnusable) {
    Linux::NativeMenuFrame f = frame();
    MenuScroll m = configured();
    m.set_open_submenu(1);
    m.submenu_first = 3;
    // normalize is what the closing is checked after, so it follows configure here; it also has to
    // undo the scroll offset of 3.
    m.configure(kWork, kMenu, 0);
    m.normalize(f);
    EXPECT_EQ(m.open_submenu, -1);
    EXPECT_EQ(m.submenu_first, 0);
    // And a point over the menu cannot overflow the row number.
    m.configure(kWork, kMenu, 1e-300);
    // The point is 55 below the menu's top, and 55 / 1e-300 is far beyond what a 32-bit row number
    // can hold, so the answer must be no hit.
    EXPECT_EQ(m.row_at(f, main_x, main_y(1)), MenuRowHit{});
}

TEST(MenuScroll, ConfigureChangesNothingElseAndResetSubmenuKeepsTheMainSelection) {
    Linux::NativeMenuFrame f = frame();
    MenuScroll m = configured();
    ASSERT_TRUE(m.hover(f, main_x, main_y(1)));
    ASSERT_TRUE(m.hover(f, sub_x, sub_y(3)));
    // Every value differs from the configured one, so the checks below show both that the new
    // geometry was taken over and that the hover state survived it.
    m.configure({10, 10, 800, 600}, {20, 20, 202, 142}, 1.5);
    EXPECT_EQ(indices(m), (Indices{1, 1, 3, 0}));
    EXPECT_EQ(m.work_area, (MenuRect{10, 10, 800, 600}));
    EXPECT_EQ(m.scale, 1.5);
    m.reset_submenu();
    // Only the submenu's indices go back to rest; row 1 stays hovered.
    EXPECT_EQ(indices(m), (Indices{1, -1, -1, 0}));
}

}  // namespace
}  // namespace Tesselink::UI
