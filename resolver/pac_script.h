#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Tesselink::Linux::Resolver {

inline constexpr std::size_t kMaxPacScript = 1048576;

// The script of a "file://" location (host empty or "localhost"): the path
// percent-decoded strictly, no "?", "#" or decoded zero byte, a regular file
// of 1..1048576 bytes (symbolic links followed). None on any failure.
[[nodiscard]] std::optional<std::string> read_pac_file(std::string_view location);

// The path read_pac_file opens for a location, or none (fuzzing and tests).
[[nodiscard]] std::optional<std::string> pac_file_path(std::string_view location);

// The script of an "http://" or "https://" location through libcurl opened at
// run time: no proxy, no redirects, HTTP(S) only, verified peer and host, 3 s
// to connect and 5 s in all; a 2xx answer whose body is 1..1048576 bytes
// without a zero byte. None on any failure; libcurl is closed again.
[[nodiscard]] std::optional<std::string> fetch_pac_script(std::string_view location);

// libcurl's write callback: appends size * count bytes to the std::string at
// `script`; 0 (libcurl aborts) when it would pass 1048576 bytes.
std::size_t curl_append_body(char* bytes, std::size_t size, std::size_t count,
                             void* script) noexcept;

}  // namespace Tesselink::Linux::Resolver
