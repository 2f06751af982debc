#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "skin/resource_admission.h"

// Installed skin packages: ".velskin" files named after their skin identifier
// in an ordered list of directories, or one fixed skin file. Nothing here keeps
// state or writes to standard error; any thread may call it.
namespace Tesselink::Linux {

inline constexpr std::uint64_t kMaxSkinPackageBound = 134217728;  // 128 MiB
inline constexpr char kSkinPackageExtension[] = ".velskin";

inline constexpr char kSkinPackageBoundRequired[] = "bounded package capture required";
inline constexpr char kSkinPackageReadFailed[] = "skin package read/size admission failed";
inline constexpr char kSkinPackageForeignOwner[] = "skin package owned by another user";
inline constexpr char kSkinFolderForeignOwner[] = "skin package folder owned by another user";
inline constexpr char kSkinPackageAdmissionFailed[] = "skin package construction admission failed";
inline constexpr char kSkinPackageTruncated[] = "skin package capture truncated";
inline constexpr char kSkinPackageChanged[] = "skin package changed during capture";

struct SkinPackageLocations {
    std::filesystem::path skin_file;                 // when set, captured whatever id is asked for
    std::vector<std::filesystem::path> directories;  // searched in this order
};

// The identity of one captured version of a package file.
struct NativeHostPackageRevision {
    std::filesystem::path path;
    struct stat status {};  // stat of path, taken once the content was read consistently
};

// All fields empty: no package file belongs to the identifier (not an error).
struct SkinPackageCapture {
    std::filesystem::path path;          // as opened
    std::shared_ptr<std::string> bytes;  // admitted; an empty file is an empty string
    std::shared_ptr<NativeHostPackageRevision> revision;
};

struct SkinPackageIdentity {
    std::string id;     // 32 upper-case hex digits; empty for a file that is no package
    std::wstring name;  // one wchar_t per code point
};

// Places where tests step into a capture. Each runs on the capturing thread.
struct SkinPackageCaptureHooks {
    std::function<void(const std::filesystem::path&)> on_status;  // each status() by name
    // After the first fstat of a read by capture, before the content is read.
    std::function<void(const std::filesystem::path&)> after_first_fstat;
};

// The status of a package or a skins folder (what its path leads to) that only
// this user controls: owned by the effective user or by root (installed skins),
// and writable by nobody else (no write bit for others, nor for a group other
// than the user's own). Anything else may hold another local user's bytes and is
// never read.
[[nodiscard]] bool trusted_skin_status(const struct stat& status);

// Same device, inode, size, modification and change time (to the nanosecond).
[[nodiscard]] bool same_file_identity(const struct stat& a, const struct stat& b);

// The bytes of the one package file that belongs to `id` (UTF-8), read within
// `byte_bound` (1..kMaxSkinPackageBound, else std::invalid_argument, before
// any file is touched) and paid for by `admission` (may be null). A folder that
// is not trusted is passed over as if absent. Throws std::runtime_error with
// one of the texts above when the file it settled on cannot be read
// consistently or is not trusted, and when no trusted place holds the package
// but a folder of another user has one by its name (never read).
[[nodiscard]] SkinPackageCapture capture_skin_package(
    std::string_view id, const SkinPackageLocations& locations, std::uint64_t byte_bound,
    const std::shared_ptr<Skin::ResourceAdmission>& admission,
    const SkinPackageCaptureHooks& hooks = {});

// The whole regular file at `path`, trusted and consistent with itself: never an
// empty pointer, std::runtime_error instead (kSkinPackageForeignOwner when the
// file belongs to another user). `status` (may be null) receives the
// stat of `path` after the read.
[[nodiscard]] std::shared_ptr<std::string> read_skin_package(
    const std::filesystem::path& path, std::uint64_t byte_bound,
    const std::shared_ptr<Skin::ResourceAdmission>& admission, struct stat* status,
    const std::function<void(const std::filesystem::path&)>& after_first_fstat = {});

// The package files of one directory ("*.velskin", regular or a link to a
// regular file), sorted by path; none in a folder that is not trusted. Never
// throws for file-system errors.
[[nodiscard]] std::vector<std::filesystem::path> list_skin_packages(
    const std::filesystem::path& directory);

// The identifier and display name stored in a package, without preparing it.
// Empty for an unreadable or foreign file; exceptions of reading a theme
// archive whole pass through.
[[nodiscard]] SkinPackageIdentity read_package_identity(
    const std::filesystem::path& path, std::uint64_t byte_bound,
    const std::shared_ptr<Skin::ResourceAdmission>& admission);

// A display name as code points: surrogate pairs joined, unpaired surrogates
// and units below U+0020 dropped.
[[nodiscard]] std::wstring skin_display_name(std::u16string_view text);

}  // namespace Tesselink::Linux
