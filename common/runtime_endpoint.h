#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Tesselink::Linux {

// Path of the endpoint `name` in "$XDG_RUNTIME_DIR/tesselink", creating that
// sub-directory (mode 0700) when needed. None unless XDG_RUNTIME_DIR is an
// absolute path reached without symbolic links, owned by the effective uid with
// mode 0700, and "$XDG_RUNTIME_DIR/tesselink" is at most 64 bytes long.
// A name that already is one file directly inside that sub-directory is given
// back unchanged; every other name becomes "<dir>/e-" plus the first 32 hex
// digits of its SHA-256, so peers find the endpoint by applying the same rule.
// Touches the file system and the environment only; safe from any thread.
[[nodiscard]] std::optional<std::string> runtime_endpoint_path(std::string_view name);

// Why runtime_endpoint_path refuses every name, for one line of a message:
// "XDG_RUNTIME_DIR is not set", "runtime path too long: N bytes, at most 64
// (<dir>/tesselink)", "runtime directory unusable: <dir> (not a private
// directory of this user)"; empty when the directory is usable.
[[nodiscard]] std::string runtime_directory_problem();

// Makes `path` free for a new listening socket. True when nothing is there or a
// dead socket of the effective uid was removed; false when somebody listens on
// it, it is not our socket, or it changed while we looked.
[[nodiscard]] bool remove_stale_socket(const std::string& path);

}  // namespace Tesselink::Linux
