#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tesselink::Peers {

// A running fcitx5 test peer (or any program speaking its stdin/stdout
// convention): commands go to its standard input, the lines it prints come
// back from its standard output; its standard error is inherited. Used from
// one thread. SIGPIPE is ignored in the calling process from the first start
// on, so that writing to a peer that has exited fails instead of killing it.
class FrontEndPeerProcess {
public:
    // Starts `executable` with `arguments` (argv[1] on). started() tells whether
    // that worked.
    FrontEndPeerProcess(const std::string& executable, const std::vector<std::string>& arguments);
    // Kills the peer if it still runs, and reaps it.
    ~FrontEndPeerProcess();
    FrontEndPeerProcess(const FrontEndPeerProcess&) = delete;
    FrontEndPeerProcess& operator=(const FrontEndPeerProcess&) = delete;

    [[nodiscard]] bool started() const;
    [[nodiscard]] pid_t pid() const;

    // Writes one command line (a "\n" is added). False when the peer's input is closed.
    [[nodiscard]] bool command(std::string_view line);
    // Closes the peer's standard input: no more commands.
    void close_input();

    // The next line the peer printed, without its "\n"; none at end of output
    // or when nothing came within `timeout`.
    [[nodiscard]] std::optional<std::string> read_line(std::chrono::milliseconds timeout);

    // Waits for the peer to end; its exit status, or none when it did not end
    // within `timeout` (it is then killed) or was killed by a signal. Lines it
    // printed and nobody read are discarded.
    [[nodiscard]] std::optional<int> wait_exit(std::chrono::milliseconds timeout);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Peers
