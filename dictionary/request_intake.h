#pragma once

// The owner's intake of the lane's "request.json": every check that ties the
// request to the live holder of "slot.lock", this boot, the owner's data
// root and engine run, and the request's field rules. Runs on the owner's
// executor; a rejected request is silent (no receipt, no message).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/file_capture.h"
#include "dictionary/request_record.h"

namespace Tesselink::Linux::UserDictionary {

inline constexpr std::string_view kRequestKind = "native_user_dictionary_request";
inline constexpr std::uint64_t kMaxRequestFileBytes = 268'435'456;  // 256 MiB
inline constexpr std::uint64_t kMaxSlotLockBytes = 4096;
// What a request can hold, with room to spare: its entries' texts (every byte
// of which JSON writes in at most two, tab and line feed being the escapes a
// dictionary text has) and a megabyte for the other members. A longer request
// is refused before it is read; the requester does not publish one.
inline constexpr std::uint64_t kMaxRequestOtherBytes = 1u << 20;
inline constexpr std::uint64_t kMaxRequestTextBytes =
    2 * kMaxOwnerEntryTextBytes + kMaxRequestOtherBytes;
// The same budget over every byte of the document, counted before it is parsed:
// the entries' texts may hold what an apply may (64 MiB as they read once their
// escapes are undone), and all the rest (names, values, numbers, punctuation and
// white space) the megabyte. A text counts as the entries' only until the request
// names an action other than apply, which holds no entries. A request that fits
// the file's size but not this (one long string or number, white space between
// members, texts in a snapshot) is refused before the parser holds a copy of it.
[[nodiscard]] bool request_members_fit(std::string_view text);
// The same walk over a file as it is read: `feed` each piece in order; false once
// the bytes so far no longer fit (and from then on).
class RequestMemberBudget {
public:
    RequestMemberBudget();
    ~RequestMemberBudget();
    RequestMemberBudget(const RequestMemberBudget&) = delete;
    RequestMemberBudget& operator=(const RequestMemberBudget&) = delete;
    [[nodiscard]] bool feed(std::string_view bytes);

private:
    struct Walk;
    std::unique_ptr<Walk> walk_;
};
// Values and depth of a request's document: some twenty members and six entries
// of a few members each, and ignored members beside them.
inline constexpr std::size_t kMaxRequestValues = 1024;
inline constexpr int kMaxRequestDepth = 8;
inline constexpr std::int64_t kMaxRequestLifetimeMs = 180'000;

// "schema_version", "lease_device" or "lease_inode" holds something other
// than a number: an error of the whole intake step, not a rejection.
class LaneMemberError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Both clocks in whole milliseconds: the steady clock (CLOCK_MONOTONIC, which
// every process of the machine shares) and the wall clock since the Unix
// epoch. Unset members read the real clocks.
struct LaneClock {
    std::function<std::int64_t()> steady_ms;
    std::function<std::int64_t()> wall_ms;
};

struct LaneIntake {
    std::filesystem::path user_root;  // canonical data root
    std::filesystem::path owner_dir;  // the lane directory inside it
    std::string engine_epoch;         // the owner's engine run
    // The stamp of "request.json" when it was last looked at; kept by the
    // caller across calls so an unchanged file is not read again.
    std::optional<FileCapture::Stamp>* remembered_stamp = nullptr;
    // The request being served, or null.
    const RequestRecord* current = nullptr;
    LaneClock clock;
};

// The record of a new request to serve, or null: nothing new, a check failed,
// or the request has the current record's nonce (the current one stays).
// Throws LaneMemberError (see there); nothing else.
[[nodiscard]] std::shared_ptr<RequestRecord> intake_request(const LaneIntake& lane);

}  // namespace Tesselink::Linux::UserDictionary
