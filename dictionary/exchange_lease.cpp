#include "dictionary/exchange_lease.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <limits>

#include "dictionary/dictionary_file_primitives.h"
#include "dictionary/owner_json.h"
#include "dictionary/request_intake.h"
#include "dictionary/request_record.h"

namespace Tesselink::Linux::UserDictionary {

namespace {

constexpr std::size_t kMaxNonceBytes = 32;

void unlink_if_recorded(const std::filesystem::path& path, const FileCapture::Stamp& recorded) {
    if (recorded.exists && same_file(path, recorded)) ::unlink(path.c_str());
}

// The process a request's lease names is gone: its pid is not a usable
// process id, or that pid no longer has the start time the request recorded.
bool lease_process_gone(const nlohmann::json& request) {
    const auto pid = request.find("lease_pid");
    if (pid == request.end() || !pid->is_number_integer()) return true;
    constexpr std::int64_t kMaxPid = std::numeric_limits<std::int32_t>::max();
    if (pid->is_number_unsigned() && pid->get<std::uint64_t>() > kMaxPid) return true;
    const std::int64_t value = pid->get<std::int64_t>();
    if (value < 1 || value > kMaxPid) return true;
    const std::string start = process_start_time(static_cast<int>(value));
    return start.empty() || start != json_string_member(request, "lease_process_start");
}

}  // namespace

bool ExchangeLease::held() const {
    if (!keep_going || !keep_going()) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!same_file(data_root, root_stamp) || !same_file(owner_dir, owner_dir_stamp)) return false;
    if (lstat_stamp(owner_dir / kSlotLockFile) != slot.stamp) return false;
    if (!request) return false;
    RequestRecord binding;
    binding.user_root = data_root;
    return binding.bound_to_account(*request);
}

std::function<bool()> ExchangeLease::write_guard() const {
    return [lease = *this] { return lease.held(); };
}

PublishedFiles::~PublishedFiles() {
    unlink_if_recorded(request_path, request_stamp);
    unlink_if_recorded(receipt_path, receipt_stamp);
}

void ReplyOnce::deliver(OwnerReply reply) {
    if (delivered) return;
    delivered = true;
    if (!sink) return;
    try {
        sink(std::move(reply));
    } catch (const std::exception&) {
        // The reply was delivered; what the caller does with it is its own.
    }
}

bool may_replace_request(const PrivateCapture& present, const std::filesystem::path& data_root,
                         const PrivateCapture& slot) {
    if (!present.ok) return false;
    const nlohmann::json request =
        parse_json_within(present.content, {kMaxRequestValues, kMaxRequestDepth});
    if (!request.is_object()) return false;
    const auto schema = request.find("schema_version");
    if (schema == request.end() || !schema->is_number_integer() ||
        (schema->is_number_unsigned() ? schema->get<std::uint64_t>() != 1u
                                      : schema->get<std::int64_t>() != 1)) {
        return false;
    }
    if (json_string_member(request, "kind") != kRequestKind) return false;
    if (json_string_member(request, "user_root") != data_root.native()) return false;
    if (!is_safe_token(json_string_member(request, "request_nonce"), kMaxNonceBytes)) return false;

    // A lock file removed as stale often comes back with the same inode
    // number, so the inode alone would keep a dead holder's request in the
    // lane for good: its content digest and its process tell them apart.
    const auto inode = request.find("lease_inode");
    const bool same_inode = inode != request.end() && inode->is_number_unsigned() &&
                            inode->get<std::uint64_t>() == slot.stamp.inode;
    if (!same_inode) return true;
    if (json_string_member(request, "lease_sha256") !=
        hex_digest(slot.content, DigestAlgorithm::sha256)) {
        return true;
    }
    return lease_process_gone(request);
}

}  // namespace Tesselink::Linux::UserDictionary
