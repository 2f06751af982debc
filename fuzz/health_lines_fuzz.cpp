#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "host/health_lines.h"
#include "host/host_lifecycle.h"
#include "host/native_host_health.h"

namespace {

using namespace Tesselink::Linux;

// What a client sends the endpoint arrives through read_health_line over a real
// socket; the endpoint answers only the exact request.
void read_request(std::string_view bytes) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    const std::string_view sent = bytes.substr(0, 4096);
    if (send(fds[0], sent.data(), sent.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
        static_cast<ssize_t>(sent.size())) {
        shutdown(fds[0], SHUT_WR);
        const std::string line = read_health_line(fds[1], HealthClock::now(), -1);
        if (line.size() > 512) std::abort();
        if (!line.empty() && line.find('\n') == std::string::npos) std::abort();
        if (!line.empty() && sent.substr(0, line.size()) != line) std::abort();
    }
    close(fds[0]);
    close(fds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    read_request(bytes);

    // The prober's reading of an engine-host reply.
    const std::string_view prefix = "TESSELINK_ENGINE_HOST_READY_V1 MDEy ";
    if (const auto generation = HostLifecycle::parse_engine_host_reply(bytes, prefix)) {
        if (generation->is_zero() || bytes.size() != prefix.size() + 33) std::abort();
    }

    // Posted lines reach the confirmation handler first; an endpoint that never
    // started has no ownership, so even id 0 can only fail.
    NativeHostHealth health({1, 1}, {[](std::u16string) { return true; }}, nullptr);
    const std::u16string line = fuzz_units(data, size);
    const auto status = health.handle_confirm_line(line);
    const bool ours = line.starts_with(kHealthConfirmPrefix);
    if (ours == (status == NativeHostHealth::ConfirmStatus::not_confirmation)) std::abort();
    return 0;
}
