// Pointer reports on the candidate window and the toolbar, drawn with the default
// skin's own compositions: clicks by press and release, page buttons, the context
// menu and its work area, hover highlights, reports off the surface, and the toolbar
// drag with the selection motion that moves it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "display/shell/shell_composition.h"
#include "display/shell/tests/shell_link_fixture.h"
#include "skin/candidate_frame_composition.h"
#include "skin/tests/support/pinned_fonts.h"
#include "skin/tests/support/presentation_skins.h"
#include "skin/toolbar_frame_composition.h"

namespace Tesselink::Linux {
namespace {

using namespace ShellTest;
namespace Fx = Skin::Fixtures;
using Fields = nlohmann::json;

// Drives a NativeShellSurfaces backend against a ShellExtensionDouble and checks what it records
// as events and what it presents again. The show() helper links the two, stages one frame, and
// composes that frame locally, so the tests know which surface points are candidates, toolbar
// items or empty. Then report() sends JSON pointer reports on the newest Present and, where a
// redraw is expected, waits for both windows to be presented and applied again. Reports without a
// redraw return at once, so a later report that does redraw has to confirm they were handled. Drag
// tests add a second step: the started drag's event is turned into a motion and handed back to the
// backend.
constexpr std::uint32_t kCandidate = 0;
constexpr std::uint32_t kToolbar = 1;
// Indexed by the two role constants above, so the order here must follow their values: the
// extension's calls are looked up by name, the recorded events by number.
const char* const kRoles[] = {"candidate", "toolbar"};

// The stroke filter: its stroke keys are the window's page buttons.
NativeInputFrame stroke_frame() {
    NativeInputFrame frame = nihao_frame();
    // The page button test expects this preedit back as the text of its intent. The caret of 2
    // stands after both characters.
    frame.preedit = u"uh";
    frame.caret = 2;
    frame.composition_state = 2;
    return frame;
}

// Serves both for points on a surface and for points on the screen. Doubles are needed because
// centres and pixel middles fall on halves.
struct Point {
    double x = 0;
    double y = 0;
};

// Dividing by 2.0 keeps the half pixel: edges 10 and 15 give 12.5, where an integer division would
// give 12.
Point centre(const UI::PixelRect& rect) {
    return {(rect.left + rect.right) / 2.0, (rect.top + rect.bottom) / 2.0};
}

// The version-4 marker of an interaction id: 4 in bits 12 to 15 of the high half.
bool version_4(const Id128& id) {
    // The shift drops the low 12 bits and the mask keeps the next four: a high half ending in hex
    // 4abc gives 4 and passes, one ending in 1abc gives 1 and fails.
    return ((id.high >> 12) & 0xf) == 4;
}

// Fixture shared by the click and hover tests and, by derivation, by the panel and drag suites.
// Its members are filled by show(), so the hit lists, the layout and the empty toolbar point mean
// nothing until show() has succeeded.
class ShellPointer : public ShellLink {
protected:
    // Runs once for each suite, the derived ones included, before its first test, so the fonts are
    // pinned before anything is composed or measured.
    static void SetUpTestSuite() { ASSERT_FALSE(Fx::pin_test_fonts().empty()); }

