// The built host's windows under a real pointer: xdotool clicks candidates, rests on
// one for its menu, opens the main menu on both windows, whose keyboard choices start
// the settings application and the soft keyboard, and clicks on soft keys; the front
// end's panel line opens the soft keyboard at the caret; the toolbar's panels open
// beside the toolbar dragged into each corner.

#include <sys/wait.h>

#include <nlohmann/json.hpp>
#include <set>

#include "host/candidate_search.h"
#include "host/tests/browser_double_home.h"
#include "host/tests/host_window_fixture.h"
#include "skin/toolbar_frame_composition.h"
#include "tests/peers/child_process.h"
#include "tests/peers/portal_settings_double.h"
#include "ui/native_keyboard_panel.h"
#include "ui/native_toolbox_panel.h"

namespace Tesselink::Linux {
namespace {

constexpr char kMenuTitle[] = "Tesselink Native Menu";
constexpr char kPanelTitle[] = "Tesselink Native Panel";
constexpr int kUp = 0xff52;
constexpr int kDown = 0xff54;
constexpr int kReturn = 0xff0d;

// Field positions of a "CANDIDATE_SNAPSHOT:" line: the page's candidate count, the flag that the
// host draws the candidate window, then three fields per candidate starting with its Base64 text.
constexpr std::size_t kSnapshotCount = 19;
constexpr std::size_t kSnapshotWindowFlag = 20;
constexpr std::size_t kSnapshotFirstCandidate = 21;

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

Point centre_of(const Present::ShownWindow& window, std::int32_t left, std::int32_t top,
                std::int32_t right, std::int32_t bottom) {
    return {window.x + (left + right) / 2, window.y + (top + bottom) / 2};
}

// The page's candidate texts of the last snapshot among `lines`, UTF-8.
std::vector<std::string> page_of(const std::vector<std::string>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (!it->starts_with("CANDIDATE_SNAPSHOT:")) continue;
        const auto fields = split(*it);
        if (fields.size() <= kSnapshotCount) continue;
        const std::size_t count = std::stoul(fields[kSnapshotCount]);
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = kSnapshotFirstCandidate + 3 * i;
            if (at >= fields.size()) return {};
            const auto text =
                base64_decode(std::u16string(fields[at].begin(), fields[at].end()), 4096 * 4);
            if (!text) return {};
            texts.emplace_back(text->begin(), text->end());
        }
        return texts;
    }
    return {};
}

// The candidate rectangles the default skin lays a page of `texts` under `preedit` out
// with, window pixels at scale 1.
std::vector<UI::PixelRect> candidate_rects(std::u16string preedit,
                                           const std::vector<std::string>& texts) {
    const auto skin = Present::presented_skin(Skin::Fixtures::PresentedSkin::builtin_light);
    if (!skin) return {};
    NativeInputFrame frame = Present::nihao_frame(1);
    frame.caret = static_cast<std::int32_t>(preedit.size());
    frame.preedit = std::move(preedit);
    frame.candidate_texts.clear();
    frame.origin_codes.clear();
    for (const std::string& text : texts) {
        frame.candidate_texts.push_back(Storage::decode_utf8_lossy(text.data(), text.size()));
        frame.origin_codes.push_back(0);
    }
    const auto presentation = Skin::Fixtures::presentation_of(skin, 1.0);
    NativeHighlightGlide glide;
    const auto image = compose_candidate_frame(presentation, frame, 0, 0, &glide);
    return image ? image->layout.candidate_rects : std::vector<UI::PixelRect>{};
}

