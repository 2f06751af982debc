// The skin source: one capture of a 10 MiB package (two stats of each INI
// file, two INI reads, the package read, SHA-256) against what it cannot
// avoid, a plain read of the same file plus its SHA-256, reported as a ratio;
// and a menu choice of a theme package of 1, 10 and 100 MiB, the time the
// host loop thread waits for it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "common/sha256.h"
#include "skin/native_host_skin_source.h"
#include "skin/native_skin_wake.h"
#include "skin/resource_admission.h"
#include "skin/tests/support/container_writer.h"
#include "skin/tests/support/theme_builder.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace Tesselink;
using Clock = std::chrono::steady_clock;

// Sizes both the installed package and the buffer of the plain read. The two have to agree, or the
// ratio would compare different amounts of work.
constexpr std::size_t kPackageSize = 10u << 20;
// The same digits as the container's guid in container_package, there in upper case. The
// preferences and the file name use this form.
constexpr char kId[] = "0123456789abcdef0123456789abcdef";

struct NoWake : Linux::NativeSkinWake {
    bool wake() noexcept override { return true; }
};

// A fixed seed gives the same bytes in every run. They are pseudo-random, so compression can gain
// next to nothing on them.
std::string filler(std::size_t size, std::uint32_t seed) {
    std::string bytes;
    bytes.reserve(size);
    std::mt19937 random(seed);
    while (bytes.size() < size) bytes.push_back(static_cast<char>(random()));
    return bytes;
}

// A data root with the preferences naming kId and its package installed.
struct Root {
    // Comes first because the paths below are built from it; for the same reason it is destroyed
    // last, after they are.
    Testing::TempDir temp{"skin-source-bench"};
    fs::path config = temp.path() / "data" / "config.ini";
    fs::path skins = temp.path() / "skin";
    std::shared_ptr<Skin::ResourceAdmission> admission =
        std::make_shared<Skin::ResourceAdmission>(1u << 30);

    explicit Root(const std::string& package) {
        Testing::write_file(config, "[Skin]\nSkinGUID=" + std::string(kId) + "\n");
        Testing::write_file(config.parent_path() / "settings_theme.ini",
                            "[Appearance]\nThemeMode=0\n");
        Testing::write_file(package_path(), package);
    }
    // Used to write the package and again for the plain read, so the baseline reads the very file
    // that was installed.
    [[nodiscard]] fs::path package_path() const { return skins / (std::string(kId) + ".velskin"); }
    // Each call makes a new source over the same files, and all of them share this root's
    // admission.
    [[nodiscard]] std::unique_ptr<Linux::NativeHostSkinSource> source() const {
        Linux::NativeHostSkinSource::Options options;
        options.preferences_path = config.string();
        options.locations = {{}, {skins}};
        options.package_byte_bound = Linux::kMaxSkinPackageBound;
        options.admission = admission;
        return std::make_unique<Linux::NativeHostSkinSource>(std::move(options),
                                                             std::make_shared<NoWake>());
    }
};

std::string container_package(std::size_t size) {
    Skin::Fixtures::ContainerSpec fields;
    fields.guid = "0123456789ABCDEF0123456789ABCDEF";
    // Keeps the first 656 bytes of a written container and fills up to exactly `size`; for 10 MiB
    // that is 10,485,104 bytes of filler. The subtraction is unsigned, so `size` must be at least
    // 656.
    return Skin::Fixtures::write_container(fields).substr(0, 656) + filler(size - 656, 1);
}

std::string plain_read_digest(const fs::path& path) {
    std::string buffer(kPackageSize, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t done = 0;
    // One read may return less than was asked for, so reading goes on until the buffer is full.
    while (done < buffer.size()) {
        const ssize_t got = ::read(fd, buffer.data() + done, buffer.size() - done);
        // Leaves on end of file and on an error. The test has to precede the cast below, which
        // would turn -1 into a huge count.
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return Linux::sha256_hex(buffer);
}

void BM_SkinSourceCapture10MiB(benchmark::State& state) {
    // The library may call this function several times to settle on an iteration count; the static
    // keeps the package from being written again each time.
    static const Root root(container_package(kPackageSize));
    const auto source = root.source();
    Linux::NativeSkinCaptureRequest request;
    double captured_seconds = 0;
    double plain_seconds = 0;
    for (auto _ : state) {
        ++request.token;
        const auto began = Clock::now();
        const Linux::NativeSkinCapture capture = source->capture(request);
        const auto captured = Clock::now();
        benchmark::DoNotOptimize(capture.package_bytes->data());
        // Runs straight after the capture in the same pass, so both sides of the ratio see similar
        // conditions on the machine.
        benchmark::DoNotOptimize(plain_read_digest(root.package_path()));
        const auto plain = Clock::now();
        captured_seconds += std::chrono::duration<double>(captured - began).count();
        plain_seconds += std::chrono::duration<double>(plain - captured).count();
        // Only the capture counts as this pass's time. The plain read goes into the ratio alone:
        // totals of 30 ms against 25 ms would report 1.2.
        state.SetIterationTime(std::chrono::duration<double>(captured - began).count());
    }
    state.counters["capture_over_read_sha256"] = captured_seconds / plain_seconds;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
}

std::string theme_package(std::size_t size) {
    Skin::Fixtures::ThemeBuilder theme;
    constexpr std::size_t kEntries = 64;
    for (std::size_t i = 0; i < kEntries; ++i) {
        // Adding 1000 and dropping the first digit pads the number to three places. For i = 7 the
        // entry is light/resource_007.data; even numbers go under shared.
        const std::string id = std::to_string(1000 + i).substr(1);
        theme.add((i % 2 ? "light/resource_" : "shared/resource_") + id + ".data",
                  filler(size / kEntries, static_cast<std::uint32_t>(i)));
    }
    // The contents add up to `size` exactly when it divides by 64, as whole MiB do: 1 MiB makes 64
    // entries of 16,384 bytes.
    return theme.zip();
}

void BM_SelectMenuSkinTheme(benchmark::State& state) {
    // Keyed by the size in MiB and kept between calls, so that each package is built and written
    // once, outside the timed loop.
    static std::map<std::int64_t, std::unique_ptr<Root>> roots;
    auto& root = roots[state.range(0)];
    if (!root) {
        root =
            std::make_unique<Root>(theme_package(static_cast<std::size_t>(state.range(0)) << 20));
    }
    const auto source = root->source();
    for (auto _ : state) {
        if (!source->select_menu_skin(kId)) {
            state.SkipWithError("theme package refused");
            break;
        }
    }
    // Counts the size of the theme's contents, not that of the zip file.
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}

// UseManualTime makes the library use the times given to SetIterationTime; otherwise the plain
// read would be counted too.
BENCHMARK(BM_SkinSourceCapture10MiB)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectMenuSkinTheme)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
