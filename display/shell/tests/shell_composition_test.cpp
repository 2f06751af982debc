// The link thread draws the candidate window and the toolbar with the skin's own
// compositions, and redraws a gliding highlight until it rests: checked against the
// extension double on a private session bus, pixel for pixel.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>

#include "common/utf8.h"
#include "display/shell/native_shell_surfaces.h"
#include "display/shell/native_shell_surfaces_impl.h"
#include "display/shell/shell_composition.h"
#include "display/shell/tests/shell_event_recorder.h"
#include "display/shell/tests/shell_link_fixture.h"
#include "display/shell/tests/shell_test_bus.h"
#include "display/shell/unpremultiply.h"
#include "skin/candidate_frame_composition.h"
#include "skin/native_highlight_glide.h"
#include "skin/native_host_presentation.h"
#include "skin/tests/support/pinned_fonts.h"
#include "skin/tests/support/presentation_skins.h"
#include "skin/toolbar_frame_composition.h"
#include "tests/peers/shell_extension_double.h"

namespace Tesselink::Linux {
namespace {

using namespace std::chrono_literals;
using Peers::ShellExtensionDouble;
namespace Fx = Skin::Fixtures;
using ShellTest::nihao_frame;

// Most cases compose the expected picture directly with the skin's functions, send the same frame
// through NativeShellSurfaces and compare the bytes that reach the double. link() brings up the
// double and then the backend, publish() makes a presentation current in store_, and show() stages
// a frame and waits for both surfaces; they have to run in that order. Cases that link in a loop
// drop the backend, then the double, then clear the recorder, so that counts start again from
// zero. Two tests need no bus: one checks the mode flags alone, the other drives the Impl by hand.
constexpr auto kWait = 10s;
constexpr const char* kInstance = "00112233445566778899aabbccddeeff";

// Turns a composed, premultiplied picture into the straight RGBA bytes the extension receives, so
// expected and sent pixels can be compared directly. A failed conversion gives an empty vector,
// which then differs from the received picture and fails the comparison instead of dereferencing
// nothing.
std::vector<std::uint8_t> straight(std::int32_t width, std::int32_t height, std::int32_t stride,
                                   std::shared_ptr<const std::vector<std::uint8_t>> pixels) {
    const auto converted = unpremultiply_to_rgba({width, height, stride, std::move(pixels)});
    return converted ? *converted : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> straight(const NativeCandidateImage& image) {
    return straight(image.width, image.height, image.stride, image.pixels);
}

std::vector<std::uint8_t> straight(const NativeToolbarImage& image) {
    return straight(image.width, image.height, image.stride, image.pixels);
}

// Holds one private bus per test and the parts linked over it. backend_ is declared last and so is
// destroyed first, before the double it talks to and before the recorder and store it was built
// on.
class ShellCompositions : public ::testing::Test {
protected:
    // Fonts are fixed once for the suite, before anything is composed. A font that changed between
    // the expected picture and the backend's own would break the exact pixel comparison.
    static void SetUpTestSuite() { ASSERT_FALSE(Fx::pin_test_fonts().empty()); }

    void SetUp() override {
        ASSERT_TRUE(bus_.start("/tmp/tesselink-shell-compose-")) << "dbus-daemon did not start";
        address_ = bus_.address();
    }
    // The backend goes first, while the double and the bus still exist. Stopping the bus earlier
    // would make it live through a lost link during teardown.
    void TearDown() override {
        backend_.reset();
        shell_.reset();
        bus_.stop();
    }

    // The extension (answering every call with its report) and the backend, linked.
    void link(bool selection_motion, ShellTestSeam seam = {}) {
        shell_ = std::make_unique<ShellExtensionDouble>(address_);
        ASSERT_TRUE(shell_->ok());
        // The Hello answer and the automatic reports are set before start(), since the backend may
        // send its Hello as soon as it runs.
        shell_->set_hello(ShellExtensionDouble::Answer::reply,
                          nlohmann::json{{"v", 1},
                                         {"instance", kInstance},
                                         {"scale", 1.0},
                                         {"selection_motion", selection_motion}}
                              .dump());
        shell_->set_auto_reports(true);
        NativeShellSurfaces::Options options;
        options.toolbar_switch = true;
        backend_ = std::make_unique<NativeShellSurfaces>(store_, recorder_.sink(),
                                                         std::move(options), std::move(seam));
        ASSERT_TRUE(backend_->start());
        ASSERT_TRUE(recorder_.wait_for(NativeSkinBackendEvent::kDisplay));
    }

    // A publication of `presentation` for the first link's displays, made current.
    std::shared_ptr<const HostSkinPublication> publish(const NativeHostPresentation& presentation) {
        auto made = std::make_shared<HostSkinPublication>();
        made->generation = 7;
        made->token = 1007;
        // The targets take the scale the presentation was made for, so that surface and picture
        // agree; a presentation without surfaces falls back to 1.0.
        const double scale = presentation.surfaces ? presentation.surfaces->first.scale : 1.0;
        for (NativeSurfaceTarget* target : {&made->surfaces.candidate, &made->surfaces.toolbar}) {
            target->epoch = 1;
            target->revision = 1;
            target->scale = scale;
        }
        // A copy is published, so later edits to the caller's presentation do not replace the
        // published object.
        made->presentation = std::make_shared<const NativeHostPresentation>(presentation);
        store_.store(made);
        return made;
    }

    // Stages `frame` and waits until both surfaces are on screen.
    void show(const std::shared_ptr<const HostSkinPublication>& publication,
              const NativeInputFrame& frame, bool toolbar_wanted, NativeModeStatus mode = {}) {
        const std::size_t before = recorder_.size();
        ASSERT_TRUE(backend_->stage(publication, frame, toolbar_wanted, mode));
        ASSERT_TRUE(recorder_.wait_for(NativeSkinBackendEvent::kApplied, before));
        const auto first = *recorder_.wait_for(NativeSkinBackendEvent::kApplied, before);
        // The search resumes one past the first event; starting at `before` again would find the
        // same event and return with only one surface applied.
        ASSERT_TRUE(recorder_.wait_for(NativeSkinBackendEvent::kApplied, first + 1));
    }

    // The calls of `method` for `role`, in order.
    std::vector<ShellExtensionDouble::Call> calls(const std::string& method,
                                                  const std::string& role) const {
        std::vector<ShellExtensionDouble::Call> found;
        for (auto& call : shell_->calls()) {
            if (call.method != method) continue;
            if (nlohmann::json::parse(call.description).at("role") != role) continue;
            found.push_back(std::move(call));
        }
        return found;
    }

    ShellTest::PrivateSessionBus bus_;
    std::string address_;
    HostSkinPublicationStore store_;
    EventRecorder recorder_;
    std::unique_ptr<ShellExtensionDouble> shell_;
    std::unique_ptr<NativeShellSurfaces> backend_;
};

TEST(ShellToolbarState, CarriesTheFramesModeFlags) {
    struct Case {
        const char* name;
        NativeModeStatus status;
        ToolbarState want;
    };
    // Builds the expected state from the base case, simplified and nothing else, so each row below
    // states only what it changes.
    const auto state = [](auto&& fill) {
        ToolbarState s;
        s.simplified = true;
        fill(s);
        return s;
    };
    // The flags are set by position, and each row after the first adds exactly one: {true, false,
    // true} sets the third and must give half_width alone. The fifth is inverted, since it clears
    // simplified. Whole states are compared, so a flag landing in the wrong field fails in two
    // places. Reordering the members of NativeModeStatus would change what these rows mean.
    const Case cases[] = {
        {"pinyin, Chinese, full width", {true}, state([](ToolbarState&) {})},
        {"english", {true, true}, state([](ToolbarState& s) { s.english_mode = true; })},
        {"half width", {true, false, true}, state([](ToolbarState& s) { s.half_width = true; })},
        {"english punctuation", {true, false, false, true}, state([](ToolbarState& s) {
             s.english_punctuation = true;
         })},
        {"traditional", {true, false, false, false, true}, state([](ToolbarState& s) {
             s.simplified = false;
         })},
        {"double pinyin", {true, false, false, false, false, true}, state([](ToolbarState& s) {
             s.double_pinyin = true;
         })},
        {"wubi", {true, false, false, false, false, false, true}, state([](ToolbarState& s) {
             s.wubi = true;
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toolbar_state_of(c.status), c.want);
    }
}

// The hovered toolbar item is a status-bar widget code: the drawing highlights that
// button and the document carries the same button's tooltip.
TEST(ShellToolbarHover, HighlightsAndDescribesTheSameButton) {
    ASSERT_FALSE(Fx::pin_test_fonts().empty());
    const auto skin = Fx::prepare_presented_skin(Fx::PresentedSkin::builtin_light);
    ASSERT_TRUE(skin);
    const NativeHostPresentation presentation = Fx::presentation_of(skin, 2.0);
    const NativeInputFrame frame = nihao_frame();
    const auto plain =
        compose_toolbar_frame(presentation, frame, -1, -1, true, toolbar_state_of({}));
    ASSERT_TRUE(plain);
    // Takes the first button that has a tooltip instead of a fixed code, so the test does not
    // depend on the skin's layout. A button without one could not show the description half of the
    // check.
    const auto button = std::find_if(plain->hits.begin(), plain->hits.end(),
                                     [](const ToolbarHit& hit) { return !hit.tooltip.empty(); });
    ASSERT_NE(button, plain->hits.end());

    HostSkinPublicationStore store;
    NativeShellSurfaces::Options options;
    options.toolbar_switch = true;
    // The Impl is used directly and never started, so composing happens on this thread and the
    // hovered item can be set without a pointer event. The sink accepts every event and drops it.
    NativeShellSurfaces::Impl impl{store, [](NativeSkinBackendEvent) { return true; },
                                   std::move(options)};
    ShellSurface& surface = impl.book.create_surface(impl.context, ShellRole::kToolbar, 7, 1007);
    auto publication = std::make_shared<HostSkinPublication>();
    // The target scale has to equal the 2.0 given to presentation_of, because the tooltip position
    // below is divided by it.
    publication->surfaces.toolbar.scale = 2.0;
    publication->presentation = std::make_shared<const NativeHostPresentation>(presentation);
    surface.publication = publication;
    impl.context.hovered_toolbar_item = button->widget;
    ASSERT_TRUE(impl.compose_surface(surface, ShellFrameRequest{frame, true, {}, 1}));

    const auto hovered =
        compose_toolbar_frame(presentation, frame, button->widget, -1, true, toolbar_state_of({}));
    ASSERT_TRUE(hovered);
    EXPECT_EQ(*surface.image.pixels, *hovered->pixels);
    // Shows that hovering changes the picture at all. Without it, the equality above would also
    // hold if the highlight were ignored on both sides.
    EXPECT_NE(*hovered->pixels, *plain->pixels);
    impl.context.hovered_toolbar_item = button->widget;
    const nlohmann::json doc = impl.book.describe_surface(impl.context, surface);
    EXPECT_EQ(doc.at("tooltip"), Storage::encode_utf8(button->tooltip));
    // Hits are in picture pixels, while the document places the tooltip in logical units: at scale
    // 2, a left edge at pixel 90 becomes 45. The tooltip hangs from the button's bottom left
    // corner.
    EXPECT_EQ(doc.at("tooltip_x"), button->left / 2.0);
    EXPECT_EQ(doc.at("tooltip_y"), button->bottom / 2.0);
}

TEST_F(ShellCompositions, StagesAndPresentsTheSkinsOwnPictures) {
    struct Case {
        const char* name;
        Fx::PresentedSkin skin;
        double scale;
        bool toolbar_wanted;
        NativeModeStatus mode;
    };
    const Case cases[] = {
        {"light at 1", Fx::PresentedSkin::builtin_light, 1.0, true, {true}},
        {"dark at 2, English", Fx::PresentedSkin::builtin_dark, 2.0, true, {true, true}},
        {"light, toolbar not wanted", Fx::PresentedSkin::builtin_light, 1.0, false, {true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto skin = Fx::prepare_presented_skin(c.skin, &error);
        ASSERT_TRUE(skin) << error;
        const NativeHostPresentation presentation = Fx::presentation_of(skin, c.scale);
        const NativeInputFrame frame = nihao_frame();
        // The expected pictures are composed before linking and without a glide, so they show the
        // highlight at rest.
        const auto candidate = compose_candidate_frame(presentation, frame, 0, 0, nullptr);
        const auto toolbar =
            compose_toolbar_frame(presentation, frame, -1, -1, true, toolbar_state_of(c.mode));
        ASSERT_TRUE(candidate);
        ASSERT_TRUE(toolbar);

        ASSERT_NO_FATAL_FAILURE(link(false));
        ASSERT_NO_FATAL_FAILURE(show(publish(presentation), frame, c.toolbar_wanted, c.mode));

        // Each surface is sent exactly once by each method, and both calls must carry the full
        // picture: Present does not rely on the extension having kept the pixels from Stage.
        for (const char* method : {"Stage", "Present"}) {
            SCOPED_TRACE(method);
            const auto candidate_calls = calls(method, "candidate");
            const auto toolbar_calls = calls(method, "toolbar");
            ASSERT_EQ(candidate_calls.size(), 1u);
            ASSERT_EQ(toolbar_calls.size(), 1u);

            const auto doc = nlohmann::json::parse(candidate_calls[0].description);
            EXPECT_EQ(doc.at("width"), candidate->width);
            EXPECT_EQ(doc.at("height"), candidate->height);
            // Rows are sent without padding at four bytes per pixel, whatever stride the composed
            // image had; a width of 100 gives 400.
            EXPECT_EQ(doc.at("stride"), 4 * candidate->width);
            EXPECT_EQ(doc.at("scale"), c.scale);
            EXPECT_EQ(doc.at("visible"), true);
            EXPECT_EQ(candidate_calls[0].pixels, straight(*candidate));

            const auto bar = nlohmann::json::parse(toolbar_calls[0].description);
            EXPECT_EQ(bar.at("width"), toolbar->width);
            EXPECT_EQ(bar.at("height"), toolbar->height);
            EXPECT_EQ(bar.at("scale"), c.scale);
            // A toolbar nobody asked for is still drawn, and shown as hidden.
            EXPECT_EQ(bar.at("visible"), c.toolbar_wanted);
            EXPECT_EQ(toolbar_calls[0].pixels, straight(*toolbar));
        }
        const auto events = recorder_.events();
        // Toolbar and candidate each report kApplied, so the role must be checked too; only the
        // candidate's event is compared with the frame's anchor.
        const auto applied = std::find_if(events.begin(), events.end(), [](const auto& e) {
            return e.kind == NativeSkinBackendEvent::kApplied && e.role == SurfaceRole::kCandidate;
        });
        ASSERT_NE(applied, events.end());
        // Where the window stands: the frame's target in the presentation, as the
        // composition names it, with the surface's generation in the second word.
        FrameAnchor anchor = compose_frame_anchor(presentation, frame);
        anchor.serial = 7;
        EXPECT_EQ(applied->anchor, anchor);

        backend_.reset();
        shell_.reset();
        recorder_.clear();
    }
}

TEST_F(ShellCompositions, HidesTheCandidateWindowTheShellDrawsItself) {
    const auto skin = Fx::prepare_presented_skin(Fx::PresentedSkin::builtin_light);
    ASSERT_TRUE(skin);
    NativeInputFrame frame = nihao_frame();
    // Only the caret anchor differs from the ordinary frame, so the hidden window below follows
    // from these three values together and not from the frame being hidden.
    frame.caret_anchor.kind = 5;
    frame.caret_anchor.variant = 1;
    frame.caret_anchor.mode = 2;
    ASSERT_NO_FATAL_FAILURE(link(false));
    ASSERT_NO_FATAL_FAILURE(show(publish(Fx::presentation_of(skin, 1.0)), frame, true));
    const auto staged = calls("Stage", "candidate");
    ASSERT_EQ(staged.size(), 1u);
    const auto doc = nlohmann::json::parse(staged[0].description);
    EXPECT_EQ(doc.at("visible"), false);
    EXPECT_GT(doc.at("width").get<int>(), 1);  // drawn all the same
}

// The portable glass moves its highlight with a glide; the extension is sent the
// moving pictures as selection-pixels Presents only while it animates the selection
// itself and nothing dismissed the window.
TEST_F(ShellCompositions, RedrawsAGlidingHighlightUntilItRests) {
    struct Case {
        const char* name;
        bool selection_motion;
        bool dismissed_between;  // a hidden frame comes before the move
        bool glides;
    };
    const Case cases[] = {
        {"the extension animates", true, false, true},
        {"the extension does not animate", false, false, false},
        {"the window was dismissed", true, true, false},
    };
    const auto skin = Fx::prepare_presented_skin(Fx::PresentedSkin::glass);
    ASSERT_TRUE(skin);
    NativeHostPresentation presentation = Fx::presentation_of(skin, 1.0);
    // The preference has to be on for the highlight to glide. Were it off, the two cases that
    // expect no redraws would pass without testing their own condition.
    presentation.configuration.preferences->glass_motion = true;

    const NativeInputFrame frame = nihao_frame();
    NativeInputFrame moved = frame;
    moved.highlight = 1;
    // Revision 3 leaves 2 free for the hidden frame, so revisions rise in the dismissed case as
    // well.
    moved.revision = NativeRevision::from_value(3);
    // A glide that has seen no earlier frame has nowhere to move from, so composing with it gives
    // the final picture at once. The assertion on gliding below confirms this before the picture
    // is used as the end point.
    NativeHighlightGlide resting;
    const auto rest = compose_candidate_frame(presentation, moved, 0, 0, &resting);
    ASSERT_TRUE(rest);
    ASSERT_FALSE(rest->gliding);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(link(c.selection_motion));
        ASSERT_NO_FATAL_FAILURE(show(publish(presentation), frame, true));
        if (c.dismissed_between) {
            NativeInputFrame hidden = frame;
            hidden.shown = false;
            hidden.revision = NativeRevision::from_value(2);
            backend_->present(hidden, true, {}, 2);
            // Four is the pair from show() plus the pair for the hidden frame. Waiting for it
            // makes sure the dismissal was applied before the move, since otherwise the highlight
            // might still have a position to glide from.
            ASSERT_TRUE(recorder_.wait_count_of(NativeSkinBackendEvent::kApplied, 4));
        }
        backend_->present(moved, true, {}, 3);

        // The window comes to rest on the moved highlight, then nothing more is sent.
        const auto resting_sent = [&] {
            const auto presents = calls("Present", "candidate");
            return !presents.empty() && presents.back().pixels == straight(*rest) &&
                   nlohmann::json::parse(presents.back().description).at("anchor").is_object();
        };
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        // Polls the double, because the redraws bring no event the recorder could wait for. The
        // loop also ends at the deadline, so the condition is asserted again afterwards.
        while (!resting_sent() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(resting_sent());
        // Selection-pixels Presents are redraws, not presentations the controller hears
        // of: the pair, then the moved frame's candidate and toolbar (and the hidden one's).
        const std::size_t presentations = c.dismissed_between ? 6 : 4;
        ASSERT_TRUE(recorder_.wait_count_of(NativeSkinBackendEvent::kApplied, presentations));
        // Counted after the last presentation was applied. Calls still coming in during the 300 ms
        // that follow would mean the link thread keeps redrawing a highlight at rest.
        const std::size_t sent = shell_->calls().size();
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(shell_->calls().size(), sent);
        EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kApplied), presentations);

        std::size_t selection_presents = 0;
        for (const auto& call : calls("Present", "candidate")) {
            const auto doc = nlohmann::json::parse(call.description);
            // The key may be absent from an ordinary Present, so a missing one counts as false
            // instead of throwing.
            if (doc.value("selection_pixels", false)) ++selection_presents;
        }
        if (c.glides) {
            // How many pictures a glide takes depends on timing, so one is enough.
            EXPECT_GE(selection_presents, 1u);
        } else {
            EXPECT_EQ(selection_presents, 0u);
        }

        backend_.reset();
        shell_.reset();
        recorder_.clear();
    }
}

// A link lost while the highlight glides leaves nothing to redraw: until the next
// link the thread waits for its next Hello or its next try to open the bus, not for
// the glide's next picture.
TEST_F(ShellCompositions, AGlideCutShortByALostLinkAsksForNoMoreRedraws) {
    struct Case {
        const char* name;
        bool bus_goes;  // else the extension goes and the bus stays
    };
    const Case cases[] = {{"the extension goes", false}, {"the bus goes", true}};
    const auto skin = Fx::prepare_presented_skin(Fx::PresentedSkin::glass);
    ASSERT_TRUE(skin);
    NativeHostPresentation presentation = Fx::presentation_of(skin, 1.0);
    presentation.configuration.preferences->glass_motion = true;
    const NativeInputFrame frame = nihao_frame();
    NativeInputFrame moved = frame;
    moved.highlight = 1;
    moved.revision = NativeRevision::from_value(3);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty address marks a bus that an earlier case stopped. Starting a new one here lets
        // the cases run in any order.
        if (address_.empty()) {
            ASSERT_TRUE(bus_.start("/tmp/tesselink-shell-compose-"));
            address_ = bus_.address();
        }
        ShellTest::TurnGate gate;
        // Locals are destroyed in reverse order, so this guard acts before the gate goes away.
        // That matters when an ASSERT returns early: the backend's thread must not call the gate's
        // hook once the gate is gone.
        ShellTest::BackendStopsFirst stop_first{backend_};
        ShellTestSeam seam;
        seam.turn_hook = gate.hook();
        ASSERT_NO_FATAL_FAILURE(link(true, std::move(seam)));
        ASSERT_NO_FATAL_FAILURE(show(publish(presentation), frame, true));

        // The glide's first picture goes out and stays unanswered: the window is gliding
        // when the link goes.
        shell_->set_auto_reports(false);
        const std::size_t presents = calls("Present", "candidate").size();
        backend_->present(moved, true, {}, 3);
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        // Waits in short steps for one more call of any kind and then looks again, since the next
        // call to arrive may be the toolbar's and not the candidate's.
        while (calls("Present", "candidate").size() == presents &&
               std::chrono::steady_clock::now() < deadline) {
            (void)shell_->wait_for_calls(shell_->calls().size() + 1, 100ms);
        }
        ASSERT_GT(calls("Present", "candidate").size(), presents);
        // Noted before the link is cut, so that neither loss event can slip in ahead of the count.
        const std::size_t before = recorder_.size();
        if (c.bus_goes) {
            bus_.stop();
            // Cleared together with the stop, so the address never names a bus that is gone.
            address_.clear();
        } else {
            shell_.reset();
        }
        ASSERT_TRUE(recorder_.wait_count(before + 2));  // both surfaces lost

        // Each try, a Hello and its answer or an opening of the bus, takes a turn or
        // two, and the next comes two seconds later.
        ASSERT_TRUE(gate.settle(*backend_));
        // A try takes at most two turns, so the first and fourth of four turns cannot belong to
        // the same try and must lie at least one two-second wait apart. A thread still waking for
        // the glide's next picture would fit all four into a fraction of that.
        const auto turns = gate.next_turns(4);
        ASSERT_GE(turns.size(), 4u);
        EXPECT_GE(turns[3] - turns[0], 2s) << "the thread turns for a window it cannot draw";

        backend_.reset();
        shell_.reset();
        recorder_.clear();
    }
}

TEST_F(ShellCompositions, RefusesSelectionMotionsWithoutADragToBindThem) {
    ASSERT_NO_FATAL_FAILURE(link(true));
    NativeSelectionMotion motion;
    motion.id = 5;
    motion.handle = make_shared_flag(true);
    motion.cancel = make_shared_flag(true);
    // The motion is moved into the backend, so the test keeps its own references to both flags.
    // They share state with the backend's copies, which is how the refusal becomes visible here.
    const SharedFlag handle = motion.handle;
    const SharedFlag cancel = motion.cancel;
    // True means only that the request was taken. The refusal comes later, when the cancel flag
    // drops to false, which is why the loop below has to poll for it.
    ASSERT_TRUE(backend_->start_selection_motion(std::move(motion)));
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (cancel->load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(cancel->load());
    EXPECT_TRUE(handle->load());  // the capture's handle is the controller's
}

}  // namespace
}  // namespace Tesselink::Linux
