// A GetCurrentState reply of the compositor, appended field by field with
// sd-bus from the input, then reduced to logical rectangles.
#include <unistd.h>

#include <systemd/sd-bus.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "display/x11/native_display_config_client.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/sd_bus_fuzz_support.h"

namespace {

// The reader with this target's own shapes of value.
class Input : public FuzzReader {
public:
    using FuzzReader::FuzzReader;
    // Small sizes mostly, sometimes a mode size or a raw number.
    std::int32_t side() {
        switch (byte() % 4) {
            case 0:
                return 1920;
            case 1:
                return 1080;
            case 2:
                return byte() * 16;
            default:
                return i32();
        }
    }
    double real() {
        switch (byte() % 6) {
            case 0:
                return 1;
            case 1:
                return 2;
            case 2:
                return 1.5;
            case 3:
                return byte() / 8.0;
            case 4:
                return NAN;
            default: {
                // Any 64-bit pattern can come out, including infinities, negatives and denormals;
                // memcpy turns the bits into a double without breaking aliasing rules.
                std::uint64_t bits = (std::uint64_t{u32()} << 32) | u32();
                double v;
                std::memcpy(&v, &bits, sizeof v);
                return v;
            }
        }
    }
    std::string text() {
        const std::size_t length = byte() % 8;
        std::string s;
        // Only the letters A to D are used, so short names often coincide and a logical monitor
        // can name a connector that a monitor really has.
        for (std::size_t i = 0; i < length; ++i) s.push_back(static_cast<char>('A' + byte() % 4));
        if (byte() == 0xff) s.assign(1025, 'x');
        return s;
    }
    // Usually small, rarely past a limit.
    std::size_t count(std::size_t usual) {
        const std::uint8_t b = byte();
        // With usual 3, a byte of 6 gives 6 % 4 = 2, while 0xff takes another byte and gives at
        // least 65, one more than the 64 rectangles the entry point accepts.
        return b == 0xff ? 65 + byte() : b % (usual + 1);
    }
};

// Appends one a{sv} dictionary of random keys and values. As in the other builders, a negative r
// stops further appends and is returned, so the caller can give up on the message.
int properties(sd_bus_message* m, Input& in) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    const std::size_t n = in.count(3);
    for (std::size_t i = 0; i < n && r >= 0; ++i) {
        static const char* const kKeys[] = {"is-current", "layout-mode", "is-preferred", "x"};
        r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", kKeys[in.byte() % 4]);
        if (r < 0) break;
        // The value's type is drawn independently of the key, so "is-current" may arrive as a
        // string or an array and the parser has to cope with the mismatch.
        switch (in.byte() % 7) {
            case 0:
                // After "v", sd-bus expects the signature of the content and then its arguments; a
                // boolean is passed as an int, hence the cast.
                r = sd_bus_message_append(m, "v", "b", int(in.byte() & 1));
                break;
            case 1:
                r = sd_bus_message_append(m, "v", "u", std::uint32_t(in.byte() % 4));
                break;
            case 2:
                r = sd_bus_message_append(m, "v", "s", in.text().c_str());
                break;
            case 3:
                r = sd_bus_message_append(m, "v", "d", in.real());
                break;
            case 4:
                r = sd_bus_message_append(m, "v", "(ii)", in.i32(), in.i32());
                break;
            case 5:
                // An array in an append call takes its element count before the elements, so this
                // is one string, "a".
                r = sd_bus_message_append(m, "v", "as", 1, "a");
                break;
            default:
                r = sd_bus_message_append(m, "v", "i", in.i32());
                break;
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// Only the connector varies; the other three strings are fixed. Monitors and logical monitors both
// use this, since they share the (ssss) shape.
int specification(sd_bus_message* m, Input& in) {
    const std::string connector = in.text();
    return sd_bus_message_append(m, "(ssss)", connector.c_str(), "V", "P", "S");
}

// Writes the body in signature order: a serial, the array of monitors with their modes, the array
// of logical monitors, and a closing dictionary. Each container that is opened must be closed
// before its parent, so the open and close calls have to stay paired when a field is added.
int state(sd_bus_message* m, Input& in) {
    int r = sd_bus_message_append(m, "u", in.u32());
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "((ssss)a(siiddada{sv})a{sv})");
    const std::size_t monitors = in.count(3);
    for (std::size_t i = 0; i < monitors && r >= 0; ++i) {
        r = sd_bus_message_open_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}");
        if (r >= 0) r = specification(m, in);
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(siiddada{sv})");
        const std::size_t modes = in.count(3);
        for (std::size_t j = 0; j < modes && r >= 0; ++j) {
            r = sd_bus_message_open_container(m, 'r', "siiddada{sv}");
            if (r >= 0) {
                r = sd_bus_message_append(m, "siidd", "mode", in.side(), in.side(), in.real(),
                                          in.real());
            }
            double scales[4] = {in.real(), in.real(), in.real(), in.real()};
            // The size is in bytes, not elements: a byte of 7 gives 7 % 5 = 2, so 16 bytes or two
            // scales. It cannot pass the four doubles in the array, and zero gives an empty list.
            if (r >= 0) r = sd_bus_message_append_array(m, 'd', scales, (in.byte() % 5) * 8);
            if (r >= 0) r = properties(m, in);
            if (r >= 0) r = sd_bus_message_close_container(m);
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = properties(m, in);
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(iiduba(ssss)a{sv})");
    const std::size_t logical = in.count(3);
    for (std::size_t i = 0; i < logical && r >= 0; ++i) {
        r = sd_bus_message_open_container(m, 'r', "iiduba(ssss)a{sv}");
        if (r >= 0) {
            // The casts matter because the call is variadic: sd-bus reads a 32-bit unsigned for
            // "u" and an int for "b".
            r = sd_bus_message_append(m, "iidub", in.side(), in.side(), in.real(),
                                      std::uint32_t(in.byte() % 10), int(in.byte() & 1));
        }
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(ssss)");
        // A logical monitor may list no connector at all, or one that matches no monitor above.
        const std::size_t specs = in.count(2);
        for (std::size_t j = 0; j < specs && r >= 0; ++j) r = specification(m, in);
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = properties(m, in);
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = properties(m, in);
    // A trailing value breaks the signature, as a changed service would.
    if (r >= 0 && in.byte() == 0x7f) r = sd_bus_message_append(m, "u", 1u);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::X11;
    Input in(data, size);
    sd_bus_message* m = nullptr;
    // The message is only a container for the reply body and is never sent, so the destination,
    // path and member names are placeholders.
    if (sd_bus_message_new_method_call(fuzz_message_bus(), &m, "org.example.Peer", "/",
                                       "org.example", "State") < 0) {
        std::abort();
    }
    // A message can be read only once it is sealed. A build that failed halfway is skipped rather
    // than treated as a fault, and still reaches the unref below.
    if (state(m, in) >= 0 && sd_bus_message_seal(m, 1, 0) >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const auto rects = parse_current_state(m, deadline);
        if (rects.size() > 64) std::abort();
        for (const auto& r : rects) {
            // Both ends are inclusive, so a rectangle of zero or negative size must never come
            // out, whatever mode sizes and scales went in.
            if (!(r.width >= 1 && r.width <= 65536 && r.height >= 1 && r.height <= 65536)) {
                std::abort();
            }
        }
    }
    // Runs whether or not the message was parsed, and releases the reference taken when it was
    // created.
    sd_bus_message_unref(m);
    return 0;
}
