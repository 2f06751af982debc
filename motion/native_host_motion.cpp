#include "motion/native_host_motion.h"

#include <limits>
#include <random>
#include <stdexcept>

#include "skin/candidate_window_drawing.h"
#include "skin/native_skin_motion_frame.h"
#include "skin/prepared_native_skin_generation.h"

namespace Tesselink::Linux {
namespace {

constexpr char kCandidateSurface[] = "candidate";
constexpr char kToolbarSurface[] = "toolbar";
// The largest millisecond count whose nanoseconds fit the runtime's clock.
constexpr std::uint64_t kMaxClockMs = 9223372036854ULL;
constexpr std::int32_t kAdventureControls[] = {1000, 1001};
constexpr std::int32_t kMostWindowKind = 5;
constexpr std::uint32_t kMostToolNumber = 65535;

bool places(const UI::CandidateItemImages& images, std::int32_t control) {
    for (const auto& item : images.element_images.items) {
        if (item.image_id > 0 && item.id == control) return true;
    }
    return false;
}

// Whether the candidate window the generation's settings choose places a skin
// image with this control: the block's own images or either part of its split.
bool candidate_places(const PreparedNativeSkinGeneration& prepared, std::int32_t control) {
    const NativeSkinConfiguration& configuration = prepared.configuration;
    const std::int32_t kind = configuration.window_kind;
    if (kind < 0 || kind > kMostWindowKind || !prepared.skin) return false;
    const bool legacy_split =
        configuration.preferences && configuration.preferences->split_enabled != 0;
    const CandidateBlockChoice choice =
        candidate_layout_block(*prepared.skin, kind, legacy_split, 0);
    const UI::CandidateItemImages& images = choice.block->item_images;
    if (places(images, control)) return true;
    return images.split && (places(images.split->composition, control) ||
                            places(images.split->candidates, control));
}

// Whether the toolbar shows an image-only item with this widget code: the
// items the toolbar drawing hands to the motion painter.
bool toolbar_places(const PreparedNativeSkinGeneration& prepared, std::int32_t control) {
    if (!prepared.skin) return false;
    for (const ToolbarItem& item : prepared.skin->toolbar_items) {
        if (item.image_only && item.images[0] >= 1 && item.widget_code == control) return true;
    }
    return false;
}

std::shared_ptr<const NativeSkinMotionResources> checked_resources(
    const PreparedNativeSkinGeneration& prepared, std::uint64_t generation) {
    if (!prepared.motion || generation == 0)
        throw std::invalid_argument(kHostMotionNeedsGeneration);
    return prepared.motion;
}

std::uint32_t random_seed() {
    std::random_device device("default");
    return device();
}

}  // namespace

struct NativeHostMotion::Impl {
    Impl(const PreparedNativeSkinGeneration& prepared, std::uint64_t generation_number,
         std::uint64_t now)
        : resources(checked_resources(prepared, generation_number)),
          generation(generation_number),
          now_ms(now),
          rng(random_seed()),
          driver(resources->definition(), ports()) {
        const Motion::Definition& definition = driver.definition();
        eligible.reserve(definition.layers.size());
        for (const Motion::Layer& layer : definition.layers) {
            eligible.push_back(layer_eligible(prepared, layer));
        }
    }

    bool layer_eligible(const PreparedNativeSkinGeneration& prepared,
                        const Motion::Layer& layer) const {
        if (layer.surface == kCandidateSurface) return candidate_places(prepared, layer.control_id);
        if (layer.surface == kToolbarSurface && resources->carries_adventure_content()) {
            for (const std::int32_t control : kAdventureControls)
                if (layer.control_id == control) return true;
        }
        return toolbar_places(prepared, layer.control_id);
    }

    Motion::Driver::Ports ports() {
        Motion::Driver::Ports made;
        made.now = [this] {
            return static_cast<Motion::Driver::TimePoint>(std::min(now_ms, kMaxClockMs) *
                                                          1000000ULL);
        };
        made.random = [this] { return static_cast<std::uint32_t>(rng()); };
        made.schedule = [this](std::uint32_t ms) {
            timer_deadline = now_ms > std::numeric_limits<std::uint64_t>::max() - ms
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : now_ms + ms;
        };
        made.cancel = [this] { timer_deadline.reset(); };
        made.invalidate = [this] { frame_dirty = true; };
        return made;
    }

