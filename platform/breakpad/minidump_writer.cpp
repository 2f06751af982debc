/*
 * Turns one captured crash into a minidump on a raw file descriptor, strictly front to back with
 * no seeking. The constructor does the allocating work, collect() parses the memory map for the
 * crashing stack pointer, and write() computes a Layout of file offsets and then streams the parts
 * through a Sink in that order. Directory entries go out before the data they point to, so the
 * Layout must be exact: pad_to() fails the dump when output has run past a planned offset, and
 * write() compares the final offset with the planned total.
 */
#include "platform/breakpad/minidump_writer.h"

#include "common/utf8.h"
#include "platform/breakpad/crash_context.h"
#include "platform/breakpad/minidump_format.h"
#include "platform/breakpad/process_maps.h"
#include "platform/breakpad/raw_syscall.h"

#include <cpuid.h>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace Tesselink::Breakpad {
namespace {

constexpr std::size_t kOutputBytes = 64 * 1024;
constexpr std::size_t kMaxCsdUnits = 512;
constexpr std::uint64_t kStackWindowBytes = 32 * 1024;
constexpr std::uint64_t kRedZoneBytes = 128;  // the ABI lets leaf code use this below rsp
constexpr std::uint64_t kPageBytes = 4096;
// Must match the number of entries in the directory array in write(), because layout() places the
// first stream right after that many entries.
constexpr std::uint32_t kStreamCount = 6;
constexpr char16_t kReplacement = 0xfffd;

// File offsets of the parts, in the order they are written, and the planned file size. write()
// pads up to an offset before it writes the part that belongs there.
struct Layout {
    std::uint32_t module_count;
    std::uint64_t system_info, csd, misc_info, exception, context, thread_list, memory_list;
    std::uint64_t module_list, stack, stack_size, total;
};

// Rounds up to a multiple of to, which need not be a power of two: align(13, 8) is 20 / 8 * 8 =
// 16, and align(16, 8) stays 16.
constexpr std::uint64_t align(std::uint64_t value, std::uint64_t to) {
    return (value + to - 1) / to * to;
}

// Buffered sequential output on a raw descriptor; remembers the first failure.
class Sink {
public:
    Sink(int fd, std::uint8_t* buffer, std::size_t capacity)
        : fd_(fd), buffer_(buffer), capacity_(capacity) {}

    // Bytes already handed on plus those still buffered. Counting starts at zero, so this is the
    // real file position only when the descriptor started at 0.
    std::uint64_t offset() const { return offset_ + length_; }
    bool ok() const { return ok_; }

    void put(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        while (size > 0) {
            if (length_ == capacity_) flush();
            const std::size_t n = std::min(size, capacity_ - length_);
            std::memcpy(buffer_ + length_, bytes, n);
            length_ += n;
            bytes += n;
            size -= n;
        }
    }

    template <typename T>
    void put_record(const T& record) {
        put(&record, sizeof record);
    }

    // Fills with zeros up to an absolute offset. A target behind the current position, say 208
    // when 210 bytes are out, skips the loop and marks the dump as failed, which exposes a
    // disagreement between layout() and the bytes written.
    void pad_to(std::uint64_t target) {
        static constexpr std::uint8_t zeros[64] = {};
        while (offset() < target) {
            put(zeros,
                static_cast<std::size_t>(std::min<std::uint64_t>(sizeof zeros, target - offset())));
        }
        if (offset() != target) ok_ = false;
    }

    // The offset advances even when the write failed, so later pad_to() calls still work with
    // planned positions and ok() alone tells of the failure.
    void flush() {
        write_all(buffer_, length_);
        offset_ += length_;
        length_ = 0;
    }

    // Copies memory of the crashed process straight from its address: the kernel reads it, so a
    // page that vanished gives EFAULT (written as zeros) instead of a second fault here.
    void put_memory(std::uint64_t address, std::uint64_t size) {
        // The copy below bypasses the buffer, so bytes queued earlier must reach the descriptor
        // first or the file order would break.
        flush();
        while (size > 0) {
            // A write stays inside one page, so an unreadable page costs only its own bytes. For
            // address 0x7ffd11b0 page_end is 0x7ffd2000, and the first write asks for at most
            // 0xe50 bytes.
            const std::uint64_t page_end = (address / kPageBytes + 1) * kPageBytes;
            const std::uint64_t n = std::min(size, page_end - address);
            const long written = Raw::write(fd_, reinterpret_cast<const void*>(address), n);
            if (written == static_cast<long>(n)) {
                offset_ += n;
            } else if (written == -EFAULT) {
                // The lost page still takes up n bytes, which keeps the following pages at their
                // planned offsets.
                pad_to(offset_ + n);
                flush();
            } else if (written > 0) {
                offset_ += static_cast<std::uint64_t>(written);
                address += static_cast<std::uint64_t>(written);
                size -= static_cast<std::uint64_t>(written);
                continue;
            } else if (written != -EINTR) {
                ok_ = false;
                return;
            } else {
                continue;
            }
            address += n;
            size -= n;
        }
    }

private:
    // Does nothing once a write has failed, and treats a result of zero as a failure so that the
    // loop cannot spin.
    void write_all(const std::uint8_t* data, std::size_t size) {
        while (ok_ && size > 0) {
            const long written = Raw::write(fd_, data, size);
            if (written == -EINTR) continue;
            if (written <= 0) {
                ok_ = false;
                return;
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }

    int fd_;
    std::uint8_t* buffer_;
    std::size_t capacity_;
    std::size_t length_ = 0;
    std::uint64_t offset_ = 0;  // bytes handed to the kernel so far
    bool ok_ = true;
};

}  // namespace

struct MinidumpWriter::Impl {
    // Gathered once in the constructor.
    Format::SystemInfo system_info{};
    char16_t csd[kMaxCsdUnits]{};
    std::uint32_t csd_units = 0;

    // Crash-time scratch.
    ProcessMaps maps;
    std::uint8_t output[kOutputBytes];

    void gather_system_info();
    Layout layout(std::uint32_t module_count, std::uint64_t stack_size) const;
    void write_context(Sink& sink, const CrashContext& crash) const;
    void write_modules(Sink& sink, const Layout& layout) const;
};

// Runs in the constructor because it builds strings, which a signal handler must not do; write()
// only copies the result.
void MinidumpWriter::Impl::gather_system_info() {
    auto& info = system_info;
    info.processor_architecture = Format::kArchitectureAmd64;
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    // The field is one byte and sysconf may return -1, so the count is held to 1..255.
    info.number_of_processors = static_cast<std::uint8_t>(std::clamp<long>(cpus, 1, 255));
    info.platform_id = Format::kPlatformLinux;

    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        info.vendor_id[0] = ebx;
        info.vendor_id[1] = edx;
        info.vendor_id[2] = ecx;
    }
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        info.version_information = eax;
        info.feature_information = edx;
        // Leaf 1 splits family and model into base and extended fields. With eax 0x000906ea the
        // family is 6, the model 0xe | 9 << 4 = 0x9e and the stepping 0xa, giving level 6 and
        // revision 0x9e0a. For family 0xf the extended family is added as well: 0x00870f10 gives
        // 0xf + 8 = 0x17.
        unsigned family = (eax >> 8) & 0xf;
        unsigned model = (eax >> 4) & 0xf;
        if (family == 0xf || family == 0x6) model |= ((eax >> 16) & 0xf) << 4;
        if (family == 0xf) family += (eax >> 20) & 0xff;
        info.processor_level = static_cast<std::uint16_t>(family);
        info.processor_revision = static_cast<std::uint16_t>(model << 8 | (eax & 0xf));
    }
    if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx)) info.amd_extended_cpu_features = edx;

    struct utsname names {};
    if (uname(&names) != 0) return;
    unsigned part[3] = {};
    std::sscanf(names.release, "%u.%u.%u", &part[0], &part[1], &part[2]);
    info.major_version = part[0];
    info.minor_version = part[1];
    info.build_number = part[2];

    const std::string text = std::string(names.sysname) + " " + names.release + " " +
                             names.version + " " + names.machine;
    const std::u16string wide = Storage::decode_utf8_lossy(text, false);
    csd_units = static_cast<std::uint32_t>(std::min(wide.size(), kMaxCsdUnits));
    std::copy_n(wide.begin(), csd_units, csd);
}