    // Links, publishes the light skin at scale 1 and shows `frame` with the toolbar.
    void show(ShellExtensionDouble& shell, const NativeInputFrame& frame = nihao_frame(),
              const std::string& hello_text = hello({{"scale", 1.0}})) {
        // Kept because the tests later compare revisions with it, compose the toolbar from it
        // again and derive a follow-up frame from it.
        frame_ = frame;
        // The answer to the hello and the automatic reports are set before the backend starts,
        // since linking begins with start() and the later wait for applied Presents depends on
        // those reports.
        shell.set_hello(Answer::reply, hello_text);
        shell.set_auto_reports(true);
        NativeShellSurfaces::Options options;
        options.toolbar_switch = true;
        ShellTestSeam seam;
        // Puts the gate into the backend's turns. The calls to settle() in on_screen() and in the
        // tests rely on this hook.
        seam.turn_hook = gate_.hook();
        backend_ = std::make_unique<NativeShellSurfaces>(store_, recorder_.sink(),
                                                         std::move(options), std::move(seam));
        ASSERT_TRUE(backend_->start());
        ASSERT_TRUE(wait_linked());
        const auto skin = Fx::prepare_presented_skin(Fx::PresentedSkin::builtin_light);
        ASSERT_TRUE(skin);
        NativeHostPresentation presentation = Fx::presentation_of(skin, 1.0);
        // Presentations carry the generation of their publication.
        presentation.serial = 7;
        presentation_ = std::make_shared<const NativeHostPresentation>(std::move(presentation));
        auto made = std::make_shared<HostSkinPublication>();
        // The generation must equal the serial given to the presentation above, both 7 here.
        made->generation = 7;
        made->token = 1007;
        for (NativeSurfaceTarget* target : {&made->surfaces.candidate, &made->surfaces.toolbar}) {
            target->epoch = 1;
            target->revision = 1;
            // The hello, the presentation and both targets use scale 1, so a point taken from a
            // composed layout can be sent as a report's x and y without conversion.
            target->scale = 1.0;
        }
        made->presentation = presentation_;
        // The same publication is stored first and then staged, so the store already holds it when
        // the backend takes up the frame.
        store_.store(made);
        ASSERT_TRUE(backend_->stage(made, frame_, true, {}));
        // Two applied events are expected from this stage, one for the candidate window and one
        // for the toolbar.
        ASSERT_TRUE(recorder_.wait_count_of(NativeSkinBackendEvent::kApplied, 2));
        // Composes the same frame from the same presentation as the backend was given, so these
        // rectangles tell where the candidates and page buttons lie on the presented surface.
        const auto candidate = compose_candidate_frame(*presentation_, frame_, 0, 0, nullptr);
        ASSERT_TRUE(candidate);
        layout_ = candidate->layout;
        const auto toolbar = compose_toolbar_frame(*presentation_, frame_, -1, -1, true,
                                                   toolbar_state_of(NativeModeStatus{}));
        ASSERT_TRUE(toolbar);
        toolbar_hits_ = toolbar->hits;
        // A point of the toolbar that is no item: presses there only arm a drag.
        bool found = false;
        // Scans rows from the middle of the toolbar down and stops at the first pixel outside
        // every hit. Unavailable items count as items too. Right and bottom edges are exclusive,
        // so an item from 10 to 20 covers pixels 10 to 19 and pixel 20 may be taken.
        for (std::int32_t y = toolbar->height / 2; y < toolbar->height && !found; ++y) {
            for (std::int32_t x = 0; x < toolbar->width && !found; ++x) {
                found = std::none_of(
                    toolbar_hits_.begin(), toolbar_hits_.end(), [&](const ToolbarHit& hit) {
                        return x >= hit.left && x < hit.right && y >= hit.top && y < hit.bottom;
                    });
                // Aims at the middle of the pixel: pixel (3, 20) becomes the point (3.5, 20.5).
                if (found) gap_ = {x + 0.5, y + 0.5};
            }
        }
        ASSERT_TRUE(found) << "every point of the toolbar is an item";
        ASSERT_TRUE(on_screen(shell));
    }

    // Counts from the start of the link and never goes down within a test. Callers take the count
    // before an action and wait for one more, so an earlier Present cannot be mistaken for the
    // result.
    std::size_t presents(ShellExtensionDouble& shell, std::uint32_t role) {
        return calls_for(shell, "Present", kRoles[role]).size();
    }
    std::size_t applied(std::uint32_t role) {
        std::size_t count = 0;
        for (const auto& e : recorder_.events()) {
            if (e.kind == NativeSkinBackendEvent::kApplied && e.role == role) ++count;
        }
        return count;
    }

    // Waits until every Present of both roles has been applied and no further one
    // follows: the newest Presents name what is on screen.
    bool on_screen(ShellExtensionDouble& shell) {
        // The deadline bounds the whole loop. A pair that keeps redrawing, or a Present that is
        // not applied, ends in false rather than a hang.
        const auto until = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < until) {
            const std::size_t c = presents(shell, kCandidate);
            const std::size_t t = presents(shell, kToolbar);
            if (applied(kCandidate) == c && applied(kToolbar) == t) {
                // Equal counts alone are not enough, since a turn of the backend may still be
                // about to present. The gate lets pending turns finish, and the counts are then
                // compared again with those taken before: if 3 and 3 became 4 and 3, the loop goes
                // round once more.
                if (!gate_.settle(*backend_)) return false;
                if (presents(shell, kCandidate) == c && presents(shell, kToolbar) == t &&
                    applied(kCandidate) == c && applied(kToolbar) == t) {
                    return true;
                }
            }
            (void)recorder_.wait_count(recorder_.size() + 1, 20ms);
        }
        return false;
    }

    // Sends a pointer report on the newest Present of `role` and, when it moves the
    // pointer revision, waits until the pair shows the new state.
    void report(ShellExtensionDouble& shell, std::uint32_t role, const Fields& fields,
                bool redraws) {
        // Both counts are taken before the report is sent. Taken afterwards, they could already
        // include the redraw, and the wait for one more would run out.
        const std::size_t c = presents(shell, kCandidate);
        const std::size_t t = presents(shell, kToolbar);
        // The report goes out against the newest Present of the role, which is why show() must
        // have put both windows up first.
        const Call call = calls_for(shell, "Present", kRoles[role]).back();
        shell.emit_report(call, "pointer", fields.dump());
        // Returning here proves nothing about the report having been handled. A test that expects
        // no effect follows it with a report that redraws before it looks at the result.
        if (!redraws) return;
        // A redraw is expected on both windows even though the pointer was on only one of them, so
        // each count has to grow before the pair is checked as settled.
        ASSERT_TRUE(wait_for_calls_for(shell, "Present", "candidate", c + 1));
        ASSERT_TRUE(wait_for_calls_for(shell, "Present", "toolbar", t + 1));
        ASSERT_TRUE(on_screen(shell));
    }

