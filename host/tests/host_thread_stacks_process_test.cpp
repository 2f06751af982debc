// Every thread of a running host with its windows up has an alternate signal stack
// of its own, so a stack overflow on any of them still reaches the crash handler.

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "display/x11/tests/task_threads.h"
#include "host/tests/host_window_fixture.h"
#include "host/tests/scoped_asan_option.h"
#include "host/tests/thread_alt_stack_probe.h"

namespace Tesselink::Linux {
namespace {

using namespace std::chrono_literals;

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
constexpr char kPanelTitle[] = "Tesselink Native Panel";
constexpr char kMenuTitle[] = "Tesselink Native Menu";
constexpr int kDown = 0xff54;
constexpr int kReturn = 0xff0d;

std::string comm_of(pid_t pid, const std::string& tid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/task/" + tid + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

class HostThreadStacks : public HostWindowProcess {
protected:
    void SetUp() override {
        HostWindowProcess::SetUp();
        // AddressSanitizer's own stacks would hide a thread started without ours.
        asan_option_.emplace("use_sigaltstack=0");
    }
    void TearDown() override {
        asan_option_.reset();
        HostWindowProcess::TearDown();
    }

    std::optional<ScopedAsanOption> asan_option_;
};

TEST_F(HostThreadStacks, EveryNamedThreadOfAHostWithItsWindowsHasItsOwnSignalStack) {
    if (!Testing::kCanProbeAltStacks) GTEST_SKIP() << "the probe reads x86-64 registers";
    // The symbol panel's shortcut, Ctrl+Shift+Z, is off unless enabled.
    write_preferences("[Key]\nEnableExeSymbol=1\n");
    auto host = start_host();
    auto peer = attach_peer();
    const std::string generation = handshake(*peer);
    ASSERT_FALSE(generation.empty());
    keep_alive(*peer);
    ASSERT_TRUE(activate_at_caret(*peer, 300, 420));
    ASSERT_TRUE(ping_until(*peer, [&] { return shown(Present::kToolbarTitle).has_value(); }));
    EXPECT_EQ(snapshot_head(type(*peer, generation, "nihao")).second, base64_encode("你好"));
    ASSERT_TRUE(ping_until(*peer, [&] { return shown(Present::kCandidateTitle).has_value(); }));
    (void)tap(*peer, generation, kEscape);
    ASSERT_TRUE(ping_until(*peer, [&] { return !shown(Present::kCandidateTitle).has_value(); }));
    const pid_t pid = host->pid();
    // Three from the toolbar's menu first, a right click on the toolbar with no other
    // window open yet: its entries run 设置属性, 更换皮肤, 皮肤设置, 符号, 剪贴板, 手写, 工具箱,
    // 状态栏编辑器, …, 软键盘, and the first Down selects the first.
    struct MenuPanel {
        const char* name;
        int downs;
        const char* thread;  // the worker it starts; none for the toolbox
    };
    const MenuPanel menu_panels[] = {
        {"handwriting", 6, "tl-handwriting"},
        {"toolbox", 7, nullptr},
        {"status-bar editor", 8, "tl-toolbar-edit"},
    };
    // The editor can take a panel's text: the handwriting panel starts its worker only then.
    ASSERT_TRUE(peer->command("send NATIVE_PANEL_TARGET:" + std::string(kContext) + ":" +
                              generation + ":1"));
    for (const MenuPanel& panel : menu_panels) {
        SCOPED_TRACE(panel.name);
        const auto toolbar = shown(Present::kToolbarTitle);
        ASSERT_TRUE(toolbar);
        ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(toolbar->x + toolbar->width / 2),
                           std::to_string(toolbar->y + toolbar->height / 2), "click", "3"}),
                  0);
        ASSERT_TRUE(ping_until(*peer, [&] { return shown(kMenuTitle).has_value(); }));
        for (int i = 0; i < panel.downs; ++i) (void)tap(*peer, generation, kDown);
        (void)tap(*peer, generation, kReturn);
        ASSERT_TRUE(ping_until(*peer, [&] {
            return !shown(kMenuTitle).has_value() && shown(kPanelTitle).has_value();
        }));
        if (panel.thread != nullptr) {
            ASSERT_TRUE(ping_until(*peer, [&] {
                return X11::LoopTesting::thread_named_in(std::to_string(pid), panel.thread) != 0;
            }));
        }
        // Each holds the pointer until a press elsewhere takes it down: one in the
        // corner away from the toolbar, so that the next right click reaches the toolbar.
        const int far_x = toolbar->x < 640 ? 1275 : 4;
        const int far_y = toolbar->y < 400 ? 795 : 4;
        ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(far_x), std::to_string(far_y),
                           "click", "1"}),
                  0);
        ASSERT_TRUE(ping_until(*peer, [&] { return !shown(kPanelTitle).has_value(); }));
    }

    // The panels the front end's panel line opens, each once, so that the workers
    // they start are there to probe (a panel starts its worker when first opened).
    for (const char* panel : {"Clipboard", "Keyboard"}) {
        SCOPED_TRACE(panel);
        ASSERT_TRUE(peer->command(std::string("send NATIVE_PANEL_OPEN:") + panel + ":" + kContext +
                                  ":" + generation));
        ASSERT_TRUE(ping_until(*peer, [&] { return shown(kPanelTitle).has_value(); }));
    }
    ASSERT_TRUE(ping_until(*peer, [&] {
        return X11::LoopTesting::thread_named_in(std::to_string(pid), "tl-clipboard") != 0;
    }));
    // The symbol panel through its shortcut, Ctrl+Shift+Z typed on the front end.
    constexpr int kShiftControl = 1 | 4;
    (void)key(*peer, generation, 'z', true, kShiftControl);
    (void)key(*peer, generation, 'z', false, kShiftControl);
    ASSERT_TRUE(ping_until(*peer, [&] {
        return X11::LoopTesting::thread_named_in(std::to_string(pid), "tl-symbols") != 0;
    }));

    const std::string main_name = comm_of(pid, std::to_string(pid));
    std::set<std::string> probed;
    DIR* tasks = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    ASSERT_NE(tasks, nullptr);
    std::vector<std::string> tids;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] != '.') tids.emplace_back(entry->d_name);
    }
    ::closedir(tasks);
    for (const std::string& tid : tids) {
        const std::string name = comm_of(pid, tid);
        if (name.empty()) continue;  // gone since the listing
        // A thread that bears the main thread's name is one nobody named: a library's,
        // started from the main thread, or ThreadSanitizer's own background thread,
        // which no program can give a stack.
        if (kThreadSanitizer && tid != std::to_string(pid) && name == main_name) continue;
        SCOPED_TRACE(name + " (" + tid + ")");
        Testing::AltStack stack;
        Testing::AltStackProbe probe = Testing::AltStackProbe::NotWaiting;
        // A thread busy for a while (the display thread drawing the panels just
        // opened, on a loaded machine) is asked again until it waits.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (probe == Testing::AltStackProbe::NotWaiting &&
               std::chrono::steady_clock::now() < deadline) {
            probe = Testing::probe_alt_stack(std::stoi(tid), &stack);
            if (probe == Testing::AltStackProbe::NotWaiting) std::this_thread::sleep_for(1ms);
        }
        // A thread that ended meanwhile (a font-sorting helper pango started) has
        // nothing to probe.
        if (probe == Testing::AltStackProbe::Failed &&
            !std::filesystem::exists("/proc/" + std::to_string(pid) + "/task/" + tid)) {
            continue;
        }
        ASSERT_EQ(probe, Testing::AltStackProbe::Read);
        EXPECT_TRUE(stack.enabled);
        EXPECT_GE(stack.size, 16u * 1024u);
        probed.insert(name);
    }
    for (const char* name :
         {"tl-x11", "tl-serial", "tl-signals", "tl-skin-watch", "tl-skin-prepare",
          "tl-daily-phrase", "tl-clipboard", "tl-symbols", "tl-handwriting", "tl-toolbar-edit"}) {
        EXPECT_TRUE(probed.contains(name)) << name << " was not among the host's threads";
    }
    EXPECT_TRUE(ping_until(*peer, [] { return true; })) << "the host still answers";
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(host->wait_exit(kPatience), 0);
}

}  // namespace
}  // namespace Tesselink::Linux
