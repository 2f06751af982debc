// The built host on GNOME Wayland with its real skin controller: typed "nihao" reaches
// the shell extension double as Stage and Present of the candidate window and the
// toolbar, Escape hides the candidate window, the link follows the extension when it
// comes late or restarts, and a quiet host keeps its main loop and its shell link
// thread asleep.

#include <systemd/sd-bus.h>

#include <charconv>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "display/x11/tests/task_threads.h"
#include "host/tests/host_shell_session.h"
#include "host/tests/host_window_fixture.h"
#include "host/tests/process_cpu_time.h"
#include "tests/peers/shell_extension_double.h"
#include "tests/support/idle_threads.h"

namespace Tesselink::Linux {
namespace {

using Shell = Peers::ShellExtensionDouble;

constexpr auto kCallWait = 100ms;

// One Stage, Present or Retire as the double received it.
struct SurfaceCall {
    std::string method;
    nlohmann::json description;
    std::vector<std::uint8_t> pixels;

    [[nodiscard]] std::string text(const char* key) const {
        return description.is_object() ? description.value(key, std::string()) : std::string();
    }
    [[nodiscard]] std::int64_t number(const char* key) const {
        return description.is_object() ? description.value(key, std::int64_t{-1}) : -1;
    }
    [[nodiscard]] bool is(std::string_view method_name, std::string_view role) const {
        return method == method_name && text("role") == role;
    }
    [[nodiscard]] bool visible() const {
        return description.is_object() && description.value("visible", false);
    }
};

// The surface calls among the double's calls from index `from` on.
std::vector<SurfaceCall> surface_calls(const Shell& shell, std::size_t from = 0) {
    std::vector<SurfaceCall> result;
    const auto calls = shell.calls();
    for (std::size_t i = from; i < calls.size(); ++i) {
        const auto& call = calls[i];
        if (call.method != "Stage" && call.method != "Present" && call.method != "Retire") continue;
        result.push_back(
            {call.method, nlohmann::json::parse(call.description, nullptr, false), call.pixels});
    }
    return result;
}

// One keep-alive line, as the front end sends while it is connected: the host drops a
// front end that has been silent for 1.2 s.
void keep_alive(FrontEndPeerProcess& peer) {
    if (!peer.command("send NATIVE_PING")) return;
    while (const auto line = peer.read_line(kPatience)) {
        if (*line == "NATIVE_PONG") return;
    }
    ADD_FAILURE() << "no NATIVE_PONG";
}

// The newest surface call from index `from` on that `match` takes, once the double has
// it; nullopt when none came within the patience. The front end stays alive meanwhile.
std::optional<SurfaceCall> wait_for_call(Shell& shell, FrontEndPeerProcess& peer, std::size_t from,
                                         const std::function<bool(const SurfaceCall&)>& match) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        const std::size_t seen = shell.calls().size();
        const auto calls = surface_calls(shell, from);
        for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
            if (match(*it)) return *it;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        keep_alive(peer);
        (void)shell.wait_for_calls(seen + 1, kCallWait);
    }
}

// Whether `count` Hello calls reached the double within the patience; the front end
// stays alive meanwhile.
bool wait_for_hellos(Shell& shell, FrontEndPeerProcess& peer, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!shell.wait_for_hellos(count, kCallWait)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        keep_alive(peer);
    }
    return true;
}

// The last surface call of `role` from index `from` on.
std::optional<SurfaceCall> last_of_role(const Shell& shell, std::size_t from,
                                        std::string_view role) {
    const auto calls = surface_calls(shell, from);
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        if (it->text("role") == role) return *it;
    }
    return std::nullopt;
}

// The colour of an opaque RGBA pixel as 0xRRGGBB; nullopt when it is not opaque or
// outside the image.
std::optional<std::uint32_t> rgb_at(const SurfaceCall& call, std::int32_t x, std::int32_t y) {
    const std::int64_t width = call.number("width");
    const std::int64_t height = call.number("height");
    if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
    const std::size_t at = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
    if (at + 4 > call.pixels.size() || call.pixels[at + 3] != 0xff) return std::nullopt;
    return (std::uint32_t{call.pixels[at]} << 16) | (std::uint32_t{call.pixels[at + 1]} << 8) |
           call.pixels[at + 2];
}

