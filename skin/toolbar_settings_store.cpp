/*
 * Reads and edits a handful of keys in a preferences file that other writers may touch as well. A
 * store takes the lock file, reads and parses the file afresh, checks the request against what is
 * there now, changes the parsed document in memory and hands its text to the commit step. That
 * step writes a temporary file, compares the stat kept from the read with the file on disk, and
 * renames over it. Loading shares the read and parse steps but takes no lock, because a rename
 * leaves a reader with either the whole old file or the whole new one.
 */
#include "skin/toolbar_settings_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ini_preferences.h"
#include "common/lock_file.h"
#include "common/utf8.h"
#include "skin/native_skin_source_records.h"

namespace Tesselink::Linux {
namespace {

constexpr std::size_t kReadChunk = 4096;
// Appended to the full path, so the temporary lands in the same directory and the rename does not
// have to cross file systems. mkstemp needs the six X's at the end.
constexpr char kTemporarySuffix[] = ".toolbar-XXXXXX";
// The lock is a file of its own because each commit replaces the preferences file with a new
// inode; a lock on the old inode would not hold back a writer that opens the new one.
constexpr char kLockSuffix[] = ".lock";
constexpr std::string_view kGlassSkin = "builtin.glass.portable";

using Storage::IniPreferences;

// Closes on every path out of the read.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Null for ill-formed UTF-8 or an invalid document. The strict check has to come first: the codec
// decodes lossily, so bad bytes would otherwise go unnoticed and could be lost when the document
// is written back.
std::unique_ptr<IniPreferences> parse_document(const std::string& text) {
    if (!Storage::is_well_formed_utf8(text)) return nullptr;
    auto document =
        std::make_unique<IniPreferences>(text, toolbar_codec(), 0, kToolbarFileMaxBytes);
    if (!document->valid()) return nullptr;
    return document;
}

struct CurrentFile {
    std::unique_ptr<IniPreferences> document;
    // Taken before the read and compared again in `commit`; all zero when `existed` is false.
    struct stat status {};
    bool existed = false;
};

// Read, validate and parse the file as it is now; empty on any failure.
std::optional<CurrentFile> read_current(const std::filesystem::path& path) {
    CurrentFile current;
    std::string text;
    // A missing file succeeds with empty text, which lets a store create the file.
    if (!read_owned_file(path, text, current.status, current.existed)) return std::nullopt;
    current.document = parse_document(text);
    if (!current.document) return std::nullopt;
    return current;
}

// The temporary file of one commit: closed and unlinked on every path (after
// the rename its name is gone and the unlink does nothing).
struct Temporary {
    std::string name;
    int fd = -1;
    ~Temporary() {
        if (fd >= 0) ::close(fd);
        if (!name.empty()) ::unlink(name.c_str());
    }
};

// Continues after short writes until every byte is out. A return of 0 counts as failure, since
// retrying it could loop forever.
bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Everything slow comes first (write, sync), then the stamp check, the predicate and the rename,
// which keeps the gap between check and replacement short. A return before the rename leaves the
// file at `path` untouched.
ToolbarStoreStatus commit(const std::filesystem::path& path, const std::string& text,
                          const CurrentFile& read, const std::function<bool()>* may_commit) {
    Temporary temporary;
    std::string pattern = path.string() + kTemporarySuffix;
    // mkstemp writes the chosen name over the X's, hence the mutable buffer.
    temporary.fd = ::mkstemp(pattern.data());
    if (temporary.fd < 0) return ToolbarStoreStatus::failed;
    // Set only after creation succeeded, so the destructor does not unlink a name this call did
    // not create.
    temporary.name = pattern;
    // The new inode would otherwise have mkstemp's 0600: a file that was 0644 stays 0644. The mask
    // drops set-user-ID, set-group-ID and sticky bits.
    const mode_t mode = read.existed ? (read.status.st_mode & 0777) : 0600;
    if (::fcntl(temporary.fd, F_SETFD, FD_CLOEXEC) != 0 || ::fchmod(temporary.fd, mode) != 0) {
        return ToolbarStoreStatus::failed;
    }
    if (!write_all(temporary.fd, text)) return ToolbarStoreStatus::failed;
    int synced;
    do {
        // The data must reach the disk before the name points to it; otherwise a crash after the
        // rename could leave an empty or partial file.
        synced = ::fsync(temporary.fd);
    } while (synced != 0 && errno == EINTR);
    if (synced != 0) return ToolbarStoreStatus::failed;

    // Catches a writer that does not take the lock.
    struct stat now {};
    // lstat, so a symbolic link put in the file's place is compared as itself and not as its
    // target. If there was no file at the read, there must still be none: only ENOENT passes, and
    // any other error counts as a change.
    const int looked = ::lstat(path.c_str(), &now);
    if (read.existed ? (looked != 0 || !same_stamp(now, read.status))
                     : (looked == 0 || errno != ENOENT)) {
        return ToolbarStoreStatus::changed;
    }
    // Asked last, so the caller can still withdraw while the old file is in place.
    if (may_commit != nullptr && !(*may_commit)()) return ToolbarStoreStatus::cancelled;
    if (::rename(temporary.name.c_str(), path.c_str()) != 0) return ToolbarStoreStatus::failed;
    return ToolbarStoreStatus::stored;
}

bool valid_skin_guid(std::string_view id) {
    if (id.empty()) return true;
    // The length picks the form to test: the built-in name has 22 characters, so it cannot be
    // mistaken for 32 hex digits.
    if (id.size() == kGlassSkin.size()) return equal_ignoring_ascii_case(id, kGlassSkin);
    if (id.size() != 32) return false;
    for (const char c : id) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// The raw forms of one key in two documents are the same: absent from both, or
// present in both with the same parts of the same kinds and bytes.
bool same_raw_value(const IniPreferences& a, const IniPreferences& b, std::string_view key) {
    const Storage::IniValue* x = a.find(key);
    const Storage::IniValue* y = b.find(key);
    if (x == nullptr || y == nullptr) return x == y;
    // Equal sizes keep the index into `y->parts` in range below.
    if (x->list != y->list || x->parts.size() != y->parts.size()) return false;
    for (std::size_t i = 0; i < x->parts.size(); ++i) {
        if (x->parts[i].kind != y->parts[i].kind || x->parts[i].bytes != y->parts[i].bytes) {
            return false;
        }
    }
    return true;
}

// The keys whose change since the base refuses an edit of `kind`.
std::vector<std::string_view> compared_keys(int kind) {
    // Part of every comparison, since the rules passed with an edit describe one skin and must not
    // be applied after a switch to another.
    std::vector<std::string_view> keys{kToolbarSkinGuidKey};
    if (kind == kToolbarToggleItem || kind == kToolbarReset) {
        keys.push_back(kToolbarItemInfoKey);
        keys.push_back(kToolbarItemOrderKey);
    }
    if (kind == kToolbarSetColor || kind == kToolbarReset) keys.push_back(kToolbarItemColorKey);
    if (kind == kToolbarSetLayout || kind == kToolbarReset) keys.push_back(kToolbarLayoutKey);
    return keys;
}

bool permitted(int kind, std::uint32_t value, const ToolbarEditRules& rules) {
    switch (kind) {
        case kToolbarToggleItem:
            // The bound must be tested before the shift, as shifting a 32-bit value by 32 or more
            // is undefined.
            return value <= 10 && (rules.allowed_items >> value & 1u) != 0;
        case kToolbarSetColor:
            return rules.allow_color;
        case kToolbarSetLayout:
            return rules.allow_layout;
        // A reset needs no permission of its own; `apply_edit` skips the colour and layout the
        // skin does not open. An unknown kind passes here too and ends as `failed` there.
        default:
            return true;
    }
}

bool valid_value(int kind, std::uint32_t value) {
    switch (kind) {
        case kToolbarToggleItem:
            // Stricter than the mask: code 3 has no table entry, so it is refused even if its bit
            // is allowed.
            return std::any_of(status_bar_items.begin(), status_bar_items.end(),
                               [&](const StatusBarItem& item) {
                                   return static_cast<std::uint32_t>(item.code) == value;
                               });
        case kToolbarSetColor:
            return value == 0 || std::find(accent_palette.begin(), accent_palette.end(), value) !=
                                     accent_palette.end();
        case kToolbarSetLayout:
            return value <= 1;
        default:
            return true;
    }
}

std::int32_t stored_item_set(const IniPreferences& document) {
    const std::int32_t items = document.int32_value(kToolbarItemInfoKey, -1);
    // Folds every negative value into -1, the single mark for "use the default set".
    return items < 0 ? -1 : items;
}

// The shown codes in display order, "0,1,2,10,9" style.
std::string item_order_text(std::uint32_t items) {
    std::string text;
    // Table order, not numeric order: 0x607 (bits 0, 1, 2, 9 and 10) gives "0,1,2,10,9". Bits
    // without an entry are dropped, and an empty set gives empty text.
    for (const StatusBarItem& item : status_bar_items) {
        if ((items >> item.code & 1u) == 0) continue;
        if (!text.empty()) text += ',';
        text += std::to_string(item.code);
    }
    return text;
}

// Changes the parsed document only. A false result may leave it half edited, which is harmless
// because the caller then returns without committing.
bool apply_edit(IniPreferences& document, int kind, std::uint32_t value, std::int32_t default_items,
                const ToolbarEditRules& rules) {
    // Stores 32 bits as a signed number: colour 0xFF508BFF is written as -11498497, and the cast
    // to unsigned in `load_toolbar_settings` restores the same bits.
    const auto sign_extended = [](std::uint32_t bits) {
        return static_cast<std::int64_t>(static_cast<std::int32_t>(bits));
    };
    switch (kind) {
        case kToolbarToggleItem: {
            const std::int32_t stored = stored_item_set(document);
            std::uint32_t items = static_cast<std::uint32_t>(stored == -1 ? default_items : stored);
            // Drops items the skin does not allow before flipping one. With nothing stored,
            // defaults 0x7, allowed 0x607 and value 10, the set becomes 0x407 and the order text
            // "0,1,2,10".
            items &= rules.allowed_items;
            items ^= 1u << value;
            return document.set_int64(kToolbarItemInfoKey, sign_extended(items)) &&
                   document.set_string(kToolbarItemOrderKey, item_order_text(items));
        }
        case kToolbarSetColor:
            return document.set_int64(kToolbarItemColorKey, sign_extended(value));
        case kToolbarSetLayout:
            return document.set_int64(kToolbarLayoutKey, value);
        case kToolbarReset:
            // -1 brings back the skin's default set, so the explicit order goes too. Colour and
            // layout are left as stored when the skin does not let the user change them.
            return document.set_int64(kToolbarItemInfoKey, -1) &&
                   (!rules.allow_color || document.set_int64(kToolbarItemColorKey, 0)) &&
                   (!rules.allow_layout || document.set_int64(kToolbarLayoutKey, 0)) &&
                   document.remove(kToolbarItemOrderKey);
        default:
            return false;
    }
}

}  // namespace

bool is_usable_path(const std::filesystem::path& path) {
    // An embedded NUL would cut the path short at `c_str()` and name a different file.
    return path.has_root_directory() && path.native().find('\0') == std::string::npos;
}

bool same_stamp(const struct stat& a, const struct stat& b) {
    // The change time also catches a rewrite of equal size whose modification time was set back.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool read_owned_file(const std::filesystem::path& path, std::string& out, struct stat& status,
                     bool& existed) {
    out.clear();
    status = {};
    Descriptor file;
    // O_NONBLOCK keeps the open from hanging on a FIFO. A final link makes it fail with an error
    // other than ENOENT, so it is not taken for a missing file.
    file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    existed = file.fd >= 0;
    if (!existed) return errno == ENOENT;
    // Checked on the open descriptor, not the path, so the answers belong to the very file being
    // read.
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid() ||
        static_cast<std::uint64_t>(status.st_size) > kToolbarFileMaxBytes) {
        return false;
    }
    char chunk[kReadChunk];
    for (;;) {
        const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
        // The file may have grown since the size check above.
        if (out.size() > kToolbarFileMaxBytes) return false;
    }
    struct stat after {};
    return ::fstat(file.fd, &after) == 0 && same_stamp(after, status);
}

// Shared by load and store, so `base.text` parsed again is split by the same rules as the current
// file, which `same_raw_value` relies on.
Storage::IniCodec toolbar_codec() {
    Storage::IniCodec codec;
    codec.decode = [](std::string_view bytes) { return Storage::decode_utf8_lossy(bytes, false); };
    codec.encode = [](std::u16string_view text) { return Storage::encode_utf8(text); };
    codec.fold_case = [](std::string_view text) { return Storage::ini_fold_case(text); };
    codec.is_space = [](char16_t unit) { return Storage::is_unicode_space(unit); };
    return codec;
}

// Any failure yields the defaults with `ok` false, and a store refuses such a base.
ToolbarSettings load_toolbar_settings(const std::filesystem::path& path) {
    if (!is_usable_path(path)) return {};
    std::string text;
    struct stat status {};
    bool existed = false;
    if (!read_owned_file(path, text, status, existed)) return {};
    const auto document = parse_document(text);
    if (!document) return {};
    ToolbarSettings settings;
    settings.item_info = stored_item_set(*document);
    // Any positive number reads as 1, zero and negatives as 0.
    settings.layout = document->int32_value(kToolbarLayoutKey, 0) > 0 ? 1 : 0;
    settings.color = static_cast<std::uint32_t>(document->int64_value(kToolbarItemColorKey, 0));
    settings.skin_guid = document->string_value(kToolbarSkinGuidKey, "");
    settings.text = std::move(text);
    settings.ok = true;
    return settings;
}

ToolbarStoreStatus store_toolbar_edit(const std::filesystem::path& path,
                                      const ToolbarSettings& base, int kind, std::uint32_t value,
                                      std::int32_t default_items,
                                      const std::function<bool()>& may_commit,
                                      const ToolbarEditRules& rules,
                                      const ToolbarStoreHooks& hooks) {
    // Comes before the rule checks, so a withdrawn edit reports `cancelled` even if it would be
    // rejected.
    if (may_commit && !may_commit()) return ToolbarStoreStatus::cancelled;
    if (!rules.editable || !permitted(kind, value, rules)) return ToolbarStoreStatus::rejected;
    if (!is_usable_path(path) || !base.ok) return ToolbarStoreStatus::failed;
    // A negative default is refused for every kind; as a mask, -1 would have all bits set.
    if (!valid_value(kind, value) || default_items < 0) return ToolbarStoreStatus::rejected;
    const auto base_document = parse_document(base.text);
    if (!base_document) return ToolbarStoreStatus::failed;
    LockFile lock;
    if (!lock.try_acquire(path.string() + kLockSuffix)) return ToolbarStoreStatus::failed;
    auto current = read_current(path);
    if (!current) return ToolbarStoreStatus::failed;
    if (hooks.after_read) hooks.after_read();
    IniPreferences& document = *current->document;
    // Only the keys this kind depends on are compared, and the edit goes into the current
    // document, not the base. A colour edit thus succeeds after another writer changed the layout,
    // and keeps that change.
    for (const std::string_view key : compared_keys(kind)) {
        if (!same_raw_value(*base_document, document, key)) return ToolbarStoreStatus::changed;
    }
    if (!apply_edit(document, kind, value, default_items, rules)) return ToolbarStoreStatus::failed;
    // An unset predicate is passed as null, because calling an empty std::function throws.
    return commit(path, document.content(), *current, may_commit ? &may_commit : nullptr);
}

ToolbarStoreStatus store_skin_guid(const std::filesystem::path& path, std::string_view new_guid,
                                   std::string_view expected_guid,
                                   const std::function<bool()>& may_commit,
                                   const ToolbarStoreHooks& hooks) {
    if (!may_commit) throw std::bad_function_call();
    if (!valid_skin_guid(new_guid)) return ToolbarStoreStatus::rejected;
    if (!is_usable_path(path)) return ToolbarStoreStatus::failed;
    LockFile lock;
    if (!lock.try_acquire(path.string() + kLockSuffix)) return ToolbarStoreStatus::failed;
    auto current = read_current(path);
    if (!current) return ToolbarStoreStatus::failed;
    if (hooks.after_read) hooks.after_read();
    IniPreferences& document = *current->document;
    const std::string stored = document.string_value(kToolbarSkinGuidKey, "");
    // A missing key reads as "", so the first save of a skin must expect "".
    if (!equal_ignoring_ascii_case(stored, expected_guid)) return ToolbarStoreStatus::changed;
    // Another spelling of the same id, such as upper for lower case, keeps the accent colour
    // although the id is rewritten.
    if (!equal_ignoring_ascii_case(stored, new_guid) &&
        !document.set_int64(kToolbarItemColorKey, 0)) {
        return ToolbarStoreStatus::failed;
    }
    if (!document.set_string(kToolbarSkinGuidKey, new_guid)) return ToolbarStoreStatus::failed;
    return commit(path, document.content(), *current, &may_commit);
}

ToolbarStoreStatus store_status_bar_type(const std::filesystem::path& path,
                                         const ToolbarStoreHooks& hooks) {
    if (!is_usable_path(path)) return ToolbarStoreStatus::failed;
    LockFile lock;
    if (!lock.try_acquire(path.string() + kLockSuffix)) return ToolbarStoreStatus::failed;
    auto current = read_current(path);
    if (!current) return ToolbarStoreStatus::failed;
    if (hooks.after_read) hooks.after_read();
    IniPreferences& document = *current->document;
    const int hidden_type = document.int32_value(kHideStatusTypeKey, 2);
    const int status_type = document.int32_value(kStatusTypeKey, 1);
    // Type 1 means shown. With neither key set the first call stores 2 and the next one 1; with a
    // hide type of 0 it alternates between 0 and 1. A nonzero hide type such as 5 still stores 2.
    const int next = status_type == 1 ? (hidden_type != 0 ? 2 : 0) : 1;
    if (!document.set_int64(kStatusTypeKey, next)) return ToolbarStoreStatus::failed;
    // No predicate and no expected value: the toggle depends only on what was just read under the
    // lock.
    return commit(path, document.content(), *current, nullptr);
}

}  // namespace Tesselink::Linux