    std::shared_ptr<const NativeSkinMotionResources> resources;
    std::uint64_t generation = 0;
    std::uint64_t now_ms = 0;
    std::optional<std::uint64_t> timer_deadline;
    std::optional<std::uint64_t> adventure_deadline;
    std::uint64_t adventure_advanced_ms = 0;
    std::vector<bool> eligible;
    bool frame_dirty = true;
    bool adventure_running = false;
    std::mt19937 rng;
    // Released first: the queue, then the runtime, which calls nothing while it goes.
    Motion::Driver driver;
    Motion::InputQueue pending_input;
};

NativeHostMotion::NativeHostMotion(const PreparedNativeSkinGeneration& prepared,
                                   std::uint64_t generation, std::uint64_t now_ms)
    : impl_(std::make_unique<Impl>(prepared, generation, now_ms)) {}

NativeHostMotion::~NativeHostMotion() = default;

std::uint64_t NativeHostMotion::generation() const {
    return impl_->generation;
}

std::uint64_t NativeHostMotion::clock() const {
    return impl_->now_ms;
}

void NativeHostMotion::set_clock(std::uint64_t now_ms) {
    impl_->now_ms = now_ms;
}

bool NativeHostMotion::frame_changed() const {
    return impl_->frame_dirty;
}

Motion::Driver& NativeHostMotion::driver() {
    return impl_->driver;
}

const Motion::Driver& NativeHostMotion::driver() const {
    return impl_->driver;
}

const std::vector<bool>& NativeHostMotion::eligible_layers() const {
    return impl_->eligible;
}

void NativeHostMotion::set_surface_visibility(bool candidate_shown, bool other_shown) {
    const auto& layers = impl_->driver.definition().layers;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const Motion::Layer& layer = layers[i];
        const bool surface_shown =
            layer.surface == kCandidateSurface ? candidate_shown : other_shown;
        // The runtime ignores a registration that did not change.
        impl_->driver.set_surface(this, static_cast<std::int32_t>(i),
                                  impl_->eligible[i] && surface_shown, layer.surface,
                                  static_cast<std::uint32_t>(layer.control_id));
    }
}

void NativeHostMotion::run_pending(std::uint64_t now_ms) {
    impl_->now_ms = now_ms;
}

void NativeHostMotion::flush_input() {
    for (const Motion::InputEvent& event : impl_->pending_input.take()) {
        impl_->driver.input(event.event, event.text, event.sequence);
    }
}

std::optional<std::uint64_t> NativeHostMotion::next_deadline() const {
    const auto& timer = impl_->timer_deadline;
    const auto& adventure = impl_->adventure_deadline;
    if (timer && adventure) return std::min(*timer, *adventure);
    return timer ? timer : adventure;
}

void NativeHostMotion::on_deadline() {
    impl_->driver.on_deadline();
}

std::shared_ptr<const NativeSkinMotionFrame> NativeHostMotion::frame() {
    auto frame = std::make_shared<NativeSkinMotionFrame>();
    frame->generation = impl_->generation;
    frame->resources = impl_->resources;
    for (const Motion::Layer& layer : impl_->driver.definition().layers) {
        NativeSkinMotionLayerKey key(layer.surface, layer.control_id);
        if (frame->layers.contains(key)) continue;
        frame->layers.emplace(std::move(key),
                              impl_->driver.layer_frame(layer.surface, layer.control_id));
    }
    impl_->frame_dirty = false;
    return frame;
}

void NativeHostMotion::activate_adventure(const std::filesystem::path& /*data_path*/,
                                          std::shared_ptr<Ohos::NativeSerialWorker>& /*worker*/,
                                          const std::shared_ptr<NativeSkinWake>& /*wake*/) {
    // The adventure game is hosted once its storage lands; until then a skin's
    // adventure content stays unplayed.
}

bool NativeHostMotion::control(NativeMotionAction type, std::uint32_t value) {
    Motion::Driver& driver = impl_->driver;
    switch (type) {
        case MotionAction::kToolHover:
        case MotionAction::kToolPress:
            if (value < 1 || value > kMostToolNumber) return false;
            post_input(type == MotionAction::kToolHover ? "tool_hover" : "tool_pressed",
                       std::to_string(value));
            return true;
        case MotionAction::kToggle:
            if (value != 0) return false;
            impl_->pending_input.clear();
            driver.set_enabled(!driver.enabled());
            return true;
        case MotionAction::kNextVariant:
            if (value != 0 || !driver.enabled() || driver.variant_count() < 2) return false;
            driver.next_variant();
            return true;
        default:
            return false;
    }
}

bool NativeHostMotion::activate_scene_action(std::string_view surface,
                                             const NativeSceneAction& action) {
    const auto& frame = action.frame;
    // An action painted from an older snapshot, or another skin's, is stale.
    if (!frame || frame->generation != impl_->generation || frame->resources != impl_->resources)
        return false;
    const Motion::LayerFrame* layer = frame->layer(surface, action.control);
    if (layer == nullptr || !layer->scene || action.key.empty()) return false;
    Motion::Driver& driver = impl_->driver;
    // Only when the runtime still sees the same actor under the point.
    if (driver.scene_action_key_at(surface, action.control, *layer->scene, action.x, action.y) !=
        action.key) {
        return false;
    }
    return driver.activate_scene_action(surface, action.control, *layer->scene, action.x, action.y);
}

void NativeHostMotion::post_input(std::string event, std::string text) {
    (void)impl_->pending_input.push(event, text);
}

}  // namespace Tesselink::Linux
