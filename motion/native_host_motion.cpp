/*
 * Runs the motion of one skin generation and, when the skin carries one, its adventure game. Impl
 * gives the runtime ports that read now_ms and write back a timer deadline and a dirty flag, so
 * nothing here waits by itself: the caller reads next_deadline and comes back through run_pending
 * or on_deadline. Input events gather in a queue until flush_input, while storage results cross
 * from the worker thread through a locked mailbox that run_pending empties. frame() stamps its
 * snapshot with the generation and resources, which activate_scene_action compares to refuse
 * clicks on older pictures. The clock has to be current before these calls, because new deadlines
 * are counted from it.
 */
#include "motion/native_host_motion.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "adventure/game.h"
#include "common/native_serial_worker.h"
#include "common/stderr_line.h"
#include "motion/prepared_motion_resources.h"
#include "motion/progress_files.h"
#include "motion/scene/scene_frame_json.h"
#include "skin/candidate_window_drawing.h"
#include "skin/native_skin_motion_frame.h"
#include "skin/native_skin_wake.h"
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
// The game's step, about 30 a second while it animates.
constexpr std::uint64_t kAdventureStepMs = 33;
// The most time one step may hand the game, however late the main loop comes round.
constexpr std::uint64_t kMostAdventureStepMs = 1000;
constexpr double kAdventureSceneWidth = 1200.0;

// Clamps instead of wrapping: a deadline near the top of the range would otherwise become a small
// number and look long overdue. With b = 33 and a ten below the maximum, the result is the
// maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// The folder name of a skin's own adventure progress: the package GUID when it
// has one (32 hexadecimal digits), else the content's digest. Anything else
// would let one skin's save overwrite another's, or escape the folder.
std::string adventure_skin_id(const PreparedNativeSkinGeneration& prepared,
                              const NativeSkinMotionResources& resources) {
    const auto hex = [](const std::string& text, std::size_t size) {
        if (text.size() != size) return false;
        for (const char c : text) {
            // The cast matters: isxdigit is undefined for a negative char, which bytes above 127
            // can be.
            if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        }
        return true;
    };
    if (prepared.skin && hex(prepared.skin->source.guid, 32)) return prepared.skin->source.guid;
    const auto definition = resources.definition();
    if (definition && definition->adventure && hex(definition->adventure->sha256, 64))
        return definition->adventure->sha256;
    // An empty id makes activate_adventure return before it touches the disk, so such a skin plays
    // no adventure.
    return {};
}

// An item with an image id of 0 or less does not count, even when its control matches.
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
    // The kind is checked here because it goes straight into the layout choice below; 0 to 5 pass,
    // -1 and 6 do not.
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

// Runs in Impl's first member initialiser, so a bad generation throws before the random device is
// opened or the runtime is built.
std::shared_ptr<const NativeSkinMotionResources> checked_resources(
    const PreparedNativeSkinGeneration& prepared, std::uint64_t generation) {
    if (!prepared.motion || generation == 0)
        throw std::invalid_argument(kHostMotionNeedsGeneration);
    return prepared.motion;
}

// The line the host writes when a load of the adventure's progress met something
// the user should know of.
std::string load_report_line(Adventure::LoadReport report, std::string_view cause,
                             const std::filesystem::path& file) {
    std::string line;
    switch (report) {
        case Adventure::LoadReport::Refused:
            line = "adventure: cannot use saved progress, starting afresh and keeping it: " +
                   file.string();
            break;
        case Adventure::LoadReport::Waiting:
            line =
                "adventure: cannot load saved progress yet, playing on unsaved and trying "
                "again every " +
                std::to_string(Adventure::kLoadRetryMs / 1000) + " s: " + file.string();
            break;
        // This report names the folder, since it is the folder that cannot be written; the others
        // name the file.
        case Adventure::LoadReport::ReadOnly:
            line = "adventure: cannot write the progress folder, playing on without saving: " +
                   file.parent_path().string();
            break;
        case Adventure::LoadReport::Resumed:
            line = "adventure: loaded saved progress after waiting: " + file.string();
            break;
    }
    if (!cause.empty()) line += " (" + std::string(cause) + ")";
    return line;
}

std::uint32_t random_seed() {
    std::random_device device("default");
    return device();
}

}  // namespace

// The hooks hold the game weakly, so installing them in the runtime does not prolong its life;
// Impl's own pointer does that. The owner pointer is passed on as the identity of the surface
// whose presence is reported.
Motion::Driver::AdventureHooks adventure_hooks(std::weak_ptr<Adventure::Game> weak,
                                               const void* owner) {
    Motion::Driver::AdventureHooks hooks;
    hooks.presence = [weak, owner](bool shown, bool desktop) {
        if (const auto g = weak.lock()) g->set_surface_presence(owner, shown, desktop);
    };
    hooks.input = [weak](const std::string& event, const std::string& text,
                         std::uint64_t sequence) {
        if (const auto g = weak.lock()) g->handle_input(event, text, sequence);
    };
    hooks.frame = [weak](std::int32_t control_id, bool enabled) {
        Motion::LayerFrame frame;
        const auto g = weak.lock();
        if (!g) return frame;
        const nlohmann::json document = g->render(control_id, enabled, false, kAdventureSceneWidth);
        // Anything but a JSON object leaves the default frame, and find below is meant for
        // objects.
        if (!document.is_object()) return frame;
        const auto active = document.find("active");
        // The type is tested before the value is read, because get<bool> throws on another type. A
        // missing "active", or the string "true", counts as not shown.
        frame.shown = active != document.end() && active->is_boolean() && active->get<bool>();
        if (frame.shown) frame.scene = Scene::frame_from_json(document);
        return frame;
    };
    return hooks;
}

struct NativeHostMotion::Impl {
    // Members initialise in declaration order, not in the order written here. The clock,
    // deadlines, dirty flag and random generator are declared before the driver because its ports
    // use them; moving one below it would let the driver reach a member not yet built.
    Impl(const PreparedNativeSkinGeneration& prepared, std::uint64_t generation_number,
         std::uint64_t now)
        : resources(checked_resources(prepared, generation_number)),
          generation(generation_number),
          now_ms(now),
          rng(random_seed()),
          adventure_id(adventure_skin_id(prepared, *resources)),
          driver(resources->definition(), ports()) {
        const Motion::Definition& definition = driver.definition();
        // One entry per layer in definition order; set_surface_visibility relies on the same index
        // meaning the same layer in both lists.
        eligible.reserve(definition.layers.size());
        for (const Motion::Layer& layer : definition.layers) {
            eligible.push_back(layer_eligible(prepared, layer));
        }
    }

    // Candidate layers need an image in the chosen candidate window. Toolbar layers 1000 and 1001
    // pass without an image item when the resources carry adventure content; otherwise they need a
    // matching toolbar item like the rest. A toolbar layer with control 7, say, depends on
    // toolbar_places either way.
    bool layer_eligible(const PreparedNativeSkinGeneration& prepared,
                        const Motion::Layer& layer) const {
        if (layer.surface == kCandidateSurface) return candidate_places(prepared, layer.control_id);
        if (layer.surface == kToolbarSurface && resources->carries_adventure_content()) {
            for (const std::int32_t control : kAdventureControls)
                if (layer.control_id == control) return true;
        }
        return toolbar_places(prepared, layer.control_id);
    }

    // The lambdas capture this, which holds because Impl sits behind a unique_ptr and keeps its
    // address.
    Motion::Driver::Ports ports() {
        Motion::Driver::Ports made;
        made.now = [this] {
            // The clamp comes before the multiplication so that the product fits a signed 64-bit
            // count: 5 ms gives 5000000 ns, and a clock beyond the limit stays at the limit.
            return static_cast<Motion::Driver::TimePoint>(std::min(now_ms, kMaxClockMs) *
                                                          1000000ULL);
        };
        made.random = [this] { return static_cast<std::uint32_t>(rng()); };
        // There is one timer, so a new request replaces the earlier one, even if that was due
        // sooner. At clock 1000 a request for 16 ms gives 1016.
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
    // The clock at the last step or start, from which the next step's elapsed time is measured.
    std::uint64_t adventure_advanced_ms = 0;
    // When the game asked to load its progress again, and what to call then.
    std::optional<std::uint64_t> load_retry_deadline;
    std::function<void()> load_retry;
    std::vector<bool> eligible;
    // Starts true so that the first picture is taken without waiting for a change.
    bool frame_dirty = true;
    bool adventure_running = false;
    std::mt19937 rng;
    std::string adventure_id;             // empty: the skin's adventure has no home of its own
    std::filesystem::path progress_file;  // the adventure's saved progress, once activated
    // Released first: the game, then the queue, then the runtime, which calls
    // nothing while it goes.
    Motion::Driver driver;
    Motion::InputQueue pending_input;
    std::shared_ptr<NativeAdventureDelivery> delivery;
    std::shared_ptr<Adventure::Game> game;

    // Starting moves the baseline to now, so time spent stopped is not played back. Stopped at
    // 1000 and started again at 9000, the game is next due at 9033 and then receives 33 ms, not
    // 8033.
    void set_adventure_running(bool running) {
        adventure_running = running;
        if (running) {
            adventure_advanced_ms = now_ms;
            adventure_deadline = saturating_add(now_ms, kAdventureStepMs);
        } else {
            adventure_deadline.reset();
        }
    }

    // These callbacks capture this, so the game has to be shut down while Impl still stands; the
    // destructor does so through close_adventure.
    Adventure::Game::Callbacks game_callbacks() {
        Adventure::Game::Callbacks made;
        made.random = [this] { return static_cast<std::uint32_t>(rng()); };
        // Whatever the event, the picture is marked as changed and the runtime is told, since a
        // change inside the game is otherwise invisible to it.
        made.event = [this](Adventure::Event) {
            frame_dirty = true;
            driver.touch();
        };
        made.animating = [this](bool running) { set_adventure_running(running); };
        made.text = [](const char* text) { return std::string(text); };
        made.load_report = [this](Adventure::LoadReport report, std::string_view cause) {
            write_stderr_line(load_report_line(report, cause, progress_file));
        };
        // One retry is kept: a later request replaces both the closure and its deadline.
        made.load_later = [this](std::uint32_t delay_ms, std::function<void()> retry) {
            load_retry = std::move(retry);
            load_retry_deadline = saturating_add(now_ms, delay_ms);
        };
        return made;
    }

    // Closes the mailbox before shutting the game down, so a result posted during or after
    // shutdown finds it closed and is discarded. Work the game still hands to the worker is not
    // stopped here.
    void close_adventure() {
        if (delivery) {
            std::deque<std::function<void()>> dropped;
            {
                const std::lock_guard lock(delivery->mutex);
                delivery->open = false;
                delivery->wake.reset();
                // The tasks move to a deque declared outside the lock's scope, so their closures
                // are destroyed after the mutex is released. A destructor that reached the mailbox
                // again would otherwise block on it.
                dropped.swap(delivery->queue);
            }
        }
        load_retry_deadline.reset();
        load_retry = nullptr;
        if (game) game->shutdown();
    }
};

NativeHostMotion::NativeHostMotion(const PreparedNativeSkinGeneration& prepared,
                                   std::uint64_t generation, std::uint64_t now_ms)
    : impl_(std::make_unique<Impl>(prepared, generation, now_ms)) {}

NativeHostMotion::~NativeHostMotion() {
    impl_->close_adventure();
}

std::uint64_t NativeHostMotion::generation() const {
    return impl_->generation;
}

std::uint64_t NativeHostMotion::clock() const {
    return impl_->now_ms;
}

// Moves the clock without running anything; a deadline that has passed waits for run_pending or
// on_deadline.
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

// Every layer is registered, hidden ones with a false flag, so a layer that loses its surface is
// withdrawn rather than skipped. The layer's index serves as its registration number.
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
    Impl& m = *impl_;
    // Written first, because the callbacks run below count their new deadlines from it.
    m.now_ms = now_ms;
    if (m.delivery) {
        std::deque<std::function<void()>> ready;
        {
            const std::lock_guard lock(m.delivery->mutex);
            // Takes the whole queue under the lock and runs it outside. The worker can then keep
            // posting, and a task that posts does not lock a mutex its own thread holds.
            ready.swap(m.delivery->queue);
        }
        // A result may post again; that one runs on the next turn.
        for (auto& task : ready) {
            if (task) task();
        }
    }
    if (m.load_retry_deadline && now_ms >= *m.load_retry_deadline) {
        // Cleared before the call, as is the closure, so that a retry asking for another one sets
        // fresh values that nothing afterwards wipes out.
        m.load_retry_deadline.reset();
        // The retry only hands the store a load; its result comes back as a delivery.
        const auto retry = std::exchange(m.load_retry, nullptr);
        if (retry) retry();
    }
    // Comes after the deliveries and the retry, since either may have started or stopped the
    // animation in this same turn.
    if (m.game && m.adventure_running && m.adventure_deadline && now_ms >= *m.adventure_deadline) {
        // The inner min keeps the unsigned subtraction from wrapping when the clock went back:
        // last step 5000 and now 4000 give 0. The outer one caps a long pause: 6000 ms late gives
        // 1000, and the rest is dropped, not caught up.
        const std::uint64_t elapsed =
            std::min(now_ms - std::min(m.adventure_advanced_ms, now_ms), kMostAdventureStepMs);
        const auto game = m.game;  // the step may replace it
        game->advance(static_cast<std::int32_t>(elapsed));
        m.adventure_advanced_ms = now_ms;
        // The step may have stopped the animation, which clears the deadline, so it is set again
        // only if still running. Counting from now rather than from the missed deadline avoids a
        // burst of steps after a delay.
        if (m.adventure_running) m.adventure_deadline = saturating_add(now_ms, kAdventureStepMs);
    }
}

