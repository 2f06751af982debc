#pragma once

// The compositor's logical monitor layout, asked of Mutter's display
// configuration service on the user's session bus over a connection private
// to each query. The whole exchange has a budget and never throws: any
// failure, missing service, odd answer or time-out gives an empty list. Runs
// on the X thread, which it blocks for at most the budget.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sd_bus;
struct sd_bus_message;

namespace Tesselink::X11 {

// One logical monitor in the compositor's coordinates.
struct LogicalRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const LogicalRect&, const LogicalRect&) = default;
};

using DisplayConfigDeadline = std::chrono::steady_clock::time_point;

// What one query did on the bus; for tests and benchmarks.
struct DisplayConfigCounters {
    std::uint32_t connections = 0;  // bus connections started
    std::uint32_t calls = 0;        // method calls sent
};

inline constexpr std::chrono::milliseconds kDisplayConfigBudget{150};

// The logical monitors of the current state, in the answer's order; empty
// when no usable answer came within `budget`.
[[nodiscard]] std::vector<LogicalRect> query_logical_monitors(
    DisplayConfigCounters* counters = nullptr,
    std::chrono::microseconds budget = kDisplayConfigBudget);

// The unique name owning "org.gnome.Mutter.DisplayConfig", or empty.
[[nodiscard]] std::string ask_name_owner(sd_bus* bus, DisplayConfigDeadline deadline,
                                         DisplayConfigCounters* counters = nullptr);

// A GetCurrentState reply reduced to its logical rectangles; empty when the
// reply breaks any limit or the deadline passes while reading it.
[[nodiscard]] std::vector<LogicalRect> parse_current_state(sd_bus_message* reply,
                                                           DisplayConfigDeadline deadline);

// Reads one a{sv} map; "is-current" and "layout-mode" are read only when the
// matching output is given. False for a map that breaks the limits.
[[nodiscard]] bool read_properties(sd_bus_message* message, DisplayConfigDeadline deadline,
                                   std::optional<bool>* is_current,
                                   std::optional<std::uint32_t>* layout_mode);

}  // namespace Tesselink::X11
