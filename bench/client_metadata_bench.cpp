#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "speech/runtime/bounded_file_read.h"
#include "speech/runtime/client_metadata.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace Tesselink::Linux::Asr;

// A host without a D-Bus machine id, whose device id is already stored: the first
// call reads every file the description is made of.
struct HostFiles {
    HostFiles() {
        paths.machine_id = dir.path() / "machine-id";
        paths.local_machine_id = dir.path() / "local-machine-id";
        paths.sys_vendor = dir.path() / "sys_vendor";
        paths.product_name = dir.path() / "product_name";
        paths.os_release = dir.path() / "os-release";
        paths.usr_os_release = dir.path() / "usr-os-release";
        paths.settings_file = dir.path() / "config/Tesselink/TesselinkSettings.conf";
        Tesselink::Testing::write_file(paths.sys_vendor, "LENOVO\n");
        Tesselink::Testing::write_file(paths.product_name, "20XW0055GE\n");
        std::string os_release =
            "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
            "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
            "VERSION=\"12 (bookworm)\"\nID=debian\n";
        Tesselink::Testing::write_file(paths.os_release, os_release);
        Tesselink::Testing::write_file(
            paths.settings_file,
            "[asr]\ndevice_id=\"3f2c8e1a-5b7d-4c9e-8a1f-2d3e4f5a6b7c\"\n[ui]\nscale=2\n");
    }
    Tesselink::Testing::TempDir dir{"client-metadata-bench"};
    ClientMetadataPaths paths;
};

// The first call of a new source: every file read and the description written.
// Budget: under 1 ms.
void BM_DeviceMetadataFirstCall(benchmark::State& state) {
    const HostFiles files;
    for (auto _ : state) {
        const auto source = make_client_metadata_source(files.paths);
        benchmark::DoNotOptimize(source->device_metadata());
    }
}
BENCHMARK(BM_DeviceMetadataFirstCall);

// Later calls copy the cached texts under the mutex. Budget: under 2 µs.
void BM_DeviceMetadataLaterCall(benchmark::State& state) {
    const HostFiles files;
    const auto source = make_client_metadata_source(files.paths);
    benchmark::DoNotOptimize(source->device_metadata());
    for (auto _ : state) benchmark::DoNotOptimize(source->device_metadata());
}
BENCHMARK(BM_DeviceMetadataLaterCall);

// The floor: the same files read plainly, with no parsing or writing.
void BM_PlainReadOfTheSameFiles(benchmark::State& state) {
    const HostFiles files;
    const fs::path* read[] = {&files.paths.machine_id,    &files.paths.local_machine_id,
                              &files.paths.settings_file, &files.paths.sys_vendor,
                              &files.paths.product_name,  &files.paths.os_release};
    for (auto _ : state) {
        for (const fs::path* path : read) {
            benchmark::DoNotOptimize(read_bounded_file(*path, 524288, true));
        }
    }
}
BENCHMARK(BM_PlainReadOfTheSameFiles);

}  // namespace
