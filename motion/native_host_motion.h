#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "motion/runtime/motion_driver.h"
#include "ui/port/native_panel_records.h"
#include "ui/port/native_skin_backend_event.h"

namespace Tesselink::Adventure {
class Game;
}

namespace Tesselink::Ohos {
class NativeSerialWorker;
}

namespace Tesselink::Linux {
class NativeSkinWake;
struct NativeSkinMotionFrame;
struct PreparedNativeSkinGeneration;
}  // namespace Tesselink::Linux

namespace Tesselink::Linux {

// The mailbox through which the adventure's storage jobs, which run on the
// serial worker, hand their results to the main loop. Shared by the host motion
// and every callback the storage holds; closed when the host motion goes.
struct NativeAdventureDelivery {
    std::mutex mutex;
    std::deque<std::function<void()>> queue;  // guarded by mutex; oldest first
    bool open = true;                         // guarded by mutex
    std::shared_ptr<NativeSkinWake> wake;     // guarded by mutex; dropped when closed
};

// The runtime's hooks into a hosted game: presence with `owner` as the surface,
// input, and the frames of toolbar controls 1000 and 1001. Each does nothing, or
// draws an empty frame, once the game is gone.
[[nodiscard]] Motion::Driver::AdventureHooks adventure_hooks(std::weak_ptr<Adventure::Game> game,
                                                             const void* owner);

inline constexpr char kHostMotionNeedsGeneration[] = "prepared motion generation required";

// The motion host of one skin generation, made by the skin controller for a
// prepared generation that carries motion. It runs the skin's motion runtime on
// its own millisecond clock (written by the controller), one timer deadline and
// one "picture changed" flag, queues typing events between controller turns and
// snapshots what every layer shows into frames. Main thread only.
class NativeHostMotion {
public:
    // Throws std::invalid_argument (kHostMotionNeedsGeneration) when the
    // generation carries no motion or `generation` is 0; the random device's
    // exception when it cannot be opened.
    NativeHostMotion(const PreparedNativeSkinGeneration& prepared, std::uint64_t generation,
                     std::uint64_t now_ms);
    ~NativeHostMotion();
    NativeHostMotion(const NativeHostMotion&) = delete;
    NativeHostMotion& operator=(const NativeHostMotion&) = delete;

    [[nodiscard]] std::uint64_t generation() const;
    [[nodiscard]] std::uint64_t clock() const;
    // The host's time in milliseconds, written before each call in.
    void set_clock(std::uint64_t now_ms);
    // True after a change until the next frame().
    [[nodiscard]] bool frame_changed() const;
    [[nodiscard]] Motion::Driver& driver();
    [[nodiscard]] const Motion::Driver& driver() const;

    // Layers on the "candidate" surface take the first flag, all others the
    // second; a layer whose control the prepared skin does not place never shows.
    void set_surface_visibility(bool candidate_shown, bool other_shown);
    // Runs the adventure's delivered store results, its load retry once due and
    // its step once due.
    void run_pending(std::uint64_t now_ms);
    // Hands the queued input events to the runtime, oldest first.
    void flush_input();
    // The earliest of the runtime's timer, the adventure game's step and its
    // load retry, in ms.
    [[nodiscard]] std::optional<std::uint64_t> next_deadline() const;
    void on_deadline();
    // A new frame of every layer; clears the frame-changed flag.
    [[nodiscard]] std::shared_ptr<const NativeSkinMotionFrame> frame();
    // Starts the skin's adventure game when it has one and none runs yet. Its
    // progress lives in `data_path`/adventure/<skin id>, the id being the
    // package's GUID, else the content's SHA-256. An empty `worker` is made.
    void activate_adventure(const std::filesystem::path& data_path,
                            std::shared_ptr<Ohos::NativeSerialWorker>& worker,
                            const std::shared_ptr<NativeSkinWake>& wake);

    // 0 hover and 1 press on the toolbar tool `value` (1-65535), 2 motion on or
    // off and 3 the next variant (`value` 0). True when handled; otherwise
    // nothing changes.
    [[nodiscard]] bool control(NativeMotionAction type, std::uint32_t value);
    // A click on a scene actor of one of this host's frames, acted on only when
    // the runtime still finds the same key at the point; false otherwise.
    [[nodiscard]] bool activate_scene_action(std::string_view surface,
                                             const NativeSceneAction& action);
    // Queues one input event ("key", "commit", "cancel", "blur", "tool_hover",
    // "tool_pressed") with its UTF-8 text for the next flush_input.
    void post_input(std::string event, std::string text);

    // The skin's adventure game while this host runs it; empty otherwise.
    [[nodiscard]] std::shared_ptr<Adventure::Game> adventure_game() const;

    // Each layer's eligibility, in the definition's layer order.
    [[nodiscard]] const std::vector<bool>& eligible_layers() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux
