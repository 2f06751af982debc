#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "resolver/proxy_discovery.h"

namespace Tesselink::Linux::Resolver {

// The directories searched for "kioslaverc", user's first: XDG_CONFIG_HOME (or
// HOME/.config) when absolute, then the absolute entries of XDG_CONFIG_DIRS
// (default "/etc/xdg"); at most 16. Empty when there is no user directory.
[[nodiscard]] std::vector<std::string> kde_config_directories(const Environment& environment);

// The decision of the merged "Proxy Settings" of every "kioslaverc" found,
// the user's entries winning, for the target host.
[[nodiscard]] ProxyDecision read_kde_proxy_settings(std::string_view host,
                                                    const Environment& environment);

// The same for one kioslaverc text alone (fuzzing).
[[nodiscard]] ProxyDecision kde_decision_from_text(std::string_view text, std::string_view host);

}  // namespace Tesselink::Linux::Resolver
