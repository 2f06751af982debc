/*
 * Defines the constants and packed records that make up a minidump. The Header locates an array of
 * Directory entries, and each entry gives one stream's type, size and place. Streams point onward
 * to contexts, stacks and names through further offsets. Field order, widths and packing are
 * therefore a contract with every reader of the file, and the assertions at the end stop the build
 * when a checked size or offset moves.
 */
#pragma once

// The records of the Microsoft minidump format that the crash writer emits, laid out as the
// format packs them (4-byte packing, little-endian). Offsets are the format's, checked below.

#include <cstddef>
#include <cstdint>

namespace Tesselink::Breakpad::Format {

// Stored little-endian, the bytes come out as 4d 44 4d 50, which read "MDMP" in the file.
inline constexpr std::uint32_t kSignature = 0x504d444d;  // "MDMP"
inline constexpr std::uint32_t kVersion = 0xa793;

// Values for Directory::stream_type, by which a reader finds a stream.
inline constexpr std::uint32_t kThreadListStream = 3;
inline constexpr std::uint32_t kModuleListStream = 4;
inline constexpr std::uint32_t kMemoryListStream = 5;
inline constexpr std::uint32_t kExceptionStream = 6;
inline constexpr std::uint32_t kSystemInfoStream = 7;
inline constexpr std::uint32_t kMiscInfoStream = 15;

inline constexpr std::uint16_t kArchitectureAmd64 = 9;
inline constexpr std::uint32_t kPlatformLinux = 0x8201;
inline constexpr std::uint32_t kMiscProcessId = 1;

// The processor bit is part of each group flag, so groups combine with a plain OR: control and
// integer together give 0x00100003.
inline constexpr std::uint32_t kContextAmd64 = 0x00100000;
inline constexpr std::uint32_t kContextControl = kContextAmd64 | 0x1;
inline constexpr std::uint32_t kContextInteger = kContextAmd64 | 0x2;
inline constexpr std::uint32_t kContextSegments = kContextAmd64 | 0x4;
inline constexpr std::uint32_t kContextFloatingPoint = kContextAmd64 | 0x8;

#pragma pack(push, 4)

// rva is an offset from the start of the file, not a memory address; at 32 bits it cannot point
// beyond 4 GiB.
struct LocationDescriptor {
    std::uint32_t data_size;
    std::uint32_t rva;
};

// The range start is an address in the crashed process, while memory says where the copied bytes
// lie in the file.
struct MemoryDescriptor {
    std::uint64_t start_of_memory_range;
    LocationDescriptor memory;
};

struct Header {
    std::uint32_t signature;
    std::uint32_t version;
    std::uint32_t number_of_streams;
    std::uint32_t stream_directory_rva;
    std::uint32_t checksum;
    std::uint32_t time_date_stamp;
    std::uint64_t flags;
};

// Entries lie back to back, so entry i starts at stream_directory_rva + 12 * i.
struct Directory {
    std::uint32_t stream_type;
    LocationDescriptor location;
};

struct SystemInfo {
    std::uint16_t processor_architecture;
    std::uint16_t processor_level;
    std::uint16_t processor_revision;
    std::uint8_t number_of_processors;
    std::uint8_t product_type;
    std::uint32_t major_version;
    std::uint32_t minor_version;
    std::uint32_t build_number;
    std::uint32_t platform_id;
    std::uint32_t csd_version_rva;
    std::uint16_t suite_mask;
    std::uint16_t reserved2;
    std::uint32_t vendor_id[3];
    std::uint32_t version_information;
    std::uint32_t feature_information;
    std::uint32_t amd_extended_cpu_features;
};

// flags1 says which of the later fields hold data; with kMiscProcessId alone, only process_id
// counts.
struct MiscInfo {
    std::uint32_t size_of_info;
    std::uint32_t flags1;
    std::uint32_t process_id;
    std::uint32_t process_create_time;
    std::uint32_t process_user_time;
    std::uint32_t process_kernel_time;
};

// number_parameters tells how many of the 15 exception_information slots are in use.
struct ExceptionRecord {
    std::uint32_t exception_code;
    std::uint32_t exception_flags;
    std::uint64_t exception_record;
    std::uint64_t exception_address;
    std::uint32_t number_parameters;
    std::uint32_t unused_alignment;
    std::uint64_t exception_information[15];
};

struct ExceptionStream {
    std::uint32_t thread_id;
    std::uint32_t alignment;
    ExceptionRecord exception_record;
    LocationDescriptor thread_context;
};

struct Uint128 {
    std::uint64_t low;
    std::uint64_t high;
};

// The general registers follow the processor's encoding order, with rcx and rdx before rbx, so
// fill them by name. From rax at 120, rsp is four slots on, at 152. context_flags tells a reader
// which register groups are valid.
struct ContextAmd64 {
    std::uint64_t p_home[6];
    std::uint32_t context_flags;
    std::uint32_t mx_csr;
    std::uint16_t seg_cs, seg_ds, seg_es, seg_fs, seg_gs, seg_ss;
    std::uint32_t eflags;
    std::uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
    std::uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
    std::uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    std::uint64_t rip;
    std::uint8_t float_save[512];  // the FXSAVE area
    Uint128 vector_register[26];
    std::uint64_t vector_control;
    std::uint64_t debug_control;
    std::uint64_t last_branch_to_rip;
    std::uint64_t last_branch_from_rip;
    std::uint64_t last_exception_to_rip;
    std::uint64_t last_exception_from_rip;
};

// stack describes the copied stack memory, and thread_context locates a separately stored register
// record such as ContextAmd64.
struct Thread {
    std::uint32_t thread_id;
    std::uint32_t suspend_count;
    std::uint32_t priority_class;
    std::uint32_t priority;
    std::uint64_t teb;
    MemoryDescriptor stack;
    LocationDescriptor thread_context;
};

struct VersionInfo {
    std::uint32_t fields[13];
};

// The packing matters here: reserved0 starts at 92, which is no multiple of 8. Natural alignment
// would move it to 96 and grow the record from 108 to 112 bytes, misplacing every module after the
// first in a list.
struct Module {
    std::uint64_t base_of_image;
    std::uint32_t size_of_image;
    std::uint32_t checksum;
    std::uint32_t time_date_stamp;
    std::uint32_t module_name_rva;
    VersionInfo version_info;
    LocationDescriptor cv_record;
    LocationDescriptor misc_record;
    std::uint64_t reserved0;
    std::uint64_t reserved1;
};

#pragma pack(pop)

// Sizes are checked as well as offsets because array elements are found by multiplying the record
// size.
static_assert(sizeof(Header) == 32);
static_assert(sizeof(Directory) == 12);
static_assert(sizeof(SystemInfo) == 56);
static_assert(offsetof(SystemInfo, platform_id) == 20);
static_assert(offsetof(SystemInfo, vendor_id) == 32);
static_assert(sizeof(MiscInfo) == 24);
static_assert(sizeof(ExceptionRecord) == 152);
static_assert(sizeof(ExceptionStream) == 168);
static_assert(offsetof(ExceptionStream, thread_context) == 160);
static_assert(sizeof(ContextAmd64) == 1232);
static_assert(offsetof(ContextAmd64, context_flags) == 48);
static_assert(offsetof(ContextAmd64, eflags) == 68);
static_assert(offsetof(ContextAmd64, rax) == 120);
static_assert(offsetof(ContextAmd64, rsp) == 152);
static_assert(offsetof(ContextAmd64, rip) == 248);
static_assert(offsetof(ContextAmd64, float_save) == 256);
static_assert(offsetof(ContextAmd64, vector_register) == 768);
static_assert(sizeof(Thread) == 48);
static_assert(sizeof(MemoryDescriptor) == 16);
static_assert(sizeof(Module) == 108);
static_assert(offsetof(Module, cv_record) == 76);

}  // namespace Tesselink::Breakpad::Format
