#include "tests/support/minidump_reader.h"

#include <set>
#include <stdexcept>

namespace Tesselink::Breakpad::Testing {
namespace {

constexpr std::uint32_t kSignature = 0x504d444d;
constexpr std::uint32_t kContextBytes = 1232;

struct Bad : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Bytes {
public:
    explicit Bytes(std::string_view data) : data_(data) {}

    void need(std::uint64_t offset, std::uint64_t size, const char* what) const {
        if (offset > data_.size() || size > data_.size() - offset) {
            throw Bad(std::string(what) + " outside the file");
        }
    }

    template <typename T>
    T get(std::uint64_t offset, const char* what) const {
        need(offset, sizeof(T), what);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            value |= std::uint64_t{static_cast<unsigned char>(data_[offset + i])} << (8 * i);
        }
        return static_cast<T>(value);
    }
    std::uint16_t u16(std::uint64_t offset, const char* what) const {
        return get<std::uint16_t>(offset, what);
    }
    std::uint32_t u32(std::uint64_t offset, const char* what) const {
        return get<std::uint32_t>(offset, what);
    }
    std::uint64_t u64(std::uint64_t offset, const char* what) const {
        return get<std::uint64_t>(offset, what);
    }

    std::string slice(std::uint64_t offset, std::uint64_t size, const char* what) const {
        need(offset, size, what);
        return std::string(data_.substr(offset, size));
    }