// Mirrors step by step what write() and write_modules() put out, so a change to a record or its
// padding there must be made here too. It changes no state, which lets write() call it repeatedly
// to try smaller dumps.
Layout MinidumpWriter::Impl::layout(std::uint32_t count, std::uint64_t stack_size) const {
    Layout l{};
    l.module_count = count;
    l.system_info = sizeof(Format::Header) + kStreamCount * sizeof(Format::Directory);
    l.csd = l.system_info + sizeof(Format::SystemInfo);
    l.misc_info = align(l.csd + 4 + 2 * std::uint64_t{csd_units} + 2, 8);
    l.exception = l.misc_info + sizeof(Format::MiscInfo);
    l.context = align(l.exception + sizeof(Format::ExceptionStream), 16);
    l.thread_list = l.context + sizeof(Format::ContextAmd64);
    l.memory_list = l.thread_list + 4 + sizeof(Format::Thread);
    l.module_list = align(l.memory_list + 4 + sizeof(Format::MemoryDescriptor), 8);
    std::uint64_t cursor = l.module_list + 4 + std::uint64_t{count} * sizeof(Format::Module);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Names follow the module records, each rounded up to 4 bytes: a 9-character path takes 4
        // + 18 + 2 = 24 bytes, a 10-character one 26, rounded to 28.
        cursor = align(cursor + 4 + 2 * std::uint64_t{maps.module(i).name_length} + 2, 4);
    }
    l.stack = align(cursor, 16);
    l.stack_size = stack_size;
    l.total = l.stack + stack_size;
    return l;
}

void MinidumpWriter::Impl::write_context(Sink& sink, const CrashContext& crash) const {
    const auto& regs = crash.context.uc_mcontext.gregs;
    const auto reg = [&](int index) { return static_cast<std::uint64_t>(regs[index]); };
    Format::ContextAmd64 c{};
    c.context_flags = Format::kContextControl | Format::kContextInteger | Format::kContextSegments;
    // One 64-bit slot packs four 16-bit selectors: cs in the low bits, then gs, fs and ss.
    const std::uint64_t csgsfs = reg(REG_CSGSFS);
    c.seg_cs = static_cast<std::uint16_t>(csgsfs);
    c.seg_gs = static_cast<std::uint16_t>(csgsfs >> 16);
    c.seg_fs = static_cast<std::uint16_t>(csgsfs >> 32);
    // The kernel fills the last 16 bits with ss only when it says so in uc_flags.
    constexpr unsigned long kContextHasSs = 0x2;
    if (crash.context.uc_flags & kContextHasSs) c.seg_ss = static_cast<std::uint16_t>(csgsfs >> 48);
    c.eflags = static_cast<std::uint32_t>(reg(REG_EFL));
    c.rax = reg(REG_RAX);
    c.rcx = reg(REG_RCX);
    c.rdx = reg(REG_RDX);
    c.rbx = reg(REG_RBX);
    c.rsp = reg(REG_RSP);
    c.rbp = reg(REG_RBP);
    c.rsi = reg(REG_RSI);
    c.rdi = reg(REG_RDI);
    c.r8 = reg(REG_R8);
    c.r9 = reg(REG_R9);
    c.r10 = reg(REG_R10);
    c.r11 = reg(REG_R11);
    c.r12 = reg(REG_R12);
    c.r13 = reg(REG_R13);
    c.r14 = reg(REG_R14);
    c.r15 = reg(REG_R15);
    c.rip = reg(REG_RIP);
    // Without saved floating-point state the flag stays clear, so a reader does not take the
    // zeroed fields for real register values.
    if (crash.context.uc_mcontext.fpregs != nullptr) {
        c.context_flags |= Format::kContextFloatingPoint;
        static_assert(sizeof c.float_save == sizeof crash.float_state);
        std::memcpy(c.float_save, &crash.float_state, sizeof c.float_save);
        c.mx_csr = crash.float_state.mxcsr;
    }
    sink.put_record(c);
}

void MinidumpWriter::Impl::write_modules(Sink& sink, const Layout& l) const {
    sink.pad_to(l.module_list);
    sink.put_record(l.module_count);
    // Repeats the name arithmetic of layout(), because a record must point to a name that is
    // written only after the last record.
    std::uint64_t name_rva =
        l.module_list + 4 + std::uint64_t{l.module_count} * sizeof(Format::Module);
    for (std::uint32_t i = 0; i < l.module_count; ++i) {
        const ProcessMaps::Module& m = maps.module(i);
        Format::Module record{};
        record.base_of_image = m.base;
        record.size_of_image =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(m.end - m.base, UINT32_MAX));
        record.module_name_rva = static_cast<std::uint32_t>(name_rva);
        sink.put_record(record);
        name_rva = align(name_rva + 4 + 2 * std::uint64_t{m.name_length} + 2, 4);
    }
    // Names are MINIDUMP_STRINGs: byte length without the terminator, then UTF-16. Bytes outside
    // ASCII become U+FFFD; decoding UTF-8 properly needs the allocating codec.
    for (std::uint32_t i = 0; i < l.module_count; ++i) {
        const ProcessMaps::Module& m = maps.module(i);
        sink.pad_to(align(sink.offset(), 4));
        const std::uint32_t bytes = 2 * m.name_length;
        sink.put_record(bytes);
        for (const char c : maps.name(m)) {
            const auto byte = static_cast<unsigned char>(c);
            const char16_t unit = byte < 0x80 ? char16_t{byte} : kReplacement;
            sink.put_record(unit);
        }
        sink.put_record(char16_t{0});
    }
}

MinidumpWriter::MinidumpWriter() : impl_(std::make_unique<Impl>()) {
    impl_->gather_system_info();
}

MinidumpWriter::~MinidumpWriter() = default;

// The result can be ignored because read_self() clears the tables before it opens the file: on
// failure write() finds no modules and no stack and still produces the other streams.
void MinidumpWriter::collect(const CrashContext& crash) {
    (void)impl_->maps.read_self(
        static_cast<std::uint64_t>(crash.context.uc_mcontext.gregs[REG_RSP]));
}

