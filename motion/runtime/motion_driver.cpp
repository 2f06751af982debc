/*
 * Runs the state machine of a motion definition, works out what each layer paints, and tells the
 * host when to wake next. Surfaces, input and deadlines change one shared record; most changes end
 * in announce, which raises the revision, calls the listeners and the host, and then replaces the
 * pending wake. Painters read back through layer_frame, which mostly uses the elapsed times stored
 * at the last change or deadline, while layers with a clock of their own read the current time. A
 * callback may destroy the driver, so work that follows a notification must first check that the
 * record still exists. The record has no lock of its own.
 */
#include "motion/runtime/motion_driver.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_map>

#include "adventure/random.h"
#include "motion/scene/scene_evaluate.h"
#include "motion/scene/scene_frame_json.h"

namespace Tesselink::Motion {

namespace {

// One counter for all queues, so a driver can compare any event's sequence with its own floor.
std::atomic<std::uint64_t> g_input_sequence{0};

constexpr std::int32_t kAdventureMain = 1000;
constexpr std::int32_t kAdventureSide = 1001;
// The longest wait a wake may ask for; compute_wake starts from it and lowers it.
constexpr std::int64_t kIdleWakeMs = 10000;
// While throttled, a wake comes no sooner than this.
constexpr std::int64_t kThrottledWakeMs = 1000;
// The shortest step for scenes and transitions, about 60 a second.
constexpr std::int64_t kAnimationStepMs = 16;

// Events that push does not merge across. The text is tested whatever the event is, so "space" is
// a barrier on any event.
bool is_barrier(const InputEvent& e) {
    return e.event == "commit" || e.event == "cancel" || e.text == "space" || e.text == "enter";
}

bool adventure_slot(std::int32_t control_id) {
    return control_id == kAdventureMain || control_id == kAdventureSide;
}

// Punctuation keys reach the rules as one group.
std::string_view key_group(std::string_view text) {
    static constexpr std::string_view kOther[] = {
        "semicolon", "quote", "bracketleft", "bracketright", "comma",
        "period",    "slash", "minus",       "equal",        "backquote"};
    for (std::string_view k : kOther) {
        if (text == k) {
            return "other";
        }
    }
    return text;
}

}  // namespace

// Keeps one copy of equal events after the last barrier and moves it to the end. With a, commit,
// b, c queued, pushing b gives a, commit, c, b; pushing a instead keeps both copies, since the
// commit lies between them.
std::uint64_t InputQueue::push(std::string_view event, std::string_view text) {
    for (std::size_t i = events_.size(); i > 0; --i) {
        const InputEvent& e = events_[i - 1];
        if (is_barrier(e)) {
            break;
        }
        if (e.event == event && e.text == text) {
            // The walk runs from the back, so an erase shifts only entries already visited and the
            // index stays valid.
            events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(i - 1));
        }
    }
    // At capacity the oldest event goes, even when it is a barrier.
    if (events_.size() > kCapacity - 1) {
        events_.erase(events_.begin());
    }
    // Numbers start at 1, which leaves 0 free to mean "no sequence" in route_input.
    const std::uint64_t sequence = g_input_sequence.fetch_add(1) + 1;
    events_.push_back(InputEvent{std::string(event), std::string(text), sequence});
    return sequence;
}

std::vector<InputEvent> InputQueue::take() {
    std::vector<InputEvent> out;
    out.swap(events_);
    return out;
}

std::uint64_t InputQueue::last_sequence() {
    return g_input_sequence.load();
}

// With durations 100 and 50 and a total of 150, 120 ms leaves 20 ms in the second position. With
// two loops the clip rests on its last position from 300 ms on; with zero loops it repeats without
// end.
std::uint32_t clip_frame_at(std::int64_t elapsed_ms, const std::vector<std::int32_t>& durations_ms,
                            const std::vector<std::int32_t>& frame_indices, std::int32_t total_ms,
                            std::int32_t loops) {
    const std::size_t n = durations_ms.size();
    if (n == 0 || total_ms <= 0) {
        return 0;
    }
    // Without an index table the position is the cell itself. A table that is too short, or a
    // negative entry, gives cell 0.
    const auto cell = [&](std::size_t position) -> std::uint32_t {
        if (frame_indices.empty()) {
            return static_cast<std::uint32_t>(position);
        }
        if (position >= frame_indices.size()) {
            return 0;
        }
        return static_cast<std::uint32_t>(std::max<std::int32_t>(0, frame_indices[position]));
    };
    if (elapsed_ms > 0 && loops > 0 &&
        elapsed_ms >= static_cast<std::int64_t>(loops) * static_cast<std::int64_t>(total_ms)) {
        return cell(n - 1);
    }
    std::int64_t r = elapsed_ms > 0 ? elapsed_ms % total_ms : 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (r < durations_ms[i]) {
            return cell(i);
        }
        r -= durations_ms[i];
    }
    // Reached when the durations add up to less than total_ms and the remainder falls into the
    // gap.
    return cell(0);
}

std::uint32_t frame_at(const Clip& clip, std::int64_t elapsed_ms) {
    return clip_frame_at(elapsed_ms, clip.durations_ms, clip.frame_indices, clip.total_ms,
                         clip.loops);
}

std::string scene_action_key(const Layer& layer, const Scene::Frame& frame, double x, double y) {
    // States take precedence: the keys count only when the layer has no actor states at all.
    // Actors mapped to an empty string are turned down like unmapped ones.
    const auto& map = !layer.actor_states.empty() ? layer.actor_states : layer.actor_keys;
    const auto accepts = [&](std::string_view actor) {
        const auto it = map.find(std::string(actor));
        return it != map.end() && !it->second.empty();
    };
    const std::string actor = Scene::actor_at(frame, accepts, x, y);
    if (actor.empty()) {
        return {};
    }
    const auto it = map.find(actor);
    return it == map.end() ? std::string() : it->second;
}

// All state behind a Driver. The definition and ports are declared before the members whose
// initialisers read them, and reordering them would read unset members.
struct Driver::Record {
    std::shared_ptr<const Definition> definition;
    Ports ports;
    Adventure::Random random_source;
    AdventureHooks adventure_hooks;
    std::string current_state;
    std::string current_variant;
    // The highest sequence already spent. It starts at the current counter, so events queued
    // before this driver existed are ignored.
    std::uint64_t input_floor = 0;
    std::vector<LayerState> layers;
    std::optional<TimePoint> state_entered;
    std::optional<TimePoint> activation_started;
    std::map<Key, Registration> registrations;
    // Held by handle so that notify can see, through a weak pointer, that a listener has destroyed
    // the record.
    std::shared_ptr<std::vector<std::weak_ptr<const Listener>>> listeners;
    // The draws left for each shuffled rule, keyed by the rule's position in the definition.
    std::map<std::size_t, std::vector<std::uint32_t>> shuffle_bags;
    std::int32_t revision = 0;
    // The time in the current state as of the last change or deadline. Paints between two wakes
    // read this stored value and therefore agree with one another.
    std::int64_t state_elapsed_ms = 0;
    // The state time at which the running hold began; above zero after a repeat that let the state
    // continue.
    std::int64_t hold_base_ms = 0;
    std::int64_t activation_elapsed_ms = 0;
    bool enabled = true;
    bool throttle_all = false;
    std::set<Key> throttled;
    // Expires with the record; code that must go on after a callback watches it through a weak
    // pointer.
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    // A null definition becomes an empty one, so the rest can dereference it without a test.
    Record(std::shared_ptr<const Definition> d, Ports p)
        : definition(d ? std::move(d) : std::make_shared<const Definition>()),
          ports(std::move(p)),
          random_source(0, ports.random),
          current_state(definition->initial_state),
          current_variant(definition->variants.empty() ? std::string()
                                                       : definition->variants.front()),
          input_floor(InputQueue::last_sequence()),
          layers(definition->layers.size()),
          listeners(std::make_shared<std::vector<std::weak_ptr<const Listener>>>()) {
        const TimePoint t = now();
        state_entered = t;
        activation_started = t;
    }

