#pragma once

// Starting the real resolver program from tests: a private home with the
// service hosts configured, an exact environment and descriptor 3.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/peers/child_process.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux::Resolver::Testing {

inline constexpr const char* kOnlineHost = "asr.tesselink.test";
inline constexpr const char* kUnifiedHost = "api.tesselink.test";
inline constexpr const char* kDirectBlock = "PIP1\ndirect://\n.\n";
inline constexpr const char* kConfigurationUnavailable = "PIE1\nconfiguration_unavailable\n.\n";
inline constexpr const char* kPacUnavailable = "PIE1\npac_unavailable\n.\n";
inline constexpr const char* kParentToken = "{parent}";

// A scratch home: its data directory holds preferences naming both service
// hosts (or none). "{home}" in environment entries becomes its path.
class ResolverHome {
public:
    explicit ResolverHome(bool configure_service_hosts = true);
    [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }
    // XDG_DATA_HOME, HOME, the sanitizer options of this process, then `extra`.
    [[nodiscard]] std::vector<std::string> environment(
        const std::vector<std::string>& extra = {}) const;
    [[nodiscard]] std::string expand(const std::string& text) const;

private:
    Tesselink::Testing::TempDir dir_{"resolver"};
};

enum class Variant { shipped, test };

// The program path of a variant.
[[nodiscard]] std::string resolver_path(Variant variant);

// The program's argument vector: its path, then `entries` with "{parent}"
// standing for this process's id (appended when only three entries are given).
[[nodiscard]] std::vector<std::string> resolver_argv(Variant variant,
                                                     std::vector<std::string> entries);

// Runs the program to its end.
[[nodiscard]] Peers::CapturedRun ask(Variant variant, const std::vector<std::string>& entries,
                                     const std::vector<std::string>& environment,
                                     const Peers::CapturedRunOptions& options = {});

// A proxy question about `url` ("--proxy-v1 URL 0 PARENT").
[[nodiscard]] Peers::CapturedRun ask_proxy(Variant variant, const std::string& url,
                                           const std::vector<std::string>& environment);

}  // namespace Tesselink::Linux::Resolver::Testing
