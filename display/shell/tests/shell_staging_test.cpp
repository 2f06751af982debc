// Staging, presenting and retiring through the extension double: what each answer,
// missing answer and refusal turns into.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <map>

#include "display/shell/shell_composition.h"
#include "display/shell/tests/shell_link_fixture.h"
#include "skin/candidate_frame_composition.h"
#include "skin/native_host_presentation.h"
#include "skin/tests/support/pinned_fonts.h"
#include "skin/tests/support/presentation_skins.h"
#include "skin/toolbar_frame_composition.h"

namespace Tesselink::Linux {
namespace {

using namespace ShellTest;

// Shared base for these tests: a backend whose turns run through a gate, talking to a
// ShellExtensionDouble and leaving its answers in recorder_. Most tests follow one pattern: link,
// stage or show a pair, wait for the events that must come, then settle the gate before checking
// that nothing more was sent or reported. Event positions double as starting points for later
// waits, so an extra event early in a test shifts what the later waits look at.
class ShellStaging : public ShellLink {
protected:
    // The gate's hook replaces any turn_hook the caller put in the seam. Tests that call
    // gate_.settle start the backend this way or set the same hook themselves.
    void start_gated(NativeShellSurfaces::Options options = {}, ShellTestSeam seam = {}) {
        seam.turn_hook = gate_.hook();
        start_backend(std::move(options), std::move(seam));
    }

    // Matches by publication token, which in these tests is the generation plus 1000: generation 9
    // is looked up as 1009.
    static bool is_kind(const NativeSkinBackendEvent& event, std::uint32_t kind,
                        std::uint64_t token) {
        return event.kind == kind && event.token == token;
    }

    TurnGate gate_;
};

// Both refusals arrive as kFailed events, not as a false return: stage() is asserted to return
// true even for the pair that is then turned down.
TEST_F(ShellStaging, AStageThatCannotBeTakenFailsAtOnce) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    start_gated();
    ASSERT_TRUE(wait_linked());
    shell.set_auto_reports(true);

    // Composed for a link epoch that has passed.
    auto stale = publication(9, 2);
    // The first link has epoch 1, so a publication made for epoch 2 does not match it. The refusal
    // must reach the recorder without any call reaching the shell, which the call count at the end
    // confirms.
    ASSERT_TRUE(backend_->stage(stale, shown_frame(), true, {}));
    const auto refused = recorder_.wait_match(
        [](const auto& e) { return is_kind(e, NativeSkinBackendEvent::kFailed, 1009); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(recorder_.events()[*refused].generation, 9u);

    // A pair that never becomes current is still staging when the next stage comes.
    auto held = publication(7, 1);
    // The held publication is not put in store_, so it cannot become current and keeps the staging
    // place occupied for the next stage.
    ASSERT_TRUE(backend_->stage(held, shown_frame(), true, {}));
    // refused is an index, so the count is one more for the refusal itself and two for the staged
    // events: a refusal at index 1 means waiting for 4 events.
    ASSERT_TRUE(recorder_.wait_count(*refused + 3));  // two staged events
    auto second = publication(8, 1);
    ASSERT_TRUE(backend_->stage(second, shown_frame(), true, {}));
    const auto busy = recorder_.wait_match(
        [](const auto& e) { return is_kind(e, NativeSkinBackendEvent::kFailed, 1008); });
    ASSERT_TRUE(busy);
    EXPECT_EQ(recorder_.events()[*busy].generation, 8u);
    // A missing call cannot be waited for. Settling first lets the backend finish its work, so a
    // late Stage for generation 8 or 9 would show up in the counts below.
    ASSERT_TRUE(gate_.settle(*backend_));
    EXPECT_EQ(shell.calls().size(), 2u);  // the held pair's Stage calls alone
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kStaged), 2u);
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kFailed), 2u);
}

