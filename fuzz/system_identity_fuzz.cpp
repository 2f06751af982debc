// The readers of the system's identity files over arbitrary bytes: the first
// line of "machine-id" and "boot_id" (what lock records carry), the fields of
// "/etc/os-release" and the hardware address text of the device identifier.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/system_identity.h"
#include "engine/cloud_device_identifier.h"
#include "fuzz/fuzz_files.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux;
    static const FuzzDirectory dir("tesselink-identity-fuzz");
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::string line = read_first_line(dir.write("machine-id", bytes));
    check(line.size() <= 4096 && line.find('\n') == std::string::npos);
    check(bytes.starts_with(line));

    for (const std::string_view key : {"ID", "VERSION_ID", "PRETTY_NAME"}) {
        const std::string value = os_release_value(bytes, key);
        check(value.find('\n') == std::string::npos);
        check(bytes.find(value) != std::string_view::npos);
    }

    // Each address: a flag byte, a length byte, then that many bytes.
    std::vector<InterfaceAddress> addresses;
    for (std::size_t at = 0; at + 2 <= size;) {
        InterfaceAddress address;
        address.loopback = (data[at] & 1) != 0;
        const std::size_t length = data[at + 1] % 16;
        at += 2;
        for (std::size_t i = 0; i < length && at < size; ++i) address.bytes.push_back(data[at++]);
        addresses.push_back(std::move(address));
    }
    const std::string text = hardware_address_text(addresses);
    check(text.size() <= 8 * 3 - 1);
    check(text.empty() || text.size() % 3 == 2);
    return 0;
}