    static Fields at(const char* event, Point point, Fields extra = Fields::object()) {
        Fields fields = {{"event", event}, {"x", point.x}, {"y", point.y}};
        // Extra fields are written last, so one with the name of a base field would replace it.
        for (auto it = extra.begin(); it != extra.end(); ++it) fields[it.key()] = it.value();
        return fields;
    }

    // Returns matching events in the order recorded since the test began, without waiting. An
    // empty result means something only once the reports before it are known to be handled.
    std::vector<NativeSkinBackendEvent> of_kind(std::uint32_t kind) {
        std::vector<NativeSkinBackendEvent> found;
        for (auto& e : recorder_.events()) {
            if (e.kind == kind) found.push_back(std::move(e));
        }
        return found;
    }

    // The first toolbar item that can act, and its centre.
    std::pair<std::size_t, Point> toolbar_button() const {
        for (std::size_t i = 0; i < toolbar_hits_.size(); ++i) {
            const ToolbarHit& hit = toolbar_hits_[i];
            if (hit.available && hit.code >= 0) {
                return {i, {(hit.left + hit.right) / 2.0, (hit.top + hit.bottom) / 2.0}};
            }
        }
        ADD_FAILURE() << "the toolbar has no button";
        return {};
    }

    TurnGate gate_;
    NativeInputFrame frame_;
    std::shared_ptr<const NativeHostPresentation> presentation_;
    UI::CandidateLayout layout_;
    std::vector<ToolbarHit> toolbar_hits_;
    Point gap_;
};

TEST_F(ShellPointer, APressAndReleaseOnOneCandidateChoosesIt) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    ASSERT_NO_FATAL_FAILURE(show(shell));
    ASSERT_GE(layout_.candidate_rects.size(), 2u);
    const Point first = centre(layout_.candidate_rects[1]);
    // The press also redraws, so the release is sent against a Present that already shows the
    // pressed state.
    ASSERT_NO_FATAL_FAILURE(report(shell, kCandidate, at("press", first), true));
    ASSERT_NO_FATAL_FAILURE(report(shell, kCandidate, at("release", first), true));
    const auto chosen = recorder_.wait_for(NativeSkinBackendEvent::kIntent);
    ASSERT_TRUE(chosen);
    const NativeSkinBackendEvent event = recorder_.events()[*chosen];
    EXPECT_EQ(event.intent.role, kCandidate);
    EXPECT_EQ(event.intent.intent.kind, 0u);
    // The intent counts from the start of the whole list and not of the page: the rectangle at
    // index 1 is first_index + 1, so a page starting at 5 would give 6.
    EXPECT_EQ(event.intent.intent.value, layout_.first_index + 1);
    EXPECT_TRUE(version_4(event.intent.intent.id));
    // These reports carry no root_x and root_y, and the intent then has no screen point. The
    // toolbar click test covers the other case.
    EXPECT_FALSE(event.point);
    const auto candidate = presented(kCandidate);
    ASSERT_TRUE(candidate);
    EXPECT_EQ(event.intent.ticket, candidate->ticket);
    EXPECT_EQ(event.intent.anchor.revision, frame_.revision);
    // Exactly one intent after both reports shows that the press alone did not choose.
    EXPECT_EQ(of_kind(NativeSkinBackendEvent::kIntent).size(), 1u);
}

TEST_F(ShellPointer, AReleaseOnAnotherCandidateChoosesNothingButRedraws) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    ASSERT_NO_FATAL_FAILURE(show(shell));
    ASSERT_GE(layout_.candidate_rects.size(), 2u);
    ASSERT_NO_FATAL_FAILURE(
        report(shell, kCandidate, at("press", centre(layout_.candidate_rects[0])), true));
    const std::size_t before = presents(shell, kCandidate);
    ASSERT_NO_FATAL_FAILURE(
        report(shell, kCandidate, at("release", centre(layout_.candidate_rects[1])), true));
    // The count was taken after the press had settled, so this growth belongs to the release: the
    // pressed look is cleared although nothing was chosen.
    EXPECT_GT(presents(shell, kCandidate), before);
    EXPECT_TRUE(of_kind(NativeSkinBackendEvent::kIntent).empty());
}

TEST_F(ShellPointer, APageButtonCarriesTheFramesText) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    ASSERT_NO_FATAL_FAILURE(show(shell, stroke_frame()));
    const UI::CandidateRegion* button = nullptr;
    for (const auto& region : layout_.regions) {
        // Takes the first region of kind 3 with a value other than 0. The pointer into the layout
        // stays valid because only show() assigns it.
        if (region.kind == 3 && region.value != 0) {
            button = &region;
            break;
        }
    }
    ASSERT_NE(button, nullptr);
    const Point point = centre(button->rect);
    ASSERT_NO_FATAL_FAILURE(report(shell, kCandidate, at("motion", point), true));
    ASSERT_NO_FATAL_FAILURE(report(shell, kCandidate, at("press", point), true));
    ASSERT_NO_FATAL_FAILURE(report(shell, kCandidate, at("release", point), true));
    const auto intents = of_kind(NativeSkinBackendEvent::kIntent);
    ASSERT_EQ(intents.size(), 1u);
    EXPECT_EQ(intents[0].intent.intent.kind, 10u);
    EXPECT_EQ(intents[0].intent.intent.value, button->value);
    EXPECT_EQ(intents[0].intent.intent.text, u"uh");
}

TEST_F(ShellPointer, ReportsOffTheSurfaceAreIgnored) {
    struct Case {
        const char* name;
        // Kept as raw JSON text, because two of the values cannot go through the numeric Point:
        // 1e999 exceeds the range of a double, and the last is a string.
        std::string x;
    };
    const Case cases[] = {{"beyond 32768", "32768.5"},
                          {"below -32768", "-32769"},
                          {"not finite", "1e999"},
                          {"not a number", "\"12\""}};
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    ASSERT_NO_FATAL_FAILURE(show(shell));
    const Point point = centre(layout_.candidate_rects[0]);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Call call = calls_for(shell, "Present", "candidate").back();
        // Only x is bad. The y is the centre of a real candidate, so x alone decides whether the
        // press is dropped.
        shell.emit_report(
            call, "pointer",
            R"({"event":"press","x":)" + c.x + R"(,"y":)" + std::to_string(point.y) + "}");
        // Had the press been taken, this release would choose the candidate.
        ASSERT_NO_FATAL_FAILURE(report(shell, kCandidate, at("release", point), true));
    }
    // One check after the loop covers all four cases, since recorded intents accumulate.
    EXPECT_TRUE(of_kind(NativeSkinBackendEvent::kIntent).empty());
}

TEST_F(ShellPointer, AToolbarClickCarriesTheScreenPoint) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    ASSERT_NO_FATAL_FAILURE(show(shell));
    const auto [index, point] = toolbar_button();
    // Press and release share one screen point, so the pointer has moved 0 pixels, less than the 8
    // that start a drag, and the release counts as a click.
    const Fields root = {{"root_x", 640}, {"root_y", 700}};
    ASSERT_NO_FATAL_FAILURE(report(shell, kToolbar, at("press", point, root), true));
    ASSERT_NO_FATAL_FAILURE(report(shell, kToolbar, at("release", point, root), true));
    const auto intents = of_kind(NativeSkinBackendEvent::kIntent);
    ASSERT_EQ(intents.size(), 1u);
    const ToolbarHit& hit = toolbar_hits_[index];
    // Items with these five codes are reported with intent kind 8 and the others with kind 9. The
    // value is the item's code in both cases.
    const bool plain =
        hit.code == 0 || hit.code == 1 || hit.code == 2 || hit.code == 7 || hit.code == 8;
    EXPECT_EQ(intents[0].intent.role, kToolbar);
    EXPECT_EQ(intents[0].intent.intent.kind, plain ? 8u : 9u);
    EXPECT_EQ(intents[0].intent.intent.value, hit.code);
    ASSERT_TRUE(intents[0].point);
    EXPECT_EQ(*intents[0].point, (NativePanelScreenPoint{640, 700}));
    // The press was reported as a pressed highlight of that item.
    const auto motions = of_kind(NativeSkinBackendEvent::kMotion);
    ASSERT_FALSE(motions.empty());
    EXPECT_EQ(motions.back().motion_action, MotionAction::kToolPress);
    EXPECT_EQ(motions.back().intent.intent.value, static_cast<std::int32_t>(index));
}

// Without a root point no report is sent on the toolbar before the panel opens. The expected side
// is read only when there is one.
struct ToolbarPanelCase {
    const char* name;
    std::optional<Point> root;  // of the pointer on the toolbar's button
    bool above;
};

class ShellToolbarPanel : public ShellPointer,
                          public ::testing::WithParamInterface<ToolbarPanelCase> {};

// A panel opened from the toolbar stands by the toolbar where the extension showed
// it: its card above the toolbar with its right edge on the toolbar's, or below a
// toolbar at the top, the whole panel clear of the toolbar; before any report on
// the toolbar it stays where its frame asks.
TEST_P(ShellToolbarPanel, StandsByTheToolbarClearOfIt) {
    const ToolbarPanelCase& c = GetParam();
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    ASSERT_NO_FATAL_FAILURE(show(shell));
    // Composed again for its width and height, since show() keeps only the hits.
    const auto toolbar = compose_toolbar_frame(*presentation_, frame_, -1, -1, true,
                                               toolbar_state_of(NativeModeStatus{}));
    ASSERT_TRUE(toolbar);
    const auto [index, point] = toolbar_button();
    if (c.root) {
        const Fields root = {{"root_x", c.root->x}, {"root_y", c.root->y}};
        ASSERT_NO_FATAL_FAILURE(report(shell, kToolbar, at("motion", point, root), true));
    }
    NativePanelFrame panel = panel_frame(51, 1);
    panel.kind = PanelKind::kToolbox;
    panel.width = 86;
    panel.height = 138;
    panel.toolbar_slot = NativePanelToolbarSlot{{13, 13, 60, 112}, 4, 0, 0};
    ASSERT_TRUE(backend_->show_panel(panel, compose_frame_anchor(*presentation_, frame_)));
    ASSERT_TRUE(wait_for_calls_for(shell, "Present", "panel", 1));
    const auto shown = description_of(calls_for(shell, "Present", "panel")[0]);
    if (!c.root) {
        EXPECT_EQ(shown.at("x"), 40);
        EXPECT_EQ(shown.at("y"), 30);
        return;
    }
    // Screen point minus surface point gives the toolbar's corner on the screen: root (640, 700)
    // on a button centred at (20, 15) means a toolbar at (620, 685).
    const double left = c.root->x - point.x;
    const double top = c.root->y - point.y;
    // The card starts 13 into the panel and is 60 wide, so its right edge is at 73. With the
    // toolbar at 620 and 300 wide, the panel goes to 620 + 300 - 73 = 847, and the card ends at
    // 920 with the toolbar.
    EXPECT_EQ(shown.at("x").get<int>(), std::lround(left + toolbar->width - 73));
    // Above, the panel's full height of 138 ends at the toolbar's top: 685 - 138 = 547. Below, the
    // panel starts at the toolbar's bottom edge.
    EXPECT_EQ(shown.at("y").get<int>(),
              c.above ? std::lround(top - 138) : std::lround(top + toolbar->height));
}

