/*
 * Works out which monitor and scale the candidate window and the toolbar belong to, and emits the
 * result when it changed. The candidate's monitor is found from a point: the presented caret if it
 * is valid, else the pointer, else the origin. Pointer answers are cached for one sequence, and
 * the cache and the last published state live together in Impl, where reset clears both.
 */
#include "display/x11/native_display_publisher.h"

#include <cmath>

namespace Tesselink::X11 {
namespace {

constexpr std::int32_t kLogicalSpace = 1;

// The valid flag is separate from the position because "on another screen" is an answer worth
// caching too.
struct PointerCache {
    std::uint64_t sequence = 0;
    std::optional<PointerPosition> position;  // none: on another screen
    bool valid = false;
};

}  // namespace

struct NativeDisplayPublisher::Impl {
    Ports ports;
    NativeDisplayState published;
    PointerCache cache;

    void forget_other_sequence(std::uint64_t current) {
        if (cache.valid && cache.sequence != current) cache.valid = false;
    }

    // The pointer for a frame without a usable caret, asked once per sequence.
    std::optional<PointerPosition> pointer_for(const NativeDisplayInputs& in) {
        forget_other_sequence(in.current_sequence);
        // Sequence 0 means no sequence, and an older frame does not match the current one; both
        // bypass the cache and ask each time.
        if (in.current_sequence != 0 && in.current_sequence == in.presented_sequence) {
            // If the query throws, the assignment does not happen and the cache stays invalid, so
            // the next call asks again.
            if (!cache.valid) cache = {in.current_sequence, ports.query_pointer(), true};
            return cache.position;
        }
        return ports.query_pointer();
    }
};

NativeDisplayPublisher::NativeDisplayPublisher(Ports ports) : impl_(std::make_unique<Impl>()) {
    impl_->ports = std::move(ports);
}

NativeDisplayPublisher::~NativeDisplayPublisher() = default;

bool NativeDisplayPublisher::publish(const NativeDisplayInputs& in) {
    // Besides having nothing to report, an empty list would make the back() call below undefined.
    if (in.monitors.empty()) return false;
    Impl& impl = *impl_;
    double candidate_scale = in.desktop_scale;
    std::optional<PointerPosition> point;
    if (in.presented_caret != nullptr) {
        const ScreenCaret caret = caret_in_screen_space(*in.presented_caret, in.mapping);
        impl.forget_other_sequence(in.current_sequence);
        if (caret.valid) {
            point = PointerPosition{static_cast<std::int32_t>(std::lround(caret.left)),
                                    static_cast<std::int32_t>(std::lround(caret.top))};
            // A caret of the logical kind leaves the candidate at the desktop scale; other kinds
            // bring their own.
            if (in.presented_caret->kind != kLogicalSpace) candidate_scale = caret.draw_scale;
        }
    }
    if (!point) {
        if (in.presented_caret != nullptr && in.presented_sequence != 0) {
            point = impl.pointer_for(in).value_or(PointerPosition{0, 0});
        } else {
            impl.forget_other_sequence(in.current_sequence);
            point = PointerPosition{0, 0};
        }
    }
    const NativeMonitor& candidate = *monitor_at(in.monitors, point->x, point->y);
    const NativeMonitor& toolbar =
        in.toolbar_position
            ? *monitor_at(in.monitors, in.toolbar_position->x, in.toolbar_position->y)
            : in.monitors.back();
    const NativeDisplayState state{{monitor_identity(candidate), candidate_scale,
                                    in.candidate_serial, in.connection_number, in.screen_depth},
                                   {monitor_identity(toolbar), in.desktop_scale, in.toolbar_serial,
                                    in.connection_number, in.screen_depth}};
    if (state == impl.published) return false;
    // Stored before emitting, so if the emit port throws, the same state is not sent again until
    // reset or a different state comes between.
    impl.published = state;
    if (impl.ports.emit) impl.ports.emit(impl.published);
    return true;
}

void NativeDisplayPublisher::reset() {
    impl_->published = {};
    impl_->cache.valid = false;
}

void NativeDisplayPublisher::invalidate_pointer_cache() {
    impl_->cache.valid = false;
}

std::optional<PointerPosition> NativeDisplayPublisher::pointer_for(std::uint64_t current_sequence,
                                                                   std::uint64_t frame_sequence) {
    // The shared helper reads only these two sequences, so the other inputs can keep their
    // defaults.
    NativeDisplayInputs in;
    in.current_sequence = current_sequence;
    in.presented_sequence = frame_sequence;
    return impl_->pointer_for(in);
}

const NativeDisplayState& NativeDisplayPublisher::published() const {
    return impl_->published;
}

}  // namespace Tesselink::X11
