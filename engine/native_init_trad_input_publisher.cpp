/*
 * Saves mode changes to the preferences file without blocking the thread that makes them. A
 * publish method merges its wish into `desired` under the mutex and posts run_writes, or marks
 * `pending` if a write is already running. The worker edits the file through write_mode_settings,
 * merges the result into `outcome`, signals `completed` and loops while something is pending; the
 * loop thread then collects the outcome. Wishes carry sequence numbers, so a finished write clears
 * just what it stored. A failed wish stays in `desired` and goes along with the next write.
 */
#include "engine/native_init_trad_input_publisher.h"
#include "common/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <utility>

#include "common/atomic_file.h"
#include "common/ini_codec.h"
#include "common/ini_preferences.h"
#include "common/lock_file.h"
#include "common/utf8.h"

namespace Tesselink::Linux {

namespace {

constexpr std::size_t kMaxFileBytes = 524288;
constexpr const char* kTradInputKey = "Base/InitTradInput";
constexpr const char* kInputMethodTypeKey = "Base/InputMethodType";
constexpr const char* kPinyinTypeKey = "Base/PinyinType";
constexpr const char* kFullWidthSymbolKey = "Base/InitFullWidthSymbol";
constexpr const char* kEnglishSymbolsKey = "Base/UseEngSymbolUnderChi";

// Decoding runs in replace mode, which is why write_mode_settings checks the bytes with
// decode_utf8 before it builds a document with this codec.
Storage::IniCodec codec() {
    Storage::IniCodec c;
    c.decode = [](std::string_view bytes) {
        return Storage::ini_decode_utf8(bytes, Storage::IniUtf8Mode::replace);
    };
    c.encode = [](std::u16string_view text) { return Storage::encode_utf8(text); };
    c.fold_case = [](std::string_view text) { return Storage::ini_fold_case(text); };
    c.is_space = [](char16_t unit) { return Storage::is_unicode_space(unit); };
    return c;
}

// Tells whether a path still leads to the same unmodified file. Device and inode reveal a file
// renamed into place; size and the two timestamps reveal an edit in place. The change time also
// moves on a chmod, or when the modification time is set back.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
};

Identity identity_of(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool same_identity(const Identity& a, const Identity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
           a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
}

// The current content and identity of an existing target; false when the file
// may not be rewritten.
bool read_target(int fd, std::string& bytes, Identity& identity) {
    struct stat before {};
    // Refuses a file owned by another user, since the replacement would be a new file owned by
    // this process. A size of exactly 524288 bytes still passes.
    if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode) || before.st_uid != ::geteuid() ||
        static_cast<std::uint64_t>(before.st_size) > kMaxFileBytes)
        return false;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        // The limit is checked again while reading, because the file can grow after the fstat
        // above.
        if (bytes.size() + static_cast<std::uint64_t>(n) > kMaxFileBytes) return false;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    // A second fstat catches a writer that changed the file during the read, when `bytes` could
    // mix old and new content. The identity handed back is the one from before the read, so
    // replace_target compares against the state the bytes came from.
    struct stat after {};
    if (::fstat(fd, &after) != 0) return false;
    identity = identity_of(before);
    return same_identity(identity, identity_of(after));
}

// The edited text replaces the target only while the target is still what
// was read.
bool replace_target(const std::string& target, const std::string& text, bool existed,
                    const Identity& identity, mode_t mode,
                    const std::function<bool()>& still_wanted,
                    const std::function<void()>& before_check) {
    Storage::PublishOptions options;
    // Keeps just the permission bits: a 0640 file stays 0640, and set-user-ID or file type bits
    // are dropped. A new file is private to its owner.
    options.mode = existed ? (mode & 0777) : 0600;
    options.may_place = [&] {
        // Runs before the lstat, so a change made by this hook is seen by the check.
        if (before_check) before_check();
        struct stat now {};
        // lstat does not follow a link, so a symbolic link put in the target's place has another
        // inode and stops the replacement. For a file that did not exist, ENOENT is the one
        // accepted answer; even a dangling link counts as something there.
        const bool unchanged = existed ? ::lstat(target.c_str(), &now) == 0 &&
                                             same_identity(identity, identity_of(now))
                                       : ::lstat(target.c_str(), &now) != 0 && errno == ENOENT;
        // Asked last, so that a publisher destroyed while the file was being prepared still stops
        // the replacement. For the publisher this call locks the state's mutex, so the caller must
        // not hold it.
        return unchanged && still_wanted();
    };
    return Storage::publish_bytes(target, text, options).ok();
}