INSTANTIATE_TEST_SUITE_P(Toolbars, ShellToolbarPanel,
                         ::testing::Values(ToolbarPanelCase{"unseen", std::nullopt, false},
                                           ToolbarPanelCase{"low", Point{640, 700}, true},
                                           ToolbarPanelCase{"at_the_top", Point{640, 20}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellPointer, HoveringOneToolbarItemTwiceHighlightsItOnce) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    ASSERT_NO_FATAL_FAILURE(show(shell));
    const auto [index, point] = toolbar_button();
    ASSERT_NO_FATAL_FAILURE(report(shell, kToolbar, at("motion", point), true));
    // One pixel to the right is still on the same item, so nothing changes and no redraw may be
    // waited for.
    ASSERT_NO_FATAL_FAILURE(report(shell, kToolbar, at("motion", {point.x + 1, point.y}), false));
    // Leaving redraws; the second motion was handled before it.
    ASSERT_NO_FATAL_FAILURE(report(shell, kToolbar, at("leave", point), true));
    const auto motions = of_kind(NativeSkinBackendEvent::kMotion);
    ASSERT_EQ(motions.size(), 1u);
    EXPECT_EQ(motions[0].motion_action, MotionAction::kToolHover);
    EXPECT_EQ(motions[0].intent.role, kToolbar);
    EXPECT_EQ(motions[0].intent.intent.kind, 9u);
    EXPECT_EQ(motions[0].intent.intent.value, static_cast<std::int32_t>(index));
    // While hovered, the toolbar's description carried the item's tooltip.
    bool tooltip = false;
    for (const Call& call : calls_for(shell, "Present", "toolbar")) {
        tooltip = tooltip || description_of(call).contains("tooltip");
    }
    // An item may have no tooltip text, so the expectation follows the item. The search covers
    // every toolbar Present because the newest one, after the leave, no longer has it.
    EXPECT_EQ(tooltip, !toolbar_hits_[index].tooltip.empty());
    EXPECT_FALSE(description_of(calls_for(shell, "Present", "toolbar").back()).contains("tooltip"));
}

TEST_F(ShellPointer, ARightPressAsksForTheMenuWhoseAreaTheNextMenuUses) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    ASSERT_NO_FATAL_FAILURE(show(shell));
    const auto toolbar = presented(kToolbar);
    ASSERT_TRUE(toolbar);
    // The area spans 500 to 800 across and 400 to 600 down. The press at (900, 650) is outside it,
    // yet the menu event carries that point unchanged.
    const Fields extra = {{"button", 3},
                          {"root_x", 900},
                          {"root_y", 650},
                          {"work_area", {{"x", 500}, {"y", 400}, {"width", 300}, {"height", 200}}}};
    ASSERT_NO_FATAL_FAILURE(report(shell, kToolbar, at("press", {4, 4}, extra), true));
    const auto menus = of_kind(NativeSkinBackendEvent::kMainMenu);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].menu_x, 900);
    EXPECT_EQ(menus[0].menu_y, 650);
    EXPECT_DOUBLE_EQ(menus[0].menu_scale, 1.0);
    EXPECT_EQ(menus[0].intent.role, kToolbar);
    EXPECT_EQ(menus[0].intent.intent.kind, 9u);
    EXPECT_EQ(menus[0].intent.intent.value, 0);

    // Asked for at the screen's origin, the menu is kept inside the reported area.
    ASSERT_TRUE(backend_->show_menu(menu_frame(41, 3, *presented(kToolbar))));
    ASSERT_TRUE(wait_for_calls_for(shell, "Stage", "menu", 1));
    const auto doc = description_of(calls_for(shell, "Stage", "menu")[0]);
    EXPECT_DOUBLE_EQ(doc.at("x").get<double>(), 500);
    EXPECT_DOUBLE_EQ(doc.at("y").get<double>(), 400);
    // The area served one menu only.
    ASSERT_TRUE(backend_->show_menu(menu_frame(42, 3, *presented(kToolbar))));
    ASSERT_TRUE(wait_for_calls_for(shell, "Stage", "menu", 2));
    const auto next = description_of(calls_for(shell, "Stage", "menu")[1]);
    EXPECT_DOUBLE_EQ(next.at("x").get<double>(), 0);
    EXPECT_DOUBLE_EQ(next.at("y").get<double>(), 0);
}

// The toolbar drag: the press, the motions and the release share one screen line.
class ShellToolbarDrag : public ShellPointer {
protected:
    Fields drag(const char* event, double root_x, double root_y) {
        // The surface point is the same in every drag report and only the screen point varies, so
        // the screen point alone decides when a drag starts and how far it goes.
        return at(event, gap_, {{"root_x", root_x}, {"root_y", root_y}});
    }

    // A report with an effect: every report before it has been handled.
    void barrier(ShellExtensionDouble& shell) {
        // The candidate stays pressed afterwards. No release follows, so the barrier adds no
        // intent of its own.
        report(shell, kCandidate, at("press", centre(layout_.candidate_rects[0])), true);
    }

    // Where the toolbar stands once dragged from the press at (100, 100) to `root`.
    Point dragged_to(double root_x, double root_y) const {
        // The toolbar's corner at the press, plus the pointer's way since then. With the empty
        // point at (3.5, 20.5), a move to (108, 100) gives (96.5 + 8, 79.5 + 0) = (104.5, 79.5).
        return {100 - gap_.x + (root_x - 100), 100 - gap_.y + (root_y - 100)};
    }

    // Presses at (100, 100) and moves to (108, 100): the drag has started.
    NativeSkinBackendEvent start_drag(ShellExtensionDouble& shell) {
        // EXPECT is used because the fatal assertions can only return from a void function. After
        // a failure the caller may get a default event.
        EXPECT_NO_FATAL_FAILURE(report(shell, kToolbar, drag("press", 100, 100), true));
        // Taken after the press, so the search below finds the event of this drag and not one from
        // an earlier drag.
        const std::size_t before = recorder_.size();
        EXPECT_NO_FATAL_FAILURE(report(shell, kToolbar, drag("motion", 108, 100), true));
        const auto at = recorder_.wait_for(NativeSkinBackendEvent::kSelectionMotion, before);
        EXPECT_TRUE(at);
        return at ? recorder_.events()[*at] : NativeSkinBackendEvent{};
    }

    // Answers the started drag with its own id and intent, which is what the backend matches. Both
    // flags begin true: the tests see cancel turn false when the drag ends or the motion is
    // refused, while handle stays true.
    static NativeSelectionMotion motion_for(const NativeSkinBackendEvent& started) {
        NativeSelectionMotion motion;
        motion.id = started.selection_id;
        motion.intent = started.intent;
        motion.handle = make_shared_flag(true);
        motion.cancel = make_shared_flag(true);
        return motion;
    }

    // Hands the motion over and waits until the toolbar stands where it says.
    bool bind(ShellExtensionDouble& shell, NativeSelectionMotion motion) {
        // Only a toolbar Present beyond this count shows that the motion took effect. A refused
        // motion brings none, so the refusal test calls the backend directly.
        const std::size_t t = presents(shell, kToolbar);
        if (!backend_->start_selection_motion(std::move(motion))) return false;
        return wait_for_calls_for(shell, "Present", "toolbar", t + 1) && on_screen(shell);
    }
};

TEST_F(ShellToolbarDrag, EightPixelsStartADrag) {
    struct Case {
        const char* name;
        double x, y;
        bool starts;
    };
    // Each case moves along one axis only: 7.9 must fall short and 8 must be enough.
    const Case cases[] = {
        {"7.9 right", 107.9, 100, false},
        {"7.9 up", 100, 92.1, false},
        {"8 right", 108, 100, true},
        {"8 down", 100, 108, true},
    };
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    ASSERT_NO_FATAL_FAILURE(show(shell));
    std::uint64_t serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = recorder_.size();
        ASSERT_NO_FATAL_FAILURE(report(shell, kToolbar, drag("press", 100, 100), true));
        // Ids count presses, not started drags: the first two presses start nothing, yet the third
        // case expects id 3.
        ++serial;
        // The redraw flags of motion and release are opposites. Starting a drag redraws and its
        // release, with no motion bound yet, does not; a press that never became a drag redraws
        // only at the release.
        ASSERT_NO_FATAL_FAILURE(report(shell, kToolbar, drag("motion", c.x, c.y), c.starts));
        // A release after a drag that never started still reaches the hit test.
        ASSERT_NO_FATAL_FAILURE(report(shell, kToolbar, drag("release", c.x, c.y), !c.starts));
        if (c.starts) {
            ASSERT_TRUE(recorder_.wait_for(NativeSkinBackendEvent::kSelectionMotion, before));
        }
        ASSERT_TRUE(on_screen(shell));
        std::vector<NativeSkinBackendEvent> started;
        const auto events = recorder_.events();
        for (std::size_t i = before; i < events.size(); ++i) {
            if (events[i].kind == NativeSkinBackendEvent::kSelectionMotion)
                started.push_back(events[i]);
        }
        ASSERT_EQ(started.size(), c.starts ? 1u : 0u);
        if (!c.starts) continue;
        EXPECT_EQ(started[0].selection_id, serial);
        EXPECT_EQ(started[0].intent.role, kToolbar);
        EXPECT_EQ(started[0].intent.intent.kind, 9u);
        EXPECT_EQ(started[0].intent.intent.value, 0);
        EXPECT_EQ(started[0].intent.ticket, presented(kToolbar)->ticket);
    }
}

