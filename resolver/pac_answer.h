#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tesselink::Linux::Resolver {

inline constexpr std::size_t kMaxPacEntries = 16;

// The entries of a FindProxyForURL answer ("PROXY h:1; DIRECT"), in order:
// "direct://", or "http://", "https://", "socks5://" or "socks4://" and the
// item's argument. None for an unknown kind, an empty item, a missing or
// unexpected argument, no entry or more than 16. One trailing ";" adds nothing.
[[nodiscard]] std::optional<std::vector<std::string>> parse_pac_answer(std::string_view answer);

}  // namespace Tesselink::Linux::Resolver
