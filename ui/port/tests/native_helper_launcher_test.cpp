// The helper launcher with real children: the settings and screenshot doubles record
// how they were started, and the tests reap them through the launcher's descriptor.

#include "ui/port/native_helper_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/deadline_factor.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
using Testing::TempDir;

// The record, reap and notification waits return as soon as their condition holds, so the length
// of this limit adds nothing to a passing run.
const auto kPatience =
    ::Tesselink::Testing::scaled_deadline(std::chrono::seconds(30));  // reached only by a failure

// The build passes both paths in as macros. The tests compare the child's argv with these exact
// strings and put the screenshot double's directory on PATH, so that double must carry the file
// name the launcher searches for.
const fs::path kSettingsDouble = TESSELINK_SETTINGS_DOUBLE;
const fs::path kScreenshotDouble = TESSELINK_SCREENSHOT_DOUBLE;

// Sets or unsets environment variables for one test and puts them back after it.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    // Not copyable: a second copy would restore the same variables again when it ends and undo
    // whatever was set in between.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            // nullopt marks a variable that did not exist before the test. It has to be removed
            // again, because an empty value is not the same as an absent one to code that checks
            // getenv for null.
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    void set(const std::string& name, std::optional<std::string> value) {
        // Only the first change of a name saves the old value. SetUp sets TESSELINK_PEER_SLEEP_MS
        // to "0" and a test may then set "600000"; saving again would record "0" and leave it
        // behind after the test.
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            // The value is copied into a string before setenv runs, since the pointer from getenv
            // may not outlive a change of the environment.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Reads a signal mask written as hexadecimal digits without a prefix; bit n - 1 stands for signal
// n. stoull throws when the text does not start with a number, which fails the test.
std::uint64_t mask_of(const std::string& hex) {
    return std::stoull(hex, nullptr, 16);
}

bool process_exists(int pid) {
    return fs::exists("/proc/" + std::to_string(pid));
}

std::string working_directory() {
    return fs::current_path().string();
}

// Gives each test its own record file, environment and launcher. A started double leaves one JSON
// line in the record with its pid, argv, directory and signal state, and the tests learn about the
// child from that line. What a double should do is set through env_ before the start, because the
// child takes its environment from this process.
class HelperLauncherTest : public testing::Test {
protected:
    void SetUp() override {
        record_ = dir_.path() / "record.jsonl";
        env_.set("TESSELINK_PEER_RECORD", record_.string());
        // By default a double ends without sleeping. Tests that need their children to stay alive
        // raise this before they start them.
        env_.set("TESSELINK_PEER_SLEEP_MS", "0");
    }

    // Runs while the launcher, environment and directory still exist. The signals go out in a
    // first pass and the reaping follows in a second, so the children end side by side and not one
    // after another.
    void TearDown() override {
        // Whatever still runs of ours is ended and collected by its id.
        for (const auto& line : lines()) {
            const int pid = line["pid"].get<int>();
            if (process_exists(pid)) ::kill(pid, SIGKILL);
        }
        // wait_gone needs the launcher's descriptor. A test that gave its launcher up has to
        // collect its children itself.
        if (launcher_) {
            for (const auto& line : lines()) wait_gone(line["pid"].get<int>());
        }
    }

    // Replaces the launcher of an earlier call. The new one is built before the old one is
    // destroyed, and references returned earlier are then no longer valid.
    NativeHelperLauncher& launcher(fs::path settings = kSettingsDouble) {
        launcher_ = std::make_unique<NativeHelperLauncher>(std::move(settings));
        return *launcher_;
    }

    // Reads the whole record afresh on each call. A file that does not exist yet gives an empty
    // list, as the stream fails to open; a line that is not complete JSON makes parse throw.
    std::vector<nlohmann::json> lines() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(record_);
        std::string line;
        while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
        return out;
    }

    // The record once it holds `count` lines.
    std::vector<nlohmann::json> wait_lines(std::size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            auto got = lines();
            if (got.size() >= count) return got;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The failure does not stop the caller, which gets the lines there are. Callers that index
        // the result with at() then end in an exception and do not read past its end.
        ADD_FAILURE() << "the record never reached " << count << " lines";
        return lines();
    }

    // Reaps through the launcher until the child is gone from the process table: a
    // zombie would keep its /proc entry.
    void wait_gone(int pid) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (process_exists(pid) && std::chrono::steady_clock::now() < deadline) {
            // The result of poll is not checked: the notification may already have been consumed
            // by an earlier reap, so after 100 ms the loop reaps and looks at /proc again either
            // way.
            pollfd ready{launcher_->notification_fd(), POLLIN, 0};
            ::poll(&ready, 1, 100);
            launcher_->reap();
        }
        EXPECT_FALSE(process_exists(pid)) << "child " << pid << " was not reaped";
    }

    // Members are destroyed in reverse order: first the launcher, then the environment is put
    // back, and the directory that holds the record goes last.
    TempDir dir_{"tesselink-launcher"};
    fs::path record_;
    ScopedEnvironment env_;
    std::unique_ptr<NativeHelperLauncher> launcher_;
};

