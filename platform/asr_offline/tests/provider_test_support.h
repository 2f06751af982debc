/*
 * Loads a recogniser library, fetches its function table through the query, and drives one session
 * per object while a recorder turns callbacks into strings that a test can wait for and compare.
 * The test thread feeds, finishes or cancels through the table; a second thread sits in `run`, and
 * the recorder's mutex joins the two. Lifetimes nest: the library outlives its context, and the
 * context outlives its sessions. A test gets this by declaring the `Provider` before the
 * `SessionRun`, since locals are destroyed in reverse order.
 */
#pragma once

// The offline recogniser libraries as their tests meet them: opened by path, asked
// through the query, sessions run on threads of their own, every callback recorded.

#include <dlfcn.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/asr_offline/offline_build_identity.h"
#include "platform/asr_offline/offline_provider_abi.h"
#include "tests/support/deadline_factor.h"

namespace Tesselink::AsrOffline::Testing {

using Tesselink::Testing::scaled_deadline;

// The library as the program meets it: opened by path, asked through its query.
class Library {
public:
    // Throws at the first step that fails. RTLD_NOW resolves all symbols here, so an unresolved
    // one fails the load and not a later call; RTLD_LOCAL keeps the query symbol of one library
    // from being found in place of another's.
    explicit Library(const char* path) {
        handle_ = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) throw std::runtime_error(::dlerror());
        query_ = reinterpret_cast<OfflineProviderQuery>(::dlsym(handle_, kQuerySymbol));
        if (!query_) throw std::runtime_error("no query");
        api_ = query_(kAbiVersion, kApiSize, kConfigSize, kCallbacksSize, kBuildIdentity);
        if (!api_) throw std::runtime_error("no table");
    }
    // The table and the functions it points to lie inside the library, so contexts and sessions
    // must be gone before this runs.
    ~Library() { ::dlclose(handle_); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    [[nodiscard]] OfflineProviderQuery query() const { return query_; }
    [[nodiscard]] const OfflineProviderApi& api() const { return *api_; }

private:
    void* handle_ = nullptr;
    OfflineProviderQuery query_ = nullptr;
    const OfflineProviderApi* api_ = nullptr;
};

// What a session reported, in order, as one text per event.
class Recorder {
public:
    // The record carries a bare pointer to this recorder, which must therefore stay at its address
    // until the session can make no more calls. The lambdas capture nothing, so that they convert
    // to plain function pointers.
    OfflineSessionCallbacks callbacks() {
        OfflineSessionCallbacks c{};
        c.struct_size = kCallbacksSize;
        c.user = this;
        // The question is recorded as an event too, so a test sees when it was asked. Two marks
        // count as punctuation; for other units the answer is 0.
        c.is_punctuation = [](void* user, std::uint16_t unit) -> std::uint8_t {
            auto* self = static_cast<Recorder*>(user);
            self->add("punctuation?");
            return unit == u'。' || unit == u'！' ? 1 : 0;
        };
        c.on_ready = [](void* user) { static_cast<Recorder*>(user)->add("ready"); };
        // The second 64-bit number is left out: "status 1 0 4 4" is code 1, flag 0, `a` 4 and
        // `value` 4.
        c.on_status = [](void* user, std::int32_t code, std::int32_t flag, std::uint64_t a,
                         std::uint64_t, std::uint64_t value) {
            static_cast<Recorder*>(user)->add("status " + std::to_string(code) + " " +
                                              std::to_string(flag) + " " + std::to_string(a) + " " +
                                              std::to_string(value));
        };
        // Counters leave no event, so exact comparisons of the event list do not depend on them.
        c.on_counters = [](void*, std::uint64_t, std::uint64_t) {};
        c.on_text = [](void* user, const std::uint16_t* units, std::uint32_t count,
                       std::int32_t final_text) {
            auto* self = static_cast<Recorder*>(user);
            const std::u16string text(reinterpret_cast<const char16_t*>(units), count);
            {
                // The text is stored before its event is added, so a thread woken by "final" finds
                // it in `texts`. The lock ends with this block because `add` takes the same mutex,
                // which cannot be locked twice by one thread.
                const std::lock_guard lock(self->mutex_);
                self->texts_.push_back(text);
            }
            self->add(final_text ? "final" : "partial");
        };
        c.on_error = [](void* user, std::uint32_t kind, std::uint32_t detail) {
            static_cast<Recorder*>(user)->add("error " + std::to_string(kind) + " " +
                                              std::to_string(detail));
        };
        return c;
    }
    void add(std::string event) {
        const std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }
    // Waits until an event equal to `event` has come; false at the deadline.
    bool wait_for(const std::string& event) {
        // The whole history is searched, so an event that came before the call counts, and a
        // second wait for the same text returns at once.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, scaled_deadline(std::chrono::seconds(10)), [&] {
            return std::find(events_.begin(), events_.end(), event) != events_.end();
        });
    }
    std::vector<std::string> events() {
        const std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::u16string> texts() {
        const std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::vector<std::u16string> texts_;
};

// One session of the library, run on a thread of its own.
class SessionRun {
public:
    // The config points into the caller's strings and, like the callback record, ends with this
    // constructor, so `open` has to copy whatever the session keeps.
    SessionRun(const Library& library, void* context, const std::string& folder,
               const std::string& language = "zh-Hans", bool preload = false)
        : api_(library.api()) {
        OfflineSessionConfig config{};
        config.struct_size = kConfigSize;
        config.model_path = folder.c_str();
        config.model_path_length = static_cast<std::uint32_t>(folder.size());
        config.language = language.c_str();
        config.language_length = static_cast<std::uint32_t>(language.size());
        config.option_flag = preload ? 1 : 0;
        const OfflineSessionCallbacks callbacks = recorder.callbacks();
        session = api_.open(context, &config, &callbacks);
        // A refused `open` leaves `session` null and starts no thread; a test checks that before
        // it feeds. The thread holds `this`, so the object cannot be copied.
        if (session) thread_ = std::thread([this] { api_.run(session); });
    }
    ~SessionRun() {
        if (!session) return;
        // Cancel makes a waiting `run` return, the join waits for that, and `close` comes last
        // because it ends the session that `run` uses. A test may have joined already.
        api_.cancel(session);
        if (thread_.joinable()) thread_.join();
        api_.close(session);
    }
    SessionRun(const SessionRun&) = delete;
    SessionRun& operator=(const SessionRun&) = delete;
    bool feed(const std::string& pcm) { return api_.feed(session, pcm.data(), pcm.size()) != 0; }
    // Returns once `run` does, so audio must be finished or cancelled first unless the run ends by
    // itself. A second call would throw.
    void join() { thread_.join(); }

    Recorder recorder;
    void* session = nullptr;

private:
    const OfflineProviderApi& api_;
    std::thread thread_;
};

// A library with one context, closed again at the end.
struct Provider {
    explicit Provider(const char* path) : library(path) {}
    // The body runs before the members are destroyed, so the library is still loaded here.
    ~Provider() { library.api().destroy_context(context); }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    Library library;
    // Must stay declared below `library`: members are initialised in that order, and this one
    // calls into the table.
    void* context = library.api().create_context();
};

}  // namespace Tesselink::AsrOffline::Testing
