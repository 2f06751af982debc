#include "platform/breakpad/process_maps.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// Parses the input as maps text twice, whole and split at a point the input chooses; both
// must give the same table, and every module must be a well-formed slice of a path.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Tesselink::Breakpad::ProcessMaps;
    static ProcessMaps whole;
    static ProcessMaps split;
    if (size == 0) return 0;
    const std::uint64_t sp = 0x7ffd00001000;
    const std::size_t cut = data[0] % size;
    const char* text = reinterpret_cast<const char*>(data) + 1;
    const std::size_t length = size - 1;

    whole.reset(sp);
    whole.feed(text, length);
    whole.finish();
    split.reset(sp);
    split.feed(text, cut > length ? length : cut);
    if (cut < length) split.feed(text + cut, length - cut);
    split.finish();

    if (whole.module_count() != split.module_count()) std::abort();
    if (whole.stack_found() != split.stack_found()) std::abort();
    if (whole.stack_found() && !(whole.stack_low() <= sp && sp < whole.stack_high())) std::abort();
    for (std::size_t i = 0; i < whole.module_count(); ++i) {
        const auto& a = whole.module(i);
        const auto& b = split.module(i);
        if (a.base != b.base || a.end != b.end || whole.name(a) != split.name(b)) std::abort();
        if (!a.executable || a.end <= a.base) std::abort();
        const auto name = whole.name(a);
        if (name.empty() || name[0] != '/' || name.find('\n') != name.npos) std::abort();
    }
    return 0;
}
