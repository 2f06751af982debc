// Staging, presenting and retiring through the extension double: what each answer,
// missing answer and refusal turns into.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "display/shell/tests/shell_link_fixture.h"

namespace Tesselink::Linux {
namespace {

using namespace ShellTest;

class ShellStaging : public ShellLink {
protected:
    void start_gated(NativeShellSurfaces::Options options = {}) {
        options.turn_hook = gate_.hook();
        start_backend(std::move(options));
    }

    static bool is_kind(const NativeSkinBackendEvent& event, std::uint32_t kind,
                        std::uint64_t token) {
        return event.kind == kind && event.token == token;
    }

    TurnGate gate_;
};

TEST_F(ShellStaging, AStageThatCannotBeTakenFailsAtOnce) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    start_gated();
    ASSERT_TRUE(wait_linked());
    shell.set_auto_reports(true);

    // Composed for a link epoch that has passed.
    auto stale = publication(9, 2);
    ASSERT_TRUE(backend_->stage(stale, shown_frame(), true, {}));
    const auto refused = recorder_.wait_match(
        [](const auto& e) { return is_kind(e, NativeSkinBackendEvent::kFailed, 1009); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(recorder_.events()[*refused].generation, 9u);

    // A pair that never becomes current is still staging when the next stage comes.
    auto held = publication(7, 1);
    ASSERT_TRUE(backend_->stage(held, shown_frame(), true, {}));
    ASSERT_TRUE(recorder_.wait_count(*refused + 3));  // two staged events
    auto second = publication(8, 1);
    ASSERT_TRUE(backend_->stage(second, shown_frame(), true, {}));
    const auto busy = recorder_.wait_match(
        [](const auto& e) { return is_kind(e, NativeSkinBackendEvent::kFailed, 1008); });
    ASSERT_TRUE(busy);
    EXPECT_EQ(recorder_.events()[*busy].generation, 8u);
    ASSERT_TRUE(gate_.settle(*backend_));
    EXPECT_EQ(shell.calls().size(), 2u);  // the held pair's Stage calls alone
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kStaged), 2u);
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kFailed), 2u);
}

TEST_F(ShellStaging, APartnerThatNeverAnswersIsLostAfterOneSecond) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    start_gated();
    ASSERT_TRUE(wait_linked());
    shell.set_report_filter([](const Call& call) {
        return description_of(call).value("role", std::string{}) == "candidate";
    });
    shell.set_auto_reports(true);
    auto made = publication(7, 1);
    store_.store(made);
    const auto staged_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(backend_->stage(made, shown_frame(), true, {}));
    const auto staged = recorder_.wait_for(NativeSkinBackendEvent::kStaged, 1);
    ASSERT_TRUE(staged);
    EXPECT_EQ(recorder_.events()[*staged].role, 0u);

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
    store_.store(publication(6, 1));
    ASSERT_TRUE(backend_->stage(publication(7, 1), shown_frame(), true, {}));
    ASSERT_TRUE(recorder_.wait_count(3));
    ASSERT_TRUE(gate_.settle(*backend_));
    ASSERT_TRUE(gate_.settle(*backend_));
    EXPECT_EQ(shell.calls().size(), 2u);
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kRetired), 0u);

    backend_->retire(1007, 0, 0, false);
    const auto retired = recorder_.wait_for(NativeSkinBackendEvent::kRetired, 3);
    ASSERT_TRUE(retired);
    const auto events = recorder_.events();
    EXPECT_EQ(events[*retired].token, 1007u);
    // Both surfaces are reported gone before the generation is.
    std::size_t hidden = 0;
    for (std::size_t i = 3; i < *retired; ++i) {
        if (events[i].kind == NativeSkinBackendEvent::kHidden) ++hidden;
    }
    EXPECT_EQ(hidden, 2u);
    EXPECT_EQ(calls_for(shell, "Retire", "candidate").size(), 1u);
    EXPECT_EQ(calls_for(shell, "Retire", "toolbar").size(), 1u);
}

TEST_F(ShellStaging, AnUnchangedPresentSendsNothing) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    start_gated();
    ASSERT_TRUE(wait_linked());
    show_pair(shell, 7, 1);
    const std::size_t before = recorder_.size();
    backend_->present(shown_frame(), true, {}, 5);
    ASSERT_TRUE(wait_for_calls_for(shell, "Present", "toolbar", 2));
    ASSERT_TRUE(recorder_.wait_count(before + 2));
    const std::size_t calls = shell.calls().size();
    backend_->present(shown_frame(), true, {}, 5);
    ASSERT_TRUE(gate_.settle(*backend_));
    EXPECT_EQ(shell.calls().size(), calls);
    EXPECT_EQ(recorder_.size(), before + 2);
}

TEST_F(ShellStaging, RetireWithoutAPairAnswersAtOnceAndRetiresThreeTimesAtMost) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    start_gated();
    ASSERT_TRUE(wait_linked());
    show_pair(shell, 7, 1);
    shell.set_call_answer(Answer::hold);
    const std::size_t before = recorder_.size();
    backend_->retire(1007, 0, 0, false);
    const auto retired = recorder_.wait_for(NativeSkinBackendEvent::kRetired, before);
    ASSERT_TRUE(retired);
    EXPECT_EQ(recorder_.events()[*retired].token, 1007u);
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kHidden), 0u);

    ASSERT_TRUE(wait_for_calls_for(shell, "Retire", "candidate", 3));
    ASSERT_TRUE(wait_for_calls_for(shell, "Retire", "toolbar", 3));
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(gate_.settle(*backend_));
    EXPECT_EQ(calls_for(shell, "Retire", "candidate").size(), 3u);
    EXPECT_EQ(calls_for(shell, "Retire", "toolbar").size(), 3u);
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kHidden), 0u);
}

TEST_F(ShellStaging, ALinkDropEndsEverySurfaceAndTheNextHelloForgetsThem) {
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
    const std::size_t before = recorder_.size();

    shell.reset();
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
    std::sort(lost.begin(), lost.end());
    EXPECT_EQ(lost, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{
                        {7, 0}, {7, 1}, {8, 0}, {8, 1}}));
    EXPECT_TRUE(menu_ended);
    EXPECT_TRUE(panel_closed);
    EXPECT_EQ(recorder_.size(), before + 6);

    ShellExtensionDouble again(address_);
    ASSERT_TRUE(again.ok());
    again.set_hello(Answer::reply, hello());
    const auto display = recorder_.wait_for(NativeSkinBackendEvent::kDisplay, before + 6);
    ASSERT_TRUE(display);
    events = recorder_.events();
    EXPECT_EQ(events[*display].candidate_target.epoch, 2u);
    std::size_t hidden = 0;
    std::optional<std::size_t> generation_retired;
    for (std::size_t i = before + 6; i < *display; ++i) {
        if (events[i].kind == NativeSkinBackendEvent::kHidden) ++hidden;
        if (events[i].kind == NativeSkinBackendEvent::kRetired) generation_retired = i;
    }
    EXPECT_EQ(hidden, 4u);
    ASSERT_TRUE(generation_retired);
    EXPECT_EQ(events[*generation_retired].token, 1008u);
    // The map is empty: a new pair stages under tickets of its own.
    show_pair(again, 9, 2);
    EXPECT_EQ(again.calls().size(), 4u);
}

}  // namespace
}  // namespace Tesselink::Linux
