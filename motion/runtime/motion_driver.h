#pragma once

// The motion runtime: runs one compiled skin motion definition for one prepared
// skin. It keeps the motion state, the variant and the clocks, knows which layers
// are on screen, feeds input to the definition's rules and answers what each layer
// shows. It owns no thread and no timer: the host hands it callbacks and calls
// every operation from its main loop.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "motion/core/motion_definition.h"
#include "motion/scene/scene_frame.h"

namespace Tesselink::Motion {

// What one layer shows at one moment.
struct LayerFrame {
    bool shown = false;         // the layer takes over its control's area
    bool actor_clicks = false;  // clicks on the scene's actors lead somewhere
    bool actor_scene = false;   // the scene carries actor hot spots
    std::optional<Scene::Frame> scene;
    std::string media_key;  // atlas clips only
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    std::uint32_t cell = 0;
};

struct InputEvent {
    std::string event;  // "key", "commit", "cancel", "blur", "tool_hover", "tool_pressed"
    std::string text;   // key text or decimal tool number
    std::uint64_t sequence = 0;
    friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

// The host's queue of input for the motion. Bursts of equal events between
// barriers collapse to the newest copy; at most kCapacity events are kept. Every
// queue numbers its events from one process-wide counter.
class InputQueue {
public:
    static constexpr std::size_t kCapacity = 128;

    std::uint64_t push(std::string_view event, std::string_view text);
    void clear() { events_.clear(); }
    [[nodiscard]] std::vector<InputEvent> take();
    [[nodiscard]] bool empty() const { return events_.empty(); }
    [[nodiscard]] std::size_t size() const { return events_.size(); }
    [[nodiscard]] const std::vector<InputEvent>& events() const { return events_; }
    // The highest sequence number handed out so far, by any queue.
    [[nodiscard]] static std::uint64_t last_sequence();

private:
    std::vector<InputEvent> events_;
};

// The played cell of an atlas clip `elapsed_ms` into its animation.
[[nodiscard]] std::uint32_t frame_at(const Clip& clip, std::int64_t elapsed_ms);
// The same lookup over bare durations; `frame_indices` may be empty.
[[nodiscard]] std::uint32_t clip_frame_at(std::int64_t elapsed_ms,
                                          const std::vector<std::int32_t>& durations_ms,
                                          const std::vector<std::int32_t>& frame_indices,
                                          std::int32_t total_ms, std::int32_t loops);

// The key a click at scene point (x, y) of `frame` carries on `layer`; empty when
// none.
[[nodiscard]] std::string scene_action_key(const Layer& layer, const Scene::Frame& frame, double x,
                                           double y);

class Driver {
public:
    using TimePoint = std::int64_t;  // nanoseconds of a monotonic clock

    struct Ports {
        std::function<TimePoint()> now;               // empty: the steady clock
        std::function<std::uint32_t()> random;        // empty: the runtime's own generator
        std::function<void(std::uint32_t)> schedule;  // arm the one timer, in ms
        std::function<void()> cancel;                 // disarm it
        std::function<void()> invalidate;             // the picture may have changed
    };

    struct AdventureHooks {
        std::function<void(bool shown, bool desktop)> presence;
        std::function<void(const std::string& event, const std::string& text,
                           std::uint64_t sequence)>
            input;
        std::function<LayerFrame(std::int32_t control_id, bool enabled)> frame;
    };

    struct Registration {
        bool shown = false;
        std::string surface;  // empty matches every layer
        std::uint32_t control_id = 0;
        friend bool operator==(const Registration&, const Registration&) = default;
    };

    struct ActorState {
        std::string state;
        std::int64_t since_ms = 0;  // activation time at which the actor entered it
    };

    struct Transition {
        Scene::Frame from;
        std::vector<std::pair<double, double>> velocities;  // per node of `from`, or none
    };

    struct LayerState {
        std::map<std::string, ActorState> actors;
        bool shown = false;
        std::int32_t variant_index = -1;
        TimePoint variant_since = 0;
        bool variant_since_set = false;
        std::int64_t variant_interval_ms = 0;
        std::optional<Transition> transition;
    };

    using Owner = const void*;
    using Key = std::pair<Owner, std::int32_t>;
    using Listener = std::function<void()>;

    Driver(std::shared_ptr<const Definition> definition, Ports ports);
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    [[nodiscard]] const Definition& definition() const;
    [[nodiscard]] std::int32_t revision() const;
    [[nodiscard]] const std::string& current_state() const;
    [[nodiscard]] const std::string& current_variant() const;
    [[nodiscard]] bool enabled() const;
    [[nodiscard]] int variant_count() const;
    [[nodiscard]] bool input_session() const;
    [[nodiscard]] bool active() const;
    [[nodiscard]] bool throttled() const;
    [[nodiscard]] bool has_layer(std::string_view surface, std::int32_t control_id) const;
    [[nodiscard]] bool has_registration(Owner owner, std::int32_t index) const;
    [[nodiscard]] std::optional<std::uint32_t> next_wake() const;
    [[nodiscard]] const std::vector<LayerState>& layers() const;
    [[nodiscard]] bool is_animated(std::string_view surface, std::int32_t control_id) const;
    [[nodiscard]] bool any_animated(std::string_view surface,
                                    const std::set<std::int32_t>& control_ids) const;

    void set_surface(Owner owner, std::int32_t index, bool shown, std::string surface,
                     std::uint32_t control_id);
    void remove_surface(Owner owner, std::int32_t index);
    void set_enabled(bool enabled);
    void set_throttle_all(bool throttle);
    void set_throttled(Owner owner, std::int32_t index, bool throttled);
    void set_adventure_hooks(AdventureHooks hooks);
    // The subscription lasts as long as the returned handle.
    [[nodiscard]] std::shared_ptr<const Listener> subscribe(Listener listener);
    void touch();

    bool activate_variant_control(std::int32_t control_id);
    void next_variant();
    void select_variant(std::string_view name);

    void input(std::string_view event, std::string_view text, std::uint64_t sequence);
    void tool_input(std::string_view event, std::int32_t value);
    [[nodiscard]] std::string scene_action_key_at(std::string_view surface, std::int32_t control_id,
                                                  const Scene::Frame& frame, double x,
                                                  double y) const;
    bool activate_scene_action(std::string_view surface, std::int32_t control_id,
                               const Scene::Frame& frame, double x, double y);

    [[nodiscard]] LayerFrame layer_frame(std::string_view surface, std::int32_t control_id) const;
    void on_deadline();
    void reset_actors();

    struct Record;

private:
    std::unique_ptr<Record> record_;
};

}  // namespace Tesselink::Motion
