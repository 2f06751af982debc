// The search address built from any candidate text stays on the search page:
// after the prefix only unreserved bytes and percent escapes, which decode back
// to exactly the text.

#include "host/candidate_search.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower case is not what the escaper writes
}

bool unreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto url = candidate_search_url(text);
    const bool refused = text.empty() || text.find('\0') != std::string_view::npos;
    if (url.has_value() == refused) std::abort();
    if (!url) return 0;
    const std::string_view prefix = candidate_search_url_prefix();
    if (!url->starts_with(prefix)) std::abort();
    std::string decoded;
    for (std::size_t i = prefix.size(); i < url->size(); ++i) {
        const char c = (*url)[i];
        if (unreserved(c)) {
            decoded += c;
            continue;
        }
        if (c != '%' || i + 2 >= url->size()) std::abort();
        const int high = hex_value((*url)[i + 1]);
        const int low = hex_value((*url)[i + 2]);
        if (high < 0 || low < 0) std::abort();
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (decoded != text) std::abort();
    return 0;
}