    // Time points are nanoseconds. A clock passed in as a port must use the same unit, since
    // elapsed times are divided by 1000000 to get milliseconds.
    [[nodiscard]] TimePoint now() const {
        if (ports.now) {
            return ports.now();
        }
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    [[nodiscard]] static std::int64_t elapsed_ms(const std::optional<TimePoint>& since,
                                                 TimePoint t) {
        return since ? (t - *since) / 1000000 : 0;
    }

    [[nodiscard]] bool any_shown() const {
        return std::any_of(registrations.begin(), registrations.end(),
                           [](const auto& entry) { return entry.second.shown; });
    }
    [[nodiscard]] bool shown_surface(std::string_view surface) const {
        return std::any_of(registrations.begin(), registrations.end(), [&](const auto& entry) {
            return entry.second.shown && entry.second.surface == surface;
        });
    }
    [[nodiscard]] bool active() const { return enabled && any_shown(); }

    // Without the general switch, one shown registration that is not throttled is enough to keep
    // the full pace. Hidden registrations have no say.
    [[nodiscard]] bool throttled_now() const {
        if (throttle_all) {
            return enabled && any_shown();
        }
        bool some = false;
        for (const auto& [key, registration] : registrations) {
            if (!registration.shown) {
                continue;
            }
            some = true;
            if (!throttled.contains(key)) {
                return false;
            }
        }
        return some;
    }

    // The first layer of (surface, control id) whose actors lead somewhere and that a
    // shown registration shows; none while inactive.
    [[nodiscard]] const Layer* scene_action_layer(std::string_view surface,
                                                  std::int32_t control_id) const {
        if (!active()) {
            return nullptr;
        }
        for (const Layer& layer : definition->layers) {
            if (layer.surface != surface || layer.control_id != control_id ||
                (layer.actor_keys.empty() && layer.actor_states.empty()) ||
                hidden_by_candidate(layer)) {
                continue;
            }
            if (std::any_of(registrations.begin(), registrations.end(),
                            [&](const auto& entry) { return matches(entry.second, layer); })) {
                return &layer;
            }
        }
        return nullptr;
    }

    [[nodiscard]] bool hidden_by_candidate(const Layer& layer) const {
        return layer.hide_when_candidate_visible && shown_surface("candidate");
    }

    // A registration with an empty surface name matches every layer, whatever its control id.
    [[nodiscard]] bool matches(const Registration& registration, const Layer& layer) const {
        return registration.shown &&
               (registration.surface.empty() ||
                (registration.surface == layer.surface &&
                 static_cast<std::int64_t>(registration.control_id) == layer.control_id));
    }

    [[nodiscard]] bool layer_matched(const Layer& layer) const {
        if (!enabled || hidden_by_candidate(layer)) {
            return false;
        }
        return std::any_of(registrations.begin(), registrations.end(),
                           [&](const auto& entry) { return matches(entry.second, layer); });
    }

    // Layers with a variant mode use the variant they drew; before the first draw, or with an
    // index out of range, they fall back to the common one.
    [[nodiscard]] std::string_view layer_variant(std::size_t i) const {
        const Layer& layer = definition->layers[i];
        const std::int32_t index = layers[i].variant_index;
        if (!layer.variant_mode.empty() && index >= 0 &&
            static_cast<std::size_t>(index) < definition->variants.size()) {
            return definition->variants[static_cast<std::size_t>(index)];
        }
        return current_variant;
    }

    // Null when the state, the variant or the clip is unknown, and also when the pose names an
    // empty clip id.
    [[nodiscard]] const Clip* clip_for(const Layer& layer, std::string_view state,
                                       std::string_view variant) const {
        const auto by_state = layer.poses.find(std::string(state));
        if (by_state == layer.poses.end()) {
            return nullptr;
        }
        const auto by_variant = by_state->second.find(std::string(variant));
        if (by_variant == by_state->second.end() || by_variant->second.empty()) {
            return nullptr;
        }
        const auto clip = definition->clips.find(by_variant->second);
        return clip == definition->clips.end() ? nullptr : &clip->second;
    }

    // A variant other than the layer's last one, and for "interval" layers the
    // time until the next draw.
    void draw_variant(std::size_t i, TimePoint t) {
        const Layer& layer = definition->layers[i];
        LayerState& state = layers[i];
        const auto count = static_cast<std::uint32_t>(definition->variants.size());
        const std::int32_t current = state.variant_index;
        // Draws from one value fewer and steps over the current one. With four variants and index
        // 1 current, the draws 0, 1 and 2 become 0, 2 and 3.
        const std::uint32_t d = random_source.below(current >= 0 && count > 0 ? count - 1 : count);
        state.variant_index = static_cast<std::int32_t>(
            current >= 0 && d >= static_cast<std::uint32_t>(current) ? d + 1 : d);
        state.variant_since = t;
        state.variant_since_set = true;
        if (layer.variant_mode == "interval") {
            // Both ends are included: 1000 to 3000 draws an offset from 0 to 2000. A maximum below
            // the minimum collapses to the minimum.
            const std::int64_t span =
                std::max<std::int64_t>(0, static_cast<std::int64_t>(layer.variant_interval_max_ms) -
                                              layer.variant_interval_min_ms);
            state.variant_interval_ms =
                layer.variant_interval_min_ms +
                random_source.below(static_cast<std::uint32_t>(
                    std::min<std::int64_t>(span + 1, std::numeric_limits<std::uint32_t>::max())));
        }
    }

    void refresh_layers() {
        // The desktop surface outranks the toolbar: when it is shown the hook gets true for both
        // flags, otherwise the first flag follows the toolbar. While disabled both are false.
        if (adventure_hooks.presence) {
            if (enabled && shown_surface("adventure_desktop")) {
                adventure_hooks.presence(true, true);
            } else if (enabled) {
                adventure_hooks.presence(shown_surface("toolbar"), false);
            } else {
                adventure_hooks.presence(false, false);
            }
        }
        const TimePoint t = now();
        for (std::size_t i = 0; i < layers.size(); ++i) {
            const bool shown = layer_matched(definition->layers[i]);
            LayerState& state = layers[i];
            // Only the step from hidden to shown restarts the layer's clock or draws a variant; a
            // layer that stays shown keeps both. Transitions do not outlive hiding.
            if (shown && !state.shown) {
                state.transition.reset();
                if (!definition->layers[i].variant_mode.empty()) {
                    draw_variant(i, t);
                } else {
                    state.variant_since = t;
                    state.variant_since_set = true;
                }
            } else if (!shown) {
                state.transition.reset();
            }
            state.shown = shown;
        }
    }

    // Tells every live listener, then the host. False when a callback destroyed
    // the runtime; the caller must then leave the record alone.
    bool notify() {
        const std::weak_ptr<int> token = alive;
        const std::weak_ptr<std::vector<std::weak_ptr<const Listener>>> list = listeners;
        // A listener may subscribe another during its call, which can reallocate the list, so the
        // loop runs over a copy.
        const std::vector<std::weak_ptr<const Listener>> copy = *listeners;
        for (const auto& entry : copy) {
            if (list.expired()) {
                return false;
            }
            // The lock keeps the listener alive while it runs, even if it drops its own handle.
            if (const auto listener = entry.lock()) {
                (*listener)();
            }
        }
        if (token.expired()) {
            return false;
        }
        if (ports.invalidate) {
            // A copy: the call may destroy the record that holds the port.
            const std::function<void()> invalidate = ports.invalidate;
            invalidate();
        }
        return !token.expired();
    }

    // The state time at which the current state must be left, or empty when it has no hold.
    // Checkpoints push the moment forward to the next phase of a period. With period 1000, phases
    // at 300 and 800, and a hold ending at 2500, the remainder is 500 and the exit moves to 2800.
    [[nodiscard]] std::optional<std::int64_t> hold_deadline(std::string* target) const {
        const auto held = definition->states.find(current_state);
        if (held == definition->states.end() || held->second <= 0) {
            return std::nullopt;
        }
        std::int64_t due = hold_base_ms + held->second;
        if (target != nullptr) {
            const auto ret = definition->return_states.find(current_state);
            *target =
                ret != definition->return_states.end() ? ret->second : definition->initial_state;
        }
        const auto checkpoints = definition->return_checkpoints.find(current_state);
        if (checkpoints != definition->return_checkpoints.end() &&
            checkpoints->second.period_ms > 0 && !checkpoints->second.phases.empty()) {
            const std::int64_t p = checkpoints->second.period_ms;
            const std::int64_t r = due % p;
            const ReturnPhase* chosen = nullptr;
            // Takes the first phase that is not yet past, so the phases must be in ascending
            // order.
            for (const ReturnPhase& phase : checkpoints->second.phases) {
                if (phase.at_ms >= r) {
                    chosen = &phase;
                    break;
                }
            }
            if (chosen != nullptr) {
                due += chosen->at_ms - r;
            } else {
                chosen = &checkpoints->second.phases.front();
                // All phases of this period are past, so the first phase of the next one is used:
                // with the same numbers, 2900 moves to 2900 + 1000 + 300 - 900 = 3300.
                due += p + chosen->at_ms - r;
            }
            if (target != nullptr) {
                *target = chosen->state;
            }
        }
        return due;
    }

    // Takes the shortest wait among the hold, transitions, variant draws and clips of shown
    // layers. Empty when none of them will change anything, so a still picture costs no wakes.
    // With a presence hook set the driver asks for none itself.
    [[nodiscard]] std::optional<std::uint32_t> compute_wake() const {
        if (adventure_hooks.presence || !enabled || !any_shown()) {
            return std::nullopt;
        }
        const TimePoint t = now();
        const std::int64_t state_ms = elapsed_ms(state_entered, t);
        const std::int64_t shown_ms = elapsed_ms(activation_started, t);
        std::int64_t delay = kIdleWakeMs;
        bool animating = false;
        const bool no_layers = definition->layers.empty();
        // Input sessions do not leave a state by time; on_deadline makes the same exception, and
        // the two must agree.
        if (!definition->input_session) {
            if (const auto due = hold_deadline(nullptr)) {
                delay = std::max<std::int64_t>(1, *due - state_ms);
                animating = true;
            }
        }
        // A definition without layers can still need a wake, for the end of a hold.
        if (no_layers && !animating) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < layers.size() && !no_layers; ++i) {
            const Layer& layer = definition->layers[i];
            const LayerState& state = layers[i];
            if (!state.shown) {
                continue;
            }
            const std::string_view variant = layer_variant(i);
            if (definition->input_session && !layer.session_actors.empty()) {
                for (const auto& [actor, actor_state] : state.actors) {
                    const Clip* clip = clip_for(layer, actor_state.state, variant);
                    if (clip == nullptr || !clip->scene) {
                        continue;
                    }
                    // Each actor runs on its own clock, which began at since_ms of the activation
                    // time.
                    const std::int64_t at =
                        std::max<std::int64_t>(0, shown_ms - actor_state.since_ms);
                    const std::int32_t g = Scene::next_change_ms(clip->scene, clip->scene_state, at,
                                                                 at, Scene::ActorSet{actor});
                    if (g > 0) {
                        delay = std::min<std::int64_t>(delay,
                                                       std::max<std::int64_t>(g, kAnimationStepMs));
                        animating = true;
                    }
                }
                continue;
            }
            // This choice of clock must match layer_time, or wakes would miss the moments at which
            // the picture changes.
            const std::int64_t layer_ms =
                layer.surface_clock || !layer.variant_mode.empty()
                    ? (state.variant_since_set ? (t - state.variant_since) / 1000000 : 0)
                    : state_ms;
            if (state.transition && state_ms < layer.transition_ms) {
                delay = std::min(delay, kAnimationStepMs);
                animating = true;
            }
            if (layer.variant_mode == "interval") {
                delay = std::min(delay,
                                 std::max<std::int64_t>(1, state.variant_interval_ms - layer_ms));
                animating = true;
            }
            const Clip* clip = clip_for(layer, current_state, variant);
            if (clip == nullptr) {
                continue;
            }
            if (clip->scene) {
                const std::int32_t g =
                    Scene::next_change_ms(clip->scene, clip->scene_state, layer_ms, shown_ms);
                if (g > 0) {
                    delay =
                        std::min<std::int64_t>(delay, std::max<std::int64_t>(g, kAnimationStepMs));
                    animating = true;
                }
            } else if (clip->durations_ms.size() >= 2 && clip->total_ms > 0) {
                const std::int64_t total = clip->total_ms;
                // A clip that has played all its loops rests on its last position and needs no
                // more wakes.
                const bool finished = clip->loops > 0 && layer_ms >= clip->loops * total;
                if (!finished) {
                    const std::int64_t r = std::max<std::int64_t>(0, layer_ms) % total;
                    std::int64_t end = 0;
                    // Finds the end of the current position. With durations 100 and 50 and a
                    // remainder of 120, the second ends at 150, so the wait is 30 ms.
                    for (const std::int32_t d : clip->durations_ms) {
                        end += d;
                        if (end > r) {
                            delay = std::min(delay, end - r);
                            animating = true;
                            break;
                        }
                    }
                }
            }
        }
        if (!animating) {
            return std::nullopt;
        }
        // Raising the wait can overshoot a hold or a draw. on_deadline compares with "at or past",
        // so a late wake still acts on it.
        if (throttled_now()) {
            delay = std::max(delay, kThrottledWakeMs);
        }
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(delay, 1, kIdleWakeMs));
    }

    void reschedule() {
        // Cancelled even when no new wake follows, so that a wake from an earlier state does not
        // linger.
        if (ports.cancel) {
            ports.cancel();
        }
        if (const auto wake = compute_wake(); wake && ports.schedule) {
            ports.schedule(*wake);
        }
    }

    // Raises the revision and notifies; reschedules when the runtime survived.
    void announce() {
        ++revision;
        if (notify()) {
            reschedule();
        }
    }

    // For layers with their own clock the argument is ignored in favour of the current time, as
    // long as they are shown and the clock has been set.
    [[nodiscard]] std::int64_t layer_time(std::size_t i, std::int64_t t) const {
        const Layer& layer = definition->layers[i];
        const LayerState& state = layers[i];
        if ((layer.surface_clock || !layer.variant_mode.empty()) && state.shown &&
            state.variant_since_set) {
            return (now() - state.variant_since) / 1000000;
        }
        return t;
    }

    [[nodiscard]] LayerFrame build_layer_frame(std::size_t i, std::int64_t t) const {
        LayerFrame result;
        const Layer& layer = definition->layers[i];
        const LayerState& state = layers[i];
        // Hidden behind the candidate surface, a layer still reports itself as shown but with
        // nothing to paint. A disabled driver, below, reports it as not shown.
        if (hidden_by_candidate(layer)) {
            result.shown = true;
            return result;
        }
        if (!enabled) {
            return result;
        }
        const std::string_view variant = layer_variant(i);
        const bool visible = any_shown();
        // Builds the picture from the initial state's pose at time 0, then swaps in the node of
        // each actor that input has set in motion.
        if (definition->input_session && !layer.session_actors.empty()) {
            Scene::Frame base;
            if (const Clip* idle = clip_for(layer, definition->initial_state, variant);
                idle != nullptr && idle->scene) {
                base = Scene::evaluate(idle->scene, idle->scene_state, 0, 0);
            }
            for (const auto& [actor, actor_state] : state.actors) {
                const Clip* clip = clip_for(layer, actor_state.state, variant);
                if (clip == nullptr || !clip->scene) {
                    continue;
                }
                // With 900 ms of activation and an actor that began at 650, its scene is evaluated
                // at 250 ms.
                const std::int64_t at =
                    std::max<std::int64_t>(0, activation_elapsed_ms - actor_state.since_ms);
                Scene::Frame own =
                    Scene::evaluate(clip->scene, clip->scene_state, at, at, Scene::ActorSet{actor});
                // With no node for this actor, the resting node from the base stays in place.
                if (own.nodes.empty()) {
                    continue;
                }
                // Only nodes present in the base are replaced; an actor missing there is not
                // added.
                const auto node =
                    std::find_if(base.nodes.begin(), base.nodes.end(),
                                 [&id = actor](const auto& n) { return n.actor == id; });
                if (node != base.nodes.end()) {
                    *node = own.nodes.front();
                }
            }
            result.shown = base.active;
            result.actor_clicks = !layer.actor_keys.empty();
            result.actor_scene = true;
            result.scene = std::move(base);
            return result;
        }
        const Clip* clip = clip_for(layer, current_state, variant);
        result.shown = true;
        // No clip for this state and variant: the layer counts as shown but carries no picture.
        if (clip == nullptr) {
            return result;
        }
        const std::int64_t u = layer_time(i, t);
        if (clip->scene) {
            Scene::Frame frame = Scene::evaluate(clip->scene, clip->scene_state, u,
                                                 visible ? activation_elapsed_ms : 0);
            result.shown = frame.active;
            if (!layer.actor_states.empty()) {
                result.actor_clicks = true;
                result.actor_scene = true;
            }
            if (state.transition && u < layer.transition_ms) {
                blend(frame, *state.transition, u, layer.transition_ms);
            }
            result.scene = std::move(frame);
            return result;
        }
        result.media_key = clip->media_key;
        result.columns = clip->columns;
        // Rounds up: 10 frames in 4 columns make (10 + 3) / 4 = 3 rows. Less than one column gives
        // 0 rows and avoids the division.
        result.rows =
            clip->columns < 1
                ? 0
                : static_cast<std::int32_t>(
                      (static_cast<std::int64_t>(clip->atlas_frame_count) + clip->columns - 1) /
                      clip->columns);
        result.cell = frame_at(*clip, u);
        return result;
    }

    // Eases the new frame out of the snapshot: smoothstep for every value, plus a
    // Hermite term that leaves the old position with the old speed.
    static void blend(Scene::Frame& frame, const Transition& transition, std::int64_t u,
                      std::int64_t duration) {
        // The duration is above zero here, because a transition is kept only for layers with a
        // positive transition time, and the caller stops once that time is reached.
        const double f =
            std::max<double>(0, static_cast<double>(u)) / static_cast<double>(duration);
        // At f = 0.5, s is 0.5 and w is an eighth of the duration. At f = 0 both are 0, so the old
        // values show unchanged; towards f = 1 the speed term fades out again.
        const double s = (3 - 2 * f) * f * f;
        const double w = f * (1 - f) * (1 - f) * static_cast<double>(duration);
        // Nodes are paired by actor, since the two frames may hold them in a different order or
        // number.
        std::unordered_map<std::string, std::size_t> index;
        for (std::size_t k = 0; k < transition.from.nodes.size(); ++k) {
            index[transition.from.nodes[k].actor] = k;
        }
        for (Scene::FrameNode& node : frame.nodes) {
            const auto found = index.find(node.actor);
            if (found == index.end()) {
                continue;
            }
            const Scene::FrameNode& from = transition.from.nodes[found->second];
            const std::uint64_t n = node.value_count;
            // Nodes of another kind or with another number of values cannot be mixed, so they show
            // their new values at once.
            if (node.kind != from.kind || n != from.value_count || n < 1 ||
                n > Scene::kNodeValues) {
                continue;
            }
            for (std::size_t k = 0; k < n; ++k) {
                node.values[k] = from.values[k] + (node.values[k] - from.values[k]) * s;
            }
            // The same bound as in snapshot_transitions, which records a zero speed for nodes with
            // fewer than 8 values.
            if (n >= 8 && found->second < transition.velocities.size()) {
                node.values[Scene::kX0] += transition.velocities[found->second].first * w;
                node.values[Scene::kY0] += transition.velocities[found->second].second * w;
            }
        }
    }

    [[nodiscard]] LayerFrame frame_for(std::string_view surface, std::int32_t control_id,
                                       std::int64_t t) const {
        // With the adventure present, its two toolbar slots bypass the definition's layers, even
        // if one is declared for the same control.
        if (adventure_hooks.presence && surface == "toolbar" && adventure_slot(control_id)) {
            return adventure_hooks.frame ? adventure_hooks.frame(control_id, enabled)
                                         : LayerFrame{};
        }
        for (std::size_t i = 0; i < layers.size(); ++i) {
            const Layer& layer = definition->layers[i];
            if (layer.surface == surface && layer.control_id == control_id) {
                return build_layer_frame(i, t);
            }
        }
        return {};
    }

    // Captures the picture each layer is about to leave. Must run before current_state and the
    // elapsed times change, because the frames are built from them.
    void snapshot_transitions() {
        const std::int64_t t = any_shown() ? state_elapsed_ms : 0;
        for (std::size_t i = 0; i < layers.size(); ++i) {
            const Layer& layer = definition->layers[i];
            LayerState& state = layers[i];
            if (layer.transition_ms <= 0 || !enabled || !state.shown) {
                state.transition.reset();
                continue;
            }
            // A transition still running is part of this frame, so a change in the middle of a
            // blend starts from the blended picture and does not jump.
            LayerFrame from = frame_for(layer.surface, layer.control_id, t);
            if (!from.shown || !from.scene) {
                state.transition.reset();
                continue;
            }
            Transition transition{std::move(*from.scene), {}};
            // Speed is measured between one millisecond before and one after. An x of 10.0 and
            // then 10.4 over a span of 2 gives 0.2 per ms. At time 0 the earlier sample is clamped
            // and the span is 1.
            const std::int64_t t1 = std::max<std::int64_t>(0, state_elapsed_ms - 1);
            const std::int64_t t2 = state_elapsed_ms + 1;
            const LayerFrame a = build_layer_frame(i, t1);
            const LayerFrame b = build_layer_frame(i, t2);
            const std::size_t nodes = transition.from.nodes.size();
            // If the number of nodes differs between the samples, the speeds stay empty and blend
            // leaves its speed term out.
            if (a.scene && b.scene && a.scene->nodes.size() == nodes &&
                b.scene->nodes.size() == nodes) {
                const auto span = static_cast<double>(t2 - t1);
                for (std::size_t k = 0; k < nodes; ++k) {
                    const Scene::FrameNode& p = a.scene->nodes[k];
                    const Scene::FrameNode& q = b.scene->nodes[k];
                    if (p.value_count == q.value_count && p.value_count > 7) {
                        transition.velocities.emplace_back(
                            (q.values[Scene::kX0] - p.values[Scene::kX0]) / span,
                            (q.values[Scene::kY0] - p.values[Scene::kY0]) / span);
                    } else {
                        transition.velocities.emplace_back(0.0, 0.0);
                    }
                }
            }
            state.transition = std::move(transition);
        }
    }

    // The common way into a state, even into the one already current, whose clock then restarts.
    // It ends in callbacks that may destroy the record, so callers must return afterwards or check
    // the token.
    void enter_state(const std::string& target) {
        const TimePoint t = now();
        // States marked to continue keep their clock and picture; only the hold starts afresh,
        // without a new revision. A hold of 500 ms repeated at 300 ms now ends at 800 ms.
        if (target == current_state && definition->continue_on_repeat.contains(target)) {
            hold_base_ms = elapsed_ms(state_entered, t);
            reschedule();
            return;
        }
        snapshot_transitions();
        current_state = target;
        state_entered = t;
        state_elapsed_ms = 0;
        hold_base_ms = 0;
        // Measured from activation_started, so a caller that restarts the activation must set that
        // first. With nothing shown, or while disabled, the stored time is 0.
        activation_elapsed_ms = enabled && any_shown() ? elapsed_ms(activation_started, t) : 0;
        announce();
    }

    void clear_actors() {
        for (LayerState& state : layers) {
            state.actors.clear();
        }
    }

    // Activity changed: start again from the initial state with empty actors.
    void reset_activity(bool ending) {
        // Input pushed up to now counts as spent, so events left in a queue are not played when a
        // surface appears again.
        if (ending) {
            input_floor = std::max(input_floor, InputQueue::last_sequence());
        }
        activation_started = now();
        activation_elapsed_ms = 0;
        clear_actors();
        enter_state(definition->initial_state);
    }

    void after_surface_change(bool was_active) {
        refresh_layers();
        const bool is_active = active();
        // Only a step between active and inactive starts over; with another surface still shown,
        // the state carries on and observers are just told.
        if (was_active != is_active) {
            reset_activity(was_active);
        } else {
            announce();
        }
    }

    void set_variant(std::string_view name) {
        const auto& variants = definition->variants;
        const auto found = std::find(variants.begin(), variants.end(), name);
        // An unknown name and the current one both leave everything as it is, without a
        // notification.
        if (found == variants.end() || name == current_variant) {
            return;
        }
        current_variant = std::string(name);
        if (definition->input_session) {
            const std::weak_ptr<int> token = alive;
            clear_actors();
            enter_state(definition->initial_state);
            // enter_state has run callbacks. If one of them destroyed the record, the layers and
            // the definition may be gone too.
            if (token.expired()) {
                return;
            }
        }
        // Layers with a variant mode jump to the chosen variant as well, and shown ones restart
        // their clock. Dropping the transition makes the new variant appear at once, without a
        // blend out of the old one.
        const auto k = static_cast<std::int32_t>(found - variants.begin());
        const TimePoint t = now();
        for (std::size_t i = 0; i < layers.size(); ++i) {
            layers[i].transition.reset();
            if (!definition->layers[i].variant_mode.empty()) {
                layers[i].variant_index = k;
                if (layers[i].shown) {
                    layers[i].variant_since = t;
                    layers[i].variant_since_set = true;
                }
            }
        }
        // The state itself is kept, but its clock and its hold start again under the new variant.
        state_entered = t;
        state_elapsed_ms = 0;
        hold_base_ms = 0;
        activation_elapsed_ms = enabled && any_shown() ? elapsed_ms(activation_started, t) : 0;
        announce();
    }

    void next_variant_choice() {
        const auto& variants = definition->variants;
        if (variants.empty()) {
            return;
        }
        const auto found = std::find(variants.begin(), variants.end(), current_variant);
        // Wraps from the last variant to the first, and starts at the first when the current name
        // is not in the list.
        const std::string next = found == variants.end() || found + 1 == variants.end()
                                     ? variants.front()
                                     : *(found + 1);
        set_variant(next);
    }

    // Handles one event. Sequence 0 skips the check against the floor and leaves the floor alone,
    // as tool events and scene actions need. Other events must arrive in rising order, or they are
    // dropped.
    void route_input(std::string_view event, std::string_view text, std::uint64_t sequence) {
        if (sequence != 0) {
            if (sequence <= input_floor) {
                return;
            }
            // Raised before the activity test, so an event that arrives while inactive is spent
            // and cannot take effect later.
            input_floor = sequence;
        }
        if (!active()) {
            return;
        }
        // With a presence hook set the rules see no input: events go to the adventure while one of
        // its surfaces is shown, and are dropped otherwise.
        if (adventure_hooks.presence) {
            if ((shown_surface("toolbar") || shown_surface("adventure_desktop")) &&
                adventure_hooks.input) {
                adventure_hooks.input(std::string(event), std::string(text), sequence);
            }
            return;
        }
        // Cancel returns any definition to its initial state. In an input session, finishing a
        // word with commit, space or enter does the same.
        if (event == "cancel" ||
            (definition->input_session &&
             (event == "commit" || (event == "key" && (text == "space" || text == "enter"))))) {
            clear_actors();
            enter_state(definition->initial_state);
            return;
        }
        const std::string_view key = key_group(text);
        const auto& rules = definition->rules;
        for (std::size_t r = 0; r < rules.size(); ++r) {
            const Rule& rule = rules[r];
            // An empty rule key accepts any text. The first rule that fits decides, and later ones
            // are not looked at.
            if (rule.event != event || (!rule.key.empty() && rule.key != key) ||
                rule.states.empty()) {
                continue;
            }
            std::size_t position = 0;
            if (rule.shuffle) {
                std::vector<std::uint32_t>& bag = shuffle_bags[r];
                // Refills with every position and shuffles, then hands them out from the back. A
                // rule with three states shows each of them once before the next refill, though
                // the same state can fall on both sides of a refill.
                if (bag.empty()) {
                    for (std::uint32_t j = 0; j < rule.states.size(); ++j) {
                        bag.push_back(j);
                    }
                    for (std::size_t j = bag.size() - 1; j >= 1; --j) {
                        std::swap(bag[j],
                                  bag[random_source.below(static_cast<std::uint32_t>(j + 1))]);
                    }
                }
                position = bag.back();
                bag.pop_back();
            }
            // A rule without shuffle uses its first state.
            const std::string& target = rule.states[position];
            if (definition->input_session) {
                const std::int64_t since = elapsed_ms(activation_started, now());
                for (std::size_t i = 0; i < layers.size(); ++i) {
                    const Layer& layer = definition->layers[i];
                    const auto actors = layer.session_actors.find(target);
                    if (actors == layer.session_actors.end()) {
                        continue;
                    }
                    for (const std::string& actor : actors->second) {
                        auto& table = layers[i].actors;
                        const auto present = table.find(actor);
                        // An actor already in motion keeps its start time. Followers switch to the
                        // new state on that same clock, while the others also keep the state they
                        // began with until the actors are cleared.
                        if (present == table.end()) {
                            table.emplace(actor, ActorState{target, since});
                        } else if (layer.session_followers.contains(actor)) {
                            present->second.state = target;
                        }
                    }
                }
            }
            enter_state(target);
            return;
        }
    }

    // Brings the stored times up to date, redraws variants that are due, and leaves the state if
    // its hold has ended. A wake that comes before any of these are due still notifies and
    // schedules the next.
    void on_deadline() {
        if (!active()) {
            return;
        }
        const TimePoint t = now();
        state_elapsed_ms = elapsed_ms(state_entered, t);
        activation_elapsed_ms = elapsed_ms(activation_started, t);
        for (std::size_t i = 0; i < layers.size(); ++i) {
            const LayerState& state = layers[i];
            if (!state.shown || definition->layers[i].variant_mode != "interval") {
                continue;
            }
            const std::int64_t e =
                state.variant_since_set ? (t - state.variant_since) / 1000000 : 0;
            if (e < state.variant_interval_ms) {
                continue;
            }
            // An overdue layer draws once and counts its next interval from now; missed intervals
            // are not made up.
            draw_variant(i, t);
        }
        if (!definition->input_session) {
            std::string target;
            if (const auto due = hold_deadline(&target);
                due && elapsed_ms(state_entered, now()) >= *due) {
                enter_state(target);
                return;
            }
        }
        announce();
    }
};

