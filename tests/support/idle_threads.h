#pragma once

// Whether a process sleeps: every thread of it (all of /proc/PID/task), by the
// kernel's count of its context switches and its processor time. A thread that
// wakes sleeps again with a voluntary switch; one preempted while it runs adds an
// involuntary one. A thread that never wakes adds neither, so an idle thread shows
// 0 + 0. So does one that never sleeps on a core nobody else wants: its processor
// time shows it.

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Tesselink::Testing {

// ThreadSanitizer runs a thread of its own in every process it instruments, which
// wakes many times a second and bears the program's name. The host names every
// thread it starts, so under it a second thread with the main thread's name is
// that one, and it is left out.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerThread = true;
#else
inline constexpr bool kSanitizerThread = false;
#endif

struct ThreadSwitches {
    std::string name;
    std::uint64_t voluntary = 0;
    std::uint64_t involuntary = 0;
    std::uint64_t cpu_ticks = 0;  // user and system time, in clock ticks
};

// The user and system time of the task whose /proc/PID/task/TID/stat line is `stat`,
// in clock ticks: the 12th and 13th fields after the parenthesised name.
inline std::uint64_t stat_cpu_ticks(const std::string& stat) {
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return 0;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    for (int skipped = 0; skipped < 11; ++skipped) fields >> field;
    std::uint64_t user = 0;
    std::uint64_t system = 0;
    fields >> user >> system;
    return user + system;
}

// Every thread of `pid` now, by thread id, but the sanitizer's; empty once the
// process is gone.
inline std::map<pid_t, ThreadSwitches> thread_switches(pid_t pid) {
    std::map<pid_t, ThreadSwitches> threads;
    const std::string directory = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = ::opendir(directory.c_str());
    if (tasks == nullptr) return threads;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = directory + "/" + entry->d_name;
        ThreadSwitches switches;
        std::getline(std::ifstream(task + "/comm"), switches.name);
        std::ifstream status(task + "/status");
        constexpr std::string_view kVoluntary = "voluntary_ctxt_switches:";
        constexpr std::string_view kInvoluntary = "nonvoluntary_ctxt_switches:";
        bool read = false;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with(kVoluntary)) {
                switches.voluntary = std::strtoull(line.c_str() + kVoluntary.size(), nullptr, 10);
                read = true;
            } else if (line.starts_with(kInvoluntary)) {
                switches.involuntary =
                    std::strtoull(line.c_str() + kInvoluntary.size(), nullptr, 10);
            }
        }
        std::string stat;
        std::getline(std::ifstream(task + "/stat"), stat);
        switches.cpu_ticks = stat_cpu_ticks(stat);
        if (read) threads[std::atoi(entry->d_name)] = switches;
    }
    ::closedir(tasks);
    if (kSanitizerThread) {
        const auto main = threads.find(pid);
        if (main != threads.end()) {
            const std::string name = main->second.name;
            std::erase_if(threads, [&](const auto& thread) {
                return thread.first != pid && thread.second.name == name;
            });
        }
    }
    return threads;
}

// What the threads did in one window.
struct IdleWindow {
    struct Thread {
        pid_t tid = 0;
        std::string name;
        std::uint64_t voluntary = 0;
        std::uint64_t involuntary = 0;
        std::uint64_t cpu_ticks = 0;
        bool started = false;  // not there when the window began
        bool ended = false;    // gone when it ended
    };
    std::vector<Thread> threads;  // the main thread first, then by thread id
    int lines = 0;                // what the window's activity reported
    std::uint64_t ticks = 0;      // how long the window lasted, in clock ticks

    // "name (tid) voluntary+involuntary, N ticks" for every thread, one line each.
    [[nodiscard]] std::string table() const {
        std::ostringstream out;
        for (const Thread& thread : threads) {
            out << "  " << thread.name << " (" << thread.tid << ") " << thread.voluntary << "+"
                << thread.involuntary << ", " << thread.cpu_ticks << " ticks"
                << (thread.started ? " started" : "") << (thread.ended ? " ended" : "") << "\n";
        }
        return out.str();
    }
};

// Samples every thread of `pid`, runs `during` (which spends the window: sleeps
// or keeps a peer talking, and returns how many lines it sent), samples again.
inline IdleWindow measure_idle_window(pid_t pid, const std::function<int()>& during) {
    const auto before = thread_switches(pid);
    const auto began = std::chrono::steady_clock::now();
    IdleWindow window;
    window.lines = during();
    const auto after = thread_switches(pid);
    const auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    window.ticks = static_cast<std::uint64_t>(lasted.count()) *
                   static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK)) / 1000;
    for (const auto& [tid, now] : after) {
        IdleWindow::Thread thread{tid,           now.name, now.voluntary, now.involuntary,
                                  now.cpu_ticks, true,     false};
        if (const auto found = before.find(tid); found != before.end()) {
            thread.started = false;
            thread.voluntary -= found->second.voluntary;
            thread.involuntary -= found->second.involuntary;
            thread.cpu_ticks -= std::min(thread.cpu_ticks, found->second.cpu_ticks);
        }
        window.threads.push_back(thread);
    }
    for (const auto& [tid, then] : before) {
        if (!after.contains(tid)) window.threads.push_back({tid, then.name, 0, 0, 0, false, true});
    }
    std::sort(window.threads.begin(), window.threads.end(), [pid](const auto& a, const auto& b) {
        return (a.tid == pid) != (b.tid == pid) ? a.tid == pid : a.tid < b.tid;
    });
    return window;
}

