#pragma once

// The inside of NativeClipboardPanel, for the panel's sources and tests only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/file_watch_set.h"
#include "common/shared_flag.h"
#include "panels/clipboard/clipboard_store.h"
#include "panels/clipboard/common_phrase_client.h"
#include "panels/clipboard/native_clipboard_panel.h"
#include "panels/clipboard/wal_write_watch.h"
#include "ui/port/native_panel_frame.h"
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

// The identifiers of the frame's elements, which pointer events carry back.
namespace ClipboardElement {
inline constexpr std::uint64_t kClose = 0;
inline constexpr std::uint64_t kClipboardTab = 1;
inline constexpr std::uint64_t kPhraseTab = 2;
inline constexpr std::uint64_t kCategory = 20;  // + 0..4
inline constexpr std::uint64_t kPreviousPage = 30;
inline constexpr std::uint64_t kNextPage = 31;
inline constexpr std::uint64_t kContinuous = 32;
inline constexpr std::uint64_t kCopy = 41;
inline constexpr std::uint64_t kEdit = 42;
inline constexpr std::uint64_t kPin = 43;
inline constexpr std::uint64_t kTop = 44;
inline constexpr std::uint64_t kDelete = 45;
inline constexpr std::uint64_t kAddPhrase = 46;
inline constexpr std::uint64_t kSave = 47;
inline constexpr std::uint64_t kCancel = 48;
inline constexpr std::uint64_t kMoreLinks = 50;
inline constexpr std::uint64_t kMoreGroups = 51;
inline constexpr std::uint64_t kManage = 52;
inline constexpr std::uint64_t kEnableRecording = 53;
inline constexpr std::uint64_t kRetryListing = 54;
inline constexpr std::uint64_t kGroupSelector = 55;
inline constexpr std::uint64_t kDiscard = 56;
inline constexpr std::uint64_t kKeepEditing = 57;
inline constexpr std::uint64_t kScrollBar = 58;
inline constexpr std::uint64_t kContentField = 60;
inline constexpr std::uint64_t kLabelField = 61;
inline constexpr std::uint64_t kCodeField = 62;
inline constexpr std::uint64_t kEditorGroup = 63;
inline constexpr std::uint64_t kResetCode = 64;
inline constexpr std::uint64_t kAllGroups = 100;
inline constexpr std::uint64_t kGroup = 101;  // + group index
inline constexpr std::uint64_t kRow = 1000;   // + row index
inline constexpr std::uint64_t kLink = 2000;  // + the chip's place in the frame's chip list
inline constexpr std::uint64_t kLinkEnd = 3000;
inline constexpr std::uint64_t kMore = 3000;        // + row index
inline constexpr std::uint64_t kCandidate = 90000;  // + candidate index
}  // namespace ClipboardElement

// What the status line says of a record too long for what was asked of it. Past a
// plain commit's length only front ends that take large commits insert a text, so a
// failed commit of a longer one is its length, and choosing it again cannot help.
namespace ClipboardNotice {
inline constexpr const char* kCommitTooLong = "内容过长，当前应用无法上屏，可复制后粘贴";
inline constexpr const char* kCopyTooLong = "内容过长，无法复制";
inline constexpr const char* kTooLongForEither = "内容过长，无法上屏或复制";
}  // namespace ClipboardNotice

// Element looks, as the panel painter draws them.
namespace ClipboardLook {
inline constexpr std::int32_t kPlain = 0;
inline constexpr std::int32_t kButton = 1;
inline constexpr std::int32_t kControl = 2;
inline constexpr std::int32_t kRow = 4;
inline constexpr std::int32_t kCheckBox = 6;
inline constexpr std::int32_t kMenuEntry = 10;
inline constexpr std::int32_t kPrimary = 11;
}  // namespace ClipboardLook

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
        // A load that first compares the history's stamp with `shown_stamp` and ends
        // `unchanged` when they are equal.
        bool recheck = false;
        std::string shown_stamp;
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
        bool unchanged = false;  // a recheck found the shown page current
    };

    using KeepGoing = std::function<bool()>;

    explicit Impl(Options options);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // A job of `kind` for the clipboard tab (0) or the common phrases (1), wanted
    // while `target` holds and carrying nothing else; any thread.
    [[nodiscard]] static Job job_for(JobKind kind, std::int32_t tab, SharedFlag target);
    // Main thread: a job of `kind` from the panel state below.
    [[nodiscard]] Job make_job(JobKind kind) const;
    // IO thread: runs a job; exceptions pass on.
    [[nodiscard]] Result execute(Job job);
    void run_io();
    [[nodiscard]] KeepGoing keep_going(const Job& job) const;
    // IO thread: a request to the service and its reply object, or null.
    [[nodiscard]] nlohmann::json rpc(nlohmann::json request, const KeepGoing& keep_going);
    void phrase_work(const Job& job, Result& result, const KeepGoing& keep_going);
    // IO thread: write_ui_preferences of the panel's file, remembering the stamp it
    // left so that the watch does not take the panel's own write for another's.
    [[nodiscard]] bool write_own_preferences(std::int32_t tab, bool continuous,
                                             const KeepGoing& keep_going, std::string_view scope,
                                             std::string_view group, bool manager_keys);

    // Fixed at construction.
    Options options;
    ClipboardAccountSource account_source;
    ClipboardStore store;

    // Main thread: the panel's operations (native_clipboard_panel.cpp).
    void open(std::uint64_t panel_generation, SharedFlag alive, bool dark, std::int32_t x,
              std::int32_t y, double scale);
    void close();
    [[nodiscard]] std::optional<NativePanelAction> poll();
    void set_composition(std::string text, std::vector<std::string> candidates);
    void on_commit_result(int outcome);
    [[nodiscard]] bool is_open() const;
    // Hands `job` to the IO thread with a new generation, then rebuilds.
    void submit(Job job);
    // Reloads the current page.
    void refresh();
    // Loads the current page again only when the history's stamp moved.
    void recheck();
    // Loads the current page again without holding the view; see shows_what_is_shown.
    void reload_quietly();
    // Whether a finished load shows exactly what the frame shows now.
    [[nodiscard]] bool shows_what_is_shown(const Result& result) const;
    // The IO thread's side as the panel's operations and tests reach it; any thread.
    // Puts `job` in the slot with a new generation and wakes the IO thread.
    void hand_over(Job job);
    // Drops the job waiting and the result not taken; results of jobs in flight
    // are dropped when they come.
    void drop_jobs();
    // The result of the last job handed over, once; nothing before it is ready.
    [[nodiscard]] std::optional<Result> take_finished();
    // What the IO thread's watches saw since the last call, which clears it.
    struct WatchNews {
        bool store_changed = false;     // the account session or the preference file
        bool database_touched = false;  // the database alone: compare stamps first
    };
    [[nodiscard]] WatchNews take_watch_news();
    void reset_input_code();
    void close_editor();

    // Main thread: the frame (clipboard_panel_view.cpp, clipboard_panel_overlays.cpp).
    void rebuild_view();
    void add_overlays();
    void add_item_menu();
    void add_list_group_picker();
    void add_editor();
    void add_phrase_editor();
    void add_record_editor();
    void add_discard_dialog();
    // Whether the view takes input now: no job in flight, no outcome outstanding.
    [[nodiscard]] bool interactive() const;
    // The number of rows of the current tab.
    [[nodiscard]] std::size_t row_count() const;
    [[nodiscard]] bool selection_valid() const;
    // The text of row `index` of the current tab.
    [[nodiscard]] const std::string& row_content(std::size_t index) const;

    // Main thread: events (clipboard_panel_events.cpp).
    [[nodiscard]] NativePanelAction handle_event(const NativePanelEvent& event);
    [[nodiscard]] NativePanelAction press(const NativePanelEvent& event, const PanelItem& element);
    [[nodiscard]] NativePanelAction key(const NativePanelEvent& event);
    void text_changed(std::string text);
    void activate_selected(bool copy, std::string link);
    void leave_editor();
    void open_editor(bool creating_phrase);
    void save();
    [[nodiscard]] std::string edit_signature_now() const;
    [[nodiscard]] const PanelItem* enabled_element(std::uint64_t id) const;

    // Main thread: the panel state. The frame's alive flag is the input target.
    NativePanelFrame frame;
    ClipboardPage listing;
    std::vector<CommonPhrase> phrases;
    std::vector<PhraseGroup> groups;
    std::string listed_scope;
    std::string listed_epoch;
    std::string group_filter;
    std::string search_text;
    std::string edit_content;
    std::string status_text;
    std::string request_id;
    std::string composition;
    std::vector<std::string> composition_candidates;
    std::string account_key;
    std::string account_digest;
    std::optional<ClipboardItem> edited_item;
    std::optional<CommonPhrase> edited_phrase;
    std::int32_t tab = 1;  // 0 clipboard, 1 common phrases
    std::int32_t selection = -1;
    std::int32_t page = 1;
    std::uint64_t group_offset = 0;
    std::uint64_t link_offset = 0;
    std::int32_t category = 0;
    bool busy = false;
    // The last listing of the history failed (damaged, locked, not a database):
    // the empty list says so and offers a retry, not the setting that turns
    // recording on, which is not what is wrong.
    bool listing_failed = false;
    bool commit_too_long = false;  // the commit awaited is longer than every front end takes
    bool editing = false;
    bool creating = false;
    bool continuous = false;
    bool awaiting_commit = false;
    bool awaiting_copy = false;
    bool menu_open = false;
    bool picker_open = false;
    bool confirm_discard = false;
    double menu_x = 0;
    double menu_y = 0;
    std::uint64_t scroll = 0;
    std::string edit_signature;
    std::string edit_label;
    std::string edit_input_code;
    std::string edit_group;
    std::string edit_code_mode = "automatic";
    std::uint64_t edit_focus = 60;  // 60 content, 61 label, 62 input code
    std::uint64_t edit_serial = 0;
    std::uint64_t copy_revision = 0;
    // The (row, link) of each chip the frame shows, in the order of their ids.
    std::vector<std::pair<std::size_t, std::size_t>> chips;
    bool reload_pending = false;
    bool recheck_pending = false;    // the database may have changed: compare stamps
    bool recheck_in_flight = false;  // the job in flight is a recheck or a quiet reload
    bool quiet_reload = false;       // ... a quiet reload
    SharedFlag target;               // the frame's alive flag, which jobs carry

    // Shared with the IO thread.
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> generation{0};
    std::atomic<bool> store_changed{false};
    // Set with the database alone touched: a write may have changed nothing a page
    // shows (a checkpoint, the panel's own change, the cloud's journal).
    std::atomic<bool> database_touched{false};
    std::mutex job_mutex;
    std::optional<Job> pending_job;         // guarded by job_mutex
    std::optional<Result> finished_result;  // guarded by job_mutex
    // The preference file as the panel's own last write left it; guarded by
    // job_mutex, as tests also run jobs on a thread of their own.
    std::optional<FileCapture::Stamp> own_preference_stamp;
    int wake_fd = -1;

    // IO thread. The account session and preference files; the database; the
    // database's write-ahead log, of which only writes count (every reader opens it).
    FileWatchSet watches;
    FileWatchSet database_watch;
    WalWriteWatch wal_writes;

    std::thread io_thread;  // last: started when everything above exists
};

}  // namespace Tesselink::Linux
