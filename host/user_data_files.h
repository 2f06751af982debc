#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/atomic_file.h"

namespace Tesselink::Linux::UserData {

// What local data initialisation needs from outside. Every member is called on
// the thread that runs the initialisation; an empty member takes the one of
// default_ports().
struct Ports {
    // One finished message line without its line feed, for a problem the start
    // goes on past.
    std::function<void(std::string_view line)> report;
    // Wall clock in seconds since the epoch; stamps the markers.
    std::function<std::int64_t()> now;
    // Called right before every change to the file system (a directory made, a
    // temporary created, a file placed or removed). Tests stop the process here.
    std::function<void()> before_change;
};

// Ports of a real start: report writes the line and a line feed to standard
// error in one call, now reads the wall clock, before_change does nothing.
[[nodiscard]] Ports default_ports();

// Receives the open descriptor of a temporary file and writes the content;
// throws std::runtime_error to give up.
using Writer = std::function<void(int fd)>;

// Throws std::runtime_error(message) when condition is false.
void require(bool condition, const char* message);

// Writes all of text to fd; "user-data write failed" when a write fails or
// writes nothing. Interrupted writes are repeated.
void write_all(int fd, std::string_view text);

// Copies everything readable from source to target in 65536-byte pieces;
// "user-data source read failed" or "user-data write failed".
void copy_descriptor(int source, int target);

// True when both paths exist and hold the same bytes. Streams both files.
[[nodiscard]] bool files_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// Every non-hidden regular file below directory, recursively, sorted. Symbolic
// links and hidden entries are skipped; hidden directories are not entered. An
// absent path or one that is not a directory gives an empty list.
[[nodiscard]] std::vector<std::filesystem::path> list_regular_files(
    const std::filesystem::path& directory);

// Removes path and everything below it; ignores every error.
void remove_tree_quietly(const std::filesystem::path& path) noexcept;

// Whether a file name is one of our publication temporaries: a name followed by
// ".native-" (or the clipboard panel's ".clipboard-ui-") and six letters or digits.
[[nodiscard]] bool is_publication_temporary(std::string_view name);

// The marker document as published: object with "completedAtUtc" set from
// now_seconds, members sorted, four-space indentation, UTF-8, line feed at the
// end. Throws the JSON library's error for text that is not valid UTF-8.
[[nodiscard]] std::string marker_text(nlohmann::json document, std::int64_t now_seconds);

// The file operations that write into the data root. Each file appears under
// its final name complete or not at all: it is written to a temporary beside
// the target (target + ".native-XXXXXX", mode 0600), synced as its durability
// asks (by default the content and then the directory, so that it also
// survives a power cut), and renamed over the target (replace) or hard-linked
// to it (preserve, never overwriting).
// Failures throw std::runtime_error with a "user-data ..." message, or the
// file-system library's error; the target is then unchanged.
class Files {
public:
    explicit Files(Ports ports);
    ~Files();
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    // True when the new file now stands at target; false when preserve found
    // something there already. With Durability::content the target's directory
    // is synced by the next sync_directories().
    [[nodiscard]] bool publish(const std::filesystem::path& target, const Writer& writer,
                               bool preserve,
                               Storage::Durability durability = Storage::Durability::full);

    // Publishes a copy of source, which must be a regular file (a symbolic link
    // is refused: "user-data source is not a readable regular file").
    [[nodiscard]] bool copy_file_atomic(const std::filesystem::path& source,
                                        const std::filesystem::path& target, bool preserve,
                                        Storage::Durability durability = Storage::Durability::full);

    // Syncs, once each, the directories that publications with
    // Durability::content placed files in since the last call; "user-data sync
    // failed" when one cannot be synced.
    void sync_directories();

    // Publishes marker_text(document, now) at path, replacing it, its content
    // synced as every user-data file's is.
    void marker(const std::filesystem::path& path, nlohmann::json document);

    // Copies, in preserve mode, each file of list_regular_files(source) to the
    // same relative path below target when nothing is there yet.
    void copy_missing_files(const std::filesystem::path& source,
                            const std::filesystem::path& target);

    // create_directories with the change hook called first when path is missing.
    void make_directories(const std::filesystem::path& path);

    // Creates a unique directory (mode 0700) from a template ending in
    // "XXXXXX"; empty path on failure.
    [[nodiscard]] std::filesystem::path make_private_directory(
        const std::filesystem::path& pattern);

    // Removes publication temporaries (and, with staging_prefix, directories
    // whose name starts with it and has six more characters) left by a start
    // that was killed. Only called under the lock of the phase that makes them.
    void remove_leftovers(const std::filesystem::path& directory, bool recursive,
                          std::string_view staging_prefix = {});

    void report(const std::string& line);
    void before_change();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux::UserData
