/*
 * Prepares and runs the resolver as a child process for tests. A ResolverHome writes the
 * configuration into its own directory and builds an environment that points there. The test hands
 * that environment to ask, which combines it with the argument vector from resolver_argv and
 * returns the captured run.
 */
#include "resolver/tests/resolver_support.h"

#include <unistd.h>

#include <cstdlib>

namespace Tesselink::Linux::Resolver::Testing {
namespace {

// The search resumes after the inserted value, so a value containing the token is not expanded
// again. The token must not be empty.
void replace_all(std::string& text, const std::string& token, const std::string& value) {
    for (auto at = text.find(token); at != std::string::npos;
         at = text.find(token, at + value.size())) {
        text.replace(at, token.size(), value);
    }
}

}  // namespace

ResolverHome::ResolverHome(bool configure_service_hosts) {
    // environment() exports the data directory used here as XDG_DATA_HOME, so both paths must
    // change together.
    const auto config = dir_.path() / "data/Tesselink/config/Tesselink-config.ini";
    const std::string text = configure_service_hosts
                                 ? std::string("[Speech]\nOnlineServiceHost=") + kOnlineHost +
                                       "\nUnifiedServiceHost=" + kUnifiedHost + "\n"
                                 : std::string("[Speech]\n");
    Tesselink::Testing::write_file(config, text);
}

std::string ResolverHome::expand(const std::string& text) const {
    std::string out = text;
    replace_all(out, "{home}", dir_.path().string());
    return out;
}

std::vector<std::string> ResolverHome::environment(const std::vector<std::string>& extra) const {
    std::vector<std::string> environment = {"XDG_DATA_HOME=" + (dir_.path() / "data").string(),
                                            "HOME=" + dir_.path().string()};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    }
    for (const auto& entry : extra) {
        const std::string expanded = expand(entry);
        // A later entry of the same name replaces an earlier one.
        const auto name = expanded.substr(0, expanded.find('=') + 1);
        // The name keeps its '=', so HOME= removes only that entry and not one such as HOMEPAGE=.
        // An extra entry needs an '=', since an empty name would match everything collected so
        // far.
        std::erase_if(environment, [&](const std::string& e) { return e.starts_with(name); });
        environment.push_back(expanded);
    }
    return environment;
}

std::string resolver_path(Variant variant) {
    return variant == Variant::shipped ? TESSELINK_RESOLVER_EXECUTABLE
                                       : TESSELINK_RESOLVER_TEST_EXECUTABLE;
}

std::vector<std::string> resolver_argv(Variant variant, std::vector<std::string> entries) {
    // Any other count is left alone, so a test can pass too few arguments or a fourth of its own.
    if (entries.size() == 3) entries.emplace_back(kParentToken);
    std::vector<std::string> argv = {resolver_path(variant)};
    for (auto& entry : entries) {
        replace_all(entry, kParentToken, std::to_string(::getpid()));
        argv.push_back(std::move(entry));
    }
    return argv;
}

Peers::CapturedRun ask(Variant variant, const std::vector<std::string>& entries,
                       const std::vector<std::string>& environment,
                       const Peers::CapturedRunOptions& options) {
    Peers::CapturedRunOptions run = options;
    // Replaces whatever environment the options carried.
    run.environment = environment;
    return Peers::run_captured(resolver_argv(variant, entries), run);
}

Peers::CapturedRun ask_proxy(Variant variant, const std::string& url,
                             const std::vector<std::string>& environment) {
    return ask(variant, {"--proxy-v1", url, "0"}, environment);
}

}  // namespace Tesselink::Linux::Resolver::Testing