void NativeHostMotion::flush_input() {
    for (const Motion::InputEvent& event : impl_->pending_input.take()) {
        impl_->driver.input(event.event, event.text, event.sequence);
    }
}

// Empty when nothing is due. A deadline already past is returned unchanged, so the caller has to
// expect a value below its clock. With the timer at 1016, a step at 1033 and no retry, the answer
// is 1016.
std::optional<std::uint64_t> NativeHostMotion::next_deadline() const {
    std::optional<std::uint64_t> earliest;
    for (const auto& deadline :
         {impl_->timer_deadline, impl_->adventure_deadline, impl_->load_retry_deadline}) {
        if (deadline && (!earliest || *deadline < *earliest)) earliest = deadline;
    }
    return earliest;
}

// Leaves the stored timer deadline alone; it changes through the runtime's schedule and cancel
// ports, and next_deadline reports it until one of them runs.
void NativeHostMotion::on_deadline() {
    impl_->driver.on_deadline();
}

std::shared_ptr<const NativeSkinMotionFrame> NativeHostMotion::frame() {
    auto frame = std::make_shared<NativeSkinMotionFrame>();
    frame->generation = impl_->generation;
    frame->resources = impl_->resources;
    for (const Motion::Layer& layer : impl_->driver.definition().layers) {
        NativeSkinMotionLayerKey key(layer.surface, layer.control_id);
        // Several layers may share a surface and control. The runtime is asked by that pair, so
        // one entry stands for them all.
        if (frame->layers.contains(key)) continue;
        frame->layers.emplace(std::move(key),
                              impl_->driver.layer_frame(layer.surface, layer.control_id));
    }
    // Cleared after the layers are read, so a change flagged while they were being drawn up does
    // not by itself ask for another frame.
    impl_->frame_dirty = false;
    return frame;
}

