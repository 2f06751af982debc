#pragma once

#include <filesystem>
#include <optional>

namespace Tesselink::Linux {

// The parent of the target of "/proc/self/exe"; none when the link cannot be
// read or its target does not fit in 4095 bytes. Both programs find their
// installed files beside themselves through it. Any thread.
[[nodiscard]] std::optional<std::filesystem::path> executable_directory();

}  // namespace Tesselink::Linux
