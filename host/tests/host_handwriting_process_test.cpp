// The built host's handwriting panel under a real pointer: opened from the toolbar's
// menu, a character dragged with xdotool's mouse on the drawing area is recognised by
// the installed model, and a click on the first candidate commits it to the front end.

#include <sys/wait.h>

#include <set>

#include "host/tests/host_window_fixture.h"
#include "panels/handwriting/handwriting_panel_view.h"

namespace Tesselink::Linux {
namespace {

constexpr char kMenuTitle[] = "Tesselink Native Menu";
constexpr char kPanelTitle[] = "Tesselink Native Panel";

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

class HandwritingPanelRecognition : public HostWindowProcess {
protected:
    // The host, the front end bound and activated, and the toolbar on screen.
    void start() {
        ASSERT_TRUE(Present::presented_skin(Skin::Fixtures::PresentedSkin::builtin_light));
        host_ = start_host();
        peer_ = attach_peer();
        generation_ = handshake(*peer_);
        ASSERT_FALSE(generation_.empty());
        keep_alive(*peer_);
        ASSERT_TRUE(activate_at_caret(*peer_, kCaretLeft, kCaretBottom));
        // The editor can take a panel's text: the handwriting panel writes only then.
        ASSERT_TRUE(
            peer_->command("send NATIVE_PANEL_TARGET:" + kContext + ":" + generation_ + ":1"));
        ASSERT_TRUE(ping_until(*peer_, [&] { return shown(Present::kToolbarTitle).has_value(); }));
    }
    void stop() {
        ASSERT_EQ(::kill(host_->pid(), SIGTERM), 0);
        EXPECT_EQ(host_->wait_exit(kPatience), 0);
    }

    static void click(Point at, int button) {
        ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(at.x), std::to_string(at.y),
                           "click", std::to_string(button)}),
                  0);
    }

    // The colours of the screen in a rectangle of `window`.
    static std::set<std::uint32_t> colours_in(const Present::ShownWindow& window, std::int32_t left,
                                              std::int32_t top, std::int32_t right,
                                              std::int32_t bottom) {
        std::set<std::uint32_t> colours;
        const auto screen = Peers::dump_root();
        if (!screen) return colours;
        for (std::int32_t y = top; y < bottom; ++y) {
            for (std::int32_t x = left; x < right; ++x) {
                colours.insert(screen->rgb(window.x + x, window.y + y).value_or(0));
            }
        }
        return colours;
    }

    // The first line starting with `prefix` among those that come while pinging.
    std::optional<std::string> line_starting(std::string_view prefix) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!peer_->command("send NATIVE_PING")) break;
            for (const std::string& line : read_until(*peer_, "NATIVE_PONG")) {
                if (line.starts_with(prefix)) return line;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }

    std::unique_ptr<FrontEndPeerProcess> host_;
    std::unique_ptr<FrontEndPeerProcess> peer_;
    std::string generation_;
};

TEST_F(HandwritingPanelRecognition, AFlatMouseDragIsOne) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The toolbar's menu with a right click; 手写输入 is its sixth row (32 pixels each,
    // below a margin of 7), after 设置属性, 更换皮肤, 皮肤设置, 符号面板 and 剪贴板历史.
    const auto toolbar = shown(Present::kToolbarTitle);
    ASSERT_TRUE(toolbar);
    click({toolbar->x + toolbar->width / 2, toolbar->y + toolbar->height / 2}, 3);
    std::optional<Present::ShownWindow> menu;
    ASSERT_TRUE(ping_until(*peer_, [&] {
        menu = shown(kMenuTitle);
        return menu && colours_in(*menu, 0, 7 + 5 * 32, menu->width, 7 + 6 * 32).size() >= 8;
    }));
    click({menu->x + menu->width / 2, menu->y + 7 + 5 * 32 + 16}, 1);
    std::optional<Present::ShownWindow> panel;
    ASSERT_TRUE(ping_until(*peer_, [&] {
        panel = shown(kPanelTitle);
        return panel.has_value();
    }));
    ASSERT_EQ(panel->width, HandwritingLayout::kWidth);
    ASSERT_EQ(panel->height, HandwritingLayout::kHeight);

    // The first candidate's cell before anything is written: the hint only.
    constexpr std::int32_t kCellLeft = 14;
    constexpr std::int32_t kCellTop = 268;
    constexpr std::int32_t kCellRight = 14 + 34;
    constexpr std::int32_t kCellBottom = 268 + 38;
    // Ready once the model is loaded: the status line then says "在这里写一个字，可连续写
    // 多笔", which reaches past the end of the six characters of "正在准备手写".
    ASSERT_TRUE(ping_until(*peer_, [&] {
        return colours_in(*panel, 14 + 7 * 12, 354, 14 + 12 * 12, 354 + 32).size() >= 4;
    }));
    const auto empty_cell = colours_in(*panel, kCellLeft, kCellTop, kCellRight, kCellBottom);

    // 180 pixels along one row of the drawing area, a motion every 2 pixels, 8 ms apart,
    // as a mouse reports a steady drag.
    const std::int32_t row = panel->y + 150;
    const std::int32_t from = panel->x + 110;
    std::vector<std::string> drag = {"mousemove",         "--sync",    std::to_string(from),
                                     std::to_string(row), "mousedown", "1"};
    for (std::int32_t dx = 2; dx <= 180; dx += 2) {
        for (std::string word :
             {std::string("sleep"), std::string("0.008"), std::string("mousemove"),
              std::to_string(from + dx), std::to_string(row)}) {
            drag.push_back(std::move(word));
        }
    }
    drag.push_back("mouseup");
    drag.push_back("1");
    ASSERT_EQ(xdotool(drag), 0);

    // The candidates come into the row below the canvas; the first is clicked.
    const bool recognised = ping_until(*peer_, [&] {
        const auto cell = colours_in(*panel, kCellLeft, kCellTop, kCellRight, kCellBottom);
        return cell.size() >= 8 && cell != empty_cell;
    });
    if (const auto screen = Peers::dump_root()) {
        save_region(*screen, *panel, "host-handwriting-flat-drag.png");
    }
    ASSERT_TRUE(recognised);
    click({panel->x + (kCellLeft + kCellRight) / 2, panel->y + (kCellTop + kCellBottom) / 2}, 1);
    const auto request = line_starting("COMMIT_REQUEST:");
    ASSERT_TRUE(request);
    const auto commit = parse_commit_request(std::u16string(request->begin(), request->end()));
    ASSERT_TRUE(commit);
    EXPECT_EQ(commit->text, "一");
    EXPECT_EQ(format_hex128(commit->context_id), kContext);

    const std::string payload = base64_encode(*request);
    ASSERT_TRUE(peer_->command("send COMMIT_ACK:" + payload + ":1:1"));
    EXPECT_EQ(last_of(read_until(*peer_, "COMMIT_BARRIER:")), "COMMIT_BARRIER:" + payload);
    stop();
}

}  // namespace
}  // namespace Tesselink::Linux
