#include "common/host_name.h"

#include <arpa/inet.h>

#include <cstring>

namespace Tesselink::Linux {
namespace {

constexpr std::size_t kMaxName = 253;
constexpr std::size_t kMaxLabel = 63;

bool is_address_literal(const char* text) {
    unsigned char buffer[sizeof(struct in6_addr)];
    return ::inet_pton(AF_INET, text, buffer) == 1 || ::inet_pton(AF_INET6, text, buffer) == 1;
}

bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

}  // namespace

bool valid_host_name(const char* text) {
    if (text == nullptr) return false;
    const std::size_t length = std::strlen(text);
    if (length == 0 || length > kMaxName) return false;
    if (is_address_literal(text)) return true;
    if (text[0] == '-' || text[0] == '.' || text[length - 1] == '-') return false;
    std::size_t label = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (!is_name_byte(c)) return false;
        if (c != '.') {
            if (++label > kMaxLabel) return false;
            continue;
        }
        if (label == 0) return false;
        label = 0;
    }
    return true;
}

}  // namespace Tesselink::Linux
