#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "common/native_wake_line.h"

namespace Tesselink::Linux {

class NativeLineServer;

// Every wake line the host's threads post into the loop, each through a
// NativeWakeLine, so that a wake the line server refused (queue full) is still
// owed to the loop. Made and asked on the loop thread; the notifiers it hands
// out may be called from any thread, also after it is gone.
class HostWakeLines {
public:
    // `server` must outlive every notifier's use of it.
    explicit HostWakeLines(NativeLineServer& server);
    ~HostWakeLines();
    HostWakeLines(const HostWakeLines&) = delete;
    HostWakeLines& operator=(const HostWakeLines&) = delete;

    // A notifier of `line`, made on first use; the same line shares one owed mark.
    // The cloud line is not posted once the server was asked to stop.
    [[nodiscard]] std::function<void()> notifier(std::u16string_view line);

    // True when any line was notified since the last call: the loop handles it
    // as if that line had been taken from the queue. Loop thread, once per turn.
    [[nodiscard]] bool take_owed();

private:
    NativeLineServer& server_;
    std::vector<std::unique_ptr<NativeWakeLine>> lines_;  // loop thread
};

}  // namespace Tesselink::Linux