Driver::Driver(std::shared_ptr<const Definition> definition, Ports ports)
    : record_(std::make_unique<Record>(std::move(definition), std::move(ports))) {}

Driver::~Driver() = default;

const Definition& Driver::definition() const {
    return *record_->definition;
}
std::int32_t Driver::revision() const {
    return record_->revision;
}
const std::string& Driver::current_state() const {
    return record_->current_state;
}
const std::string& Driver::current_variant() const {
    return record_->current_variant;
}
bool Driver::enabled() const {
    return record_->enabled;
}
int Driver::variant_count() const {
    return static_cast<int>(record_->definition->variants.size());
}
bool Driver::input_session() const {
    return record_->definition->input_session;
}
bool Driver::active() const {
    return record_->active();
}
bool Driver::throttled() const {
    return record_->throttled_now();
}
const std::vector<Driver::LayerState>& Driver::layers() const {
    return record_->layers;
}

bool Driver::has_layer(std::string_view surface, std::int32_t control_id) const {
    // The desktop surface offers the adventure's two slots even when the definition has no layer
    // there.
    if (record_->adventure_hooks.presence && surface == "adventure_desktop") {
        return adventure_slot(control_id);
    }
    const auto& layers = record_->definition->layers;
    return std::any_of(layers.begin(), layers.end(), [&](const Layer& layer) {
        return layer.surface == surface && layer.control_id == control_id;
    });
}

