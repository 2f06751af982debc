/*
 * Checks how a book of shell surfaces numbers them, bounds them and turns them into JSON
 * documents. The tests share one fixed context, create a surface in some role, set fields through
 * the returned reference and then compare either the whole text or single members. The text
 * comparisons work because keys come out in alphabetical order. Describing a surface changes it,
 * since its revision goes up, so the order and number of calls matter within a test. The last test
 * stands apart and checks the predicate for a screen caret.
 */
#include "display/shell/shell_surface_book.h"
#include "skin/candidate_frame_composition.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace Tesselink::Linux {
namespace {

constexpr const char* kSession = "0123456789abcdef0123456789abcdef";

// The two entries of display_epoch and scale differ, as does link_epoch, so a test can tell from a
// surface's values which entry its role picked.
ShellSurfaceBook::Context context() {
    ShellSurfaceBook::Context c;
    c.session_id = kSession;
    c.link_epoch = 3;
    c.display_epoch = {5, 6};
    c.scale = {2.0, 1.5};
    return c;
}

// The book is not const here: each describe_surface call advances the surface's revision, so two
// calls in a row give different text.
std::string described(ShellSurfaceBook& book, const ShellSurfaceBook::Context& c,
                      const ShellSurface& surface) {
    return dump_shell_document(book.describe_surface(c, surface));
}

TEST(ShellSurfaceBook, NumbersSurfacesAcrossRolesAndRefusesTheNinth) {
    ShellSurfaceBook book;
    const auto c = context();
    // i % 4 walks through the four roles while the expected ticket is i + 1, which shows one
    // ticket sequence shared by the roles rather than one per role.
    for (std::uint32_t i = 0; i < kShellSurfaceBudget; ++i) {
        const ShellSurface& made = book.create_surface(c, i % 4, 10 + i, 0);
        EXPECT_EQ(made.ticket, i + 1);
        EXPECT_TRUE(flag_set(made.alive));
    }
    // A plain try block is used because the message is compared too, not just the exception type.
    try {
        (void)book.create_surface(c, 0, 99, 0);
        ADD_FAILURE() << "the ninth surface was made";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Shell resource budget exceeded");
    }
    EXPECT_EQ(book.surfaces().size(), kShellSurfaceBudget);
    // Dropping entry 3 makes room for one more. The new surface gets ticket 9, not 3, so a freed
    // ticket is not reused, and the refused attempt before it used up no number.
    book.surfaces().erase(3);
    EXPECT_EQ(book.create_surface(c, 0, 99, 0).ticket, 9u);
}

TEST(ShellSurfaceBook, TakesEpochAndScaleByRole) {
    ShellSurfaceBook book;
    const auto c = context();
    struct Case {
        std::uint32_t role;
        std::uint64_t display_epoch;
        double scale;
    };
    // Role 0 takes the first epoch and scale (5 and 2.0) and role 1 the second (6 and 1.5). Roles
    // 2 and 3 have no display epoch of their own: they take the link epoch 3 and share role 1's
    // scale.
    const Case cases[] = {{0, 5, 2.0}, {1, 6, 1.5}, {2, 3, 1.5}, {3, 3, 1.5}};
    for (const auto& want : cases) {
        SCOPED_TRACE(want.role);
        const ShellSurface& made = book.create_surface(c, want.role, 1, 0);
        EXPECT_EQ(made.display_epoch, want.display_epoch);
        EXPECT_EQ(made.scale, want.scale);
        EXPECT_EQ(made.link_epoch, 3u);
    }
}

TEST(ShellSurfaceBook, DescribesAnInvisibleBlankToolbar) {
    ShellSurfaceBook book;
    const auto c = context();
    ShellSurface& toolbar = book.create_surface(c, ShellRole::kToolbar, 42, 7);
    // With no pixels set, the surface is described as 1 by 1 with a stride of 4. The epoch,
    // generation, revision and ticket are written as strings, while sizes, scale and position stay
    // numbers.
    EXPECT_EQ(described(book, c, toolbar),
              std::string(R"({"epoch":"3","generation":"42","height":1,"placement":"toolbar",)") +
                  R"("revision":"1","role":"toolbar","scale":1.5,"session":")" + kSession +
                  R"(","stride":4,"ticket":"1","v":1,"visible":false,"width":1,"x":0,"y":0})");
    const auto again = book.describe_surface(c, toolbar);
    EXPECT_EQ(again.at("revision"), "2");
}

TEST(ShellSurfaceBook, DescribesAMenuInLogicalPixels) {
    ShellSurfaceBook book;
    auto c = context();
    ShellSurface& menu = book.create_surface(c, ShellRole::kMenu, 42, 0);
    // The origin is divided by the surface's scale of 1.5: 300 becomes 200.0 and 150 becomes
    // 100.0. Having an origin is also what adds "positioned" to the document.
    menu.menu_origin = std::array<std::int32_t, 2>{300, 150};
    EXPECT_EQ(described(book, c, menu),
              std::string(R"({"epoch":"3","generation":"42","height":1,"placement":"absolute",)") +
                  R"("positioned":true,"revision":"1","role":"menu","scale":1.5,"session":")" +
                  kSession +
                  R"(","stride":4,"ticket":"1","v":1,"visible":false,"width":1,"x":200.0,)" +
                  R"("y":100.0})");
}

TEST(ShellSurfaceBook, DescribesPanelsByKind) {
    ShellSurfaceBook book;
    const auto c = context();
    ShellSurface& keyboard = book.create_surface(c, ShellRole::kPanel, 8, 0);
    // A panel's position is written as given, so 10 and -20 stay integers although the scale is
    // 1.5. That differs from the menu origin, which is divided.
    keyboard.panel = ShellPanelDescription{1, 8, 2, "软键盘", 10, -20, true};
    keyboard.visible = true;
    EXPECT_EQ(described(book, c, keyboard),
              std::string(R"({"epoch":"3","generation":"8","height":1,"keyboard":true,)") +
                  R"("panel_generation":"8","panel_revision":"2","placement":"absolute",)" +
                  R"("revision":"1","role":"panel","scale":1.5,"session":")" + kSession +
                  R"(","stride":4,"ticket":"1","title":"软键盘","v":1,"visible":true,)" +
                  R"("width":1,"x":10,"y":-20})");
    // The document for kind 0 has "keyboard" false and carries "stay_on_top", a key the kind 1
    // document above does not have.
    ShellSurface& symbols = book.create_surface(c, ShellRole::kPanel, 9, 0);
    symbols.panel = ShellPanelDescription{0, 9, 1, "符号", 0, 0, false};
    const auto doc = book.describe_surface(c, symbols);
    EXPECT_EQ(doc.at("keyboard"), false);
    EXPECT_EQ(doc.at("stay_on_top"), false);
}

TEST(ShellSurfaceBook, AnchorsTheCandidateOnlyToAHeldFrame) {
    ShellSurfaceBook book;
    auto c = context();
    ShellSurface& candidate = book.create_surface(c, ShellRole::kCandidate, 42, 7);
    // The flag is set before the first description on purpose: without a held caret in the context
    // it is left out together with the anchor.
    candidate.selection_pixels = true;
    const auto bare = book.describe_surface(c, candidate);
    EXPECT_FALSE(bare.contains("anchor"));
    EXPECT_FALSE(bare.contains("selection_pixels"));
    EXPECT_EQ(bare.at("placement"), "caret");

    // Several fields change name on the way out: kind 5 becomes "space", variant 1 "frontend" and
    // mode 3 "display", while valid turns from 1 into true. The anchor keeps the caret's own scale
    // of 1.0.
    AnchorBody caret;
    caret.left = -5;
    caret.top = 10;
    caret.right = 15;
    caret.bottom = 30;
    caret.scale = 1.0;
    caret.valid = 1;
    caret.kind = 5;
    caret.variant = 1;
    caret.mode = 3;
    // The caret is added to the context after the surface was created, so this also shows that
    // describe_surface reads the context it is handed.
    c.held_caret = ShellHeldCaret{caret};
    const auto doc = book.describe_surface(c, candidate);
    EXPECT_EQ(dump_shell_document(doc.at("anchor")),
              R"({"bottom":30,"display":3,"frontend":1,"left":-5,"right":15,"scale":1.0,)"
              R"("space":5,"top":10,"valid":true})");
    EXPECT_EQ(doc.at("selection_pixels"), true);
}

