#pragma once

// What the shell link's tests and benchmarks set up alike: a private session bus
// for the extension double, and the "nihao" input frame the default skin draws.
// Free of the test framework, so the benchmarks include it too.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/native_input_frame.h"
#include "tests/peers/child_process.h"

namespace Tesselink::Linux::ShellTest {

// A dbus-daemon of its own in a fresh directory under /tmp, named by
// DBUS_SESSION_BUS_ADDRESS while it runs. Stopped and removed on destruction.
class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    ~PrivateSessionBus() { stop(); }

    // Starts the daemon in a directory made from `prefix` (e.g.
    // "/tmp/tesselink-shell-bus-"); false when the directory or the daemon fails.
    [[nodiscard]] bool start(const std::string& prefix) {
        std::string pattern = prefix + "XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return false;
        dir_ = pattern;
        const auto address = Peers::start_and_read(
            bus_, {"dbus-daemon", "--session", "--nofork", "--print-address={fd}",
                   "--address=unix:path=" + (dir_ / "bus").string()});
        if (!address) return false;
        address_ = *address;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        return true;
    }
    void stop() {
        bus_.stop();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
        dir_.clear();
    }

    [[nodiscard]] const std::string& address() const { return address_; }
    [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    Peers::ChildProcess bus_;
    std::string address_;
};

// Five candidates of "nihao" under a caret at (100, 200) in one session.
inline NativeInputFrame nihao_frame() {
    NativeInputFrame frame;
    frame.preedit = u"nihao";
    frame.caret = 5;
    frame.candidate_texts = {u"你好", u"拟好", u"你", u"尼", u"泥"};
    frame.shown = true;
    frame.session_counter = 3;
    frame.context_id = {0x11, 0x22};
    frame.host_generation = {0x33, 0x44};
    frame.revision = NativeRevision::from_value(1);
    frame.caret_anchor.valid = 1;
    frame.caret_anchor.left = 100;
    frame.caret_anchor.top = 200;
    frame.caret_anchor.right = 101;
    frame.caret_anchor.bottom = 220;
    frame.caret_anchor.scale = 1.0;
    return frame;
}

}  // namespace Tesselink::Linux::ShellTest
