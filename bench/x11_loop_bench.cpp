// One idle turn of the X thread on a live Xvfb connection: a port request wakes it,
// it takes the pending records over, publishes an unchanged display state without an
// X request, finds no X events and answers the request (a retirement of nothing
// shown, one event at once). Beside it, the floor of any such hand-over: an eventfd
// write that wakes a thread in poll, which answers through a second eventfd.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "display/x11/native_x11_surfaces.h"
#include "tests/peers/xvfb_server.h"

namespace {

using namespace Tesselink;

void post(int fd) {
    const std::uint64_t one = 1;
    (void)::write(fd, &one, sizeof one);
}

// Waits until `fd` is readable and empties it; false on a failed poll.
bool take(int fd) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 5000) != 1) return false;
    std::uint64_t count = 0;
    return ::read(fd, &count, sizeof count) == sizeof count;
}

void BM_X11IdleTurn(benchmark::State& state) {
    Peers::XvfbServer server;
    if (!server.start()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    server.export_environment();
    const int answered = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Linux::HostSkinPublicationStore store;
    X11::NativeX11Surfaces surfaces{store, [answered](Linux::NativeSkinBackendEvent event) {
                                        if (event.kind == Linux::NativeSkinBackendEvent::kRetired)
                                            post(answered);
                                        return true;
                                    }};
    if (!surfaces.start()) {
        state.SkipWithError("backend did not start");
        ::close(answered);
        return;
    }
    // The first turn connects and sets up; time only the idle ones after it.
    surfaces.retire(1, 0, 0, false);
    if (!take(answered) || !surfaces.counters().connected) {
        state.SkipWithError("backend did not connect");
        surfaces.stop();
        ::close(answered);
        return;
    }
    std::uint64_t token = 1;
    for (auto _ : state) {
        surfaces.retire(++token, 0, 0, false);
        if (!take(answered)) {
            state.SkipWithError("no answer");
            break;
        }
    }
    surfaces.stop();
    ::close(answered);
}
BENCHMARK(BM_X11IdleTurn)->UseRealTime();

void BM_EventfdPollWakeUp(benchmark::State& state) {
    const int request = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int answer = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::atomic<bool> running{true};
    std::thread peer([&] {
        while (running.load()) {
            if (take(request) && running.load()) post(answer);
        }
    });
    for (auto _ : state) {
        post(request);
        if (!take(answer)) {
            state.SkipWithError("no answer");
            break;
        }
    }
    running.store(false);
    post(request);
    peer.join();
    ::close(request);
    ::close(answer);
}
BENCHMARK(BM_EventfdPollWakeUp)->UseRealTime();

}  // namespace
