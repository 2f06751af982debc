#pragma once

#include <string_view>

namespace Tesselink {

// Writes `line` and a newline to standard error in one write, so that lines of
// different threads never interleave. `line` carries no newline of its own.
// Any thread; failures are ignored (there is nowhere left to report them).
void write_stderr_line(std::string_view line);

}  // namespace Tesselink
