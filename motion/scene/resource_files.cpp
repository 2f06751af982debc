/*
 * Finds a numbered resource file inside a directory and reads whole files under a size limit.
 * resource_file_path checks number, file type, location and size before it returns a canonical
 * path, which read_file_bytes can then open. Failures come back as an empty result, not as an
 * exception for a file system error.
 */
#include "motion/scene/resource_files.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace Tesselink::Scene {

std::string resource_file_name(std::uint32_t number) {
    char name[32];
    // Number 7 gives "resource_007.data".
    std::snprintf(name, sizeof name, "resource_%03u.data", number);
    return name;
}

std::optional<std::string> resource_file_path(const std::string& directory, std::uint32_t number,
                                              std::uint64_t min_size, std::uint64_t max_size) {
    namespace fs = std::filesystem;
    if (number < kFirstResource || number > kLastResource) return std::nullopt;
    std::error_code error;
    const fs::path path = fs::path(directory) / resource_file_name(number);
    // symlink_status does not follow links, so a link to a regular file is refused here.
    const auto link_status = fs::symlink_status(path, error);
    if (error || !fs::is_regular_file(link_status)) return std::nullopt;
    const fs::path parent = fs::canonical(path.parent_path(), error);
    if (error) return std::nullopt;
    const fs::path home = fs::canonical(directory, error);
    // Both sides are canonical, so a trailing slash or ".." in the directory's spelling does not
    // make them differ.
    if (error || parent != home) return std::nullopt;
    const auto size = fs::file_size(path, error);
    if (error || size < min_size || size > max_size) return std::nullopt;
    const fs::path canonical = fs::canonical(path, error);
    if (error) return std::nullopt;
    return canonical.generic_string();
}

std::string read_file_bytes(const std::string& path, std::uint64_t max_size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    // A failed seek makes tellg return -1, which this test refuses along with an empty file.
    if (end <= 0 || static_cast<std::uint64_t>(end) > max_size) return {};
    std::string bytes(static_cast<std::size_t>(end), '\0');
    in.seekg(0, std::ios::beg);
    in.read(bytes.data(), end);
    // A file that shrank after it was measured gives a short read and counts as unreadable.
    if (!in || in.gcount() != end) return {};
    return bytes;
}

}  // namespace Tesselink::Scene
