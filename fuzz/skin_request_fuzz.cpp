// "request.json" as an outside client may write it: read, then checked against
// a fixed scope and clock, and asked whom it targets.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "skin/skin_application_request.h"

namespace {

using namespace Tesselink::Linux;

void check(bool condition) {
    if (!condition) std::abort();
}

// A fixed scope and clock make a run depend on the input alone, so a finding can be replayed.
constexpr std::u16string_view kScope =
    u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::int64_t kNow = 1700000000000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto request = read_skin_application_request(bytes);
    if (!request) return 0;
    check(size >= kMinRequestBytes && size <= kMaxRequestBytes);
    // An expiry not marked valid must read as zero, never as a leftover number.
    check(request->expires_at_ms_valid || request->expires_at_ms == 0);
    const SkinApplicationRequestView view = request->view();
    const bool valid = view.valid(kScope, kNow);
    // A valid request expires at most 60000 ms after kNow. The latest expiry is thus
    // 1700000060000, and this clock, at 1700000060001, is past it.
    const bool valid_later = view.valid(kScope, kNow + 60001);
    if (valid) {
        check(!valid_later);
        check(view.expires_at_ms > kNow && view.expires_at_ms <= kNow + 60000);
        check(view.consumer_count == 1 || view.consumer_count == 2);
        check(view.targets(view.consumer0, view.guid, true, view.hash));
        check(view.targets(view.consumer0, view.guid, false, u""));
    }
    // This runs for invalid requests too: whatever else is wrong with one, it may target only a
    // consumer it names.
    for (const std::u16string_view consumer : kSkinConsumers) {
        const bool targeted = view.targets(consumer, view.guid, true, view.hash);
        if (targeted) check(view.consumer0 == consumer || view.consumer1 == consumer);
    }
    (void)view.targets(u"menu", view.guid, false, view.hash);
    return 0;
}
