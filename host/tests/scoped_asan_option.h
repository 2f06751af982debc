#pragma once

// One more AddressSanitizer option for the programs a test starts, for as long as the
// guard lives; the environment's own options are put back when it goes.

#include <cstdlib>
#include <optional>
#include <string>

namespace Tesselink::Linux {

class ScopedAsanOption {
public:
    explicit ScopedAsanOption(const std::string& option) {
        const char* options = std::getenv("ASAN_OPTIONS");
        if (options != nullptr) saved_ = options;
        const std::string kept = saved_.value_or("");
        ::setenv("ASAN_OPTIONS", (kept + (kept.empty() ? "" : ":") + option).c_str(), 1);
    }
    ~ScopedAsanOption() {
        if (saved_) {
            ::setenv("ASAN_OPTIONS", saved_->c_str(), 1);
        } else {
            ::unsetenv("ASAN_OPTIONS");
        }
    }
    ScopedAsanOption(const ScopedAsanOption&) = delete;
    ScopedAsanOption& operator=(const ScopedAsanOption&) = delete;

private:
    std::optional<std::string> saved_;
};

}  // namespace Tesselink::Linux
