/*
 * Carries one request through a directory shared with the owner and brings back one reply. The
 * caller's request is checked, the slot lock is taken so that one requester at a time uses the
 * request file, the request is published, and a receipt named by its nonce is polled for. A single
 * deadline, fixed before the wait for the slot, bounds all of this, and the lease joins it with
 * the caller's keep-going callback and the slot file. exchange() fills in the reply, while
 * run_file_exchange turns exceptions and lost leases into error codes and delivers it after the
 * files and the lock are gone. The two local pinyin calls are blocking wrappers that also check
 * the shape of the reply.
 */
#include "dictionary/owner_exchange.h"

#include <poll.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

#include "common/lock_file.h"
#include "dictionary/dictionary_file_primitives.h"
#include "dictionary/exchange_lease.h"
#include "dictionary/native_user_dictionary_owner_state.h"
#include "dictionary/owner_file_primitives.h"
#include "dictionary/owner_json.h"
#include "dictionary/owner_receipt_check.h"
#include "dictionary/request_intake.h"
#include "dictionary/request_record.h"
#include "dictionary/user_dictionary_types.h"

namespace Tesselink::Linux::UserDictionary {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPollPeriodMs = 100;
constexpr std::string_view kReceiptPrefix = "receipt-";
constexpr std::string_view kReceiptSuffix = ".json";

// poll with no descriptors serves as a sleep. A signal can end it early, which merely makes the
// calling loop look again sooner.
void pause_one_period() {
    ::poll(nullptr, 0, kPollPeriodMs);
}

std::int64_t milliseconds_of(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

bool is_scoped(const OwnerRequest& request) {
    if (request.action == OwnerAction::snapshot) return !request.account_scope.empty();
    return request.action != OwnerAction::clear_pinyin;
}

// The lane's files of one exchange in the order they must go: the published
// files first, then the lock (members are destroyed in reverse order).
struct ExchangeFiles {
    LockFile slot_lock;
    PublishedFiles published;
};

// Ties the request to its sender and slot: pid with start time names the process, and device,
// inode and digest name the lock file as captured while locked.
nlohmann::json request_object(const OwnerRequest& request, const fs::path& root,
                              const std::string& nonce, const std::string& boot,
                              const std::string& start, Clock::time_point deadline,
                              const PrivateCapture& slot) {
    const Clock::time_point now = Clock::now();
    // The time left is held at zero once the deadline has passed, so the wall-clock expiry is not
    // set into the past. With 5,800 ms left, expires_wall_ms is the present wall time plus 5,800,
    // beside the same deadline on the steady clock.
    const std::int64_t left_ms = now < deadline ? milliseconds_of(deadline - now) : 0;
    return {
        {"account_scope", request.account_scope},
        {"action", std::string(action_word(request.action))},
        {"boot", boot},
        {"engine_epoch", request.engine_epoch},
        {"entries", entries_to_json(request.entries)},
        {"expires_monotonic_ms", milliseconds_of(deadline.time_since_epoch())},
        {"expires_wall_ms", wall_clock_ms() + left_ms},
        {"kind", std::string(kRequestKind)},
        {"lease_device", slot.stamp.device},
        {"lease_inode", slot.stamp.inode},
        {"lease_pid", static_cast<std::int64_t>(::getpid())},
        {"lease_process_start", start},
        {"lease_sha256", hex_digest(slot.content, DigestAlgorithm::sha256)},
        {"operation_id", request.operation_id},
        {"request_nonce", nonce},
        {"schema_version", 1},
        {"session_fingerprint", request.session_fingerprint},
        {"user_root", root.native()},
    };
}

// Steps of one exchange up to its reply; the files and the lock go when
// `files` does. Sets `reply` and leaves `error` empty for a lost lease.
void exchange(const fs::path& data_root, const OwnerRequest& request,
              const OwnerKeepGoing& keep_going, const OwnerExchangeOptions& options,
              ExchangeFiles& files, OwnerReply& reply) {
    // Both paths are made canonical before they are compared, so two spellings of one directory
    // agree. A failed lookup gives an empty path, and as two empty paths would be equal,
    // root.empty() is tested on its own.
    const fs::path root = private_directory(data_root);
    const fs::path user_root = private_directory(request.user_root);
    const fs::path lane = root / kOwnerLaneDirectory;

    RequestRecord binding;
    binding.user_root = root;
    // The order matters: an empty callback is caught before it is called, and the lane directory
    // is created last, so a refused request leaves no directory behind.
    if (root.empty() || root != user_root || !keep_going || !keep_going() ||
        !request_is_well_formed(request) || !binding.bound_to_account(request) ||
        !entries_are_valid(request.entries) || !ensure_private_directory(root, lane)) {
        reply.error = kOwnerRequestInvalid;
        return;
    }

    // The lease and the request text both use this copy, which carries the canonical root instead
    // of the caller's spelling.
    auto lease_request = std::make_shared<OwnerRequest>(request);
    lease_request->user_root = root;
    ExchangeLease lease;
    // Every question goes to the caller's own callback, also from the
    // lease's copies, so a callback with state sees them all.
    lease.keep_going = std::cref(keep_going);
    lease.data_root = root;
    lease.root_stamp = lstat_stamp(root);
    lease.owner_dir = lane;
    lease.owner_dir_stamp = lstat_stamp(lane);
    lease.request = lease_request;

    const std::string nonce = random_token();
    const std::string boot = boot_identity();
    const std::string start = process_start_time(static_cast<int>(::getpid()));
    // The request names its sender by these values, so it is not written when one of them could
    // not be read.
    if (nonce.empty() || boot.empty() || start.empty()) {
        reply.error = kOwnerIdUnavailable;
        return;
    }

    // Set before the slot is waited for, so waiting uses up the same time: of 6,000 ms, a wait of
    // 2,000 ms for the slot leaves 4,000 ms for the receipt.
    lease.deadline =
        Clock::now() + (is_scoped(request) ? options.scoped_deadline : options.unscoped_deadline);

    const fs::path slot_path = lane / kSlotLockFile;
    while (keep_going() && Clock::now() < lease.deadline) {
        if (files.slot_lock.try_acquire(slot_path.string())) break;
        pause_one_period();
    }
    if (files.slot_lock.held()) {
        // Captured only with the lock held, since its stamp and content go into the request and
        // into the check on a leftover request.
        lease.slot = capture_private_file(root, slot_path, kMaxSlotLockBytes);
    }
    // Asked again after the loop, which also ends on a refusal or a timeout, and the lock may have
    // come just as the time ran out.
    if (!files.slot_lock.held() || !lease.slot.ok || !keep_going() ||
        Clock::now() >= lease.deadline) {
        reply.error = kOwnerSlotUnavailable;
        return;
    }

    const std::string text = compact_json_text(
        request_object(*lease_request, root, nonce, boot, start, lease.deadline, lease.slot));
    files.published.request_path = lane / kRequestFile;
    // The nonce is new for each exchange, so a receipt left by an earlier one has another name and
    // is not taken for this answer.
    files.published.receipt_path =
        lane / (std::string(kReceiptPrefix) + nonce + std::string(kReceiptSuffix));

    // A request file may still lie here from an earlier exchange. It is replaced only if
    // may_replace_request agrees; the test is on existence and not on ok, so a file that was found
    // but could not be accepted is not passed over.
    const PrivateCapture present =
        capture_private_file(root, files.published.request_path, kMaxRequestFileBytes);
    if (present.stamp.exists && !may_replace_request(present, root, lease.slot)) {
        reply.error = kOwnerRequestReplaced;
        return;
    }

    // Text over the limit is refused before the disk is touched. The stamp is handed over by
    // address because publish_private_file sets it right after its rename, so it is known even if
    // a later step there fails.
    if (text.size() > kMaxRequestTextBytes ||
        !publish_private_file(root, files.published.request_path, text, lease.write_guard(),
                              &files.published.request_stamp)) {
        // The guard refuses the write once the lease is gone, the deadline
        // among its reasons: that is the lost lease's answer, not a failed write.
        if (lease.held()) reply.error = kOwnerRequestPublishFailed;
        return;
    }

    const ReceiptExpectation expected{root.native(),
                                      nonce,
                                      request.operation_id,
                                      request.account_scope,
                                      request.session_fingerprint,
                                      request.engine_epoch};
    // When the lease is lost here the loop ends with no error set, and run_file_exchange fills in
    // OWNER_RETIRED_OR_TIMEOUT.
    while (lease.held()) {
        const PrivateCapture receipt =
            capture_private_file(root, files.published.receipt_path, kMaxPrivateFileBytes);
        // An absent receipt is the usual case while the owner works, so a failed capture means
        // waiting one period and not giving up.
        if (!receipt.ok) {
            pause_one_period();
            continue;
        }
        std::optional<CheckedReceipt> checked = check_owner_receipt(receipt.content, expected);
        // A receipt that could be read in full but does not match ends the exchange at once; it is
        // not polled for again.
        if (!checked) {
            reply.error = kOwnerReceiptInvalid;
            return;
        }
        files.published.receipt_stamp = receipt.stamp;
        reply.engine_epoch = std::move(checked->engine_epoch);
        reply.error = std::move(checked->error);
        reply.entries = std::move(checked->entries);
        reply.results = std::move(checked->results);
        // The lease is asked once more, so an ok receipt that arrives as the lease goes does not
        // count as success.
        reply.ok = checked->ok && lease.held();
        return;
    }
}

// Runs an exchange to its end on the calling thread. The callback keeps saying yes, so the
// deadline is what ends a wait without an answer. The sink may write to a local variable because
// the reply is delivered before the exchange returns.
OwnerReply local_pinyin_request(const fs::path& data_root, OwnerAction action,
                                const OwnerExchangeOptions& options) {
    const fs::path root = private_directory(data_root);
    if (root.empty()) return {false, {}, {}, std::string(kOwnerRequestInvalid), {}, {}};
    OwnerRequest request;
    request.action = action;
    request.operation_id = random_token();
    request.user_root = root;
    request.session_fingerprint = session_fingerprint(root);
    OwnerReply stored;
    static_cast<void>(make_file_owner_exchange(root, options)(
        std::move(request), [] { return true; },
        [&stored](OwnerReply reply) { stored = std::move(reply); }));
    return stored;
}

OwnerReply refused_shape(OwnerReply reply) {
    reply.ok = false;
    reply.error = kOwnerReceiptInvalid;
    return reply;
}

}  // namespace

OwnerExchange make_file_owner_exchange(fs::path data_root, OwnerExchangeOptions options) {
    return [root = std::move(data_root), options](OwnerRequest request, OwnerKeepGoing keep_going,
                                                  OwnerReplySink reply) {
        return run_file_exchange(root, std::move(request), keep_going, reply, options);
    };
}

OwnerExchangeCancel run_file_exchange(const fs::path& data_root, OwnerRequest request,
                                      const OwnerKeepGoing& keep_going, const OwnerReplySink& reply,
                                      const OwnerExchangeOptions& options) {
    ReplyOnce once{false, reply};
    OwnerReply answer;
    try {
        answer.operation_id = request.operation_id;
        // Declared inside the try block, so the files and the lock are gone before the reply is
        // delivered. A sink that starts another exchange from its call then finds the slot
        // released by this one.
        ExchangeFiles files;
        exchange(data_root, request, keep_going, options, files, answer);
    } catch (const std::exception&) {
        // Clears whatever had been filled in before the exception, so no half-built answer goes
        // out; operation_id stays, to tell the caller which request failed.
        answer.ok = false;
        answer.engine_epoch.clear();
        answer.error = kOwnerExchangeUnavailable;
        answer.entries.clear();
        answer.results.clear();
    }
    if (!answer.ok && answer.error.empty()) answer.error = kOwnerRetiredOrTimeout;
    once.deliver(std::move(answer));
    return {};
}

bool owner_serves(const fs::path& data_root) {
    return lock_is_held((data_root / kOwnerLaneDirectory / kOwnerLockFile).string());
}

OwnerReply local_pinyin_snapshot(const fs::path& data_root, const OwnerExchangeOptions& options) {
    OwnerReply reply = local_pinyin_request(data_root, OwnerAction::snapshot, options);
    if (!reply.ok) return reply;
    // No entry at all is a valid answer here; one entry must be of the pinyin type, and two or
    // more are refused.
    const bool shaped = reply.results.empty() && reply.entries.size() <= 1 &&
                        (reply.entries.empty() || reply.entries.front().type == kPinyinType);
    return shaped ? reply : refused_shape(std::move(reply));
}

OwnerReply local_pinyin_clear(const fs::path& data_root, const OwnerExchangeOptions& options) {
    OwnerReply reply = local_pinyin_request(data_root, OwnerAction::clear_pinyin, options);
    if (!reply.ok) return reply;
    // The pointer stays null unless there is exactly one result, so the shape test covers both a
    // missing and a surplus result.
    const OwnerResult* only = reply.results.size() == 1 ? &reply.results.front() : nullptr;
    const bool shaped = reply.entries.empty() && only && only->type == kPinyinType &&
                        only->status == 0 && only->count == 0;
    return shaped ? reply : refused_shape(std::move(reply));
}

}  // namespace Tesselink::Linux::UserDictionary
