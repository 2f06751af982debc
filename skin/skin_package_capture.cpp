/*
 * Finds the package file that belongs to a skin identifier and reads it whole, or reads just
 * enough of it to learn its identifier and name. The search first tries file names built from the
 * identifier in each directory, then goes through the packages of those directories and compares
 * the identifier stored inside. Whatever is chosen goes through one reader, which checks owner,
 * permissions and size on the open descriptor and compares the file's status before and after the
 * read. A missing package gives an empty result, while a refused or changing file is reported by
 * exception.
 */
#include "skin/skin_package_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "common/file_capture.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "skin/byte_order.h"
#include "skin/icu_text.h"
#include "skin/native_skin_source_records.h"
#include "skin/skin_file.h"

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kGlassSkinId = "builtin.glass.portable";
constexpr std::size_t kSkinIdLength = 32;
constexpr std::size_t kHeaderProbe = Skin::kNativeHeaderSize;  // 656
constexpr std::size_t kGuidOffset = 16;
constexpr std::size_t kGuidWidth = 32;
constexpr std::size_t kNameOffset = 48;
constexpr std::size_t kNameWidth = 64;

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Exactly 32 hex digits of either case. Since nothing else passes, a file name built from an
// accepted identifier cannot contain a slash or lead out of its directory.
bool is_skin_id(std::string_view text) {
    if (text.size() != kSkinIdLength) return false;
    for (const char c : text) {
        if (!is_hex_digit(c)) return false;
    }
    return true;
}

std::string upper_hex(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string lower_hex(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

UniqueFd open_package(const std::filesystem::path& path) {
    int fd;
    do {
        // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; callers refuse
        // anything but a regular file afterwards.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

// Owned by the effective user or by root.
bool owned_by_us(const struct stat& status) {
    return status.st_uid == ::geteuid() || status.st_uid == 0;
}

// The folder `directory` leads to, links followed, belongs to another user.
bool foreign_directory(const std::filesystem::path& directory) {
    struct stat status {};
    return ::stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           !owned_by_us(status);
}

// The folder `directory` leads to, links followed, is one only this user controls.
bool trusted_directory(const std::filesystem::path& directory) {
    struct stat status {};
    return ::stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           trusted_skin_status(status);
}

SkinPackageCapture capture_path(const std::filesystem::path& path, std::uint64_t byte_bound,
                                const std::shared_ptr<Skin::ResourceAdmission>& admission,
                                const SkinPackageCaptureHooks& hooks) {
    auto revision = std::make_shared<NativeHostPackageRevision>();
    revision->path = path;
    // Fills in the revision's status as well, so path, bytes and status in the result describe the
    // same version. If the read throws, nothing is returned.
    auto bytes =
        read_skin_package(path, byte_bound, admission, &revision->status, hooks.after_first_fstat);
    return {path, std::move(bytes), std::move(revision)};
}

}  // namespace

bool trusted_skin_status(const struct stat& status) {
    const bool owner_trusted = owned_by_us(status);
    // Group write access is accepted only for the effective group: mode 0664 passes with the
    // user's own group and fails with another, while 0666 fails in either case.
    const bool group_writes = (status.st_mode & S_IWGRP) != 0 && status.st_gid != ::getegid();
    return owner_trusted && !group_writes && (status.st_mode & S_IWOTH) == 0;
}

bool same_file_identity(const struct stat& a, const struct stat& b) {
    // The file stamp's own comparison, less the mode, which a chmod may change
    // without touching the content.
    auto identity = [](const struct stat& status) {
        FileCapture::Stamp stamp = FileCapture::Stamp::from_stat(status);
        stamp.mode = 0;
        return stamp;
    };
    return identity(a) == identity(b);
}

std::shared_ptr<std::string> read_skin_package(
    const std::filesystem::path& path, std::uint64_t byte_bound,
    const std::shared_ptr<Skin::ResourceAdmission>& admission, struct stat* status,
    const std::function<void(const std::filesystem::path&)>& after_first_fstat) {
    // The checks and the read share this one descriptor, so the file that was checked is the file
    // that is read even if the path is replaced meanwhile.
    const UniqueFd fd = open_package(path);
    struct stat first {};
    if (!fd.valid() || ::fstat(fd.get(), &first) != 0 || !S_ISREG(first.st_mode))
        throw std::runtime_error(kSkinPackageReadFailed);
    // Tested before the general trust check, which would refuse the same file with a less specific
    // text.
    if (!owned_by_us(first)) throw std::runtime_error(kSkinPackageForeignOwner);
    // The sign is tested before the cast, because a negative size would turn into a huge unsigned
    // one.
    if (!trusted_skin_status(first) || first.st_size < 0 ||
        static_cast<std::uint64_t>(first.st_size) > byte_bound) {
        throw std::runtime_error(kSkinPackageReadFailed);
    }
    if (after_first_fstat) after_first_fstat(path);
    const auto size = static_cast<std::uint64_t>(first.st_size);
    // The memory is admitted at full size before any content is read. For an empty file the loop
    // below does not run and the result is an empty string.
    auto buffer = Skin::make_admitted_filled_string(admission, size, '\0');
    if (!buffer) throw std::runtime_error(kSkinPackageAdmissionFailed);
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd.get(), buffer->data() + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended before the size seen at first, so it shrank during the read.
        if (got <= 0) throw std::runtime_error(kSkinPackageTruncated);
        done += static_cast<std::uint64_t>(got);
    }
    struct stat again {};
    struct stat by_path {};
    // The descriptor reveals a file that was rewritten in place; the path reveals one that was
    // replaced, for instance by a rename, which leaves the open file's content as it was.
    if (::fstat(fd.get(), &again) != 0 || ::stat(path.c_str(), &by_path) != 0 ||
        !same_file_identity(first, again) || !same_file_identity(first, by_path)) {
        throw std::runtime_error(kSkinPackageChanged);
    }
    if (status != nullptr) *status = by_path;
    return buffer;
}

SkinPackageCapture capture_skin_package(std::string_view id, const SkinPackageLocations& locations,
                                        std::uint64_t byte_bound,
                                        const std::shared_ptr<Skin::ResourceAdmission>& admission,
                                        const SkinPackageCaptureHooks& hooks) {
    if (byte_bound == 0 || byte_bound > kMaxSkinPackageBound) {
        throw std::invalid_argument(kSkinPackageBoundRequired);
    }
    // A fixed file wins over the identifier, which is not even looked at; a caller that cares has
    // to compare the stored one itself.
    if (!locations.skin_file.empty()) {
        return capture_path(locations.skin_file, byte_bound, admission, hooks);
    }
    // Neither the default skin nor the glass skin has a package file, so both give the empty
    // result.
    if (id.empty() || equal_ignoring_ascii_case(id, kGlassSkinId)) return {};
    if (!is_skin_id(id)) return {};

    const std::string upper = upper_hex(id);
    // Names are compared exactly on a case-sensitive file system, so the spelling asked for is
    // tried first, then all upper and all lower case. Other mixtures are left to the search by
    // content below.
    const std::array<std::string, 3> names = {std::string(id) + kSkinPackageExtension,
                                              upper + kSkinPackageExtension,
                                              lower_hex(id) + kSkinPackageExtension};
    // A folder of another user with the package by name: what the refusal says when
    // no trusted place has it.
    bool foreign_folder_holds = false;
    for (const auto& directory : locations.directories) {
        const bool trusted = trusted_directory(directory);
        // A folder that is untrusted for another reason than its owner is passed over silently.
        // Foreign ones are probed only until one holds the package, as one is enough for the
        // refusal.
        if (!trusted && (foreign_folder_holds || !foreign_directory(directory))) continue;
        for (const auto& name : names) {
            const std::filesystem::path path = directory / name;
            if (hooks.on_status) hooks.on_status(path);
            std::error_code error;
            const auto found = std::filesystem::status(path, error);
            if (error || !std::filesystem::is_regular_file(found)) continue;
            if (!trusted) {
                // Only noted and not thrown yet, since a later trusted directory may still hold
                // the package.
                foreign_folder_holds = true;
                break;
            }
            // The first match by name is final: if reading it fails, the exception leaves the
            // function and no later directory is tried.
            return capture_path(path, byte_bound, admission, hooks);
        }
    }
    // Catches packages whose file name differs from their identifier. Directory order still
    // decides, and within a directory the sorted path order.
    for (const auto& directory : locations.directories) {
        for (const auto& path : list_skin_packages(directory)) {
            // A package that cannot be read, or changes while it is read, is not
            // the one asked for as far as this search can tell; try the next.
            try {
                // Stored identifiers come back in upper case, hence the comparison with that form.
                // An unreadable file yields an empty one, which cannot match.
                if (read_package_identity(path, byte_bound, admission).id != upper) continue;
                return capture_path(path, byte_bound, admission, hooks);
            } catch (const std::runtime_error&) {
                continue;
            }
        }
    }
    // Reached only when both searches have failed, so a usable copy elsewhere takes precedence
    // over this refusal.
    if (foreign_folder_holds) throw std::runtime_error(kSkinFolderForeignOwner);
    return {};
}

std::vector<std::filesystem::path> list_skin_packages(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> found;
    if (!trusted_directory(directory)) return found;
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    if (error) return found;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        const std::filesystem::path& path = it->path();
        // The comparison is case-sensitive, so a file ending in ".VELSKIN" is not listed.
        if (path.extension() != kSkinPackageExtension) continue;
        std::error_code type_error;
        // The entry's own type is enough for ordinary files. Links and unknown types need a
        // further status call that follows the path, and a dangling link is dropped there.
        auto type = it->symlink_status(type_error).type();
        if (type_error || type == std::filesystem::file_type::symlink ||
            type == std::filesystem::file_type::unknown ||
            type == std::filesystem::file_type::none) {
            type = std::filesystem::status(path, type_error).type();
            if (type_error) continue;
        }
        if (type == std::filesystem::file_type::regular) found.push_back(path);
    }
    // Directory iteration has no defined order; sorting makes the choice between several matching
    // packages repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

std::wstring skin_display_name(std::u16string_view text) {
    std::wstring name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // Joins the two halves: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                // The extra increment then skips the second half, which would otherwise be looked
                // at again as an unpaired one.
                const char32_t point = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                       (static_cast<char32_t>(text[i + 1]) - 0xDC00);
                name.push_back(static_cast<wchar_t>(point));
                ++i;
            }
            continue;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) continue;
        if (unit < 0x20) continue;
        name.push_back(static_cast<wchar_t>(unit));
    }
    return name;
}

