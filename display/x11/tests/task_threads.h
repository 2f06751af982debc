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

// The id of this process's thread named `name`; 0 when there is none.
inline pid_t thread_named(const std::string& name) {
    return thread_named_in("self", name);
}

// How often the thread `tid` of process `pid` was switched out, voluntarily or not;
// nullopt once the thread is gone.
inline std::optional<std::uint64_t> context_switches(pid_t pid, pid_t tid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) +
                         "/status");
    std::string line;
    std::uint64_t total = 0;
    int seen = 0;
    while (std::getline(status, line)) {
        // "voluntary_ctxt_switches:" and "nonvoluntary_ctxt_switches:"
        const auto colon = line.find("ctxt_switches:");
        if (colon == std::string::npos) continue;
        total += std::strtoull(line.c_str() + colon + 14, nullptr, 10);
        ++seen;
    }
    if (seen != 2) return std::nullopt;
    return total;
}

}  // namespace Tesselink::X11::LoopTesting
