#pragma once

// Files a fuzz target writes its input to, in a private directory of the run.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

// Removed with everything in it when the fuzzer exits.
struct FuzzDirectory {
    explicit FuzzDirectory(const char* name) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~FuzzDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    FuzzDirectory(const FuzzDirectory&) = delete;
    FuzzDirectory& operator=(const FuzzDirectory&) = delete;

    // A new file each time: truncating one with data makes ext4 flush it on close.
    [[nodiscard]] std::string write(const std::string& name, std::string_view bytes) const {
        const std::filesystem::path file = path / name;
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }

    std::filesystem::path path;
};
