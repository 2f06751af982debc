// The receipts the owner writes into the lane: one per request, published
// atomically, tracked until the requester's lease is over.

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "dictionary/native_user_dictionary_owner_state.h"
#include "dictionary/owner_file_primitives.h"
#include "dictionary/owner_json.h"

namespace Tesselink::Linux {

using UserDictionary::OwnerEntry;
using UserDictionary::OwnerResult;

namespace {

constexpr std::string_view kReceiptPrefix = "receipt-";
constexpr std::string_view kReceiptSuffix = ".json";

}  // namespace

bool NativeUserDictionaryOwner::State::write_receipt(
    const std::shared_ptr<const NativeUserDictionaryWork>& work, bool ok, std::string_view error,
    const std::vector<OwnerEntry>& entries, const std::vector<OwnerResult>& results) {
    // Only this owner's requests from the lane are answered; the owner's own
    // records have nobody waiting.
    if (!work || work->owner_alive != alive || !work->record || work->record->internal) {
        return false;
    }
    const UserDictionary::RequestRecord& record = *work->record;
    const auto request = work->request ? work->request : record.request;
    if (!request) return false;

    const nlohmann::json receipt = {
        {"account_scope", request->account_scope},
        {"engine_epoch", engine_epoch},
        {"entries", UserDictionary::entries_to_json(entries)},
        {"error", std::string(error)},
        {"kind", kReceiptKind},
        {"ok", ok},
        {"operation_id", request->operation_id},
        {"request_nonce", record.request_nonce},
        {"results", UserDictionary::results_to_json(results)},
        {"schema_version", 1},
        {"session_fingerprint", request->session_fingerprint},
        {"user_root", user_root.native()},
    };
    const std::string text = UserDictionary::compact_json_text(receipt);
    if (tracked_receipts.size() >= kMaxTrackedReceipts) return false;

    const std::filesystem::path path =
        owner_dir /
        (std::string(kReceiptPrefix) + record.request_nonce + std::string(kReceiptSuffix));
    FileCapture::Stamp published;
    if (!UserDictionary::publish_private_file(user_root, path, text, disk_current(), &published)) {
        return false;
    }
    tracked_receipts.push_back({path, published, record.slot_stamp, record.expires_monotonic});
    return true;
}

void NativeUserDictionaryOwner::State::write_failure_receipt(
    const std::shared_ptr<const NativeUserDictionaryWork>& work, std::string_view code) {
    static_cast<void>(write_receipt(work, false, code, {}, {}));
}

void NativeUserDictionaryOwner::State::prune_tracked_receipts() {
    const FileCapture::Stamp slot =
        UserDictionary::lstat_stamp(owner_dir / UserDictionary::kSlotLockFile);
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(tracked_receipts, [&](const TrackedReceipt& receipt) {
        const bool due = slot != receipt.slot_stamp || now >= receipt.deadline;
        if (due && UserDictionary::same_file(receipt.receipt_path, receipt.receipt_stamp)) {
            ::unlink(receipt.receipt_path.c_str());
        }
        return due;
    });
}

void NativeUserDictionaryOwner::State::retire_lingering_request() {
    const std::filesystem::path path = owner_dir / UserDictionary::kRequestFile;
    const FileCapture::Stamp seen = UserDictionary::lstat_stamp(path);
    const auto now = std::chrono::steady_clock::now();
    if (!seen.exists || seen.error) {
        lingering_request.reset();
        return;
    }
    if (!lingering_request || lingering_request->first != seen) {
        lingering_request.emplace(seen, now);
        return;
    }
    if (now - lingering_request->second < lingering_request_limit) return;
    if (UserDictionary::same_file(path, seen)) {
        change_ahead();
        ::unlink(path.c_str());
    }
    lingering_request.reset();
}

}  // namespace Tesselink::Linux