TEST_F(ShellToolbarDrag, ABoundDragMovesTheToolbarUntilTheRelease) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    ASSERT_NO_FATAL_FAILURE(show(shell));
    const NativeSkinBackendEvent started = start_drag(shell);
    NativeSelectionMotion motion = motion_for(started);
    // The flags are copied before the motion is moved away, and they share their state with the
    // backend's copies.
    const SharedFlag cancel = motion.cancel;
    const SharedFlag handle = motion.handle;
    ASSERT_TRUE(bind(shell, std::move(motion)));
    auto doc = description_of(calls_for(shell, "Present", "toolbar").back());
    EXPECT_EQ(doc.at("positioned"), true);
    // The pointer moved 8 right of the press.
    EXPECT_DOUBLE_EQ(doc.at("x").get<double>(), dragged_to(108, 100).x);
    EXPECT_DOUBLE_EQ(doc.at("y").get<double>(), dragged_to(108, 100).y);
    EXPECT_EQ(doc.at("dragging"), true);
    EXPECT_FALSE(doc.contains("tooltip"));

    // Offsets are measured from the press and not from the last report: (130, 80) is 30 right and
    // 20 up from (100, 100).
    ASSERT_NO_FATAL_FAILURE(report(shell, kToolbar, drag("motion", 130, 80), true));
    doc = description_of(calls_for(shell, "Present", "toolbar").back());
    EXPECT_DOUBLE_EQ(doc.at("x").get<double>(), dragged_to(130, 80).x);
    EXPECT_DOUBLE_EQ(doc.at("y").get<double>(), dragged_to(130, 80).y);
    EXPECT_TRUE(cancel->load());

    // The release point is itself a last move: no motion to (140, 90) was sent, yet the toolbar
    // has to end there.
    ASSERT_NO_FATAL_FAILURE(report(shell, kToolbar, drag("release", 140, 90), true));
    EXPECT_FALSE(cancel->load());
    EXPECT_TRUE(handle->load());
    doc = description_of(calls_for(shell, "Present", "toolbar").back());
    EXPECT_DOUBLE_EQ(doc.at("x").get<double>(), dragged_to(140, 90).x);
    EXPECT_DOUBLE_EQ(doc.at("y").get<double>(), dragged_to(140, 90).y);
    EXPECT_EQ(doc.at("dragging"), false);
    // The release ended the drag: it chose nothing.
    EXPECT_TRUE(of_kind(NativeSkinBackendEvent::kIntent).empty());
}

TEST_F(ShellToolbarDrag, AMotionForAnotherSurfaceIsRefused) {
    struct Case {
        const char* name;
        void (*change)(NativeSelectionMotion&);
    };
    const Case cases[] = {
        {"another surface", [](NativeSelectionMotion& m) { m.intent.ticket.id += 100; }},
        {"another place", [](NativeSelectionMotion& m) { m.intent.anchor.session_counter += 1; }},
        {"another drag", [](NativeSelectionMotion& m) { m.id += 1; }},
    };
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    ASSERT_NO_FATAL_FAILURE(show(shell));
    const NativeSkinBackendEvent started = start_drag(shell);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativeSelectionMotion motion = motion_for(started);
        c.change(motion);
        const SharedFlag cancel = motion.cancel;
        const SharedFlag handle = motion.handle;
        // A true result does not mean the drag was bound. The refusal shows only in the cancel
        // flag, once the gate has let the backend's turns finish.
        ASSERT_TRUE(backend_->start_selection_motion(std::move(motion)));
        ASSERT_TRUE(gate_.settle(*backend_));
        EXPECT_FALSE(cancel->load());
        EXPECT_TRUE(handle->load());
    }
    EXPECT_FALSE(
        description_of(calls_for(shell, "Present", "toolbar").back()).contains("positioned"));
    // The drag itself still takes its own motion.
    NativeSelectionMotion own = motion_for(started);
    const SharedFlag cancel = own.cancel;
    ASSERT_TRUE(bind(shell, std::move(own)));
    EXPECT_TRUE(cancel->load());
}

