#pragma once

// XDG_RUNTIME_DIR pointed at a private directory (mode 0700) for one test, and
// put back afterwards, so that runtime endpoints of the test meet nobody else's.

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace Tesselink::Testing {

class PrivateRuntimeDir {
public:
    PrivateRuntimeDir() : dir_("tl-run") {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
        ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    }
    ~PrivateRuntimeDir() {
        if (saved_)
            ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    PrivateRuntimeDir(const PrivateRuntimeDir&) = delete;
    PrivateRuntimeDir& operator=(const PrivateRuntimeDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    std::optional<std::string> saved_;
};

}  // namespace Tesselink::Testing
