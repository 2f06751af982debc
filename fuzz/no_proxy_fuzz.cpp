// The no-proxy matcher over a host (up to the first NUL byte) and a list from
// the input: a match has a reason, "*" always matches, and folding the list's
// letters never changes the answer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "resolver/proxy_discovery.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Tesselink::Linux::Resolver::no_proxy_matches;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    std::string host = input.substr(0, split);
    for (char& c : host) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const std::string list = split == std::string::npos ? std::string() : input.substr(split + 1);
    const bool matched = no_proxy_matches(list.data(), list.size(), host);
    if (matched) check(!list.empty() && list.size() <= 32768);
    std::string upper = list;
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    check(no_proxy_matches(upper.data(), upper.size(), host) == matched);
    if (list.size() < 32767) {
        const std::string starred = list + ",*";
        check(no_proxy_matches(starred.data(), starred.size(), host));
    }
    return 0;
}
