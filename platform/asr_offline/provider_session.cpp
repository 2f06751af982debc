/*
 * Carries one offline recognition session between the program and the recogniser. Audio enters
 * through feed, waits in a queue under a mutex, and is taken out in batches by next_batch. finish
 * and cancel set flags under the same mutex and wake the waiting thread: after finish the queued
 * audio is still handed out, after cancel it is not. Results go back through the callbacks that
 * open copied, so open must have succeeded before anything else is used.
 */
#include "platform/asr_offline/provider_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/asr_offline/offline_build_identity.h"

namespace Tesselink::AsrOffline {
namespace {

constexpr const char* kCallLogVariable = "TESSELINK_ASR_OFFLINE_CALL_LOG";
constexpr std::uint32_t kMaxPathBytes = 4096;
constexpr std::uint32_t kMaxLanguageBytes = 64;
// Audio waiting to be decoded; a caller that feeds faster than this is refused.
constexpr std::size_t kMaxPendingBytes = 64u << 20;

// Reads the byte at `length`, so the buffer must hold one more byte than the length says. For "zh"
// with length 2, byte 2 must be NUL and bytes 0 and 1 must not, so a length that is too short or
// too long is refused.
bool text_field(const char* bytes, std::uint32_t length, std::uint32_t most, std::string& out) {
    if (!bytes || length == 0 || length > most) return false;
    if (bytes[length] != '\0' || std::memchr(bytes, '\0', length) != nullptr) return false;
    out.assign(bytes, length);
    return true;
}

}  // namespace

std::shared_ptr<const CallLog> CallLog::from_environment() {
    const char* path = std::getenv(kCallLogVariable);
    // An unset variable gives an empty path, which turns logging off.
    return std::make_shared<const CallLog>(path ? path : "");
}

void CallLog::line(const std::string& text) const {
    if (path_.empty()) return;
    // Opened anew for each line and in append mode, so lines from several sessions go to the end
    // of the file. A failure to open only loses the line.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // Text and line end go out in a single write, so that another writer's line does not come
    // between them.
    const std::string whole = text + "\n";
    (void)!::write(fd, whole.data(), whole.size());
    ::close(fd);
}

bool query_matches(std::uint32_t abi_version, std::uint32_t api_size, std::uint32_t config_size,
                   std::uint32_t callbacks_size, const char* build) {
    return abi_version == kAbiVersion && api_size == kApiSize && config_size == kConfigSize &&
           callbacks_size == kCallbacksSize && build &&
           std::strncmp(build, kBuildIdentity, sizeof kBuildIdentity) == 0;
}

// A refusal can come after model_path has been filled in, so a session whose open failed is not to
// be used further.
bool ProviderSession::open(const OfflineSessionConfig* config,
                           const OfflineSessionCallbacks* callbacks) {
    if (!config || !callbacks || config->struct_size != kConfigSize ||
        callbacks->struct_size != kCallbacksSize || config->option_flag > 1) {
        return false;
    }
    if (!text_field(config->model_path, config->model_path_length, kMaxPathBytes, model_path) ||
        !text_field(config->language, config->language_length, kMaxLanguageBytes, language)) {
        return false;
    }
    // A folder that is not there never becomes a session; reading it waits for run.
    struct stat status {};
    if (::stat(model_path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    preload = config->option_flag == 1;
    // Copies the record, so the caller's own may go away after the call; what `user` points to
    // must still live on.
    callbacks_ = *callbacks;
    return true;
}

// Takes a block whole or not at all, and an accepted block of zero bytes changes nothing.
int ProviderSession::feed(const void* pcm, std::size_t byte_count) {
    if (log->enabled()) log->line("feed " + std::to_string(byte_count));
    // Samples are two bytes wide, so an odd count would split one. A null pointer is accepted only
    // with a count of zero.
    if (byte_count % 2 != 0 || (byte_count > 0 && !pcm)) return 0;
    const auto* bytes = static_cast<const unsigned char*>(pcm);
    const std::lock_guard lock(mutex_);
    if (finished_ || cancelled_) return 0;
    // Counts all bytes accepted so far: with a limit of 100 and 96 taken, 4 more pass and 6 are
    // refused.
    if (refuse_after_ && accepted_bytes_ + byte_count > *refuse_after_) return 0;
    // The queue holds samples, hence the factor of two to compare in bytes.
    if (pending_.size() * 2 + byte_count > kMaxPendingBytes) return 0;
    // Joins each pair low byte first, so 34 12 becomes 0x1234. Going byte by byte also lets the
    // buffer start at an odd address.
    for (std::size_t i = 0; i < byte_count; i += 2) {
        pending_.push_back(static_cast<std::int16_t>(
            static_cast<std::uint16_t>(bytes[i] | (static_cast<unsigned>(bytes[i + 1]) << 8))));
    }
    accepted_bytes_ += byte_count;
    changed_.notify_all();
    return 1;
}

void ProviderSession::finish() {
    log->line("finish");
    const std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
}

void ProviderSession::cancel() {
    log->line("cancel");
    const std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
}

// True for the first caller only, so that a session's work cannot run twice.
bool ProviderSession::begin_run() {
    const std::lock_guard lock(mutex_);
    if (ran_) return false;
    ran_ = true;
    return true;
}

// True when the full time has passed, false as soon as the session is cancelled. Wake-ups from
// feed or finish do not end the wait.
bool ProviderSession::wait_unless_cancelled(std::uint32_t ms) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return cancelled_; });
}

// Returns only after cancel; finish does not release it.
void ProviderSession::wait_until_cancelled() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return cancelled_; });
}

bool ProviderSession::cancelled() {
    const std::lock_guard lock(mutex_);
    return cancelled_;
}

// The limit applies to the session's total, including audio accepted before this call; no value
// removes it.
void ProviderSession::refuse_after(std::optional<std::uint64_t> bytes) {
    const std::lock_guard lock(mutex_);
    refuse_after_ = bytes;
}

bool ProviderSession::next_batch(std::vector<std::int16_t>& batch, bool& last) {
    std::unique_lock lock(mutex_);
    // Waits for audio or for one of the two flags, so a finished session with an empty queue
    // returns an empty batch with `last` set. The caller must stop there, as further calls would
    // return the same at once.
    changed_.wait(lock, [&] { return cancelled_ || finished_ || !pending_.empty(); });
    if (cancelled_) return false;
    batch.clear();
    // Hands over the whole queue without copying samples, and leaves the caller's emptied vector
    // to collect the next audio.
    batch.swap(pending_);
    // Read under the same lock as the swap. Since feed refuses audio after finish, nothing can
    // follow a batch marked last.
    last = finished_;
    return true;
}

// Like the other callback wrappers, skips a null callback and takes no lock, so the callback may
// itself call feed or cancel.
void ProviderSession::ready() const {
    if (callbacks_.on_ready) callbacks_.on_ready(callbacks_.user);
}

void ProviderSession::error(std::uint32_t kind, std::uint32_t detail) const {
    if (callbacks_.on_error) callbacks_.on_error(callbacks_.user, kind, detail);
}

void ProviderSession::status(std::int32_t code, bool flag, std::uint64_t a, std::uint64_t b,
                             std::uint64_t value) const {
    if (callbacks_.on_status)
        callbacks_.on_status(callbacks_.user, code, flag ? 1 : 0, a, b, value);
}

void ProviderSession::counters(std::uint64_t first, std::uint64_t second) const {
    if (callbacks_.on_counters) callbacks_.on_counters(callbacks_.user, first, second);
}

void ProviderSession::text(const std::u16string& units, bool final_text) const {
    if (!callbacks_.on_text) return;
    // No text comes as no pointer at all: the count alone says it.
    const auto* data =
        units.empty() ? nullptr : reinterpret_cast<const std::uint16_t*>(units.data());
    callbacks_.on_text(callbacks_.user, data, static_cast<std::uint32_t>(units.size()),
                       final_text ? 1 : 0);
}

// Without a callback no character counts as punctuation.
bool ProviderSession::punctuation(char16_t unit) const {
    return callbacks_.is_punctuation && callbacks_.is_punctuation(callbacks_.user, unit) != 0;
}

}  // namespace Tesselink::AsrOffline
