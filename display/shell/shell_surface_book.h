#pragma once

// The surfaces the link thread keeps on the extension's books, how one is made (at
// most eight live at once) and the JSON document that describes one to the
// extension. Link thread only; the alive flags are shared with the controller.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/anchor_body.h"
#include "common/frame_anchor.h"
#include "common/native_pixel_image.h"
#include "common/shared_flag.h"
#include "skin/candidate_painter.h"
#include "skin/native_highlight_glide.h"
#include "skin/toolbar_drawing.h"
#include "ui/port/host_skin_publication.h"
#include "ui/port/menu_scroll.h"
#include "ui/port/native_menu_frame.h"
#include "ui/port/native_panel_frame.h"

struct sd_bus_slot;

namespace Tesselink::Linux {

namespace ShellRole {
inline constexpr std::uint32_t kCandidate = 0;
inline constexpr std::uint32_t kToolbar = 1;
inline constexpr std::uint32_t kMenu = 2;
inline constexpr std::uint32_t kPanel = 3;
}  // namespace ShellRole

// The budget of live surfaces of all roles together.
inline constexpr std::size_t kShellSurfaceBudget = 8;
inline constexpr char kShellBudgetExceeded[] = "Shell resource budget exceeded";

// One toolbar item as the toolbar composition lists it.
struct ShellToolbarItem {
    std::int32_t left = 0;  // device pixels within the toolbar surface
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::int32_t id = 0;  // the status-bar widget code
    std::u16string tooltip;
    std::int32_t code = 0;        // the toolbar item; -1 edit, -2 the skin's own
    std::int32_t skin_item = -1;  // the skin's own item, for code -2
    bool available = false;       // a click on it can act
};

// What a panel surface says of its panel.
struct ShellPanelDescription {
    std::uint32_t kind = 0;
    std::uint64_t ticket = 0;  // the panel frame's generation
    std::uint64_t revision = 0;
    std::string title;  // UTF-8
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool stay_on_top = false;
};

// What a menu surface holds: the menu and its interaction state.
struct ShellMenuState {
    NativeMenuFrame frame;
    UI::MenuScroll scroll;
    bool rerender = false;  // a new image is due once the surface may be sent again
    bool ended = false;     // its one menu-closed event has gone out
};

// What a panel surface holds: the panel and the pointer state drawn on it.
struct ShellPanelState {
    NativePanelFrame frame;          // laid out against the surface's frame anchor
    bool frame_texts_valid = false;  // checked once per frame, not on every redraw
    std::int64_t hovered = 0;        // item ids; 0 none
    std::int64_t pressed = 0;
    bool dirty = false;  // hover or press changed: a new image is due
};

// One surface. Fields 1-8 of the identity travel in events.
struct ShellSurface {
    std::uint32_t role = ShellRole::kCandidate;
    std::uint64_t retire_generation = 0;  // the publication's token word; 0 for menus and panels
    std::uint64_t generation = 0;         // the publication's id, the menu or the panel ticket
    double scale = 1.0;
    std::uint64_t ticket = 0;
    std::uint64_t display_epoch = 0;
    std::uint64_t link_epoch = 0;
    std::uint8_t identity_flag = 0;
    SharedFlag alive;
    std::shared_ptr<const HostSkinPublication> publication;
    FrameAnchor frame_anchor;
    // The toolbar composition's items; engaged while the toolbar has content.
    std::optional<std::vector<ShellToolbarItem>> toolbar_items;
    NativePixelImage image;
    // What the last composition drew, kept for hit tests and the tooltip.
    std::optional<NativeCandidateImage> candidate_content;
    std::optional<NativeToolbarImage> toolbar_content;
    // The candidate window's highlight glide, kept between compositions while nothing
    // dismissed the window; `cache_dismissals` is the dismissal count it was kept at.
    std::optional<NativeHighlightGlide> split_cache;
    std::uint64_t cache_dismissals = 0;
    // Steady-clock time at which an animated candidate window is drawn again.
    std::optional<std::uint64_t> refresh_at_ns;
    std::optional<std::array<std::int32_t, 2>> menu_origin;  // device pixels
    std::optional<ShellPanelDescription> panel;
    std::unique_ptr<ShellMenuState> menu;          // role 2
    std::unique_ptr<ShellPanelState> panel_state;  // role 3

