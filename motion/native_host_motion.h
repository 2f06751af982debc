#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "motion/runtime/motion_driver.h"
#include "ui/port/native_panel_records.h"
#include "ui/port/native_skin_backend_event.h"

namespace Tesselink::Ohos {
class NativeSerialWorker;
}

namespace Tesselink::Linux {
class NativeSkinWake;
struct NativeSkinMotionFrame;
struct PreparedNativeSkinGeneration;
}  // namespace Tesselink::Linux

namespace Tesselink::Linux {

// The motion host of one skin generation, made by the skin controller for a prepared
// generation that carries motion. This one keeps the motion's state and visibility and
// snapshots them into frames; it runs no timers and no adventure game. Main thread only.
class NativeHostMotion {
public:
    // The generation must carry motion resources.
    NativeHostMotion(const PreparedNativeSkinGeneration& prepared, std::uint64_t generation,
                     std::uint64_t now);
    ~NativeHostMotion();
    NativeHostMotion(const NativeHostMotion&) = delete;
    NativeHostMotion& operator=(const NativeHostMotion&) = delete;

    [[nodiscard]] std::uint64_t generation() const;
    [[nodiscard]] std::uint64_t clock() const;
    void set_clock(std::uint64_t now);
    // True after a change until the next frame().
    [[nodiscard]] bool frame_changed() const;
    [[nodiscard]] Motion::Driver& driver();
    [[nodiscard]] const Motion::Driver& driver() const;

    // Layers on the "candidate" surface take the first flag, all others the second.
    void set_surface_visibility(bool candidate, bool others);
    void run_pending(std::uint64_t now);
    // Hands the queued input events to the driver, in order.
    void flush_input();
    [[nodiscard]] std::optional<std::uint64_t> next_deadline() const;
    void on_deadline();
    // A new frame of every layer; clears the frame-changed flag.
    [[nodiscard]] std::shared_ptr<const NativeSkinMotionFrame> frame();
    // Starts the skin's adventure game when it has one.
    void activate_adventure(const std::filesystem::path& data_path,
                            std::shared_ptr<Ohos::NativeSerialWorker>& worker,
                            const std::shared_ptr<NativeSkinWake>& wake);

    // 0 hover and 1 press on the toolbar tool `value` (1-65535), 2 motion on or off,
    // 3 the next variant. True when handled.
    [[nodiscard]] bool control(NativeMotionAction action, std::uint32_t value);
    // A click on a scene of this generation's frames; ignored otherwise.
    [[nodiscard]] bool activate_scene_action(std::string_view surface,
                                             const NativeSceneAction& action);
    // Queues one input event ("key", "commit", "cancel", "blur") for the driver.
    void post_input(std::string event, std::string text);

    // The input events the driver has taken, oldest first.
    [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& delivered_input() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux
