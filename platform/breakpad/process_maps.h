#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace Tesselink::Breakpad {

// The process's mappings as a crash handler needs them, read from /proc/self/maps into fixed
// tables: the file-backed objects that have executable code (one entry per file, from its
// first mapping to its last adjacent one), and the readable mapping that holds a given stack
// pointer. The constructor allocates everything; the rest allocates nothing and is
// async-signal-safe. A line longer than 8 KiB, a module past the 2048th or a name that no
// longer fits the 256 KiB name pool is left out.
class ProcessMaps {
public:
    struct Module {
        std::uint64_t base;  // start of the first mapping
        std::uint64_t end;   // end of the last mapping
        std::uint64_t inode;
        std::uint32_t name_offset;
        std::uint32_t name_length;
        bool executable;
    };

    // May throw std::bad_alloc.
    ProcessMaps();
    ~ProcessMaps();
    ProcessMaps(const ProcessMaps&) = delete;
    ProcessMaps& operator=(const ProcessMaps&) = delete;

    // Reads /proc/self/maps afresh; false (and empty tables) when it cannot be opened.
    [[nodiscard]] bool read_self(std::uint64_t stack_pointer);

    // The same parse over text given in pieces split anywhere: reset, feed..., finish.
    void reset(std::uint64_t stack_pointer);
    void feed(const char* text, std::size_t size);
    void finish();

    std::size_t module_count() const;
    const Module& module(std::size_t index) const;
    // The path bytes as the kernel shows them.
    std::string_view name(const Module& module) const;

    // The mapping holding the stack pointer, when it is readable.
    bool stack_found() const;
    std::uint64_t stack_low() const;
    std::uint64_t stack_high() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Breakpad
