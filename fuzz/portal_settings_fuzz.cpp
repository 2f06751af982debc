// A ReadAll reply of the desktop portal's settings, appended entry by entry
// with sd-bus from the input, then read for its colour scheme; what was
// appended tells what the reading must find.
#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/sd_bus_fuzz_support.h"
#include "skin/portal_settings_reply.h"

namespace {

// The reader with this target's own shapes of value.
class Input : public FuzzReader {
public:
    using FuzzReader::FuzzReader;
    // Mostly few, sometimes around the reader's bound.
    std::size_t count() {
        // Bytes below 0xf0 give 0 to 3. The top sixteen give 61 to 65: 0xf0 gives 61, and 0xf7
        // gives 61 + 3 + 1 = 65.
        const std::uint8_t b = byte();
        return b >= 0xf0 ? 61 + (b & 3) + (b >> 2 & 1) : b % 4;
    }
};

// What the appended reply holds, as far as the reader cares.
struct Expected {
    bool shape_ok = true;  // the reply's signature and every bound respected
    // Counts the colour scheme key only under the appearance namespace, across all groups of the
    // reply. The reading may succeed only when this is exactly 1, so both a missing and a repeated
    // key mean "not found".
    int colour_schemes = 0;
    // Each counted value overwrites this and the number below, so the two describe the last one.
    // That is enough, because they are used only when colour_schemes is 1.
    bool colour_scheme_is_u = false;
    std::uint32_t value = 0;
};

// Appends one variant and returns sd-bus's result, negative on failure. Only a counted entry may
// touch the expectation; the same value under another key or namespace must leave it alone.
int value(sd_bus_message* m, Input& in, bool counted, Expected& expected) {
    switch (in.byte() % 5) {
        case 0: {
            // Mostly a number from 0 to 3, otherwise a full 32-bit one, so that values far outside
            // the small range reach the reader too.
            const std::uint32_t number = in.byte() < 0xc0 ? in.byte() % 4 : in.u32();
            if (counted) {
                expected.colour_scheme_is_u = true;
                expected.value = number;
            }
            return sd_bus_message_append(m, "v", "u", number);
        }
        case 1:
            if (counted) expected.colour_scheme_is_u = false;
            return sd_bus_message_append(m, "v", "s", "dark");
        case 2:
            if (counted) expected.colour_scheme_is_u = false;
            return sd_bus_message_append(m, "v", "i", static_cast<std::int32_t>(in.u32()));
        case 3:
            if (counted) expected.colour_scheme_is_u = false;
            return sd_bus_message_append(m, "v", "as", 2, "a", "b");
        default:
            // A variant inside a variant: the number is a "u" but the outer variant holds a "v",
            // so it must not be taken for a colour scheme.
            if (counted) expected.colour_scheme_is_u = false;
            return sd_bus_message_append(m, "v", "v", "u", 1u);
    }
}

// Builds an array of namespaces, each with its own array of keys and variants, and keeps the
// expectation in step. After a failed call the r >= 0 tests skip the remaining ones, so the first
// error is what comes back.
int reply(sd_bus_message* m, Input& in, Expected& expected) {
    if (in.byte() == 0x7e) {
        // Another service's answer: not the settings' shape at all.
        expected.shape_ok = false;
        return sd_bus_message_append(m, "a{sv}", 1, "color-scheme", "u", 1u);
    }
    int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
    const std::size_t spaces = in.count();
    // Going over the bound spoils the expectation for good, yet the entries are still appended, so
    // the reader meets the oversized array itself. The keys of each namespace are held to the same
    // bound below.
    if (spaces > Tesselink::Linux::kMostPortalEntries) expected.shape_ok = false;
    for (std::size_t i = 0; i < spaces && r >= 0; ++i) {
        // The appearance namespace can come up several times in one reply, which is how two colour
        // schemes may arise from different groups.
        const bool appearance = (in.byte() & 1) != 0;
        const std::string name = appearance ? Tesselink::Linux::kAppearanceNamespace
                                            : "org.example.n" + std::to_string(i);
        r = sd_bus_message_open_container(m, 'e', "sa{sv}");
        if (r >= 0) r = sd_bus_message_append(m, "s", name.c_str());
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
        const std::size_t keys = in.count();
        if (keys > Tesselink::Linux::kMostPortalEntries) expected.shape_ok = false;
        for (std::size_t j = 0; j < keys && r >= 0; ++j) {
            const bool scheme = (in.byte() & 3) == 0;
            const std::string key =
                scheme ? Tesselink::Linux::kColourSchemeKey : "k" + std::to_string(j);
            // The right key in a foreign namespace does not count, and neither does another key in
            // the right one.
            const bool counted = scheme && appearance;
            if (counted) ++expected.colour_schemes;
            r = sd_bus_message_open_container(m, 'e', "sv");
            if (r >= 0) r = sd_bus_message_append(m, "s", key.c_str());
            if (r >= 0) r = value(m, in, counted, expected);
            // Containers close in the reverse of the order they were opened: this entry, then the
            // array of keys, the namespace's entry and the outer array.
            if (r >= 0) r = sd_bus_message_close_container(m);
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    // Trailing values are left unread.
    if (r >= 0 && in.byte() == 0x7f) r = sd_bus_message_append(m, "u", 1u);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux;
    Input in(data, size);
    sd_bus_message* m = nullptr;
    // A method call carries the body in place of a real reply, so no peer has to answer.
    if (sd_bus_message_new_method_call(fuzz_message_bus(), &m, "org.example.Peer", "/",
                                       "org.example", "Settings") < 0) {
        std::abort();
    }
    Expected expected;
    // A message has to be sealed before it can be read. When building or sealing fails there is
    // nothing to compare, and the input is passed over.
    if (reply(m, in, expected) >= 0 && sd_bus_message_seal(m, 1, 0) >= 0) {
        const ColourSchemeReading reading = read_colour_scheme_reply(m);
        const bool found =
            expected.shape_ok && expected.colour_schemes == 1 && expected.colour_scheme_is_u;
        // Checked in both directions: a reading that finds too much aborts just like one that
        // finds too little.
        if (reading.found != found) std::abort();
        if (found && reading.dark != colour_scheme_report(expected.value)) std::abort();
        if (!reading.found && reading.dark.has_value()) std::abort();
    }
    sd_bus_message_unref(m);
    return 0;
}