void NativeHostMotion::activate_adventure(const std::filesystem::path& data_path,
                                          std::shared_ptr<Ohos::NativeSerialWorker>& worker,
                                          const std::shared_ptr<NativeSkinWake>& wake) {
    Impl& m = *impl_;
    // Each of these leaves everything as it was. A relative data path is refused, so progress does
    // not depend on the working directory.
    if (m.game || !wake || !data_path.has_root_directory() || m.adventure_id.empty()) return;
    const NativeSkinAdventureSource* source = m.resources->adventure_source();
    if (source == nullptr) return;
    // The caller's pointer is filled in and stays filled even if a later step gives up, so the
    // next activation can reuse the worker. A system_error while making it means no game, not a
    // failed call.
    if (!worker) {
        try {
            worker = std::make_shared<Ohos::NativeSerialWorker>();
        } catch (const std::system_error&) {
            return;
        }
    }
    auto delivery = std::make_shared<NativeAdventureDelivery>();
    delivery->wake = wake;
    Adventure::Store::Ports ports;
    ports.post_to_worker = [worker](Adventure::Store::Closure task) {
        (void)worker->post(std::move(task));
    };
    // Called from the worker's side, so it captures the shared mailbox and not the host, which may
    // be gone by then.
    ports.post_to_main = [delivery](Adventure::Store::Closure task) {
        // Held through the wake call too: close_adventure resets the wake pointer under the same
        // mutex, so it cannot vanish between the open check and its use.
        const std::lock_guard lock(delivery->mutex);
        if (!delivery->open) return;
        delivery->queue.push_back(std::move(task));
        (void)delivery->wake->wake();
    };
    const std::filesystem::path directory = data_path / "adventure" / m.adventure_id;
    auto storage = make_progress_storage(directory, std::move(ports));
    if (!storage) return;
    // Set before the game is created, because a load report raised during creation already prints
    // this path.
    m.progress_file = directory / Adventure::kProgressFile;
    const auto seed = static_cast<std::int32_t>(m.rng());
    m.delivery = delivery;
    auto game =
        Adventure::Game::create(source->adventure_document(), source->adventure_definition(),
                                std::move(storage), m.game_callbacks(), seed);
    // The new game is not in m.game yet, so close_adventure cannot reach it and it is shut down
    // separately. Creation may already have started the animation, hence the stop. With m.game
    // still empty, a later call can try again.
    if (!game || !game->content_ok()) {
        m.close_adventure();
        if (game) game->shutdown();
        m.delivery.reset();
        m.set_adventure_running(false);
        return;
    }
    m.game = std::move(game);
    m.driver.set_adventure_hooks(adventure_hooks(m.game, this));
}

std::shared_ptr<Adventure::Game> NativeHostMotion::adventure_game() const {
    return impl_->game;
}

bool NativeHostMotion::control(NativeMotionAction type, std::uint32_t value) {
    Motion::Driver& driver = impl_->driver;
    switch (type) {
        case MotionAction::kToolHover:
        case MotionAction::kToolPress:
            // 0 and 65536 are both refused; an accepted tool travels as decimal text, so 1001 is
            // queued as "1001".
            if (value < 1 || value > kMostToolNumber) return false;
            post_input(type == MotionAction::kToolHover ? "tool_hover" : "tool_pressed",
                       std::to_string(value));
            return true;
        case MotionAction::kToggle:
            if (value != 0) return false;
            // Events queued before the switch are dropped, so they do not reach the runtime after
            // its state has changed.
            impl_->pending_input.clear();
            driver.set_enabled(!driver.enabled());
            return true;
        case MotionAction::kNextVariant:
            // With fewer than two variants there is nothing to move on to, so the caller is told
            // that nothing happened.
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
    // Passes the same scene and point as the check above, so the click lands on what was just
    // confirmed.
    return driver.activate_scene_action(surface, action.control, *layer->scene, action.x, action.y);
}

// The queue's answer is ignored, so callers do not learn whether the event was accepted.
void NativeHostMotion::post_input(std::string event, std::string text) {
    (void)impl_->pending_input.push(event, text);
}

}  // namespace Tesselink::Linux
