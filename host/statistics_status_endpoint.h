#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace Tesselink::Linux {

// "tesselink-stats-" and the first 40 hex digits of the SHA-256 of the
// lexically normal statistics directory; any client can compute it.
[[nodiscard]] std::string statistics_endpoint_name(const std::filesystem::path& directory);

// The one JSON line every connection receives, "\n" included.
[[nodiscard]] std::string statistics_status_line(std::int64_t last_accepted, bool writer_failed);

// The local socket through which programs of the same user learn whether the
// statistics writer works. Owned and used by one thread at a time (the
// statistics tasks); never blocks, never reports: a failed opening just leaves
// nothing to connect to.
class StatisticsStatusEndpoint {
public:
    StatisticsStatusEndpoint();
    // Closes the socket, removes its file while it is still ours, releases the lease.
    ~StatisticsStatusEndpoint();
    StatisticsStatusEndpoint(const StatisticsStatusEndpoint&) = delete;
    StatisticsStatusEndpoint& operator=(const StatisticsStatusEndpoint&) = delete;

    // Takes the lease and listens on the directory's endpoint. Call once.
    void open(const std::filesystem::path& directory);

    // Answers up to 8 waiting connections with `line`, closing each.
    void serve(const std::string& line);

    [[nodiscard]] bool listening() const;
    // The listening socket, readable while a connection waits; -1 when none.
    [[nodiscard]] int descriptor() const;
    // Path of the bound socket; empty when none was bound.
    [[nodiscard]] const std::string& socket_path() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux
