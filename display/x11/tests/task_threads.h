#pragma once

// Threads by name and how often they ran, read from /proc. Free of the test
// framework, so that the benchmarks find the backend's thread the same way.

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace Tesselink::X11::LoopTesting {

// When thread `tid` of the process whose /proc directory is `process` started, in
// clock ticks after boot; nullopt once it is gone.
inline std::optional<std::uint64_t> thread_start_ticks(const std::string& process,
                                                       const std::string& tid) {
    std::ifstream stat("/proc/" + process + "/task/" + tid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The name, in parentheses, may hold spaces; the fields after it start with the
    // state, and the start time is the 20th of them.
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(name_end + 1));
    std::string field;
    for (int i = 0; i < 20; ++i) {
        if (!(fields >> field)) return std::nullopt;
    }
    return std::strtoull(field.c_str(), nullptr, 10);
}

// The id of the thread named `name` in the process whose /proc directory is `process`
// ("self" or a pid); 0 when there is none. A thread a library starts from one of ours
// bears its creator's name until it names itself, and keeps it when its own name is too
// long for the kernel: pango's "[pango] FcFontSetSort" and "[pango] FcFontSetMatch",
// which a drawing thread starts and which end once the fonts are sorted. The creator
// started before any of them, so the earliest bearer is the one.
inline pid_t thread_named_in(const std::string& process, const std::string& name) {
    const std::string directory = "/proc/" + process + "/task";
    DIR* tasks = ::opendir(directory.c_str());
    if (tasks == nullptr) return 0;
    pid_t found = 0;
    std::uint64_t found_start = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(directory + "/" + entry->d_name + "/comm");
        std::string line;
        if (!std::getline(comm, line) || line != name) continue;
        const auto start = thread_start_ticks(process, entry->d_name);
        if (!start) continue;
        const pid_t tid = std::atoi(entry->d_name);
        if (found == 0 || *start < found_start || (*start == found_start && tid < found)) {
            found = tid;
            found_start = *start;
        }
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