// The file write of one request.
bool write_mode_settings(const std::filesystem::path& path, std::optional<bool> trad_input,
                         std::int32_t input_method_type, std::int32_t pinyin_type,
                         bool has_input_mode, std::optional<bool> full_width_symbol,
                         std::optional<bool> english_symbols,
                         const std::function<bool()>& still_wanted,
                         const std::function<void()>& before_check) {
    const std::string& raw = path.native();
    // A relative path would depend on the working directory, and an embedded NUL would cut the
    // name short in the c_str() calls below.
    if (!path.has_root_directory() || raw.find('\0') != std::string::npos) return false;
    const std::string target = path.lexically_normal().string();

    // Declared at function scope so the lock covers reading, editing and replacing; releasing it
    // earlier would let another holder of the lock write in between and lose one of the two
    // changes.
    LockFile lock;
    if (!lock.try_acquire(target + ".lock")) return false;

    // With O_NOFOLLOW a final symbolic link fails with ELOOP, which is not ENOENT, so the write is
    // refused instead of replacing the link. O_NONBLOCK keeps a FIFO from stalling the worker.
    const UniqueFd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    const bool existed = fd.get() >= 0;
    // Just a missing file may be created. Treating another error, such as EACCES, as missing would
    // start from empty text and drop the user's other settings.
    if (!existed && errno != ENOENT) return false;
    std::string bytes;
    Identity identity;
    mode_t mode = 0600;
    if (existed) {
        if (!read_target(fd.get(), bytes, identity)) return false;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return false;
        mode = st.st_mode;
        // Text that is not valid UTF-8 is refused here, since decoding it in replace mode could
        // alter lines that nobody asked to change.
        if (!Storage::decode_utf8(bytes)) return false;
    }

    // A missing file starts as an empty document. The edits below stay in memory, so an early
    // return leaves the file as it was.
    Storage::IniPreferences document(std::move(bytes), codec(), 0, kMaxFileBytes);
    if (!document.valid()) return false;
    // The stored value is inverted: `trad_input` carries simplified output, so true is written as
    // 0 and false as 1. The other two switches store true as 1.
    if (trad_input && !document.set_int64(kTradInputKey, *trad_input ? 0 : 1)) return false;
    if (has_input_mode && (!document.set_int64(kInputMethodTypeKey, input_method_type) ||
                           !document.set_int64(kPinyinTypeKey, pinyin_type)))
        return false;
    if (full_width_symbol && !document.set_int64(kFullWidthSymbolKey, *full_width_symbol ? 1 : 0))
        return false;
    if (english_symbols && !document.set_int64(kEnglishSymbolsKey, *english_symbols ? 1 : 0))
        return false;
    return replace_target(target, document.content(), existed, identity, mode, still_wanted,
                          before_check);
}

}  // namespace

std::string mode_save_unavailable_message(std::string_view setting) {
    return "Native Host: " + std::string(setting) + " save unavailable; live mode retained";
}

std::string mode_save_failed_message(std::string_view setting) {
    return "Native Host: " + std::string(setting) +
           " save failed; live mode retained, preference unsaved";
}

// Shared by the publisher and the posted task, so a write still running after the publisher is
// gone has valid state to look at. `pending` is set only while `writing` is true, and just its
// presence counts: the next write takes its wishes from `desired`.
struct NativeInitTradInputPublisher::State {
    std::filesystem::path path;
    Post post;
    std::function<void()> between_read_and_rename;  // set at construction, then only read

    std::mutex mutex;  // guards everything below
    std::function<void()> completed;
    bool accepting = true;
    bool writing = false;
    Request desired;
    std::uint64_t last_sequence = 0;
    std::optional<Request> pending;
    std::optional<Outcome> outcome;
};

namespace {

using State = NativeInitTradInputPublisher::State;
using Request = NativeInitTradInputPublisher::Request;

// Adds one finished write to what the loop has not yet collected. If request 5 stored trad_input
// and request 6 then failed on full_width_symbol, the outcome has sequence 6 and ok false, yet
// still trad_input_sequence 5 with trad_input_ok true. Needs the state's mutex.
void merge_outcome(State& state, const Request& request, bool ok) {
    NativeInitTradInputPublisher::Outcome outcome =
        state.outcome.value_or(NativeInitTradInputPublisher::Outcome{});
    outcome.sequence = request.sequence;
    outcome.ok = ok;
    if (request.trad_input_sequence != 0) {
        outcome.trad_input_sequence = request.trad_input_sequence;
        outcome.trad_input_ok = ok;
    }
    if (request.input_mode_sequence != 0) {
        outcome.input_mode_sequence = request.input_mode_sequence;
        outcome.input_mode_ok = ok;
    }
    if (request.full_width_symbol_sequence != 0) {
        outcome.full_width_symbol_sequence = request.full_width_symbol_sequence;
        outcome.full_width_symbol_ok = ok;
    }
    if (request.english_symbols_sequence != 0) {
        outcome.english_symbols_sequence = request.english_symbols_sequence;
        outcome.english_symbols_ok = ok;
    }
    state.outcome = outcome;
}

// Wishes now stored are no longer wanted; newer ones stay.
void clear_written(Request& desired, const Request& written) {
    // Compares sequence numbers, not values. If request 4 was written while wish 6 arrived for the
    // same setting, 4 differs from 6 and the newer wish stays for the next write. A zero means the
    // written request did not carry that setting.
    if (written.trad_input_sequence != 0 &&
        written.trad_input_sequence == desired.trad_input_sequence) {
        desired.trad_input.reset();
        desired.trad_input_sequence = 0;
    }
    if (written.input_mode_sequence != 0 &&
        written.input_mode_sequence == desired.input_mode_sequence) {
        desired.input_mode.reset();
        desired.input_mode_sequence = 0;
    }
    if (written.full_width_symbol_sequence != 0 &&
        written.full_width_symbol_sequence == desired.full_width_symbol_sequence) {
        desired.full_width_symbol.reset();
        desired.full_width_symbol_sequence = 0;
    }
    if (written.english_symbols_sequence != 0 &&
        written.english_symbols_sequence == desired.english_symbols_sequence) {
        desired.english_symbols.reset();
        desired.english_symbols_sequence = 0;
    }
}

// Worker loop, entered once per accepted post. The mutex is released during the file write, both
// to let the loop thread publish meanwhile and because the `still_wanted` callback locks the same
// mutex.
void run_writes(const std::shared_ptr<State>& state, Request request) {
    for (;;) {
        {
            std::lock_guard lock(state->mutex);
            if (!state->accepting) return;
        }
        bool ok = false;
        try {
            ok = write_mode_settings(
                state->path, request.trad_input,
                request.input_mode ? request.input_mode->input_method_type : 0,
                request.input_mode ? request.input_mode->pinyin_type : 0,
                request.input_mode.has_value(), request.full_width_symbol, request.english_symbols,
                [&state] {
                    std::lock_guard lock(state->mutex);
                    return state->accepting;
                },
                state->between_read_and_rename);
        } catch (...) {
            ok = false;
        }
        std::lock_guard lock(state->mutex);
        if (!state->accepting) return;
        merge_outcome(*state, request, ok);
        if (ok) clear_written(state->desired, request);
        const bool more = state->pending.has_value();
        if (more) {
            state->pending.reset();
            // Copies everything still wanted: changes made during the write and wishes that have
            // just failed. Publishes 5, 6 and 7 made during write 4 thus lead to one further
            // write.
            request = state->desired;
        } else {
            // Cleared under the same lock that found nothing pending. A publish therefore either
            // sees `writing` set and its mark is noticed here, or sees it clear and posts a new
            // task; with two separate locks a wish could be left without a writer.
            state->writing = false;
        }
        if (state->completed) {
            try {
                state->completed();
            } catch (...) {
                // completed only queues a line; the outcome waits for take_outcomes.
            }
        }
        if (!more) return;
    }
}

bool valid_mode(const InputModeCycleState& state) {
    return (state.input_method_type == 0 && (state.pinyin_type == 0 || state.pinyin_type == 1)) ||
           (state.input_method_type == 1 && state.pinyin_type == 0);
}

}  // namespace

NativeInitTradInputPublisher::NativeInitTradInputPublisher(
    std::filesystem::path configuration_file, Post post, std::function<void()> completed,
    std::function<void()> between_read_and_rename)
    : state_(std::make_shared<State>()) {
    state_->path = std::move(configuration_file);
    state_->post = std::move(post);
    state_->between_read_and_rename = std::move(between_read_and_rename);
    state_->completed = std::move(completed);
}

