/*
 * Compares the directory the helper returns with the parent of the link target of /proc/self/exe,
 * and checks that the running binary really lies in it.
 */
#include "common/executable_directory.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(ExecutableDirectory, IsTheAbsoluteDirectoryOfThisBinary) {
    const auto directory = Tesselink::Linux::executable_directory();
    ASSERT_TRUE(directory.has_value());
    EXPECT_TRUE(directory->is_absolute());
    EXPECT_EQ(*directory, std::filesystem::read_symlink("/proc/self/exe").parent_path());
    EXPECT_TRUE(std::filesystem::is_regular_file(
        *directory / std::filesystem::read_symlink("/proc/self/exe").filename()));
}

}  // namespace