TEST_F(HelperLauncherTest, SettingsPagesStartTheProgramWithThePageInTheHostsDirectory) {
    NativeHelperLauncher& helper = launcher();
    // The position in this array is the page number handed to the launcher, so the order is part
    // of what is tested: 0 is "common" and 4 is "clipboard_options".
    const char* const pages[] = {"common", "skin", "clipboard", "daily_phrase",
                                 "clipboard_options"};
    for (int page = 0; page < 5; ++page) {
        SCOPED_TRACE(pages[page]);
        ASSERT_TRUE(helper.open_settings_page(page));
        // One start adds one line, so page 2 waits for three lines and reads the one at index 2.
        const auto got = wait_lines(static_cast<std::size_t>(page) + 1);
        const nlohmann::json& line = got.at(static_cast<std::size_t>(page));
        EXPECT_EQ(line["argv"], nlohmann::json({kSettingsDouble.string(), "--page", pages[page]}));
        EXPECT_EQ(line["cwd"], working_directory());
        // Collecting the child before the next start keeps one running at a time, so the five
        // pages do not meet the limit of four children.
        wait_gone(line["pid"].get<int>());
    }
}

TEST_F(HelperLauncherTest, AChildStartsCleanInItsOwnProcessGroup) {
    NativeHelperLauncher& helper = launcher();
    // A descriptor the host left inheritable, and every reset signal ignored here.
    const int leaked = ::open(record_.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    // The descriptor was opened without O_CLOEXEC, so it would pass through exec if the launcher
    // did not deal with it. Below 3 it would take the place of a standard stream and prove nothing
    // here.
    ASSERT_GE(leaked, 3);
    constexpr int kSignals[] = {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGQUIT};
    std::vector<struct sigaction> previous(std::size(kSignals));
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        // An ignored signal stays ignored across exec, while a handler is reset to the default.
        // Ignoring is therefore the state that reaches the child unless the launcher clears it.
        sigaction(kSignals[i], &ignore, &previous[i]);
    }
    // The result is asserted only after the signal actions are restored: a failed ASSERT returns
    // at once and would leave this process ignoring these signals in later tests.
    const bool started = helper.open_settings_page(1);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], &previous[i], nullptr);
    }
    ::close(leaked);
    ASSERT_TRUE(started);

    const nlohmann::json line = wait_lines(1).at(0);
    EXPECT_EQ(line["argv"], nlohmann::json({kSettingsDouble.string(), "--page", "skin"}));
    // A process whose group id equals its own pid leads that group, so a signal sent to the host's
    // group does not reach it.
    EXPECT_EQ(line["pgid"], line["pid"]);
    EXPECT_NE(line["pgid"].get<int>(), ::getpgrp());
    // This process blocks SIGCHLD, SIGTERM and SIGINT; the child blocks nothing.
    EXPECT_EQ(mask_of(line["sigblk"]), 0u);
    const std::uint64_t ignored = mask_of(line["sigign"]);
    for (const int signal : kSignals) {
        SCOPED_TRACE(signal);
        // Signal n is bit n - 1 of the mask: SIGINT, number 2, is 0x2, and SIGTERM, number 15, is
        // 0x4000.
        EXPECT_EQ(ignored & (std::uint64_t{1} << (signal - 1)), 0u);
    }
    EXPECT_EQ(line["fds"], nlohmann::json::array());
    wait_gone(line["pid"].get<int>());
}

