// The paths and identities the host takes from its environment, with every
// variable set from the input (values separated by NUL bytes): the
// configuration path from XDG_DATA_HOME and HOME, endpoint paths from
// XDG_RUNTIME_DIR, and both health roles' variables.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/native_config_path.h"
#include "common/runtime_endpoint.h"
#include "fuzz/fuzz_files.h"
#include "host/health_lines.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void set_or_unset(const char* name, const std::vector<std::string>& values, std::size_t index) {
    if (index < values.size()) {
        ::setenv(name, values[index].c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux;
    // The runtime directory always lies below this private one, so that a
    // fuzzed value never makes the endpoint directory anywhere else.
    static const FuzzDirectory runtime("tesselink-environment-fuzz");
    std::vector<std::string> values(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            values.emplace_back();
        } else {
            values.back().push_back(static_cast<char>(data[i]));
        }
    }
    if (values[0].find("..") != std::string::npos) return 0;
    const std::string runtime_dir = runtime.path.string() + "/" + values[0];
    ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    set_or_unset("XDG_DATA_HOME", values, 1);
    set_or_unset("HOME", values, 2);
    set_or_unset("TESSELINK_CANDIDATE_HEALTH_ENDPOINT", values, 3);
    set_or_unset("TESSELINK_CANDIDATE_HEALTH_CHALLENGE", values, 4);
    set_or_unset("TESSELINK_CANDIDATE_RUNTIME_ID", values, 5);
    set_or_unset("TESSELINK_ENGINE_HOST_HEALTH_ENDPOINT", values, 6);
    set_or_unset("TESSELINK_ENGINE_HOST_HEALTH_CHALLENGE", values, 7);
    set_or_unset("TESSELINK_ENGINE_HOST_RUNTIME_ID", values, 8);

    const std::string config = native_config_path();
    if (!config.empty()) {
        const std::filesystem::path path(config);
        check(path.is_absolute() && path == path.lexically_normal());
        check(config.ends_with("/Tesselink/config/Tesselink-config.ini"));
    }

    for (const std::string& name : {std::string("Tesselink_ime_v1"), values.back()}) {
        const auto endpoint = runtime_endpoint_path(name);
        if (!endpoint) continue;
        check(endpoint->starts_with(runtime.path.string() + "/"));
        check(endpoint->size() <= 64 + 35 || *endpoint == name);
        check(endpoint->find("/tesselink/") != std::string::npos);
    }

    for (const HealthRole role : {HealthRole::candidate, HealthRole::engine_host}) {
        const HealthIdentity identity = health_identity_from_environment(role);
        if (!identity.valid()) continue;
        check(valid_health_word(identity.endpoint) && valid_health_word(identity.challenge));
        check(valid_runtime_id(identity.runtime_id));
    }
    return 0;
}
