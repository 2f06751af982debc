#pragma once

namespace Tesselink::Linux {

// Exit codes of TesselinkHost; each failed start has its own.
enum class HostExit : int {
    stopped = 0,             // the loop stopped on request
    local_data = 2,          // local data initialisation failed, or no dictionary directory
    engine = 3,              // the engine session could not be created
    line_server = 4,         // the front-end endpoint could not start
    signal_mask = 5,         // the signal mask could not be set
    loop = 6,                // the loop failed, or the readiness notification did
    exception = 7,           // an exception left a start-up step
    ownership = 8,           // another host owns the installation, or health failed to start
    skin = 9,                // skin preferences, skin watch or display backend unavailable
    user_dictionaries = 12,  // the user dictionaries did not settle
    installation = 13,       // the executable's own directory cannot be read
    bad_command_line = 64,
};

[[nodiscard]] constexpr int exit_status(HostExit code) {
    return static_cast<int>(code);
}

}  // namespace Tesselink::Linux
