/*
 * Gives the statistics tests a temporary directory of their own and byte-exact access to the files
 * in it. A test derives from StatisticsDirectory, plants files with write_file, runs the code
 * under test, and then compares contents and directory entries.
 */
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace Tesselink::Linux::StatisticsTesting {

// 36 bytes each, like the generations the outside program writes.
inline const std::string kGenerationA = "aaaaaaaa-0000-4000-8000-000000000001";
inline const std::string kGenerationB = "bbbbbbbb-0000-4000-8000-000000000002";

// The generation is inserted without escaping, so it must hold no quotes or backslashes.
inline std::string preferences_text(const std::string& generation, int retention_days = 365) {
    return "{\"version\":1,\"enabled\":true,\"generation\":\"" + generation +
           "\",\"retention_days\":" + std::to_string(retention_days) + "}";
}

// Returns void because ASSERT_TRUE needs that; a failure here ends this helper, not the calling
// test.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened gives nullopt, an empty one an empty string.
inline std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> entries_of(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted for comparison.
    std::sort(names.begin(), names.end());
    return names;
}

// A private temporary directory with local time pinned to UTC.
class StatisticsDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tesselink-stats-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        directory_ = root_ / "statistics";
        std::filesystem::create_directory(directory_);
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::filesystem::path root_;
    std::filesystem::path directory_;
};

}  // namespace Tesselink::Linux::StatisticsTesting
