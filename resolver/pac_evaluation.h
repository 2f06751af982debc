#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tesselink::Linux::Resolver {

// The proxy entries the auto-configuration script at `location` gives for the
// URL and its host, in order; none when the script cannot be had, evaluated,
// or its answer cannot be used. Every library opened is closed again.
[[nodiscard]] std::optional<std::vector<std::string>> evaluate_pac(std::string_view location,
                                                                   std::string_view url,
                                                                   std::string_view host);

}  // namespace Tesselink::Linux::Resolver
