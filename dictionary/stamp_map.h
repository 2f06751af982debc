#pragma once

// The file stamps one dictionary build consulted, and the capture rule that
// ties a read to them: a build reads a file only while it still carries the
// stamp recorded before, and a later check rebuilds only when a stamp moved.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "common/file_capture.h"

namespace Tesselink::Linux {

using StampMap = std::map<std::filesystem::path, FileCapture::Stamp>;

// Records the stamp of `path` unless it is already recorded, and returns the
// recorded one: the first stamp is the one every later capture must match.
const FileCapture::Stamp& record_stamp(StampMap& stamps, const std::filesystem::path& path);

// True when every recorded file still has its stamp (true for an empty map;
// callers test emptiness first).
[[nodiscard]] bool stamps_current(const StampMap& stamps);

// The whole file, when it exists, is a regular file of at most `limit` bytes,
// carries exactly `expected` and did not change while it was read; else
// nothing. `between_chunks` runs after each chunk (tests change files there).
[[nodiscard]] std::optional<std::string> capture_stamped_file(
    const std::filesystem::path& path, const FileCapture::Stamp& expected, std::uint64_t limit,
    const std::function<void()>& between_chunks = {});

// True for a regular file by its stamp's mode.
[[nodiscard]] bool is_regular(const FileCapture::Stamp& stamp);

}  // namespace Tesselink::Linux
