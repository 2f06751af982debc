// Proxy discovery over an environment table and a URL from the input (the URL
// first, then NAME=VALUE entries, separated by NUL bytes), with GIO refused:
// the decision is one of the four kinds, and the block written for it obeys
// the entry rules or is refused.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "resolver/library_loader.h"
#include "resolver/proxy_discovery.h"
#include "resolver/reply_blocks.h"

namespace {

using namespace Tesselink::Linux::Resolver;

void check(bool condition) {
    if (!condition) std::abort();
}

// Walks a block made of the head "PIP1\n", one line for each entry and the closing ".\n".
void check_block(const std::string& block) {
    check(block.size() <= kMaxProxyBlock);
    // Seven bytes are the head's five plus the ending's two, so the two cannot overlap and the
    // subtractions below cannot wrap.
    check(block.rfind("PIP1\n", 0) == 0 && block.size() >= 7);
    check(block.compare(block.size() - 2, 2, ".\n") == 0);
    std::size_t start = 5;
    while (start < block.size() - 2) {
        const std::size_t end = block.find('\n', start);
        check(end != std::string::npos && end > start && end - start <= kMaxProxyEntry);
        for (std::size_t i = start; i < end; ++i) {
            // Compared as unsigned, so bytes from 0x80 up pass instead of turning negative;
            // spaces, control characters and DEL fail.
            const auto byte = static_cast<unsigned char>(block[i]);
            check(byte > 0x20 && byte != 0x7f);
        }
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Every library is refused, so the outcome does not hang on what is installed on the machine.
    set_library_opener([](const char*) -> void* { return nullptr; });
    std::string url;
    std::map<std::string, std::string> table;
    std::string entry;
    bool first = true;
    // The first entry becomes the URL. Later ones are split at their first '=', so "A=b=c" sets A
    // to "b=c"; one without '=' is dropped, and a repeated name keeps its last value.
    auto finish = [&] {
        if (first) {
            url = entry;
            first = false;
        } else if (const auto equals = entry.find('='); equals != std::string::npos) {
            table[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        entry.clear();
    };
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            finish();
        } else {
            entry += static_cast<char>(data[i]);
        }
    }
    // The last entry has no NUL after it and is finished here; an empty input gets its empty URL
    // this way.
    finish();
    // Hands out pointers into the table's strings. They stay valid because the table is not
    // changed after this point.
    const Environment environment = [&](const char* name) -> const char* {
        const auto found = table.find(name);
        return found != table.end() ? found->second.c_str() : nullptr;
    };
    const ProxyDecision decision = discover_proxy("https://" + url, environment);
    switch (decision.kind) {
        case ProxyDecision::Kind::direct:
            check(decision.text.empty());
            break;
        case ProxyDecision::Kind::unavailable:
            check(decision.text.empty());
            break;
        case ProxyDecision::Kind::pac:
            break;
        case ProxyDecision::Kind::proxy: {
            check(!decision.text.empty() && decision.text.size() <= 4096);
            // The block may be refused, which is a valid outcome; only one that was built has to
            // obey the rules.
            if (const auto block = proxy_block({decision.text})) check_block(*block);
            break;
        }
        default:
            check(false);
    }
    if (decision.kind == ProxyDecision::Kind::direct) {
        check(proxy_block({std::string(kDirectEntry)}) == std::string("PIP1\ndirect://\n.\n"));
    }
    check(open_library_count() == 0);
    return 0;
}
