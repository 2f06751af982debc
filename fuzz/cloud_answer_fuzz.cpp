#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/cloudloader/cloud_wire.h"

// The bytes are an answer as it comes off the socket: its HTTP framing first,
// then, the body it frames, and the bytes themselves, as a JSON answer body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Cloud;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const bool closed : {false, true}) {
        const HttpAnswer answer = parse_http_answer(bytes, closed);
        if (answer.body.size() > kMaxAnswerBody) std::abort();
        if (answer.outcome == HttpParse::complete) {
            if (answer.status < 200 || answer.status > 999) std::abort();
            (void)parse_answer_body(answer.body);
        }
    }
    if (const auto response = parse_answer_body(bytes)) {
        if (response->items.size() > kMaxAnswerItems) std::abort();
    }
    return 0;
}
