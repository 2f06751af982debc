#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Tesselink::X11 {

// Lets any thread break a blocked request on one X connection: it holds a
// duplicate of the connection's socket and, while a guarded operation is in
// progress, a deadline in steady-clock milliseconds. Firing clears the flags
// workers registered and shuts the socket down (never closes it, so the number
// cannot be reused under a concurrent caller). Held by shared_ptr; every
// member function is safe from any thread.
class NativeXcbInterrupt {
public:
    static constexpr std::uint64_t kIdle = 0;
    static constexpr std::uint64_t kFired = ~std::uint64_t{0};
    static constexpr std::uint64_t kFarDeadline = ~std::uint64_t{0} - 1;

    // Takes ownership of `fd` (-1 for none). `io_deadline_ms` must be non-zero.
    NativeXcbInterrupt(int fd, std::uint64_t id, std::uint32_t io_deadline_ms,
                       std::function<void()> notify);
    ~NativeXcbInterrupt();
    NativeXcbInterrupt(const NativeXcbInterrupt&) = delete;
    NativeXcbInterrupt& operator=(const NativeXcbInterrupt&) = delete;

    // Scoped arming: the outermost guard starts the deadline, the last one to
    // end clears it unless the interrupt fired. An empty pointer guards nothing.
    class Guard {
    public:
        explicit Guard(std::shared_ptr<NativeXcbInterrupt> interrupt);
        ~Guard() { disarm(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        void disarm();

    private:
        std::shared_ptr<NativeXcbInterrupt> interrupt_;
    };

    [[nodiscard]] std::uint64_t id() const { return id_; }
    // The armed deadline; none while idle or after firing.
    [[nodiscard]] std::optional<std::uint64_t> deadline() const;
    // Fires when `now_ms` has reached the armed deadline; true when this call fired.
    bool expire(std::uint64_t now_ms);
    // Fires unconditionally; any number of times.
    void interrupt();
    [[nodiscard]] bool interrupted() const { return interrupted_.load(); }
    // Calls the notify function; an exception from it is swallowed.
    void notify() const;

    // Registers a flag that firing stores false into; at most 4 live ones.
    // False (and the flag cleared) once fired.
    [[nodiscard]] bool watch_flag(const std::shared_ptr<std::atomic<bool>>& flag);

    // The deadline an arm at `now_ms` sets, saturated at kFarDeadline.
    [[nodiscard]] static std::uint64_t deadline_after(std::uint64_t now_ms,
                                                      std::uint32_t io_deadline_ms);
    // Steady-clock milliseconds, the unit of every deadline here.
    [[nodiscard]] static std::uint64_t now_ms();

private:
    using FlagList = std::vector<std::weak_ptr<std::atomic<bool>>>;
    void arm();
    void disarm();

    const int fd_;
    const std::uint64_t id_;
    const std::uint32_t io_deadline_ms_;
    const std::function<void()> notify_;
    std::atomic<std::int32_t> waiters_{0};
    std::atomic<std::uint64_t> deadline_{kIdle};
    std::atomic<bool> interrupted_{false};
    std::shared_ptr<const FlagList> flags_;  // through the atomic shared_ptr functions only
};

}  // namespace Tesselink::X11