TEST_F(ShellToolbarDrag, ARightPressEndsADragInProgress) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    ASSERT_NO_FATAL_FAILURE(show(shell));
    NativeSelectionMotion motion = motion_for(start_drag(shell));
    const SharedFlag cancel = motion.cancel;
    ASSERT_TRUE(bind(shell, std::move(motion)));
    // The right press asks for the menu and also ends the bound drag, though the left press that
    // began it was never released.
    ASSERT_NO_FATAL_FAILURE(
        report(shell, kToolbar,
               at("press", gap_, {{"button", 3}, {"root_x", 120}, {"root_y", 100}}), true));
    EXPECT_EQ(of_kind(NativeSkinBackendEvent::kMainMenu).size(), 1u);
    EXPECT_FALSE(cancel->load());
    // Motions move nothing now.
    const auto before = description_of(calls_for(shell, "Present", "toolbar").back());
    ASSERT_NO_FATAL_FAILURE(report(shell, kToolbar, drag("motion", 300, 300), false));
    // The motion above is not expected to redraw, so without this barrier the comparison could run
    // before it was handled.
    ASSERT_NO_FATAL_FAILURE(barrier(shell));
    const auto after = description_of(calls_for(shell, "Present", "toolbar").back());
    EXPECT_EQ(after.at("x"), before.at("x"));
    EXPECT_EQ(after.at("y"), before.at("y"));
}

TEST_F(ShellToolbarDrag, ADragWhoseToolbarMovedOnIsCancelled) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    ASSERT_NO_FATAL_FAILURE(show(shell));
    NativeSelectionMotion motion = motion_for(start_drag(shell));
    const SharedFlag cancel = motion.cancel;
    ASSERT_TRUE(bind(shell, std::move(motion)));
    NativeInputFrame next = frame_;
    // The drag was started on the frame's former revision. Presenting a newer one is enough to
    // cancel it, with no further pointer report.
    next.revision = NativeRevision::from_value(2);
    backend_->present(next, true, {}, 2);
    ASSERT_TRUE(gate_.settle(*backend_));
    EXPECT_FALSE(cancel->load());
}

TEST_F(ShellToolbarDrag, AMotionForADragAlreadyReleasedEndsIt) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    ASSERT_NO_FATAL_FAILURE(show(shell));
    const NativeSkinBackendEvent started = start_drag(shell);
    // The release comes before any motion is bound, so nothing is redrawn yet. Its place is
    // remembered for the motion that follows.
    ASSERT_NO_FATAL_FAILURE(report(shell, kToolbar, drag("release", 112, 100), false));
    ASSERT_NO_FATAL_FAILURE(barrier(shell));
    NativeSelectionMotion motion = motion_for(started);
    const SharedFlag cancel = motion.cancel;
    ASSERT_TRUE(bind(shell, std::move(motion)));
    EXPECT_FALSE(cancel->load());
    const auto doc = description_of(calls_for(shell, "Present", "toolbar").back());
    // The toolbar goes to the release at 112, 12 right of the press, and not to 108 where the drag
    // had started.
    EXPECT_DOUBLE_EQ(doc.at("x").get<double>(), dragged_to(112, 100).x);
    EXPECT_EQ(doc.at("dragging"), false);
}

TEST_F(ShellToolbarDrag, AReleasedDragWaitingForItsMotionLetsTheItemsBeHovered) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    ASSERT_NO_FATAL_FAILURE(show(shell));
    const NativeSkinBackendEvent started = start_drag(shell);
    ASSERT_NO_FATAL_FAILURE(report(shell, kToolbar, drag("release", 112, 100), false));
    ASSERT_NO_FATAL_FAILURE(barrier(shell));
    // Before the controller binds the drag, the pointer moves on over an item: it is
    // highlighted, as any hover is, and the toolbar does not follow.
    const auto [index, point] = toolbar_button();
    const std::size_t before = recorder_.size();
    ASSERT_NO_FATAL_FAILURE(
        report(shell, kToolbar, at("motion", point, {{"root_x", 300}, {"root_y", 300}}), true));
    const auto hovered = recorder_.wait_for(NativeSkinBackendEvent::kMotion, before);
    ASSERT_TRUE(hovered);
    EXPECT_EQ(recorder_.events()[*hovered].motion_action, MotionAction::kToolHover);
    EXPECT_EQ(recorder_.events()[*hovered].intent.intent.value, static_cast<std::int32_t>(index));
    auto doc = description_of(calls_for(shell, "Present", "toolbar").back());
    EXPECT_FALSE(doc.contains("positioned"));
    EXPECT_EQ(doc.contains("tooltip"), !toolbar_hits_[index].tooltip.empty());
    // The motion that comes at last still puts the toolbar where the release was.
    NativeSelectionMotion motion = motion_for(started);
    const SharedFlag cancel = motion.cancel;
    ASSERT_TRUE(bind(shell, std::move(motion)));
    EXPECT_FALSE(cancel->load());
    doc = description_of(calls_for(shell, "Present", "toolbar").back());
    EXPECT_DOUBLE_EQ(doc.at("x").get<double>(), dragged_to(112, 100).x);
    EXPECT_DOUBLE_EQ(doc.at("y").get<double>(), dragged_to(112, 100).y);
    EXPECT_EQ(doc.at("dragging"), false);
}

}  // namespace
}  // namespace Tesselink::Linux
