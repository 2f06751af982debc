#pragma once

// A private directory under the system temporary directory that holds the
// staged copies of one dictionary mapping. The mapping shares it; the last
// handle removes it with everything in it.

#include <filesystem>
#include <memory>
#include <string_view>

namespace Tesselink::Linux {

class StagingDirectory {
public:
    // A fresh directory made by mkdtemp from `name_template` (ending in
    // "XXXXXX") in std::filesystem::temp_directory_path(); empty when it
    // cannot be made. Never throws.
    [[nodiscard]] static std::shared_ptr<StagingDirectory> create(std::string_view name_template);

    explicit StagingDirectory(std::filesystem::path path);
    // Removes the directory recursively; errors are ignored.
    ~StagingDirectory();
    StagingDirectory(const StagingDirectory&) = delete;
    StagingDirectory& operator=(const StagingDirectory&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace Tesselink::Linux