int pixels_of(const SurfaceCall& call, const UI::PixelRect& rect, std::uint32_t colour) {
    int count = 0;
    for (std::int32_t y = rect.top; y < rect.bottom; ++y) {
        for (std::int32_t x = rect.left; x < rect.right; ++x) {
            if (rgb_at(call, x, y) == colour) ++count;
        }
    }
    return count;
}

int opaque_pixels(const SurfaceCall& call) {
    int count = 0;
    for (std::size_t at = 3; at < call.pixels.size(); at += 4) count += call.pixels[at] == 0xff;
    return count;
}

// The straight RGBA bytes of a call as the PNG writer's ARGB words.
void save_call(const SurfaceCall& call, const std::string& name) {
    std::vector<std::uint32_t> argb;
    argb.reserve(call.pixels.size() / 4);
    for (std::size_t at = 0; at + 3 < call.pixels.size(); at += 4) {
        argb.push_back((std::uint32_t{call.pixels[at + 3]} << 24) |
                       (std::uint32_t{call.pixels[at]} << 16) |
                       (std::uint32_t{call.pixels[at + 1]} << 8) | call.pixels[at + 2]);
    }
    save_png(static_cast<std::int32_t>(call.number("width")),
             static_cast<std::int32_t>(call.number("height")), argb, name);
}

// Every Stage and Present carries width × 4 × height bytes of RGBA for the size its
// description gives, rows without padding.
void expect_pixels_match_descriptions(const Shell& shell) {
    for (const auto& call : surface_calls(shell)) {
        if (call.method == "Retire") continue;
        SCOPED_TRACE(call.method + " " + call.text("role") + " revision " + call.text("revision"));
        const std::int64_t width = call.number("width");
        const std::int64_t height = call.number("height");
        EXPECT_GE(width, 1);
        EXPECT_GE(height, 1);
        EXPECT_EQ(call.number("stride"), 4 * width);
        EXPECT_EQ(static_cast<std::int64_t>(call.pixels.size()), width * 4 * height);
    }
}

// The process id behind the bus name `name`; 0 when the bus cannot tell.
pid_t owner_pid(sd_bus* bus, const char* name) {
    sd_bus_message* reply = nullptr;
    std::uint32_t pid = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetConnectionUnixProcessID", nullptr, &reply,
                           "s", name) < 0 ||
        sd_bus_message_read(reply, "u", &pid) < 0) {
        pid = 0;
    }
    sd_bus_message_unref(reply);
    return static_cast<pid_t>(pid);
}

// Whether process `pid` has a connection on the bus at `address`.
bool on_bus(const std::string& address, pid_t pid) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return false;
    bool found = false;
    sd_bus_message* reply = nullptr;
    char** names = nullptr;
    if (sd_bus_set_address(bus, address.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
        sd_bus_start(bus) >= 0 &&
        sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ListNames", nullptr, &reply, "") >= 0 &&
        sd_bus_message_read_strv(reply, &names) >= 0 && names != nullptr) {
        for (char** name = names; *name != nullptr; ++name) {
            if (!found && (*name)[0] == ':') found = owner_pid(bus, *name) == pid;
            std::free(*name);
        }
        std::free(names);
    }
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return found;
}

// Keep-alive lines every 400 ms for `span`, well inside the host's 1.2 s; how many.
int keep_alive_for(FrontEndPeerProcess& peer, std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    int lines = 0;
    for (auto next = std::chrono::steady_clock::now(); next < end; next += 400ms) {
        std::this_thread::sleep_until(next);
        keep_alive(peer);
        ++lines;
    }
    std::this_thread::sleep_until(end);
    return lines;
}

constexpr char kMainThread[] = "TesselinkHost";

