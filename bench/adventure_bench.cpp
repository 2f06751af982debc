/*
 * Times a progress save and the loading of generated content. The save is set beside a bare write
 * and fsync of the same bytes, so the difference shows what the storage adds. Each disk benchmark
 * works in a temporary directory of its own and removes it at the end.
 */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "adventure/content.h"
#include "adventure/game.h"
#include "adventure/tests/support/content_generator.h"
#include "motion/progress_files.h"

namespace {

namespace fs = std::filesystem;

fs::path scratch_directory() {
    // mkdtemp writes the chosen name over the X characters, so the string must be writable and
    // holds the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "tesselink-adventure-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

// 10240 bytes, shared by both disk benchmarks so that their times compare.
const std::string kDocument(10 * 1024, 'p');

// One save job: directory and link checks, the lock, a temporary, two fsyncs and
// the rename, with both ports inline.
void BM_ProgressSaveJob(benchmark::State& state) {
    const fs::path dir = scratch_directory();
    // Runs the task before returning, so the whole job falls inside the timed iteration and the
    // result is known when save returns.
    const auto inline_port = [](std::function<void()> task) { task(); };
    const auto storage = Tesselink::Linux::make_progress_storage(dir, {inline_port, inline_port});
    for (auto _ : state) {
        // An empty message means success, so this start value makes a callback that never ran
        // count as a failure.
        std::string message = "unset";
        storage->save(kDocument, false, [&](std::string m) { message = std::move(m); });
        if (!message.empty()) state.SkipWithError("save failed");
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_ProgressSaveJob)->Unit(benchmark::kMicrosecond);

// The floor under it: the same bytes written over one file and synced once.
void BM_PlainWriteAndFsync(benchmark::State& state) {
    const fs::path dir = scratch_directory();
    const fs::path file = dir / "plain.json";
    for (auto _ : state) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // A short write counts as a failure too.
        if (fd < 0 ||
            ::write(fd, kDocument.data(), kDocument.size()) !=
                static_cast<ssize_t>(kDocument.size()) ||
            ::fsync(fd) != 0) {
            state.SkipWithError("write failed");
        }
        // Also reached after a failed write or sync, so the descriptor is not leaked.
        if (fd >= 0) ::close(fd);
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_PlainWriteAndFsync)->Unit(benchmark::kMicrosecond);

// Parsing and accepting the generated content: 100 cards, recipes and card backs.
void BM_AdventureContentParseAndLoad(benchmark::State& state) {
    // Generated and serialised once, outside the timed loop.
    const auto generated = Tesselink::Adventure::Fixtures::generate_content();
    const std::string bytes = generated.document.dump();
    for (auto _ : state) {
        const auto document = Tesselink::Adventure::parse_content(bytes);
        const bool accepted = Tesselink::Adventure::Game::load_content(document, generated.scene);
        if (!accepted) state.SkipWithError("content refused");
        benchmark::DoNotOptimize(accepted);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_AdventureContentParseAndLoad)->Unit(benchmark::kMicrosecond);

}  // namespace
