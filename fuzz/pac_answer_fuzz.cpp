// The proxy script answer parser over arbitrary text: every accepted list has
// 1..16 entries, each of the five forms with a non-empty argument.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "resolver/pac_answer.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool has_form(const std::string& entry) {
    if (entry == "direct://") return true;
    for (std::string_view scheme : {"http://", "https://", "socks5://", "socks4://"}) {
        if (entry.size() > scheme.size() && entry.compare(0, scheme.size(), scheme) == 0) {
            const char first = entry[scheme.size()];
            return first != ' ' && first != '\t' && entry.back() != ' ' && entry.back() != '\t';
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux::Resolver;
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
    const auto entries = parse_pac_answer(answer);
    if (!entries) return 0;
    check(!entries->empty() && entries->size() <= kMaxPacEntries);
    for (const auto& entry : *entries) {
        check(has_form(entry));
        // A semicolon inside an entry would mean two alternatives came back as one, which has_form
        // alone lets through.
        check(entry.find(';') == std::string::npos);
    }
    return 0;
}
