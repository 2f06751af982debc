#pragma once

// Stand-ins for the subsystems the host does not have yet. Each gives main the
// least behaviour that lets the host start and type, with the narrow interface
// main uses, and is replaced where it stands when its subsystem arrives.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Tesselink::Linux::Seams {

// The X11 and GNOME Shell display backends plug in here: nothing is drawn, no thread runs.
class DisplayBackend {
public:
    [[nodiscard]] bool start() { return true; }
    void stop() {}
    void wake() {}
};

// The skin controller plugs in here (NativeHostSkinController): no panels, no deadlines.
class SkinController {
public:
    void tick(std::int64_t /*now_ms*/) {}
    [[nodiscard]] bool handle_panel_command(std::u16string_view /*line*/) { return false; }
    [[nodiscard]] std::optional<std::int64_t> next_deadline() const { return std::nullopt; }
    void stop() {}
};

}  // namespace Tesselink::Linux::Seams