// Environment variables put back as they were when it goes.
class EnvironmentKept {
public:
    explicit EnvironmentKept(std::vector<std::string> names) {
        for (std::string& name : names) {
            const char* value = std::getenv(name.c_str());
            kept_.emplace_back(std::move(name),
                               value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~EnvironmentKept() {
        for (const auto& [name, value] : kept_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

// The rectangles of the full soft keyboard's keys by their shown text, panel units.
std::map<std::string, PanelRect> soft_key_rects() {
    NativeKeyboardPanel panel;
    panel.open(1, make_shared_flag(true), false, 0, 0, 1.0, KeyboardLayout::kFull);
    std::map<std::string, PanelRect> rects;
    for (const PanelItem& item : panel.frame().items) rects.emplace(item.text, item.rect);
    return rects;
}

class HostWindowInteraction : public HostWindowProcess {
protected:
    void SetUp() override {
        HostWindowProcess::SetUp();
        record_ = runtime_.path() + "-helpers.jsonl";
        // The settings double beside the host appends how it was started here.
        ::setenv("TESSELINK_PEER_RECORD", record_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TESSELINK_PEER_RECORD");
        std::error_code ignored;
        std::filesystem::remove(record_, ignored);
        HostWindowProcess::TearDown();
    }

    // The host, the front end bound and activated with its caret at the anchor, and the
    // toolbar on screen.
    void start() {
        // Prepared before the front end connects: the host takes a front end silent for
        // 1.2 s for gone, and the first preparation of the skin may take that long here.
        ASSERT_TRUE(Present::presented_skin(Skin::Fixtures::PresentedSkin::builtin_light));
        host_ = start_host();
        peer_ = attach_peer();
        generation_ = handshake(*peer_);
        ASSERT_FALSE(generation_.empty());
        keep_alive(*peer_);
        ASSERT_TRUE(activate_at_caret(*peer_, kCaretLeft, kCaretBottom));
        // Settled once the toolbar is up and the front end was told that the host draws
        // the candidate window: a menu opened before that would belong to an older frame.
        (void)lines_until([&](const auto& lines) {
            return host_draws_candidates(lines) && shown(Present::kToolbarTitle).has_value();
        });
    }
    static bool host_draws_candidates(const std::vector<std::string>& lines) {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (!it->starts_with("CANDIDATE_SNAPSHOT:")) continue;
            const auto fields = split(*it);
            return fields.size() > kSnapshotWindowFlag && fields[kSnapshotWindowFlag] == "1";
        }
        return false;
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

    // Pings until the lines read since the call satisfy `done`; those lines.
    std::vector<std::string> lines_until(
        const std::function<bool(const std::vector<std::string>&)>& done) {
        std::vector<std::string> seen;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!done(seen) && std::chrono::steady_clock::now() < deadline) {
            if (!peer_->command("send NATIVE_PING")) break;
            const auto lines = read_until(*peer_, "NATIVE_PONG");
            seen.insert(seen.end(), lines.begin(), lines.end());
        }
        EXPECT_TRUE(done(seen));
        return seen;
    }
    static std::optional<std::string> first_starting(const std::vector<std::string>& lines,
                                                     std::string_view prefix) {
        for (const std::string& line : lines) {
            if (line.starts_with(prefix)) return line;
        }
        return std::nullopt;
    }

    // A window on screen and what it showed.
    struct Shot {
        Present::ShownWindow window;
        std::vector<std::uint32_t> pixels;
    };
    // The window titled `title` once shown with text drawn in it (antialiased glyphs
    // bring many shades) and, given `unlike`, showing something else; saved as `png`.
    std::optional<Shot> painted(const char* title, const std::string& png,
                                const std::optional<Shot>& unlike = std::nullopt) {
        std::optional<Shot> shot;
        std::optional<Peers::XwdImage> screen;
        const bool drawn = ping_until(*peer_, [&] {
            const auto window = shown(title);
            screen = window ? Peers::dump_root() : std::nullopt;
            if (!screen) return false;
            shot = Shot{*window, {}};
            std::set<std::uint32_t> colours;
            for (std::int32_t y = 0; y < window->height; ++y) {
                for (std::int32_t x = 0; x < window->width; ++x) {
                    const std::uint32_t rgb = screen->rgb(window->x + x, window->y + y).value_or(0);
                    shot->pixels.push_back(rgb);
                    colours.insert(rgb);
                }
            }
            return colours.size() >= 16 && (!unlike || unlike->pixels != shot->pixels);
        });
        EXPECT_TRUE(drawn) << title;
        if (!drawn) return std::nullopt;
        save_region(*screen, shot->window, png);
        return shot;
    }

    // Pings until a snapshot shows `preedit`; the page of candidates it shows.
    std::vector<std::string> page_with_preedit(const std::string& preedit) {
        const std::string want = base64_encode(preedit);
        return page_of(
            lines_until([&](const auto& lines) { return snapshot_head(lines).first == want; }));
    }

    // The settings double's starts, each its argv without the program.
    std::vector<std::vector<std::string>> helper_starts() const {
        std::vector<std::vector<std::string>> starts;
        std::ifstream in(record_);
        std::string line;
        while (std::getline(in, line)) {
            const auto record = nlohmann::json::parse(line, nullptr, false);
            if (record.is_discarded() || !record.contains("argv")) continue;
            std::vector<std::string> argv;
            for (const auto& argument : record["argv"]) argv.push_back(argument.get<std::string>());
            if (argv.empty()) continue;
            EXPECT_EQ(std::filesystem::path(argv[0]).filename(), "TesselinkConfig");
            argv.erase(argv.begin());
            starts.push_back(argv);
        }
        return starts;
    }

    // The toolbar's menu opened with a right click on the toolbar.
    std::optional<Shot> open_toolbar_menu(const std::string& png) {
        const auto toolbar = shown(Present::kToolbarTitle);
        EXPECT_TRUE(toolbar);
        if (!toolbar) return std::nullopt;
        click(centre_of(*toolbar, 0, 0, toolbar->width, toolbar->height), 3);
        return painted(kMenuTitle, png);
    }

    // The line `xwininfo -root -tree` gives the window titled `title`, empty when it
    // lists none.
    static std::string tree_line(const std::string& title) {
        FILE* pipe = ::popen("xwininfo -root -tree 2>/dev/null", "r");
        if (pipe == nullptr) return {};
        std::string found;
        char buffer[1024];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            if (std::string line(buffer); line.find('"' + title + '"') != std::string::npos)
                found = line;
        }
        ::pclose(pipe);
        return found;
    }

    // One key tapped on the front end; true when the host consumed its press.
    bool tap_consumed(int keysym) {
        const auto pressed = key(*peer_, generation_, keysym, true);
        (void)key(*peer_, generation_, keysym, false);
        // "KEY_RESULT:" sequence ":" context ":" status ":" commit; status 1 is taken.
        const auto fields = split(last_of(pressed));
        return fields.size() > 3 && fields[3] == "1";
    }

    std::string record_;
    std::unique_ptr<FrontEndPeerProcess> host_;
    std::unique_ptr<FrontEndPeerProcess> peer_;
    std::string generation_;
};

TEST_F(HostWindowInteraction, ClicksOnCandidatesSelectAndCommit) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto page = page_of(type(*peer_, generation_, "nihao"));
    ASSERT_GE(page.size(), 2u);
    EXPECT_EQ(page[0], "你好");
    EXPECT_EQ(page[1], "你") << "the second candidate covers the first syllable only";
    const auto rects = candidate_rects(u"ni'hao", page);
    ASSERT_GE(rects.size(), 2u);
    const auto before = painted(Present::kCandidateTitle, "host-click-candidate-nihao.png");
    ASSERT_TRUE(before);
    const Present::ShownWindow& window = before->window;
    click(centre_of(window, rects[1].left, rects[1].top, rects[1].right, rects[1].bottom), 1);

    // The click takes "你" and leaves "hao" to choose for.
    const auto rest = page_with_preedit("你hao");
    ASSERT_FALSE(rest.empty());
    const auto after = painted(Present::kCandidateTitle, "host-click-candidate-hao.png", before);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->window.x, window.x);
    EXPECT_EQ(after->window.y, window.y);
    const auto next = candidate_rects(u"你hao", rest);
    ASSERT_FALSE(next.empty());
    click(centre_of(after->window, next[0].left, next[0].top, next[0].right, next[0].bottom), 1);

    // A pointer commit comes as a request line of its own, not in a KEY_RESULT.
    const auto lines = lines_until(
        [](const auto& seen) { return first_starting(seen, "COMMIT_REQUEST:").has_value(); });
    const auto request = first_starting(lines, "COMMIT_REQUEST:");
    ASSERT_TRUE(request);
    const auto commit = parse_commit_request(std::u16string(request->begin(), request->end()));
    ASSERT_TRUE(commit);
    EXPECT_EQ(commit->text, "你" + rest[0]);
    EXPECT_EQ(format_hex128(commit->context_id), kContext);

    const std::string payload = base64_encode(*request);
    ASSERT_TRUE(peer_->command("send COMMIT_ACK:" + payload + ":1:1"));
    EXPECT_EQ(last_of(read_until(*peer_, "COMMIT_BARRIER:")), "COMMIT_BARRIER:" + payload);
    EXPECT_TRUE(ping_until(*peer_, [&] { return !shown(Present::kCandidateTitle).has_value(); }))
        << "the committed composition takes the window down";
    stop();
}

TEST_F(HostWindowInteraction, ACandidateUnderThePointerShowsItsMenuAndARightClickTheMainMenu) {
    // The search entry opens the browser double, the only https handler here.
    const EnvironmentKept kept({"XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"});
    const BrowserDoubleHome browser(true, data_);
    ASSERT_TRUE(browser.ok());
    browser.apply_environment();
    ASSERT_NO_FATAL_FAILURE(start());
    const auto page = page_of(type(*peer_, generation_, "nihao"));
    ASSERT_GE(page.size(), 2u);
    ASSERT_EQ(page[1], "你");
    const auto rects = candidate_rects(u"ni'hao", page);
    ASSERT_GE(rects.size(), 2u);
    const auto shot = painted(Present::kCandidateTitle, "host-candidate-menu-window.png");
    ASSERT_TRUE(shot);
    const Present::ShownWindow& window = shot->window;
    const UI::PixelRect& second = rects[1];
    const Point on_second = centre_of(window, second.left, second.top, second.right, second.bottom);
    ASSERT_EQ(
        xdotool({"mousemove", "--sync", std::to_string(on_second.x), std::to_string(on_second.y)}),
        0);

    // Below the window at the candidate's left edge, 4 pixels apart; a one-character
    // engine candidate under a skin without pinning offers only the search.
    const auto menu = painted(kMenuTitle, "host-candidate-menu.png");
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->window.x, window.x + second.left);
    EXPECT_EQ(menu->window.y, window.y + window.height + 4);
    EXPECT_EQ(menu->window.width, 202);
    EXPECT_EQ(menu->window.height, 32 + 14) << "one entry, 搜索该词";
    click({menu->window.x + menu->window.width / 2, menu->window.y + 7 + 16}, 1);
    // Pinging meanwhile: a front end silent for long is taken for gone.
    EXPECT_TRUE(ping_until(*peer_, [&] { return !browser.blocked_signals().empty(); }));
    EXPECT_EQ(browser.uris(),
              std::vector<std::string>{std::string(candidate_search_url_prefix()) + "%E4%BD%A0"});
    EXPECT_TRUE(ping_until(*peer_, [&] { return !shown(kMenuTitle).has_value(); }));

    // A right click on the candidate window asks for the main menu there; Escape
    // takes it down, its press and release both consumed.
    click(on_second, 3);
    const auto main_menu = painted(kMenuTitle, "host-candidate-main-menu.png");
    ASSERT_TRUE(main_menu);
    EXPECT_EQ(main_menu->window.x, on_second.x);
    EXPECT_GT(main_menu->window.height, menu->window.height);
    const auto pressed = key(*peer_, generation_, kEscape, true);
    const auto released = key(*peer_, generation_, kEscape, false);
    EXPECT_EQ(split(last_of(pressed)).at(3), "1");
    EXPECT_EQ(split(last_of(released)).at(3), "1");
    EXPECT_TRUE(ping_until(*peer_, [&] { return !shown(kMenuTitle).has_value(); }));
    EXPECT_TRUE(shown(Present::kCandidateTitle)) << "the composition stays";
    stop();
}

TEST_F(HostWindowInteraction, ToolbarMenuChosenByKeysOpensTheSettingsPage) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto menu = open_toolbar_menu("host-toolbar-menu.png");
    ASSERT_TRUE(menu);
    // Fourteen rows at most, 202 pixels wide at scale 1.
    EXPECT_EQ(menu->window.width, 202);
    EXPECT_EQ((menu->window.height - 14) % 32, 0) << menu->window.height;
    const std::string listed = tree_line(kMenuTitle);
    EXPECT_NE(listed.find("(\"TesselinkHost\" \"TesselinkNative\")"), std::string::npos) << listed;
    EXPECT_NE(listed.find(" 202x" + std::to_string(menu->window.height) + "+"), std::string::npos)
        << listed;

    EXPECT_TRUE(tap_consumed(kDown)) << "the first entry, 设置属性";
    EXPECT_TRUE(tap_consumed(kReturn));
    EXPECT_TRUE(ping_until(*peer_, [&] { return !shown(kMenuTitle).has_value(); }));
    EXPECT_TRUE(ping_until(*peer_, [&] { return !helper_starts().empty(); }));
    EXPECT_EQ(helper_starts(), (std::vector<std::vector<std::string>>{{"--page", "common"}}));

    // The menu is gone: keys go to the input method again.
    EXPECT_FALSE(tap_consumed(kDown));
    stop();
}

TEST_F(HostWindowInteraction, SoftKeyboardFromTheMenuTypesWhatIsClicked) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto menu = open_toolbar_menu("host-toolbar-menu-keyboard.png");
    ASSERT_TRUE(menu);
    // 软键盘 is the toolbar menu's last entry; Return opens its submenu, whose first
    // entry 26键拼音 the second Return chooses. Each key waits for the menu to show
    // what the one before did, as a user's would.
    EXPECT_TRUE(tap_consumed(kUp));
    const auto selected = painted(kMenuTitle, "host-toolbar-menu-keyboard-up.png", menu);
    ASSERT_TRUE(selected);
    EXPECT_TRUE(tap_consumed(kReturn));
    ASSERT_TRUE(painted(kMenuTitle, "host-toolbar-menu-keyboard-submenu.png", selected));
    EXPECT_TRUE(tap_consumed(kReturn));
    const auto panel = painted(kPanelTitle, "host-soft-keyboard.png");
    ASSERT_TRUE(panel);
    EXPECT_FALSE(shown(kMenuTitle));
    EXPECT_EQ(panel->window.width, 740);
    EXPECT_EQ(panel->window.height, 288);

    const auto keys = soft_key_rects();
    ASSERT_TRUE(keys.contains("n") && keys.contains("i"));
    std::string want;
    for (const char* letter : {"n", "i"}) {
        SCOPED_TRACE(letter);
        want += letter;
        const PanelRect& rect = keys.at(letter);
        click({panel->window.x + std::int32_t(rect.x + rect.width / 2),
               panel->window.y + std::int32_t(rect.y + rect.height / 2)},
              1);
        EXPECT_FALSE(page_with_preedit(want).empty());
    }
    const auto typed = painted(kPanelTitle, "host-soft-keyboard-ni.png");
    ASSERT_TRUE(typed);
    EXPECT_TRUE(painted(Present::kCandidateTitle, "host-soft-keyboard-ni-candidates.png"))
        << "the typed letters show their candidates";
    stop();
}

TEST_F(HostWindowInteraction, SyntheticEventsOfOtherClientsAreIgnored) {
    // xdotool given a window sends its events there with XSendEvent, as any client may;
    // without one it moves and clicks the real pointer through XTEST. Each synthetic
    // event is followed by real input whose outcome it would change.
    ASSERT_NO_FATAL_FAILURE(start());
    const auto page = page_of(type(*peer_, generation_, "nihao"));
    ASSERT_GE(page.size(), 2u);
    ASSERT_EQ(page[1], "你");
    const auto rects = candidate_rects(u"ni'hao", page);
    ASSERT_GE(rects.size(), 2u);
    const auto window = painted(Present::kCandidateTitle, "host-synthetic-candidates.png");
    ASSERT_TRUE(window);
    const auto id = std::to_string(window->window.id);
    const Point first =
        centre_of(window->window, rects[0].left, rects[0].top, rects[0].right, rects[0].bottom);
    const Point second =
        centre_of(window->window, rects[1].left, rects[1].top, rects[1].right, rects[1].bottom);
    // A click on 你好 would commit it; the real click on 你 that follows takes 你 alone.
    ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(first.x), std::to_string(first.y)}),
              0);
    ASSERT_EQ(xdotool({"click", "--window", id, "1"}), 0);
    ASSERT_EQ(xdotool({"key", "--window", id, "1"}), 0);
    click(second, 1);
    const auto chosen = lines_until(
        [&](const auto& lines) { return snapshot_head(lines).first == base64_encode("你hao"); });
    EXPECT_FALSE(first_starting(chosen, "COMMIT_REQUEST:")) << "a synthetic click committed";

    // The soft keyboard over a fresh composition: a synthetic click and key on "n",
    // then a real click on "i", type "i" alone.
    (void)tap(*peer_, generation_, kEscape);
    (void)lines_until([](const auto& lines) { return snapshot_head(lines).first.empty(); });
    ASSERT_TRUE(peer_->command("send NATIVE_PANEL_OPEN:Keyboard:" + kContext + ":" + generation_));
    const auto panel = painted(kPanelTitle, "host-synthetic-soft-keyboard.png");
    ASSERT_TRUE(panel);
    const auto keys = soft_key_rects();
    ASSERT_TRUE(keys.contains("n") && keys.contains("i"));
    const auto centre = [&](const PanelRect& rect) {
        return Point{panel->window.x + std::int32_t(rect.x + rect.width / 2),
                     panel->window.y + std::int32_t(rect.y + rect.height / 2)};
    };
    const Point n = centre(keys.at("n"));
    const std::string panel_id = std::to_string(panel->window.id);
    ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(n.x), std::to_string(n.y)}), 0);
    ASSERT_EQ(xdotool({"click", "--window", panel_id, "1"}), 0);
    ASSERT_EQ(xdotool({"key", "--window", panel_id, "n"}), 0);
    click(centre(keys.at("i")), 1);
    EXPECT_FALSE(page_with_preedit("i").empty());
    stop();
}

// The desktop's scale from the X resources (Xft.dpi over 96); the panel opens at the caret,
// kept on the 1280 × 800 screen.
struct DesktopScale {
    const char* name;
    const char* dpi;
    std::int32_t width;
    std::int32_t height;
};

class HostPanelAtCaret : public HostWindowInteraction,
                         public ::testing::WithParamInterface<DesktopScale> {};

TEST_P(HostPanelAtCaret, PanelLineOpensTheSoftKeyboardThere) {
    const DesktopScale& scale = GetParam();
    ASSERT_EQ(
        Peers::run_program({"xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                            "RESOURCE_MANAGER", std::string("Xft.dpi:\t") + scale.dpi + "\n"}),
        0);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(peer_->command("send NATIVE_PANEL_OPEN:Keyboard:" + kContext + ":" + generation_));
    const auto panel =
        painted(kPanelTitle, std::string("host-soft-keyboard-at-caret-") + scale.name + ".png");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->window.width, scale.width);
    EXPECT_EQ(panel->window.height, scale.height);
    EXPECT_EQ(panel->window.x, std::min(kCaretLeft, 1280 - scale.width));
    EXPECT_EQ(panel->window.y, std::min(kCaretBottom, 800 - scale.height));
    stop();
}

INSTANTIATE_TEST_SUITE_P(Scales, HostPanelAtCaret,
                         ::testing::Values(DesktopScale{"one", "96", 740, 288},
                                           DesktopScale{"one_and_a_half", "144", 1110, 432}),
                         [](const auto& info) { return std::string(info.param.name); });

// The default toolbar's buttons by the code a click on them sends, and a point of it
// that is no button, window pixels at scale 1.
struct ToolbarButtons {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::map<std::int32_t, Point> centres;
    std::optional<Point> gap;
};

ToolbarButtons default_toolbar_buttons() {
    ToolbarButtons buttons;
    const auto skin = Present::presented_skin(Skin::Fixtures::PresentedSkin::builtin_light);
    if (!skin) return buttons;
    NativeModeStatus status;
    status.available = true;
    const auto toolbar =
        compose_toolbar_frame(Skin::Fixtures::presentation_of(skin, 1.0), Present::nihao_frame(1),
                              -1, -1, true, toolbar_state_of(status));
    if (!toolbar) return buttons;
    buttons.width = toolbar->width;
    buttons.height = toolbar->height;
    for (const ToolbarHit& hit : toolbar->hits) {
        if (hit.available)
            buttons.centres.emplace(hit.code,
                                    Point{(hit.left + hit.right) / 2, (hit.top + hit.bottom) / 2});
    }
    for (std::int32_t x = 0; x < toolbar->width && !buttons.gap; ++x) {
        const std::int32_t y = toolbar->height / 2;
        const bool free =
            std::none_of(toolbar->hits.begin(), toolbar->hits.end(), [&](const auto& h) {
                return x >= h.left && x < h.right && y >= h.top && y < h.bottom;
            });
        if (free) buttons.gap = Point{x, y};
    }
    return buttons;
}

bool overlap(const Present::ShownWindow& a, const Present::ShownWindow& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

class HostPanelPlacement : public HostWindowInteraction {
protected:
    // Drags the toolbar by `gap` until the pointer at `to` has pulled it into the
    // corner there; the toolbar as it then stands.
    std::optional<Present::ShownWindow> drag_toolbar(Point gap, Point to, std::int32_t want_x,
                                                     std::int32_t want_y) {
        const auto toolbar = shown(Present::kToolbarTitle);
        EXPECT_TRUE(toolbar);
        if (!toolbar) return std::nullopt;
        EXPECT_EQ(xdotool({"mousemove", "--sync", std::to_string(toolbar->x + gap.x),
                           std::to_string(toolbar->y + gap.y), "mousedown", "1"}),
                  0);
        // The toolbar follows the pointer once the host has taken up the drag. Each try
        // goes a pixel off `to` and back, so there is always a motion and the last one
        // before the release is at `to`: the host may not have taken it yet when the
        // toolbar is looked at, and a toolbar held at its very edge is in the corner
        // only with the pointer there.
        const std::int32_t off_x = to.x == 0 ? 1 : to.x - 1;
        const std::int32_t off_y = to.y == 0 ? 1 : to.y - 1;
        const bool moved = ping_until(*peer_, [&] {
            if (xdotool({"mousemove", "--sync", std::to_string(off_x), std::to_string(off_y),
                         "mousemove", "--sync", std::to_string(to.x), std::to_string(to.y)}) != 0)
                return false;
            const auto now = shown(Present::kToolbarTitle);
            return now && now->x == want_x && now->y == want_y;
        });
        EXPECT_EQ(xdotool({"mouseup", "1"}), 0);
        EXPECT_TRUE(moved);
        std::optional<Present::ShownWindow> placed;
        const auto in_corner = [&] {
            placed = shown(Present::kToolbarTitle);
            return placed && placed->x == want_x && placed->y == want_y;
        };
        EXPECT_TRUE(ping_until(*peer_, in_corner))
            << "the toolbar stands at " << (placed ? std::to_string(placed->x) : "-") << ","
            << (placed ? std::to_string(placed->y) : "-");
        return placed;
    }

    // The host again on a screen of its own of `width` x `height`, started as before:
    // the same data, a fresh X server.
    void restart_on(std::int32_t width, std::int32_t height) {
        stop();
        screen_.close();
        Peers::XvfbServer::Options options;
        options.cookie_hex = "6a1d3c5e7f9b0a2c4e6f8a1b3c5d7e9f";
        options.screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        auto server = std::make_unique<Peers::XvfbServer>();
        ASSERT_TRUE(server->start(options));
        server->export_environment();
        other_screen_ = std::move(server);
        ASSERT_TRUE(screen_.open());
        start();
    }

    // The handwriting panel writes into a field that takes a panel's text; a notice
    // stands where it would otherwise.
    void take_panel_text() {
        ASSERT_TRUE(
            peer_->command("send NATIVE_PANEL_TARGET:" + kContext + ":" + generation_ + ":1"));
    }

    std::unique_ptr<Peers::XvfbServer> other_screen_;
};

// The toolbox's entries, by the id a click on them sends, at scale 1.
std::map<std::int64_t, PanelRect> toolbox_entry_rects() {
    NativeToolboxPanel toolbox;
    toolbox.open(1, make_shared_flag(true), false, 0, 0, 1.0);
    std::map<std::int64_t, PanelRect> rects;
    for (const PanelItem& item : toolbox.frame().items) rects.emplace(item.id, item.rect);
    return rects;
}

// Every panel the toolbar opens stands beside it, never over it, wherever the user
// has put the toolbar: in each corner of the work area and mid-screen, on a large
// screen and on small ones, the symbols, the soft keyboard, the toolbox, the
// handwriting panel the toolbox opens, the status-bar editor, and the clipboard and
// handwriting panels of the toolbar's menu each open clear of the toolbar and inside
// the screen; the clipboard panel, which keeps clear of the caret as well, never by
// moving over the toolbar. Where neither above nor below the toolbar holds
// a panel it stands to a side; only a panel no side holds may cover the toolbar.
TEST_F(HostPanelPlacement, ToolbarPanelsNeverCoverTheToolbar) {
    // Every item on the toolbar, as the buttons are worked out below.
    write_preferences("[Skin]\nStateItemInfo=" + std::to_string(0x7F7) + "\n");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(take_panel_text());
    const ToolbarButtons buttons = default_toolbar_buttons();
    ASSERT_TRUE(buttons.gap);
    const auto first = shown(Present::kToolbarTitle);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->width, buttons.width);
    ASSERT_EQ(first->height, buttons.height);
    constexpr std::int64_t kHandwritingEntry = 3;
    const auto entries = toolbox_entry_rects();
    ASSERT_TRUE(entries.contains(kHandwritingEntry));
    struct Opened {
        const char* name;
        std::int32_t code;      // the toolbar button clicked
        std::int32_t menu_row;  // or, when not -1, this row of the toolbar's menu
        bool grabs;             // holds the pointer: a press elsewhere takes it down
        bool from_toolbox;      // the toolbox's 手写 entry, once the button opened the toolbox
    };
    // The menu's rows: 设置属性, 更换皮肤, 皮肤设置, 符号面板, 剪贴板历史, 手写输入, ...
    const Opened panels[] = {
        {"symbols", 6, -1, false, false},        {"soft_keyboard", 4, -1, false, false},
        {"toolbox", 9, -1, true, false},         {"toolbox_handwriting", 9, -1, true, true},
        {"editor", -1, -1, true, false},         {"menu_clipboard", 0, 4, true, false},
        {"menu_handwriting", 0, 5, true, false},
    };
    for (const Opened& panel : panels) {
        if (panel.menu_row >= 0) continue;
        std::string codes;
        for (const auto& [code, centre] : buttons.centres) codes += " " + std::to_string(code);
        ASSERT_TRUE(buttons.centres.contains(panel.code))
            << panel.name << ", the toolbar has" << codes;
    }
    // Where the toolbar is dragged: into a corner (a toolbar pulled past the edge
    // stops there) or to a point mid-screen.
    struct Spot {
        const char* name;
        std::int32_t x;      // -1: the left edge, -2: the right edge
        std::int32_t y;      // -1: the top edge, -2: the bottom edge
        bool editor_beside;  // neither above nor below the toolbar holds the editor
    };
    struct Screen {
        const char* name;
        std::int32_t width;
        std::int32_t height;
        std::vector<Spot> spots;
    };
    const Screen screens[] = {
        {"1280x800",
         1280,
         800,
         {{"top_left", -1, -1, false},
          {"top_right", -2, -1, false},
          {"bottom_left", -1, -2, false},
          {"bottom_right", -2, -2, false},
          {"middle", 610, 380, true}}},
        // The editor stands to the left, where there is more room, then to the right,
        // the only side with room; the soft keyboard and the symbols fit no side.
        {"1024x600", 1024, 600, {{"middle", 500, 284, true}, {"middle_left", 80, 284, true}}},
        // No side holds the editor: it stays on the screen.
        {"800x600", 800, 600, {{"middle", 250, 284, false}}},
    };
    // More than any panel's gap and margin to the toolbar and to the screen's edge.
    constexpr std::int32_t kSlack = 16;
    bool first_screen = true;
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name);
        if (!first_screen) {
            ASSERT_NO_FATAL_FAILURE(restart_on(screen.width, screen.height));
            ASSERT_NO_FATAL_FAILURE(take_panel_text());
        }
        first_screen = false;
        for (const Spot& spot : screen.spots) {
            SCOPED_TRACE(spot.name);
            const std::int32_t want_x = spot.x == -1   ? 0
                                        : spot.x == -2 ? screen.width - buttons.width
                                                       : spot.x;
            const std::int32_t want_y = spot.y == -1   ? 0
                                        : spot.y == -2 ? screen.height - buttons.height
                                                       : spot.y;
            const Point to{spot.x == -1   ? 0
                           : spot.x == -2 ? screen.width - 1
                                          : want_x + buttons.gap->x,
                           spot.y == -1   ? 0
                           : spot.y == -2 ? screen.height - 1
                                          : want_y + buttons.gap->y};
            const auto toolbar = drag_toolbar(*buttons.gap, to, want_x, want_y);
            ASSERT_TRUE(toolbar);
            std::optional<Shot> last;
            for (const Opened& panel : panels) {
                SCOPED_TRACE(panel.name);
                if (panel.menu_row < 0) {
                    const Point button = buttons.centres.at(panel.code);
                    click({toolbar->x + button.x, toolbar->y + button.y}, 1);
                } else {
                    click({toolbar->x + buttons.gap->x, toolbar->y + buttons.gap->y}, 3);
                    // The row once drawn: 32 pixels each, below a margin of 7.
                    const std::int32_t top = 7 + 32 * panel.menu_row;
                    std::optional<Present::ShownWindow> menu;
                    ASSERT_TRUE(ping_until(*peer_, [&] {
                        menu = shown(kMenuTitle);
                        const auto pixels = menu ? window_pixels(*menu) : std::nullopt;
                        if (!pixels) return false;
                        std::set<std::uint32_t> colours;
                        for (std::int32_t y = top; y < top + 32 && y < menu->height; ++y) {
                            for (std::int32_t x = 0; x < menu->width; ++x)
                                colours.insert(pixels->rgb(x, y).value_or(0));
                        }
                        return colours.size() >= 8;
                    }));
                    click({menu->x + menu->width / 2, menu->y + top + 16}, 1);
                }
                const std::string png = std::string("host-toolbar-panel-") + screen.name + "-" +
                                        spot.name + "-" + panel.name + ".png";
                auto opened = painted(kPanelTitle, png, last);
                ASSERT_TRUE(opened);
                if (panel.from_toolbox) {
                    const PanelRect& entry = entries.at(kHandwritingEntry);
                    click({opened->window.x + std::int32_t(entry.x + entry.width / 2),
                           opened->window.y + std::int32_t(entry.y + entry.height / 2)},
                          1);
                    opened = painted(kPanelTitle, png, opened);
                    ASSERT_TRUE(opened);
                }
                const Present::ShownWindow& window = opened->window;
                const auto standing = shown(Present::kToolbarTitle);
                ASSERT_TRUE(standing);
                const bool room =
                    standing->y >= window.height + kSlack ||
                    screen.height - (standing->y + standing->height) >= window.height + kSlack ||
                    standing->x >= window.width + kSlack ||
                    screen.width - (standing->x + standing->width) >= window.width + kSlack;
                if (room) {
                    EXPECT_FALSE(overlap(window, *standing))
                        << window.width << "x" << window.height << "+" << window.x << "+"
                        << window.y << " over the toolbar at " << standing->width << "x"
                        << standing->height << "+" << standing->x << "+" << standing->y;
                }
                if (panel.code == -1 && spot.editor_beside) {
                    EXPECT_TRUE(window.x + window.width <= standing->x ||
                                window.x >= standing->x + standing->width)
                        << "the editor at " << window.x << " beside the toolbar at " << standing->x;
                }
                EXPECT_GE(window.x, 0);
                EXPECT_GE(window.y, 0);
                EXPECT_LE(window.x + window.width, screen.width);
                EXPECT_LE(window.y + window.height, screen.height);
                last = opened;
                if (!panel.grabs && overlap(window, *standing)) {
                    // Over the toolbar it would take the next click meant for it.
                    if (panel.code == 4) {
                        const PanelRect esc = soft_key_rects().at("Esc");
                        click({window.x + std::int32_t(esc.x + esc.width / 2),
                               window.y + std::int32_t(esc.y + esc.height / 2)},
                              1);
                    } else {
                        (void)tap(*peer_, generation_, kEscape);
                    }
                    EXPECT_TRUE(
                        ping_until(*peer_, [&] { return !shown(kPanelTitle).has_value(); }));
                    last.reset();
                }
                if (!panel.grabs) continue;
                // A press in the corner farthest from the toolbar, away from it and
                // from the panel.
                const bool right = standing->x + standing->width / 2 >= screen.width / 2;
                const bool bottom = standing->y + standing->height / 2 >= screen.height / 2;
                click({right ? 4 : screen.width - 5, bottom ? 4 : screen.height - 5}, 1);
                EXPECT_TRUE(ping_until(*peer_, [&] { return !shown(kPanelTitle).has_value(); }));
                last.reset();
            }
        }
    }
    stop();
}

}  // namespace
}  // namespace Tesselink::Linux

namespace Tesselink::Linux {
namespace {

class HostToolbar : public HostWindowInteraction {
protected:
    // What the toolbar shows now, once it shows `want`; false when it never did.
    bool toolbar_shows(const std::vector<std::uint32_t>& want) {
        return ping_until(*peer_, [&] {
            const auto window = shown(Present::kToolbarTitle);
            const auto screen = window ? window_pixels(*window) : std::nullopt;
            if (!screen) return false;
            std::vector<std::uint32_t> pixels;
            for (std::int32_t y = 0; y < window->height; ++y) {
                for (std::int32_t x = 0; x < window->width; ++x)
                    pixels.push_back(screen->rgb(x, y).value_or(0));
            }
            return pixels == want;
        });
    }
};

// Caps Lock, as the front end's key events report it, puts the capital-letter icon on
// the toolbar; Caps Lock again takes it off, and the toolbar looks as before.
TEST_F(HostToolbar, CapsLockChangesTheToolbar) {
    constexpr int kCapsLock = 0xffe5;
    constexpr int kLock = 0x2;
    ASSERT_NO_FATAL_FAILURE(start());
    const auto before = painted(Present::kToolbarTitle, "host-toolbar-before-caps-lock.png");
    ASSERT_TRUE(before);
    // X reports each event's modifiers as they were before it.
    (void)key(*peer_, generation_, kCapsLock, true, 0);
    (void)key(*peer_, generation_, kCapsLock, false, kLock);
    const auto locked = painted(Present::kToolbarTitle, "host-toolbar-caps-lock.png", before);
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->window.x, before->window.x);
    EXPECT_EQ(locked->window.y, before->window.y);
    EXPECT_EQ(locked->window.width, before->window.width);
    EXPECT_NE(locked->pixels, before->pixels);

    (void)key(*peer_, generation_, kCapsLock, true, kLock);
    (void)key(*peer_, generation_, kCapsLock, false, kLock);
    EXPECT_TRUE(toolbar_shows(before->pixels)) << "the toolbar as before Caps Lock";
    stop();
}

// The desktop's colour scheme, as the portal reports it and then changes it, gives the
// toolbar the dark look and back the light one.
TEST_F(HostToolbar, TheDesktopsColourSchemeRecoloursTheToolbar) {
    constexpr std::uint32_t kPortalDark = 1;
    constexpr std::uint32_t kPortalLight = 2;
    Peers::ChildProcess bus;
    const auto address =
        Peers::start_and_read(bus, {"dbus-daemon", "--session", "--nofork", "--print-address={fd}",
                                    "--address=unix:path=" + runtime_.path() + "-bus"});
    ASSERT_TRUE(address) << "dbus-daemon did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    Peers::PortalSettingsDouble portal(*address);
    ASSERT_TRUE(portal.ok());
    portal.set_table({Peers::PortalSettingsDouble::appearance(kPortalLight)});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(portal.wait_for_calls(1, kPatience));
    const auto light = painted(Present::kToolbarTitle, "host-toolbar-portal-light.png");
    ASSERT_TRUE(light);

    portal.emit_setting_changed("org.freedesktop.appearance", "color-scheme",
                                {'u', kPortalDark, {}});
    const auto dark = painted(Present::kToolbarTitle, "host-toolbar-portal-dark.png", light);
    ASSERT_TRUE(dark);
    EXPECT_NE(dark->pixels, light->pixels);

    portal.emit_setting_changed("org.freedesktop.appearance", "color-scheme",
                                {'u', kPortalLight, {}});
    EXPECT_TRUE(toolbar_shows(light->pixels)) << "the light toolbar again";
    stop();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace Tesselink::Linux
