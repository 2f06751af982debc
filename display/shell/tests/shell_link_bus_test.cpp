// The link thread while its session bus cannot be reached: a socket that is gone, a
// folder that is gone, a bus that ends under a live link. The thread sleeps until
// the next try to open the bus, answers the port meanwhile, and links once a bus is
// there again.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "display/shell/tests/shell_link_fixture.h"
#include "tests/peers/child_process.h"

namespace Tesselink::Linux {
namespace {

using namespace ShellTest;

// A session bus at a socket path of the test's choosing, which the test ends and
// starts again while the backend runs. The backend knows it by its path alone: an
// address that named the first daemon's guid would refuse the next one.
class BusAtPath {
public:
    explicit BusAtPath(std::filesystem::path socket) : socket_(std::move(socket)) {}

    [[nodiscard]] std::string address() const { return "unix:path=" + socket_.string(); }
    [[nodiscard]] bool start() {
        std::filesystem::create_directories(socket_.parent_path());
        return Peers::start_and_read(daemon_, {"dbus-daemon", "--session", "--nofork",
                                               "--print-address={fd}", "--address=" + address()})
            .has_value();
    }
    void stop() { daemon_.stop(); }
    void kill() { daemon_.kill(); }

private:
    std::filesystem::path socket_;
    Peers::ChildProcess daemon_;
};

// The fixture's own bus stays unused: each case names a bus of its own to the
// backend before starting it.
class ShellLinkBusGone : public ShellLink {
protected:
    void use_bus(const BusAtPath& bus) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    }
    void start_gated(TurnGate& gate) {
        ShellTestSeam seam;
        seam.turn_hook = gate.hook();
        start_backend({}, std::move(seam));
    }
    // Left alone, the thread turns only when its next try to open the bus is due, two
    // seconds after the last: two turns in a row lie that far apart.
    void expect_sleeps_until_each_try(TurnGate& gate) {
        ASSERT_TRUE(gate.settle(*backend_));
        const auto turns = gate.next_turns(2);
        ASSERT_GE(turns.size(), 2u);
        EXPECT_GE(turns[1] - turns[0], 2s) << "a turn before the next try was due";
    }
};

TEST_F(ShellLinkBusGone, SleepsUntilEachTryToOpenTheBusAndLinksOnceItComes) {
    struct Case {
        const char* name;
        bool folder;  // the socket's folder is there
    };
    const Case cases[] = {{"the socket is gone", true}, {"its folder is gone", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path folder = dir_ / (c.folder ? "socket-gone" : "folder-gone");
        if (c.folder) std::filesystem::create_directories(folder);
        BusAtPath bus(folder / "bus");
        use_bus(bus);
        TurnGate gate;
        BackendStopsFirst stop_first{backend_};
        ASSERT_NO_FATAL_FAILURE(start_gated(gate));

        // A request taken without a link is answered at once.
        ASSERT_TRUE(backend_->copy_text("复制", 5, 2, false));
        const auto answered = recorder_.wait_for(NativeSkinBackendEvent::kPanel);
        ASSERT_TRUE(answered);
        const NativeSkinBackendEvent answer = recorder_.events()[*answered];
        EXPECT_EQ(answer.panel.kind, NativePanelEvent::kCopyFinished);
        EXPECT_EQ(answer.panel.value, 0u);

        ASSERT_NO_FATAL_FAILURE(expect_sleeps_until_each_try(gate));

        // The bus comes: the next try finds it, and the extension on it links.
        ASSERT_TRUE(bus.start());
        ShellExtensionDouble shell(bus.address());
        ASSERT_TRUE(shell.ok());
        const auto display = wait_linked();
        ASSERT_TRUE(display);
        EXPECT_EQ(display->candidate_target.epoch, 1u);
        ASSERT_NO_FATAL_FAILURE(show_pair(shell, 7, 1));

        backend_.reset();
        recorder_.clear();
    }
}

TEST_F(ShellLinkBusGone, ABusThatEndsUnderTheLinkIsWaitedForAndLinkedAgain) {
    struct Case {
        const char* name;
        bool killed;  // ended without a chance to clean up: its socket stays
    };
    const Case cases[] = {{"the bus ends", false}, {"the bus is killed", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BusAtPath bus(dir_ / (c.killed ? "killed" : "ended") / "bus");
        use_bus(bus);
        ASSERT_TRUE(bus.start());
        auto shell = std::make_unique<ShellExtensionDouble>(bus.address());
        ASSERT_TRUE(shell->ok());
        TurnGate gate;
        BackendStopsFirst stop_first{backend_};
        ASSERT_NO_FATAL_FAILURE(start_gated(gate));
        ASSERT_TRUE(wait_linked());
        ASSERT_NO_FATAL_FAILURE(show_pair(*shell, 7, 1));

        // The link goes with the bus: both surfaces are lost.
        const std::size_t before = recorder_.size();
        if (c.killed) {
            bus.kill();
        } else {
            bus.stop();
        }
        ASSERT_TRUE(recorder_.wait_count(before + 2));
        auto events = recorder_.events();
        for (std::uint32_t role = 0; role < 2; ++role) {
            SCOPED_TRACE(role);
            EXPECT_EQ(events[before + role].kind, NativeSkinBackendEvent::kFailed);
            EXPECT_EQ(events[before + role].role, role);
            EXPECT_EQ(events[before + role].generation, 7u);
        }
        shell.reset();

        ASSERT_NO_FATAL_FAILURE(expect_sleeps_until_each_try(gate));
        // Nothing was sent for the lost surfaces meanwhile.
        EXPECT_EQ(recorder_.size(), before + 2);

        // Back at the same place, the bus and an extension on it: a new link, on
        // which a pair is shown again.
        const std::size_t relinked_from = recorder_.size();
        ASSERT_TRUE(bus.start());
        ShellExtensionDouble again(bus.address());
        ASSERT_TRUE(again.ok());
        const auto display = wait_linked(relinked_from);
        ASSERT_TRUE(display);
        EXPECT_EQ(display->candidate_target.epoch, 2u);
        ASSERT_NO_FATAL_FAILURE(show_pair(again, 8, 2));

        backend_.reset();
        recorder_.clear();
    }
}

}  // namespace
}  // namespace Tesselink::Linux
