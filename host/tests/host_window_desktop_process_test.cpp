// The built host on a private Xvfb as a desktop session uses it: its global
// shortcuts through real key grabs start the settings application and the
// screenshot tool, a skin chosen in the preferences file replaces the shown window
// only once the new look is up, a written package skin colours the window, and an
// idle host does not wake.

#include <cctype>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/gnome_screenshot.h"
#include "common/ini_document.h"
#include "common/native_config_path.h"
#include "common/sha256.h"
#include "display/x11/tests/task_threads.h"
#include "host/tests/host_window_fixture.h"
#include "host/tests/root_key_watcher.h"
#include "skin/native_skin_configuration.h"
#include "skin/tests/support/candidate_record_writer.h"
#include "skin/tests/support/skin_package.h"
#include "tests/peers/child_process.h"
#include "tests/peers/skin_receipt_client.h"
#include "tests/support/idle_threads.h"

namespace Tesselink::Linux {
namespace {

namespace Fx = Skin::Fixtures;

// The identifier the written package carries inside (the container writer's) and
// in its file name.
constexpr char kPackageId[] = "0123456789ABCDEF0123456789ABCDEF";
constexpr char kMainThread[] = "TesselinkHost";
constexpr char kXThread[] = "tl-x11";

// The colour the written package gives the selected candidate's text, as skins
// store colours (0xAABBGGRR), and as the screen shows it.
constexpr std::uint32_t kPackageSelectedText = 0xff3c8f0a;
constexpr std::uint32_t kPackageSelectedRgb = 0x0a8f3c;

// The minimal package whose horizontal layout paints the selected candidate in a
// colour of its own.
std::string written_package() {
    Fx::SkinPackage package = Fx::minimal_skin_package(true);
    CandidateRecordHeader header;
    header.background_id = 9;
    header.selected_text_colour = kPackageSelectedText;
    package.data(0, Fx::layout_resource(header, {}));
    return package.container();
}

// The highlight `skin` paints under `preferences` as the host resolves them, and the
// first candidate's rectangle (window pixels).
std::uint32_t host_highlight(std::shared_ptr<const PreparedNativeSkin> skin,
                             const std::string& preferences, UI::PixelRect* first) {
    if (!skin) return 0;
    auto presentation = Fx::presentation_of(skin, 1.0);
    const Storage::IniDocument document(preferences, Storage::IniUtf8Mode::replace);
    const auto configuration = resolve_native_skin_configuration(*skin, document, std::nullopt);
    if (!configuration) return 0;
    presentation.configuration = *configuration;
    return highlight_in(presentation, first);
}

// What one thread has done so far, or between two readings: its context switches
// and the processor time it used, in clock ticks.
struct ThreadActivity {
    std::int64_t voluntary = 0;
    std::int64_t nonvoluntary = 0;
    std::int64_t cpu_ticks = 0;

    [[nodiscard]] std::int64_t switches() const { return voluntary + nonvoluntary; }
    ThreadActivity operator-(const ThreadActivity& earlier) const {
        return {voluntary - earlier.voluntary, nonvoluntary - earlier.nonvoluntary,
                cpu_ticks - earlier.cpu_ticks};
    }
};

std::optional<ThreadActivity> thread_activity(pid_t pid, pid_t tid) {
    const auto switches = X11::LoopTesting::context_switches(pid, tid);
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    // utime and stime are the 12th and 13th fields after the parenthesised name.
    std::string stat;
    std::getline(std::ifstream(task + "/stat"), stat);
    const std::size_t name_end = stat.rfind(')');
    if (!switches || name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    for (int skipped = 0; skipped < 11; ++skipped) fields >> field;
    std::int64_t user = -1;
    std::int64_t system = -1;
    fields >> user >> system;
    if (user < 0 || system < 0) return std::nullopt;
    return ThreadActivity{std::int64_t(switches->voluntary), std::int64_t(switches->nonvoluntary),
                          user + system};
}

std::ostream& operator<<(std::ostream& out, const ThreadActivity& activity) {
    return out << activity.switches() << " context switches (" << activity.voluntary
               << " voluntary), " << activity.cpu_ticks << " CPU ticks";
}

// The JSON lines the helper doubles appended to `record`.
std::vector<nlohmann::json> records_in(const std::filesystem::path& record) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) {
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
    }
    return lines;
}

// The candidate windows as one moment shows them, taken under a server grab of the
// test's own so that the host cannot swap its windows halfway through the look.
struct CandidateMoment {
    int mapped = 0;                             // candidate windows mapped
    std::optional<Present::ShownWindow> shown;  // the mapped one, when exactly one is
    Peers::XwdImage pixels;                     // what it shows, at its own origin
};

CandidateMoment candidate_moment(Present::X11Screen& screen) {
    xcb_connection_t* c = screen.connection();
    CandidateMoment moment;
    xcb_grab_server(c);
    for (const auto& window : screen.windows(Present::kCandidateTitle)) {
        if (!window.mapped) continue;
        ++moment.mapped;
        moment.shown = window;
    }
    if (moment.mapped != 1) moment.shown.reset();
    if (moment.shown) {
        const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const Present::ShownWindow& window = *moment.shown;
        auto* image = xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root->root,
                          static_cast<std::int16_t>(window.x), static_cast<std::int16_t>(window.y),
                          static_cast<std::uint16_t>(window.width),
                          static_cast<std::uint16_t>(window.height), ~0u),
            nullptr);
        if (image != nullptr && image->depth == 24) {
            Peers::XwdImage& pixels = moment.pixels;
            pixels.width = window.width;
            pixels.height = window.height;
            pixels.bits_per_pixel = 32;
            pixels.bytes_per_line = static_cast<std::uint32_t>(window.width) * 4;
            pixels.red_mask = 0xff0000;
            pixels.green_mask = 0xff00;
            pixels.blue_mask = 0xff;
            const std::uint8_t* data = xcb_get_image_data(image);
            pixels.data.assign(data, data + xcb_get_image_data_length(image));
            if (pixels.data.size() < std::size_t{pixels.bytes_per_line} * pixels.height)
                pixels = {};
        }
        std::free(image);
    }
    xcb_ungrab_server(c);
    xcb_flush(c);
    return moment;
}

// How many pixels of `colour` a window's own image shows inside `rect`.
int pixels_in(const Peers::XwdImage& window, const UI::PixelRect& rect, std::uint32_t colour) {
    return pixels_of(window, rect.left, rect.top, rect.right, rect.bottom, colour);
}

class HostWindowDesktop : public HostWindowProcess {
protected:
    void SetUp() override {
        HostWindowProcess::SetUp();
        ASSERT_NO_FATAL_FAILURE(run_host_from_own_folder());
        for (const char* name : {"HOME", "PATH"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(
                name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
        ::unsetenv("TESSELINK_PEER_SLEEP_MS");
        root_ = std::filesystem::path(data_) / "Tesselink";
        config_ = root_ / "config" / "Tesselink-config.ini";
        std::filesystem::create_directories(config_.parent_path());
    }
    void TearDown() override {
        ::unsetenv("TESSELINK_PEER_RECORD");
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        HostWindowProcess::TearDown();
    }

    // The minimal package skin installed for the user under its identifier.
    void install_package() const { install_skin(kPackageId, written_package()); }

    struct Session {
        std::unique_ptr<FrontEndPeerProcess> host;
        std::unique_ptr<FrontEndPeerProcess> peer;
        std::string generation;
    };

    // The host with the front end attached, the input method active and the caret
    // anchored; the toolbar is up. The front end keeps the connection alive by itself.
    void activated(Session& session) {
        session.host = start_host();
        session.peer = attach_peer();
        session.generation = handshake(*session.peer);
        ASSERT_FALSE(session.generation.empty());
        FrontEndPeerProcess& peer = *session.peer;
        keep_alive(peer);
        ASSERT_TRUE(activate_at_caret(peer, kCaretLeft, kCaretBottom));
        ASSERT_TRUE(ping_until(peer, [&] { return shown(Present::kToolbarTitle).has_value(); }));
    }

    // Types "nihao" and waits for the candidate window to show `highlight` on its
    // first candidate (`first`, window pixels); the screen then.
    std::optional<Peers::XwdImage> typed_nihao(Session& session, const UI::PixelRect& first,
                                               std::uint32_t highlight,
                                               Present::ShownWindow* window) {
        EXPECT_EQ(snapshot_head(type(*session.peer, session.generation, "nihao")).second,
                  base64_encode("你好"));
        std::optional<Peers::XwdImage> screen;
        int highlighted = 0;
        const bool painted = ping_until(*session.peer, [&] {
            const auto candidate = shown(Present::kCandidateTitle);
            if (!candidate) return false;
            *window = *candidate;
            screen = Peers::dump_root();
            highlighted =
                screen ? pixels_of(*screen, window->x + first.left, window->y + first.top,
                                   window->x + first.right, window->y + first.bottom, highlight)
                       : 0;
            return highlighted >= 10;
        });
        EXPECT_TRUE(painted) << std::hex << "highlight 0x" << highlight << std::dec << ": "
                             << highlighted << " pixels";
        // What was on the screen instead, for people to look at.
        if (!painted && screen) save_region(*screen, *window, "host-window-unpainted.png");
        return painted ? screen : std::nullopt;
    }

    static void stop(Session& session) {
        ASSERT_EQ(::kill(session.host->pid(), SIGTERM), 0);
        EXPECT_EQ(session.host->wait_exit(kPatience), 0);
    }

    std::filesystem::path root_;
    std::filesystem::path config_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Presses the settings and screenshot shortcuts the preferences bind, through the
// host's real key grabs, with the screenshot double on PATH or with no
// gnome-screenshot there at all; each press that starts a program starts it once.
class HostWindowShortcuts : public HostWindowDesktop {
protected:
    void press_shortcuts(bool screenshot_on_path) {
        const std::filesystem::path record = root_ / "helpers.jsonl";
        const std::filesystem::path home = root_ / "home";
        std::filesystem::create_directories(home);
        const std::filesystem::path screenshot =
            std::filesystem::path(TESSELINK_SCREENSHOT_DOUBLE).parent_path();
        ::setenv("TESSELINK_PEER_RECORD", record.c_str(), 1);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("PATH", search_path(screenshot_on_path ? screenshot.string() : "").c_str(), 1);
        ASSERT_EQ(find_gnome_screenshot().status == GnomeScreenshot::Found, screenshot_on_path);
        // The settings shortcut is off unless enabled; the screenshot one is on.
        write_preferences("[Key]\nEnableExeConfig=1\n");
        const HostKeySettings keys = read_host_settings(config_.string());
        ASSERT_TRUE(keys.exe_config_enabled && keys.screen_capture_enabled);

        RootKeyWatcher watcher;
        ASSERT_TRUE(watcher.ok());
        Session session;
        ASSERT_NO_FATAL_FAILURE(activated(session));

        struct Case {
            std::int32_t key;
            std::optional<std::vector<std::string>> argv;  // none: the desktop gets the press
        };
        const std::filesystem::path settings = host_executable().parent_path() / "TesselinkConfig";
        std::optional<std::vector<std::string>> screenshot_argv;
        if (screenshot_on_path)
            screenshot_argv = {(screenshot / "gnome-screenshot").string(), "--interactive"};
        const Case cases[] = {
            {keys.exe_config_key, std::vector<std::string>{settings.string(), "--page", "common"}},
            {keys.screen_capture_key, screenshot_argv},
        };
        std::size_t started = 0;
        for (const Case& c : cases) {
            const char letter = static_cast<char>(std::tolower(c.key));
            const std::string combination = std::string("ctrl+shift+") + letter;
            SCOPED_TRACE(combination);
            const xcb_keycode_t keycode = watcher.keycode_of(static_cast<xcb_keysym_t>(letter));
            ASSERT_NE(keycode, 0);
            if (!c.argv) {
                // Every grab came with the settings letter's: this one was never made.
                EXPECT_EQ(Peers::run_program({"xdotool", "key", combination}), 0);
                EXPECT_TRUE(watcher.pressed_since(keycode));
                continue;
            }
            // A press that reached the root came before the host's grab: press again.
            ASSERT_TRUE(ping_until(*session.peer, [&] {
                EXPECT_EQ(Peers::run_program({"xdotool", "key", combination}), 0);
                return !watcher.pressed_since(keycode);
            }));
            ++started;
            std::vector<nlohmann::json> lines;
            ASSERT_TRUE(ping_until(*session.peer, [&] {
                lines = records_in(record);
                return lines.size() >= started;
            }));
            EXPECT_EQ(lines.back()["argv"], nlohmann::json(*c.argv));
            // The settings application starts where the host runs, the screenshot
            // tool in the user's home.
            if (c.key == keys.screen_capture_key) {
                EXPECT_EQ(lines.back()["cwd"], home.string());
            }
        }

        stop(session);
        EXPECT_EQ(records_in(record).size(), started) << "one press, one program";
    }

    // PATH with `first` in front and without any other directory that holds a
    // gnome-screenshot.
    static std::string search_path(const std::string& first) {
        const char* inherited = std::getenv("PATH");
        std::string path = first;
        std::string rest = inherited != nullptr ? inherited : "";
        for (std::size_t start = 0; start <= rest.size();) {
            const std::size_t end = std::min(rest.find(':', start), rest.size());
            const std::string directory = rest.substr(start, end - start);
            start = end + 1;
            if (directory.empty() || ::access((directory + "/gnome-screenshot").c_str(), F_OK) == 0)
                continue;
            if (!path.empty()) path += ':';
            path += directory;
        }
        return path;
    }
};

TEST_F(HostWindowShortcuts, StartTheSettingsAndTheScreenshotToolThroughTheKeyGrabs) {
    press_shortcuts(true);
}

TEST_F(HostWindowShortcuts, LeaveTheScreenshotCombinationToTheDesktopWithoutTheTool) {
    press_shortcuts(false);
}

TEST_F(HostWindowDesktop, AWrittenPackageSkinColoursTheCandidateWindow) {
    const std::string preferences = "[Skin]\nSkinGUID=" + std::string(kPackageId) + "\n";
    UI::PixelRect first{};
    const std::uint32_t highlight =
        host_highlight(Fx::prepare_package_skin(written_package()), preferences, &first);
    EXPECT_EQ(highlight, kPackageSelectedRgb) << "the skin's own selected colour";
    UI::PixelRect default_first{};
    ASSERT_NE(highlight, default_highlight(&default_first)) << "the package must look different";
    install_package();
    write_preferences(preferences);

    Session session;
    ASSERT_NO_FATAL_FAILURE(activated(session));
    Present::ShownWindow window;
    const auto screen = typed_nihao(session, first, highlight, &window);
    ASSERT_TRUE(screen);
    EXPECT_NEAR(window.x, kCaretLeft, 40);
    EXPECT_NEAR(window.y, kCaretBottom, 40);
    EXPECT_EQ(pixels_of(*screen, window.x + first.right, window.y + first.top,
                        window.x + window.width, window.y + first.bottom, highlight),
              0)
        << "only the first candidate is highlighted";
    save_region(*screen, window, "host-package-skin-nihao.png");
    stop(session);
}

// A client that chose the package skin and asked for receipts learns from the host
// that both the candidate window and the toolbar show that very package.
TEST_F(HostWindowDesktop, ReceiptsConfirmThePackageBothSurfacesShow) {
    install_package();
    write_preferences("[Skin]\nSkinGUID=" + std::string(kPackageId) + "\n");
    Peers::SkinReceiptClient client(preferences_path().string());
    ASSERT_TRUE(client.prepare_directory());
    Peers::ClientSkinRequest wanted;
    // Requests name the skin as receipts do: trimmed and in lower case.
    for (const char c : std::string(kPackageId))
        wanted.guid.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    wanted.hash = sha256_hex(written_package());
    wanted.lifetime_ms = 60000;
    wanted.nonce = client.write_request(wanted);
    ASSERT_FALSE(wanted.nonce.empty());

    Session session;
    ASSERT_NO_FATAL_FAILURE(activated(session));
    const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(kPatience);
    EXPECT_EQ(client.wait_for_outcomes(wanted, std::min<std::int64_t>(patience.count(), 55000)),
              (std::vector<std::int32_t>{2, 2}));
    for (const char* consumer : {"candidate", "toolbar"}) {
        SCOPED_TRACE(consumer);
        const auto receipt = client.read_receipt(wanted.nonce, consumer);
        ASSERT_TRUE(receipt);
        EXPECT_TRUE(receipt->success);
        EXPECT_EQ(receipt->actual_guid, wanted.guid);
        EXPECT_EQ(receipt->actual_hash, wanted.hash);
        EXPECT_EQ(receipt->config_sha256, client.scope());
    }
    stop(session);
}

TEST_F(HostWindowDesktop, ASkinChangeKeepsTheOldWindowUntilTheNewLookIsUp) {
    UI::PixelRect old_first{};
    const std::uint32_t old_highlight = default_highlight(&old_first);
    const std::string chosen = "[Base]\n[Skin]\nSkinGUID=" + std::string(kPackageId) + "\n";
    UI::PixelRect new_first{};
    const std::uint32_t new_highlight =
        host_highlight(Fx::prepare_package_skin(written_package()), chosen, &new_first);
    ASSERT_NE(old_highlight, 0u);
    ASSERT_NE(new_highlight, 0u);
    ASSERT_NE(old_highlight, new_highlight);
    install_package();
    write_preferences("[Base]\n");

    Session session;
    ASSERT_NO_FATAL_FAILURE(activated(session));
    Present::ShownWindow old_window;
    const auto before = typed_nihao(session, old_first, old_highlight, &old_window);
    ASSERT_TRUE(before);
    save_region(*before, old_window, "host-skin-change-before.png");

    write_preferences(chosen);
    // Every moment shows exactly one candidate window: the old one with the old
    // highlight until the new one is mapped with the new highlight already drawn.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    auto last_ping = std::chrono::steady_clock::now();
    std::optional<CandidateMoment> replaced;
    int moments = 0;
    while (!replaced && std::chrono::steady_clock::now() < deadline) {
        if (std::chrono::steady_clock::now() - last_ping > 300ms) {
            ASSERT_TRUE(session.peer->command("send NATIVE_PING"));
            (void)read_until(*session.peer, "NATIVE_PONG");
            last_ping = std::chrono::steady_clock::now();
        }
        CandidateMoment moment = candidate_moment(screen_);
        ++moments;
        ASSERT_EQ(moment.mapped, 1) << "moment " << moments;
        ASSERT_TRUE(moment.shown);
        if (moment.shown->id == old_window.id) {
            ASSERT_GE(pixels_in(moment.pixels, old_first, old_highlight), 10)
                << "moment " << moments << ": the old window keeps the old look";
        } else {
            ASSERT_GE(pixels_in(moment.pixels, new_first, new_highlight), 10)
                << "moment " << moments << ": the new window is mapped only once drawn";
            replaced = std::move(moment);
        }
        std::this_thread::sleep_for(5ms);  // room for the host's own server grab
    }
    ASSERT_TRUE(replaced) << "the new skin never came up (" << moments << " moments)";
    RecordProperty("moments_until_replaced", moments);
    EXPECT_NE(Present::X11Screen::map_state(old_window.id), "IsViewable");

    // xwd agrees once the change is over: the new highlight, none of the old.
    const Present::ShownWindow window = *replaced->shown;
    const auto after = Peers::dump_root();
    ASSERT_TRUE(after);
    EXPECT_GE(pixels_of(*after, window.x + new_first.left, window.y + new_first.top,
                        window.x + new_first.right, window.y + new_first.bottom, new_highlight),
              10);
    EXPECT_EQ(pixels_of(*after, window.x, window.y, window.x + window.width,
                        window.y + window.height, old_highlight),
              0);
    save_region(*after, window, "host-skin-change-after.png");
    stop(session);
}

TEST_F(HostWindowDesktop, AnIdleHostWakesOnlyForTheFrontEndsLines) {
    Session session;
    // The front end keeps the host company while the screen is checked (a loaded
    // machine may take seconds), and stops before the windows that count lines.
    ASSERT_NO_FATAL_FAILURE(activated(session));
    UI::PixelRect first{};
    const std::uint32_t highlight = default_highlight(&first);
    Present::ShownWindow window;
    ASSERT_TRUE(typed_nihao(session, first, highlight, &window));
    const pid_t pid = session.host->pid();
    std::string main_name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), main_name);
    ASSERT_EQ(main_name, kMainThread);
    const pid_t x_thread = X11::LoopTesting::thread_named(kXThread, pid);
    ASSERT_NE(x_thread, 0);

    ASSERT_TRUE(session.peer->command("keep-alive 0"));

    // The front end must speak within 1.2 s, so the test keeps the host company twice
    // a second, leaving a loaded machine room to be late; the first second after the
    // last line lets a deferred redraw settle.
    using Clock = std::chrono::steady_clock;
    const auto measure = [&](bool keep_alive) {
        FrontEndPeerProcess& peer = *session.peer;
        if (keep_alive) {
            // Speak now, so that the next line is due in time.
            EXPECT_TRUE(peer.command("send NATIVE_PING"));
            EXPECT_EQ(last_of(read_until(peer, "NATIVE_PONG")), "NATIVE_PONG");
        }
        const auto start = Clock::now();
        if (keep_alive) {
            std::this_thread::sleep_until(start + 900ms);
            EXPECT_TRUE(peer.command("send NATIVE_PING"));
        }
        std::this_thread::sleep_until(start + 1s);
        const auto main_before = thread_activity(pid, pid);
        const auto x_before = thread_activity(pid, x_thread);
        int lines = 0;
        for (int half = 1; half <= 20; ++half) {
            std::this_thread::sleep_until(start + 1s + half * 500ms - 100ms);
            if (keep_alive) {
                EXPECT_TRUE(peer.command("send NATIVE_PING"));
                ++lines;
            }
        }
        std::this_thread::sleep_until(start + 11s);
        const auto main_after = thread_activity(pid, pid);
        const auto x_after = thread_activity(pid, x_thread);
        if (keep_alive) {
            for (int i = 0; i <= lines; ++i)
                EXPECT_EQ(last_of(read_until(peer, "NATIVE_PONG")), "NATIVE_PONG");
        }
        const bool read = main_before && main_after && x_before && x_after;
        EXPECT_TRUE(read) << "the host's threads are gone";
        if (!read) return std::optional<std::pair<ThreadActivity, ThreadActivity>>();
        return std::optional(std::pair{*main_after - *main_before, *x_after - *x_before});
    };

    // A wake-up is a voluntary switch: the thread sleeps again. A loaded machine
    // also preempts the host while it handles a line, which adds nonvoluntary switches
    // but no wake-up; a busy poll shows as processor time instead. A timer loop shows
    // in every window, a stray one-off job does not: the quietest of up to three
    // windows counts.
    const auto quietest = [&](bool keep_alive, const char* name, std::int64_t most) {
        std::optional<ThreadActivity> best;
        for (int attempt = 1; attempt <= 3 && (!best || best->voluntary > most); ++attempt) {
            const auto window = measure(keep_alive);
            if (!window) break;
            const auto& [main_thread, x_thread] = *window;
            std::cout << name << ", window " << attempt << ": main thread " << main_thread
                      << "; X thread " << x_thread << "; in 10 s\n";
            const std::string key = std::string(name) + "_" + std::to_string(attempt);
            RecordProperty(key + "_main_switches", static_cast<int>(main_thread.switches()));
            RecordProperty(key + "_x_switches", static_cast<int>(x_thread.switches()));
            if (!best || main_thread.voluntary < best->voluntary) best = main_thread;
        }
        return best;
    };
    // Handling twenty-one lines takes a few milliseconds, not a tenth of the window.
    const std::int64_t busy_ticks = ::sysconf(_SC_CLK_TCK);

    const auto talking = quietest(true, "keep_alive", 21);
    ASSERT_TRUE(talking);
    // Beside the main thread, which reads the lines, no thread wakes for them.
    ::Tesselink::Testing::IdleRule keeping_company;
    keeping_company.attempts = 1;
    keeping_company.during = [&] {
        FrontEndPeerProcess& peer = *session.peer;
        int lines = 0;
        const auto start = Clock::now();
        for (int half = 1; half <= 10; ++half) {
            std::this_thread::sleep_until(start + half * 500ms);
            EXPECT_TRUE(peer.command("send NATIVE_PING"));
            ++lines;
        }
        for (int i = 0; i < lines; ++i)
            EXPECT_EQ(last_of(read_until(peer, "NATIVE_PONG")), "NATIVE_PONG");
        return lines;
    };
    keeping_company.per_line = {{kMainThread, 1}};
    keeping_company.beside_lines = {{kMainThread, 1}};
    EXPECT_TRUE(::Tesselink::Testing::stays_idle(pid, keeping_company, "x11_keep_alive"));
    EXPECT_LE(talking->voluntary, 21) << "20 keep-alive lines";
    EXPECT_GE(talking->voluntary, 1) << "the count is the thread that reads the lines";
    EXPECT_LT(talking->cpu_ticks, busy_ticks);
    EXPECT_TRUE(shown(Present::kCandidateTitle)) << "the front end stayed";

    // Gone, the front end takes the windows with it, and nothing is left to wake for.
    ASSERT_TRUE(session.peer->command("quit"));
    EXPECT_EQ(session.peer->wait_exit(kPatience), 0);
    const auto deadline = Clock::now() + kPatience;
    while ((shown(Present::kCandidateTitle) || shown(Present::kToolbarTitle)) &&
           Clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(shown(Present::kCandidateTitle));
    ASSERT_FALSE(shown(Present::kToolbarTitle));
    const auto alone = quietest(false, "alone", 0);
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->switches(), 0) << "a sleeping thread is never preempted either";
    EXPECT_EQ(alone->cpu_ticks, 0);
    // And so does every other thread of the host.
    EXPECT_TRUE(::Tesselink::Testing::stays_idle(pid, {}, "x11_alone"));

    stop(session);
}

}  // namespace
}  // namespace Tesselink::Linux