    // MINIDUMP_STRING: byte length, UTF-16 units, then a zero unit not counted.
    std::u16string string(std::uint64_t offset, const char* what) const {
        const std::uint32_t bytes = u32(offset, what);
        if (bytes % 2 != 0) throw Bad(std::string(what) + " has an odd length");
        need(offset + 4, std::uint64_t{bytes} + 2, what);
        std::u16string text;
        for (std::uint64_t i = 0; i < bytes / 2; ++i)
            text += char16_t{u16(offset + 4 + 2 * i, what)};
        if (u16(offset + 4 + bytes, what) != 0) throw Bad(std::string(what) + " is not terminated");
        return text;
    }

private:
    std::string_view data_;
};

ReadContext read_context(const Bytes& b, std::uint32_t size, std::uint32_t rva) {
    if (size != kContextBytes) throw Bad("thread context of the wrong size");
    b.need(rva, size, "thread context");
    ReadContext c;
    c.flags = b.u32(rva + 48, "context");
    c.mx_csr = b.u32(rva + 52, "context");
    c.seg_cs = b.u16(rva + 56, "context");
    c.eflags = b.u32(rva + 68, "context");
    c.rax = b.u64(rva + 120, "context");
    c.rcx = b.u64(rva + 128, "context");
    c.rdx = b.u64(rva + 136, "context");
    c.rbx = b.u64(rva + 144, "context");
    c.rsp = b.u64(rva + 152, "context");
    c.rbp = b.u64(rva + 160, "context");
    c.rsi = b.u64(rva + 168, "context");
    c.rdi = b.u64(rva + 176, "context");
    c.r8 = b.u64(rva + 184, "context");
    c.r15 = b.u64(rva + 240, "context");
    c.rip = b.u64(rva + 248, "context");
    return c;
}

ReadMemory read_memory_descriptor(const Bytes& b, std::uint64_t at, const char* what) {
    ReadMemory m;
    m.start = b.u64(at, what);
    m.size = b.u32(at + 8, what);
    m.rva = b.u32(at + 12, what);
    m.bytes = b.slice(m.rva, m.size, what);
    return m;
}

// A list stream: a 32-bit count, then count records of record_size at record_offset.
std::uint32_t list_count(const Bytes& b, const ReadStream& s, std::uint64_t record_offset,
                         std::uint64_t record_size, const char* what) {
    const std::uint32_t count = b.u32(s.rva, what);
    if (record_offset + std::uint64_t{count} * record_size > s.size) {
        throw Bad(std::string(what) + " count does not fit its stream");
    }
    return count;
}

void read_stream(const Bytes& b, const ReadStream& s, Minidump& dump) {
    b.need(s.rva, s.size, "stream");
    switch (s.type) {
        case 3: {  // thread list
            const std::uint32_t count = list_count(b, s, 4, 48, "thread list");
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint64_t at = s.rva + 4 + std::uint64_t{i} * 48;
                ReadThread t;
                t.id = b.u32(at, "thread");
                t.stack = read_memory_descriptor(b, at + 24, "thread stack");
                const std::uint32_t context_size = b.u32(at + 40, "thread");
                t.context_rva = b.u32(at + 44, "thread");
                t.context = read_context(b, context_size, t.context_rva);
                dump.threads.push_back(std::move(t));
            }
            break;
        }
        case 4: {  // module list
            const std::uint32_t count = list_count(b, s, 4, 108, "module list");
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint64_t at = s.rva + 4 + std::uint64_t{i} * 108;
                ReadModule m;
                m.base = b.u64(at, "module");
                m.size = b.u32(at + 8, "module");
                m.name = b.string(b.u32(at + 20, "module"), "module name");
                dump.modules.push_back(std::move(m));
            }
            break;
        }
        case 5: {  // memory list
            const std::uint32_t count = list_count(b, s, 4, 16, "memory list");
            for (std::uint32_t i = 0; i < count; ++i) {
                dump.memory.push_back(
                    read_memory_descriptor(b, s.rva + 4 + std::uint64_t{i} * 16, "memory range"));
            }
            break;
        }
        case 6: {  // exception
            if (s.size < 168) throw Bad("exception stream too short");
            ReadException e;
            e.thread_id = b.u32(s.rva, "exception");
            e.code = b.u32(s.rva + 8, "exception");
            e.flags = b.u32(s.rva + 12, "exception");
            e.address = b.u64(s.rva + 24, "exception");
            const std::uint32_t context_size = b.u32(s.rva + 160, "exception");
            e.context_rva = b.u32(s.rva + 164, "exception");
            e.context = read_context(b, context_size, e.context_rva);
            dump.exception = e;
            break;
        }
        case 7: {  // system info
            if (s.size < 56) throw Bad("system info too short");
            ReadSystemInfo i;
            i.architecture = b.u16(s.rva, "system info");
            i.processors = static_cast<std::uint8_t>(b.get<std::uint8_t>(s.rva + 6, "system info"));
            i.platform = b.u32(s.rva + 20, "system info");
            i.csd = b.string(b.u32(s.rva + 24, "system info"), "system version text");
            i.vendor = b.slice(s.rva + 32, 12, "system info");
            dump.system_info = i;
            break;
        }
        case 15: {  // misc info
            if (s.size < 24) throw Bad("misc info too short");
            if (b.u32(s.rva + 4, "misc info") & 1) dump.process_id = b.u32(s.rva + 8, "misc info");
            break;
        }
        default:
            break;
    }
}

}  // namespace

ReadResult read_minidump(std::string_view data) {
    ReadResult result;
    try {
        const Bytes b(data);
        Minidump dump;
        if (b.u32(0, "header") != kSignature) throw Bad("no MDMP signature");
        dump.version = b.u32(4, "header");
        if ((dump.version & 0xffff) != 0xa793) throw Bad("unknown version");
        const std::uint32_t count = b.u32(8, "header");
        const std::uint32_t directory = b.u32(12, "header");
        dump.time_stamp = b.u32(20, "header");
        b.need(directory, std::uint64_t{count} * 12, "stream directory");
        std::set<std::uint32_t> seen;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t at = directory + std::uint64_t{i} * 12;
            ReadStream s{b.u32(at, "directory"), b.u32(at + 4, "directory"),
                         b.u32(at + 8, "directory")};
            if (!seen.insert(s.type).second) throw Bad("stream type appears twice");
            dump.streams.push_back(s);
            read_stream(b, s, dump);
        }
        result.dump = std::move(dump);
    } catch (const Bad& bad) {
        result.error = bad.what();
    }
    return result;
}

}  // namespace Tesselink::Breakpad::Testing
