#pragma once

// The process-wide keeper of resolver children: it collects their exit status,
// kills a child whose request ended, caps them at 16 and kills the rest at exit.
// Internal to the resolver client; its own tests build private reapers, while the
// resolver client shares the one of the process (shared_reaper).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Tesselink::Linux::Asr {

// A pidfd of `pid`, or -1; and SIGKILL through one.
[[nodiscard]] int open_pidfd(pid_t pid);
void kill_through_pidfd(int pidfd);

class Reaper {
public:
    static constexpr std::size_t kMaxChildren = 16;

    // Starts the reaper thread; without an eventfd there is none, and every
    // reservation is refused. Throws when the thread cannot start.
    Reaper();
    // Kills the children still registered and waits at most 100 ms for them.
    ~Reaper();
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

    // A slot for a child about to be started; false without a wake descriptor,
    // while stopping, or with 16 children registered or being started.
    [[nodiscard]] bool reserve();
    // Gives back a slot whose start failed before a child existed.
    void release();
    // Registers a started child (pidfd -1: none could be opened, the caller has
    // already sent it SIGKILL) in a reserved slot; its key, never reused.
    [[nodiscard]] std::uint64_t add(pid_t pid, int pidfd);
    // SIGKILL to the child of `key` while it is registered; always wakes the thread.
    void kill(std::uint64_t key);

    // Children registered and not yet collected. For tests.
    [[nodiscard]] std::size_t registered() const;
    // Whether the reaper thread was started. For tests.
    [[nodiscard]] bool running() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The reaper every resolver of the process shares, made on first use and
// released with the static objects at exit. One for the whole process.
[[nodiscard]] std::shared_ptr<Reaper> shared_reaper();

}  // namespace Tesselink::Linux::Asr
