// Package capture against the read it cannot avoid: a 10 MiB package found by
// name, and the same package found by content among 20 packages of other
// stems, each beside a plain open/read/close of the same file into a new
// buffer in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "skin/resource_admission.h"
#include "skin/skin_package_capture.h"
#include "skin/tests/support/container_writer.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace Tesselink;

constexpr std::size_t kPackageSize = 10u << 20;
constexpr char kId[] = "0123456789abcdef0123456789abcdef";

// A container header naming `guid`, then incompressible filler to `size` bytes.
std::string package(const std::string& guid, std::size_t size, std::uint32_t seed) {
    Skin::Fixtures::ContainerSpec fields;
    fields.guid = guid;
    std::string bytes = Skin::Fixtures::write_container(fields).substr(0, 656);
    std::mt19937 random(seed);
    while (bytes.size() < size) bytes.push_back(static_cast<char>(random()));
    return bytes;
}

struct Installed {
    Testing::TempDir temp{"skin-capture-bench"};
    fs::path by_name;
    fs::path by_content;
    fs::path named_file;
    fs::path content_file;
    std::shared_ptr<Skin::ResourceAdmission> admission =
        std::make_shared<Skin::ResourceAdmission>(1u << 30);

    Installed() {
        by_name = temp.path() / "by-name";
        by_content = temp.path() / "by-content";
        const std::string bytes = package("0123456789ABCDEF0123456789ABCDEF", kPackageSize, 1);
        named_file = by_name / (std::string(kId) + ".velskin");
        Testing::write_file(named_file, bytes);
        // 19 other skins sort before the one asked for, so every header is read.
        for (int i = 0; i < 19; ++i) {
            char guid[33];
            std::snprintf(guid, sizeof guid, "%032X", i + 1);
            Testing::write_file(by_content / ("a" + std::to_string(100 + i) + ".velskin"),
                                package(guid, 64 << 10, static_cast<std::uint32_t>(i + 2)));
        }
        content_file = by_content / "z-renamed.velskin";
        Testing::write_file(content_file, bytes);
    }
};

Installed& installed() {
    static Installed fixture;
    return fixture;
}

void plain_read(benchmark::State& state, const fs::path& path) {
    for (auto _ : state) {
        // A fresh buffer each time, as every capture needs one of its own.
        std::string buffer(kPackageSize, '\0');
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::size_t done = 0;
        while (done < buffer.size()) {
            const ssize_t got = ::read(fd, buffer.data() + done, buffer.size() - done);
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        ::close(fd);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
}

void capture(benchmark::State& state, const fs::path& directory) {
    const Linux::SkinPackageLocations locations{{}, {directory}};
    for (auto _ : state) {
        auto captured = Linux::capture_skin_package(kId, locations, Linux::kMaxSkinPackageBound,
                                                    installed().admission);
        if (!captured.bytes || captured.bytes->size() != kPackageSize) {
            state.SkipWithError("package not captured");
            break;
        }
        benchmark::DoNotOptimize(captured.bytes->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
}

void BM_PackageCaptureByName(benchmark::State& state) {
    capture(state, installed().by_name);
}
void BM_PackagePlainReadByName(benchmark::State& state) {
    plain_read(state, installed().named_file);
}
void BM_PackageCaptureByContentAmong20(benchmark::State& state) {
    capture(state, installed().by_content);
}
void BM_PackagePlainReadByContent(benchmark::State& state) {
    plain_read(state, installed().content_file);
}

BENCHMARK(BM_PackagePlainReadByName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackageCaptureByName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackagePlainReadByContent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackageCaptureByContentAmong20)->Unit(benchmark::kMillisecond);

}  // namespace
