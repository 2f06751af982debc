#pragma once

// This process's threads by name, read from /proc. Free of the test framework, so
// that the benchmarks find the backend's thread the same way.

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace Tesselink::X11::LoopTesting {

// The id of this process's thread named `name`; 0 when there is none.
inline pid_t thread_named(const std::string& name) {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    pid_t found = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) found = std::atoi(entry->d_name);
    }
    ::closedir(tasks);
    return found;
}

}  // namespace Tesselink::X11::LoopTesting
