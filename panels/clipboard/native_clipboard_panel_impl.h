#pragma once

// The inside of NativeClipboardPanel, for the panel's sources and tests only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/file_watch_set.h"
#include "common/shared_flag.h"
#include "panels/clipboard/clipboard_store.h"
#include "panels/clipboard/common_phrase_client.h"
#include "panels/clipboard/native_clipboard_panel.h"
#include "ui/port/native_panel_records.h"

namespace Tesselink::Linux {

// What a job does; see the kind's comment for each tab.
enum class JobKind : std::int32_t {
    load = 0,            // list a clipboard page, or query a page of common phrases
    activate = 1,        // read a record or resolve a phrase, to commit or copy it
    change = 2,          // change a record and list again (nothing on the phrase tab)
    save_phrase = 3,     // create or update a common phrase
    new_phrase = 4,      // query common phrases for the add editor
    manage_phrases = 5,  // remember the manager's scope and group, open "daily_phrase"
};

namespace ClipboardSettingsPage {
inline constexpr std::uint32_t kClipboard = 2;
inline constexpr std::uint32_t kDailyPhrase = 3;
inline constexpr std::uint32_t kClipboardOptions = 4;
}  // namespace ClipboardSettingsPage

struct NativeClipboardPanel::Impl {
    // One unit of work for the IO thread; moves between threads by value, sharing only
    // the target flag.
    struct Job {
        JobKind kind = JobKind::load;
        bool read_preferences = false;
        bool write_preferences = false;
        std::int32_t preference_tab = 0;
        bool preference_continuous = false;
        std::string request_id;  // empty: a fresh one for a save
        std::uint64_t generation = 0;
        SharedFlag target;  // the job is wanted only while this holds true
        std::string query;
        std::int32_t page = 1;
        std::int32_t category = 0;
        ClipboardItem item;
        std::int32_t item_action = 0;  // a ClipboardChange
        std::string text;
        std::string link;  // empty: the whole content
        std::string group_id;
        std::string listed_scope;
        std::string listed_epoch;
        std::string tag;
        std::string input_code;
        std::string code_mode;
        CommonPhrase phrase;
        std::string account_key;
        std::string account_digest;
        bool phrases_tab = false;
        bool copy = false;
    };

    struct Result {
        std::uint64_t generation = 0;
        ClipboardPage listing;
        ClipboardStatus status = ClipboardStatus::failed;
        std::vector<CommonPhrase> phrases;
        std::vector<PhraseGroup> groups;
        std::string scope;
        std::string epoch;
        std::string message;  // empty: the text of status
        std::optional<NativePanelAction> action;
        bool listing_ready = false;
        bool saved = false;
        bool new_phrase = false;
        std::uint32_t preference_tab = 0;
        bool tab_loaded = false;
        bool preference_continuous = false;
        bool continuous_loaded = false;
    };

    using KeepGoing = std::function<bool()>;

    explicit Impl(Options options);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Main thread: a job of `kind` from the panel state below.
    [[nodiscard]] Job make_job(JobKind kind) const;
    // IO thread: runs a job; exceptions pass on.
    [[nodiscard]] Result execute(Job job);
    void run_io();
    [[nodiscard]] KeepGoing keep_going(const Job& job) const;
    // IO thread: a request to the service and its reply object, or null.
    [[nodiscard]] nlohmann::json rpc(nlohmann::json request, const KeepGoing& keep_going);
    void phrase_work(const Job& job, Result& result, const KeepGoing& keep_going);

    // Fixed at construction.
    Options options;
    ClipboardAccountSource account_source;
    ClipboardStore store;

    // Main thread: the panel state jobs are made from.
    std::int32_t tab = 1;
    bool continuous = false;
    SharedFlag target;
    std::string search_text;
    std::int32_t page = 1;
    std::int32_t category = 0;
    std::string group_filter;
    std::string listed_scope;
    std::string listed_epoch;
    std::string account_key;
    std::string account_digest;

    // Shared with the IO thread.
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> generation{0};
    std::atomic<bool> store_changed{false};
    std::mutex job_mutex;
    std::optional<Job> pending_job;         // guarded by job_mutex
    std::optional<Result> finished_result;  // guarded by job_mutex
    int wake_fd = -1;

    // IO thread.
    FileWatchSet watches;

    std::thread io_thread;  // last: started when everything above exists
};

}  // namespace Tesselink::Linux
