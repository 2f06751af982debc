/*
 * Writes a skin request into a directory beside a configuration file and reads back the
 * per-consumer receipts that answer it. The nonce ties the two together: it goes into the request
 * body and forms the first part of a receipt's file name. prepare_directory comes first, since
 * write_request does not create the directory; wait_for_outcomes then polls outcome, which reads a
 * receipt and leaves the verdict to the shared receipt rules. A client object holds just the
 * directory and the scope, both set at construction, so the state of a request lives in the
 * caller's ClientSkinRequest.
 */
#include "tests/peers/skin_receipt_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/json_values.h"
#include "common/lock_file.h"
#include "common/sha256.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "skin/skin_application_request.h"
#include "skin/skin_request_checks.h"

namespace Tesselink::Peers {
namespace {

namespace Json = Asr::JsonValues;

// Shared by every client object in the process, because several may write into the same directory;
// together with the process id it keeps temporary names distinct.
std::atomic<std::uint64_t> temporary_sequence{0};

// Returns empty for a file that cannot be opened, for a path whose last component is a symbolic
// link, and for contents over 65536 bytes. read_receipt treats these like a receipt that is not
// there.
std::string read_small_file(const std::string& path) {
    Linux::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return {};
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > 65536) return {};
    }
    return bytes;
}

std::u16string wide(std::string_view utf8) {
    return Storage::decode_utf8_lossy(utf8, false);
}

}  // namespace

// Turns 16 random bytes into 32 lower-case hex digits, high half first: byte 0xA7 becomes "a7".
// Empty when the device cannot be opened or gives fewer bytes.
std::string random_nonce() {
    unsigned char bytes[16] = {};
    Linux::UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (!fd.valid() || ::read(fd.get(), bytes, sizeof bytes) != sizeof bytes) return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string nonce;
    for (const unsigned char b : bytes) {
        nonce.push_back(kDigits[b >> 4]);
        nonce.push_back(kDigits[b & 15]);
    }
    return nonce;
}

std::int64_t wall_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

SkinReceiptClient::SkinReceiptClient(std::string_view config_path) {
    // The normal form comes from the text alone: "/a/./b/../c.json" becomes "/a/c.json" without
    // the file having to exist. Both sides must arrive at the same text, since one differing
    // character gives another scope.
    const auto absolute =
        std::filesystem::absolute(std::filesystem::path(config_path)).lexically_normal();
    directory_ = (absolute.parent_path() / ".skin-application-receipts").string();
    scope_ = Linux::sha256_hex(Storage::encode_utf8(wide(absolute.string())));
}

bool SkinReceiptClient::prepare_directory() const {
    // The umask can cut down mkdir's mode, so chmod sets 0700 exactly. A directory that exists
    // already keeps its mode.
    if (::mkdir(directory_.c_str(), 0700) == 0) return ::chmod(directory_.c_str(), 0700) == 0;
    return errno == EEXIST;
}

// Stores the nonce and expiry in `wanted` as well as in the object, so a second call with the same
// `wanted` repeats them and outcome can later look for that nonce.
nlohmann::json SkinReceiptClient::request(ClientSkinRequest& wanted) const {
    if (wanted.nonce.empty()) wanted.nonce = random_nonce();
    if (wanted.expires_at_ms == 0) wanted.expires_at_ms = wall_clock_ms() + wanted.lifetime_ms;
    return {
        {"version", 1},
        {"nonce", wanted.nonce},
        {"config_sha256", scope_},
        {"guid", wanted.guid},
        {"hash", wanted.hash},
        {"persisted", wanted.persisted},
        {"expires_at_ms", wanted.expires_at_ms},
        {"consumers", wanted.consumers},
    };
}

std::string SkinReceiptClient::write_request(ClientSkinRequest wanted, bool under_lock) const {
    // The client's own rules: an invalid request is never written.
    const std::u16string guid = wide(wanted.guid), hash = wide(wanted.hash);
    std::vector<std::u16string> names;
    for (const auto& name : wanted.consumers) names.push_back(wide(name));
    Linux::SkinConsumerParameter consumers[2];
    // At most two names are copied, but the check below receives the full count, so a list of
    // three is not mistaken for its first two.
    for (std::size_t i = 0; i < 2 && i < names.size(); ++i) consumers[i] = {names[i], true};
    if (!Linux::valid_request_parameters(guid, hash, consumers, names.size(), wanted.lifetime_ms)) {
        return {};
    }
    // The host matches receipts with the normalised identifier (trimmed, lower case):
    // a request in any other form could never be confirmed.
    if (Linux::normalise_skin_text(wanted.guid) != guid) return {};
    // `wanted` is this method's own copy: a nonce made here reaches the caller only as the return
    // value and must be stored there before asking for outcomes.
    const nlohmann::json body = request(wanted);
    if (!write_request_bytes(body.dump(), under_lock)) return {};
    return wanted.nonce;
}

// Writes the bytes unchecked, so tests can send requests that write_request would refuse. `lock`
// is declared first and therefore destroyed last, after the rename.
bool SkinReceiptClient::write_request_bytes(std::string_view bytes, bool under_lock) const {
    Linux::LockFile lock;
    if (under_lock && !lock.acquire(directory_ + "/metadata.lock", 120000, 100)) return false;
    const std::string temporary = directory_ + "/.client-request-" + std::to_string(::getpid()) +
                                  "-" + std::to_string(++temporary_sequence);
    // The temporary lies in the target's directory because rename cannot cross file systems.
    // O_EXCL makes an existing name an error instead of reusing that file.
    Linux::UniqueFd fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        done += static_cast<std::size_t>(wrote);
    }
    // The order matters: the contents are complete and synced before the rename makes them
    // visible, so a reader of request.json finds either the old request or the whole new one.
    const bool ok = done == bytes.size() && ::fsync(fd.get()) == 0 &&
                    ::rename(temporary.c_str(), (directory_ + "/request.json").c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

std::optional<SkinReceipt> SkinReceiptClient::read_receipt(std::string_view nonce,
                                                           std::string_view consumer) const {
    const std::string path =
        directory_ + "/" + std::string(nonce) + "-" + std::string(consumer) + ".json";
    const auto object = Json::parse_object_utf8(read_small_file(path), false);
    if (!object) return std::nullopt;
    SkinReceipt receipt;
    // A version that is not a 32-bit integer leaves the member at 0.
    if (Json::check_int32_member(*object, "version")) {
        receipt.version = Json::int_member(*object, "version");
    }
    const auto text = [&](const char* name) {
        return Storage::encode_utf8(Json::string_member(*object, name));
    };
    receipt.nonce = text("nonce");
    receipt.config_sha256 = text("config_sha256");
    receipt.consumer = text("consumer");
    receipt.actual_guid = text("actual_guid");
    receipt.actual_hash = text("actual_hash");
    receipt.error = text("error");
    const auto success = object->find(Json::key("success"));
    // Only a JSON boolean counts as present: a quoted "true" leaves both members false.
    receipt.success_present = success != object->end() && success->is_boolean();
    receipt.success = receipt.success_present && success->get<bool>();
    return receipt;
}

std::int32_t SkinReceiptClient::outcome(const ClientSkinRequest& wanted,
                                        std::string_view consumer) const {
    const auto receipt = read_receipt(wanted.nonce, consumer);
    if (!receipt) return Linux::kReceiptNotYet;
    const std::u16string nonce = wide(wanted.nonce), name = wide(consumer),
                         guid = wide(wanted.guid), hash = wide(wanted.hash);
    const Linux::PendingSkinApplicationView pending{nonce, name, guid, hash, wanted.persisted};
    const std::u16string r_nonce = wide(receipt->nonce), r_scope = wide(receipt->config_sha256),
                         r_consumer = wide(receipt->consumer), r_guid = wide(receipt->actual_guid),
                         r_hash = wide(receipt->actual_hash);
    // The receipt's error text is not handed to the rules, so it has no influence on the outcome.
    const Linux::SkinApplicationReceiptView view{
        receipt->version, r_nonce, r_scope,          r_consumer,
        r_guid,           r_hash,  receipt->success, receipt->success_present};
    return Linux::receipt_outcome(pending, wide(scope_), view);
}

// Reads the receipts afresh and does not wait, so the answer may be newer than what
// wait_for_outcomes returned.
bool SkinReceiptClient::all_confirmed(const ClientSkinRequest& wanted) const {
    std::vector<std::int32_t> outcomes;
    for (const auto& consumer : wanted.consumers) outcomes.push_back(outcome(wanted, consumer));
    return Linux::all_consumers_confirmed(outcomes.data(), outcomes.size());
}

std::vector<std::int32_t> SkinReceiptClient::wait_for_outcomes(const ClientSkinRequest& wanted,
                                                               std::int64_t timeout_ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::vector<std::int32_t> outcomes;
        bool all_answered = true;
        for (const auto& consumer : wanted.consumers) {
            // Every consumer is read in each pass, even after one proved unanswered, so the result
            // has one entry per consumer.
            outcomes.push_back(outcome(wanted, consumer));
            all_answered = all_answered && outcomes.back() != Linux::kReceiptNotYet;
        }
        // Tested after the pass, so a timeout of 0 still reads every receipt once. Without
        // consumers the result is empty and immediate.
        if (all_answered || std::chrono::steady_clock::now() >= deadline) return outcomes;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace Tesselink::Peers