bool Driver::has_registration(Owner owner, std::int32_t index) const {
    return record_->registrations.contains(Key{owner, index});
}

std::optional<std::uint32_t> Driver::next_wake() const {
    return record_->compute_wake();
}

// Judges all poses a layer could take, not just the current state or variant, so the answer does
// not change as the motion runs. Control id 0 asks about the whole surface.
bool Driver::is_animated(std::string_view surface, std::int32_t control_id) const {
    const Record& r = *record_;
    if (r.adventure_hooks.presence && (surface == "adventure_desktop" || surface == "toolbar") &&
        (control_id == 0 || adventure_slot(control_id))) {
        return true;
    }
    for (const Layer& layer : r.definition->layers) {
        if (layer.surface != surface || (control_id != 0 && layer.control_id != control_id)) {
            continue;
        }
        std::set<std::string> ids;
        for (const auto& [state, variants] : layer.poses) {
            for (const auto& [variant, id] : variants) {
                ids.insert(id);
            }
        }
        // Two different clips with a transition between them move during the blend, even if each
        // one stands still.
        if (layer.transition_ms > 0 && ids.size() > 1) {
            return true;
        }
        for (const std::string& id : ids) {
            const auto clip = r.definition->clips.find(id);
            if (clip == r.definition->clips.end()) {
                continue;
            }
            const Clip& c = clip->second;
            if (c.scene) {
                if (Scene::state_animates(c.scene, c.scene_state)) {
                    return true;
                }
            } else if (c.durations_ms.size() >= 2) {
                if (c.frame_indices.empty()) {
                    return true;
                }
                // A table such as 3, 3, 3 has several durations but shows a single cell, so it
                // does not count as animated.
                const auto first = c.frame_indices.front();
                if (std::any_of(c.frame_indices.begin(), c.frame_indices.end(),
                                [&](std::int32_t cell) { return cell != first; })) {
                    return true;
                }
            }
        }
    }
    return false;
}

bool Driver::any_animated(std::string_view surface,
                          const std::set<std::int32_t>& control_ids) const {
    // Ids of 0 or less are left out, because is_animated would take 0 as a question about the
    // whole surface.
    return std::any_of(control_ids.begin(), control_ids.end(),
                       [&](std::int32_t id) { return id > 0 && is_animated(surface, id); });
}

void Driver::set_surface(Owner owner, std::int32_t index, bool shown, std::string surface,
                         std::uint32_t control_id) {
    Record& r = *record_;
    // Read before the registration changes; after_surface_change compares it with the activity
    // afterwards.
    const bool was_active = r.active();
    const Key key{owner, index};
    Registration registration{shown, std::move(surface), control_id};
    if (const auto found = r.registrations.find(key);
        found != r.registrations.end() && found->second == registration) {
        return;
    }
    r.registrations[key] = std::move(registration);
    // Hiding a surface forgets its throttle, so it comes back at full pace.
    if (!shown) {
        r.throttled.erase(key);
    }
    r.after_surface_change(was_active);
}

void Driver::remove_surface(Owner owner, std::int32_t index) {
    Record& r = *record_;
    const bool was_active = r.active();
    r.registrations.erase(Key{owner, index});
    r.throttled.erase(Key{owner, index});
    r.after_surface_change(was_active);
}

