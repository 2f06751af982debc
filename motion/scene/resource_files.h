#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Tesselink::Scene {

// Resource numbers a skin may use.
inline constexpr std::uint32_t kFirstResource = 1;
inline constexpr std::uint32_t kLastResource = 999;

// "resource_" + the number in three digits + ".data".
[[nodiscard]] std::string resource_file_name(std::uint32_t number);

// The canonical path (with "/" separators) of resource `number` in `directory`:
// a regular file, not itself a symbolic link, directly in the directory, of
// min_size to max_size bytes. Empty when any of that fails. Any thread.
[[nodiscard]] std::optional<std::string> resource_file_path(const std::string& directory,
                                                            std::uint32_t number,
                                                            std::uint64_t min_size,
                                                            std::uint64_t max_size);

// The whole file; empty when it cannot be read, is longer than max_size or is empty.
[[nodiscard]] std::string read_file_bytes(const std::string& path, std::uint64_t max_size);

}  // namespace Tesselink::Scene
