#pragma once

// The progress directory of the adventure on disk: "travel-party.json" beside its
// lock file, recovery copies and temporaries. The store's jobs run its calls on
// the worker.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "adventure/progress_store.h"

namespace Tesselink::Linux {

// The storage of one progress directory; empty when the path is empty, not
// absolute or holds a NUL byte, or when a port is empty. Touches no file.
[[nodiscard]] std::shared_ptr<Adventure::ProgressStorage> make_progress_storage(
    const std::filesystem::path& directory, Adventure::Store::Ports ports);

// The file calls of one progress directory, as make_progress_storage makes them;
// empty for the paths it refuses. Touches no file.
[[nodiscard]] std::shared_ptr<Adventure::StoreFiles> make_progress_files(
    const std::filesystem::path& directory);
// The storage over `files`, which a test may wrap around the real ones; empty
// when `files` or a port is empty.
[[nodiscard]] std::shared_ptr<Adventure::ProgressStorage> make_progress_storage(
    std::shared_ptr<Adventure::StoreFiles> files, Adventure::Store::Ports ports);

// ".travel-party-<pid>-<n>.tmp", the temporary that an atomic write names.
[[nodiscard]] std::string progress_temporary_name(std::int64_t pid, std::uint64_t n);
// The process-wide number the latest temporary took (0 before the first).
[[nodiscard]] std::uint64_t last_progress_temporary_number();

}  // namespace Tesselink::Linux
