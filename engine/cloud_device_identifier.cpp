#include "engine/cloud_device_identifier.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/utsname.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace Tesselink::Linux {
namespace {

constexpr const char* kOsReleasePath = "/etc/os-release";
constexpr std::size_t kMaxOsReleaseBytes = 64 * 1024;

std::string md5_hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    std::string hex;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) == 1) {
        static constexpr char kDigits[] = "0123456789abcdef";
        for (unsigned int i = 0; i < size; ++i) {
            hex.push_back(kDigits[digest[i] >> 4]);
            hex.push_back(kDigits[digest[i] & 0xf]);
        }
    }
    OPENSSL_cleanse(digest, sizeof digest);
    if (hex.size() > 32) hex.resize(32);
    return hex;
}

std::string read_os_release() {
    std::ifstream file(kOsReleasePath, std::ios::binary);
    if (!file) return {};
    std::string content(kMaxOsReleaseBytes, '\0');
    file.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<std::size_t>(file.gcount()));
    return content;
}

std::vector<InterfaceAddress> link_addresses() {
    std::vector<InterfaceAddress> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return addresses;
    for (const ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
        if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_PACKET) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(at->ifa_addr);
        const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
        InterfaceAddress address;
        address.loopback = (at->ifa_flags & IFF_LOOPBACK) != 0;
        address.bytes.assign(link->sll_addr, link->sll_addr + length);
        addresses.push_back(std::move(address));
    }
    ::freeifaddrs(list);
    return addresses;
}

}  // namespace

std::string os_release_value(std::string_view content, std::string_view key) {
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
        if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != '=') {
            continue;
        }
        std::string_view value = line.substr(key.size() + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return std::string(value);
    }
    return {};
}

std::string hardware_address_text(const std::vector<InterfaceAddress>& addresses) {
    for (const auto& address : addresses) {
        if (address.loopback || address.bytes.empty() || address.bytes.size() > 8) continue;
        if (std::all_of(address.bytes.begin(), address.bytes.end(),
                        [](std::uint8_t b) { return b == 0; })) {
            continue;
        }
        static constexpr char kDigits[] = "0123456789ABCDEF";
        std::string text;
        for (const auto byte : address.bytes) {
            if (!text.empty()) text.push_back(':');
            text.push_back(kDigits[byte >> 4]);
            text.push_back(kDigits[byte & 0xf]);
        }
        return text;
    }
    return {};
}

std::string cloud_device_identifier() {
    std::string text;
    utsname names{};
    const bool named = ::uname(&names) == 0;
    if (named) text += names.nodename;
    const std::string os_release = read_os_release();
    text += os_release_value(os_release, "ID");
    text += os_release_value(os_release, "VERSION_ID");
    if (named) text += names.machine;
    text += hardware_address_text(link_addresses());
    return md5_hex(text);
}

}  // namespace Tesselink::Linux
