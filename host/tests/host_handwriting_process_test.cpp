// The built host's handwriting panel under a real pointer: opened from the toolbar's
// menu, a character dragged with xdotool's mouse on the drawing area is recognised by
// the installed model, and a click on the first candidate commits it to the front end.
// The drags are a mouse's: a motion every 2 pixels, 8 ms apart.

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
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

// A stroke as its corners, in pixels of the drawing area.
using Corners = std::vector<Point>;

// The first candidate's cell.
constexpr std::int32_t kCellLeft = 14;
constexpr std::int32_t kCellTop = 268;
constexpr std::int32_t kCellRight = 14 + 34;
constexpr std::int32_t kCellBottom = 268 + 38;
// The drawing area's first whole pixel in the panel.
constexpr std::int32_t kAreaX = 80;
constexpr std::int32_t kAreaY = 57;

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
        const auto screen = Peers::dump_root();
        if (!screen) return {};
        return colours_in(*screen, window, left, top, right, bottom);
    }
    static std::set<std::uint32_t> colours_in(const Peers::XwdImage& screen,
                                              const Present::ShownWindow& window, std::int32_t left,
                                              std::int32_t top, std::int32_t right,
                                              std::int32_t bottom) {
        std::set<std::uint32_t> colours;
        for (std::int32_t y = top; y < bottom; ++y) {
            for (std::int32_t x = left; x < right; ++x) {
                colours.insert(screen.rgb(window.x + x, window.y + y).value_or(0));
            }
        }
        return colours;
    }
    // The colours around `at`, a pixel of the drawing area.
    static std::set<std::uint32_t> colours_around(const Peers::XwdImage& screen,
                                                  const Present::ShownWindow& window, Point at) {
        return colours_in(screen, window, kAreaX + at.x - 1, kAreaY + at.y - 1, kAreaX + at.x + 2,
                          kAreaY + at.y + 2);
    }
    std::set<std::uint32_t> colours_around(Point at) const {
        const auto screen = Peers::dump_root();
        if (!screen) return {};
        return colours_around(*screen, *panel_, at);
    }

    // The toolbar's menu with a right click; 手写输入 is its sixth row (32 pixels each,
    // below a margin of 7), after 设置属性, 更换皮肤, 皮肤设置, 符号面板 and 剪贴板历史.
    // Returns once the model is loaded: the status line then says "在这里写一个字，可
    // 连续写多笔", which reaches past the end of the six characters of "正在准备手写".
    void open_panel() {
        const auto toolbar = shown(Present::kToolbarTitle);
        ASSERT_TRUE(toolbar);
        click({toolbar->x + toolbar->width / 2, toolbar->y + toolbar->height / 2}, 3);
        std::optional<Present::ShownWindow> menu;
        ASSERT_TRUE(ping_until(*peer_, [&] {
            menu = shown(kMenuTitle);
            return menu && colours_in(*menu, 0, 7 + 5 * 32, menu->width, 7 + 6 * 32).size() >= 8;
        }));
        click({menu->x + menu->width / 2, menu->y + 7 + 5 * 32 + 16}, 1);
        ASSERT_TRUE(ping_until(*peer_, [&] {
            panel_ = shown(kPanelTitle);
            return panel_.has_value();
        }));
        ASSERT_EQ(panel_->width, HandwritingLayout::kWidth);
        ASSERT_EQ(panel_->height, HandwritingLayout::kHeight);
        ASSERT_TRUE(ping_until(*peer_, [&] {
            return colours_in(*panel_, 14 + 7 * 12, 354, 14 + 12 * 12, 354 + 32).size() >= 4;
        }));
        empty_cell_ = colours_in(*panel_, kCellLeft, kCellTop, kCellRight, kCellBottom);
    }

    // Drags each stroke from corner to corner with the left button, a motion every 2
    // pixels 8 ms apart, as a mouse reports a steady drag, and moves on to the next
    // stroke's start the same way with the button up.
    void drag(const std::vector<Corners>& strokes) {
        std::vector<std::string> words;
        const auto move_along = [&](Point a, Point b) {
            const int steps = std::max(1, static_cast<int>(std::hypot(b.x - a.x, b.y - a.y) / 2.0));
            for (int i = 1; i <= steps; ++i) {
                const double f = static_cast<double>(i) / steps;
                words.insert(
                    words.end(),
                    {"sleep", "0.008", "mousemove",
                     std::to_string(panel_->x + kAreaX + a.x +
                                    static_cast<std::int32_t>(std::lround((b.x - a.x) * f))),
                     std::to_string(panel_->y + kAreaY + a.y +
                                    static_cast<std::int32_t>(std::lround((b.y - a.y) * f)))});
            }
        };
        const Point first = strokes.front().front();
        words.insert(words.end(),
                     {"mousemove", "--sync", std::to_string(panel_->x + kAreaX + first.x),
                      std::to_string(panel_->y + kAreaY + first.y)});
        for (std::size_t s = 0; s < strokes.size(); ++s) {
            if (s > 0) move_along(strokes[s - 1].back(), strokes[s].front());
            words.insert(words.end(), {"mousedown", "1"});
            for (std::size_t k = 1; k < strokes[s].size(); ++k) {
                move_along(strokes[s][k - 1], strokes[s][k]);
            }
            words.insert(words.end(), {"sleep", "0.008", "mouseup", "1"});
        }
        ASSERT_EQ(xdotool(words), 0);
    }

    // Waits for the candidates of the whole drawing: the first cell filled in the
    // same picture that shows the ink at the last stroke's end, which the panel
    // draws only once it has taken the last motion (its press cleared any
    // candidates of the strokes before).
    bool candidates_of(const Point& last_end, const std::set<std::uint32_t>& blank_end) {
        return ping_until(*peer_, [&] {
            const auto screen = Peers::dump_root();
            if (!screen) return false;
            const auto cell =
                colours_in(*screen, *panel_, kCellLeft, kCellTop, kCellRight, kCellBottom);
            return cell.size() >= 8 && cell != empty_cell_ &&
                   colours_around(*screen, *panel_, last_end) != blank_end;
        });
    }

    // Clicks the first candidate and returns the text the front end was asked to
    // commit, after acknowledging it.
    std::optional<std::string> commit_first() {
        click({panel_->x + (kCellLeft + kCellRight) / 2, panel_->y + (kCellTop + kCellBottom) / 2},
              1);
        const auto request = line_starting("COMMIT_REQUEST:");
        if (!request) return std::nullopt;
        const auto commit = parse_commit_request(std::u16string(request->begin(), request->end()));
        if (!commit) return std::nullopt;
        EXPECT_EQ(format_hex128(commit->context_id), kContext);
        const std::string payload = base64_encode(*request);
        if (!peer_->command("send COMMIT_ACK:" + payload + ":1:1")) return std::nullopt;
        EXPECT_EQ(last_of(read_until(*peer_, "COMMIT_BARRIER:")), "COMMIT_BARRIER:" + payload);
        return commit->text;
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
    std::optional<Present::ShownWindow> panel_;
    std::set<std::uint32_t> empty_cell_;
};

