// Typed "nihao" brings the built host's candidate window up at the caret with the
// first candidate highlighted, the toolbar with it, and Escape takes the window down.

#include "host/tests/host_window_fixture.h"

namespace Tesselink::Linux {
namespace {

using HostCandidateWindow = HostWindowProcess;

TEST_F(HostCandidateWindow, TypedNihaoShowsTheWindowAtTheCaretAndEscapeHidesIt) {
    UI::PixelRect first{};
    const std::uint32_t highlight = default_highlight(&first);
    ASSERT_NE(highlight, 0u);

    auto host = start_host();
    auto peer = attach_peer();
    const std::string generation = handshake(*peer);
    ASSERT_FALSE(generation.empty());
    keep_alive(*peer);
    ASSERT_TRUE(peer->command("send IME_ACTIVATED:1"));
    ASSERT_TRUE(peer->command("send CAND_ANCHOR2:1:" + kContext + ":" + std::to_string(kCaretLeft) +
                              ":400:301:" + std::to_string(kCaretBottom) + ":1:1:1:1"));
    // The toolbar comes with the activated input method.
    ASSERT_TRUE(ping_until(*peer, [&] { return shown(Present::kToolbarTitle).has_value(); }));
    EXPECT_FALSE(shown(Present::kCandidateTitle)) << "nothing typed yet";

    EXPECT_EQ(snapshot_head(type(*peer, generation, "nihao")).second, base64_encode("你好"));
    ASSERT_TRUE(ping_until(*peer, [&] { return shown(Present::kCandidateTitle).has_value(); }));
    const auto window = *shown(Present::kCandidateTitle);
    EXPECT_EQ(Present::X11Screen::map_state(window.id), "IsViewable");
    // Below the caret and starting at it, give or take the skin's shadow margin.
    EXPECT_NEAR(window.x, kCaretLeft, 40);
    EXPECT_NEAR(window.y, kCaretBottom, 40);
    EXPECT_TRUE(shown(Present::kToolbarTitle)) << "the toolbar stays while activated";

    // The first candidate, and only it, carries the skin's highlight once drawn.
    std::optional<Peers::XwdImage> screen;
    int highlighted = 0;
    const auto painted = [&] {
        screen = Peers::dump_root();
        highlighted = screen ? pixels_of(*screen, window.x + first.left, window.y + first.top,
                                         window.x + first.right, window.y + first.bottom, highlight)
                             : 0;
        return highlighted >= 10;
    };
    EXPECT_TRUE(ping_until(*peer, painted))
        << std::hex << "highlight 0x" << highlight << std::dec << ": " << highlighted << " pixels";
    ASSERT_TRUE(screen);
    EXPECT_EQ(pixels_of(*screen, window.x + first.right, window.y + first.top,
                        window.x + window.width, window.y + first.bottom, highlight),
              0)
        << "the other candidates are not highlighted";
    save_region(*screen, window, "host-candidate-window-nihao.png");

    (void)tap(*peer, generation, kEscape);
    EXPECT_TRUE(ping_until(*peer, [&] { return !shown(Present::kCandidateTitle).has_value(); }));
    EXPECT_EQ(Present::X11Screen::map_state(window.id), "IsUnMapped");
    EXPECT_TRUE(shown(Present::kToolbarTitle)) << "the toolbar outlives the composition";

    ASSERT_EQ(::kill(host->pid(), SIGTERM), 0);
    EXPECT_EQ(host->wait_exit(kPatience), 0);
}

}  // namespace
}  // namespace Tesselink::Linux
