#include "speech/speech_program.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/executable_directory.h"
#include "common/lock_file.h"
#include "common/runtime_endpoint.h"
#include "common/stderr_line.h"
#include "speech/role/role.h"
#include "speech/runtime/activation_peer.h"
#include "speech/runtime/runtime_check.h"

namespace Tesselink::Linux::Asr {
namespace {

constexpr std::string_view kCheckRuntime = "--check-runtime";
constexpr std::string_view kHealthCheckReady = "--health-check-ready";
constexpr std::string_view kInitializationFailed =
    "TesselinkASR: native role initialization failed";
constexpr std::string_view kLockSuffix = ".lock";

int run_instance(const std::string& endpoint, SpeechComponents components) {
    LockFile lock;
    if (!lock.try_acquire(endpoint + std::string(kLockSuffix)))
        return check_activation_peer(endpoint) ? kExitOk : kExitEndpoint;
    int code = kExitSetup;
    {
        // The role goes before the lock: its destructor removes the socket file.
        auto role = std::make_shared<Role>(endpoint, std::move(components));
        code = role->run();
    }
    lock.release();
    return code;
}

int run_checked(int argc, char** argv, SpeechComponents components) {
    if (argc == 2 && std::string_view(argv[1]) == kCheckRuntime) {
        const auto result = check_runtime(executable_directory().value_or(std::filesystem::path()));
        const std::string line = result.text + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        return result.ok ? kExitOk : kExitNotReady;
    }
    const auto endpoint = runtime_endpoint_path(kActivationEndpointName);
    if (!endpoint) return kExitEndpoint;
    if (argc == 2) {
        if (std::string_view(argv[1]) != kHealthCheckReady) return kExitUsage;
        return check_activation_peer(*endpoint) ? kExitOk : kExitNotReady;
    }
    if (argc != 1) return kExitUsage;
    return run_instance(*endpoint, std::move(components));
}

}  // namespace

int run_speech_program(int argc, char** argv) {
    return run_speech_program(argc, argv, stand_in_speech_components());
}

int run_speech_program(int argc, char** argv, SpeechComponents components) {
    try {
        return run_checked(argc, argv, std::move(components));
    } catch (const std::exception&) {
        write_stderr_line(kInitializationFailed);
        return kExitSetup;
    }
}

}  // namespace Tesselink::Linux::Asr