TEST_F(HelperLauncherTest, FourRunningChildrenRefuseAFifthUntilOneIsReaped) {
    env_.set("TESSELINK_PEER_SLEEP_MS", "600000");
    NativeHelperLauncher& helper = launcher();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(helper.open_settings_page(0)) << i;
    const auto running = wait_lines(4);
    EXPECT_FALSE(helper.open_settings_page(0));

    const int ended = running[2]["pid"].get<int>();
    ASSERT_EQ(::kill(ended, SIGKILL), 0);
    // Waits until the launcher has collected the child, so that the next start does not race with
    // the kill.
    wait_gone(ended);
    EXPECT_TRUE(helper.open_settings_page(0));
    EXPECT_EQ(wait_lines(5).size(), 5u);
    // Refused again: one collected child gave back one slot and no more.
    EXPECT_FALSE(helper.open_settings_page(0));
}

TEST_F(HelperLauncherTest, TheScreenshotToolIsRefusedWithErrnoWhenFourChildrenRun) {
    env_.set("TESSELINK_PEER_SLEEP_MS", "600000");
    env_.set("XDG_SESSION_TYPE", "x11");
    env_.set("WAYLAND_DISPLAY", std::nullopt);
    env_.set("WAYLAND_SOCKET", std::nullopt);
    env_.set("DISPLAY", ":97");
    env_.set("PATH", kScreenshotDouble.parent_path().string());
    NativeHelperLauncher& helper = launcher();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(helper.open_settings_page(3)) << i;
    // TearDown finds the children through their record lines, so the four must have written theirs
    // before the test can end.
    wait_lines(4);
    testing::internal::CaptureStderr();
    const bool started = helper.start_screenshot();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(started);
    // 11 is EAGAIN on Linux: a full set of children is reported as a resource that is short for
    // now, not as a missing program.
    EXPECT_EQ(printed, "[截图快捷键] 无法启动 gnome-screenshot --interactive (errno=11)\n");
}

TEST_F(HelperLauncherTest, AChildCollectedElsewhereFreesItsSlot) {
    // The first four run until collected here: one that ended early would be reaped
    // by the next start instead.
    env_.set("TESSELINK_PEER_SLEEP_MS", "600000");
    NativeHelperLauncher& helper = launcher();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(helper.open_settings_page(0)) << i;
    for (const auto& line : wait_lines(4)) {
        const int pid = line["pid"].get<int>();
        int status = 0;
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        // Takes the exit status away from the launcher. A later wait for this pid can only fail
        // with ECHILD, and the launcher has to count such a child as ended or its slot would stay
        // taken.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    env_.set("TESSELINK_PEER_SLEEP_MS", "0");
    helper.reap();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(helper.open_settings_page(0)) << i;
    // The eight lines include the four children collected above; wait_gone returns at once for
    // those.
    for (const auto& line : wait_lines(8)) wait_gone(line["pid"].get<int>());
}

// A loop that polls the descriptor collects children on its other turns without
// reading it: the notification stays for the poll, which reap then empties.
TEST_F(HelperLauncherTest, CollectingChildrenLeavesTheNotificationForThePoll) {
    env_.set("TESSELINK_PEER_SLEEP_MS", "600000");
    NativeHelperLauncher& helper = launcher();
    ASSERT_TRUE(helper.open_settings_page(0));
    const int pid = wait_lines(1).at(0)["pid"].get<int>();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    pollfd ready{helper.notification_fd(), POLLIN, 0};
    const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(kPatience);
    // poll takes its timeout as an int in milliseconds, hence the conversion. A result of 0 would
    // mean that the time ran out with no notification.
    ASSERT_EQ(::poll(&ready, 1, static_cast<int>(patience.count())), 1) << "no notification";
    helper.collect_children();
    EXPECT_FALSE(process_exists(pid)) << "the ended child was not collected";
    // poll reports the descriptor for as long as unread data is waiting, so a call with timeout 0
    // shows whether collect_children read it.
    EXPECT_EQ(::poll(&ready, 1, 0), 1) << "the notification was read";
    helper.reap();
    // No child is left to collect at this point, and reap must still empty the descriptor, or a
    // polling loop would wake without end.
    EXPECT_EQ(::poll(&ready, 1, 0), 0) << "reap leaves the notification";
    env_.set("TESSELINK_PEER_SLEEP_MS", "0");
    EXPECT_TRUE(helper.open_settings_page(0)) << "the slot is free again";
    wait_gone(wait_lines(2).at(1)["pid"].get<int>());
}

TEST_F(HelperLauncherTest, NoSettingsPageOpensFromAnUnusableProgramOrPage) {
    const fs::path plain = dir_.path() / "plain";
    ASSERT_TRUE(Testing::write_file(plain, "#!/bin/sh\n"));
    // The file is a readable script without an execute bit, so the permission is the one thing
    // wrong with it.
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path link = dir_.path() / "link";
    fs::create_symlink(kSettingsDouble, link);
    struct Case {
        const char* name;
        fs::path program;
        int page;
        bool said;  // the program is the cause, and a line says so
    };
    // The first four cases spoil the program and keep a good page. The last two keep a good
    // program and step just outside the page range of 0 to 4, which is refused without a message.
    const Case cases[] = {
        {"relative", "TesselinkConfig", 0, true},
        {"missing", dir_.path() / "TesselinkConfig", 0, true},
        {"a directory", dir_.path(), 0, true},
        {"not executable", plain, 0, true},
        {"page 5", kSettingsDouble, 5, false},
        {"page -1", kSettingsDouble, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeHelperLauncher& helper = launcher(c.program);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(helper.open_settings_page(c.page));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.said ? "Native Host: settings application unavailable: " + c.program.string() +
                               " (not an executable file)\n"
                         : std::string());
    }
    // An absolute link to the program is a regular executable file: the only start.
    NativeHelperLauncher& helper = launcher(link);
    ASSERT_TRUE(helper.open_settings_page(4));
    const auto got = wait_lines(1);
    wait_gone(got.at(0)["pid"].get<int>());
    // The record is shared by all the launchers of this test, so a single line also shows that
    // none of the six refused calls started a child.
    ASSERT_EQ(lines().size(), 1u);
    // The child sees the path of the link as argv[0], not the file that the link leads to.
    EXPECT_EQ(lines()[0]["argv"], nlohmann::json({link.string(), "--page", "clipboard_options"}));
}

TEST_F(HelperLauncherTest, AThreadThatReceivesSigchldCannotMakeALauncher) {
    std::string message;
    // A signal mask belongs to one thread. Unblocking SIGCHLD in a thread of its own leaves the
    // test's thread, on which the other tests build their launchers, as it was.
    std::thread thread([&] {
        sigset_t child;
        sigemptyset(&child);
        sigaddset(&child, SIGCHLD);
        pthread_sigmask(SIG_UNBLOCK, &child, nullptr);
        try {
            NativeHelperLauncher helper(kSettingsDouble);
        } catch (const std::invalid_argument& error) {
            // The exception has to be caught in the thread, since one that leaves a thread's
            // function ends the program. The join below makes the message readable without a race.
            message = error.what();
        }
    });
    thread.join();
    EXPECT_EQ(message, "Host child notifications must be blocked before threads start");
}

TEST_F(HelperLauncherTest, TheScreenshotToolRunsInHomeOnX11Only) {
    const fs::path home = dir_.path() / "home";
    fs::create_directory(home);
    struct Case {
        const char* name;
        std::optional<std::string> session;
        std::optional<std::string> wayland;
        std::optional<std::string> home;
        std::optional<std::string> want_directory;  // empty: nothing starts
    };
    // A missing session type counts as X11, and an unset or empty HOME falls back to the host's
    // directory. Either Wayland variable is enough to refuse, even when DISPLAY is set.
    const Case cases[] = {
        {"X11 with HOME", "x11", std::nullopt, home.string(), home.string()},
        {"no session type, HOME unset", std::nullopt, std::nullopt, std::nullopt,
         working_directory()},
        {"HOME empty", "x11", std::nullopt, "", working_directory()},
        {"a Wayland display", "x11", "wayland-0", home.string(), std::nullopt},
        {"a Wayland session", "wayland", std::nullopt, home.string(), std::nullopt},
    };
    // Cleared because the session that runs the tests may itself be a Wayland one.
    env_.set("WAYLAND_SOCKET", std::nullopt);
    env_.set("DISPLAY", ":97");
    // The relative entry in front must not keep the search from reaching the double's directory
    // behind it.
    env_.set("PATH", "bin:" + kScreenshotDouble.parent_path().string());
    NativeHelperLauncher& helper = launcher();
    std::size_t started = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env_.set("XDG_SESSION_TYPE", c.session);
        env_.set("WAYLAND_DISPLAY", c.wayland);
        env_.set("HOME", c.home);
        testing::internal::CaptureStderr();
        const bool ok = helper.start_screenshot();
        // Refusing to start under Wayland prints nothing, unlike a start that fails.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(ok, c.want_directory.has_value());
        if (!c.want_directory) continue;
        ++started;
        // Only cases that start something advance the counter, so the newest line is at started -
        // 1 whatever was refused before it.
        const nlohmann::json line = wait_lines(started).at(started - 1);
        EXPECT_EQ(line["argv"], nlohmann::json({kScreenshotDouble.string(), "--interactive"}));
        EXPECT_EQ(line["cwd"], *c.want_directory);
        wait_gone(line["pid"].get<int>());
    }
    EXPECT_EQ(lines().size(), started);
}

