#pragma once

#include <cstdint>
#include <memory>

namespace Tesselink::Breakpad {

struct CrashContext;

// Writes a minidump of one crashing thread: system info, misc info (process id), the
// exception, the thread with its context and a window of its stack, the memory list holding
// that window, and the module list read from /proc/self/maps. Everything it needs is
// allocated and gathered in the constructor; collect() and write() are async-signal-safe
// (raw system calls on preallocated buffers only) and are meant for a signal handler.
// One crash at a time: the two calls share scratch space.
class MinidumpWriter {
public:
    // May throw std::bad_alloc.
    MinidumpWriter();
    ~MinidumpWriter();
    MinidumpWriter(const MinidumpWriter&) = delete;
    MinidumpWriter& operator=(const MinidumpWriter&) = delete;

    // Reads the module list and finds the stack mapping of the crashing thread. Needs one
    // free file descriptor; without it the dump has no modules and no stack memory.
    void collect(const CrashContext& crash);

    // Writes the dump of the last collected crash to fd, sequentially from its current offset
    // (which must be 0), within size_limit bytes (negative: no limit). false when a write
    // failed.
    [[nodiscard]] bool write(int fd, const CrashContext& crash, std::int64_t size_limit);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Breakpad
