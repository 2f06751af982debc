#pragma once

// The CPU time a process of the tests, or one of its threads, has used, from /proc.

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace Tesselink::Testing {

// User and system time from a "stat" file of /proc; none when it cannot tell.
[[maybe_unused]] inline std::optional<std::chrono::duration<double>> cpu_time_in(
    const std::string& stat_path) {
    std::ifstream in(stat_path);
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command's closing parenthesis; utime and stime are the 12th
    // and 13th of them.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    int read = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i, ++read) {
        if (i >= 12) ticks += std::stod(field);
    }
    if (read < 13) return std::nullopt;
    return std::chrono::duration<double>(ticks / static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

// The process's user and system time so far; none when /proc cannot tell.
[[maybe_unused]] inline std::optional<std::chrono::duration<double>> process_cpu_time(pid_t pid) {
    return cpu_time_in("/proc/" + std::to_string(pid) + "/stat");
}

// The same for thread `tid` of process `pid` alone.
[[maybe_unused]] inline std::optional<std::chrono::duration<double>> thread_cpu_time(pid_t pid,
                                                                                     pid_t tid) {
    return cpu_time_in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
}

}  // namespace Tesselink::Testing
