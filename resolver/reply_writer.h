#pragma once

#include <cstddef>

namespace Tesselink::Linux::Resolver {

// Writes the whole block to standard output, the program's only writer of it:
// interrupted writes are repeated; a full pipe is waited on in 10 ms polls for
// at most 1 second from the call. False when not every byte went out.
[[nodiscard]] bool write_reply(const char* bytes, std::size_t length);

}  // namespace Tesselink::Linux::Resolver
