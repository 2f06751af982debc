#pragma once

#include "common/hex128.h"
#include "host/health_lines.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Tesselink::Linux {

namespace HostLifecycle {
class Owner;
}

// Exit status of a host whose loop stopped because a health confirmation
// failed (the lease could not be published). Not 0, so that a service
// manager treats it as a failure and restarts the host.
inline constexpr int kExitHealthConfirmationFailed = 10;

inline constexpr std::u16string_view kHealthConfirmPrefix = u"NATIVE_HEALTH_CONFIRM:";

// The host's health endpoint: two Unix sockets in the runtime directory, one
// per health role, each answering one request line per connection. A positive
// answer is given only after the host loop handled a confirmation line posted
// for that very request, within one second; until the loop has published the
// lease record every request is refused. The endpoint names, challenges and
// runtime ids come from the health variables, or are generated when none of
// the six is set.
//
// Construction, start, handle_confirm_line and destruction happen on the host
// loop's thread; the serving threads only post confirmation lines.
class NativeHostHealth {
public:
    struct Ports {
        // Queues one line for the host loop; true when it was queued. Called by
        // start() on the loop thread and by both serving threads, never while
        // the endpoint holds its lock.
        std::function<bool(std::u16string line)> post_line;
    };

    // What the loop must do with a line it took from its queue.
    enum class ConfirmStatus {
        not_confirmation,  // not ours: handle the line as any other wake
        confirmed,         // ours and fine; the first one may announce readiness
        failed,            // ours and failed: stop the host with kExitHealthConfirmationFailed
    };

    // Touches no file and starts no thread. `owner` may be empty: start() then
    // takes the ownership itself.
    NativeHostHealth(Id128 generation, Ports ports, std::shared_ptr<HostLifecycle::Owner> owner);
    ~NativeHostHealth();  // stops the threads, removes the sockets and the published lease
    NativeHostHealth(const NativeHostHealth&) = delete;
    NativeHostHealth& operator=(const NativeHostHealth&) = delete;

    // Binds both endpoints, starts their threads and posts the first
    // confirmation line, which publishes the lease once the loop handles it.
    // False when called twice, for a zero generation or a missing post port,
    // without ownership, for an incomplete or invalid set of health variables,
    // or when a socket cannot be bound; what was made is removed by the
    // destructor. Prints nothing.
    [[nodiscard]] bool start();

    [[nodiscard]] ConfirmStatus handle_confirm_line(std::u16string_view line);

    // The identity a role serves under; empty before a successful start().
    [[nodiscard]] HealthIdentity identity(HealthRole role) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux
