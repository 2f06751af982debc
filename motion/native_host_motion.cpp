#include "motion/native_host_motion.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <stdexcept>

#include "skin/native_skin_motion_frame.h"
#include "skin/prepared_native_skin_generation.h"

namespace Tesselink::Linux {
namespace {

constexpr char kCandidateSurface[] = "candidate";
constexpr char kToolbarSurface[] = "toolbar";

std::shared_ptr<const Motion::Definition> definition_of(
    const PreparedNativeSkinGeneration& prepared) {
    if (!prepared.motion) throw std::invalid_argument("motion host needs motion resources");
    return prepared.motion->definition();
}

// The current variant's position among the definition's variants; 0 without one.
int variant_index(const Motion::Driver& driver) {
    const auto& variants = driver.definition().variants;
    const auto found = std::find(variants.begin(), variants.end(), driver.current_variant());
    return found == variants.end() ? 0 : static_cast<int>(found - variants.begin());
}

}  // namespace

struct NativeHostMotion::Impl {
    Impl(const PreparedNativeSkinGeneration& prepared, std::uint64_t generation_number,
         std::uint64_t now)
        : resources(prepared.motion),
          generation(generation_number),
          clock(now),
          driver(definition_of(prepared), ports()) {}

    // Until the host runs the motion's timer and frames, the driver reads the stored
    // clock and marks the host's frame stale.
    Motion::Driver::Ports ports() {
        Motion::Driver::Ports made;
        made.now = [this] { return static_cast<Motion::Driver::TimePoint>(clock); };
        made.invalidate = [this] { changed = true; };
        return made;
    }

    std::shared_ptr<const NativeSkinMotionResources> resources;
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
    Motion::Driver driver;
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
           variant_index(driver) != impl_->framed_variant;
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
    const std::int32_t control = variant_index(impl_->driver);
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
            impl_->driver.set_enabled(!impl_->driver.enabled());
            impl_->changed = true;
            return true;
        case MotionAction::kNextVariant:
            if (!impl_->driver.enabled() || impl_->driver.variant_count() < 2) return false;
            impl_->driver.next_variant();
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
