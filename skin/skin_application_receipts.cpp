/*
 * Finds out whether a client's skin request is waiting for this host and answers it with one JSON
 * receipt per consumer. The path runs from pending_applications, which turns the request into
 * slots, to write_success or write_failure, which take those slots back later and both end in
 * write_receipts. Since time passes in between, write_receipts reads the request and the
 * configuration again under the lock file before it publishes. The sweep of old temporaries takes
 * the same lock. The paths and the scope are set in the constructor and not changed afterwards, so
 * what the methods share is the directory on disk.
 */
#include "skin/skin_application_receipts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"
#include "common/ini_document.h"
#include "common/lock_file.h"
#include "common/sha256.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "skin/native_skin_application.h"
#include "skin/skin_application_request.h"
#include "skin/skin_preferences.h"

namespace Tesselink::Linux {
namespace {

// The system clock is needed here because expiry times come from another process, which a steady
// clock could not be compared with. The division truncates: 1999999 ns gives 1 ms.
std::int64_t wall_clock_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 1000000;
}

// Gives a valid descriptor only when the directory opened and check_private_directory accepted it.
// Each other result is an invalid UniqueFd, so callers need test nothing but valid().
UniqueFd open_private_directory(const std::string& directory) {
    int fd;
    do {
        // O_NOFOLLOW makes the open fail when the last path component is a symbolic link; links
        // higher up in the path are still followed.
        fd = ::open(directory.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    UniqueFd opened(fd);
    if (!opened.valid() || !check_private_directory(opened.get(), directory)) return UniqueFd();
    return opened;
}

// The whole of "request.json", read through the checked directory; nothing for
// a link, a file that is not regular, of the wrong size, or one that grows.
std::optional<std::string> read_request_file(int directory_fd) {
    int fd;
    do {
        // O_NONBLOCK keeps the open from waiting for a writer when the name turns out to be a
        // FIFO; the S_ISREG test below then turns it away.
        fd = ::openat(directory_fd, kRequestFileName,
                      O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    const UniqueFd file(fd);
    struct stat status {};
    // Type and size are taken from the open descriptor, so they describe the file that is read
    // even if the name is replaced meanwhile. The upper bound also limits the allocation that
    // follows.
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size < static_cast<off_t>(kMinRequestBytes) ||
        status.st_size > static_cast<off_t>(kMaxRequestBytes)) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        // End of file here means the file became shorter than its measured size, and a partial
        // request is not handed on.
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    // One byte more is asked for. Only a result of 0 proves that the file ended at the measured
    // size; a byte read means it grew, and an error is refused as well.
    char extra;
    ssize_t got;
    do {
        got = ::read(file.get(), &extra, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 0) return std::nullopt;
    return bytes;
}

// Publishes one receipt through an atomic publication, so that a receipt is
// whole and survives a power cut; refused when the receipt name is a link or
// the directory is no longer private by the time it would be placed.
bool publish_receipt(int directory_fd, const std::string& directory, const std::string& name,
                     const std::string& text) {
    Storage::PublishOptions options;
    options.mode = 0600;
    // Called back by publish_bytes. It captures by reference, so it must not be kept beyond this
    // call. When fstatat fails, as for a name that does not exist yet, the decision rests on the
    // directory check alone.
    options.may_place = [&] {
        struct stat existing {};
        if (::fstatat(directory_fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(existing.st_mode)) {
            return false;
        }
        return check_private_directory(directory_fd, directory);
    };
    return Storage::publish_bytes(directory + "/" + name, text, options).ok();
}

// A receipt's temporary: an atomic publication's temporary of any file but
// the client's request, or one of the older ".native-receipt-" names.
bool is_receipt_temporary(std::string_view name) {
    if (name.starts_with(kReceiptTemporaryPrefix)) return true;
    if (!Storage::is_atomic_temporary(name)) return false;
    return !name.starts_with(std::string(kRequestFileName) +
                             std::string(Storage::kAtomicTemporaryInfix));
}

// An empty error together with a mismatch gets the default text, while an empty error with
// matching content stays empty. The limit of 512 counts UTF-16 units, not bytes, so 512 characters
// of three UTF-8 bytes each still take 1536 bytes of the receipt.
std::u16string receipt_error(std::string_view error, bool matched) {
    std::u16string text = Storage::decode_utf8_lossy(error, true);
    if (text.empty() && !matched) return Storage::decode_utf8_lossy(kReceiptMismatchError, false);
    if (text.size() > kMaxReceiptErrorUnits) text.resize(kMaxReceiptErrorUnits);
    return text;
}

}  // namespace

// The expiry and config_sha256 are not part of the view, which is why write_receipts compares
// those two on the entry itself.
PendingSkinApplicationView PendingSkinApplication::view() const {
    return {nonce, consumer, guid, hash, persisted};
}

SkinApplicationReceipts::SkinApplicationReceipts(std::string_view config_path) {
    // A relative path is resolved against the working directory of this moment, so later changes
    // of that directory have no effect. Normalising works on the text alone: "/a/./b/../c.ini"
    // becomes "/a/c.ini".
    const std::filesystem::path absolute =
        std::filesystem::absolute(std::filesystem::path(config_path)).lexically_normal();
    config_path_ = absolute.string();
    const std::filesystem::path directory = absolute.parent_path() / kReceiptsDirectoryName;
    directory_ = directory.string();
    request_path_ = (directory / kRequestFileName).string();
    // The digest is taken over the path after a decode to UTF-16 and back, not over the raw bytes
    // of config_path_; for a path that is not valid UTF-8 the two can differ.
    const std::string scope =
        sha256_hex(Storage::encode_utf8(Storage::decode_utf8_lossy(config_path_, false)));
    scope_.assign(scope.begin(), scope.end());
}

std::size_t SkinApplicationReceipts::sweep_temporaries() const {
    const UniqueFd directory = open_private_directory(directory_);
    if (!directory.valid()) return 0;
    // Under the writers' lock: a temporary another host is writing stays.
    LockFile lock;
    if (!lock.acquire(directory_ + "/" + kReceiptsLockName, kReceiptsLockStaleMs,
                      kReceiptsLockWaitMs)) {
        return 0;
    }
    // Names are collected first and removed afterwards, so the directory does not change while it
    // is being iterated.
    std::vector<std::string> names;
    std::error_code error;
    // The error code covers only the opening of the directory, which then yields no entries. A
    // failure while advancing throws instead.
    for (const auto& entry : std::filesystem::directory_iterator(directory_, error)) {
        const std::string name = entry.path().filename().string();
        if (is_receipt_temporary(name)) names.push_back(name);
    }
    std::size_t removed = 0;
    for (const auto& name : names) {
        // The entry itself is examined, not what it points to. A link is therefore removed as a
        // link, and a directory with a matching name is skipped.
        struct stat status {};
        if (::fstatat(directory.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !(S_ISREG(status.st_mode) || S_ISLNK(status.st_mode))) {
            continue;
        }
        if (::unlinkat(directory.get(), name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

// Every way of having no usable request, from a missing directory to an expired time, gives the
// same result: slots with empty nonces.
PendingSkinApplications SkinApplicationReceipts::pending_applications(
    std::string_view guid, std::optional<std::string_view> expected_hash) const {
    PendingSkinApplications pending;
    std::optional<std::string> bytes;
    {
        const UniqueFd directory = open_private_directory(directory_);
        if (!directory.valid()) return pending;
        bytes = read_request_file(directory.get());
    }
    if (!bytes) return pending;
    const auto request = read_skin_application_request(*bytes);
    if (!request) return pending;
    const SkinApplicationRequestView view = request->view();
    if (!view.valid(scope_, wall_clock_ms())) return pending;

    const std::u16string wanted_guid = normalise_skin_text(guid);
    // An absent hash and an empty one differ: both give an empty wanted_hash, but targets is also
    // told whether a hash was passed.
    const std::u16string wanted_hash =
        expected_hash ? normalise_skin_text(*expected_hash) : std::u16string();
    // A slot's index is its consumer's index in kSkinConsumers. write_receipts depends on this
    // order and refuses an entry found in the wrong slot.
    for (std::size_t slot = 0; slot < pending.size(); ++slot) {
        const std::u16string_view consumer = kSkinConsumers[slot];
        if (!view.targets(consumer, wanted_guid, expected_hash.has_value(), wanted_hash)) continue;
        pending[slot] = {request->nonce,        std::u16string(consumer), request->guid,
                         request->hash,         request->expires_at_ms,   view.persisted,
                         request->config_sha256};
    }
    return pending;
}

bool SkinApplicationReceipts::write_success(const PendingSkinApplications& pending,
                                            const NativeSkinApplication& application) const {
    return write_receipts(pending, application.actual_guid, application.actual_hash, true, {},
                          &application, nullptr);
}

bool SkinApplicationReceipts::write_failure(const PendingSkinApplications& pending,
                                            std::string_view actual_guid,
                                            std::string_view actual_hash, std::string_view error,
                                            std::shared_ptr<std::atomic<bool>> current) const {
    return write_receipts(pending, actual_guid, actual_hash, false, error, nullptr, current);
}

// Checks all slots before touching the disk, then takes the lock, confirms the request is still
// live, and publishes slot by slot. Receipts are not rolled back: when the second slot fails, the
// first receipt stays although the result is false.
bool SkinApplicationReceipts::write_receipts(
    const PendingSkinApplications& pending, std::string_view actual_guid,
    std::string_view actual_hash, bool success, std::string_view error,
    const NativeSkinApplication* application,
    const std::shared_ptr<std::atomic<bool>>& current) const {
    // Without a token nothing counts as stale, which is the case for success receipts.
    const auto stale = [&current] { return current && !current->load(); };
    if (stale()) return false;
    if (success && (application == nullptr || !application->complete())) return false;

    const PendingSkinApplication* filled = nullptr;
    for (std::size_t slot = 0; slot < pending.size(); ++slot) {
        const PendingSkinApplication& entry = pending[slot];
        if (entry.nonce.empty()) continue;
        if (!entry.view().valid() || entry.config_sha256 != scope_ ||
            entry.consumer != kSkinConsumers[slot]) {
            return false;
        }
        // All filled slots must stem from one request. `filled` ends up as the last of them, and
        // its guid and hash serve for the second reading below.
        if (filled != nullptr && (filled->nonce != entry.nonce || filled->guid != entry.guid ||
                                  filled->hash != entry.hash)) {
            return false;
        }
        filled = &entry;
    }
    // With no slot filled the answer is false, so true always means that at least one receipt was
    // published.
    if (filled == nullptr) return false;

    const UniqueFd directory = open_private_directory(directory_);
    if (!directory.valid()) return false;
    // Stays in scope until the return, so the second reading and the publications happen under one
    // hold of the lock.
    LockFile lock;
    if (!lock.acquire(directory_ + "/" + kReceiptsLockName, kReceiptsLockStaleMs,
                      kReceiptsLockWaitMs)) {
        return false;
    }

    const Storage::Unix::IniSnapshot configuration(config_path_, true,
                                                   Storage::IniUtf8Mode::replace);
    const auto preferred = preferred_skin_guid(configuration);
    if (!preferred) return false;
    const std::u16string preferred_normal = normalise_skin_text(Storage::encode_utf8(*preferred));
    const std::u16string actual_guid_normal = normalise_skin_text(actual_guid);
    const std::u16string actual_hash_normal = normalise_skin_text(actual_hash);

    const std::string filled_hash = Storage::encode_utf8(filled->hash);
    // The client may have replaced the request since the slots were filled, or it may have
    // expired. Its slots then come back with empty or different nonces, which confirmed_by
    // receives below. An empty hash is still passed as a given one.
    const PendingSkinApplications again =
        pending_applications(Storage::encode_utf8(filled->guid), filled_hash);

    for (std::size_t slot = 0; slot < pending.size(); ++slot) {
        // Asked again for each slot, because another thread can clear the token between two
        // receipts.
        if (stale()) return false;
        const PendingSkinApplication& entry = pending[slot];
        if (entry.nonce.empty()) continue;
        // The expiry moment itself is already too late: with expires_at_ms 1000, a clock of 999
        // passes and 1000 does not.
        if (!(wall_clock_ms() < entry.expires_at_ms)) return false;
        const PendingSkinApplicationView view = entry.view();
        // Only the preferred guid is normalised here; entry.guid is compared as the request wrote
        // it.
        const bool preferred_matches = preferred_normal == entry.guid;
        if (!view.confirmed_by(again[slot].nonce, again[slot].persisted, preferred_matches)) {
            return false;
        }
        // Success requires a match. In a failure receipt the match only decides whether an empty
        // error gets the mismatch text, as "success" is false either way.
        const bool matched = view.matches_actual(actual_guid_normal, actual_hash_normal);
        if (success) {
            if (!matched) return false;
            // A request with an empty hash names no particular content, so there is no digest to
            // compare.
            if (!entry.hash.empty() &&
                Storage::encode_utf8(entry.hash) != application->skin_digest) {
                return false;
            }
            if (!application->complete()) return false;
        }

        const nlohmann::json receipt = {
            {"version", 1},
            {"nonce", Storage::encode_utf8(entry.nonce)},
            {"config_sha256", Storage::encode_utf8(scope_)},
            {"consumer", Storage::encode_utf8(entry.consumer)},
            {"actual_guid", Storage::encode_utf8(actual_guid_normal)},
            {"actual_hash", Storage::encode_utf8(actual_hash_normal)},
            {"success", matched && success},
            {"error", Storage::encode_utf8(receipt_error(error, matched))},
        };
        // Publishing goes by path and not through the descriptor, so the path must still name the
        // directory that was opened.
        if (!check_private_directory(directory.get(), directory_)) return false;
        // Written on one line with non-ASCII text kept as UTF-8. The strict handler throws on
        // invalid UTF-8 instead of replacing it.
        const std::string text =
            receipt.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        if (text.size() > kMaxReceiptBytes) return false;
        // Both slots carry the same nonce, so the consumer keeps the names apart: nonce "n1" gives
        // "n1-candidate.json" and "n1-toolbar.json".
        const std::string name = Storage::encode_utf8(entry.nonce) + "-" +
                                 Storage::encode_utf8(entry.consumer) + ".json";
        if (!publish_receipt(directory.get(), directory_, name, text)) return false;
    }
    return true;
}

}  // namespace Tesselink::Linux
