/*
 * Re-proves an accepted request by holding what was captured at intake against the present clocks,
 * directories, lane files, requesting process and account session. RequestRecord::lease_valid runs
 * the checks in order and ends in bound_to_account, which compares a session fingerprint or goes
 * through account_scope_matches to account_identity_of, where the session file is read and parsed
 * afresh. No verdict is kept between calls, so a changed session or a replaced file shows at the
 * next one.
 */
#include "dictionary/request_record.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "common/ini_codec.h"
#include "common/json_values.h"
#include "common/utf8.h"
#include "dictionary/dictionary_file_primitives.h"
#include "dictionary/owner_file_primitives.h"

namespace Tesselink::Linux::UserDictionary {

namespace fs = std::filesystem;
namespace JsonValues = Asr::JsonValues;

namespace {

constexpr std::size_t kMaxAccountIdUnits = 256;

// The account id as UTF-8 without surrounding Unicode white space: a string
// "zid" as it is, any other value as its non-negative integer ("0" otherwise).
std::string account_id_of(const nlohmann::json& zid) {
    // A number becomes its decimal text. A negative or unusable value becomes "0", which
    // account_identity_of refuses just as it does an empty id.
    if (!zid.is_string()) {
        return std::to_string(JsonValues::non_negative_int64(zid, 0));
    }
    const std::optional<std::u16string> units =
        JsonValues::units_of_hex(zid.get_ref<const std::string&>());
    if (!units) return {};
    // Unpaired surrogates go before the trim, so one never shields a space.
    const std::optional<std::u16string> text = Storage::decode_utf8(Storage::encode_utf8(*units));
    if (!text) return {};
    std::size_t begin = 0;
    std::size_t end = text->size();
    while (begin < end && Storage::is_unicode_space((*text)[begin])) ++begin;
    while (end > begin && Storage::is_unicode_space((*text)[end - 1])) --end;
    // The limit counts UTF-16 units after the trim, so a character outside the basic plane counts
    // as two. A longer id is refused, not cut, since a cut id could equal another account's.
    if (end - begin > kMaxAccountIdUnits) return {};
    return Storage::encode_utf8(std::u16string_view(*text).substr(begin, end - begin));
}

const nlohmann::json* member_of(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(JsonValues::key(name));
    return found == object.end() ? nullptr : &*found;
}

}  // namespace

ProcessPin::~ProcessPin() {
    if (fd >= 0) ::close(fd);
}

int open_process_fd(int pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

// Polls with a zero timeout, so it never waits; a pidfd turns readable when its process ends. poll
// skips a negative descriptor and would give 0 here, as if the process ran, so callers rule that
// out first, as lease_valid does.
int process_fd_exited(int pidfd) {
    pollfd entry{pidfd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return 0;
    return ready > 0 && (entry.revents & POLLIN) != 0 ? 1 : -1;
}

// A pidfd that cannot be polled counts as exited, so doubt ends the lease instead of prolonging
// it.
bool pinned_process_exited(int pidfd) {
    return process_fd_exited(pidfd) != 0;
}

std::int64_t wall_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool RequestRecord::lease_valid() const {
    if (!live || !live->load()) return false;
    // Both limits are exclusive: the lease is over at the very millisecond of expiry. The steady
    // clock is not moved when the wall time is set back, and the wall clock also counts time spent
    // suspended.
    if (std::chrono::steady_clock::now() >= expires_monotonic) return false;
    if (wall_clock_ms() >= expires_wall_ms) return false;
    if (!same_file(user_root, root_stamp) || !same_file(owner_dir, owner_dir_stamp)) return false;
    // The owner's own records have no pin and no lane files, so the checks below would always fail
    // for them.
    if (internal) return true;
    if (!pin || pin->fd < 0 || pinned_process_exited(pin->fd)) return false;
    if (lstat_stamp(owner_dir / kRequestFile) != request_stamp) return false;
    if (lstat_stamp(owner_dir / kSlotLockFile) != slot_stamp) return false;
    return request && bound_to_account(*request);
}

bool RequestRecord::bound_to_account(const OwnerRequest& checked) const {
    const bool scoped = checked.action == OwnerAction::apply ||
                        (checked.action == OwnerAction::snapshot && !checked.account_scope.empty());
    if (scoped) return account_scope_matches(checked);
    const std::string& fingerprint = checked.session_fingerprint;
    // The shape is tested before the comparison, so that two empty strings can never pass as a
    // match.
    return fingerprint.size() == 64 && is_sha256_hex(fingerprint) &&
           fingerprint == session_fingerprint(user_root);
}

bool RequestRecord::account_scope_matches(const OwnerRequest& checked) const {
    const std::optional<AccountIdentity> binding = account_identity_of(user_root);
    return binding && checked.session_fingerprint == binding->session_fingerprint &&
           checked.account_scope == binding->account_scope;
}

std::optional<AccountIdentity> account_identity_of(const fs::path& root) {
    const PrivateCapture session =
        capture_private_file(root, root / kAccountSessionPath, kMaxAccountSessionBytes);
    if (!session.ok) return std::nullopt;
    const std::optional<nlohmann::json> document =
        JsonValues::parse_object_utf8(session.content, false);
    if (!document) return std::nullopt;
    const nlohmann::json* version = member_of(*document, "version");
    if (!version || JsonValues::non_negative_int64(*version, 0) != 1) return std::nullopt;
    const nlohmann::json* profile = member_of(*document, "profile");
    if (!profile || !profile->is_object()) return std::nullopt;
    const nlohmann::json* zid = member_of(*profile, "zid");
    if (!zid) return std::nullopt;
    const std::string account_id = account_id_of(*zid);
    if (account_id.empty() || account_id == "0") return std::nullopt;
    if (JsonValues::string_member(*document, "cookieZ").empty() ||
        JsonValues::string_member(*document, "cookieT").empty()) {
        return std::nullopt;
    }
    // The digest is taken over the same captured bytes that were parsed, so scope and fingerprint
    // describe one state of the file even if it is replaced meanwhile.
    return AccountIdentity{account_scope_of(account_id),
                           hex_digest(session.content, DigestAlgorithm::sha256)};
}

}  // namespace Tesselink::Linux::UserDictionary
