#pragma once

// A process's threads by name, read from /proc. Free of the test framework, so
// that the benchmarks find the backend's thread the same way.

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace Tesselink::X11::LoopTesting {

// The id of the thread named `name` of process `pid` (0: this process); 0 when
// there is none.
inline pid_t thread_named(const std::string& name, pid_t pid = 0) {
    const std::string directory =
        "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/task";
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

}  // namespace Tesselink::X11::LoopTesting
