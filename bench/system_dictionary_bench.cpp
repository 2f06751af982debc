// System dictionaries: publishing two 32 MiB files beside a plain copy with
// MD5 of the same bytes; the consumer's preparation of a generation beside
// the MD5 of its two files; and the stall of the main loop while the engine
// session switches its core dictionaries, beside starting the engine.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "common/native_serial_worker.h"
#include "dictionary/dictionary_file_primitives.h"
#include "dictionary/dictionary_publisher.h"
#include "dictionary/native_dictionary_consumer.h"
#include "engine/native_host_engine.h"
#include "platform/zyengine/zy_engine.h"

namespace {

namespace fs = std::filesystem;
using namespace Tesselink::Linux;
using namespace Tesselink::Linux::DictionaryStorage;

// Times publishing, preparing and switching dictionaries, each beside a baseline benchmark.
// make_source fills files in a ScratchDir with seeded random bytes for the publishing, consumer
// and hashing runs, while the two engine runs load real dictionaries from dictionary_directory. In
// the consumer run, publish_generation writes the store, the consumer works through tasks posted
// to a worker, and the benchmark thread waits for the offer and acknowledges it before the next
// round.
constexpr std::size_t kFileBytes = 32u << 20;

class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/sysdict-bench-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~ScratchDir() {
        // The overload with an error code is used so that a failed removal does not throw out of
        // the destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The seed fixes the contents: the same seed gives the same bytes and MD5 in each run, and
// different seeds keep the two files of a pair distinct.
GenerationFile make_source(const fs::path& path, std::uint32_t seed) {
    std::string bytes(kFileBytes, '\0');
    std::mt19937 random(seed);
    for (auto& byte : bytes) byte = static_cast<char>(random());
    // The explicit length 4 is needed because the literal contains zero bytes. Without it the
    // string would end after "Z", and the replacement would shorten the file by three bytes.
    bytes.replace(0, 4, std::string("Z\0Y\0", 4));
    // The temporary stream is closed at the end of this statement, so the bytes are written out
    // before the file is described and used.
    std::ofstream(path, std::ios::binary) << bytes;
    GenerationFile file;
    file.file = path;
    file.version = u"1";
    // Hashed from memory after the first four bytes were replaced, so the digest matches what was
    // written.
    file.md5 = hex_digest(bytes, DigestAlgorithm::md5);
    file.byte_count = static_cast<std::int64_t>(bytes.size());
    return file;
}

const std::atomic<bool> kRunning{false};

std::string dictionary_directory() {
    // The environment variable wins. Otherwise the directory is found from the running program:
    // for /b/bench/prog, two parent steps give /b and the result is /b/dict.
    if (const char* build = std::getenv("TESSELINK_BUILD_DIR"))
        return (fs::path(build) / "dict").string();
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "dict").string();
}

void BM_PublishTwo32MiBFiles(benchmark::State& state) {
    const ScratchDir dir;
    const GenerationFile primary = make_source(dir.path() / "core", 1);
    const GenerationFile companion = make_source(dir.path() / "com", 2);
    int round = 0;
    for (auto _ : state) {
        // Each round gets a new id, gen-1, gen-2 and so on, while the two source files stay the
        // same.
        const Generation g{"gen-" + std::to_string(++round), primary, companion};
        // The first callback always answers true and the second runs the commit at once, so
        // neither refuses nor delays the publication.
        const bool ok = publish_generation(
            dir.path() / "store", g, [] { return true; },
            [](const std::function<bool()>& commit) { return commit(); });
        if (!ok) state.SkipWithError("publication failed");
        // Removing the artifacts is kept out of the timing. It makes each round start without
        // those of the round before and stops 64 MiB or more from piling up per round.
        state.PauseTiming();
        fs::remove_all(dir.path() / "store/artifacts");
        state.ResumeTiming();
    }
    // Two files of 32 MiB each, so 67,108,864 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * 2 * static_cast<std::int64_t>(kFileBytes));
}
BENCHMARK(BM_PublishTwo32MiBFiles)->Unit(benchmark::kMillisecond);

// The floor under a publication: copy each file with fsync, then hash the copy.
void BM_CopyAndMd5Two32MiBFiles(benchmark::State& state) {
    const ScratchDir dir;
    const GenerationFile files[] = {make_source(dir.path() / "core", 1),
                                    make_source(dir.path() / "com", 2)};
    for (auto _ : state) {
        for (const GenerationFile& file : files) {
            // Both files go to the same path in turn, so the second copy overwrites the first.
            const fs::path copy = dir.path() / "copy";
            fs::copy_file(file.file, copy, fs::copy_options::overwrite_existing);
            // A read-only descriptor is enough here, since fsync flushes the file's data whichever
            // descriptor wrote it.
            const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
            (void)::fsync(fd);
            ::close(fd);
            benchmark::DoNotOptimize(md5_of_file(copy, &kRunning, file.byte_count, true, false));
        }
    }
    state.SetBytesProcessed(state.iterations() * 2 * static_cast<std::int64_t>(kFileBytes));
}
BENCHMARK(BM_CopyAndMd5Two32MiBFiles)->Unit(benchmark::kMillisecond);

// From a new selection to the consumer's offer: read, pin, hash both pins.
void BM_ConsumerPreparation(benchmark::State& state) {
    const ScratchDir dir;
    const GenerationFile primary = make_source(dir.path() / "core", 3);
    const GenerationFile companion = make_source(dir.path() / "com", 4);
    const fs::path store = dir.path() / "system_dictionary";
    Tesselink::Ohos::NativeSerialWorker worker;
    std::mutex mutex;
    std::condition_variable woken;
    int wakes = 0;
    // Declared after the worker, mutex, condition variable and counter, so it is destroyed before
    // the objects its callbacks hold by reference.
    NativeDictionaryConsumer consumer(
        dir.path(), "1-1", [&](std::function<void()> task) { return worker.post(std::move(task)); },
        [&](std::chrono::milliseconds delay, std::function<void()> task) {
            return worker.post_after(delay.count(), std::move(task));
        },
        [&] {
            const std::lock_guard lock(mutex);
            ++wakes;
            woken.notify_all();
        },
        std::chrono::milliseconds(1));
    int round = 0;
    for (auto _ : state) {
        // Publishing happens with the clock stopped, so the timed part holds the wait for the
        // consumer and the acknowledgement.
        state.PauseTiming();
        const std::string id = "gen-" + std::to_string(++round);
        if (!publish_generation(
                store, {id, primary, companion}, [] { return true; },
                [](const std::function<bool()>& commit) { return commit(); })) {
            state.SkipWithError("publication failed");
            return;
        }
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        std::shared_ptr<const NativeDictionaryPrepared> offered;
        // pending() may still return nothing or an earlier generation, so the loop goes on until
        // the offer carries this round's id.
        while (!(offered = consumer.pending()) || offered->generation != id) {
            std::unique_lock lock(mutex);
            // The wait has no predicate. A wake that arrives between the test above and this call
            // is missed, but the 1 ms limit bounds the delay before the next look.
            woken.wait_for(lock, std::chrono::milliseconds(1));
        }
        benchmark::DoNotOptimize(started);
        // Reports the generation as applied although no engine takes part in this benchmark.
        consumer.acknowledge(offered, EngineSystemDictionaryApplyStatus::applied, id);
    }
}
// Real time is used because the work runs on the worker while this thread mostly sleeps; its own
// CPU time would leave that work out.
BENCHMARK(BM_ConsumerPreparation)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Md5OfBoth32MiBFiles(benchmark::State& state) {
    const ScratchDir dir;
    // The same seeds as in the consumer benchmark, 3 and 4, so the same bytes are hashed.
    const GenerationFile files[] = {make_source(dir.path() / "core", 3),
                                    make_source(dir.path() / "com", 4)};
    for (auto _ : state)
        for (const GenerationFile& file : files)
            benchmark::DoNotOptimize(
                md5_of_file(file.file, &kRunning, file.byte_count, true, false));
}
BENCHMARK(BM_Md5OfBoth32MiBFiles)->Unit(benchmark::kMillisecond);

// Rounds the position down over count - 1. With 30 samples, p = 0.5 gives 14.5 and so index 14,
// and p = 0.99 gives 28.71 and so index 28, the second largest. The vector must not be empty.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// One call of the engine session's switch, as the host loop makes it: the
// loop does nothing else meanwhile. Two generations alternate so that every
// call loads.
void BM_ApplySystemDictionaryStall(benchmark::State& state) {
    const ScratchDir dir;
    Tesselink::input_engine::ZyNativeResources resources;
    resources.dictionary_directory = dictionary_directory();
    const Tesselink::Engine::NativeHostEngine made =
        make_native_engine_session(std::move(resources), {});
    // The engine has to be initialised before the first switch, so that the loop times switches
    // and not the first load.
    if (!made.engine->initialize() || !made.dictionaries) {
        state.SkipWithError("the engine dictionaries did not load");
        return;
    }
    NativeDictionaryPrepared sets[2];
    for (int i = 0; i < 2; ++i) {
        const fs::path g = dir.path() / ("g" + std::to_string(i));
        fs::create_directories(g);
        // Both generations hold the same bytes; their ids and paths are what differs.
        fs::copy_file(fs::path(dictionary_directory()) / "pycore.lexon", g / "pycore.lexon");
        fs::copy_file(fs::path(dictionary_directory()) / "pycom.lexon", g / "pycom.lexon");
        sets[i].generation = "g" + std::to_string(i);
        sets[i].primary.file = g / "pycore.lexon";
        sets[i].companion.file = g / "pycom.lexon";
    }
    std::vector<double> stalls_ms;
    int round = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        // The increment comes first, so the rounds use sets[1], sets[0], sets[1] and so on.
        const auto result = made.dictionaries->apply_system_dictionaries(sets[++round % 2]);
        stalls_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count());
        if (result.status != EngineSystemDictionaryApplyStatus::applied)
            state.SkipWithError("the switch was not applied");
    }
    state.counters["median_ms"] = percentile(stalls_ms, 0.5);
    state.counters["p99_ms"] = percentile(stalls_ms, 0.99);
}
// A fixed count keeps the number of stall samples, and with it the meaning of the percentiles, the
// same in each run.
BENCHMARK(BM_ApplySystemDictionaryStall)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_EngineInitializeBesideTheSwitch(benchmark::State& state) {
    for (auto _ : state) {
        // A new engine per iteration, so that none starts with dictionaries left from the one
        // before.
        ZY_W::ZYEngineMgr engine;
        if (!engine.Initialize(dictionary_directory(), ZY_W::ZY_SEARCH_LEVEL_DEFAULT)) {
            state.SkipWithError("dictionaries missing");
            return;
        }
        engine.Terminate();
    }
}
BENCHMARK(BM_EngineInitializeBesideTheSwitch)->Unit(benchmark::kMillisecond);

}  // namespace
