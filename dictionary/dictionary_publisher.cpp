/*
 * Copies a primary and a companion file into a staging directory, renames that to its final name
 * and then replaces the selection record, so a failure before the last step leaves the earlier
 * selection as it was. Each copy is checked against its entry's MD5, and the selection carries the
 * manifest's SHA-256, which ties the records together. Only the commit runs under the caller's
 * lock; keep_going is polled during the copying and between steps. Apart from publishing, the code
 * keeps the schedule and client identifier, and finds the effective generation: the desired one
 * first, then the installed files.
 */
#include "dictionary/dictionary_publisher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include <openssl/rand.h>

#include "common/atomic_file.h"
#include "common/ini_codec.h"
#include "common/json_values.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "dictionary/dictionary_file_primitives.h"
#include "dictionary/dictionary_store.h"
#include "dictionary/utc_text.h"

namespace Tesselink::Linux::DictionaryStorage {

namespace {

namespace fs = std::filesystem;
namespace Json = Asr::JsonValues;

constexpr std::string_view kScheduleFile = "snapshots/schedule.json";
constexpr std::string_view kClientIdentityFile = "client_identity";

using Descriptor = UniqueFd;

// Removes the staging directory on every way out, unless it has been renamed
// away (then the status no longer shows the directory it made).
class StagingGuard {
public:
    // Device and inode identify the directory this publication made, so the destructor leaves
    // alone anything else that has since taken the same path.
    StagingGuard(fs::path path, const struct stat& status)
        : path_(std::move(path)), device_(status.st_dev), inode_(status.st_ino) {}
    ~StagingGuard() {
        struct stat now {};
        if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_) {
            std::error_code ignored;
            fs::remove_all(path_, ignored);
        }
    }
    // A copy going out of scope first would delete the directory while it is still being filled.
    StagingGuard(const StagingGuard&) = delete;
    StagingGuard& operator=(const StagingGuard&) = delete;

private:
    fs::path path_;
    dev_t device_;
    ino_t inode_;
};

// MD5s are compared as text with the lower-case output of md5_of_file, so upper-case digits could
// never match. Demanding 32 digits also rules out an empty MD5, which would equal the empty result
// of a failed hash.
bool usable_entry(const GenerationFile& entry) {
    return is_usable_version(entry.version) && is_lower_hex(entry.md5, 32) &&
           entry.byte_count >= 1 && entry.byte_count <= kMaxDictionaryFileBytes;
}

// `manifest` must be the exact text written to manifest.json: the hash covers its bytes, so even a
// changed space would break the match. The path is relative to the store's root and must agree
// with final_dir in publish_generation.
std::string selection_text(std::string_view id, std::string_view manifest) {
    return "{\"generation\":" + json_string(id) + ",\"kind\":" + json_string(kKindCoreCommon) +
           ",\"manifest\":" +
           json_string("artifacts/core_common/" + std::string(id) + "/manifest.json") +
           ",\"manifest_sha256\":" + json_string(hex_digest(manifest, DigestAlgorithm::sha256)) +
           ",\"schema_version\":1}";
}

// Saves the old selection as the previous one, replaces it, then syncs the directory. Runs inside
// run_locked, so that no other publisher changes the selection between the read of the old text
// and the write of the new one.
bool commit_selection(const fs::path& root, const fs::path& selection_path,
                      const std::string& selection, const KeepGoing& keep_going,
                      const SyncDirectory& sync) {
    if (!keep_going()) return false;
    // Empty when there is no selection, or when it is unreadable or over the limit; then nothing
    // is saved, and a roll-back removes the new file instead of restoring an old one.
    const std::string old = read_bounded_file(selection_path, kMaxSelectionBytes);
    const std::atomic<bool> never{false};
    // A current selection that no longer validates is not worth falling back to.
    if (!old.empty() && read_generation(root, selection_path, &never) &&
        !write_file_atomically(root / kDesiredPreviousFile, old, kPublisherTemporaryInfix))
        return false;
    // The last point where a cancellation counts; once the selection is replaced, only the sync
    // decides the result.
    if (!keep_going()) return false;
    if (!write_file_atomically(selection_path, selection, kPublisherTemporaryInfix)) return false;
    const fs::path directory = selection_path.parent_path();
    // With a failed sync the new name is visible but may not survive a crash. The old text is put
    // back and false returned, so that a caller told of a failure does not find the new generation
    // selected. The roll-back is best effort: its own results are ignored.
    if (sync(directory)) return true;
    if (!old.empty())
        (void)write_file_atomically(selection_path, old, kPublisherTemporaryInfix);
    else
        (void)::unlink(selection_path.c_str());
    (void)sync(directory);
    return false;
}

}  // namespace

std::string file_entry_json(const GenerationFile& entry, std::string_view file_name) {
    std::string text = "{\"file\":" + json_string(file_name) +
                       ",\"version\":" + Json::quote(entry.version) +
                       ",\"show_version\":" + Json::quote(entry.show_version) +
                       ",\"md5\":" + json_string(entry.md5) +
                       ",\"byte_count\":" + std::to_string(entry.byte_count);
    // An origin that is neither of these two leaves the member out.
    if (entry.origin == FileOrigin::bundled) text += ",\"origin\":\"bundled\"";
    if (entry.origin == FileOrigin::online) text += ",\"origin\":\"online\"";
    return text + "}";
}

// A failure can leave a partial destination behind; in a publication the staging guard removes it
// along with the directory.
bool copy_file_verified(const GenerationFile& entry, const fs::path& destination,
                        const KeepGoing& keep_going) {
    const Descriptor source(
        ::open(entry.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    // O_EXCL makes an existing destination a failure, so no earlier file is overwritten or mixed
    // with the new bytes.
    const Descriptor target(
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (source.get() < 0 || target.get() < 0) return false;
    struct stat status {};
    if (::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size != entry.byte_count || entry.byte_count < 1 ||
        entry.byte_count > kMaxDictionaryFileBytes)
        return false;
    std::vector<char> buffer(kHashChunkBytes);
    std::int64_t total = 0;
    for (;;) {
        // Asked once per chunk of at most 64 KiB, so a cancellation need not wait for the whole
        // file.
        if (!keep_going()) return false;
        const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        total += got;
        if (total > entry.byte_count) return false;
        if (!Storage::write_all_bytes(
                target.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got))))
            return false;
    }
    if (!keep_going() || total != entry.byte_count || ::fsync(target.get()) != 0) return false;
    const std::atomic<bool> never{false};
    // Hashes the destination by reading it again, not the buffers that passed through, so the
    // bytes checked are those the new file holds. The magic is not tested here.
    return md5_of_file(destination, &never, entry.byte_count, true, false) == entry.md5;
}

// The order carries the guarantee: files, manifest, sync, rename, sync, and the selection last. A
// failure after the rename leaves the generation directory in place but unselected, and the same
// id is then refused on a later call.
bool publish_generation(const fs::path& root, const Generation& generation,
                        const KeepGoing& keep_going, const RunLocked& run_locked,
                        const SyncDirectory& sync_seam) {
    const SyncDirectory sync = sync_seam ? sync_seam : SyncDirectory(sync_directory);
    const std::string& id = generation.generation;
    // The baseline id is reserved for the generation effective_generation makes up from installed
    // files, so it cannot be published.
    if (!is_valid_id(id) || id == kBaselineGeneration || !keep_going || !run_locked ||
        !keep_going())
        return false;
    const fs::path final_dir = root / "artifacts/core_common" / id;
    const fs::path staging = root / "staging" / (id + ".part-native");
    const fs::path selection_path = root / kDesiredFile;
    if (!path_is_within(root, final_dir) || !path_is_within(root, staging) ||
        !path_is_within(root, selection_path))
        return false;
    // symlink_status does not follow links, so even a dangling link counts as taken.
    if (fs::exists(fs::symlink_status(final_dir)) || fs::exists(fs::symlink_status(staging)))
        return false;
    // Readers refuse what these rules refuse, so a publication breaking them
    // would report success for a generation nobody ever loads.
    if (!usable_entry(generation.primary) || !usable_entry(generation.companion)) return false;

    fs::create_directories(staging.parent_path());
    // False when another publisher made the directory since the check above. Returning before the
    // guard exists keeps this call from deleting the other's work.
    if (!fs::create_directory(staging)) return false;
    struct stat status {};
    if (::lstat(staging.c_str(), &status) != 0) return false;
    const StagingGuard guard(staging, status);

    if (!copy_file_verified(generation.primary, staging / kPrimaryFileName, keep_going) ||
        !copy_file_verified(generation.companion, staging / kCompanionFileName, keep_going))
        return false;
    const std::string manifest =
        "{\"schema_version\":1,\"kind\":\"core_common\",\"generation\":" + json_string(id) +
        ",\"published_at_utc\":" + json_string(format_utc(now_utc_ms())) +
        ",\"primary\":" + file_entry_json(generation.primary, kPrimaryFileName) +
        ",\"companion\":" + file_entry_json(generation.companion, kCompanionFileName) + "}";
    if (static_cast<std::int64_t>(manifest.size()) > kMaxSelectionBytes) return false;
    // write_file_atomically does not sync the parent, so this sync makes the names of all three
    // files durable before the directory moves.
    if (!write_file_atomically(staging / "manifest.json", manifest, kPublisherTemporaryInfix) ||
        !sync(staging) || !keep_going())
        return false;

    fs::create_directories(final_dir.parent_path());
    // A failed rename throws, and the guard then clears the staging directory; after a successful
    // one the guard finds nothing at the old path.
    fs::rename(staging, final_dir);
    // Must precede the commit: otherwise a crash could keep a selection whose generation directory
    // was lost.
    if (!sync(final_dir.parent_path())) return false;
    const std::string selection = selection_text(id, manifest);
    // The lock is held just for the short commit, not for the copying and hashing.
    return run_locked(
        [&] { return commit_selection(root, selection_path, selection, keep_going, sync); });
}

// A record that is missing, malformed or of another schema reads as a fresh schedule with no times
// and zero failures. A bad time alone drops only that time.
Schedule read_schedule(const fs::path& root) {
    const auto record =
        Json::parse_object_utf8(read_bounded_file(root / kScheduleFile, kMaxRecordBytes), false);
    if (!record || !record->is_object()) return {};
    const auto member = [&](std::string_view name) -> const nlohmann::json* {
        const auto found = record->find(Json::key(name));
        return found == record->end() ? nullptr : &*found;
    };
    const nlohmann::json* version = member("schema_version");
    const nlohmann::json* failures = member("consecutive_failures");
    if (!version || !version->is_number() || version->get<double>() != 1 || !failures ||
        !failures->is_number())
        return {};
    const double count = failures->get<double>();
    // Tested before the cast, since converting a double outside the 32-bit range is undefined. 3.0
    // passes as 3; 2.5, -1 and 2147483648 discard the record.
    if (!std::isfinite(count) || std::trunc(count) != count || count < 0 || count > 2147483647.0)
        return {};
    const auto time_of = [&](std::string_view name) -> std::optional<std::int64_t> {
        const nlohmann::json* value = member(name);
        if (!value || !value->is_string()) return std::nullopt;
        return parse_utc(Storage::encode_utf8(Json::string_member(*record, name)));
    };
    return {time_of("last_attempt_utc"), time_of("last_success_utc"),
            static_cast<std::int32_t>(count)};
}

bool write_schedule(const fs::path& root, const Schedule& schedule) {
    // read_schedule would discard a whole record with a negative count, times included.
    if (schedule.consecutive_failures < 0) return false;
    const fs::path path = root / kScheduleFile;
    if (!path_is_within(root, path)) return false;
    const std::string text =
        "{\"consecutive_failures\":" + std::to_string(schedule.consecutive_failures) +
        ",\"last_attempt_utc\":" + json_string(format_utc(schedule.last_attempt)) +
        ",\"last_success_utc\":" + json_string(format_utc(schedule.last_success)) +
        ",\"schema_version\":1}";
    // Takes the default infix, not the publisher's, so the host's start-up sweep recognises a
    // temporary left here.
    return write_file_atomically(path, text);
}

// Surrounding white space is tolerated: 32 digits and a newline, 33 bytes in all, still count.
// Content that is over 128 bytes, has another length or uses lower-case digits is replaced by a
// new identifier.
std::string client_identity(const fs::path& root) {
    const fs::path path = root / kClientIdentityFile;
    if (!path_is_within(root, path)) return {};
    std::u16string text = Storage::decode_utf8_lossy(read_bounded_file(path, 128), true);
    while (!text.empty() && Storage::is_unicode_space(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && Storage::is_unicode_space(text[start])) ++start;
    const std::string trimmed = Storage::encode_utf8(std::u16string_view(text).substr(start));
    const auto upper_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    if (trimmed.size() == 32 && std::all_of(trimmed.begin(), trimmed.end(), upper_hex))
        return trimmed;
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1) return {};
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string identity;
    for (const unsigned char byte : random) {
        identity.push_back(kDigits[byte >> 4]);
        identity.push_back(kDigits[byte & 0x0F]);
    }
    // An identifier that could not be stored is not handed out, as the next call would make a
    // different one.
    return write_file_atomically(path, identity) ? identity : std::string();
}

std::optional<GenerationFile> describe_local_file(const fs::path& path,
                                                  const std::atomic<bool>* stop) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    // Five bytes is the least that holds the four-byte magic and something after it.
    if (error || size < 5 || size > static_cast<std::uintmax_t>(kMaxDictionaryFileBytes))
        return std::nullopt;
    const auto bytes = static_cast<std::int64_t>(size);
    // The size just read is passed as the expected one, so a file replaced by one of another
    // length in between gives no result.
    std::string md5 = md5_of_file(path, stop, bytes, true, true);
    if (md5.empty()) return std::nullopt;
    return GenerationFile{path, u"0", u"0", std::move(md5), bytes, {}, FileOrigin::bundled};
}

std::optional<GenerationFile> find_bundled_companion(const fs::path& data_root,
                                                     const fs::path& resource_root,
                                                     const std::atomic<bool>* stop) {
    const fs::path engine_copy = data_root / "dict/Engine" / kCompanionFileName;
    // The order is the priority: the first directory with a valid file wins, and later ones are
    // not looked at.
    for (const fs::path& directory : {resource_root / "dict", resource_root / "Tesselink/dict",
                                      resource_root / "Tesselink/Dict"}) {
        auto winner = describe_local_file(directory / kCompanionFileName, stop);
        if (!winner) continue;
        // The engine's copy is named only when size and MD5 equal the installed file's, so the
        // rest of the description stays true. If it is missing, differs or the hash is stopped,
        // the result keeps the installed path.
        if (md5_of_file(engine_copy, stop, winner->byte_count, true, true) == winner->md5)
            winner->file = engine_copy;
        return winner;
    }
    return std::nullopt;
}

std::optional<Generation> effective_generation(const fs::path& data_root,
                                               const fs::path& resource_root,
                                               const std::atomic<bool>* stop) {
    if (auto desired = desired_generation(data_root / "system_dictionary", stop)) return desired;
    fs::path primary_path = data_root / "dict/Engine" / kPrimaryFileName;
    // Only absence leads to the resource copy; an engine file that exists but cannot be hashed
    // ends in no generation.
    if (!fs::exists(primary_path)) primary_path = resource_root / "dict" / kPrimaryFileName;
    // Neither size nor magic is checked for the primary, so the 0 is ignored; the limits of 1 byte
    // to 64 MiB still hold.
    std::string md5 = md5_of_file(primary_path, stop, 0, false, false);
    if (md5.empty()) return std::nullopt;
    const auto size = static_cast<std::int64_t>(fs::file_size(primary_path));
    GenerationFile primary{primary_path, u"0", u"0", std::move(md5), size, {}, FileOrigin::bundled};
    auto companion = find_bundled_companion(data_root, resource_root, stop);
    // The engine's own companion is the last resort, described by itself because no installed file
    // is there to compare it with.
    if (!companion)
        companion = describe_local_file(data_root / "dict/Engine" / kCompanionFileName, stop);
    if (!companion) return std::nullopt;
    return Generation{std::string(kBaselineGeneration), std::move(primary), std::move(*companion)};
}

// Reports the primary's version and MD5 only, yet a missing companion still gives no result,
// because effective_generation needs both. For the baseline the version is "0", so only the MD5
// tells two installed primaries apart.
std::optional<CoreVersion> effective_core_version(const fs::path& data_root,
                                                  const fs::path& resource_root,
                                                  const std::atomic<bool>* stop) {
    const auto generation = effective_generation(data_root, resource_root, stop);
    if (!generation) return std::nullopt;
    return CoreVersion{3, generation->primary.version,
                       Storage::decode_utf8_lossy(generation->primary.md5, false), 0};
}

}  // namespace Tesselink::Linux::DictionaryStorage