void Driver::set_enabled(bool enabled) {
    Record& r = *record_;
    if (enabled == r.enabled) {
        return;
    }
    r.enabled = enabled;
    // The layers are refreshed while the flag is already set, so that they hide or show by the new
    // value. The restart then happens in both directions, but only switching off discards queued
    // input.
    r.refresh_layers();
    r.reset_activity(!enabled);
}

void Driver::set_throttle_all(bool throttle) {
    Record& r = *record_;
    // While disabled the request is ignored, not remembered.
    if (throttle == r.throttle_all || !r.enabled) {
        return;
    }
    const bool was = r.throttled_now();
    r.throttle_all = throttle;
    // When throttling ends, the stored times may lag behind, so they are refreshed and announced
    // to bring the picture up to date at once. In the other cases a new wake time is enough.
    if (was && !r.throttled_now()) {
        const TimePoint t = r.now();
        r.state_elapsed_ms = Record::elapsed_ms(r.state_entered, t);
        r.activation_elapsed_ms = Record::elapsed_ms(r.activation_started, t);
        r.announce();
    } else {
        r.reschedule();
    }
}

// The same rules as set_throttle_all, applied to one registration. The key is recorded even if
// nothing is registered under it.
void Driver::set_throttled(Owner owner, std::int32_t index, bool throttled) {
    Record& r = *record_;
    const Key key{owner, index};
    if (throttled == r.throttled.contains(key) || !r.enabled) {
        return;
    }
    const bool was = r.throttled_now();
    if (throttled) {
        r.throttled.insert(key);
    } else {
        r.throttled.erase(key);
    }
    if (was && !r.throttled_now()) {
        const TimePoint t = r.now();
        r.state_elapsed_ms = Record::elapsed_ms(r.state_entered, t);
        r.activation_elapsed_ms = Record::elapsed_ms(r.activation_started, t);
        r.announce();
    } else {
        r.reschedule();
    }
}

