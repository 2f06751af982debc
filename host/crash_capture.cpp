#include "host/crash_capture.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/native_config_path.h"
#include "platform/breakpad/crash_context.h"
#include "platform/breakpad/exception_handler.h"
#include "platform/breakpad/minidump_descriptor.h"

namespace Tesselink::Linux {
namespace {

constexpr std::int64_t kMinidumpSizeLimit = 2097152;
constexpr std::string_view kVersionText = "5.0.0.8194";
constexpr std::size_t kNameBytes = 128;
constexpr std::size_t kBuildIdBytes = 129;
constexpr std::size_t kMaxBuildIdLength = 64;
constexpr std::uint64_t kMaxNoteSegment = 65536;
constexpr std::uint32_t kGnuBuildIdNote = 3;

// Offsets in the record.
constexpr std::size_t kMagicAt = 0, kKindAt = 4, kTimeAt = 8, kPidAt = 16, kTidAt = 20,
                      kSignalAt = 24, kCodeAt = 28, kOffsetAt = 32, kVersionAt = 40,
                      kModuleAt = 104, kBuildIdAt = 232;

struct CrashModule {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t bias = 0;
    char name[kNameBytes] = {};
    char build_id[kBuildIdBytes] = {};
};

// Everything the crash path touches, prepared at installation and never freed.
struct CrashCaptureContext {
    int directory_fd = -1;
    std::uint32_t kind = 0;
    unsigned char record[kCrashRecordSize] = {};
    char id[33] = {};
    char partial_name[48] = {};
    char pending_name[48] = {};
    char dump_name[48] = {};
    std::vector<CrashModule> modules;
    std::unique_ptr<Breakpad::ExceptionHandler> handler;
};

std::atomic<CrashCaptureContext*> g_capture{nullptr};

template <typename T>
void put(unsigned char* record, std::size_t at, T value) {
    std::memcpy(record + at, &value, sizeof value);
}

void copy_text(char* out, std::size_t capacity, std::string_view text) {
    const std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The GNU build id of one PT_NOTE segment, as hex; empty when it has none.
void read_build_id(const unsigned char* notes, std::uint64_t size, char* out) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto padded = [](std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; };
    std::uint64_t at = 0;
    while (size - at >= 12) {
        std::uint32_t name_size = 0, desc_size = 0, type = 0;
        std::memcpy(&name_size, notes + at, 4);
        std::memcpy(&desc_size, notes + at + 4, 4);
        std::memcpy(&type, notes + at + 8, 4);
        const std::uint64_t name_at = at + 12;
        const std::uint64_t desc_at = name_at + padded(name_size);
        const std::uint64_t next = desc_at + padded(desc_size);
        if (next > size) return;
        if (type == kGnuBuildIdNote && name_size == 4 &&
            std::memcmp(notes + name_at, "GNU", 4) == 0 && desc_size >= 1 &&
            desc_size <= kMaxBuildIdLength) {
            for (std::uint32_t i = 0; i < desc_size; ++i) {
                out[2 * i] = kHex[notes[desc_at + i] >> 4];
                out[2 * i + 1] = kHex[notes[desc_at + i] & 0xf];
            }
            out[2 * desc_size] = '\0';
            return;
        }
        at = next;
    }
}

int collect_module(dl_phdr_info* info, std::size_t, void* data) {
    auto& context = *static_cast<CrashCaptureContext*>(data);
    std::string_view path = info->dlpi_name != nullptr ? info->dlpi_name : "";
    if (path.empty())
        path = context.kind == kHostProcessKind ? "TesselinkHost" : "TesselinkService";
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name.size() > kNameBytes - 1) return 0;

    CrashModule module;
    copy_text(module.name, kNameBytes, name);
    module.bias = info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum && module.build_id[0] == '\0'; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_NOTE || segment.p_memsz > kMaxNoteSegment) continue;
        read_build_id(reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr),
                      segment.p_memsz, module.build_id);
    }
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
        module.start = info->dlpi_addr + segment.p_vaddr;
        module.end = module.start + segment.p_memsz;
        context.modules.push_back(module);
    }
    return 0;
}

