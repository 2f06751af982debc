// Keystroke to window: the built TesselinkHost with its real X11 backend on an
// Xvfb, its front end driven from this process (the fcitx5 test peer connects
// and hands its connection over). Each iteration writes one KEY_TXN press of
// the next letter of a long pinyin sentence and runs until a DamageNotify for
// the host's candidate window arrives on the benchmark's own connection: the
// new pixels are on the screen. The release, the restart of the sentence with
// Escape and the letter that maps the window again stay outside the timing (a
// map damages the window with its background before the pixels come). Beside
// every key, in the same run: the front end's NATIVE_PING to NATIVE_PONG, and a
// PutImage of the candidate window's size into a window of the benchmark's own
// until its DamageNotify.
// Counters: p50, p95 and p99 of the keys that changed the candidates (the
// snapshot the host answered with differs from the one before; an initial
// typed after a whole syllable often keeps them, and those keys are reported
// apart), p50 of the time to those keys' KEY_RESULT, p50 and p95 of both
// anchors and the key's p95 over each. And, for a redraw that comes late or in
// pieces: p95 of the time to the key's last DamageNotify (the window quiet for
// 30 ms after it), the DamageNotify events per key (one per rectangle drawn),
// the keys still drawn 16 ms after the first pixels, and the share of releases
// that redrew the window (a release changes no candidate, only the frame's
// revision). Every key comes after 30 ms without drawing, as typed keys do.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_statistics.h"
#include "bench/bench_xvfb.h"
#include "bench/x11_damage_watch.h"
#include "common/keysyms.h"
#include "tests/peers/front_end_peer_process.h"