TEST(ShellSurfaceBook, WritesTheTooltipOfTheFirstHoveredItemWithText) {
    ShellSurfaceBook book;
    auto c = context();
    c.hovered_toolbar_item = 4;
    ShellSurface& toolbar = book.create_surface(c, ShellRole::kToolbar, 42, 7);
    toolbar.visible = true;
    // With item 4 hovered, the first entry has another id and the second has no text, so the third
    // supplies the tooltip and the fourth is not used. At scale 1.5 its left edge 60 gives x 40.0
    // and its bottom edge 45 gives y 30.0.
    toolbar.toolbar_items = std::vector<ShellToolbarItem>{{0, 0, 30, 30, 3, u"其他"},
                                                          {30, 0, 60, 30, 4, u""},
                                                          {60, 0, 90, 45, 4, u"中英切换"},
                                                          {90, 0, 120, 30, 4, u"later"}};
    const auto doc = book.describe_surface(c, toolbar);
    EXPECT_EQ(doc.at("tooltip"), "中英切换");
    EXPECT_EQ(dump_shell_document(doc.at("tooltip_x")), "40.0");
    EXPECT_EQ(dump_shell_document(doc.at("tooltip_y")), "30.0");

    // Two separate reasons to leave the tooltip out: no item carries the hovered id, or the
    // toolbar is being dragged while a matching item exists.
    c.hovered_toolbar_item = 5;
    EXPECT_FALSE(book.describe_surface(c, toolbar).contains("tooltip"));
    c.hovered_toolbar_item = 4;
    c.toolbar_dragging = true;
    EXPECT_FALSE(book.describe_surface(c, toolbar).contains("tooltip"));
}

TEST(ShellSurfaceBook, PlacesAKnownToolbarPosition) {
    ShellSurfaceBook book;
    auto c = context();
    // A known position is not divided by the scale: 12.5 stays 12.5, and 700 is written as 700.0
    // because it is held as a floating-point value.
    c.toolbar_position = ShellToolbarPosition{12.5, 700, true};
    ShellSurface& toolbar = book.create_surface(c, ShellRole::kToolbar, 42, 7);
    const std::string text = described(book, c, toolbar);
    EXPECT_NE(text.find(R"("dragging":true)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("positioned":true)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("x":12.5,"y":700.0})"), std::string::npos) << text;
}

TEST(ShellSurfaceBook, ARoleAboveThreeCannotBeDescribed) {
    ShellSurfaceBook book;
    const auto c = context();
    ShellSurface& surface = book.create_surface(c, 0, 1, 0);
    // The role is changed after creation so that the exception can come from describe_surface
    // alone.
    surface.role = 4;
    EXPECT_THROW((void)book.describe_surface(c, surface), std::out_of_range);
}

TEST(ShellHidesCandidate, NeedsAWellFormedShellCaret) {
    struct Case {
        const char* name;
        double scale;
        std::int32_t mode;
        std::int32_t right;
        bool hidden;
    };
    // Each false case departs from the accepted caret in one field, so it pins one condition. The
    // scale must be above 0 and at most 16, which NaN fails as well, the mode must be 2, and right
    // must not lie before left = 10.
    const Case cases[] = {
        {"shell caret", 2.0, 2, 20, true},       {"display 3", 2.0, 3, 20, false},
        {"scale 0", 0.0, 2, 20, false},          {"negative scale", -1.0, 2, 20, false},
        {"scale above 16", 16.5, 2, 20, false},  {"NaN scale", std::nan(""), 2, 20, false},
        {"right before left", 2.0, 2, 5, false}, {"scale 16", 16.0, 2, 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnchorBody caret;
        caret.left = 10;
        caret.right = c.right;
        caret.scale = c.scale;
        caret.valid = 1;
        caret.kind = 5;
        caret.variant = 1;
        caret.mode = c.mode;
        EXPECT_EQ(is_screen_caret(caret), c.hidden);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