// Half a pair is not enough to present: the candidate is reported and the toolbar is not, so only
// the toolbar fails, and neither role gets a Present although the publication is already current
// in the store.
TEST_F(ShellStaging, APartnerThatNeverAnswersIsLostAfterOneSecond) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    start_gated();
    ASSERT_TRUE(wait_linked());
    // Only calls whose description names the candidate role get a report. A description without a
    // role yields an empty string and is filtered out too.
    shell.set_report_filter([](const Call& call) {
        return description_of(call).value("role", std::string{}) == "candidate";
    });
    shell.set_auto_reports(true);
    auto made = publication(7, 1);
    store_.store(made);
    // Taken before stage(), so the measured time includes the whole wait of the backend. The check
    // below allows 50 ms less than the full second.
    const auto staged_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(backend_->stage(made, shown_frame(), true, {}));
    const auto staged = recorder_.wait_for(NativeSkinBackendEvent::kStaged, 1);
    ASSERT_TRUE(staged);
    EXPECT_EQ(recorder_.events()[*staged].role, 0u);

    // The second argument is the index to search from; index 0 is taken by the event of linking.
    const auto lost = recorder_.wait_for(NativeSkinBackendEvent::kFailed, 1);
    ASSERT_TRUE(lost);
    EXPECT_GE(std::chrono::steady_clock::now() - staged_at, 950ms);
    const auto display = recorder_.wait_for(NativeSkinBackendEvent::kDisplay, *lost);
    ASSERT_TRUE(display);
    const auto events = recorder_.events();
    EXPECT_EQ(events[*lost].role, 1u);
    EXPECT_EQ(events[*lost].generation, 7u);
    EXPECT_EQ(events[*lost].ticket.display_generation, 1u);
    EXPECT_FALSE(flag_set(events[*lost].resource));
    // Losing the toolbar moves its target from revision 1 to 2, while the candidate's stays at 1.
    // The failure event itself still carries display generation 1, the one the lost surface was
    // staged for.
    EXPECT_EQ(events[*display].toolbar_target.revision, 2u);
    EXPECT_EQ(events[*display].candidate_target.revision, 1u);
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kStaged), 1u);
    EXPECT_TRUE(calls_for(shell, "Present", "candidate").empty());
    EXPECT_TRUE(calls_for(shell, "Present", "toolbar").empty());
}

TEST_F(ShellStaging, APairThatNeverBecomesCurrentIsHeldUntilItsGenerationRetires) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    start_gated();
    ASSERT_TRUE(wait_linked());
    shell.set_auto_reports(true);
    // The store points at generation 6, so staging 7 succeeds but nothing makes it current, and
    // neither a Present nor a Retire may follow by itself.
    store_.store(publication(6, 1));
    ASSERT_TRUE(backend_->stage(publication(7, 1), shown_frame(), true, {}));
    // Three events: the one from linking and a staged event for each of the two roles.
    ASSERT_TRUE(recorder_.wait_count(3));
    ASSERT_TRUE(gate_.settle(*backend_));
    ASSERT_TRUE(gate_.settle(*backend_));
    EXPECT_EQ(shell.calls().size(), 2u);
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kRetired), 0u);

    // The generation is named by its token, 1007 for generation 7. Since this pair is still held,
    // the kRetired answer has to wait until both of its surfaces are released.
    backend_->retire(1007, 0, 0, false);
    const auto retired = recorder_.wait_for(NativeSkinBackendEvent::kRetired, 3);
    ASSERT_TRUE(retired);
    const auto events = recorder_.events();
    EXPECT_EQ(events[*retired].token, 1007u);
    // Both surfaces are reported gone before the generation is.
    std::size_t hidden = 0;
    // Starts after the three events already accounted for and stops at the kRetired event, so a
    // surface released after it would not be counted and the test would fail.
    for (std::size_t i = 3; i < *retired; ++i) {
        if (events[i].kind == NativeSkinBackendEvent::kSurfaceReleased) ++hidden;
    }
    EXPECT_EQ(hidden, 2u);
    EXPECT_EQ(calls_for(shell, "Retire", "candidate").size(), 1u);
    EXPECT_EQ(calls_for(shell, "Retire", "toolbar").size(), 1u);
}

// Applying an update to the shown pair must not be mistaken for the switch to the staged one:
// generation 7 is retired only after the store moves to 8.
TEST_F(ShellStaging, APairBeingStagedOutlivesTheShownPairsUpdates) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    start_gated();
    ASSERT_TRUE(wait_linked());
    show_pair(shell, 7, 1);
    const auto next = publication(8, 1);
    ASSERT_TRUE(backend_->stage(next, shown_frame(), true, {}));
    // Counts are totals for the whole test: two staged events from show_pair and two from this
    // stage. The applied count below reaches 4 in the same way.
    ASSERT_TRUE(recorder_.wait_count_of(NativeSkinBackendEvent::kStaged, 4));
    // The user types on: the shown pair is presented again and applied.
    backend_->present(shown_frame(), true, {}, 5);
    ASSERT_TRUE(recorder_.wait_count_of(NativeSkinBackendEvent::kApplied, 4));
    ASSERT_TRUE(gate_.settle(*backend_));
    EXPECT_TRUE(calls_for(shell, "Retire", "candidate").empty());
    EXPECT_TRUE(calls_for(shell, "Retire", "toolbar").empty());
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kSurfaceReleased), 0u);
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kRetired), 0u);

    // The staged pair is still the one the store's switch presents.
    store_.store(next);
    // Storing a publication is followed by a wake so that the backend looks at the store again;
    // the staged pair is then presented without another stage() call.
    backend_->wake();
    ASSERT_TRUE(recorder_.wait_match([](const auto& e) {
        return e.kind == NativeSkinBackendEvent::kApplied && e.generation == 8 && e.role == 1;
    }));
    ASSERT_TRUE(recorder_.wait_count_of(NativeSkinBackendEvent::kSurfaceReleased, 2));
    for (const char* role : {"candidate", "toolbar"}) {
        SCOPED_TRACE(role);
        const auto retires = calls_for(shell, "Retire", role);
        ASSERT_EQ(retires.size(), 1u);
        // Generations travel as strings in the description, hence the comparison with "7" and not
        // with a number. It proves that the old pair was retired and not the new one.
        EXPECT_EQ(description_of(retires[0]).at("generation"), "7");
    }
}

// The first present does send calls and serves as the baseline; only the second one, with
// identical arguments, must be dropped.
TEST_F(ShellStaging, AnUnchangedPresentSendsNothing) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    start_gated();
    ASSERT_TRUE(wait_linked());
    show_pair(shell, 7, 1);
    const std::size_t before = recorder_.size();
    backend_->present(shown_frame(), true, {}, 5);
    ASSERT_TRUE(wait_for_calls_for(shell, "Present", "toolbar", 2));
    // Both applied events must be in before the calls are counted, otherwise leftovers of the
    // first present could be taken for output of the second.
    ASSERT_TRUE(recorder_.wait_count(before + 2));
    const std::size_t calls = shell.calls().size();
    backend_->present(shown_frame(), true, {}, 5);
    ASSERT_TRUE(gate_.settle(*backend_));
    EXPECT_EQ(shell.calls().size(), calls);
    EXPECT_EQ(recorder_.size(), before + 2);
}

// Unlike a pair that is still held in staging, a generation that was already shown is answered
// with kRetired before the shell confirms anything. The Retire calls go on in the background and
// are given up after three for each role.
TEST_F(ShellStaging, RetireWithoutAPairAnswersAtOnceAndRetiresThreeTimesAtMost) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    start_gated();
    ASSERT_TRUE(wait_linked());
    show_pair(shell, 7, 1);
    // Set after show_pair, so the pair is shown normally and only the Retire calls stay
    // unanswered.
    shell.set_call_answer(Answer::hold);
    const std::size_t before = recorder_.size();
    backend_->retire(1007, 0, 0, false);
    const auto retired = recorder_.wait_for(NativeSkinBackendEvent::kRetired, before);
    ASSERT_TRUE(retired);
    EXPECT_EQ(recorder_.events()[*retired].token, 1007u);
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kSurfaceReleased), 0u);

    ASSERT_TRUE(wait_for_calls_for(shell, "Retire", "candidate", 3));
    ASSERT_TRUE(wait_for_calls_for(shell, "Retire", "toolbar", 3));
    // Leaves time for a fourth attempt to appear; without the pause the count of three could pass
    // merely because the next retry was not due yet.
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(gate_.settle(*backend_));
    EXPECT_EQ(calls_for(shell, "Retire", "candidate").size(), 3u);
    EXPECT_EQ(calls_for(shell, "Retire", "toolbar").size(), 3u);
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kSurfaceReleased), 0u);
}