namespace {

using namespace Tesselink;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace Present = X11::PresentTesting;

constexpr std::string_view kSentence = "zhongguorenmindeweidatuanjiele";
constexpr auto kPatience = 10s;
// No damage for this long: the key's redraw is over.
constexpr auto kQuiet = 30ms;
// The caret the front end reports, root pixels: the window opens below it.
const std::string kCaret = "300:400:301:420:1:1:1:1";
// Larger than the candidate window of any prefix of the sentence.
constexpr std::uint16_t kAnchorWidth = 1024;
constexpr std::uint16_t kAnchorHeight = 256;

double millis(Clock::duration elapsed) {
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

// The host's environment: an X11 session on the bench's Xvfb and nothing else.
void x11_session_only() {
    for (const char* name :
         {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP"})
        ::unsetenv(name);
    ::setenv("XDG_SESSION_TYPE", "x11", 1);
}

// Key transactions over the handed-over front end, each answered before the next.
class Keyboard {
public:
    explicit Keyboard(Bench::FrontEndLink& link) : link_(link) {}

    // Writes the press or release of `keysym`; false when the host is gone.
    bool write(int keysym, bool pressed) {
        last_ = ++sequence_;
        return link_.front_end.write_bytes(Peers::DirectFrontEnd::frame(
            Bench::key_line(sequence_, link_.generation, keysym, pressed)));
    }
    // Reads up to the KEY_RESULT of the last key written, keeping the candidates
    // of the snapshots on the way; false when it did not come within `patience`.
    bool answered(std::chrono::milliseconds patience = kPatience) {
        const std::string result = "KEY_RESULT:" + std::to_string(last_) + ":";
        while (auto line = link_.front_end.read_line(patience)) {
            if (line->starts_with(result)) return true;
            if (line->starts_with(kSnapshot)) candidates_ = candidates_of(*line);
        }
        return false;
    }
    // The candidate fields of the last snapshot the host sent.
    const std::string& candidates() const { return candidates_; }
    bool tap(int keysym) {
        return write(keysym, true) && answered() && write(keysym, false) && answered();
    }
    int fd() const { return link_.front_end.fd(); }
    // NATIVE_PING to its NATIVE_PONG.
    bool ping() {
        return link_.front_end.send("NATIVE_PING") &&
               Bench::read_until(link_.front_end, "NATIVE_PONG", kPatience).has_value();
    }

private:
    static constexpr std::string_view kSnapshot = "CANDIDATE_SNAPSHOT:";
    // The snapshot's fields from the first candidate's on.
    static std::string candidates_of(const std::string& line) {
        constexpr int kFirstCandidate = 21;
        std::size_t at = 0;
        for (int field = 0; field < kFirstCandidate && at != std::string::npos; ++field)
            at = line.find(':', at + 1);
        return at == std::string::npos ? std::string() : line.substr(at + 1);
    }

    Bench::FrontEndLink& link_;
    std::uint64_t sequence_ = 0;
    std::uint64_t last_ = 0;
    std::string candidates_;
};

// When the last key's KEY_RESULT and the candidate window's next DamageNotify
// arrived, whichever comes first; none when either did not within the patience.
struct Answered {
    Clock::time_point result;
    Clock::time_point pixels;
};
std::optional<Answered> answer_and_pixels(Keyboard& keyboard, Bench::DamageWatch& candidate) {
    std::optional<Clock::time_point> result;
    std::optional<Clock::time_point> pixels;
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
        if (!pixels && candidate.wait(0ms)) pixels = Clock::now();
        if (!result && keyboard.answered(0ms)) result = Clock::now();
        if (result && pixels) return Answered{*result, *pixels};
        pollfd entries[] = {{xcb_get_file_descriptor(candidate.connection()), POLLIN, 0},
                            {keyboard.fd(), POLLIN, 0}};
        (void)::poll(entries, 2, 100);
    }
    return std::nullopt;
}

// Pings until the mapped candidate window shows up; its id, or 0.
xcb_window_t candidate_window(Keyboard& keyboard, Present::X11Screen& screen) {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
        if (const auto shown = screen.shown(Present::kCandidateTitle)) return shown->id;
        if (!keyboard.ping()) return 0;
    }
    return 0;
}

void BM_KeystrokeToWindow(benchmark::State& state) {
    if (!Bench::use_xvfb()) return state.SkipWithError("no Xvfb");
    x11_session_only();
    const Bench::PrivateHome home;
    if (home.root().empty()) return state.SkipWithError("no private home");
    const Bench::NotifySocket notify(home.root() + "/notify");
    Peers::FrontEndPeerProcess host(TESSELINK_HOST_EXECUTABLE, {"--graphical-session"});
    if (!host.started() || !notify.wait_ready(std::chrono::seconds(30)))
        return state.SkipWithError("the host never notified readiness");
    auto link = Bench::connect_front_end(TESSELINK_FCITX5_PEER_EXECUTABLE, home.root());
    if (!link) return state.SkipWithError("the front end did not connect");
    Keyboard keyboard(*link);
    if (!link->front_end.send("IME_ACTIVATED:1") ||
        !link->front_end.send("CAND_ANCHOR2:1:" + Bench::kHostContext + ":" + kCaret))
        return state.SkipWithError("the host went away");

    Bench::DamageWatch candidate;
    Bench::DamageWatch anchor;
    if (!candidate.start() || !anchor.start()) return state.SkipWithError("no DAMAGE extension");
    Bench::PutImageWindow own(anchor.connection(), kAnchorWidth, kAnchorHeight);
    anchor.watch(own.window());

    std::vector<double> key_ms;      // to the first pixels, keys that changed the candidates
    std::vector<double> result_ms;   // to the KEY_RESULT, the same keys
    std::vector<double> preedit_ms;  // to the first pixels, keys that kept the candidates
    std::vector<double> drawn_ms;    // to the last pixels, every key
    std::vector<double> ping_ms;
    std::vector<double> put_ms;
    std::size_t keys = 0;
    std::size_t damage_events = 0;
    std::size_t drawn_late = 0;
    std::size_t redrawn_releases = 0;
    std::size_t at = 0;  // the next letter of the sentence
    for (auto _ : state) {
        if (at == 0) {
            // Escape ends the composition; the first letter maps the window again.
            if (!keyboard.tap(Keys::kEscape) || !keyboard.tap(kSentence[0]))
                return state.SkipWithError("a key went unanswered");
            const xcb_window_t window = candidate_window(keyboard, candidate.screen());
            if (window == 0) return state.SkipWithError("the candidate window did not show");
            if (window != candidate.window()) candidate.watch(window);
            (void)candidate.settle(kQuiet, 2s, Clock::now());
            at = 1;
        }
        candidate.sync();
        (void)candidate.drain();

        const auto written = Clock::now();
        if (!keyboard.write(static_cast<unsigned char>(kSentence[at]), true))
            return state.SkipWithError("the host went away");
        const std::string before = keyboard.candidates();
        const auto answered = answer_and_pixels(keyboard, candidate);
        if (!answered) return state.SkipWithError("no answer or no damage for the key");
        const auto damaged = answered->pixels;
        state.SetIterationTime(std::chrono::duration<double>(damaged - written).count());
        ++keys;
        const bool changed = keyboard.candidates() != before;
        (changed ? key_ms : preedit_ms).push_back(millis(damaged - written));
        if (changed) result_ms.push_back(millis(answered->result - written));
        const auto settled = candidate.settle(kQuiet, 2s, damaged);
        damage_events += 1 + settled.damaged;
        drawn_ms.push_back(millis(settled.last - written));
        if (settled.last - damaged > 16ms) ++drawn_late;
        if (!keyboard.write(kSentence[at], false) || !keyboard.answered())
            return state.SkipWithError("a key went unanswered");
        // The release's redraw, if any, ends before anything else is measured.
        if (candidate.settle(kQuiet, 2s, Clock::now()).damaged > 0) ++redrawn_releases;
        at = (at + 1) % kSentence.size();

        const auto pinged = Clock::now();
        if (!keyboard.ping()) return state.SkipWithError("no NATIVE_PONG");
        ping_ms.push_back(millis(Clock::now() - pinged));

        const auto shown = candidate.screen().shown(Present::kCandidateTitle);
        if (!shown) return state.SkipWithError("the candidate window went away");
        (void)anchor.drain();
        const auto put = Clock::now();
        own.put(static_cast<std::uint16_t>(shown->width),
                static_cast<std::uint16_t>(shown->height));
        xcb_flush(anchor.connection());
        if (!anchor.wait(kPatience)) return state.SkipWithError("no damage for the PutImage");
        put_ms.push_back(millis(Clock::now() - put));
    }
    if (host.pid() > 0) ::kill(host.pid(), SIGTERM);
    (void)host.wait_exit(kPatience);

    const double p95 = Bench::percentile(key_ms, 0.95);
    const double ping_p95 = Bench::percentile(ping_ms, 0.95);
    const double put_p95 = Bench::percentile(put_ms, 0.95);
    state.counters["p50_ms"] = Bench::percentile(key_ms, 0.5);
    state.counters["p95_ms"] = p95;
    state.counters["p99_ms"] = Bench::percentile(key_ms, 0.99);
    state.counters["key_result_p50_ms"] = Bench::percentile(result_ms, 0.5);
    state.counters["ping_p50_ms"] = Bench::percentile(ping_ms, 0.5);
    state.counters["ping_p95_ms"] = ping_p95;
    state.counters["putimage_p50_ms"] = Bench::percentile(put_ms, 0.5);
    state.counters["putimage_p95_ms"] = put_p95;
    state.counters["p95_over_ping"] = ping_p95 > 0 ? p95 / ping_p95 : 0;
    state.counters["p95_over_putimage"] = put_p95 > 0 ? p95 / put_p95 : 0;
    state.counters["drawn_p95_ms"] = Bench::percentile(drawn_ms, 0.95);
    state.counters["damage_events_per_key"] = keys == 0 ? 0 : double(damage_events) / double(keys);
    state.counters["keys_drawn_after_16ms"] = double(drawn_late);
    state.counters["releases_redrawn"] = keys == 0 ? 0 : double(redrawn_releases) / double(keys);
    state.counters["keys_timed"] = double(key_ms.size());
    state.counters["preedit_only_keys"] = double(preedit_ms.size());
    state.counters["preedit_only_p95_ms"] = Bench::percentile(preedit_ms, 0.95);
    state.SetLabel(p95 <= 4.0 ? "p95 within the 4 ms goal" : "p95 beyond the 4 ms goal");
}
BENCHMARK(BM_KeystrokeToWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
// Few keys, for a run through a tracing proxy named by TESSELINK_BENCH_DISPLAY.
BENCHMARK(BM_KeystrokeToWindow)
    ->Name("BM_KeystrokeToWindowTraced")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
