#pragma once

// The built TesselinkHost for a benchmark: a private data root and runtime
// directory, the service manager's notification socket it reports readiness
// on, and a front end driven from the benchmark itself (the fcitx5 test peer
// connects, says hello, binds one input context and hands its connection over).

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "tests/peers/direct_front_end.h"
#include "tests/peers/front_end_peer_process.h"
#include "tests/peers/notify_socket.h"

namespace Tesselink::Bench {

inline const std::string kHostToken = "0123456789abcdef00000000000000ff";
inline const std::string kHostContext = "000000000000000000000000000c0de1";

// A private data root and runtime directory for one host, removed afterwards.
class PrivateHome {
public:
    PrivateHome() {
        char pattern[] = "/tmp/tl-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        root_ = pattern;
        std::filesystem::create_directories(root_ + "/run");
        ::chmod((root_ + "/run").c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    }
    ~PrivateHome() {
        if (root_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;
    // Empty when no directory could be made.
    [[nodiscard]] const std::string& root() const { return root_; }

private:
    std::string root_;
};

using Peers::NotifySocket;

// Lines up to the first that starts with `prefix`; that one, or none when it
// did not come within `patience` per line.
inline std::optional<std::string> read_until(
    Peers::DirectFrontEnd& front_end, std::string_view prefix,
    std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    while (auto line = front_end.read_line(patience)) {
        if (line->starts_with(prefix)) return line;
    }
    return std::nullopt;
}

// One key transaction of the bound input context.
inline std::string key_line(std::uint64_t number, const std::string& generation, int keysym,
                            bool pressed) {
    return "KEY_TXN:" + std::to_string(number) + ":" + kHostContext + ":" + generation + ":" +
           std::to_string(keysym) + ":0:" + (pressed ? "1" : "0") + ":0";
}

// A field of /proc/PID/smaps_rollup in KiB, -1 when absent.
inline double rollup_kib(int pid, std::string_view field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::strtod(line.c_str() + field.size() + 1, nullptr);
    }
    return -1;
}

// The front end of a running host, with the host generation its NATIVE_READY named.
struct FrontEndLink {
    Peers::DirectFrontEnd front_end;
    std::string generation;
};

// Starts the fcitx5 test peer (the file `peer_executable`), says hello, binds
// kHostContext and takes the connection over through a socket in `directory`;
// none when any step failed.
inline std::optional<FrontEndLink> connect_front_end(const std::string& peer_executable,
                                                     const std::string& directory) {
    using namespace std::chrono_literals;
    Peers::FrontEndPeerProcess peer(peer_executable, {});
    if (!peer.command("send NATIVE_HELLO:1:" + kHostToken)) return std::nullopt;
    const auto ready = peer.read_line(10s);
    if (!ready || !ready->starts_with("NATIVE_READY:1:") || ready->size() < 15 + 32)
        return std::nullopt;
    std::string generation = ready->substr(15, 32);
    if (!peer.command("send INPUT_CONTEXT:" + kHostContext)) return std::nullopt;
    bool bound = false;
    while (auto line = peer.read_line(10s)) {
        if ((bound = line->starts_with("CANDIDATE_PREEDIT:"))) break;
    }
    if (!bound || !peer.command("pause")) return std::nullopt;
    auto front_end = Peers::DirectFrontEnd::take_over(peer, directory);
    if (!front_end) return std::nullopt;
    return FrontEndLink{std::move(*front_end), std::move(generation)};
}

}  // namespace Tesselink::Bench