    // Call state.
    std::string last_document;
    sd_bus_slot* call_slot = nullptr;
    std::string last_method;
    bool staged = false;
    bool shown = false;
    bool retiring = false;
    bool awaiting_answer = false;
    bool visible = false;
    bool selection_pixels = false;
    std::uint64_t sent_revision = 0;
    std::uint64_t shown_revision = 0;
    std::array<std::uint64_t, 3> retire_revisions{};
    std::size_t retire_count = 0;
    std::uint64_t answer_deadline_ns = 0;
    std::uint64_t frame_revision = 0;
    std::uint64_t pointer_revision = 0;

    ShellSurface() = default;
    ShellSurface(const ShellSurface&) = delete;
    ShellSurface& operator=(const ShellSurface&) = delete;
    ~ShellSurface();  // releases the call slot
};

// A transparent 1 x 1 picture.
[[nodiscard]] NativePixelImage blank_shell_image();

// The caret of the frame the link holds, as "anchor" describes it.
struct ShellHeldCaret {
    AnchorBody caret;
};

// The toolbar position the link knows (logical pixels).
struct ShellToolbarPosition {
    double x = 0;
    double y = 0;
    bool dragging = false;
};

// The surface map and the counters that name surfaces and documents.
class ShellSurfaceBook {
public:
    using Map = std::map<std::uint64_t, std::unique_ptr<ShellSurface>>;

    // Read when a surface is made or described.
    struct Context {
        std::string session_id;
        std::uint64_t link_epoch = 0;
        std::array<std::uint64_t, 2> display_epoch{};  // candidate, toolbar
        std::array<double, 2> scale{1.0, 1.0};
        std::optional<ShellHeldCaret> held_caret;
        std::optional<ShellToolbarPosition> toolbar_position;
        std::int32_t hovered_toolbar_item = -1;
        bool toolbar_dragging = false;  // a drag record is active
    };

    // Eight surfaces exist: a new one would exceed the budget.
    [[nodiscard]] bool full() const { return surfaces_.size() >= kShellSurfaceBudget; }
    // Throws std::runtime_error kShellBudgetExceeded when the book is full; the map is
    // then unchanged.
    ShellSurface& create_surface(const Context& context, std::uint32_t role,
                                 std::uint64_t generation, std::uint64_t retire_generation);

    // The document of one surface; uses up one revision. Throws std::out_of_range for a
    // role above 3.
    [[nodiscard]] nlohmann::json describe_surface(const Context& context,
                                                  const ShellSurface& surface);
    // The revision the next document takes would overflow.
    [[nodiscard]] bool revisions_exhausted() const { return revision_ == UINT64_MAX; }

    [[nodiscard]] Map& surfaces() { return surfaces_; }
    [[nodiscard]] const Map& surfaces() const { return surfaces_; }
    [[nodiscard]] ShellSurface* find(std::uint64_t ticket);
    [[nodiscard]] const ShellSurface* find(std::uint64_t ticket) const;
    [[nodiscard]] std::uint64_t revision() const { return revision_; }
    [[nodiscard]] std::uint64_t last_ticket() const { return next_ticket_; }

private:
    Map surfaces_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t revision_ = 0;
};

// A document as the extension reads it: compact, keys in byte order, UTF-8 unescaped,
// doubles in their shortest exact form (1.0 as "1.0").
[[nodiscard]] std::string dump_shell_document(const nlohmann::json& document);

}  // namespace Tesselink::Linux
