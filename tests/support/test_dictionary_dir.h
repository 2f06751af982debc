/*
 * The constructor makes a fresh folder under /tmp and fills it from the dict folder below
 * TESSELINK_BUILD_DIR, and the destructor deletes it. path() and file() lead into that folder,
 * while built() names the original in the build tree, for reading or comparing.
 */
#pragma once

// A private copy of the built dictionaries for one test: system files are
// linked, user dictionaries copied, so a test can learn and save freely.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace ZyTest {

class TestDictionaryDir {
public:
    TestDictionaryDir() {
        const char* build = std::getenv("TESSELINK_BUILD_DIR");
        source_ = std::filesystem::path(build ? build : ".") / "dict";
        // mkdtemp writes the chosen name over the six X, so the template has to be a writable
        // array.
        char tmpl[] = "/tmp/zyengine-test-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        std::error_code error;
        if (!std::filesystem::is_directory(source_, error)) {
            // ADD_FAILURE marks the test as failed without ending it, so the test body still runs,
            // on an empty folder.
            ADD_FAILURE() << "built dictionaries missing: " << source_
                          << " (set TESSELINK_BUILD_DIR)";
            return;
        }
        for (const auto& entry : std::filesystem::directory_iterator(source_)) {
            const auto name = entry.path().filename().string();
            if (name.find("user") != std::string::npos || name.starts_with("website") ||
                name.starts_with("mail"))
                std::filesystem::copy_file(entry.path(), dir_ / name);
            else
                std::filesystem::create_symlink(entry.path(), dir_ / name);
        }
    }
    // remove_all deletes the links themselves and does not follow them, so the built dictionaries
    // stay.
    ~TestDictionaryDir() { std::filesystem::remove_all(dir_); }
    TestDictionaryDir(const TestDictionaryDir&) = delete;
    TestDictionaryDir& operator=(const TestDictionaryDir&) = delete;

    [[nodiscard]] std::string path() const { return dir_.string(); }
    [[nodiscard]] std::string file(const std::string& name) const { return (dir_ / name).string(); }
    [[nodiscard]] std::string built(const std::string& name) const {
        return (source_ / name).string();
    }

private:
    std::filesystem::path source_;
    std::filesystem::path dir_;
};

}  // namespace ZyTest
