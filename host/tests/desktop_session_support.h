#pragma once

// The host's desktop tests reach the shared session helpers by their old names.

#include "tests/peers/child_process.h"

namespace Tesselink::Linux::DesktopTesting {

using Peers::ChildProcess;
using Peers::read_line;
using Peers::run_program;
using Peers::start_and_read;

}  // namespace Tesselink::Linux::DesktopTesting