// Builds up every kind of surface used here, a shown pair, a menu, a panel and a staged pair, then
// cuts the link and checks two separate phases: what is reported at the drop, and what is cleaned
// up when the next link says hello.
TEST_F(ShellStaging, ALinkDropEndsEverySurfaceAndTheNextHelloForgetsThem) {
    // Held by pointer so that the test can destroy the double midway, which is what drops the
    // link.
    auto shell = std::make_unique<ShellExtensionDouble>(address_);
    ASSERT_TRUE(shell->ok());
    shell->set_hello(Answer::reply, hello());
    start_gated();
    ASSERT_TRUE(wait_linked());
    show_pair(*shell, 7, 1);
    const auto toolbar = presented(1);
    ASSERT_TRUE(toolbar);
    ASSERT_TRUE(backend_->show_menu(menu_frame(41, 3, *toolbar)));
    ASSERT_TRUE(backend_->show_panel(panel_frame(51, 1), toolbar->anchor));
    ASSERT_TRUE(wait_for_calls_for(*shell, "Present", "menu", 1));
    ASSERT_TRUE(wait_for_calls_for(*shell, "Present", "panel", 1));
    // A second pair, staged but never current.
    ASSERT_TRUE(backend_->stage(publication(8, 1), shown_frame(), true, {}));
    ASSERT_TRUE(recorder_.wait_match([](const auto& e) {
        return e.kind == NativeSkinBackendEvent::kStaged && e.generation == 8 && e.role == 1;
    }));
    ASSERT_TRUE(gate_.settle(*backend_));
    // Taken after settling, so that the events from here on belong to the drop alone.
    const std::size_t before = recorder_.size();

    shell.reset();
    // Six events: four failures for the two roles of generations 7 and 8, one menu result and one
    // panel close request.
    ASSERT_TRUE(recorder_.wait_count(before + 6));
    auto events = recorder_.events();
    std::vector<std::pair<std::uint64_t, std::uint32_t>> lost;
    bool menu_ended = false;
    bool panel_closed = false;
    for (std::size_t i = before; i < events.size(); ++i) {
        const auto& e = events[i];
        if (e.kind == NativeSkinBackendEvent::kFailed) lost.emplace_back(e.generation, e.role);
        if (e.kind == NativeSkinBackendEvent::kMenuResult) {
            EXPECT_EQ(e.menu_ticket, 41u);
            EXPECT_EQ(e.menu_command, 0u);
            menu_ended = true;
        }
        if (e.kind == NativeSkinBackendEvent::kPanel) {
            EXPECT_EQ(e.panel.kind, NativePanelEvent::kCloseRequest);
            EXPECT_EQ(e.panel.panel_generation, 51u);
            EXPECT_EQ(e.panel.panel_revision, 1u);
            panel_closed = true;
        }
    }
    // The order in which surfaces are lost is not part of the check, so the generation and role
    // pairs are sorted before comparing.
    std::sort(lost.begin(), lost.end());
    EXPECT_EQ(lost, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{
                        {7, 0}, {7, 1}, {8, 0}, {8, 1}}));
    EXPECT_TRUE(menu_ended);
    EXPECT_TRUE(panel_closed);
    EXPECT_EQ(recorder_.size(), before + 6);

    // Listens on the same address, so the running backend can link to it without being restarted.
    ShellExtensionDouble again(address_);
    ASSERT_TRUE(again.ok());
    again.set_hello(Answer::reply, hello());
    const auto display = recorder_.wait_for(NativeSkinBackendEvent::kDisplay, before + 6);
    ASSERT_TRUE(display);
    events = recorder_.events();
    // The new link counts as epoch 2, which is why the pair shown at the end is made for epoch 2;
    // one made for epoch 1 would now be stale.
    EXPECT_EQ(events[*display].candidate_target.epoch, 2u);
    std::size_t hidden = 0;
    std::optional<std::size_t> generation_retired;
    // Scans only between the drop's six events and the new display event, so the cleanup must be
    // reported before the new display is announced. The four releases match the two roles of both
    // pairs.
    for (std::size_t i = before + 6; i < *display; ++i) {
        if (events[i].kind == NativeSkinBackendEvent::kSurfaceReleased) ++hidden;
        if (events[i].kind == NativeSkinBackendEvent::kRetired) generation_retired = i;
    }
    EXPECT_EQ(hidden, 4u);
    ASSERT_TRUE(generation_retired);
    // The retired generation is 8, the pair that was staged but never became current.
    EXPECT_EQ(events[*generation_retired].token, 1008u);
    // The map is empty: a new pair stages under tickets of its own.
    show_pair(again, 9, 2);
    // A Stage and a Present for each role make four calls. A Retire for a surface of the old link
    // would raise the count.
    EXPECT_EQ(again.calls().size(), 4u);
}

// The default skin's own pictures of the "nihao" frame through a whole cycle: staged,
// presented once the store switches, the pair before it retired.
class ShellStagingCycle : public ShellStaging {
protected:
    // Fonts are pinned once, before any picture is composed, because text drawn with other fonts
    // would change the layout and the pixels compared here.
    static void SetUpTestSuite() { ASSERT_FALSE(Skin::Fixtures::pin_test_fonts().empty()); }

    // Wraps a real skin presentation so that it fits the first link: epoch 1, revision 1 and scale
    // 1.0, the scale announced in the hello of the test below. Generation 7 gets token 1007 and
    // serial 7.
    std::shared_ptr<const HostSkinPublication> skin_publication(
        const NativeHostPresentation& presentation, std::uint64_t generation) {
        auto made = std::make_shared<HostSkinPublication>();
        made->generation = generation;
        made->token = generation + 1000;
        // Each publication gets its own copy, so setting the serial does not alter the
        // presentation passed in or the one held by another publication.
        auto own = std::make_shared<NativeHostPresentation>(presentation);
        own->serial = generation;
        made->presentation = std::move(own);
        for (NativeSurfaceTarget* target : {&made->surfaces.candidate, &made->surfaces.toolbar}) {
            target->epoch = 1;
            target->revision = 1;
            target->scale = 1.0;
        }
        return made;
    }

    static bool is_event(const NativeSkinBackendEvent& e, std::uint32_t kind,
                         std::uint64_t generation, std::uint32_t role) {
        return e.kind == kind && e.generation == generation && e.role == role;
    }
};

// The straight RGBA of one premultiplied ARGB pixel, rounded to the nearest value.
std::array<std::uint8_t, 4> straight_pixel(std::uint32_t argb) {
    const std::uint32_t a = argb >> 24;
    // A fully transparent pixel has no colour to recover, and the division below would be by zero.
    if (a == 0) return {0, 0, 0, 0};
    const auto channel = [a](std::uint32_t c) {
        // Adding half of the alpha before dividing rounds to nearest. For 0x80400000 the alpha is
        // 128 and red is 64: (64 * 255 + 64) / 128 = 128, giving {128, 0, 0, 128}. The limit of
        // 255 matters only for a channel larger than its alpha.
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
    };
    return {channel((argb >> 16) & 0xff), channel((argb >> 8) & 0xff), channel(argb & 0xff),
            static_cast<std::uint8_t>(a)};
}

