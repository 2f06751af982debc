/*
 * Makes a uniquely named temporary directory with mkdtemp and ties its life to a shared object,
 * whose destructor removes the whole tree.
 */
#include "dictionary/staging_directory.h"

#include <stdlib.h>

#include <string>
#include <system_error>
#include <vector>

namespace Tesselink::Linux {

std::shared_ptr<StagingDirectory> StagingDirectory::create(std::string_view name_template) {
    try {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error) return nullptr;
        const std::string text = (base / std::string(name_template)).string();
        // mkdtemp writes the chosen name over the template, so it needs a writable buffer with its
        // own terminating zero.
        std::vector<char> name(text.begin(), text.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) return nullptr;
        return std::make_shared<StagingDirectory>(std::filesystem::path(name.data()));
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Takes over the directory at `path`, which will be deleted with its contents.
StagingDirectory::StagingDirectory(std::filesystem::path path) : path_(std::move(path)) {}

StagingDirectory::~StagingDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace Tesselink::Linux
