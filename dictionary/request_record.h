#pragma once

// The owner's record of one accepted request and the checks that keep
// proving it still belongs to the live holder of the lane's "slot.lock".
// Records are made and checked on the owner's executor only; `live` is the
// one field another thread reads (and clears) after the record is shared.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/file_capture.h"
#include "dictionary/owner_file_primitives.h"
#include "dictionary/owner_request.h"

namespace Tesselink::Linux::UserDictionary {

inline constexpr std::string_view kSlotLockFile = "slot.lock";
// Held by the one owner that serves the lane for as long as it lives.
inline constexpr std::string_view kOwnerLockFile = "owner.lock";
inline constexpr std::string_view kRequestFile = "request.json";

// A pidfd of the requesting process; closed with the pin.
struct ProcessPin {
    int fd = -1;

    ProcessPin() = default;
    ~ProcessPin();
    ProcessPin(const ProcessPin&) = delete;
    ProcessPin& operator=(const ProcessPin&) = delete;
};

struct RequestRecord {
    std::filesystem::path user_root;  // the owner's canonical data root
    std::filesystem::path owner_dir;  // the lane directory
    std::shared_ptr<const OwnerRequest> request;
    std::string request_nonce;
    std::string boot;
    FileCapture::Stamp request_stamp;    // "request.json" as captured
    FileCapture::Stamp slot_stamp;       // "slot.lock" as captured
    FileCapture::Stamp root_stamp;       // user_root at intake
    FileCapture::Stamp owner_dir_stamp;  // owner_dir at intake
    std::shared_ptr<ProcessPin> pin;
    // Cleared when the record is retired, its preparation fails or its
    // answer is settled; shared with the work made from the record.
    std::shared_ptr<std::atomic<bool>> live = std::make_shared<std::atomic<bool>>(true);
    std::chrono::steady_clock::time_point expires_monotonic{};
    std::int64_t expires_wall_ms = 0;
    bool internal = false;   // made by the owner itself: no requester, no lane files
    bool completed = false;  // the engine's answer for it is settled

    // Still live, not expired on either clock, the data root and the lane the
    // same directories, and (for a lane request) the requester alive, both
    // lane files untouched and the account binding holding.
    [[nodiscard]] bool lease_valid() const;

    // A scoped request (apply, or a snapshot with an account scope) must
    // match the signed-in account; any other must see the same account
    // session as when it was written.
    [[nodiscard]] bool bound_to_account(const OwnerRequest& request) const;

    // The account session under user_root is a private version-1 file with a
    // profile id and both cookies, hashes to the request's session
    // fingerprint, and the account id gives the request's account scope.
    [[nodiscard]] bool account_scope_matches(const OwnerRequest& request) const;
};

// What a scoped request under a data root must carry to match the signed-in
// account: the SHA-256 of the account session file as it is, and the account
// scope of its profile id.
struct AccountIdentity {
    std::string account_scope;
    std::string session_fingerprint;
};

// The identity of the private version-1 account session under `root` that
// names a profile id and both cookies; none for any other file or none at all.
[[nodiscard]] std::optional<AccountIdentity> account_identity_of(const std::filesystem::path& root);

// A pidfd of `pid`; -1 with errno set on failure.
[[nodiscard]] int open_process_fd(int pid);
// 1 once the pidfd's process has exited, 0 while it runs, -1 when the pidfd
// cannot be polled.
[[nodiscard]] int process_fd_exited(int pidfd);
// Whether the pidfd reports its process gone (or cannot be polled).
[[nodiscard]] bool pinned_process_exited(int pidfd);

// Wall-clock milliseconds since the Unix epoch.
[[nodiscard]] std::int64_t wall_clock_ms();

}  // namespace Tesselink::Linux::UserDictionary
