#pragma once

// Test-side reader of the minidumps the crash writer emits. Written from the public format's
// offsets, apart from the writer's own record definitions, so that the two check each other.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tesselink::Breakpad::Testing {

struct ReadStream {
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    std::uint32_t rva = 0;
};

struct ReadContext {
    std::uint32_t flags = 0;
    std::uint32_t mx_csr = 0;
    std::uint16_t seg_cs = 0;
    std::uint32_t eflags = 0;
    std::uint64_t rax = 0, rbx = 0, rcx = 0, rdx = 0, rsi = 0, rdi = 0, rbp = 0, rsp = 0;
    std::uint64_t r8 = 0, r15 = 0, rip = 0;
};

struct ReadMemory {
    std::uint64_t start = 0;
    std::uint32_t size = 0;
    std::uint32_t rva = 0;
    std::string bytes;
};

struct ReadThread {
    std::uint32_t id = 0;
    ReadMemory stack;
    std::uint32_t context_rva = 0;
    ReadContext context;
};

struct ReadException {
    std::uint32_t thread_id = 0;
    std::uint32_t code = 0;
    std::uint32_t flags = 0;
    std::uint64_t address = 0;
    std::uint32_t context_rva = 0;
    ReadContext context;
};

struct ReadSystemInfo {
    std::uint16_t architecture = 0;
    std::uint8_t processors = 0;
    std::uint32_t platform = 0;
    std::string vendor;  // 12 bytes from cpuid
    std::u16string csd;
};

struct ReadModule {
    std::uint64_t base = 0;
    std::uint32_t size = 0;
    std::u16string name;
};

struct Minidump {
    std::uint32_t version = 0;
    std::uint32_t time_stamp = 0;
    std::vector<ReadStream> streams;
    std::optional<ReadSystemInfo> system_info;
    std::optional<std::uint32_t> process_id;
    std::optional<ReadException> exception;
    std::vector<ReadThread> threads;
    std::vector<ReadMemory> memory;
    std::vector<ReadModule> modules;
};

struct ReadResult {
    std::optional<Minidump> dump;
    std::string error;  // names the first record that does not fit; empty on success
};

// Checks the header and directory, then every stream it knows: each record must lie inside
// the file, counts must fit their stream, strings must be terminated, a stream type may
// appear once.
[[nodiscard]] ReadResult read_minidump(std::string_view bytes);

}  // namespace Tesselink::Breakpad::Testing
