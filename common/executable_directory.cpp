#include "common/executable_directory.h"

#include <unistd.h>

#include <array>
#include <string>

namespace Tesselink::Linux {

std::optional<std::filesystem::path> executable_directory() {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 1 || length >= static_cast<ssize_t>(buffer.size())) return std::nullopt;
    return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)))
        .parent_path();
}

}  // namespace Tesselink::Linux
