/*
 * Parses the text of /proc/self/maps into a table of files with executable mappings and the bounds
 * of the mapping that holds one stack pointer. read_self() runs reset(), feeds chunks as they
 * arrive and calls finish(); feed() joins them into lines and take_line() updates the tables.
 * Whether a file belongs in the table is known only after its last mapping, so entries are added
 * first and may be removed again by drop_trailing_data_module(). State sits in one preallocated
 * Impl, and reset() makes earlier Module references and name views stale.
 */
#include "platform/breakpad/process_maps.h"

#include "platform/breakpad/raw_syscall.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace Tesselink::Breakpad {
namespace {

constexpr std::size_t kMaxModules = 2048;
constexpr std::size_t kNamePoolBytes = 256 * 1024;
constexpr std::size_t kChunkBytes = 16 * 1024;
constexpr std::size_t kMaxLineBytes = 8192;

// Reads lowercase digits, as the kernel prints them, and leaves p at the first other character. A
// value with one of its top four bits set is refused before the shift would lose them, so 16
// digits fit and a 17th after a nonzero first digit fails.
bool parse_hex(const char*& p, const char* end, std::uint64_t& out) {
    const char* start = p;
    std::uint64_t value = 0;
    while (p < end) {
        unsigned digit;
        if (*p >= '0' && *p <= '9') {
            digit = static_cast<unsigned>(*p - '0');
        } else if (*p >= 'a' && *p <= 'f') {
            digit = static_cast<unsigned>(*p - 'a' + 10);
        } else {
            break;
        }
        if (value >> 60) return false;
        value = value << 4 | digit;
        ++p;
    }
    out = value;
    return p != start;
}

bool parse_decimal(const char*& p, const char* end, std::uint64_t& out) {
    const char* start = p;
    std::uint64_t value = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        const auto digit = static_cast<std::uint64_t>(*p - '0');
        // Tests before multiplying: after 1844674407370955161 a final 5 gives exactly UINT64_MAX
        // and is accepted, while a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
        ++p;
    }
    out = value;
    return p != start;
}

bool expect(const char*& p, const char* end, char c) {
    if (p >= end || *p != c) return false;
    ++p;
    return true;
}

}  // namespace

struct ProcessMaps::Impl {
    char chunk[kChunkBytes];
    char line[kMaxLineBytes];
    std::size_t line_length = 0;
    bool line_overflow = false;
    Module modules[kMaxModules];
    std::size_t module_count = 0;
    char names[kNamePoolBytes];
    std::size_t names_used = 0;
    std::uint64_t stack_pointer = 0;
    std::uint64_t stack_low = 0;
    std::uint64_t stack_high = 0;
    bool stack_found = false;

    void take_line(const char* text, std::size_t length);
    void drop_trailing_data_module();
};

// Data files mapped by the program (locale archives, fonts) are not modules.
void ProcessMaps::Impl::drop_trailing_data_module() {
    if (module_count == 0 || modules[module_count - 1].executable) return;
    --module_count;
    names_used = modules[module_count].name_offset;
}

// One line: "start-end perms offset major:minor inode   path".
void ProcessMaps::Impl::take_line(const char* text, std::size_t length) {
    const char* p = text;
    const char* end = text + length;
    std::uint64_t start = 0, stop = 0, offset = 0, inode = 0;
    if (!parse_hex(p, end, start) || !expect(p, end, '-') || !parse_hex(p, end, stop)) return;
    if (stop <= start || !expect(p, end, ' ') || end - p < 4) return;
    const bool readable = p[0] == 'r';
    const bool executable = p[2] == 'x';
    p += 4;
    if (!expect(p, end, ' ') || !parse_hex(p, end, offset) || !expect(p, end, ' ')) return;
    while (p < end && *p != ' ') ++p;
    while (p < end && *p == ' ') ++p;
    if (!parse_decimal(p, end, inode)) return;
    while (p < end && *p == ' ') ++p;
    const char* path = p;
    const auto path_length = static_cast<std::size_t>(end - p);

    // Comes before the path test because thread stacks are usually anonymous mappings with no
    // path. An unreadable mapping counts as not found.
    if (stack_pointer >= start && stack_pointer < stop) {
        stack_found = readable;
        stack_low = readable ? start : 0;
        stack_high = readable ? stop : 0;
    }
    // Also skips anonymous mappings between two parts of one file, so they do not stop the merge
    // below.
    if (path_length == 0 || path[0] != '/') return;

    // Successive mappings of one file, for example r--p, r-xp and rw-p, grow a single entry, which
    // counts as executable if one of them is.
    if (module_count > 0) {
        Module& last = modules[module_count - 1];
        if (last.inode == inode && last.name_length == path_length && start >= last.end &&
            std::memcmp(names + last.name_offset, path, path_length) == 0) {
            last.end = stop;
            last.executable = last.executable || executable;
            return;
        }
    }
    drop_trailing_data_module();
    // Only this mapping is left out; a later, shorter name may still fit the pool.
    if (module_count == kMaxModules || kNamePoolBytes - names_used < path_length) return;
    std::memcpy(names + names_used, path, path_length);
    modules[module_count++] = Module{start,
                                     stop,
                                     inode,
                                     static_cast<std::uint32_t>(names_used),
                                     static_cast<std::uint32_t>(path_length),
                                     executable};
    names_used += path_length;
}

ProcessMaps::ProcessMaps() : impl_(std::make_unique<Impl>()) {}

ProcessMaps::~ProcessMaps() = default;

void ProcessMaps::reset(std::uint64_t stack_pointer) {
    Impl& d = *impl_;
    d.line_length = 0;
    d.line_overflow = false;
    d.module_count = 0;
    d.names_used = 0;
    d.stack_pointer = stack_pointer;
    d.stack_low = d.stack_high = 0;
    d.stack_found = false;
}

void ProcessMaps::feed(const char* text, std::size_t size) {
    Impl& d = *impl_;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (c == '\n') {
            if (!d.line_overflow) d.take_line(d.line, d.line_length);
            d.line_length = 0;
            d.line_overflow = false;
        } else if (d.line_length < sizeof d.line) {
            d.line[d.line_length++] = c;
        } else {
            // A line of exactly 8192 bytes is still kept; one byte more drops it at its newline.
            d.line_overflow = true;
        }
    }
}

void ProcessMaps::finish() {
    Impl& d = *impl_;
    // Handles a last line without a newline; the call below then tests the final entry, which no
    // following file has done.
    if (d.line_length > 0 && !d.line_overflow) d.take_line(d.line, d.line_length);
    d.line_length = 0;
    d.line_overflow = false;
    d.drop_trailing_data_module();
}

bool ProcessMaps::read_self(std::uint64_t stack_pointer) {
    reset(stack_pointer);
    const long fd = Raw::openat(AT_FDCWD, "/proc/self/maps", O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    for (;;) {
        const long got = Raw::read(static_cast<int>(fd), impl_->chunk, sizeof impl_->chunk);
        if (got == -EINTR) continue;
        // A read error ends the loop like end of file, and the lines parsed so far are kept.
        if (got <= 0) break;
        feed(impl_->chunk, static_cast<std::size_t>(got));
    }
    finish();
    Raw::close(static_cast<int>(fd));
    return true;
}

std::size_t ProcessMaps::module_count() const {
    return impl_->module_count;
}

// index must be below module_count(); it is not checked here.
const ProcessMaps::Module& ProcessMaps::module(std::size_t index) const {
    return impl_->modules[index];
}

std::string_view ProcessMaps::name(const Module& module) const {
    return {impl_->names + module.name_offset, module.name_length};
}

bool ProcessMaps::stack_found() const {
    return impl_->stack_found;
}
std::uint64_t ProcessMaps::stack_low() const {
    return impl_->stack_low;
}
std::uint64_t ProcessMaps::stack_high() const {
    return impl_->stack_high;
}

}  // namespace Tesselink::Breakpad
