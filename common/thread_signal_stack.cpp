#include "common/thread_signal_stack.h"

#include <signal.h>
#include <sys/mman.h>

#include <cstddef>

namespace Tesselink::Linux {
namespace {

// Room for the crash writer, which runs its whole dump on this stack.
constexpr std::size_t kStackBytes = 64 * 1024;
constexpr std::size_t kGuardBytes = 4096;

}  // namespace

ThreadSignalStack::ThreadSignalStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0) return;
    if (!(current.ss_flags & SS_DISABLE) && current.ss_size >= kStackBytes) {
        ready_ = true;
        return;
    }
    void* mapping = ::mmap(nullptr, kGuardBytes + kStackBytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) return;
    // An overflow of the handler itself hits the guard page instead of other memory.
    stack_t ours{};
    ours.ss_sp = static_cast<char*>(mapping) + kGuardBytes;
    ours.ss_size = kStackBytes;
    if (::mprotect(mapping, kGuardBytes, PROT_NONE) != 0 || ::sigaltstack(&ours, nullptr) != 0) {
        ::munmap(mapping, kGuardBytes + kStackBytes);
        return;
    }
    mapping_ = mapping;
    ready_ = true;
}

ThreadSignalStack::~ThreadSignalStack() {
    if (mapping_ == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    if (::sigaltstack(&off, nullptr) == 0) ::munmap(mapping_, kGuardBytes + kStackBytes);
}

}  // namespace Tesselink::Linux
