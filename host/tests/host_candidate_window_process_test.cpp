// Typed "nihao" brings the built host's candidate window up at the caret with the
// first candidate highlighted, the toolbar with it, and Escape takes the window down.

#include <sys/stat.h>

#include "host/tests/host_window_fixture.h"
#include "tests/support/temp_dir.h"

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
    ASSERT_TRUE(activate_at_caret(*peer, kCaretLeft, kCaretBottom));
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

// Sets the root window's resources as another client would.
void set_resources(const std::string& text) {
    ASSERT_EQ(Peers::run_program({"xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                                  "RESOURCE_MANAGER", text}),
              0);
}

// Another X client points the root window's resources at files with "#include": the
// host opens none of them. A FIFO nobody writes to would hold its display thread in
// open() for good, and a private file of the user's would set the scale every client
// can see.
TEST_F(HostCandidateWindow, ResourceIncludesOfAnotherClientOpenNoFile) {
    const ::Tesselink::Testing::TempDir dir("tesselink-include");
    const std::filesystem::path fifo = dir.path() / "tl-x11";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::filesystem::path secret = dir.path() / "secret";
    std::ofstream(secret) << "Xft.dpi: 384\n";
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);

    auto host = start_host();
    auto peer = attach_peer();
    const std::string generation = handshake(*peer);
    ASSERT_FALSE(generation.empty());
    keep_alive(*peer);
    ASSERT_TRUE(activate_at_caret(*peer, kCaretLeft, kCaretBottom));
    ASSERT_TRUE(ping_until(*peer, [&] { return shown(Present::kToolbarTitle).has_value(); }));
    (void)type(*peer, generation, "nihao");
    ASSERT_TRUE(ping_until(*peer, [&] { return shown(Present::kCandidateTitle).has_value(); }));
    const std::int32_t plain_width = shown(Present::kCandidateTitle)->width;
    (void)tap(*peer, generation, kEscape);
    ASSERT_TRUE(ping_until(*peer, [&] { return !shown(Present::kCandidateTitle).has_value(); }));

    ASSERT_NO_FATAL_FAILURE(set_resources("#include \"" + fifo.string() + "\"\n"));
    // Read after the FIFO: 192 of its own, then the file's 384 if it were included.
    ASSERT_NO_FATAL_FAILURE(
        set_resources("Xft.dpi: 192\n  #include \"" + secret.string() + "\"\n"));
    (void)type(*peer, generation, "nihao");
    std::int32_t width = 0;
    EXPECT_TRUE(ping_until(*peer, [&] {
        const auto window = shown(Present::kCandidateTitle);
        width = window ? window->width : 0;
        return width > plain_width * 3 / 2;
    })) << "the candidate window shows at twice the scale";
    EXPECT_LT(width, plain_width * 3) << "not at the included file's";

    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(host->pid(), SIGTERM), 0);
    EXPECT_EQ(host->wait_exit(::Tesselink::Testing::scaled_deadline(2s)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - began, ::Tesselink::Testing::scaled_deadline(2s));
}

}  // namespace
}  // namespace Tesselink::Linux
