#pragma once

// System calls issued directly, for code that runs inside a crash signal handler: no errno,
// no libc locks and no sanitizer interceptors (a sanitizer would check the stack memory we
// copy out and report its own redzones). Each returns the kernel's result: a value >= 0, or
// -errno. x86-64 Linux only.

#include <sys/syscall.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

#if !defined(__x86_64__) || !defined(__linux__)
#error "the crash writer supports x86-64 Linux only"
#endif

namespace Tesselink::Breakpad::Raw {

inline long syscall3(long number, long a, long b, long c) {
    long result;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a), "S"(b), "d"(c)
                 : "rcx", "r11", "memory");
    return result;
}

inline long syscall4(long number, long a, long b, long c, long d) {
    long result;
    register long r10 asm("r10") = d;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                 : "rcx", "r11", "memory");
    return result;
}

inline long read(int fd, void* buffer, size_t size) {
    return syscall3(SYS_read, fd, reinterpret_cast<long>(buffer), static_cast<long>(size));
}
inline long write(int fd, const void* buffer, size_t size) {
    return syscall3(SYS_write, fd, reinterpret_cast<long>(buffer), static_cast<long>(size));
}
inline long openat(int directory, const char* path, int flags, int mode) {
    return syscall4(SYS_openat, directory, reinterpret_cast<long>(path), flags, mode);
}
inline long close(int fd) {
    return syscall3(SYS_close, fd, 0, 0);
}
inline long fsync(int fd) {
    return syscall3(SYS_fsync, fd, 0, 0);
}
inline long renameat(int from_directory, const char* from, int to_directory, const char* to) {
    return syscall4(SYS_renameat, from_directory, reinterpret_cast<long>(from), to_directory,
                    reinterpret_cast<long>(to));
}
inline long unlinkat(int directory, const char* path, int flags) {
    return syscall3(SYS_unlinkat, directory, reinterpret_cast<long>(path), flags);
}
inline long getpid() {
    return syscall3(SYS_getpid, 0, 0, 0);
}
inline long gettid() {
    return syscall3(SYS_gettid, 0, 0, 0);
}
inline long tgkill(long pid, long tid, int signal) {
    return syscall3(SYS_tgkill, pid, tid, signal);
}
inline long clock_gettime(int clock, struct timespec* out) {
    return syscall3(SYS_clock_gettime, clock, reinterpret_cast<long>(out), 0);
}
inline long nanosleep(const struct timespec* duration) {
    return syscall3(SYS_nanosleep, reinterpret_cast<long>(duration), 0, 0);
}

}  // namespace Tesselink::Breakpad::Raw
