// Skin admission against the zlib work it cannot avoid: a 20 MiB native container
// beside zlib's uncompress of the same payload, and a 20 MiB, 200-entry theme ZIP
// beside zlib's crc32 over the same bytes. The ratio of each pair is the cost of
// admission's own checks.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>

#include "skin/skin_file.h"
#include "skin/tests/support/container_writer.h"
#include "skin/tests/support/theme_builder.h"

namespace {

using namespace Tesselink::Skin;

constexpr std::size_t kTotal = 20u << 20;
constexpr std::size_t kResources = 200;

// Compressible but not trivial: runs of repeated bytes of random length and value.
std::string resource_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        bytes.append(std::min<std::size_t>(size - bytes.size(), 1 + random() % 16),
                     static_cast<char>(random()));
    }
    return bytes;
}

struct NativeFixture {
    std::string payload;
    std::shared_ptr<const std::string> file;
};

const NativeFixture& native() {
    static const NativeFixture fixture = [] {
        Fixtures::ContainerSpec spec;
        for (std::size_t i = 0; i < kResources; ++i) {
            spec.resources.emplace_back(
                static_cast<std::uint16_t>(i), 0,
                resource_bytes(kTotal / kResources, static_cast<std::uint32_t>(i)));
        }
        NativeFixture f;
        f.payload = Fixtures::container_payload(spec);
        spec.declared_size = static_cast<std::uint32_t>(f.payload.size());
        f.file = std::make_shared<const std::string>(Fixtures::write_container(spec));
        return f;
    }();
    return fixture;
}

const std::shared_ptr<const std::string>& theme_zip() {
    static const auto zip = [] {
        Fixtures::ThemeBuilder theme;
        for (std::size_t i = 0; theme.files().size() < kResources; ++i) {
            const std::string id = std::to_string(1000 + i).substr(1);
            theme.add((i % 2 ? "light/resource_" : "shared/resource_") + id + ".data",
                      resource_bytes(kTotal / kResources, static_cast<std::uint32_t>(i)));
        }
        return std::make_shared<const std::string>(theme.zip());
    }();
    return zip;
}

void BM_AdmitNativeContainer(benchmark::State& state) {
    const auto& fixture = native();
    auto admission = std::make_shared<ResourceAdmission>(0x40000000u);
    for (auto _ : state) {
        std::string error;
        auto archive = admit_skin_file(fixture.file, 0, &error, admission);
        if (!archive) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(archive);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.payload.size()));
}
BENCHMARK(BM_AdmitNativeContainer)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompressNativePayload(benchmark::State& state) {
    const auto& fixture = native();
    std::string output(fixture.payload.size(), '\0');
    for (auto _ : state) {
        uLongf length = output.size();
        const auto* compressed =
            reinterpret_cast<const Bytef*>(fixture.file->data() + kNativeHeaderSize);
        if (uncompress(reinterpret_cast<Bytef*>(output.data()), &length, compressed,
                       fixture.file->size() - kNativeHeaderSize) != Z_OK) {
            state.SkipWithError("uncompress failed");
        }
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.payload.size()));
}
BENCHMARK(BM_ZlibUncompressNativePayload)->Unit(benchmark::kMillisecond);

void BM_AdmitThemeZip(benchmark::State& state) {
    const auto& zip = theme_zip();
    auto admission = std::make_shared<ResourceAdmission>(0x40000000u);
    for (auto _ : state) {
        std::string error;
        auto archive = admit_skin_file(zip, 1, &error, admission);
        if (!archive) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(archive);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * zip->size()));
}
BENCHMARK(BM_AdmitThemeZip)->Unit(benchmark::kMillisecond);

void BM_Crc32ThemeZip(benchmark::State& state) {
    const auto& zip = theme_zip();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            crc32_z(0, reinterpret_cast<const Bytef*>(zip->data()), zip->size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * zip->size()));
}
BENCHMARK(BM_Crc32ThemeZip)->Unit(benchmark::kMillisecond);

}  // namespace
