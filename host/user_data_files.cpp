/*
 * Publishes, copies, compares and cleans up files, with new content written to a temporary before
 * it takes the target's place. copy_file_atomic, marker and copy_missing_files go through
 * Files::publish, which turns a failed step into an exception. Publications with content
 * durability leave their directory in a shared set, and sync_directories has to run afterwards to
 * flush those directories. Files runs the before_change port ahead of its changes, and
 * remove_leftovers deletes temporaries and staging directories that were left behind.
 */
#include "host/user_data_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/stderr_line.h"
#include "common/unique_fd.h"

namespace Tesselink::Linux::UserData {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunkBytes = 65536;
// mkstemp and mkdtemp fill in six characters, so a suffix of another length is not one of theirs.
constexpr std::size_t kUniqueLength = 6;

bool unique_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_unique_suffix(std::string_view text) {
    return text.size() == kUniqueLength && std::all_of(text.begin(), text.end(), unique_character);
}

}  // namespace

Ports default_ports() {
    Ports ports;
    ports.report = [](std::string_view line) { write_stderr_line(line); };
    ports.now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    ports.before_change = [] {};
    return ports;
}

void require(bool condition, const char* message) {
    if (!condition) throw std::runtime_error(message);
}

// write may accept part of the text: if 60 of 100 bytes are taken, the next turn sends the last
// 40. A result of 0 counts as a failure, so the loop cannot spin without progress.
void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        require(n > 0, "user-data write failed");
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void copy_descriptor(int source, int target) {
    std::string buffer(kChunkBytes, '\0');
    for (;;) {
        const ssize_t n = ::read(source, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        require(n >= 0, "user-data source read failed");
        if (n == 0) return;
        write_all(target, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

// A missing file makes the pair unequal, even when both are missing, while a failed read throws.
// Equal files of 70000 bytes are compared as 65536, then 4464, and the third read gets 0 and ends
// the loop.
bool files_equal(const fs::path& a, const fs::path& b) {
    if (!fs::exists(a) || !fs::exists(b)) return false;
    if (fs::file_size(a) != fs::file_size(b)) return false;
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    require(!first.fail() && !second.fail(), "user-data comparison read failed");
    std::string x(kChunkBytes, '\0');
    std::string y(kChunkBytes, '\0');
    for (;;) {
        first.read(x.data(), static_cast<std::streamsize>(x.size()));
        second.read(y.data(), static_cast<std::streamsize>(y.size()));
        const std::streamsize got_x = first.gcount();
        const std::streamsize got_y = second.gcount();
        if (got_x != got_y) return false;
        if (got_x == 0) {
            // Zero bytes can also follow a read error; equality is reported just when both streams
            // reached their end.
            require(first.eof() && second.eof(), "user-data comparison incomplete");
            return true;
        }
        if (!std::equal(x.begin(), x.begin() + got_x, y.begin())) return false;
    }
}

// Links and names starting with a dot are skipped, and a hidden directory is not entered. Sorting
// gives a fixed order, since directory iteration promises none.
std::vector<fs::path> list_regular_files(const fs::path& directory) {
    std::vector<fs::path> files;
    if (!fs::is_directory(directory)) return files;
    for (auto it = fs::recursive_directory_iterator(directory); it != fs::end(it); ++it) {
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) continue;
        if (it->path().filename().string().starts_with('.')) {
            if (fs::is_directory(status)) it.disable_recursion_pending();
            continue;
        }
        if (fs::is_regular_file(status)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void remove_tree_quietly(const fs::path& path) noexcept {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

bool is_publication_temporary(std::string_view name) {
    // The clipboard panel rewrites its UI file through a mkstemp name of its own.
    constexpr std::string_view kClipboardUiInfix = ".clipboard-ui-";
    // A name must precede the infix: notes.clipboard-ui-a1B2c3 matches, while a bare
    // .clipboard-ui-a1B2c3 does not match here.
    if (const std::size_t at = name.rfind(kClipboardUiInfix);
        at != std::string_view::npos && at > 0 &&
        is_unique_suffix(name.substr(at + kClipboardUiInfix.size())))
        return true;
    return Storage::is_atomic_temporary(name);
}

// Overwrites a completedAtUtc already in the document. The clock has whole seconds, so the
// milliseconds are fixed: 1700000000 gives 2023-11-14T22:13:20.000Z.
std::string marker_text(nlohmann::json document, std::int64_t now_seconds) {
    const std::time_t seconds = static_cast<std::time_t>(now_seconds);
    std::tm utc{};
    char stamp[64] = {};
    if (::gmtime_r(&seconds, &utc) == nullptr ||
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S.000Z", &utc) == 0) {
        throw std::runtime_error("user-data marker time unavailable");
    }
    document["completedAtUtc"] = stamp;
    return document.dump(4) + "\n";
}

struct Files::Impl {
    Ports ports;
    // A set, so that many files published into one directory cost one sync.
    std::set<fs::path> unsynced_directories;
};

Files::Files(Ports ports) : impl_(std::make_unique<Impl>()) {
    impl_->ports = std::move(ports);
    Ports defaults = default_ports();
    if (!impl_->ports.report) impl_->ports.report = std::move(defaults.report);
    if (!impl_->ports.now) impl_->ports.now = std::move(defaults.now);
    if (!impl_->ports.before_change) impl_->ports.before_change = std::move(defaults.before_change);
}

Files::~Files() = default;

void Files::report(const std::string& line) {
    impl_->ports.report(line);
}

void Files::before_change() {
    impl_->ports.before_change();
}

void Files::make_directories(const fs::path& path) {
    if (fs::is_directory(path)) return;
    before_change();
    fs::create_directories(path);
}

// True means the target was placed, false that one already existed; other outcomes throw.
bool Files::publish(const fs::path& target, const Writer& writer, bool preserve,
                    Storage::Durability durability) {
    if (target.has_parent_path()) make_directories(target.parent_path());
    Storage::PublishOptions options;
    options.mode = 0600;
    options.preserve = preserve;
    options.durability = durability;
    options.before_change = [this] { before_change(); };
    // The writer throws its own message; it is carried past the publication,
    // which removes the temporary first.
    std::exception_ptr thrown;
    const Storage::PublishResult result = Storage::publish_file(
        target.string(),
        [&](int fd) {
            try {
                writer(fd);
                return true;
            } catch (...) {
                thrown = std::current_exception();
                return false;
            }
        },
        options);
    // Comes before the switch, whose write case would replace the writer's message with a general
    // one.
    if (thrown) std::rethrow_exception(thrown);
    switch (result.failed) {
        case Storage::PublishStep::none:
            if (durability == Storage::Durability::content)
                impl_->unsynced_directories.insert(target.parent_path());
            return true;
        case Storage::PublishStep::exists:
            return false;
        case Storage::PublishStep::arguments:
        case Storage::PublishStep::temporary:
            throw std::runtime_error("user-data temporary creation failed");
        case Storage::PublishStep::setup:
            throw std::runtime_error("user-data descriptor setup failed");
        case Storage::PublishStep::write:
            throw std::runtime_error("user-data write failed");
        case Storage::PublishStep::sync:
        case Storage::PublishStep::directory:
            throw std::runtime_error("user-data sync failed");
        case Storage::PublishStep::check:
        case Storage::PublishStep::place:
            break;
    }
    throw std::runtime_error(preserve ? "user-data preserving publication failed"
                                      : "user-data publication failed");
}

bool Files::copy_file_atomic(const fs::path& source, const fs::path& target, bool preserve,
                             Storage::Durability durability) {
    // O_NOFOLLOW refuses a link as the last path component, and O_NONBLOCK keeps the open from
    // hanging on a FIFO. The type is then checked on the descriptor, so a later change of the path
    // cannot alter which file is copied.
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    require(fd >= 0, "user-data source is not a readable regular file");
    UniqueFd descriptor(fd);
    struct stat status {};
    require(::fstat(fd, &status) == 0 && S_ISREG(status.st_mode),
            "user-data source is not a readable regular file");
    return publish(
        target, [fd](int out) { copy_descriptor(fd, out); }, preserve, durability);
}

void Files::sync_directories() {
    while (!impl_->unsynced_directories.empty()) {
        const auto first = impl_->unsynced_directories.begin();
        // A directory leaves the set after its sync succeeded, so after a throw it and the
        // remaining ones are still there for another call.
        require(Storage::sync_directory(first->string()), "user-data sync failed");
        impl_->unsynced_directories.erase(first);
    }
}

void Files::marker(const fs::path& path, nlohmann::json document) {
    // The text is built first, so a failing time conversion or dump throws before the target is
    // touched.
    const std::string text = marker_text(std::move(document), impl_->ports.now());
    (void)publish(
        path, [&text](int fd) { write_all(fd, text); }, false, Storage::Durability::content);
}

void Files::copy_missing_files(const fs::path& source, const fs::path& target) {
    for (const fs::path& file : list_regular_files(source)) {
        const fs::path destination = target / file.lexically_relative(source);
        // The test saves a needless copy; preserve still covers a target that appears after it,
        // and the false result is then ignored. With source a, the file a/b/c.txt goes to b/c.txt
        // under target.
        if (!fs::exists(destination)) (void)copy_file_atomic(file, destination, true);
    }
}

// mkdtemp rewrites the six trailing X characters in place, so it gets a modifiable copy. Its
// failure is reported as an empty path, not by an exception.
fs::path Files::make_private_directory(const fs::path& pattern) {
    std::string name = pattern.string();
    before_change();
    if (::mkdtemp(name.data()) == nullptr) return {};
    return name;
}

void Files::remove_leftovers(const fs::path& directory, bool recursive,
                             std::string_view staging_prefix) {
    // symlink_status does not follow a link, so a linked directory is left alone.
    if (!fs::is_directory(fs::symlink_status(directory))) return;
    std::vector<fs::path> doomed;
    // The result tells the recursive walk whether to descend. A staging directory can be both
    // collected and entered, so a temporary inside it may be listed after it; removing a path that
    // is already gone is no error.
    auto judge = [&](const fs::directory_entry& entry) -> bool {
        const std::string name = entry.path().filename().string();
        const fs::file_status status = entry.symlink_status();
        if (fs::is_regular_file(status) && is_publication_temporary(name)) {
            doomed.push_back(entry.path());
        } else if (!staging_prefix.empty() && fs::is_directory(status) &&
                   name.starts_with(staging_prefix) &&
                   is_unique_suffix(std::string_view(name).substr(staging_prefix.size()))) {
            doomed.push_back(entry.path());
        }
        // Temporaries lie beside published files, which are never hidden.
        return fs::is_directory(status) && !name.starts_with('.');
    };
    if (recursive) {
        for (auto it = fs::recursive_directory_iterator(directory); it != fs::end(it); ++it) {
            if (!judge(*it)) it.disable_recursion_pending();
        }
    } else {
        for (const auto& entry : fs::directory_iterator(directory)) (void)judge(entry);
    }
    // Deletion waits until the walk is over, because it is unspecified whether a running directory
    // iterator notices removed entries.
    for (const fs::path& path : doomed) {
        before_change();
        remove_tree_quietly(path);
    }
}

}  // namespace Tesselink::Linux::UserData
