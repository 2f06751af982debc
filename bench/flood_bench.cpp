// Floods from peers of the same user, each held for three seconds at the rate a
// hostile peer reached: an extension that retakes its bus name every 10 ms, one
// that sends 3,000 Event signals a second, a daily-phrase service that sends
// "changed" back to back, and a skin file rewritten every 5 ms. Each reports, as
// counters, the CPU time of the thread that takes the flood over the flood's
// wall time (cpu_percent, goal: at most 10) and what the flood drew (Hello
// calls, reloads, publications).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/daily_phrase_reader.h"
#include "display/shell/native_shell_surfaces.h"
#include "display/shell/tests/shell_test_bus.h"
#include "skin/native_host_skin_source.h"
#include "skin/native_skin_wake.h"
#include "skin/resource_admission.h"
#include "tests/peers/daily_phrase_service.h"
#include "tests/peers/shell_extension_double.h"
#include "tests/support/private_runtime_dir.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace Tesselink;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr auto kFlood = std::chrono::seconds(3);

// CPU seconds of this process's thread named `name`, 0 when there is none.
double thread_cpu_seconds(const std::string& name) {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm != name) continue;
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        // The fields after the name: state is the 3rd, utime the 14th, stime the 15th.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string skipped;
        for (int i = 3; i < 14; ++i) fields >> skipped;
        double user = 0;
        double system = 0;
        fields >> user >> system;
        return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return 0;
}

// Runs `tick` every `period` for the flood's length and reports the named
// thread's CPU share over it.
template <typename Tick>
void flood(benchmark::State& state, const std::string& thread, Clock::duration period, Tick tick) {
    const double cpu_before = thread_cpu_seconds(thread);
    const auto start = Clock::now();
    for (auto next = start; next < start + kFlood; next += period) {
        std::this_thread::sleep_until(next);
        tick();
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["cpu_percent"] = 100.0 * (thread_cpu_seconds(thread) - cpu_before) / wall;
}

constexpr const char* kHello =
    R"({"v":1,"instance":"00112233445566778899aabbccddeeff","scale":1.0})";

struct LinkedShell {
    Linux::ShellTest::PrivateSessionBus bus;
    std::unique_ptr<Peers::ShellExtensionDouble> shell;
    Linux::HostSkinPublicationStore store;
    std::atomic<int> displays{0};
    std::unique_ptr<Linux::NativeShellSurfaces> backend;

    LinkedShell() {
        if (!bus.start("/tmp/tesselink-flood-bench-")) std::abort();
        shell = std::make_unique<Peers::ShellExtensionDouble>(bus.address());
        if (!shell->ok()) std::abort();
        shell->set_hello(Peers::ShellExtensionDouble::Answer::reply, kHello);
        backend = std::make_unique<Linux::NativeShellSurfaces>(
            store,
            [this](const Linux::NativeSkinBackendEvent& event) {
                if (event.kind == Linux::NativeSkinBackendEvent::kDisplay) ++displays;
                return true;
            },
            Linux::NativeShellSurfaces::Options{});
        if (!backend->start()) std::abort();
        while (displays.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LinkedShell() {
        backend->stop();
        backend.reset();
        shell.reset();
    }
};

void BM_ShellNameRetakenEvery10ms(benchmark::State& state) {
    for (auto _ : state) {
        LinkedShell linked;
        const std::size_t before = linked.shell->hello_count();
        flood(state, "tl-shell", std::chrono::milliseconds(10),
              [&] { linked.shell->restart_name(); });
        state.counters["hellos"] = static_cast<double>(linked.shell->hello_count() - before);
    }
}
BENCHMARK(BM_ShellNameRetakenEvery10ms)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ShellEventSignals3000PerSecond(benchmark::State& state) {
    for (auto _ : state) {
        LinkedShell linked;
        int sent = 0;
        // Display reports that change the scale every time: the costly kind.
        flood(state, "tl-shell", std::chrono::milliseconds(10), [&] {
            for (int i = 0; i < 30; ++i, ++sent) {
                linked.shell->emit_event(nlohmann::json{
                    {"kind", "display"},
                    {"instance", "00112233445566778899aabbccddeeff"},
                    {"toolbar_scale",
                     1.0 + (sent % 2)}}.dump());
            }
        });
        state.counters["signals"] = sent;
    }
}
BENCHMARK(BM_ShellEventSignals3000PerSecond)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DailyPhraseChangedBackToBack(benchmark::State& state) {
    for (auto _ : state) {
        Testing::PrivateRuntimeDir runtime;
        const std::string text = "/home/user/.local/share/Tesselink";
        Peers::DailyPhraseService::Options options;
        options.text = text;
        Peers::DailyPhraseService service(options);
        if (!service.started()) std::abort();
        std::vector<Peers::DailyPhraseService::Row> rows;
        for (int i = 0; i < 1000; ++i) {
            Peers::DailyPhraseService::Row row;
            row.id = "p" + std::to_string(i);
            row.content = "常用语" + std::to_string(i);
            rows.push_back(row);
        }
        service.set_rows(rows);
        std::atomic<int> changes{0};
        Linux::DailyPhraseIpc::CandidateReader reader(text, [&] { ++changes; });
        while (!reader.index()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto contexts = [&] {
            const auto requests = service.requests();
            return std::count_if(requests.begin(), requests.end(), [](const std::string& r) {
                return r.find("\"context\"") != std::string::npos;
            });
        };
        const auto before = contexts();
        int sent = 0;
        flood(state, "tl-daily-phrase", std::chrono::milliseconds(1), [&] {
            for (int i = 0; i < 3; ++i, ++sent) service.emit_changed();
        });
        state.counters["changes_sent"] = sent;
        state.counters["reloads"] = static_cast<double>(contexts() - before);
    }
}
BENCHMARK(BM_DailyPhraseChangedBackToBack)->Iterations(1)->Unit(benchmark::kMillisecond);

struct CountingWake : Linux::NativeSkinWake {
    bool wake() noexcept override {
        ++count;
        return true;
    }
    std::atomic<int> count{0};
};

void BM_SkinFileRewrittenEvery5ms(benchmark::State& state) {
    for (auto _ : state) {
        Testing::TempDir temp("skin-flood-bench");
        const fs::path data = temp.path() / "data";
        const fs::path scratch = temp.path() / "scratch";
        fs::create_directories(data);
        fs::create_directories(scratch);
        auto wake = std::make_shared<CountingWake>();
        Linux::NativeHostSkinSource::Options options;
        options.preferences_path = (data / "config.ini").string();
        options.locations.directories = {temp.path() / "skin"};
        options.admission = std::make_shared<Skin::ResourceAdmission>(1u << 30);
        Linux::NativeHostSkinSource source(std::move(options), wake);
        if (!source.start_watching()) std::abort();
        while (wake->count.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::uint64_t revision = source.revision();
        int round = 0;
        flood(state, "tl-skin-watch", std::chrono::milliseconds(5), [&] {
            const fs::path next = scratch / "next";
            (void)Testing::write_file(
                next, "[Appearance]\nThemeMode=" + std::to_string(++round % 3) + "\n");
            fs::rename(next, data / Linux::kAppearanceFileName);
        });
        state.counters["rewrites"] = round;
        // Two revisions per publication, each one capture and preparation.
        state.counters["publications"] = static_cast<double>(source.revision() - revision) / 2;
    }
}
BENCHMARK(BM_SkinFileRewrittenEvery5ms)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
