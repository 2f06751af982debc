#pragma once

namespace Tesselink::Linux {

// A host name or address literal fit to be asked about: 1..253 bytes; an IPv4
// or IPv6 literal, or ASCII letters, digits, "-" and "." in labels of 1..63
// bytes that neither start with "-" or "." nor end with "-". One trailing dot
// is allowed. `text` is NUL-terminated.
[[nodiscard]] bool valid_host_name(const char* text);

}  // namespace Tesselink::Linux
