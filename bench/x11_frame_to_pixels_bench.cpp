// Frame to pixels on X11: the runtime over the real engine takes one key of
// "zhongguorenmindeweidatuanjiele" per iteration, its published frame goes to the
// X11 backend through present, and the time runs until the candidate window's
// DamageNotify arrives on the benchmark's own connection (the pixels are on the
// screen), and until the backend's kind-2 event for it. Counters: median, p95 and
// p99 of both, round trips and requests per keystroke from the backend's
// connection, and the X thread's context switches over 3 s with a still
// candidate window. Beside it, in the same run, the anchors:
// compose_candidate_frame alone for the same frames, and a bare PutImage plus
// GetInputFocus of the candidate window's size.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_xvfb.h"
#include "bench/x11_damage_watch.h"
#include "display/x11/native_x11_surfaces.h"
#include "display/x11/tests/task_threads.h"
#include "display/x11/tests/x11_publication.h"
#include "engine/native_host_engine.h"
#include "engine/zy_native_resources.h"
#include "host/native_host_runtime.h"
#include "skin/candidate_frame_composition.h"
#include "skin/native_highlight_glide.h"
#include "skin/native_host_presentation.h"
#include "skin/tests/support/pinned_fonts.h"
#include "skin/tests/support/presentation_skins.h"

