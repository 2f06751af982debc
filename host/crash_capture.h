#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace Tesselink::Linux {

// Size of the metadata record left beside each minidump (little-endian, fixed
// offsets): magic, process kind, crash time in ms, pid, tid, signal, si_code,
// module offset, version text, module name, module build id.
inline constexpr std::size_t kCrashRecordSize = 368;
inline constexpr std::uint32_t kCrashRecordMagic = 0x52565101;
inline constexpr std::uint32_t kHostProcessKind = 1;

// "log/crash/linux_native" two levels above an absolute configuration file;
// empty for a relative one.
[[nodiscard]] std::filesystem::path native_crash_directory(
    const std::filesystem::path& config_file);

// From now until the process ends, a fatal signal leaves "<id>.dmp" and
// "<id>.pending" (the record) in `directory`, each published by rename. The
// directory is created with mode 0700 and refused when it grants anything to
// group or others or is not ours. True when capture is installed now or was
// before; false leaves nothing installed. Main thread, during start-up.
[[nodiscard]] bool install_crash_capture(const std::filesystem::path& directory,
                                         std::uint32_t process_kind);

// The 32 hex digits naming this process's reports; empty before installation.
[[nodiscard]] std::string crash_report_id();

}  // namespace Tesselink::Linux