SkinPackageIdentity read_package_identity(
    const std::filesystem::path& path, std::uint64_t byte_bound,
    const std::shared_ptr<Skin::ResourceAdmission>& admission) {
    std::uint64_t size = 0;
    std::array<unsigned char, kHeaderProbe> header{};
    std::size_t got = 0;
    {
        const UniqueFd fd = open_package(path);
        struct stat status {};
        if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
            !trusted_skin_status(status) || status.st_size < 0 ||
            static_cast<std::uint64_t>(status.st_size) > byte_bound) {
            return {};
        }
        size = static_cast<std::uint64_t>(status.st_size);
        ssize_t read_now;
        do {
            read_now = ::read(fd.get(), header.data(), header.size());
        } while (read_now < 0 && errno == EINTR);
        // Fewer than four bytes cannot hold either signature tested below. A short read is
        // otherwise still acceptable for a theme archive, which may be smaller than the probe.
        if (read_now < 4) return {};
        got = static_cast<std::size_t>(read_now);
    }

    // The signature of a ZIP local file header. The identifier lies inside the archive, so the
    // whole file has to be read and admitted, at far greater cost than the native header.
    if (header[0] == 'P' && header[1] == 'K' && header[2] == 3 && header[3] == 4) {
        auto file = read_skin_package(path, byte_bound, admission, nullptr);
        const auto archive = Skin::admit_skin_file(std::move(file), 0, nullptr, admission);
        if (!archive || !is_skin_id(archive->guid)) return {};
        const auto name = Skin::IcuText::from_utf8(archive->name);
        // A name that is not valid text is left empty without giving up the identifier.
        return {upper_hex(archive->guid), name ? skin_display_name(*name) : std::wstring()};
    }

    const std::uint32_t magic = Skin::load_le32(header.data());
    // The native format needs the complete header and at least one byte after it, so a file of
    // exactly 656 bytes is refused.
    if (got != kHeaderProbe || size <= kHeaderProbe || magic != Skin::kNativeSkinMagic) return {};
    const std::string guid = Storage::encode_utf8(
        Skin::decode_legacy_text(kGuidWidth, header.data() + kGuidOffset, false));
    // The field is decoded text and may hold anything, so it is checked before it is used as an
    // identifier.
    if (!is_skin_id(guid)) return {};
    return {upper_hex(guid), skin_display_name(Skin::decode_legacy_text(
                                 kNameWidth, header.data() + kNameOffset, true))};
}

}  // namespace Tesselink::Linux