// Composes the expected pictures locally from the same presentation and frame, then compares them
// with what reached the shell, first at Stage and again at Present.
TEST_F(ShellStagingCycle, StagesPresentsAndRetiresTheDefaultSkinsPictures) {
    std::string error;
    const auto skin = Skin::Fixtures::prepare_presented_skin(
        Skin::Fixtures::PresentedSkin::builtin_light, &error);
    ASSERT_TRUE(skin) << error;
    const NativeHostPresentation presentation = Skin::Fixtures::presentation_of(skin, 1.0);
    const NativeInputFrame frame = nihao_frame();

    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    shell.set_hello(Answer::reply, hello({{"scale", 1.0}}));
    shell.set_auto_reports(true);
    NativeShellSurfaces::Options options;
    options.toolbar_switch = true;
    ShellTestSeam seam;
    // The backend is constructed directly here and not through start_gated, so the gate's hook has
    // to be placed in the seam by hand for the settle calls to work with it.
    seam.turn_hook = gate_.hook();
    backend_ = std::make_unique<NativeShellSurfaces>(store_, recorder_.sink(), std::move(options),
                                                     std::move(seam));
    ASSERT_TRUE(backend_->start());
    ASSERT_TRUE(wait_linked());

    // The pair on screen before.
    const auto before_pair = skin_publication(presentation, 6);
    // Stored before it is staged, so this pair is already current and goes on to be presented
    // without a separate switch or wake.
    store_.store(before_pair);
    ASSERT_TRUE(backend_->stage(before_pair, frame, true, {true}));
    ASSERT_TRUE(recorder_.wait_count_of(NativeSkinBackendEvent::kApplied, 2));
    // Calls up to this point belong to generation 6. Later checks index from here to find those of
    // generation 7.
    const std::size_t calls_before = shell.calls().size();

    const auto made = skin_publication(presentation, 7);
    const auto candidate = compose_candidate_frame(*made->presentation, frame, 0, 0, nullptr);
    const auto toolbar = compose_toolbar_frame(*made->presentation, frame, -1, -1, true,
                                               toolbar_state_of(NativeModeStatus{true}));
    ASSERT_TRUE(candidate);
    ASSERT_TRUE(toolbar);
    const std::size_t from = recorder_.size();
    ASSERT_TRUE(backend_->stage(made, frame, true, {true}));
    for (std::uint32_t role : {0u, 1u}) {
        ASSERT_TRUE(recorder_.wait_match(
            [&](const auto& e) { return is_event(e, NativeSkinBackendEvent::kStaged, 7, role); },
            from));
    }
    // Settling before the calls are read means a Present sent too early would be included and
    // break the exact count.
    ASSERT_TRUE(gate_.settle(*backend_));
    auto calls = shell.calls();
    ASSERT_EQ(calls.size(), calls_before + 2);  // nothing is presented before the switch
    const Call stage[2] = {calls[calls_before], calls[calls_before + 1]};
    const std::int32_t sizes[2][2] = {{candidate->width, candidate->height},
                                      {toolbar->width, toolbar->height}};
    for (int role = 0; role < 2; ++role) {
        SCOPED_TRACE(role);
        const nlohmann::json doc = description_of(stage[role]);
        EXPECT_EQ(stage[role].method, "Stage");
        EXPECT_EQ(doc.at("role"), role == 0 ? "candidate" : "toolbar");
        EXPECT_EQ(doc.at("generation"), "7");
        EXPECT_EQ(doc.at("width"), sizes[role][0]);
        EXPECT_EQ(doc.at("height"), sizes[role][1]);
        // Rows arrive tightly packed at four bytes a pixel, with no padding, whatever stride the
        // composed frame has. A picture 10 wide and 5 high takes 200 bytes.
        EXPECT_EQ(stage[role].pixels.size(),
                  static_cast<std::size_t>(sizes[role][0]) * 4 * sizes[role][1]);
    }

    // The pixels as they arrived: the ink of the highlighted 你好 cell and of the next
    // cell, a transparent pixel outside the window's rounded corner and a
    // half-transparent one on its edge, each as the rounding makes it.
    const UI::CandidateLayout& layout = candidate->layout;
    ASSERT_GE(layout.candidate_rects.size(), 2u);
    const auto source_pixel = [&](std::int32_t x, std::int32_t y) {
        std::uint32_t argb = 0;
        // The composed frame is addressed by its stride in bytes, and memcpy reads the pixel
        // without relying on the alignment of the byte buffer.
        std::memcpy(&argb, candidate->pixels->data() + y * candidate->stride + x * 4, 4);
        return argb;
    };
    const auto received_pixel = [&](std::int32_t x, std::int32_t y) {
        // The received picture uses the width as its row length and holds separate R, G, B, A
        // bytes, so the same coordinates give a different offset here than in source_pixel.
        const std::uint8_t* at = stage[0].pixels.data() + (y * candidate->width + x) * 4;
        return std::array<std::uint8_t, 4>{at[0], at[1], at[2], at[3]};
    };
    // The most frequent ink of a cell: the colour its text is drawn in.
    const auto ink_of = [&](const UI::PixelRect& cell) {
        std::map<std::uint32_t, int> seen;
        std::pair<std::int32_t, std::int32_t> where{};
        std::uint32_t best = 0;
        for (std::int32_t y = cell.top; y < cell.bottom; ++y) {
            for (std::int32_t x = cell.left; x < cell.right; ++x) {
                const std::uint32_t argb = source_pixel(x, y);
                if (argb == 0xffffffff || ++seen[argb] <= seen[best]) continue;
                best = argb;
                where = {x, y};
            }
        }
        // A position is returned and not the colour, so the same pixel can be looked up in both
        // the composed and the received picture.
        return where;
    };
    const auto highlighted = ink_of(layout.candidate_rects[0]);  // 你好
    const auto plain = ink_of(layout.candidate_rects[1]);        // 拟好
    const auto highlighted_ink = received_pixel(highlighted.first, highlighted.second);
    const auto plain_ink = received_pixel(plain.first, plain.second);
    EXPECT_EQ(highlighted_ink, straight_pixel(source_pixel(highlighted.first, highlighted.second)));
    EXPECT_EQ(plain_ink, straight_pixel(source_pixel(plain.first, plain.second)));
    // The default skin marks the highlighted candidate by a red text, the others blue.
    EXPECT_GT(highlighted_ink[0], highlighted_ink[2]);
    EXPECT_LT(plain_ink[0], plain_ink[2]);
    EXPECT_EQ(highlighted_ink[3], 0xff);
    std::optional<std::pair<std::int32_t, std::int32_t>> clear, half;
    // The outer loop stops once both samples are found. The inner one finishes its row, but the
    // checks for an empty optional keep the first match of each.
    for (std::int32_t y = 0; y < candidate->height && !(clear && half); ++y) {
        for (std::int32_t x = 0; x < candidate->width; ++x) {
            const std::uint32_t alpha = source_pixel(x, y) >> 24;
            if (alpha == 0 && !clear) clear = {x, y};
            // Black is left out because it stays black whatever the alpha, so it could not show
            // whether the colour channels were converted from premultiplied to straight.
            if (alpha > 0 && alpha < 0xff && (source_pixel(x, y) & 0xffffff) != 0 && !half) {
                half = {x, y};
            }
        }
    }
    ASSERT_TRUE(clear);
    ASSERT_TRUE(half);
    EXPECT_EQ(received_pixel(clear->first, clear->second), (std::array<std::uint8_t, 4>{}));
    EXPECT_EQ(received_pixel(half->first, half->second),
              straight_pixel(source_pixel(half->first, half->second)));

    // The store switches: both are presented, shown, and the pair before retires.
    const std::size_t switched = recorder_.size();
    store_.store(made);
    backend_->wake();
    for (std::uint32_t role : {0u, 1u}) {
        SCOPED_TRACE(role);
        const auto applied = recorder_.wait_match(
            [&](const auto& e) { return is_event(e, NativeSkinBackendEvent::kApplied, 7, role); },
            switched);
        ASSERT_TRUE(applied);
        EXPECT_FALSE(recorder_.events()[*applied].hidden);
        EXPECT_TRUE(flag_set(recorder_.events()[*applied].resource));
        ASSERT_TRUE(recorder_.wait_match(
            [&](const auto& e) {
                return is_event(e, NativeSkinBackendEvent::kSurfaceReleased, 6, role);
            },
            switched));
    }
    calls = shell.calls();
    // Generation 6 was presented as well, so the list is cut to the calls made after it before
    // counting the Presents of the new candidate.
    const auto presents = calls_for(std::vector<Call>(calls.begin() + calls_before, calls.end()),
                                    "Present", "candidate");
    ASSERT_EQ(presents.size(), 1u);
    // Present carries the same bytes as Stage did, so what appears on screen is exactly the
    // picture that was staged.
    EXPECT_EQ(presents[0].pixels, stage[0].pixels);
    for (const char* role : {"candidate", "toolbar"}) {
        SCOPED_TRACE(role);
        // Counted over the whole call log, so one Retire for each role also shows that generation
        // 7 was not retired.
        const auto retires = calls_for(calls, "Retire", role);
        ASSERT_EQ(retires.size(), 1u);
        EXPECT_EQ(description_of(retires[0]).at("generation"), "6");
    }
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kSurfaceReleased), 2u);
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kFailed), 0u);
}

}  // namespace
}  // namespace Tesselink::Linux
