#pragma once

// The one long-lived object of the speech program: it owns the event loop, the
// activation endpoint and its connections, the signal set, the role's timers and
// every speech component, and it is where they meet. Everything but `post`,
// `stop` and the two answers below runs on the owner thread, the thread inside
// `run`. Always held by a std::shared_ptr; components with threads of their own
// reach it through weak references.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "speech/speech_seams.h"

namespace Tesselink::Linux::Asr {

// What `run` returns besides 0 (the loop ended after a stop).
inline constexpr int kRoleEndpointFailure = 4;  // stale socket, open, bind, chmod, lstat, listen
inline constexpr int kRoleSetupFailure = 5;     // no configuration path, program or home directory

inline constexpr std::uint64_t kRoleIdlePeriodMs = 300000;
inline constexpr std::uint64_t kMaxActivationPeers = 16;
inline constexpr int kActivationDeadlineMs = 2000;
inline constexpr int kAcceptFirstDelayMs = 20;
inline constexpr int kAcceptLongestDelayMs = 1000;

// What a test may replace; the program uses the defaults.
struct RoleSeams {
    // Owner thread, before each accept: an errno to fail that accept with, as the
    // kernel would (EMFILE, ENOBUFS ...), or 0 to accept.
    std::function<int()> accept_error;
};

class Role : public std::enable_shared_from_this<Role> {
public:
    // Builds the loop, the acceptor (closed), the signal set (SIGTERM, then SIGINT;
    // throws when it cannot be installed), the timers and the bookkeeping.
    Role(std::string endpoint_path, SpeechComponents components, RoleSeams seams = {});
    // Stops, then removes the socket file only while it is still the one bound.
    ~Role();
    Role(const Role&) = delete;
    Role& operator=(const Role&) = delete;

    // Clears a stale socket, binds and listens (mode 0600, backlog 8), brings up the
    // components and runs the loop on the calling thread until the role stops.
    // 0, kRoleEndpointFailure or kRoleSetupFailure; throws on a component that
    // cannot start and on an error of the loop.
    [[nodiscard]] int run();

    // Any thread. Queues a task for the owner thread; false once stopping or while
    // 128 tasks wait. A queued task is skipped once the role is stopping.
    [[nodiscard]] bool post(std::function<void()> task);
    // Any thread, idempotent. On the owner thread it closes everything and ends the
    // loop; elsewhere it only marks the role stopping and ends the loop, and `run`
    // closes everything on the owner thread before it returns.
    void stop();
    [[nodiscard]] bool stopping() const;

    // Owner thread: one activation line other than "PING". Nothing once stopping.
    void command(std::string_view line);

    // The answers lent to a round's interaction, callable from any thread and safe
    // to keep past the role: the context scope of the last begun round (empty once
    // the role is gone), and a clipboard copy through the capsule (false without it).
    [[nodiscard]] std::function<std::u16string()> context_scope_provider();
    [[nodiscard]] std::function<bool(const std::u16string&)> copy_port();

    // Owner thread: how often `stop` has closed the role (0 or 1) and the
    // generation that orders answers arriving later.
    [[nodiscard]] std::uint64_t generation() const;
    [[nodiscard]] std::uint64_t admitted_peers() const;

private:
    struct Impl;
    friend struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The poster components with threads of their own receive: `Role::post` while the
// role exists, false once it is gone.
[[nodiscard]] OwnerPost make_poster(const std::weak_ptr<Role>& role);

}  // namespace Tesselink::Linux::Asr
