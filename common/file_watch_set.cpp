#include "common/file_watch_set.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

namespace Tesselink::Linux {
namespace {

constexpr std::size_t kReadBytes = 16384;
constexpr int kMaxReads = 16;
constexpr std::size_t kEventHeaderBytes = sizeof(struct inotify_event);

constexpr std::uint32_t kMode0Mask = IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kMode1Mask = IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
static_assert(kMode0Mask == 0xFCC && kMode1Mask == 0xFC6 && (kMode0Mask | IN_MODIFY) == 0xFCE);
constexpr std::uint32_t kSelfMask = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF;

std::uint32_t mask_of_mode(int mode) {
    if (mode == 0) return kMode0Mask;
    if (mode == 1) return kMode1Mask;
    return kMode0Mask | IN_MODIFY;
}

struct Desired {
    bool container = false;
    std::map<std::string, bool> names;
};

bool same_file(const FileCapture::Stamp& a, const FileCapture::Stamp& b) {
    return a.device == b.device && a.inode == b.inode;
}

constexpr FileWatchSet::DrainResult kEverything{true, true, true};

}  // namespace

struct FileWatchSet::Impl {
    int fd = -1;
    int mode = 0;
    Ports ports;
    std::map<std::filesystem::path, Entry> watches;

    Impl(int mode_in, Ports ports_in) : ports(std::move(ports_in)) { init(mode_in); }
    ~Impl() { close_descriptor(); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void close_descriptor() {
        if (fd >= 0) ::close(fd);  // removes every watch with it
        fd = -1;
    }

    void init(int mode_in) {
        close_descriptor();
        watches.clear();
        mode = mode_in;
        fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    }

    void remove_watch(Entry& entry) {
        if (entry.wd >= 0) ::inotify_rm_watch(fd, entry.wd);
        entry.wd = -1;
    }

    ssize_t read_events(void* buffer, std::size_t size) {
        if (ports.read_events) return ports.read_events(fd, buffer, size);
        return ::read(fd, buffer, size);
    }

    void classify(const struct inotify_event& event, std::string_view name,
                  const std::filesystem::path& primary, DrainResult& result) {
        if (event.mask & IN_Q_OVERFLOW) {
            result = kEverything;
            return;
        }
        const bool self =
            (event.mask & kSelfMask) != 0 || ((event.mask & IN_ATTRIB) != 0 && name.empty());
        for (auto& [path, entry] : watches) {
            if (entry.wd != event.wd) continue;
            if (self || !entry.container) {
                result.changed = true;
                for (const auto& [child, leads_to_primary] : entry.names) {
                    if (leads_to_primary) result.path_changed = true;
                }
                if (path == primary) result.target_changed = true;
            } else if (const auto found = entry.names.find(std::string(name));
                       found != entry.names.end()) {
                result.changed = true;
                if (found->second) {
                    result.path_changed = true;
                    if (path == primary.parent_path()) result.target_changed = true;
                }
            }
            if (event.mask & IN_IGNORED) entry.wd = -1;
        }
    }

    // False when the buffer is malformed; the events before the fault still count.
    bool walk(const unsigned char* bytes, std::size_t size, const std::filesystem::path& primary,
              DrainResult& result) {
        std::size_t offset = 0;
        while (offset < size) {
            if (size - offset < kEventHeaderBytes) return false;
            struct inotify_event event {};
            std::memcpy(&event, bytes + offset, kEventHeaderBytes);  // buffers need not be aligned
            offset += kEventHeaderBytes;
            if (event.len > size - offset) return false;
            const char* name_bytes = reinterpret_cast<const char*>(bytes + offset);
            const std::string_view name(name_bytes, ::strnlen(name_bytes, event.len));
            offset += event.len;
            classify(event, name, primary, result);
        }
        return true;
    }
};

FileWatchSet::FileWatchSet() : FileWatchSet(0, Ports{}) {}
FileWatchSet::FileWatchSet(bool modify_events) : FileWatchSet(modify_events ? 2 : 0, Ports{}) {}
FileWatchSet::FileWatchSet(int mode, Ports ports)
    : impl_(std::make_unique<Impl>(mode, std::move(ports))) {}
FileWatchSet::~FileWatchSet() = default;
FileWatchSet::FileWatchSet(FileWatchSet&&) noexcept = default;
FileWatchSet& FileWatchSet::operator=(FileWatchSet&&) noexcept = default;

void FileWatchSet::init(int mode) {
    impl_->init(mode);
}

int FileWatchSet::fd() const {
    return impl_->fd;
}

int FileWatchSet::mode() const {
    return impl_->mode;
}

std::filesystem::path FileWatchSet::nearest_existing_directory(const std::filesystem::path& path) {
    // A candidate whose status cannot be read (no search permission above it, for
    // example) counts as missing, so the search goes on to its parent.
    const auto is_directory = [](const std::filesystem::path& candidate) {
        std::error_code error;
        return std::filesystem::is_directory(candidate, error);
    };
    std::filesystem::path candidate = path.parent_path();
    while (!candidate.empty() && !is_directory(candidate)) {
        std::filesystem::path parent = candidate.parent_path();
        if (parent == candidate) break;
        candidate = std::move(parent);
    }
    if (candidate.empty() || !is_directory(candidate)) return {};
    return candidate;
}

bool FileWatchSet::update(const std::vector<std::filesystem::path>& targets,
                          const std::filesystem::path& primary, bool prune,
                          std::filesystem::path* watched_dir) {
    Impl& impl = *impl_;
    if (impl.fd < 0) return false;

    std::map<std::filesystem::path, Desired> desired;
    for (const auto& target : targets) {
        if (target.empty()) continue;
        const bool is_primary = target == primary;
        if (FileCapture::stamp_of(target).exists) {
            Desired& own = desired[target];
            own.container = false;
            own.names[""] = is_primary;
        }
        const std::filesystem::path directory = nearest_existing_directory(target);
        if (directory.empty()) return false;
        if (watched_dir && is_primary) *watched_dir = directory;
        const std::filesystem::path relative = target.lexically_relative(directory);
        if (relative.empty()) return false;
        Desired& nearest = desired[directory];
        nearest.container = true;
        nearest.names[relative.begin()->string()] |= is_primary;
        for (std::filesystem::path below = directory;;) {
            std::filesystem::path parent = below.parent_path();
            if (parent.empty() || parent == below) break;
            Desired& above = desired[parent];
            above.container = true;
            above.names[below.filename().string()] |= is_primary;
            below = std::move(parent);
        }
    }

    if (prune) {
        for (auto it = impl.watches.begin(); it != impl.watches.end();) {
            if (desired.count(it->first) != 0) {
                ++it;
                continue;
            }
            impl.remove_watch(it->second);
            it = impl.watches.erase(it);
        }
    }

    const std::uint32_t mask = mask_of_mode(impl.mode);
    for (auto& [path, want] : desired) {
        Entry& entry = impl.watches[path];
        entry.path = path;
        const FileCapture::Stamp stamp = FileCapture::stamp_of(path);
        // A directory deleted and made again has a new inode: watch the new one even
        // if the kernel has not reported the old watch as ignored yet.
        if (entry.wd < 0 || !same_file(stamp, entry.stamp)) {
            impl.remove_watch(entry);
            entry.wd = ::inotify_add_watch(impl.fd, path.c_str(), mask);
            if (entry.wd < 0) return false;
            entry.stamp = stamp;
        }
        entry.container = want.container;
        if (prune) {
            entry.names = std::move(want.names);
        } else {
            for (const auto& [name, leads_to_primary] : want.names) {
                entry.names[name] |= leads_to_primary;
            }
        }
    }
    return true;
}

bool FileWatchSet::watch(const std::filesystem::path& path) {
    std::size_t attempts = 1;
    for (auto it = path.begin(); it != path.end(); ++it) ++attempts;
    if (path.empty()) attempts = 1;
    for (std::size_t attempt = 0; attempt < attempts; ++attempt) {
        std::filesystem::path watched_dir;
        if (!update({path}, path, false, &watched_dir)) return false;
        const std::filesystem::path now = nearest_existing_directory(path);
        if (now != watched_dir) continue;
        const auto found = impl_->watches.find(now);
        if (found != impl_->watches.end() && found->second.wd >= 0 &&
            same_file(FileCapture::stamp_of(now), found->second.stamp)) {
            return true;
        }
    }
    return false;
}

FileWatchSet::DrainResult FileWatchSet::drain(const std::filesystem::path& primary) {
    Impl& impl = *impl_;
    if (impl.fd < 0) return kEverything;
    DrainResult result;
    alignas(struct inotify_event) unsigned char buffer[kReadBytes];
    for (int reads = 0; reads < kMaxReads; ++reads) {
        const ssize_t got = impl.read_events(buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return result;
            return kEverything;
        }
        if (got == 0) return result;
        if (static_cast<std::size_t>(got) > sizeof buffer) return kEverything;
        if (!impl.walk(buffer, static_cast<std::size_t>(got), primary, result)) {
            result = kEverything;
        }
    }
    // Still not at the end: the owner re-reads everything rather than draining forever.
    return kEverything;
}

std::vector<FileWatchSet::Entry> FileWatchSet::entries() const {
    std::vector<Entry> out;
    out.reserve(impl_->watches.size());
    for (const auto& [path, entry] : impl_->watches) out.push_back(entry);
    return out;
}

}  // namespace Tesselink::Linux
