/*
 * Reads and rewrites the recent-symbols file, a text section holding a total and numbered name and
 * value lines. Adding and clearing take the same path: prepare the folder, take the lock, reload
 * the list from disk, write the changed list to a temporary file and rename that over the target.
 * The list in memory takes the change only after the file has, so the two agree when a step fails.
 * The reader and the writer share the limits on bytes and entries, so what is written stays within
 * what can be read back.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <system_error>
#include <unordered_set>

#include "common/ini_codec.h"
#include "common/lock_file.h"
#include "panels/symbols/symbol_text.h"
#include "panels/symbols/zy_catalog.h"

namespace Tesselink::Linux {
namespace {

constexpr std::size_t kMaxRecentFileBytes = 65536;
constexpr std::size_t kMaxRecentEntries = 64;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kRecentSection = "[最近使用]";
constexpr std::string_view kItemTotal = "item_total";
constexpr std::string_view kItemName = "item_name";
constexpr std::string_view kItemValue = "item_val";

// Cuts at the first line break, or keeps the whole text when there is none. A break inside a name
// would otherwise start a new line that the reader takes for another key.
std::string_view before_line_break(std::string_view text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

// A whole signed decimal int, as std::stoi reads one but with nothing left over.
std::optional<int> whole_int(std::string_view text) {
    // from_chars accepts a minus sign but no plus sign, so "+5" needs this to give 5. "5x" is
    // refused because the end pointer stops before the x.
    if (text.starts_with('+')) text.remove_prefix(1);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Tells whether a file is still the same and unchanged: device and inode differ after a
// replacement by rename, size or time after a rewrite in place.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

}  // namespace

// Replaces the list in memory with the one on disk. Returning false leaves the list as it was,
// because it is assigned only at the very end; an empty file is a valid empty list.
bool ZyCatalog::reload_recent() {
    if (tabs_.size() != 4) return false;  // no recent category before the first load
    const std::optional<std::string> bytes =
        read_symbol_file(recent_file_, kMaxRecentFileBytes, true);
    if (!bytes) return false;
    if (bytes->empty()) {
        recent_entries().clear();
        return true;
    }
    const std::string text = decode_symbol_text(*bytes);
    if (text.empty() || !Storage::decode_utf8(text)) return false;

    // A key given twice keeps its last value. The transparent comparison lets find take a
    // string_view.
    std::map<std::string, std::string, std::less<>> values;
    bool in_section = false;
    const std::string_view all(text);
    for (std::size_t pos = 0; pos < all.size();) {
        std::size_t end = all.find('\n', pos);
        if (end == std::string_view::npos) end = all.size();
        std::string_view line = all.substr(pos, end - pos);
        pos = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with('[')) {
            // Lines under another header are skipped, and a second header of the right name
            // resumes reading.
            in_section = trim_symbol_text(line) == kRecentSection;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!in_section || equals == std::string_view::npos) continue;
        // Splits at the first equals sign and trims only the key, so "item_val0==" yields the
        // symbol "=" and blanks in a value survive this step.
        values[trim_symbol_text(line.substr(0, equals))] = std::string(line.substr(equals + 1));
    }

    const auto total_it = values.find(kItemTotal);
    if (total_it == values.end()) return false;
    const std::optional<int> total = whole_int(trim_symbol_text(total_it->second));
    // A total outside 0 to 64 rejects the whole file, which also bounds the loop below.
    if (!total || *total < 0 || *total > static_cast<int>(kMaxRecentEntries)) return false;

    auto value_of = [&](std::string_view prefix, int i) {
        const auto it = values.find(std::string(prefix) + std::to_string(i));
        return it == values.end() ? std::string() : it->second;
    };
    std::vector<UI::SymbolEntry> entries;
    std::unordered_set<std::string> texts;
    for (int i = 0; i < *total; ++i) {
        std::string text_value = value_of(kItemValue, i);
        std::string name = value_of(kItemName, i);
        // Either half may be missing: the name stands in for the symbol and the symbol for the
        // name. With both empty the entry is skipped.
        if (text_value.empty()) text_value = name;
        if (name.empty()) name = text_value;
        // A bad or repeated entry is skipped without failing the file: a total of 3 with one bad
        // item gives two entries. Of two equal symbols the first, more recent one stays.
        if (text_value.empty() || !is_valid_symbol_text(text_value) ||
            !is_valid_symbol_text(name) || texts.contains(text_value)) {
            continue;
        }
        // Must come before the next line, which moves text_value away.
        texts.insert(text_value);
        entries.push_back({std::move(text_value), std::move(name), {}});
    }
    recent_entries() = std::move(entries);
    return true;
}

// Replaces the file as a whole, so a reader sees the old list or the new one and no half-written
// mix. The callers hold the lock and have just reloaded the list.
bool ZyCatalog::write_recent_file(const std::vector<UI::SymbolEntry>& entries) {
    std::string content(kByteOrderMark);
    content += kRecentSection;
    content += '\n';
    content += kItemTotal;
    content += '=' + std::to_string(entries.size()) + '\n';
    for (std::size_t i = 0; i < entries.size(); ++i) {
        content += std::string(kItemName) + std::to_string(i) + '=';
        content += before_line_break(entries[i].name);
        content += '\n';
        content += std::string(kItemValue) + std::to_string(i) + '=';
        content += before_line_break(entries[i].text);
        content += '\n';
    }
    if (content.size() > kMaxRecentFileBytes) return false;

    const std::string target = recent_file_.native();
    // Succeeds with an empty result when no file exists, and with its identity for a regular file
    // owned by the effective user. Since lstat does not follow links, a symbolic link fails the
    // regular-file test.
    auto identity_of = [&](std::optional<FileIdentity>& out) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0) return errno == ENOENT;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
        out = FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
        return true;
    };
    std::optional<FileIdentity> before;
    if (!identity_of(before)) return false;

    change_point();
    // Lies beside the target, so the rename stays within one directory. mkostemp replaces the six
    // X characters in this string, which later names the file to rename or remove.
    std::string temporary = target + ".native-XXXXXX";
    // Close-on-exec from its creation: the host starts programs from other threads.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    // write may take only part: if 4 of 10 bytes are taken, the next round offers the remaining 6.
    // An interrupted call is repeated, while a result of 0 counts as failure so the loop cannot
    // spin.
    for (std::size_t done = 0; ok && done < content.size();) {
        change_point();
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (ok) {
        change_point();
        // The data must reach the disk before the rename, or a crash could leave the target name
        // on an incomplete file.
        ok = ::fsync(fd) == 0;
    }
    // close stands on the left so that it runs after an earlier failure too.
    ok = ::close(fd) == 0 && ok;
    if (ok) {
        // Another writer that ignored the lock, or a file that came into being
        // meanwhile, wins: its content is kept and ours is dropped.
        std::optional<FileIdentity> after;
        // Two empty identities are equal as well, which covers a target that did not exist before
        // and still does not.
        ok = identity_of(after) && after == before;
    }
    if (ok) {
        change_point();
        ok = ::rename(temporary.c_str(), target.c_str()) == 0;
    }
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

// Requires an absolute path without a NUL byte, since the C calls would stop reading the path
// there. Permissions are set only on a folder created here; an existing one keeps its own.
bool ZyCatalog::prepare_change() {
    if (!recent_file_.has_root_directory() ||
        recent_file_.native().find('\0') != std::string::npos) {
        return false;
    }
    const std::filesystem::path parent = recent_file_.parent_path();
    std::error_code error;
    const bool existed = std::filesystem::exists(parent, error);
    if (error) return false;
    if (!existed) {
        change_point();
        std::filesystem::create_directories(parent, error);
        if (error) return false;
        // The recent symbols say what the user typed: the folder is private.
        std::filesystem::permissions(parent, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
        if (error) return false;
    }
    return true;
}

// Runs the optional hook ahead of a step that touches the disk.
void ZyCatalog::change_point() const {
    if (before_change_) before_change_();
}

bool ZyCatalog::add_recent(const UI::SymbolEntry& entry) {
    try {
        return add_recent_entry(entry);
    } catch (...) {
        return false;  // out of memory: the file was not replaced
    }
}

bool ZyCatalog::clear_recent() {
    try {
        return clear_recent_entries();
    } catch (...) {
        return false;
    }
}

bool ZyCatalog::add_recent_entry(const UI::SymbolEntry& entry) {
    if (!loaded_ || entry.text.empty() || !is_valid_symbol_text(entry.text) ||
        !is_valid_symbol_text(entry.name)) {
        return false;
    }
    if (!prepare_change()) return false;
    change_point();
    LockFile lock;
    if (!lock.try_acquire(recent_file_.native() + ".lock")) return false;
    // Reloading under the lock picks up symbols another process has added since the last read;
    // without it they would be overwritten.
    if (!reload_recent()) return false;

    // The new entry leads and an older one with the same text is dropped: A, B, C plus B becomes
    // B, A, C.
    std::vector<UI::SymbolEntry> list{entry};
    for (const UI::SymbolEntry& old : recent_entries()) {
        if (old.text != entry.text) list.push_back(old);
    }
    // A full list of 64 plus a new symbol makes 65, so the oldest falls off the end.
    if (list.size() > kMaxRecentEntries) list.resize(kMaxRecentEntries);
    if (!write_recent_file(list)) return false;
    recent_entries() = std::move(list);
    notice_.clear();
    return true;
}

bool ZyCatalog::clear_recent_entries() {
    if (!loaded_) return false;
    if (!prepare_change()) return false;
    change_point();
    LockFile lock;
    if (!lock.try_acquire(recent_file_.native() + ".lock")) return false;
    // Clearing also needs a readable file, so one that cannot be parsed is kept and not replaced
    // by an empty list.
    if (!reload_recent()) return false;
    if (!write_recent_file({})) return false;
    recent_entries().clear();
    notice_.clear();
    return true;
}

}  // namespace Tesselink::Linux