bool MinidumpWriter::write(int fd, const CrashContext& crash, std::int64_t size_limit) {
    Impl& d = *impl_;
    const std::uint64_t rsp = static_cast<std::uint64_t>(crash.context.uc_mcontext.gregs[REG_RSP]);
    std::uint64_t stack_start = rsp;
    std::uint64_t stack_size = 0;
    if (d.maps.stack_found()) {
        // Starts 128 bytes below rsp to include the red zone, rounds down to 16 and stays inside
        // the mapping. With rsp 0x7ffd1238 and a mapping that starts at 0x7ffd0000 this gives
        // 0x7ffd11b8, then 0x7ffd11b0.
        stack_start =
            rsp >= d.maps.stack_low() + kRedZoneBytes ? rsp - kRedZoneBytes : d.maps.stack_low();
        stack_start = std::max(stack_start & ~std::uint64_t{15}, d.maps.stack_low());
        stack_size = std::min(kStackWindowBytes, d.maps.stack_high() - stack_start);
    }

    auto count = static_cast<std::uint32_t>(d.maps.module_count());
    Layout l = d.layout(count, stack_size);
    // The limit costs stack first: modules are dropped, from the end of the list, only while the
    // dump would be too big even without a stack. What is left goes to the stack in multiples of
    // 16: with limit 8200 and l.stack at 6992, 1208 becomes 1200. stack_start does not move, so
    // the bytes lost are those farthest from the crash.
    if (size_limit >= 0) {
        const auto limit = static_cast<std::uint64_t>(size_limit);
        while (count > 0 && d.layout(count, 0).total > limit) --count;
        l = d.layout(count, 0);
        const std::uint64_t room = limit > l.stack ? (limit - l.stack) & ~std::uint64_t{15} : 0;
        l = d.layout(count, std::min(stack_size, room));
    }

    timespec now{};
    Raw::clock_gettime(CLOCK_REALTIME, &now);
    const std::uint32_t tid = static_cast<std::uint32_t>(crash.tid);

    Sink sink(fd, d.output, sizeof d.output);
    Format::Header header{};
    header.signature = Format::kSignature;
    header.version = Format::kVersion;
    header.number_of_streams = kStreamCount;
    header.stream_directory_rva = sizeof(Format::Header);
    header.time_date_stamp = static_cast<std::uint32_t>(now.tv_sec);
    sink.put_record(header);

    const std::uint64_t module_list_size =
        4 + std::uint64_t{l.module_count} * sizeof(Format::Module);
    const Format::Directory directory[kStreamCount] = {
        {Format::kSystemInfoStream,
         {sizeof(Format::SystemInfo), static_cast<std::uint32_t>(l.system_info)}},
        {Format::kMiscInfoStream,
         {sizeof(Format::MiscInfo), static_cast<std::uint32_t>(l.misc_info)}},
        {Format::kExceptionStream,
         {sizeof(Format::ExceptionStream), static_cast<std::uint32_t>(l.exception)}},
        {Format::kThreadListStream,
         {4 + sizeof(Format::Thread), static_cast<std::uint32_t>(l.thread_list)}},
        {Format::kMemoryListStream,
         {4 + sizeof(Format::MemoryDescriptor), static_cast<std::uint32_t>(l.memory_list)}},
        {Format::kModuleListStream,
         {static_cast<std::uint32_t>(module_list_size), static_cast<std::uint32_t>(l.module_list)}},
    };
    sink.put(directory, sizeof directory);

    Format::SystemInfo system_info = d.system_info;
    system_info.csd_version_rva = static_cast<std::uint32_t>(l.csd);
    sink.pad_to(l.system_info);
    sink.put_record(system_info);
    sink.pad_to(l.csd);
    sink.put_record(std::uint32_t{2 * d.csd_units});
    sink.put(d.csd, 2 * std::size_t{d.csd_units});
    sink.put_record(char16_t{0});

    Format::MiscInfo misc{};
    misc.size_of_info = sizeof misc;
    misc.flags1 = Format::kMiscProcessId;
    misc.process_id = static_cast<std::uint32_t>(Raw::getpid());
    sink.pad_to(l.misc_info);
    sink.put_record(misc);

    const Format::LocationDescriptor context_location{sizeof(Format::ContextAmd64),
                                                      static_cast<std::uint32_t>(l.context)};
    Format::ExceptionStream exception{};
    exception.thread_id = tid;
    exception.exception_record.exception_code = static_cast<std::uint32_t>(crash.siginfo.si_signo);
    // si_code may be negative, as for SI_TKILL (-6), which is stored as 0xfffffffa.
    exception.exception_record.exception_flags = static_cast<std::uint32_t>(crash.siginfo.si_code);
    // Only a kernel-raised signal carries a fault address; for a sent one the field holds the
    // sender's pid and uid.
    if (crash.siginfo.si_code > 0) {
        exception.exception_record.exception_address =
            reinterpret_cast<std::uint64_t>(crash.siginfo.si_addr);
    }
    exception.thread_context = context_location;
    sink.pad_to(l.exception);
    sink.put_record(exception);

    sink.pad_to(l.context);
    d.write_context(sink, crash);

    // The thread and the memory list both carry this descriptor, so the stack bytes are stored
    // once and referenced twice.
    const Format::MemoryDescriptor stack{
        stack_start,
        {static_cast<std::uint32_t>(l.stack_size), static_cast<std::uint32_t>(l.stack)}};
    Format::Thread thread{};
    thread.thread_id = tid;
    thread.stack = stack;
    thread.thread_context = context_location;
    sink.pad_to(l.thread_list);
    sink.put_record(std::uint32_t{1});
    sink.put_record(thread);

    sink.pad_to(l.memory_list);
    sink.put_record(std::uint32_t{1});
    sink.put_record(stack);

    d.write_modules(sink, l);

    sink.pad_to(l.stack);
    sink.put_memory(stack_start, l.stack_size);
    sink.flush();
    // Catches failed writes and also a total that differs from the plan, which would mean wrong
    // offsets in the directory.
    return sink.ok() && sink.offset() == l.total;
}

}  // namespace Tesselink::Breakpad
