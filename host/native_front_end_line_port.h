#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Tesselink::Linux {

// What the host's loop asks of the runtime for the fcitx5 front end's connection: its
// beginning and end, each line it sends, and the runtime's clock. Loop thread only;
// nothing blocks. Times are steady nanoseconds.
class INativeFrontEndLinePort {
public:
    virtual ~INativeFrontEndLinePort() = default;

    // A front end connected: a new session waits for its handshake.
    virtual void connect(std::int64_t now_ns) = 0;
    // The front end is gone; whatever it was asked is dropped.
    virtual void disconnect() = 0;
    // One line without its end; false when the line was malformed and dropped.
    [[nodiscard]] virtual bool handle_line(std::u16string_view line, std::int64_t now_ns) = 0;
    // The connected front end announced "TYPED_COMMIT_20K" and it was acknowledged:
    // commits above 32768 bytes may go out, in priority frames.
    [[nodiscard]] virtual bool typed_commit_accepted() const = 0;
    // Resends, expiries and liveness; false when the loop must drop the client.
    [[nodiscard]] virtual bool tick(std::int64_t now_ns) = 0;
    // When tick next has work; empty when nothing waits.
    [[nodiscard]] virtual std::optional<std::int64_t> next_deadline() const = 0;
};

}  // namespace Tesselink::Linux
