#pragma once

// Runs one test case again in a process of its own, started from a directory
// that holds a link to this test binary and the resolver program file the case
// chose, since the resolver client looks for the program beside the executable.

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace Tesselink::Linux::Asr::Testing {

enum class ResolverFile {
    real,            // a copy of TesselinkASRResolver
    fake,            // a copy of the double whose reply the environment chooses
    symbolic_link,   // a link to a copy of the real program
    foreign_owner,   // a copy of the real program owned by user 65534
    group_writable,  // a copy of the real program with group write permission
};

// In the test process: runs the current case again from a fresh directory with
// `file` as the resolver program, checks it passed, and answers true (the case is
// done). In that second process: answers false, and the case goes on.
[[nodiscard]] bool run_in_own_directory(ResolverFile file);

// The directory the case runs from in the second process.
[[nodiscard]] std::filesystem::path own_directory();

// Runs `io` until `done` holds or the (scaled) deadline passes; whether it held.
bool run_until(boost::asio::io_context& io, const std::function<bool()>& done,
               std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Whether `pid` still exists, as a running process or a zombie.
[[nodiscard]] bool process_exists(int pid);

// The logs the fake resolver wrote into `directory`: one entry per run, its
// lines (the argument vector, then "fds: ...").
[[nodiscard]] std::vector<std::vector<std::string>> fake_runs(
    const std::filesystem::path& directory);

}  // namespace Tesselink::Linux::Asr::Testing