// Whether every thread of the host stays asleep for three seconds in which nothing
// reaches it but the front end's keep-alive lines, after a second's settle. Each
// keep-alive line wakes the main loop once, and the controller's two ticks for it
// wake the link thread once or twice, so those two may wake twice per line; a
// loaded machine also preempts that short work. Every other thread must not wake
// at all. Threads that woke each other, or a timer, would switch many times.
::testing::AssertionResult threads_idle(pid_t pid, FrontEndPeerProcess& peer) {
    // Only the lines counted here reach the host meanwhile; the front end's own
    // keep-alive, on between the checks, comes back afterwards.
    struct CountedLinesOnly {
        FrontEndPeerProcess& peer;
        explicit CountedLinesOnly(FrontEndPeerProcess& p) : peer(p) {
            EXPECT_TRUE(peer.command("keep-alive 0"));
        }
        ~CountedLinesOnly() { EXPECT_TRUE(peer.command("keep-alive 400")); }
    } counted_lines_only(peer);
    if (X11::LoopTesting::thread_named_in(std::to_string(pid), "tl-shell") == 0)
        return ::testing::AssertionFailure() << "no tl-shell thread";
    (void)keep_alive_for(peer, 1s);
    ::Tesselink::Testing::IdleRule rule;
    // A late job of the skin's preparation after a restart is no timer: it does not
    // come back in a second window.
    rule.during = [&] { return keep_alive_for(peer, 3s); };
    rule.per_line = {{kMainThread, 2}, {"tl-shell", 2}};
    return ::Tesselink::Testing::stays_idle(pid, rule, "shell_keep_alive");
}

// Once the front end is gone the host has nothing to wake for: no thread switches
// at all in one of three windows of 10 s.
::testing::AssertionResult alone_idle(pid_t pid, FrontEndPeerProcess& peer) {
    if (!peer.command("quit") || peer.wait_exit(kPatience) != 0)
        return ::testing::AssertionFailure() << "the front end did not go";
    if (!::Tesselink::Testing::wait_until_settled(pid, kPatience))
        return ::testing::AssertionFailure() << "the host never settled";
    ::Tesselink::Testing::IdleRule rule;
    rule.window = 10s;
    return ::Tesselink::Testing::stays_idle(pid, rule, "shell_alone");
}

class HostShellWindow : public HostShellSession {
protected:
    // The extension double, answering every Stage, Present and Retire as the real
    // extension does once it has carried it out.
    std::unique_ptr<Shell> start_shell() {
        auto shell = std::make_unique<Shell>(bus_address_);
        EXPECT_TRUE(shell->ok());
        shell->set_auto_reports(true);
        return shell;
    }

    // Hello, the input method activated and the caret at (kCaretLeft, kCaretBottom).
    std::string activate(FrontEndPeerProcess& peer) {
        const std::string generation = handshake(peer);
        // The checks between lines (decoding and counting surfaces) may take longer
        // than the host waits for a silent front end on a loaded machine.
        keep_alive(peer);
        EXPECT_TRUE(activate_at_caret(peer, kCaretLeft, kCaretBottom));
        return generation;
    }

    // Typed "nihao" shows the candidate window in the link's epoch `epoch` or a later
    // one (a call that outlasts its one second makes the host link again, which a
    // loaded machine may cause): the newest candidate Present from `from` on once the
    // host has gone quiet.
    std::optional<SurfaceCall> type_nihao(FrontEndPeerProcess& peer, const std::string& generation,
                                          Shell& shell, const std::string& epoch) {
        const std::size_t from = shell.calls().size();
        EXPECT_EQ(snapshot_head(type(peer, generation, "nihao")).second, base64_encode("你好"));
        return wait_for_call(shell, peer, from, [&](const SurfaceCall& call) {
            return call.is("Present", "candidate") && call.visible() && epoch_at_least(call, epoch);
        });
    }
    static bool epoch_at_least(const SurfaceCall& call, const std::string& epoch) {
        const std::string text = call.text("epoch");
        std::uint64_t seen = 0;
        std::uint64_t least = 0;
        const auto parsed = [](const std::string& digits, std::uint64_t& value) {
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), value);
            return error == std::errc() && end == digits.data() + digits.size();
        };
        return parsed(text, seen) && parsed(epoch, least) && seen >= least;
    }
};

TEST_F(HostShellWindow, TypedNihaoIsStagedAndPresentedAndEscapeHidesTheCandidateWindow) {
    UI::PixelRect first{};
    const std::uint32_t highlight = default_highlight(&first);
    ASSERT_NE(highlight, 0u);

    auto shell = start_shell();
    auto host = start_host();
    auto peer = attach_peer();
    const std::string generation = activate(*peer);
    ASSERT_FALSE(generation.empty());

    // The skin is staged as a pair as soon as the link is up; the toolbar comes with the
    // activated input method, the candidate window waits for a composition.
    const auto toolbar = wait_for_call(*shell, *peer, 0, [](const SurfaceCall& call) {
        return call.is("Present", "toolbar") && call.visible();
    });
    ASSERT_TRUE(toolbar);
    const auto staged = surface_calls(*shell);
    for (const char* role : {"candidate", "toolbar"}) {
        SCOPED_TRACE(role);
        EXPECT_TRUE(std::any_of(staged.begin(), staged.end(),
                                [&](const SurfaceCall& call) { return call.is("Stage", role); }));
    }
    EXPECT_FALSE(std::any_of(staged.begin(), staged.end(), [](const SurfaceCall& call) {
        return call.is("Present", "candidate") && call.visible();
    })) << "nothing typed yet";
    EXPECT_EQ(toolbar->text("placement"), "toolbar");
    EXPECT_GT(opaque_pixels(*toolbar), 0) << "the toolbar is drawn";

    const std::size_t typed_from = shell->calls().size();
    ASSERT_TRUE(type_nihao(*peer, generation, *shell, "1"));

    // Nothing happens now: neither thread may wake the other.
    EXPECT_TRUE(threads_idle(host->pid(), *peer));

    // The host was quiet, so the newest candidate call is the one of the whole word.
    const auto candidate = last_of_role(*shell, typed_from, "candidate");
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->method, "Present");
    EXPECT_TRUE(candidate->visible());
    EXPECT_EQ(candidate->text("placement"), "caret");
    const auto& anchor = candidate->description.at("anchor");
    EXPECT_EQ(anchor.value("left", 0), kCaretLeft);
    EXPECT_EQ(anchor.value("bottom", 0), kCaretBottom);
    EXPECT_EQ(anchor.value("valid", false), true);
    EXPECT_GE(candidate->number("width"), first.right);
    EXPECT_GE(candidate->number("height"), first.bottom);
    // The first candidate, and only it, carries the skin's highlight.
    EXPECT_GE(pixels_of(*candidate, first, highlight), 10)
        << std::hex << "highlight 0x" << highlight;
    const UI::PixelRect rest{first.right, first.top,
                             static_cast<std::int32_t>(candidate->number("width")), first.bottom};
    EXPECT_EQ(pixels_of(*candidate, rest, highlight), 0) << "the other candidates are plain";
    save_call(*candidate, "host-shell-candidate-nihao.png");
    const auto shown_toolbar = last_of_role(*shell, 0, "toolbar");
    ASSERT_TRUE(shown_toolbar);
    EXPECT_EQ(shown_toolbar->method, "Present");
    EXPECT_TRUE(shown_toolbar->visible());
    save_call(*shown_toolbar, "host-shell-toolbar-nihao.png");

    // Escape: the candidate surface stays on the extension's books, presented hidden;
    // the toolbar outlives the composition.
    const std::size_t escaped_from = shell->calls().size();
    (void)tap(*peer, generation, kEscape);
    const auto hidden = wait_for_call(*shell, *peer, escaped_from, [](const SurfaceCall& call) {
        return call.text("role") == "candidate";
    });
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->method, "Present");
    EXPECT_FALSE(hidden->visible());
    EXPECT_EQ(hidden->number("width"), 1);
    EXPECT_EQ(hidden->number("height"), 1);
    EXPECT_EQ(hidden->pixels, std::vector<std::uint8_t>(4, 0)) << "one transparent pixel";
    EXPECT_TRUE(threads_idle(host->pid(), *peer));
    const auto kept_toolbar = last_of_role(*shell, 0, "toolbar");
    ASSERT_TRUE(kept_toolbar);
    EXPECT_EQ(kept_toolbar->method, "Present");
    EXPECT_TRUE(kept_toolbar->visible());
    for (const auto& call : surface_calls(*shell, escaped_from)) {
        SCOPED_TRACE(call.method + " " + call.text("role"));
        EXPECT_NE(call.method, "Retire");
        if (call.text("role") == "candidate") {
            EXPECT_FALSE(call.visible());
        } else {
            EXPECT_TRUE(call.visible());
        }
    }
    expect_pixels_match_descriptions(*shell);

    ASSERT_EQ(::kill(host->pid(), SIGTERM), 0);
    EXPECT_EQ(host->wait_exit(kPatience), 0);
}

// No preferences file, as for a user who never changed a setting: every new link is a
// display change, and the skin must come back for each.
TEST_F(HostShellWindow, FollowsAnExtensionThatComesLateAndRestarts) {
    auto host = start_host();
    auto peer = attach_peer();
    const std::string generation = activate(*peer);
    ASSERT_FALSE(generation.empty());
    // The host is on the bus, looking for an extension that is not there yet.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!on_bus(bus_address_, host->pid()) && std::chrono::steady_clock::now() < deadline) {
        keep_alive(*peer);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(on_bus(bus_address_, host->pid()));

    auto shell = start_shell();
    ASSERT_TRUE(wait_for_hellos(*shell, *peer, 1));
    const auto typed = type_nihao(*peer, generation, *shell, "1");
    ASSERT_TRUE(typed);
    (void)tap(*peer, generation, kEscape);

    struct Restart {
        const char* name;
        void (Shell::*restart)();
    };
    const Restart restarts[] = {
        {"the name moves to a new connection", &Shell::move_name_to_new_connection},
        {"the name is given up and taken again", &Shell::restart_name},
    };
    // The link's epoch so far; each restart must present in a later one.
    std::uint64_t epoch = 1;
    const std::string first_epoch = typed->text("epoch");
    (void)std::from_chars(first_epoch.data(), first_epoch.data() + first_epoch.size(), epoch);
    for (const auto& restart : restarts) {
        SCOPED_TRACE(restart.name);
        const std::size_t hellos = shell->hello_count();
        const std::size_t from = shell->calls().size();
        (shell.get()->*restart.restart)();
        ASSERT_TRUE(wait_for_hellos(*shell, *peer, hellos + 1));
        const std::string now = std::to_string(++epoch);
        // The skin is prepared and staged again for the new link before anything is typed.
        const auto toolbar = wait_for_call(*shell, *peer, from, [&](const SurfaceCall& call) {
            return call.is("Present", "toolbar") && call.visible() && epoch_at_least(call, now);
        });
        ASSERT_TRUE(toolbar);
        const std::string linked = toolbar->text("epoch");
        (void)std::from_chars(linked.data(), linked.data() + linked.size(), epoch);
        EXPECT_TRUE(type_nihao(*peer, generation, *shell, linked));
        (void)tap(*peer, generation, kEscape);
    }
    EXPECT_TRUE(threads_idle(host->pid(), *peer));
    expect_pixels_match_descriptions(*shell);
    EXPECT_TRUE(alone_idle(host->pid(), *peer));

    ASSERT_EQ(::kill(host->pid(), SIGTERM), 0);
    EXPECT_EQ(host->wait_exit(kPatience), 0);
}

// The session bus out of reach, as after logging in again with a stale address or
// once the bus went away: the socket is gone, or its folder is.
struct BusGoneCase {
    const char* name;
    bool folder;  // the socket's folder is there
};

void PrintTo(const BusGoneCase& c, std::ostream* out) {
    *out << c.name;
}

class HostShellBusGone : public HostShellWindow,
                         public ::testing::WithParamInterface<BusGoneCase> {};