TEST_F(HandwritingPanelRecognition, AFlatMouseDragIsOne) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_panel());
    const Point end{210, 93};
    const auto blank_end = colours_around(end);
    // 180 pixels along one row of the drawing area.
    ASSERT_NO_FATAL_FAILURE(drag({{{30, 93}, end}}));
    const bool recognised = candidates_of(end, blank_end);
    if (const auto screen = Peers::dump_root()) {
        save_region(*screen, *panel_, "host-handwriting-flat-drag.png");
    }
    ASSERT_TRUE(recognised);
    EXPECT_EQ(commit_first(), "一");
    stop();
}

// The characters a user tries first, each dragged in its usual stroke order (口 as
// three strokes and as four) one after the other in the one panel; each commits
// itself from the first cell.
TEST_F(HandwritingPanelRecognition, TheGoalCharactersDraggedWithAMouseCommitThemselves) {
    struct Case {
        const char* text;
        std::vector<Corners> strokes;
    };
    const Case cases[] = {
        {"一", {{{40, 100}, {222, 100}}}},
        {"二", {{{78, 62}, {182, 62}}, {{42, 140}, {218, 141}}}},
        {"三", {{{72, 44}, {186, 44}}, {{90, 98}, {172, 98}}, {{40, 156}, {222, 155}}}},
        {"十", {{{36, 90}, {226, 90}}, {{130, 18}, {130, 182}}}},
        {"口", {{{62, 40}, {62, 160}}, {{62, 40}, {198, 40}, {198, 160}}, {{64, 156}, {196, 156}}}},
        {"口",
         {{{66, 44}, {66, 156}},
          {{66, 44}, {194, 44}},
          {{194, 44}, {194, 156}},
          {{66, 156}, {194, 156}}}},
        {"人",
         {{{132, 22}, {128, 80}, {100, 138}, {50, 180}}, {{130, 86}, {170, 140}, {214, 178}}}},
        {"大",
         {{{34, 78}, {228, 78}},
          {{132, 20}, {126, 92}, {92, 146}, {46, 182}},
          {{136, 98}, {176, 146}, {224, 180}}}},
        {"中",
         {{{52, 56}, {52, 134}},
          {{52, 56}, {208, 56}, {208, 134}},
          {{54, 130}, {206, 130}},
          {{130, 16}, {130, 186}}}},
    };
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_panel());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.strokes.size()) + " strokes");
        const Point end = c.strokes.back().back();
        const auto blank_end = colours_around(end);
        ASSERT_NO_FATAL_FAILURE(drag(c.strokes));
        const bool recognised = candidates_of(end, blank_end);
        if (const auto screen = Peers::dump_root()) {
            save_region(*screen, *panel_,
                        "host-handwriting-goal-" + std::to_string(&c - cases) + ".png");
        }
        ASSERT_TRUE(recognised);
        EXPECT_EQ(commit_first(), std::optional<std::string>(c.text));
        // The delivered commit clears the canvas for the next character.
        ASSERT_TRUE(ping_until(*peer_, [&] {
            const auto screen = Peers::dump_root();
            return screen &&
                   colours_in(*screen, *panel_, kCellLeft, kCellTop, kCellRight, kCellBottom) ==
                       empty_cell_ &&
                   colours_around(*screen, *panel_, end) == blank_end;
        }));
    }
    stop();
}

}  // namespace
}  // namespace Tesselink::Linux
