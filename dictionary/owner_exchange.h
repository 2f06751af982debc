#pragma once

// The requester's side of the user dictionary owner's lane: from any process
// of the user, take the lane's slot, publish one "request.json", wait for the
// owner's receipt, check it, remove this exchange's files and report one
// reply. Every call blocks its calling thread (polling every 100 ms) until the
// reply is delivered; nothing is thrown to the caller and nothing is printed.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/owner_records.h"
#include "dictionary/owner_request.h"

namespace Tesselink::Linux::UserDictionary {

// The codes an exchange sets itself in OwnerReply::error.
inline constexpr std::string_view kOwnerRequestInvalid = "OWNER_REQUEST_INVALID";
inline constexpr std::string_view kOwnerIdUnavailable = "OWNER_ID_UNAVAILABLE";
inline constexpr std::string_view kOwnerSlotUnavailable = "OWNER_SLOT_UNAVAILABLE";
inline constexpr std::string_view kOwnerRequestReplaced = "OWNER_REQUEST_REPLACED";
inline constexpr std::string_view kOwnerRequestPublishFailed = "OWNER_REQUEST_PUBLISH_FAILED";
inline constexpr std::string_view kOwnerReceiptInvalid = "OWNER_RECEIPT_INVALID";
inline constexpr std::string_view kOwnerRetiredOrTimeout = "OWNER_RETIRED_OR_TIMEOUT";
inline constexpr std::string_view kOwnerExchangeUnavailable = "OWNER_EXCHANGE_UNAVAILABLE";

// The answer to one request. `entries` and `results` mean something only
// when `ok` is true.
struct OwnerReply {
    bool ok = false;           // a valid receipt said ok while the lease still held
    std::string operation_id;  // the request's
    std::string engine_epoch;  // the receipt's; empty without a valid receipt
    std::string error;         // the receipt's "error" or an exchange code above
    std::vector<OwnerEntry> entries;
    std::vector<OwnerResult> results;
};

// How long one exchange may take in all, from before the slot is taken to
// the receipt: `unscoped` for a snapshot without account scope and for
// clear_pinyin, `scoped` for apply and a scoped snapshot.
struct OwnerExchangeOptions {
    std::chrono::milliseconds unscoped_deadline{6'000};
    std::chrono::milliseconds scoped_deadline{180'000};
};

using OwnerKeepGoing = std::function<bool()>;            // called on the exchange's thread
using OwnerReplySink = std::function<void(OwnerReply)>;  // called once, on the same thread
// What an exchange call returns; the file exchange always leaves it empty.
using OwnerExchangeCancel = std::function<void()>;
using OwnerExchange =
    std::function<OwnerExchangeCancel(OwnerRequest, OwnerKeepGoing, OwnerReplySink)>;

// An exchange bound to its own copy of `data_root`; each call is one
// exchange through run_file_exchange.
[[nodiscard]] OwnerExchange make_file_owner_exchange(std::filesystem::path data_root,
                                                     OwnerExchangeOptions options = {});

// One exchange: delivers exactly one reply through `reply` before it returns
// (an empty `reply` just drops it). `keep_going` is asked before locking, on
// every lock attempt and wait step and while the request is written; false
// ends the exchange.
OwnerExchangeCancel run_file_exchange(const std::filesystem::path& data_root, OwnerRequest request,
                                      const OwnerKeepGoing& keep_going, const OwnerReplySink& reply,
                                      const OwnerExchangeOptions& options = {});

// Whether an owner serves the lane of this (canonical) data root now: a host
// runs on it. An exchange without one could only wait out its deadline.
[[nodiscard]] bool owner_serves(const std::filesystem::path& data_root);

// An unscoped snapshot of the data root's user dictionaries; an ok reply
// holds no results and at most the pinyin entry, anything else is
// "OWNER_RECEIPT_INVALID".
[[nodiscard]] OwnerReply local_pinyin_snapshot(const std::filesystem::path& data_root,
                                               const OwnerExchangeOptions& options = {});

// Clears the pinyin user dictionary; an ok reply holds no entries and exactly
// one pinyin result with status 0 and count 0, anything else is
// "OWNER_RECEIPT_INVALID".
[[nodiscard]] OwnerReply local_pinyin_clear(const std::filesystem::path& data_root,
                                            const OwnerExchangeOptions& options = {});

}  // namespace Tesselink::Linux::UserDictionary
