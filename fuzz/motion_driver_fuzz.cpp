// The motion runtime under random sequences of registrations, switches, inputs,
// deadline steps and variant changes over a generated definition. No crash, and
// every wake-up is empty or in 1 … 10000 ms, at least 1000 while throttled.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "motion/runtime/motion_driver.h"

namespace M = Tesselink::Motion;

namespace {

// Every name here, the empty one included, becomes a key of the generated states map, so a state
// drawn for a rule, a return or a checkpoint always exists there.
const char* const kStates[] = {"idle", "busy", "wave", "", "gone"};
const char* const kSurfaces[] = {"candidate", "toolbar", "", "adventure_desktop", "other"};
const char* const kEvents[] = {"key", "commit", "cancel", "blur", "tool_hover", "tool_pressed"};
const char* const kKeys[] = {"a", "space", "enter", "semicolon", "other", "3", ""};

// N comes from the array's own length, and the range is inclusive, hence N - 1. Once the input has
// run out, the draw gives 0 and so the first name.
template <std::size_t N>
const char* pick(FuzzedDataProvider& in, const char* const (&names)[N]) {
    return names[in.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

// Fills the definition field by field instead of compiling a descriptor. Draws past the end of the
// input give their lower bound, so a short input still ends every loop and yields a complete,
// mostly empty definition.
M::Definition generate(FuzzedDataProvider& in) {
    M::Definition d;
    d.initial_state = pick(in, kStates);
    // Counts down, so a draw of 3 gives v3, v2, v1. The runtime loop selects from v0 to v4, so v0
    // and v4 are never among these names.
    for (int i = in.ConsumeIntegralInRange(0, 3); i > 0; --i) {
        d.variants.push_back("v" + std::to_string(i));
    }
    d.variant_control_id = in.ConsumeBool() ? 64 : 0;
    d.input_session = in.ConsumeBool();
    for (const char* state : kStates) {
        d.states[state] = in.ConsumeIntegralInRange(-10, 3000);
        if (in.ConsumeBool()) d.return_states[state] = pick(in, kStates);
        if (in.ConsumeBool()) d.continue_on_repeat.insert(state);
        if (in.ConsumeBool()) {
            M::ReturnCheckpoints c;
            c.period_ms = in.ConsumeIntegralInRange(0, 2000);
            // Offsets start at 0 and grow by at least 1, so phases are strictly ascending. The
            // period is drawn separately: steps of 700 give 0, 700 and 1400, which can lie beyond
            // a period of 1000.
            for (int at = 0, n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
                c.phases.push_back({at, pick(in, kStates)});
                at += in.ConsumeIntegralInRange(1, 700);
            }
            d.return_checkpoints[state] = c;
        }
    }
    for (int i = in.ConsumeIntegralInRange(0, 3); i > 0; --i) {
        M::Clip clip;
        clip.columns = in.ConsumeIntegralInRange(0, 4);
        for (int f = in.ConsumeIntegralInRange(0, 4); f > 0; --f) {
            clip.durations_ms.push_back(in.ConsumeIntegralInRange(0, 500));
            // The total has to stay the sum of the durations: 200 and 300 give 500. Frame indices
            // are added by a separate coin toss, so that list may be shorter than the durations.
            clip.total_ms += clip.durations_ms.back();
            if (in.ConsumeBool()) clip.frame_indices.push_back(in.ConsumeIntegralInRange(0, 8));
        }
        clip.atlas_frame_count = in.ConsumeIntegralInRange(0, 16);
        clip.loops = in.ConsumeIntegralInRange(0, 3);
        // Clips are named from c1 up, while poses draw c0 to c3. A pose can therefore name a clip
        // that does not exist: c0 in every case, and c3 when only two clips were made.
        d.clips["c" + std::to_string(i)] = clip;
    }
    for (int i = in.ConsumeIntegralInRange(0, 4); i > 0; --i) {
        M::Layer layer;
        layer.surface = pick(in, kSurfaces);
        layer.control_id = in.ConsumeIntegralInRange(0, 3);
        for (const char* state : kStates) {
            for (const std::string& variant : d.variants) {
                layer.poses[state][variant] = "c" + std::to_string(in.ConsumeIntegralInRange(0, 3));
            }
            // The empty variant key gets a pose in every state, which is the only pose when the
            // definition has no variants.
            layer.poses[state][""] = "c" + std::to_string(in.ConsumeIntegralInRange(0, 3));
        }
        layer.hide_when_candidate_visible = in.ConsumeBool();
        layer.surface_clock = in.ConsumeBool();
        // A variant mode is drawn only when there are at least two variants to change between;
        // otherwise the field keeps its default.
        if (d.variants.size() >= 2) {
            layer.variant_mode = in.ConsumeBool() ? "interval" : (in.ConsumeBool() ? "onShow" : "");
        }
        layer.variant_interval_min_ms = in.ConsumeIntegralInRange(0, 3000);
        // Adding to the minimum keeps the maximum from falling below it: 3000 plus 3000 gives at
        // most 6000, and an addition of 0 makes both equal.
        layer.variant_interval_max_ms =
            layer.variant_interval_min_ms + in.ConsumeIntegralInRange(0, 3000);
        layer.transition_ms = in.ConsumeIntegralInRange(0, 300);
        layer.session_actors[pick(in, kStates)] = {"cat", "dog"};
        if (in.ConsumeBool()) layer.session_followers.insert("dog");
        d.layers.push_back(layer);
    }
    for (int i = in.ConsumeIntegralInRange(0, 4); i > 0; --i) {
        // Braces evaluate their elements from left to right, so event, key and flag take their
        // input bytes in a fixed order.
        M::Rule rule{pick(in, kEvents), pick(in, kKeys), {}, in.ConsumeBool()};
        for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n)
            rule.states.push_back(pick(in, kStates));
        d.rules.push_back(rule);
    }
    return d;
}

void check(const M::Driver& driver) {
    const auto wake = driver.next_wake();
    if (!wake) return;
    if (*wake < 1 || *wake > 10000) std::abort();
    if (driver.throttled() && *wake < 1000) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // The ports capture clock and seed by reference, so both are declared before the driver and
    // outlive it.
    std::int64_t clock = 0;
    std::uint32_t seed = in.ConsumeIntegral<std::uint32_t>();
    M::Driver::Ports ports{[&] { return clock; },
                           [&] { return seed = seed * 1664525U + 1013904223U; },
                           [](std::uint32_t ms) {
                               // Checks the delay at the moment the driver asks for it; check()
                               // looks at next_wake() only after an operation has finished.
                               if (ms < 1 || ms > 10000) std::abort();
                           },
                           [] {}, [] {}};
    M::Driver driver(std::make_shared<const M::Definition>(generate(in)), std::move(ports));
    M::InputQueue queue;
    // Only the two distinct addresses matter, as the integers are never read. With indexes 0 to 3
    // they make eight possible owner and index pairs.
    int owners[2] = {0, 0};
    // Index, owner and operation are drawn before the switch, even if the operation ignores them.
    // That uses up input on each pass, so the loop ends.
    while (in.remaining_bytes() > 0) {
        const int index = in.ConsumeIntegralInRange(0, 3);
        const void* owner = &owners[in.ConsumeIntegralInRange(0, 1)];
        switch (in.ConsumeIntegralInRange(0, 11)) {
            case 0:
                driver.set_surface(owner, index, in.ConsumeBool(), pick(in, kSurfaces),
                                   in.ConsumeIntegralInRange(0, 3));
                break;
            case 1:
                driver.remove_surface(owner, index);
                break;
            case 2:
                driver.set_enabled(in.ConsumeBool());
                break;
            case 3:
                driver.set_throttle_all(in.ConsumeBool());
                break;
            case 4:
                driver.set_throttled(owner, index, in.ConsumeBool());
                break;
            case 5:
                queue.push(pick(in, kEvents), pick(in, kKeys));
                break;
            case 6:
                // Events pushed by case 5 stay queued until this case is drawn, so clock steps and
                // variant changes can fall between an event and its delivery.
                for (const M::InputEvent& e : queue.take())
                    driver.input(e.event, e.text, e.sequence);
                break;
            case 7:
                driver.tool_input(pick(in, kEvents), in.ConsumeIntegralInRange(-2, 70000));
                break;
            case 8:
                // The cast comes before the multiplication because 20000 * 1000000 does not fit in
                // 32 bits. The clock never goes back, but may stand still, and on_deadline() runs
                // whether or not a wake-up is due.
                clock += static_cast<std::int64_t>(in.ConsumeIntegralInRange(0, 20000)) * 1000000 +
                         in.ConsumeIntegralInRange(0, 999999);
                driver.on_deadline();
                break;
            case 9:
                // The drawn id can be 0 or 64, the two values generate() gives the variant
                // control, or one between that matches neither.
                if (in.ConsumeBool()) {
                    driver.next_variant();
                } else {
                    (void)driver.activate_variant_control(in.ConsumeIntegralInRange(0, 64));
                }
                break;
            case 10:
                driver.select_variant("v" + std::to_string(in.ConsumeIntegralInRange(0, 4)));
                break;
            case 11: {
                // Each query draws its own surface and control, so it may name one that no layer
                // has. The results are dropped: these calls only have to return.
                const auto frame =
                    driver.layer_frame(pick(in, kSurfaces), in.ConsumeIntegralInRange(0, 3));
                (void)frame;
                (void)driver.is_animated(pick(in, kSurfaces), in.ConsumeIntegralInRange(0, 3));
                break;
            }
        }
        // Checking after every operation, not once at the end, stops the run at the first step
        // that leaves a bad wake-up.
        check(driver);
    }
    return 0;
}
