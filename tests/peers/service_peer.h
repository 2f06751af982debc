#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tesselink::Peers {

// Drives the double of the maker's service program (tests/peers/service_peer_main.cpp)
// in a process of its own: starts it on the endpoint "tesselink_service" of a
// runtime directory, collects the messages it records, and ends it. The program
// never writes to a connection; each connection read to its end is one message.
// Public calls are thread-safe.
class ServicePeer {
public:
    using Clock = std::chrono::steady_clock;

    enum class Mode {
        normal,           // accepts and reads every connection
        never_accepting,  // backlog 0, filled by a connection of its own
        closing_unread,   // accepts and closes at once
        stalling,         // accepts, reads nothing for `stall`, then reads
    };

    struct Options {
        std::filesystem::path runtime_dir;  // what XDG_RUNTIME_DIR is for the sender
        Mode mode = Mode::normal;
        std::chrono::milliseconds stall{0};
    };

    struct Message {
        Clock::time_point received;  // when the stream ended
        std::string bytes;
    };

    // Starts the program and waits (up to 10 s) until it listens.
    explicit ServicePeer(Options options);
    ~ServicePeer();  // stop()
    ServicePeer(const ServicePeer&) = delete;
    ServicePeer& operator=(const ServicePeer&) = delete;

    [[nodiscard]] bool started() const;
    // The socket path it listens on; empty unless started.
    [[nodiscard]] std::string path() const;

    // The first `count` messages once that many arrived; none after `timeout`.
    [[nodiscard]] std::optional<std::vector<Message>> wait_for_messages(
        std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Every message recorded so far.
    [[nodiscard]] std::vector<Message> messages() const;

    // Ends the program (SIGTERM) and reaps it; what it recorded before stays
    // readable. Harmless twice.
    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace Tesselink::Peers