struct IdleRule {
    // How long one window lasts when `during` is not given.
    std::chrono::milliseconds window{5000};
    // A loaded machine preempts the host now and then: the quietest of this many
    // windows counts, the first that passes ends the check.
    int attempts = 3;
    // Spends the window (for example keeps a front end talking); returns the lines
    // it sent. Empty: the window is spent asleep and sends none.
    std::function<int()> during;
    // Wake-ups a thread of this name may have per line of the window; every other
    // thread must not wake at all. The process's main thread is named after the
    // program.
    std::map<std::string, int> per_line;
    // Wake-ups beside the lines a thread of this name may have in a window.
    std::map<std::string, int> beside_lines;
    // A name in here is not checked, only shown (a thread whose own stepping
    // another change stops).
    std::vector<std::string> unchecked;
};

// How far a window is from the rule: 0 when every thread kept to it.
inline std::uint64_t idle_excess(const IdleWindow& window, const IdleRule& rule) {
    std::uint64_t excess = 0;
    for (const auto& thread : window.threads) {
        if (std::find(rule.unchecked.begin(), rule.unchecked.end(), thread.name) !=
            rule.unchecked.end())
            continue;
        if (thread.started || thread.ended) {
            ++excess;
            continue;
        }
        std::uint64_t allowed = 0;
        if (const auto found = rule.per_line.find(thread.name); found != rule.per_line.end())
            allowed += static_cast<std::uint64_t>(found->second) * window.lines;
        if (const auto found = rule.beside_lines.find(thread.name);
            found != rule.beside_lines.end())
            allowed += static_cast<std::uint64_t>(found->second);
        // Preemptions come only while a thread works, so a thread allowed no work
        // may have none; one that works may be preempted up to four times a wake.
        const std::uint64_t wakes = thread.voluntary;
        const std::uint64_t preempted = thread.involuntary;
        if (wakes > allowed) excess += wakes - allowed;
        if (preempted > 4 * allowed) excess += preempted - 4 * allowed;
        // A thread that never sleeps shows few switches or none; a tenth of the window
        // is far beyond what the wake-ups allowed here cost.
        const std::uint64_t busy = window.ticks / 10;
        if (thread.cpu_ticks > busy) excess += thread.cpu_ticks - busy;
    }
    return excess;
}

// Waits until no thread of `pid` switched for a whole second (start-up has
// settled), up to `patience`; true when it did.
inline bool wait_until_settled(pid_t pid, std::chrono::milliseconds patience) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + patience;
    const auto totals = [pid] {
        std::map<pid_t, std::uint64_t> counts;
        for (const auto& [tid, switches] : thread_switches(pid))
            counts[tid] = switches.voluntary + switches.involuntary;
        return counts;
    };
    auto before = totals();
    auto quiet_since = Clock::now();
    while (Clock::now() < deadline) {
        if (Clock::now() - quiet_since >= std::chrono::seconds(1)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (auto now = totals(); now != before) {
            before = std::move(now);
            quiet_since = Clock::now();
        }
    }
    return false;
}

// Whether every thread of `pid` keeps to `rule` in one of its windows. Prints each
// window's table and records the quietest one's figures as test properties
// "<prefix>_<thread>" (voluntary + involuntary switches).
inline ::testing::AssertionResult stays_idle(pid_t pid, const IdleRule& rule,
                                             const std::string& prefix = "idle") {
    std::optional<IdleWindow> best;
    std::uint64_t best_excess = 0;
    for (int attempt = 1; attempt <= rule.attempts; ++attempt) {
        const IdleWindow window = measure_idle_window(pid, [&] {
            if (rule.during) return rule.during();
            std::this_thread::sleep_for(rule.window);
            return 0;
        });
        if (window.threads.empty() || std::all_of(window.threads.begin(), window.threads.end(),
                                                  [](const auto& thread) { return thread.ended; }))
            return ::testing::AssertionFailure() << "the process " << pid << " is gone";
        const std::uint64_t excess = idle_excess(window, rule);
        std::cout << prefix << ", window " << attempt << " (" << window.lines
                  << " lines), voluntary+involuntary switches per thread:\n"
                  << window.table();
        if (!best || excess < best_excess) {
            best = window;
            best_excess = excess;
        }
        if (excess == 0) break;
    }
    for (const auto& thread : best->threads) {
        ::testing::Test::RecordProperty(
            prefix + "_" + thread.name + "_" + std::to_string(thread.tid),
            std::to_string(thread.voluntary + thread.involuntary));
    }
    if (best_excess == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "threads woke beyond the rule in every window; the quietest (" << best->lines
           << " lines):\n"
           << best->table();
}

}  // namespace Tesselink::Testing
