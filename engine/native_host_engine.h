#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "engine/engine_abilities.h"
#include "engine/input_engine.h"
#include "engine/zy_configuration.h"
#include "engine/zy_native_resources.h"

namespace Tesselink::Linux {

// Queues a task after a delay; false when refused.
using NativeScheduler = std::function<bool(std::chrono::milliseconds, std::function<void()>)>;

// Builds and initialises the host's engine session and installs its category
// dictionary source (over "dict" of the data root) and its daily-phrase reader.
// The engine comes with its modes and dictionaries abilities. An empty engine
// when the engine cannot be initialised or a source cannot be made (then one
// "Native Host: " line says which); nothing is thrown. `daily_phrases_changed`
// and `category_dictionaries_ready` are called from other threads and must only
// queue work. Main thread.
[[nodiscard]] Engine::NativeHostEngine create_native_host_engine(
    input_engine::ZyNativeResources resources, input_engine::ZyConfiguration configuration,
    const std::filesystem::path& data_root, std::function<void()> daily_phrases_changed,
    NativeScheduler schedule, std::function<void()> category_dictionaries_ready);

// The bare engine session with its abilities, not initialised and without the
// factory's sources: for tools, benchmarks and tests that drive the real engine.
[[nodiscard]] Engine::NativeHostEngine make_native_engine_session(
    input_engine::ZyNativeResources resources, input_engine::ZyConfiguration configuration);

// Switches between simplified (true) and traditional (false) output. False for
// an engine without the modes ability (null) or a refused change.
[[nodiscard]] bool set_engine_traditional_output(Engine::IEngineModes* modes, bool simplified);

}  // namespace Tesselink::Linux
