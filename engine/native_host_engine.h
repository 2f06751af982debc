#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "engine/input_engine.h"
#include "engine/zy_configuration.h"
#include "engine/zy_native_resources.h"

namespace Tesselink::Linux {

// Queues a task after a delay; false when refused.
using NativeScheduler = std::function<bool(std::chrono::milliseconds, std::function<void()>)>;

// Builds and initialises the host's engine session and installs its category
// dictionary source (over "dict" of the data root) and its daily-phrase reader.
// Null when the engine cannot be initialised; then neither source exists.
// `daily_phrases_changed` and `category_dictionaries_ready` are called from
// other threads and must only queue work. Exceptions of the two sources leave
// the factory; the half-wired session is destroyed. Main thread.
[[nodiscard]] std::unique_ptr<IInputEngine> create_native_host_engine(
    input_engine::ZyNativeResources resources, input_engine::ZyConfiguration configuration,
    const std::filesystem::path& data_root, std::function<void()> daily_phrases_changed,
    NativeScheduler schedule, std::function<void()> category_dictionaries_ready);

// Switches between simplified (true) and traditional (false) output. False for
// a null engine, one that is not the engine session, or a refused change.
[[nodiscard]] bool set_engine_traditional_output(IInputEngine* engine, bool simplified);

}  // namespace Tesselink::Linux