// The host types on; alone it sleeps on every thread but for the shell link's tries
// to open the bus, one each two seconds; once a bus and the extension are at that
// address, the next try links and the candidate window shows what is typed.
TEST_P(HostShellBusGone, SleepsButForEachTryToOpenTheBusAndLinksOnceItComes) {
    const std::filesystem::path folder = std::filesystem::path(bus_dir_) / "gone";
    if (GetParam().folder) std::filesystem::create_directories(folder);
    const std::string socket = (folder / "bus").string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    auto host = start_host();
    {
        auto peer = attach_peer();
        const std::string generation = activate(*peer);
        ASSERT_FALSE(generation.empty());
        EXPECT_EQ(snapshot_head(type(*peer, generation, "nihao")).second, base64_encode("你好"));
        ASSERT_TRUE(peer->command("quit"));
        EXPECT_EQ(peer->wait_exit(kPatience), 0);
    }
    ASSERT_TRUE(::Tesselink::Testing::wait_until_settled(host->pid(), kPatience))
        << "the host never settled";
    ::Tesselink::Testing::IdleRule rule;
    rule.window = 10s;
    // Five tries in ten seconds, and one more where the window cuts a gap.
    rule.beside_lines = {{"tl-shell", 6}};
    EXPECT_TRUE(::Tesselink::Testing::stays_idle(host->pid(), rule, "shell_no_bus"));

    std::filesystem::create_directories(folder);
    DesktopTesting::ChildProcess bus;
    const auto address = DesktopTesting::start_session_bus(bus, socket);
    ASSERT_TRUE(address) << "dbus-daemon did not start";
    bus_address_ = *address;
    auto shell = start_shell();
    auto peer = attach_peer();
    const std::string generation = activate(*peer);
    ASSERT_FALSE(generation.empty());
    ASSERT_TRUE(wait_for_hellos(*shell, *peer, 1));
    EXPECT_TRUE(type_nihao(*peer, generation, *shell, "1"));

    ASSERT_EQ(::kill(host->pid(), SIGTERM), 0);
    EXPECT_EQ(host->wait_exit(kPatience), 0);
}

INSTANTIATE_TEST_SUITE_P(Addresses, HostShellBusGone,
                         ::testing::Values(BusGoneCase{"SocketGone", true},
                                           BusGoneCase{"FolderGone", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostShellWindow, AFloodOfEventSignalsCostsLittle) {
    static constexpr char kInstance[] = "00112233445566778899aabbccddeeff";
    auto shell = start_shell();
    shell->set_hello(Shell::Answer::reply,
                     std::string(R"({"v":1,"instance":")") + kInstance + R"(","scale":1.0})");
    auto host = start_host();
    auto peer = attach_peer();
    ASSERT_FALSE(activate(*peer).empty());
    ASSERT_TRUE(wait_for_hellos(*shell, *peer, 1));
    ASSERT_TRUE(wait_for_call(*shell, *peer, 0, [](const SurfaceCall& call) {
        return call.is("Present", "toolbar") && call.visible();
    }));
    const auto report = [](double scale) {
        return nlohmann::json{
            {"kind", "display"}, {"instance", kInstance}, {"toolbar_scale", scale}}
            .dump();
    };

    // Display reports that change the scale every time, the costly kind, 3,000 a second
    // for three seconds, a kilobyte of padding each.
    const std::string padding(1024, 'x');
    const auto cpu_before = ::Tesselink::Testing::process_cpu_time(host->pid());
    const auto started = std::chrono::steady_clock::now();
    auto pinged = started;
    for (int sent = 0; std::chrono::steady_clock::now() - started < 3s;) {
        for (int i = 0; i < 30; ++i, ++sent) {
            nlohmann::json event = nlohmann::json::parse(report(1.0 + (sent % 2)));
            event["padding"] = padding;
            shell->emit_event(event.dump());
        }
        if (std::chrono::steady_clock::now() - pinged > 200ms) {
            keep_alive(*peer);
            pinged = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(10ms);
    }
    const auto cpu_after = ::Tesselink::Testing::process_cpu_time(host->pid());
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(cpu_before && cpu_after);
    const double share = (*cpu_after - *cpu_before) / wall;
    RecordProperty("cpu_percent", std::to_string(100 * share));
    // The goal is a tenth of a core; the sanitizers make every step several times dearer.
    EXPECT_LT(share, 0.25);

    ASSERT_EQ(::kill(host->pid(), SIGTERM), 0);
    EXPECT_EQ(host->wait_exit(kPatience), 0);
}

}  // namespace
}  // namespace Tesselink::Linux