void Driver::set_adventure_hooks(AdventureHooks hooks) {
    // Only stores the hooks. The presence hook is first called at the next change of a surface or
    // of the enabled flag.
    record_->adventure_hooks = std::move(hooks);
}

std::shared_ptr<const Driver::Listener> Driver::subscribe(Listener listener) {
    if (!listener) {
        return nullptr;
    }
    auto& list = *record_->listeners;
    // Dead entries are cleared here, so the list does not grow with subscribers that have gone.
    std::erase_if(list, [](const auto& entry) { return entry.expired(); });
    auto handle = std::make_shared<const Listener>(std::move(listener));
    // The list holds a weak reference only: the caller must keep the returned handle, and dropping
    // it ends the subscription.
    list.push_back(handle);
    return handle;
}

// Asks for a repaint without a change of state. The pending wake stays as it was, and nothing
// touches the record after the callbacks.
void Driver::touch() {
    ++record_->revision;
    (void)record_->notify();
}

bool Driver::activate_variant_control(std::int32_t control_id) {
    Record& r = *record_;
    // Control 0 is refused outright, so a definition whose variant control is 0 has no such
    // button.
    if (!r.enabled || control_id == 0 || control_id != r.definition->variant_control_id) {
        return false;
    }
    r.next_variant_choice();
    // True means the press was taken, even when a single variant leaves nothing to change.
    return true;
}

void Driver::next_variant() {
    record_->next_variant_choice();
}

void Driver::select_variant(std::string_view name) {
    record_->set_variant(name);
}

void Driver::input(std::string_view event, std::string_view text, std::uint64_t sequence) {
    record_->route_input(event, text, sequence);
}

void Driver::tool_input(std::string_view event, std::int32_t value) {
    if (event != "tool_hover" && event != "tool_pressed") {
        return;
    }
    // The number becomes the rule key as text: a hover over tool 12 matches a rule for
    // "tool_hover" whose key is "12" or empty.
    record_->route_input(event, std::to_string(value), 0);
}

std::string Driver::scene_action_key_at(std::string_view surface, std::int32_t control_id,
                                        const Scene::Frame& frame, double x, double y) const {
    // The same lookup as activate_scene_action but without acting on it, so a host can test a
    // point first.
    const Layer* layer = record_->scene_action_layer(surface, control_id);
    return layer != nullptr ? scene_action_key(*layer, frame, x, y) : std::string{};
}

bool Driver::activate_scene_action(std::string_view surface, std::int32_t control_id,
                                   const Scene::Frame& frame, double x, double y) {
    Record& r = *record_;
    const Layer* layer = r.scene_action_layer(surface, control_id);
    if (layer == nullptr) {
        return false;
    }
    const std::string key = scene_action_key(*layer, frame, x, y);
    if (key.empty()) {
        return false;
    }
    // An actor state is entered directly, past the rules. An actor key is played as a key event,
    // so the rules decide, and true is returned even if none of them fits.
    if (!layer->actor_states.empty()) {
        r.enter_state(key);
    } else {
        r.route_input("key", key, 0);
    }
    return true;
}

LayerFrame Driver::layer_frame(std::string_view surface, std::int32_t control_id) const {
    const Record& r = *record_;
    // While inactive, layers on the state clock are built at time 0.
    return r.frame_for(surface, control_id, r.active() ? r.state_elapsed_ms : 0);
}

void Driver::on_deadline() {
    record_->on_deadline();
}

void Driver::reset_actors() {
    // The actors must go first, since enter_state notifies painters that would otherwise still see
    // them.
    record_->clear_actors();
    record_->enter_state(record_->definition->initial_state);
}

}  // namespace Tesselink::Motion
