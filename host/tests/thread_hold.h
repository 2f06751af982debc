#pragma once

// Holds one thread of another process still while the others run: ptrace stops
// it wherever it is, and letting go (or the holder's end) lets it carry on as
// after any stop. For tests that need a worker caught in the middle of its task,
// or kept from starting its next one.

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace Tesselink::Linux::Testing {

class ThreadHold {
public:
    explicit ThreadHold(pid_t tid) : tid_(tid) { stop(); }

    // Holds `tid` only once it is stopped while it waits on a futex, as a worker
    // waits for its next task: stopped in its own code it may hold a lock (its
    // queue's, the allocator's) that the other threads then wait for without end.
    // Tries again until `patience` has passed.
    ThreadHold(pid_t tid, std::chrono::steady_clock::duration patience) : tid_(tid) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (stop() && !waiting_on_futex()) {
            release();
            if (std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::yield();
        }
    }
    ~ThreadHold() { release(); }
    ThreadHold(const ThreadHold&) = delete;
    ThreadHold& operator=(const ThreadHold&) = delete;

    [[nodiscard]] bool held() const { return held_; }

    void release() {
        if (attached_) (void)::ptrace(PTRACE_DETACH, tid_, nullptr, nullptr);
        attached_ = false;
        held_ = false;
    }

private:
    // True once the thread is stopped.
    bool stop() {
        if (::ptrace(PTRACE_SEIZE, tid_, nullptr, nullptr) != 0) return false;
        attached_ = true;
        if (::ptrace(PTRACE_INTERRUPT, tid_, nullptr, nullptr) != 0) return false;
        // A signal that arrives first is handed back at once, so none is lost.
        for (int tries = 0; tries < 16; ++tries) {
            int status = 0;
            if (::waitpid(tid_, &status, __WALL) != tid_ || !WIFSTOPPED(status)) return false;
            if ((status >> 16) == PTRACE_EVENT_STOP) {
                held_ = true;
                return true;
            }
            if (::ptrace(PTRACE_CONT, tid_, nullptr, WSTOPSIG(status)) != 0) return false;
        }
        return false;
    }

    // The kernel names the system call a stopped thread was in; -1 in its own code.
    [[nodiscard]] bool waiting_on_futex() const {
        std::ifstream call("/proc/" + std::to_string(tid_) + "/syscall");
        long number = -1;
        return static_cast<bool>(call >> number) && number == SYS_futex;
    }

    pid_t tid_;
    bool attached_ = false;
    bool held_ = false;
};

}  // namespace Tesselink::Linux::Testing
