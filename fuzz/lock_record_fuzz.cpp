#include "common/lock_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string serialise(const Tesselink::Linux::LockOwnerRecord& record) {
    return std::to_string(record.pid) + "\n" + record.executable + "\n" + record.host_name + "\n" +
           record.machine_id + "\n" + record.boot_id + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto record = parse_lock_owner_record(text)) {
        if (record->pid < 1) std::abort();
        // Fields never hold a line break, so a record written back reads back the same.
        const auto again = parse_lock_owner_record(serialise(*record));
        if (!again || again->pid != record->pid || again->executable != record->executable ||
            again->host_name != record->host_name || again->machine_id != record->machine_id ||
            again->boot_id != record->boot_id) {
            std::abort();
        }
    }

    // The same bytes as a lock file on disk: judged without a crash, whatever they hold.
    static const int fd = memfd_create("lock", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
    if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    (void)lock_owner_is_stale(fd, 0);
    return 0;
}
