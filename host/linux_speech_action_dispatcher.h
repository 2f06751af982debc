#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace Tesselink::Linux {

inline constexpr std::uint32_t kSpeechActionToggle = 13;

// The line sent for an action code 12..17; none for any other code.
[[nodiscard]] std::optional<std::string_view> speech_action_line(std::uint32_t code);

// Carries speech actions to the service program (common/service_line.h) on a
// worker thread of its own, one connection per action, in the order asked. A line
// that cannot be delivered is dropped silently. dispatch and dismiss_error may be called from
// any thread; start and stop from the owner's.
class LinuxSpeechActionDispatcher {
public:
    LinuxSpeechActionDispatcher();
    ~LinuxSpeechActionDispatcher();  // stop()
    LinuxSpeechActionDispatcher(const LinuxSpeechActionDispatcher&) = delete;
    LinuxSpeechActionDispatcher& operator=(const LinuxSpeechActionDispatcher&) = delete;

    // Starts the worker unless it runs; false when the thread could not start.
    [[nodiscard]] bool start();
    // Stops and joins the worker and drops what is still queued; harmless twice.
    void stop();
    // True when queued: the code has a line, the worker runs and fewer than 32
    // lines wait.
    [[nodiscard]] bool dispatch(std::uint32_t code);
    [[nodiscard]] bool dismiss_error();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux
