/*
 * Turns inotify events on a directory into one answer: was the named file written since the last
 * drain. The constructor splits the path and takes the watch through refresh(); drain() then
 * empties the non-blocking queue and compares names, because the watch reports the directory's
 * other files too. Events that are lost or cut short count as a write.
 */
#include "panels/clipboard/wal_write_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace Tesselink::Linux {
namespace {

constexpr std::size_t kReadBytes = 16384;
constexpr int kMaxReads = 16;

}  // namespace

struct WalWriteWatch::Impl {
    std::filesystem::path directory;
    std::string name;
    int fd = -1;

    ~Impl() {
        if (fd >= 0) ::close(fd);
    }
};

WalWriteWatch::WalWriteWatch(std::filesystem::path file) : impl_(std::make_unique<Impl>()) {
    impl_->directory = file.parent_path();
    impl_->name = file.filename().string();
    impl_->fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    refresh();
}

WalWriteWatch::~WalWriteWatch() = default;

int WalWriteWatch::fd() const {
    return impl_->fd;
}

void WalWriteWatch::refresh() {
    if (impl_->fd < 0 || impl_->directory.empty() || impl_->name.empty()) return;
    // Adding the same directory again returns its watch; a directory replaced under
    // the same name gets a new one, and the old one ends with the old directory.
    (void)::inotify_add_watch(impl_->fd, impl_->directory.c_str(), IN_MODIFY | IN_ONLYDIR);
}

bool WalWriteWatch::drain() {
    if (impl_->fd < 0) return false;
    alignas(struct inotify_event) unsigned char buffer[kReadBytes];
    bool written = false;
    // The bound keeps a busy directory from holding the caller: at most 16 reads of 16384 bytes,
    // 262144 in all. An interrupted read uses up one of them.
    for (int reads = 0; reads < kMaxReads; ++reads) {
        const ssize_t got = ::read(impl_->fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // EAGAIN means the queue is empty, so the answer is what was gathered so far.
        if (got < 0) return written || errno != EAGAIN;
        if (got == 0) return true;
        std::size_t offset = 0;
        const auto size = static_cast<std::size_t>(got);
        while (offset + sizeof(struct inotify_event) <= size) {
            struct inotify_event event {};
            std::memcpy(&event, buffer + offset, sizeof event);
            offset += sizeof event;
            if (event.len > size - offset) return true;
            const char* bytes = reinterpret_cast<const char*>(buffer + offset);
            // The kernel pads names with NULs and counts them in len, so the whole field would
            // never equal the plain name.
            const std::string_view entry(bytes, ::strnlen(bytes, event.len));
            offset += event.len;
            // An overflow event carries no name, so it is tested without comparing one.
            if ((event.mask & IN_Q_OVERFLOW) != 0) written = true;
            if ((event.mask & IN_MODIFY) != 0 && entry == impl_->name) written = true;
        }
    }
    // Still more after the bounded reads: too much happened to tell.
    return true;
}

}  // namespace Tesselink::Linux
