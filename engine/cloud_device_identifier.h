#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Tesselink::Linux {

// One link-layer address of a network interface.
struct InterfaceAddress {
    bool loopback = false;
    std::vector<std::uint8_t> bytes;
};

// The value of `key` in an os-release text: the rest of the first line that
// begins with the key and "=", without one pair of matching enclosing quotes;
// empty when no line has it.
[[nodiscard]] std::string os_release_value(std::string_view content, std::string_view key);

// The first address that is not a loopback one and has 1 to 8 bytes not all
// zero, as upper-case hexadecimal pairs joined by ":"; empty when none.
[[nodiscard]] std::string hardware_address_text(const std::vector<InterfaceAddress>& addresses);

// The lower-case hexadecimal MD5 of the host name, the "ID" and "VERSION_ID" of
// /etc/os-release, the machine name and the first hardware address; empty when
// the digest fails. Any thread; reads the system each call.
[[nodiscard]] std::string cloud_device_identifier();

}  // namespace Tesselink::Linux
