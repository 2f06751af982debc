#pragma once

// The host's desktop tests reach the shared session helpers by their old names.

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/peers/child_process.h"

namespace Tesselink::Linux::DesktopTesting {

using Peers::ChildProcess;
using Peers::read_line;
using Peers::run_program;
using Peers::start_and_read;

// A private session bus listening at `socket`, its address exported as
// DBUS_SESSION_BUS_ADDRESS; nullopt when dbus-daemon did not start.
inline std::optional<std::string> start_session_bus(ChildProcess& bus, const std::string& socket) {
    auto address = start_and_read(bus, {"dbus-daemon", "--session", "--nofork",
                                        "--print-address={fd}", "--address=unix:path=" + socket});
    if (address) ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    return address;
}

}  // namespace Tesselink::Linux::DesktopTesting