TEST_F(HelperLauncherTest, AMissingHomeDirectoryIsReportedWithItsErrno) {
    env_.set("XDG_SESSION_TYPE", "x11");
    env_.set("WAYLAND_DISPLAY", std::nullopt);
    env_.set("WAYLAND_SOCKET", std::nullopt);
    env_.set("DISPLAY", ":97");
    env_.set("PATH", kScreenshotDouble.parent_path().string());
    env_.set("HOME", (dir_.path() / "gone").string());
    NativeHelperLauncher& helper = launcher();
    testing::internal::CaptureStderr();
    const bool started = helper.start_screenshot();
    // 2 is ENOENT. A HOME that names a missing directory is an error, whereas an unset or empty
    // HOME is replaced by the host's directory.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[截图快捷键] 无法启动 gnome-screenshot --interactive (errno=2)\n");
    EXPECT_FALSE(started);
    // The refused start took no slot.
    env_.set("TESSELINK_PEER_SLEEP_MS", "600000");
    // Four more starts fit only if the failed one gave its slot back.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(helper.open_settings_page(0)) << i;
    wait_lines(4);
}

TEST_F(HelperLauncherTest, DestroyingTheLauncherLeavesARunningChildAlive) {
    env_.set("TESSELINK_PEER_SLEEP_MS", "600000");
    launcher();
    ASSERT_TRUE(launcher_->open_settings_page(0));
    const int pid = wait_lines(1).at(0)["pid"].get<int>();
    launcher_.reset();
    // Signal 0 delivers nothing and only checks that the process exists. A zombie would pass this
    // too, so the state in /proc is read as well.
    EXPECT_EQ(::kill(pid, 0), 0);
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string word;
    // Splitting at spaces finds the state as the third word as long as the program's name contains
    // no space.
    stat >> word >> word >> word;  // pid, (comm), state
    EXPECT_NE(word, "Z");
    // The parent is still this process: end and collect it by its id.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
}

}  // namespace
}  // namespace Tesselink::Linux
