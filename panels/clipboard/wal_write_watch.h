#pragma once

#include <filesystem>
#include <memory>

namespace Tesselink::Linux {

// Watches the content writes of one file, through its directory. Creating the
// file, changing its attributes and removing it are not reported: every SQLite
// reader opens a database's write-ahead log read-write, creating it when missing
// and, run as root, handing it to the database's owner again, so those events say
// nothing about another process's commit. One thread at a time.
class WalWriteWatch {
public:
    explicit WalWriteWatch(std::filesystem::path file);
    ~WalWriteWatch();
    WalWriteWatch(const WalWriteWatch&) = delete;
    WalWriteWatch& operator=(const WalWriteWatch&) = delete;

    // The inotify descriptor to poll for readability; negative without one.
    [[nodiscard]] int fd() const;
    // Watches the file's directory again, following a directory that was replaced
    // or that appeared since; cheap when nothing changed.
    void refresh();
    // Reads every pending event: true when one wrote to the file, or when events
    // were lost (a full queue, a read error).
    [[nodiscard]] bool drain();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux
