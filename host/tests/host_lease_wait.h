/*
 * Polls a directory every 10 ms until a file named linux-host-*.lease is there or the patience
 * runs out.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace Tesselink::Linux::Testing {

// The host's lease file appears once its loop has confirmed the health endpoint.
inline bool wait_for_lease(const std::filesystem::path& directory,
                           std::chrono::steady_clock::duration patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        // With the error code, a directory that cannot be opened yet gives an empty range instead
        // of an exception, and the next round tries again.
        for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
            const std::string name = entry.path().filename().string();
            // The ending keeps out the lock file, whose name goes on with .owner.
            if (name.starts_with("linux-host-") && name.ends_with(".lease")) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace Tesselink::Linux::Testing
