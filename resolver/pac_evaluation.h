#pragma once

#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tesselink::Linux::Resolver {

// pacparser's error printer type, and the one handed to it: prints nothing.
using PacErrorPrinter = int (*)(const char* format, va_list arguments);
int silent_pac_error_printer(const char* format, va_list arguments);

// The proxy entries the auto-configuration script at `location` gives for the
// URL and its host, in order; none when the script cannot be had, evaluated,
// or its answer cannot be used. Every library opened is closed again.
[[nodiscard]] std::optional<std::vector<std::string>> evaluate_pac(std::string_view location,
                                                                   std::string_view url,
                                                                   std::string_view host);

}  // namespace Tesselink::Linux::Resolver
