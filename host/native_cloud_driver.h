#pragma once

#include <cstdint>
#include <optional>

namespace Tesselink {
class IInputEngine;
}

namespace Tesselink::Linux {

// Drives cloud candidates for the runtime's engine: watches the engine's cloud
// question, debounces and starts queries, and hands their answers back to the engine.
// Main thread only; the query threads wake the loop through the driver's own wake.
class INativeCloudDriver {
public:
    virtual ~INativeCloudDriver() = default;
    // Ends the request; later answers of it are dropped.
    virtual void cancel(IInputEngine& engine) = 0;
    // Re-reads the engine's question; true when it changed and a request was armed.
    [[nodiscard]] virtual bool update(IInputEngine& engine, std::int64_t now_ns) = 0;
    // Hands the current answers to the engine; true when it did.
    [[nodiscard]] virtual bool apply_results(IInputEngine& engine) = 0;
    // Starts an armed request whose deadline has passed; true when something changed.
    [[nodiscard]] virtual bool poll(IInputEngine& engine, std::int64_t now_ns) = 0;
    // 0 stays 0; otherwise 1 while a request is armed or running, 4 after a failure,
    // else the code.
    [[nodiscard]] virtual std::int32_t frame_state(std::int32_t code) = 0;
    // The debounce deadline while a request is armed.
    [[nodiscard]] virtual std::optional<std::int64_t> armed_deadline() = 0;
};

}  // namespace Tesselink::Linux
