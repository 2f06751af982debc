// Copy and paste through the whole backend: a panel shown for the presented frame,
// xclip and the client double as the other clients, the X thread's own wait serving
// the paste deadline, and a server that goes away mid-paste.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/utf8.h"
#include "display/x11/tests/x11_popup_fixture.h"
#include "display/x11/tests/x11_present_fixture.h"
#include "skin/native_host_presentation.h"
#include "tests/peers/x_client_double.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::X11::PresentTesting {
namespace {

using Linux::NativePanelEvent;

constexpr char kPanelTitle[] = "Tesselink Native Panel";
constexpr std::uint64_t kPanel = 9;

class X11ClipboardBackend : public X11Present {
protected:
    // The nihao pair on screen and an ordinary panel opened for its frame.
    void open_panel() {
        ASSERT_NO_FATAL_FAILURE(begin());
        made_ = publication_for(1, 101, nihao_frame(11));
        ASSERT_NO_FATAL_FAILURE(stage(made_));
        ASSERT_NO_FATAL_FAILURE(swap_in(made_));
        Linux::NativePanelFrame frame = LoopTesting::panel(kPanel);
        frame.kind = Linux::PanelKind::kSymbols;
        open_ = frame.alive;
        ASSERT_TRUE(backend_->show_panel(
            frame, Linux::compose_frame_anchor(*made_->presentation, made_->frame)));
        ASSERT_TRUE(eventually([&] { return shown(kPanelTitle).has_value(); }));
    }
    // The next copy (code 9) or paste (code 10) result after `from`.
    std::optional<NativePanelEvent> result(std::size_t from, std::uint32_t code,
                                           std::uint64_t revision) {
        const auto found = wait_event(from, [=](const NativeSkinBackendEvent& e) {
            return e.kind == NativeSkinBackendEvent::kPanel && e.panel.kind == code &&
                   e.panel.panel_revision == revision;
        });
        if (!found) return std::nullopt;
        return found->panel;
    }
    std::size_t results(std::size_t from, std::uint32_t code) {
        std::size_t count = 0;
        const Events all = recorder_.events();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].kind == NativeSkinBackendEvent::kPanel && all[i].panel.kind == code) ++count;
        return count;
    }
    std::uint32_t clipboard_owner() {
        auto* atom =
            xcb_intern_atom_reply(probe_, xcb_intern_atom(probe_, 0, 9, "CLIPBOARD"), nullptr);
        auto* owner = xcb_get_selection_owner_reply(
            probe_, xcb_get_selection_owner(probe_, atom->atom), nullptr);
        const std::uint32_t window = owner != nullptr ? owner->owner : 0;
        std::free(owner);
        std::free(atom);
        return window;
    }
    // A hover menu, refused in a turn of its own; unlike another menu it leaves the
    // panel open.
    static Linux::NativeMenuFrame barrier(std::uint64_t ticket) {
        Linux::NativeMenuFrame menu = LoopTesting::menu(ticket);
        menu.candidate_menu = 1;
        return menu;
    }
    Peers::XClientDouble& client() {
        if (!client_) {
            client_ = std::make_unique<Peers::XClientDouble>();
            EXPECT_TRUE(client_->start(TESSELINK_X_CLIENT_DOUBLE));
        }
        return *client_;
    }
    // A window of the client double that owns CLIPBOARD and never answers.
    void silent_owner() {
        const auto made = client().command("window 0 0 10 10");
        ASSERT_TRUE(made && made->rfind("window ", 0) == 0);
        ASSERT_EQ(client().command("own CLIPBOARD " + made->substr(7)), "ok");
    }

    std::shared_ptr<Linux::HostSkinPublication> made_;
    Linux::SharedFlag open_;
    std::unique_ptr<Peers::XClientDouble> client_;
    Tesselink::Testing::TempDir dir_;
};

TEST_F(X11ClipboardBackend, APanelsCopyIsServedToOtherClientsAndSurvivesABadRequest) {
    ASSERT_NO_FATAL_FAILURE(open_panel());
    std::string text;
    while (text.size() < Linux::NativePanelFrame::kMaxInputText) text += "复制";
    text.resize(Linux::NativePanelFrame::kMaxInputText - 1);
    text += "!";  // 65536 bytes, whole characters
    ASSERT_TRUE(Storage::is_well_formed_utf8(text));
    const std::size_t from = seen();
    ASSERT_TRUE(backend_->copy_text(text, kPanel, 3, false));
    const auto copied = result(from, NativePanelEvent::kCopyFinished, 3);
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->value, 1u);
    EXPECT_EQ(copied->panel_generation, kPanel);
    EXPECT_EQ(Peers::program_output({"xclip", "-o", "-selection", "clipboard"}), text);
    EXPECT_EQ(Peers::program_output({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}),
              "TARGETS\nUTF8_STRING\nTEXT\n");

    // A request naming a property atom that does not exist is refused, and nothing
    // else happens: the same windows, no reset.
    const auto candidate = shown(kCandidateTitle);
    const auto toolbar = shown(kToolbarTitle);
    ASSERT_TRUE(candidate && toolbar);
    const auto setups = backend_->counters().setups;
    const auto requestor = client().command("window 0 0 10 10");
    ASSERT_TRUE(requestor && requestor->rfind("window ", 0) == 0);
    EXPECT_EQ(
        client().command("forge-selection-request " + PopupTesting::hex_id(clipboard_owner()) +
                         " " + requestor->substr(7) + " CLIPBOARD UTF8_STRING 0x7ffffff0"),
        "notify None");
    EXPECT_EQ(PopupTesting::xwininfo(candidate->id).value_or(PopupTesting::Geometry{}).viewable,
              true);
    EXPECT_EQ(PopupTesting::xwininfo(toolbar->id).value_or(PopupTesting::Geometry{}).viewable,
              true);
    EXPECT_EQ(backend_->counters().setups, setups);
    EXPECT_TRUE(backend_->counters().connected);
    EXPECT_EQ(Peers::program_output({"xclip", "-o", "-selection", "clipboard"}), text);
    EXPECT_EQ(results(from, NativePanelEvent::kCopyFinished), 1u);
}

TEST_F(X11ClipboardBackend, APasteTakesXclipsTextAndAnUnansweredOneEndsAtItsDeadline) {
    ASSERT_NO_FATAL_FAILURE(open_panel());
    const auto file = dir_.path() / "offer";
    std::ofstream(file) << "外部的文字";
    Peers::ChildProcess xclip;
    ASSERT_TRUE(xclip.start({"xclip", "-i", "-selection", "clipboard", "-quiet", file.string()}));
    ASSERT_TRUE(eventually([&] { return clipboard_owner() != 0; }));
    std::size_t from = seen();
    ASSERT_TRUE(backend_->request_paste(kPanel, 4));
    const auto pasted = result(from, NativePanelEvent::kPasteFinished, 4);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->value, 1u);
    EXPECT_EQ(pasted->text, "外部的文字");

    // An owner that never answers: nothing but the X thread's own wait ends it.
    ASSERT_NO_FATAL_FAILURE(silent_owner());
    from = seen();
    ASSERT_TRUE(backend_->request_paste(kPanel, 5));
    const auto timed_out = result(from, NativePanelEvent::kPasteFinished, 5);
    ASSERT_TRUE(timed_out);
    EXPECT_EQ(timed_out->value, 0u);
    EXPECT_EQ(timed_out->text, "");

    // Closing the panel ends its paste, once.
    from = seen();
    ASSERT_TRUE(backend_->request_paste(kPanel, 6));
    open_->store(false);
    backend_->close_panel(kPanel);
    const auto closed = result(from, NativePanelEvent::kPasteFinished, 6);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->value, 0u);
    EXPECT_FALSE(backend_->request_paste(kPanel, 7));
    // A later turn adds no second answer.
    ASSERT_TRUE(backend_->show_menu(barrier(99)));
    ASSERT_TRUE(wait_event(from, [](const NativeSkinBackendEvent& e) {
        return e.kind == NativeSkinBackendEvent::kMenuResult && e.menu_ticket == 99;
    }));
    EXPECT_EQ(results(from, NativePanelEvent::kPasteFinished), 1u);
}

TEST_F(X11ClipboardBackend, PastesCutShortByADeadServerEndInOneFailedResultEach) {
    ASSERT_NO_FATAL_FAILURE(open_panel());
    ASSERT_NO_FATAL_FAILURE(silent_owner());
    const std::size_t from = seen();
    ASSERT_TRUE(backend_->request_paste(kPanel, 4));
    // In flight once the panel's events are through a later turn.
    ASSERT_TRUE(backend_->show_menu(barrier(98)));
    ASSERT_TRUE(wait_event(from, [](const NativeSkinBackendEvent& e) {
        return e.kind == NativeSkinBackendEvent::kMenuResult && e.menu_ticket == 98;
    }));
    // The controller takes nothing for now, so the next paste stays at the port.
    recorder_.refuse(1'000'000);
    ASSERT_TRUE(backend_->show_menu(barrier(97)));
    ASSERT_TRUE(eventually([&] { return !recorder_.refused().empty(); }));
    ASSERT_TRUE(backend_->request_paste(kPanel, 5));
    server_.kill();
    recorder_.refuse(0);
    backend_->wake();
    ASSERT_TRUE(recorder_.wait_for([&](const Events& taken) {
        std::size_t pastes = 0;
        for (std::size_t i = from; i < taken.size(); ++i)
            if (taken[i].kind == NativeSkinBackendEvent::kPanel &&
                taken[i].panel.kind == NativePanelEvent::kPasteFinished)
                ++pastes;
        return pastes >= 2;
    }));
    ASSERT_TRUE(eventually([&] { return !backend_->counters().connected; }));
    std::vector<std::uint64_t> revisions;
    const Events all = recorder_.events();
    for (std::size_t i = from; i < all.size(); ++i) {
        if (all[i].kind != NativeSkinBackendEvent::kPanel ||
            all[i].panel.kind != NativePanelEvent::kPasteFinished)
            continue;
        EXPECT_EQ(all[i].panel.value, 0u);
        revisions.push_back(all[i].panel.panel_revision);
    }
    // The one in flight when the next began, then that one.
    EXPECT_EQ(revisions, (std::vector<std::uint64_t>{4, 5}));
}

}  // namespace
}  // namespace Tesselink::X11::PresentTesting
