// Session preparation through its front: capture on the worker, resolution and the
// composed session handed to the owner loop, for a typical home (goal < 20 ms), beside
// the snapshot capture alone over the same files in the same run. The difference is
// the worker's share: two thread hand-overs, the publication checks and the resolution.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

#include "common/native_config_path.h"
#include "speech/preparation/default_native_session_preparation.h"
#include "speech/preparation/native_session_preparation.h"
#include "speech/preparation/speech_client_metadata.h"
#include "speech/preparation/speech_skills.h"

namespace {

namespace fs = std::filesystem;
using namespace Tesselink::Linux::Asr;

// Answers with constants, so neither benchmark spends time finding out real device details and
// both work from the same values.
class FixedMetadata final : public Tesselink::Asr::SpeechClientMetadataSource {
public:
    [[nodiscard]] Tesselink::Asr::SpeechClientMetadata device_metadata() const override {
        return {"5.0.0.8194", "TesselinkASR", R"({"os":"Linux"})"};
    }
};

// Creates missing parent directories and replaces any earlier content. The mode is set by chmod
// after writing, so the umask does not affect the final permissions.
void write_file(const fs::path& path, std::string_view content, mode_t mode = 0644) {
    fs::create_directories(path.parent_path());
    {
        // The inner scope closes the stream, which flushes the content before the mode is changed.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    ::chmod(path.c_str(), mode);
}

// A signed-in home with eight hotword groups, skills switched on and the shipped catalog.
struct TypicalHome {
    fs::path root;
    NativePreparationPaths paths;
    std::shared_ptr<FixedMetadata> metadata = std::make_shared<FixedMetadata>();

    // Builds the whole home on disk before any timing starts. The service hosts are replaced for
    // as long as this object lives and the destructor withdraws them, so two homes must not
    // overlap: the first one destroyed would clear the hosts for the other.
    TypicalHome() {
        char pattern[] = "/tmp/tesselink-preparation-front-bench-XXXXXX";
        // mkdtemp writes the generated name into pattern itself, which is why it is a mutable
        // array and can be used as the root afterwards.
        if (::mkdtemp(pattern) == nullptr) std::abort();
        root = pattern;
        Tesselink::Linux::set_speech_service_hosts_for_testing(
            Tesselink::Linux::SpeechServiceHosts{"asr.example.test", ""});
        const fs::path config = root / "config";
        paths = {config / "TesselinkSettings.ini",
                 root / "bin",
                 root / "cache",
                 root / "models" / "sensevoice",
                 {}};
        std::string preferences =
            "[Speech]\nLanguage=0\nNonVoiceContextEnabled=true\n[SpeechHotwords]\n";
        for (int i = 0; i < 8; ++i) {
            // Each group is one INI line whose quoted value is a JSON object, so the inner quotes
            // carry a backslash in the file: the first line begins Groups\team-0="{\"id\":
            // \"team-0\".
            preferences += "Groups\\team-" + std::to_string(i) + "=\"{\\\"id\\\": \\\"team-" +
                           std::to_string(i) +
                           "\\\", \\\"name\\\": \\\"T\\\", \\\"enabled\\\": true, \\\"scope\\\": "
                           "\\\"global\\\", \\\"words\\\": [\\\"词一\\\", \\\"词二\\\", "
                           "\\\"Kubernetes\\\"]}\"\n";
        }
        preferences += "[SpeechSkills]\nMasterEnabled=true\nAllowedApplications=code, mail\n";
        write_file(paths.preferences_file, preferences);
        write_file(config / "account_session.json",
                   R"({"version": 1, "profile": {"zid": "42"}, "cookieZ": "zz", "cookieT": "tt"})",
                   0600);
        write_file(config / "account_hotwords.ini", "[General]\nshown=1\n");
        write_file(config / "speech_skills.json", Tesselink::Asr::builtin_speech_skill_catalog());
    }
    ~TypicalHome() {
        Tesselink::Linux::set_speech_service_hosts_for_testing(std::nullopt);
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(root, ignored);
    }
};

// The owner loop: the benchmark's thread runs what the worker posts.
class OwnerLoop {
public:
    // Called from the worker's side. The lock is released before notifying, so the woken thread
    // does not run straight into a held mutex.
    bool post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        ready_.notify_one();
        return true;
    }
    // Runs tasks on the calling thread until one of them sets done. The flag is a plain bool read
    // without the lock, so it must be changed only by a task run here. It is checked between
    // tasks, and the wait has no timeout, so call this only when a task is sure to arrive.
    void run_until(const bool& done) {
        while (!done) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !tasks_.empty(); });
                // The task is taken out under the lock but run after it is released, so a task may
                // itself call post without deadlocking.
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
};

void BM_PreparationFrontCaptureTypical(benchmark::State& state) {
    TypicalHome home;
    OwnerLoop loop;
    DefaultNativeSessionPreparation::Callbacks callbacks;
    callbacks.post = [&loop](std::function<void()> task) { return loop.post(std::move(task)); };
    // Declared after home and loop so that it is destroyed first, while the loop its post callback
    // refers to still exists.
    DefaultNativeSessionPreparation front(home.paths, home.metadata, std::move(callbacks));
    for (auto _ : state) {
        bool done = false;
        std::string error;
        // The callback holds references to done and error, locals of this round. That works
        // because run_until does not return before the callback has set done.
        const bool queued = front.capture([&](NativeSpeechPreparationResult result) {
            // The text is copied out because result ends with the callback, while the error is
            // reported after the loop returns.
            if (!result.session) error = result.error;
            benchmark::DoNotOptimize(result);
            done = true;
        });
        // A refused capture leaves nothing to wait for, so the round ends before run_until could
        // block.
        if (!queued) {
            state.SkipWithError("capture refused");
            break;
        }
        loop.run_until(done);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}
BENCHMARK(BM_PreparationFrontCaptureTypical)->Unit(benchmark::kMillisecond);

void BM_PreparationFrontSnapshotAloneTypical(benchmark::State& state) {
    TypicalHome home;
    // Calls capture directly on this thread, with no queue or posting. It gets a plain pointer to
    // the metadata, which home keeps alive.
    NativeSessionPreparation preparation(home.paths, home.metadata.get());
    for (auto _ : state) {
        NativePreparationCapture capture = preparation.capture();
        if (!capture.snapshot) {
            state.SkipWithError(capture.error.c_str());
            break;
        }
        benchmark::DoNotOptimize(capture);
    }
}
BENCHMARK(BM_PreparationFrontSnapshotAloneTypical)->Unit(benchmark::kMillisecond);

}  // namespace
