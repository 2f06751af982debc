#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace Tesselink::Storage {

// Replaces the file at path with bytes so that a reader sees either the old or
// the new content, never a part: a temporary file beside the target (path plus
// ".XXXXXX") is written, flushed with fsync and renamed over the target, and
// the directory is synced. An existing target keeps its permission bits; a new
// one gets new_file_mode. On failure the temporary file is removed and the
// target is untouched. Any thread; the caller serialises writers of one path.
[[nodiscard]] bool write_file_atomically(const std::string& path, std::string_view bytes,
                                         mode_t new_file_mode = 0600);

}  // namespace Tesselink::Storage
