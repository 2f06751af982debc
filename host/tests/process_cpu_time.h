#pragma once

// The CPU time a process of the tests has used, from /proc.

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace Tesselink::Testing {

// The process's user and system time so far; none when /proc cannot tell.
[[maybe_unused]] inline std::optional<std::chrono::duration<double>> process_cpu_time(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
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

}  // namespace Tesselink::Testing
