#pragma once

// Threads by name and how often they ran, read from /proc. Free of the test
// framework, so that the benchmarks find the backend's thread the same way.

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace Tesselink::X11::LoopTesting {

// The id of the thread named `name` in the process whose /proc directory is `process`
// ("self" or a pid); 0 when there is none.
inline pid_t thread_named_in(const std::string& process, const std::string& name) {
    const std::string directory = "/proc/" + process + "/task";
    DIR* tasks = ::opendir(directory.c_str());
    if (tasks == nullptr) return 0;
    pid_t found = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(directory + "/" + entry->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) found = std::atoi(entry->d_name);
    }
    ::closedir(tasks);
    return found;
}

// The id of the thread named `name` of process `pid` (0: this process); 0 when
// there is none.
inline pid_t thread_named(const std::string& name, pid_t pid = 0) {
    return thread_named_in(pid == 0 ? std::string("self") : std::to_string(pid), name);
}

// How many threads the process whose /proc directory is `process` has; 0 when its
// task directory cannot be read.
inline int thread_count_in(const std::string& process) {
    DIR* tasks = ::opendir(("/proc/" + process + "/task").c_str());
    if (tasks == nullptr) return 0;
    int count = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(tasks);
    return count;
}

// How often a thread was switched out: when it went to sleep, and when the scheduler
// took the processor away while it ran.
struct ContextSwitches {
    std::uint64_t voluntary = 0;
    std::uint64_t nonvoluntary = 0;
};

// The switches of thread `tid` of process `pid` so far; nullopt once the thread is gone.
inline std::optional<ContextSwitches> context_switches(pid_t pid, pid_t tid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) +
                         "/status");
    constexpr std::string_view kVoluntary = "voluntary_ctxt_switches:";
    constexpr std::string_view kNonvoluntary = "nonvoluntary_ctxt_switches:";
    std::optional<std::uint64_t> voluntary;
    std::optional<std::uint64_t> nonvoluntary;
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(kVoluntary)) {
            voluntary = std::strtoull(line.c_str() + kVoluntary.size(), nullptr, 10);
        } else if (line.starts_with(kNonvoluntary)) {
            nonvoluntary = std::strtoull(line.c_str() + kNonvoluntary.size(), nullptr, 10);
        }
    }
    if (!voluntary || !nonvoluntary) return std::nullopt;
    return ContextSwitches{*voluntary, *nonvoluntary};
}

}  // namespace Tesselink::X11::LoopTesting