// In the signal handler, before the dump: only async-signal-safe calls.
bool note_crash_context(const void* crash_context, std::size_t size, void* data) {
    if (size != Breakpad::kCrashContextSize) return false;
    auto& context = *static_cast<CrashCaptureContext*>(data);
    const auto& crash = *static_cast<const Breakpad::CrashContext*>(crash_context);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t msecs = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    put<std::int64_t>(context.record, kTimeAt, msecs);
    put<std::uint32_t>(context.record, kPidAt, static_cast<std::uint32_t>(::getpid()));
    put<std::uint32_t>(context.record, kTidAt, static_cast<std::uint32_t>(crash.tid));
    put<std::int32_t>(context.record, kSignalAt, crash.siginfo.si_signo);
    put<std::int32_t>(context.record, kCodeAt, crash.siginfo.si_code);
    const auto ip = static_cast<std::uint64_t>(crash.context.uc_mcontext.gregs[REG_RIP]);
    for (const CrashModule& module : context.modules) {
        if (module.start <= ip && ip < module.end) {
            put<std::uint64_t>(context.record, kOffsetAt, ip - module.bias);
            std::memcpy(context.record + kModuleAt, module.name, kNameBytes);
            std::memcpy(context.record + kBuildIdAt, module.build_id, kBuildIdBytes);
            break;
        }
    }
    return false;  // the dump is still to be written
}

bool write_all(int fd, const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// In the signal handler, after the dump was written or given up.
bool write_crash_report(const Breakpad::MinidumpDescriptor& descriptor, void* data,
                        bool succeeded) {
    auto& context = *static_cast<CrashCaptureContext*>(data);
    bool dump_ok = false;
    if (succeeded) {
        const int fd = ::open(descriptor.path(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        dump_ok = synced && ::renameat(AT_FDCWD, descriptor.path(), context.directory_fd,
                                       context.dump_name) == 0;
    }
    if (!dump_ok) ::unlink(descriptor.path());

    std::int64_t crash_time = 0;
    std::memcpy(&crash_time, context.record + kTimeAt, sizeof crash_time);
    if (crash_time <= 0) return dump_ok;

    int fd = ::openat(context.directory_fd, context.partial_name,
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return dump_ok;
    bool ok = write_all(fd, context.record, kCrashRecordSize) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    fd = -1;
    ok = ok && closed &&
         ::renameat(context.directory_fd, context.partial_name, context.directory_fd,
                    context.pending_name) == 0;
    if (!ok) {
        ::unlinkat(context.directory_fd, context.partial_name, 0);
        return dump_ok;
    }
    ::fsync(context.directory_fd);
    return dump_ok;
}

// Opens the crash directory, creating it private; -1 when it is not ours alone.
int open_private_directory(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory.parent_path(), error);
    if (error) return -1;
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::filesystem::path native_crash_directory(const std::filesystem::path& config_file) {
    if (!config_file.has_root_directory()) return {};
    return data_root_of(config_file) / "log" / "crash" / "linux_native";
}

bool install_crash_capture(const std::filesystem::path& directory, std::uint32_t process_kind) {
    if (g_capture.load() != nullptr) return true;
    if (directory.empty()) return false;
    try {
        unsigned char random[16];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            return false;
        }
        auto context = std::make_unique<CrashCaptureContext>();
        context->kind = process_kind;
        put<std::uint32_t>(context->record, kMagicAt, kCrashRecordMagic);
        put<std::uint32_t>(context->record, kKindAt, process_kind);
        std::memcpy(context->record + kVersionAt, kVersionText.data(), kVersionText.size());
        static constexpr char kHex[] = "0123456789abcdef";
        for (std::size_t i = 0; i < sizeof random; ++i) {
            context->id[2 * i] = kHex[random[i] >> 4];
            context->id[2 * i + 1] = kHex[random[i] & 0xf];
        }
        const std::string id(context->id, 32);
        copy_text(context->partial_name, sizeof context->partial_name, id + ".partial");
        copy_text(context->pending_name, sizeof context->pending_name, id + ".pending");
        copy_text(context->dump_name, sizeof context->dump_name, id + ".dmp");

        ::dl_iterate_phdr(collect_module, context.get());

        context->directory_fd = open_private_directory(directory);
        if (context->directory_fd < 0) return false;
        Breakpad::MinidumpDescriptor descriptor(directory.string());
        descriptor.set_size_limit(kMinidumpSizeLimit);
        context->handler = Breakpad::ExceptionHandler::install(descriptor, nullptr,
                                                               write_crash_report, context.get());
        if (!context->handler) {
            ::close(context->directory_fd);
            return false;
        }
        context->handler->set_crash_handler(note_crash_context);
        g_capture.store(context.release());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string crash_report_id() {
    const CrashCaptureContext* context = g_capture.load();
    return context == nullptr ? std::string() : std::string(context->id, 32);
}

}  // namespace Tesselink::Linux