NativeInitTradInputPublisher::~NativeInitTradInputPublisher() {
    // Declared before the lock, so the callback is destroyed after the mutex is released. Since
    // run_writes calls `completed` with the mutex held, no call can be in progress once this
    // destructor has the lock, and none can start later.
    std::function<void()> completed;
    std::lock_guard lock(state_->mutex);
    state_->accepting = false;
    completed.swap(state_->completed);
}

bool NativeInitTradInputPublisher::enqueue(std::uint64_t sequence, std::optional<bool> trad_input,
                                           std::optional<InputModeCycleState> input_mode,
                                           std::optional<bool> full_width_symbol,
                                           std::optional<bool> english_symbols) {
    Request copy;
    {
        std::lock_guard lock(state_->mutex);
        if (sequence == 0 || !state_->accepting || sequence <= state_->last_sequence ||
            !state_->post)
            return false;
        // Advanced even if the post below is refused. If 7 is refused by post, offering 7 again
        // fails, while 8 is accepted and also carries the wish of 7.
        state_->last_sequence = sequence;
        Request& desired = state_->desired;
        desired.sequence = sequence;
        if (trad_input) {
            desired.trad_input = trad_input;
            desired.trad_input_sequence = sequence;
        }
        if (input_mode) {
            desired.input_mode = input_mode;
            desired.input_mode_sequence = sequence;
        }
        if (full_width_symbol) {
            desired.full_width_symbol = full_width_symbol;
            desired.full_width_symbol_sequence = sequence;
        }
        if (english_symbols) {
            desired.english_symbols = english_symbols;
            desired.english_symbols_sequence = sequence;
        }
        if (state_->writing) {
            state_->pending = desired;
            return true;
        }
        state_->writing = true;
        copy = desired;
    }
    // Posted without the mutex: a post that ran the task at once would otherwise block in
    // run_writes on the lock held here.
    bool posted = false;
    try {
        posted = state_->post(
            [state = state_, request = std::move(copy)] { run_writes(state, request); });
    } catch (...) {
        posted = false;
    }
    if (!posted) {
        std::lock_guard lock(state_->mutex);
        // No task is coming, so the flag must drop again; otherwise later publishes would just
        // mark `pending` and wait for a writer that does not exist.
        state_->writing = false;
    }
    return posted;
}

bool NativeInitTradInputPublisher::publish_trad_input(std::uint64_t sequence,
                                                      bool simplified_output) {
    return enqueue(sequence, simplified_output, std::nullopt, std::nullopt, std::nullopt);
}

bool NativeInitTradInputPublisher::publish_input_mode(std::uint64_t sequence,
                                                      InputModeCycleState state) {
    // Checked before enqueue, so a refused pair does not use up its sequence number.
    if (!valid_mode(state)) return false;
    return enqueue(sequence, std::nullopt, state, std::nullopt, std::nullopt);
}

bool NativeInitTradInputPublisher::publish_full_width_symbol(std::uint64_t sequence,
                                                             bool full_width) {
    return enqueue(sequence, std::nullopt, std::nullopt, full_width, std::nullopt);
}

bool NativeInitTradInputPublisher::publish_english_symbols(std::uint64_t sequence,
                                                           bool english_symbols) {
    return enqueue(sequence, std::nullopt, std::nullopt, std::nullopt, english_symbols);
}

std::optional<NativeInitTradInputPublisher::Outcome> NativeInitTradInputPublisher::take_outcomes() {
    std::lock_guard lock(state_->mutex);
    // Hands each merged outcome out once; empty when no write has finished since the last call.
    return std::exchange(state_->outcome, std::nullopt);
}

bool persist_native_init_trad_input(const std::filesystem::path& configuration_file,
                                    bool simplified_output,
                                    const std::function<void()>& between_read_and_rename) {
    try {
        // The two zeros are not written, because has_input_mode is false. With no publisher behind
        // this call, nothing can withdraw the wish.
        return write_mode_settings(
            configuration_file, simplified_output, 0, 0, false, std::nullopt, std::nullopt,
            [] { return true; }, between_read_and_rename);
    } catch (...) {
        return false;
    }
}

}  // namespace Tesselink::Linux