namespace {

using namespace Tesselink;
using Clock = std::chrono::steady_clock;
using Linux::NativeSkinBackendEvent;
namespace Fx = Skin::Fixtures;

constexpr const char* kSentence = "zhongguorenmindeweidatuanjiele";
constexpr auto kPatience = std::chrono::seconds(5);
constexpr std::uint32_t kEscape = 65307;

const bool kFontsPinned = !Fx::pin_test_fonts().empty();

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(q * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

std::u16string wide(std::string_view ascii) {
    return {ascii.begin(), ascii.end()};
}

// The runtime over the real engine, bound to one input context, typing key by key.
class Typist {
public:
    bool start() {
        input_engine::ZyNativeResources resources;
        resources.dictionary_directory = TESSELINK_DICT_DIR;
        Engine::NativeHostEngine engine = Linux::make_native_engine_session(resources, {});
        if (!engine.engine || !engine.engine->initialize()) return false;
        Linux::NativeHostRuntime::Options options;
        options.steady_now = [this] { return now_; };
        options.random_source = [](unsigned char* bytes, std::size_t size) {
            std::fill(bytes, bytes + size, 7);
            return true;
        };
        runtime_ = std::make_unique<Linux::NativeHostRuntime>(
            std::move(engine), Linux::Id128{0x1234, 0x5678}, Linux::Id128{0, 7},
            [](std::u16string_view) { return true; }, std::move(options));
        runtime_->front_end_lines().connect(now_);
        if (!runtime_->front_end_lines().handle_line(
                wide("NATIVE_HELLO:1:0123456789abcdef00000000000000ff"), now_))
            return false;
        return runtime_->bind_input_context(Linux::Id128{0xaa, 0xbb});
    }
    // Presses and releases one key; the frame published after it.
    std::optional<Linux::NativeInputFrame> key(std::uint32_t keysym) {
        for (const char* down : {"1", "0"}) {
            const std::string line = "KEY_TXN:" + std::to_string(++sequence_) +
                                     ":00000000000000aa00000000000000bb:"
                                     "00000000000012340000000000005678:" +
                                     std::to_string(keysym) + ":0:" + down + ":0";
            now_ += 1'000'000;
            (void)runtime_->front_end_lines().handle_line(wide(line), now_);
        }
        if (!runtime_->controller().refresh() || !runtime_->controller().input_frame())
            return std::nullopt;
        return *runtime_->controller().input_frame();
    }
    // The next letter of the sentence, starting it again after an Escape.
    std::optional<Linux::NativeInputFrame> next_letter() {
        if (position_ == 0) (void)key(kEscape);
        const char letter = kSentence[position_];
        position_ = (position_ + 1) % std::char_traits<char>::length(kSentence);
        return key(static_cast<unsigned char>(letter));
    }
    bool at_start() const { return position_ == 0; }

private:
    std::unique_ptr<Linux::NativeHostRuntime> runtime_;
    std::int64_t now_ = 1'000'000'000;
    std::uint64_t sequence_ = 0;
    std::size_t position_ = 0;
};

// The backend's events as they come, for a waiting thread.
class Events {
public:
    X11::NativeX11Surfaces::Sink sink() {
        return [this](NativeSkinBackendEvent event) {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
            changed_.notify_all();
            return true;
        };
    }
    std::optional<NativeSkinBackendEvent> wait(
        const std::function<bool(const NativeSkinBackendEvent&)>& match) {
        std::unique_lock lock(mutex_);
        std::optional<NativeSkinBackendEvent> found;
        (void)changed_.wait_for(lock, kPatience, [&] {
            for (std::size_t i = taken_; i < events_.size(); ++i)
                if (match(events_[i])) {
                    found = events_[i];
                    taken_ = i + 1;
                    return true;
                }
            return false;
        });
        return found;
    }
    std::optional<NativeSkinBackendEvent> last_display() {
        std::lock_guard lock(mutex_);
        for (auto it = events_.rbegin(); it != events_.rend(); ++it)
            if (it->kind == NativeSkinBackendEvent::kDisplay) return *it;
        return std::nullopt;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<NativeSkinBackendEvent> events_;
    std::size_t taken_ = 0;
};

std::uint64_t context_switches(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    std::uint64_t total = 0;
    while (std::getline(status, line))
        if (line.find("ctxt_switches:") != std::string::npos)
            total += std::stoull(line.substr(line.find(':') + 1));
    return total;
}

std::shared_ptr<Linux::HostSkinPublication> publication_for(const NativeSkinBackendEvent& display,
                                                            const Linux::NativeInputFrame& frame) {
    static const auto skin = Fx::prepare_presented_skin(Fx::PresentedSkin::builtin_light);
    if (!skin) return nullptr;
    return X11::PresentTesting::publication_of(skin, display, 1, 1, frame);
}

// Carets in root pixels, so the window opens by the caret and the pointer is never asked.
Linux::NativeInputFrame at_caret(Linux::NativeInputFrame frame) {
    frame.caret_anchor = {300, 400, 301, 420, 1.0, 1, 1, 1, 1};
    return frame;
}

std::int32_t last_width = 350;  // the candidate window's size, for the bare anchor
std::int32_t last_height = 74;

void BM_X11FrameToPixels(benchmark::State& state) {
    if (!kFontsPinned || !Bench::use_xvfb("1920x1080x24")) return state.SkipWithError("no Xvfb");
    Typist typist;
    if (!typist.start()) return state.SkipWithError("engine did not start");
    Events events;
    Linux::HostSkinPublicationStore store;
    X11::NativeX11Surfaces backend{store, events.sink()};
    if (!backend.start()) return state.SkipWithError("backend did not start");
    const auto display = events.wait(
        [](const NativeSkinBackendEvent& e) { return e.kind == NativeSkinBackendEvent::kDisplay; });
    auto first = typist.next_letter();
    if (!display || !first) return state.SkipWithError("no display or frame");
    const auto made = publication_for(*display, at_caret(*first));
    if (!made || !backend.stage(made, made->frame, true, {}))
        return state.SkipWithError("stage refused");
    const auto applied = [](std::uint32_t role, std::uint64_t revision) {
        return [=](const NativeSkinBackendEvent& e) {
            return e.kind == NativeSkinBackendEvent::kApplied && e.role == role &&
                   e.anchor.revision.value() == revision;
        };
    };
    store.store(made);
    backend.wake();
    Bench::DamageWatch damage;
    if (!events.wait(applied(0, made->frame.revision.value())) || !damage.start() ||
        !damage.watch(X11::PresentTesting::kCandidateTitle))
        return state.SkipWithError("candidate window not shown");

    std::vector<double> pixels_ms;
    std::vector<double> event_ms;
    std::uint64_t keys = 0;
    const auto before = backend.counters();
    std::uint64_t revision = made->frame.revision.value();
    for (auto _ : state) {
        if (typist.at_start()) {
            // The next letter starts over after an Escape; its hidden frame is not timed.
            state.PauseTiming();
            auto cleared = typist.key(kEscape);
            if (cleared) {
                ++revision;
                backend.present(at_caret(*cleared), true, {}, revision);
                (void)events.wait(applied(0, cleared->revision.value()));
            }
            (void)damage.drain();
            state.ResumeTiming();
        }
        const auto start = Clock::now();
        const auto frame = typist.next_letter();
        if (!frame) return state.SkipWithError("no frame");
        ++revision;
        backend.present(at_caret(*frame), true, {}, revision);
        if (!damage.wait(kPatience)) return state.SkipWithError("no damage");
        const auto shown = Clock::now();
        if (!events.wait(applied(0, frame->revision.value())))
            return state.SkipWithError("no presented event");
        const auto reported = Clock::now();
        (void)damage.drain();
        pixels_ms.push_back(std::chrono::duration<double, std::milli>(shown - start).count());
        event_ms.push_back(std::chrono::duration<double, std::milli>(reported - start).count());
        ++keys;
    }
    const auto after = backend.counters();
    state.counters["pixels_median_ms"] = quantile(pixels_ms, 0.5);
    state.counters["pixels_p95_ms"] = quantile(pixels_ms, 0.95);
    state.counters["pixels_p99_ms"] = quantile(pixels_ms, 0.99);
    state.counters["event_median_ms"] = quantile(event_ms, 0.5);
    state.counters["event_p95_ms"] = quantile(event_ms, 0.95);
    state.counters["event_p99_ms"] = quantile(event_ms, 0.99);
    if (keys > 0) {
        // Hidden frames at each restart count too: at most one per 30 keys.
        state.counters["round_trips_per_key"] =
            double(after.round_trips - before.round_trips) / double(keys);
        state.counters["requests_per_key"] =
            double(after.requests - before.requests) / double(keys);
    }

    // A still candidate window: the X thread must not wake at all.
    const pid_t tid = X11::LoopTesting::thread_named("tl-x11");
    if (tid != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::uint64_t quiet = context_switches(tid);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        state.counters["still_context_switches_3s"] = double(context_switches(tid) - quiet);
    }
    backend.stop();
}
BENCHMARK(BM_X11FrameToPixels)->Unit(benchmark::kMillisecond)->Iterations(300);
// Few keys, for a run through a tracing proxy.
BENCHMARK(BM_X11FrameToPixels)
    ->Name("BM_X11FrameToPixelsTraced")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The composition alone for the frames of the same sentence.
void BM_X11FrameToPixelsAnchorCompose(benchmark::State& state) {
    if (!kFontsPinned) return state.SkipWithError("fonts not pinned");
    Typist typist;
    if (!typist.start()) return state.SkipWithError("engine did not start");
    NativeSkinBackendEvent display;
    display.candidate_target.scale = 1.0;
    std::vector<Linux::NativeInputFrame> frames;
    for (std::size_t i = 0; i < std::char_traits<char>::length(kSentence); ++i)
        if (auto frame = typist.next_letter()) frames.push_back(at_caret(*frame));
    if (frames.empty()) return state.SkipWithError("no frames");
    const auto made = publication_for(display, frames[0]);
    Linux::NativeHighlightGlide glide;
    std::size_t at = 0;
    for (auto _ : state) {
        auto image = Linux::compose_candidate_frame(*made->presentation, frames[at], 0, 0, &glide);
        if (!image) return state.SkipWithError("nothing composed");
        last_width = image->width;
        last_height = image->height;
        benchmark::DoNotOptimize(image);
        at = (at + 1) % frames.size();
    }
}
BENCHMARK(BM_X11FrameToPixelsAnchorCompose)->Unit(benchmark::kMillisecond);

// A bare PutImage of the candidate window's size and one GetInputFocus round trip.
void BM_X11FrameToPixelsAnchorPutImage(benchmark::State& state) {
    if (!Bench::use_xvfb("1920x1080x24")) return state.SkipWithError("no Xvfb");
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0) {
        xcb_disconnect(c);
        return state.SkipWithError("not connected");
    }
    const auto width = static_cast<std::uint16_t>(last_width);
    const auto height = static_cast<std::uint16_t>(last_height);
    {
        Bench::PutImageWindow window(c, width, height);
        for (auto _ : state) {
            window.put(width, height);
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        }
    }
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height));
    xcb_disconnect(c);
}
BENCHMARK(BM_X11FrameToPixelsAnchorPutImage)->Unit(benchmark::kMillisecond);

}  // namespace
