// The X11 backend's present slot runs on every keystroke: lock, move the frame in,
// number it, wake the thread. Beside it, the floor: a bare mutex and eventfd write.
// Both build the same frame each turn; the eventfd counter is left to grow (it
// saturates only near 2^64).

#include <benchmark/benchmark.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <optional>

#include "display/x11/native_x11_surfaces.h"

namespace {

using namespace Tesselink;

Linux::NativeInputFrame typed_frame(std::uint64_t revision) {
    Linux::NativeInputFrame frame;
    frame.session_counter = 1;
    frame.revision = Linux::NativeRevision::from_value(revision);
    frame.shown = true;
    frame.preedit = u"zhongwen";
    frame.candidate_texts = {u"中文", u"", u"中", u"", u"忠", u"", u"钟", u"", u"终", u""};
    return frame;
}

void BM_X11PresentSlot(benchmark::State& state) {
    Linux::HostSkinPublicationStore store;
    X11::NativeX11Surfaces surfaces{store, [](Linux::NativeSkinBackendEvent) { return true; }};
    std::uint64_t revision = 0;
    for (auto _ : state) {
        ++revision;
        surfaces.present(typed_frame(revision), true, {}, revision);
    }
}
BENCHMARK(BM_X11PresentSlot);

void BM_BareMutexAndEventfdWrite(benchmark::State& state) {
    std::mutex mutex;
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::optional<Linux::NativeInputFrame> pending;
    std::uint64_t revision = 0;
    for (auto _ : state) {
        ++revision;
        Linux::NativeInputFrame frame = typed_frame(revision);
        {
            std::lock_guard lock(mutex);
            pending = std::move(frame);
        }
        const std::uint64_t one = 1;
        benchmark::DoNotOptimize(::write(fd, &one, sizeof one));
    }
    ::close(fd);
}
BENCHMARK(BM_BareMutexAndEventfdWrite);

}  // namespace
