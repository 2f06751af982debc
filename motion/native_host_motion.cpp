#include "motion/native_host_motion.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <stdexcept>

#include "skin/native_skin_motion_frame.h"
#include "skin/prepared_native_skin_generation.h"

namespace Tesselink::Motion {

bool Driver::next_variant() {
    if (!enabled_ || variant_count() < 2) return false;
    variant_ = (variant_ + 1) % variant_count();
    return true;
}

bool Driver::activate_variant_control(int control) {
    if (variant_control_ == 0 || control != variant_control_) return false;
    return next_variant();
}

}  // namespace Tesselink::Motion

namespace Tesselink::Linux {
namespace {

constexpr char kCandidateSurface[] = "candidate";
constexpr char kToolbarSurface[] = "toolbar";

std::int32_t variant_control_of(const PreparedNativeSkinGeneration& prepared) {
    if (!prepared.motion) throw std::invalid_argument("motion host needs motion resources");
    const auto definition = prepared.motion->definition();
    return definition ? definition->variant_control_id : 0;
}

}  // namespace

struct NativeHostMotion::Impl {
    Impl(const PreparedNativeSkinGeneration& prepared, std::uint64_t generation_number,
         std::uint64_t now)
        : resources(prepared.motion),
          driver(variant_control_of(prepared)),
          generation(generation_number),
          clock(now) {}

    std::shared_ptr<const NativeSkinMotionResources> resources;
    Motion::Driver driver;
    std::uint64_t generation = 0;
    std::uint64_t clock = 0;
    bool candidate_visible = false;
    bool others_visible = false;
    // A new host has a first frame to give.
    bool changed = true;
    // The driver's state in the last frame.
    bool framed_enabled = true;
    int framed_variant = 0;
    std::deque<std::pair<std::string, std::string>> queued;
    std::vector<std::pair<std::string, std::string>> delivered;
    // The frames this host made, to know its own scene actions.
    std::vector<std::weak_ptr<const NativeSkinMotionFrame>> frames;
};

NativeHostMotion::NativeHostMotion(const PreparedNativeSkinGeneration& prepared,
                                   std::uint64_t generation, std::uint64_t now)
    : impl_(std::make_unique<Impl>(prepared, generation, now)) {}

NativeHostMotion::~NativeHostMotion() = default;

std::uint64_t NativeHostMotion::generation() const {
    return impl_->generation;
}

std::uint64_t NativeHostMotion::clock() const {
    return impl_->clock;
}

void NativeHostMotion::set_clock(std::uint64_t now) {
    impl_->clock = now;
}

bool NativeHostMotion::frame_changed() const {
    // The driver may be switched directly (a variant control), not only through control().
    const Motion::Driver& driver = impl_->driver;
    return impl_->changed || driver.enabled() != impl_->framed_enabled ||
           driver.variant() != impl_->framed_variant;
}

Motion::Driver& NativeHostMotion::driver() {
    return impl_->driver;
}

const Motion::Driver& NativeHostMotion::driver() const {
    return impl_->driver;
}

void NativeHostMotion::set_surface_visibility(bool candidate, bool others) {
    if (impl_->candidate_visible == candidate && impl_->others_visible == others) return;
    impl_->candidate_visible = candidate;
    impl_->others_visible = others;
    impl_->changed = true;
}

void NativeHostMotion::run_pending(std::uint64_t now) {
    impl_->clock = now;
}

void NativeHostMotion::flush_input() {
    while (!impl_->queued.empty()) {
        impl_->delivered.push_back(std::move(impl_->queued.front()));
        impl_->queued.pop_front();
    }
}

std::optional<std::uint64_t> NativeHostMotion::next_deadline() const {
    return std::nullopt;
}

void NativeHostMotion::on_deadline() {}

std::shared_ptr<const NativeSkinMotionFrame> NativeHostMotion::frame() {
    auto frame = std::make_shared<NativeSkinMotionFrame>();
    frame->resources = impl_->resources;
    const bool on = impl_->driver.enabled();
    // One layer per surface; the variant shows as the layer's control.
    const std::int32_t control = impl_->driver.variant();
    frame->layers[{kCandidateSurface, control}] = {on, on && impl_->candidate_visible, on};
    frame->layers[{kToolbarSurface, control}] = {on, on && impl_->others_visible, on};
    impl_->changed = false;
    impl_->framed_enabled = on;
    impl_->framed_variant = control;
    std::erase_if(impl_->frames, [](const auto& weak) { return weak.expired(); });
    impl_->frames.emplace_back(frame);
    return frame;
}

void NativeHostMotion::activate_adventure(const std::filesystem::path& /*data_path*/,
                                          std::shared_ptr<Ohos::NativeSerialWorker>& /*worker*/,
                                          const std::shared_ptr<NativeSkinWake>& /*wake*/) {
    // No skin of this host carries an adventure game.
}

bool NativeHostMotion::control(NativeMotionAction action, std::uint32_t /*value*/) {
    switch (action) {
        case MotionAction::kToolHover:
        case MotionAction::kToolPress:
            // No tool of this host reacts to the pointer.
            return false;
        case MotionAction::kToggle:
            impl_->driver.toggle();
            impl_->changed = true;
            return true;
        case MotionAction::kNextVariant:
            if (!impl_->driver.next_variant()) return false;
            impl_->changed = true;
            return true;
        default:
            return false;
    }
}

bool NativeHostMotion::activate_scene_action(std::string_view surface,
                                             const NativeSceneAction& action) {
    if (surface != kCandidateSurface && surface != kToolbarSurface) return false;
    if (!action.frame || action.frame->resources != impl_->resources) return false;
    const bool own = std::any_of(impl_->frames.begin(), impl_->frames.end(),
                                 [&](const auto& weak) { return weak.lock() == action.frame; });
    if (!own) return false;
    // A scene click on the variant control switches the variant.
    if (!impl_->driver.activate_variant_control(action.control)) return false;
    impl_->changed = true;
    return true;
}

void NativeHostMotion::post_input(std::string event, std::string text) {
    impl_->queued.emplace_back(std::move(event), std::move(text));
}

const std::vector<std::pair<std::string, std::string>>& NativeHostMotion::delivered_input() const {
    return impl_->delivered;
}

}  // namespace Tesselink::Linux
