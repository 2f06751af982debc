#include "host/commit_request.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux;
    const std::u16string line = fuzz_units(data, size);
    (void)parse_commit_barrier(line);

    const auto request = parse_commit_request(line);
    if (!request) return 0;
    // Whatever was accepted formats to a canonical line that reads back the same; a
    // "2" line is accepted only in that canonical form.
    const std::string canonical = format_commit_request(*request);
    if (canonical.empty()) std::abort();
    if (parse_commit_request(wide(canonical)) != request) std::abort();
    if (request->large && wide(canonical) != line) std::abort();
    if (parse_commit_barrier(format_commit_barrier(canonical)) != request) std::abort();
    const std::u16string ack = format_commit_ack(line, true, false);
    if (ack.empty() || !ack.ends_with(u":1:0")) std::abort();
    return 0;
}
