// The settings application and gnome-screenshot as the helper launcher starts them:
// built under both names, it appends one JSON line to $TESSELINK_PEER_RECORD with its
// argv, working directory, process and process-group ids, the "SigBlk" and "SigIgn"
// masks from /proc and the descriptors from 3 up it inherited (with their targets),
// then sleeps $TESSELINK_PEER_SLEEP_MS milliseconds and exits 0. The line is written
// with one append, so doubles started together never interleave.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace {

std::string status_line(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            const std::size_t value = line.find_first_not_of(" \t", name.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    return "unknown";
}

// Read before anything of ours is opened; the listing's own descriptor is left out.
nlohmann::json inherited_descriptors() {
    nlohmann::json list = nlohmann::json::array();
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr) return list;
    const int own = ::dirfd(directory);
    while (const dirent* entry = ::readdir(directory)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd < 3 || fd == own) continue;
        std::error_code error;
        const auto target =
            std::filesystem::read_symlink("/proc/self/fd/" + std::string(entry->d_name), error);
        list.push_back({{"fd", fd}, {"target", error ? std::string() : target.string()}});
    }
    ::closedir(directory);
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    nlohmann::json record;
    record["fds"] = inherited_descriptors();
    record["argv"] = nlohmann::json::array();
    for (int i = 0; i < argc; ++i) record["argv"].push_back(argv[i]);
    std::error_code error;
    record["cwd"] = std::filesystem::current_path(error).string();
    record["pid"] = ::getpid();
    record["pgid"] = ::getpgrp();
    record["sigblk"] = status_line("SigBlk");
    record["sigign"] = status_line("SigIgn");

    if (const char* path = std::getenv("TESSELINK_PEER_RECORD"); path != nullptr && *path) {
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return 1;
        const std::string line = record.dump() + "\n";
        const bool whole =
            ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(fd);
        if (!whole) return 1;
    }
    if (const char* sleep = std::getenv("TESSELINK_PEER_SLEEP_MS"); sleep != nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::strtoll(sleep, nullptr, 10)));
    }
    return 0;
}
