#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tesselink::Linux {

// The result of every store operation and panel job.
enum class ClipboardStatus : std::int32_t {
    ok = 0,
    failed = 1,     // the database cannot be used, or the request is unusable
    busy = 2,       // as failed, but another process holds a lock
    stale = 3,      // the entry, account or database changed; the entry is gone or pinned
    invalid = 4,    // the text is not acceptable
    cancelled = 5,  // the keep-going check said stop
};

// The account the history is read for. A guest has an empty scope.
struct ClipboardAccountScope {
    std::string scope;        // the cloud_scope it may see besides ''
    std::string fingerprint;  // SHA-256 of the account document, or "guest"
    friend bool operator==(const ClipboardAccountScope&, const ClipboardAccountScope&) = default;
};

struct ClipboardPageRequest {
    std::string query;          // UTF-8; empty for no search
    std::int32_t page = 1;      // 1-based, clamped into the pages there are
    std::int32_t category = 0;  // 0 all, 1 the first 20, 2 text, 3 number, 4 link
};

// One listed entry, and the reference a later read or change sends back.
struct ClipboardItem {
    std::int64_t id = 0;
    std::int64_t revision = 0;
    std::int64_t fixed_position = -1;  // negative when not pinned
    bool topped = false;
    std::string content;
    std::string incarnation;
    std::vector<std::string> links;  // in order of first appearance, no repeats
    std::string scope;
    std::string fingerprint;
    std::int64_t sync_status = 0;
    bool remote = false;  // from another device, not through the cloud synchroniser
    friend bool operator==(const ClipboardItem&, const ClipboardItem&) = default;
};

struct ClipboardPage {
    ClipboardStatus status = ClipboardStatus::failed;
    bool history_enabled = false;
    bool auto_group = true;
    std::int32_t page = 1;
    std::int32_t page_count = 1;
    std::string scope;
    std::string fingerprint;
    std::vector<ClipboardItem> items;  // empty unless status is ok
    // The history's state the page was read in (ClipboardStore::read_stamp); empty
    // unless status is ok.
    std::string stamp;
    friend bool operator==(const ClipboardPage&, const ClipboardPage&) = default;
};

// What a record's text is read for, each taking so much of it at most: a commit
// what the largest commit of any front end holds, a copy what the display backends
// put on the clipboard (NativePanelFrame::kMaxLongInputText bytes).
enum class ClipboardReadUse : std::int32_t {
    commit = 0,
    copy = 1,
};

struct ClipboardReadResult {
    ClipboardStatus status = ClipboardStatus::failed;
    std::string text;  // empty unless ok
    // With invalid: the whole text is longer than its use takes. A record its stored
    // size shows too long is never read.
    bool too_long = false;
    // With too_long of a commit: a copy may still take the text.
    bool copyable = false;
};

enum class ClipboardChange : std::int32_t {
    edit = 0,
    pin = 1,
    unpin = 2,
    move_to_top = 3,
    clear_top = 4,
    remove = 5,
};

// Absent means keep going; false or a throw means stop. Called on the
// operation's thread, also from inside SQLite every 1024 instructions.
using ClipboardKeepGoing = std::function<bool()>;
// Called on the operation's thread, twice per operation.
using ClipboardAccountSource = std::function<std::optional<ClipboardAccountScope>()>;

// The account of the session document at `path` (absolute): an empty scope and
// "guest" when there is no document; nothing when it cannot be read.
[[nodiscard]] std::optional<ClipboardAccountScope> current_account_scope(
    const std::filesystem::path& path);

// Reads and changes the shared clipboard history. Every call opens its own
// connection and works in one transaction; calls may run on any one thread at a
// time (the panel's IO thread). Never throws.
class ClipboardStore {
public:
    ClipboardStore(std::filesystem::path database, ClipboardAccountSource account_source);
    ~ClipboardStore();
    ClipboardStore(const ClipboardStore&) = delete;
    ClipboardStore& operator=(const ClipboardStore&) = delete;

    // Creates the directory and file when missing and brings the file to the
    // current schema in one transaction, waiting up to 5 s for the write lock.
    // False with `error` set on failure; false without a message for a path
    // with no parent directory.
    [[nodiscard]] static bool open_or_upgrade(const std::filesystem::path& path,
                                              std::string* error);

    [[nodiscard]] ClipboardPage load_page(const ClipboardPageRequest& request,
                                          const ClipboardKeepGoing& keep_going) const;
    // The history's state now, as a load would stamp its page; nothing when it
    // cannot be read. Equal stamps: no page changed in between.
    [[nodiscard]] std::optional<std::string> read_stamp(const ClipboardKeepGoing& keep_going) const;
    // An empty link asks for the whole content, `use` bounding it; a link is looked
    // for where the list found it, in the listed part (kClipboardListedChars).
    [[nodiscard]] ClipboardReadResult read_entry(const ClipboardItem& item, std::string_view link,
                                                 const ClipboardKeepGoing& keep_going,
                                                 ClipboardReadUse use) const;
    // `text` matters only for edit, which reads the stored content only where its
    // length lets it be the new text or the image placeholder.
    [[nodiscard]] ClipboardStatus change_entry(const ClipboardItem& item, ClipboardChange action,
                                               std::string_view text,
                                               const ClipboardKeepGoing& keep_going) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux
