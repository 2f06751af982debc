#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Tesselink::Linux {

// The host's endpoint for the fcitx5 add-on and the program it must be.
inline constexpr std::string_view kFrontEndEndpoint = "Tesselink_ime_v1";
inline constexpr std::string_view kFrontEndExecutable = "fcitx5";

// The Unix-socket server of framed UTF-16 lines (see line_frame.h) and, at the
// same time, the host's main event loop. One trusted peer at a time: same
// user, another process, executable named `peer_executable`. Every protocol
// violation or exhausted limit silently drops the peer; the server keeps
// listening.
//
// A peer that reads its answers late slows the exchange instead of losing it:
// while its outgoing queue holds half the frame or byte limit or more, none of
// its frames are read. It is dropped once the queue stays there for
// `stall_limit_ms` without a byte taken, or when lines the host sends on its
// own fill the queue to the limit.
//
// Threads: run, send, drop_client, has_unread_input, enable_priority and
// set_deadline belong to the thread that calls run (handlers run there too, with no lock held).
// post, request_stop and stop_requested may be called from any thread.
class NativeLineServer {
public:
    struct Options {
        std::string endpoint;                       // name given to runtime_endpoint_path
        std::string peer_executable;                // empty accepts any process of the same user
        std::uint64_t max_pending_bytes = 0x20004;  // unsent normal bytes, 4..0x20004
        std::uint64_t max_pending_frames = 256;     // queued frames, 1..256
        std::int64_t tick_interval_ms = 0;          // period armed by start; 0: none
        bool allow_priority = true;
        std::int64_t stall_limit_ms = 1200;  // above the high-water mark with no progress
    };

    // Each may be empty. Views are valid during the call only.
    struct Handlers {
        std::function<void()> on_connected;
        std::function<void(std::u16string_view)> on_line;
        std::function<void(std::chrono::steady_clock::time_point)> on_tick;
        std::function<void()> on_disconnected;
        std::function<void(std::u16string_view)> on_posted;
    };

    explicit NativeLineServer(Options options);
    // Closes everything; removes the socket file only while it is still the one
    // bound. on_disconnected is not called.
    ~NativeLineServer();
    NativeLineServer(const NativeLineServer&) = delete;
    NativeLineServer& operator=(const NativeLineServer&) = delete;

    // Takes the endpoint's ".lease" lock and listens. False on any failure;
    // call once.
    [[nodiscard]] bool start();

    // Runs the loop until a stop is requested (true), or until waiting fails or
    // the server was never started (false). A stopped server cannot run again.
    [[nodiscard]] bool run(Handlers handlers);

    // Queues a line for on_posted (at most 32 lines and 0x20000 bytes waiting).
    // False when the line is empty or longer than 65536 units, the queue is
    // full, the server is not started or a stop was requested.
    [[nodiscard]] bool post(std::u16string line);
    void request_stop();
    [[nodiscard]] bool stop_requested() const;

    // Frames and queues a line for the peer. False when it was not queued; a
    // line that cannot be framed, or a full outgoing queue, drops the peer.
    // Lines sent during one handler call are written together after it
    // returns (the same bytes, one write), so a peer that has gone is noticed
    // then rather than by this result.
    [[nodiscard]] bool send(std::u16string_view line);
    // Writes what the socket takes of the queue now, inside a handler too: for an
    // answer that must not wait for the rest of the handler's work.
    void flush();
    // Writes what the socket takes of the queue, then closes the peer.
    void drop_client();
    // Whether the peer has sent bytes the loop has not taken yet, buffered here or
    // waiting in the socket, while its reading is not held back (the peer is then
    // answered by the stall rule). A loop busy elsewhere reads them later: their
    // peer has spoken even if no line of it has been handled lately.
    [[nodiscard]] bool has_unread_input() const;
    // Priority mode becomes `on` and allow_priority and "a peer is connected".
    void enable_priority(bool on);
    // Arms the timer for one expiry at `deadline` (at once when it is past), or
    // disarms it. False when not started, stopped or the timer call failed.
    [[nodiscard]] bool set_deadline(std::chrono::steady_clock::time_point deadline, bool armed);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace Tesselink::Linux
