#pragma once

// The candidate window and the toolbar of each publication: the staged pair made
// and drawn unseen, the presented pair swapped in and redrawn for each frame and
// animation step, the window serials the display state publishes, and the roles
// released lately. Every surface the controller knows of ends in exactly one
// report. X thread only; failures are the two exceptions of the XCB layer.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "display/x11/native_focus_queries.h"
#include "display/x11/native_monitors.h"
#include "display/x11/native_surface_records.h"
#include "display/x11/native_x11_deferred_checks.h"
#include "display/x11/native_x11_pending.h"

namespace Tesselink::X11 {

class NativeDisplayPublisher;
class NativeEventOutbox;
class NativeFrameSequence;
class NativeX11Desktop;
class NativeX11Pointer;
class NativeX11Popups;
class NativeX11Tooltip;
class NativeXcbConnection;
struct NativeX11Counters;
struct NativeX11Screen;

class NativeX11Windows {
public:
    // What the windows read and report through: owned by the backend, outliving this.
    struct Scene {
        const Linux::HostSkinPublicationStore& store;
        bool panels_available;  // the toolbar offers its panel switch
        // A newer present the port recorded and frame-number lookups, under `mutex`.
        std::mutex& mutex;
        const NativeX11Pending& pending;
        NativeFrameSequence& frames;
        NativeX11Counters& counters;
        const std::unique_ptr<NativeXcbConnection>& connection;
        const NativeX11Screen& screen;
        NativeX11Desktop& desktop;
        NativeDisplayPublisher& publisher;  // the pointer's position, when no caret is known
        NativeEventOutbox& outbox;
        NativeX11Tooltip& tooltip;  // stands by the presented toolbar
        NativeX11Pointer& pointer;
        const NativeX11Popups& popups;  // the soft keyboard the candidate window avoids
    };
    // What the windows ask of the rest of the backend. All called on the X thread.
    struct Ports {
        // A window serial changed: the display state is published again.
        std::function<void()> publish_display;
        // The steady clock, in nanoseconds.
        std::function<std::uint64_t()> now_ns;
    };

    NativeX11Windows(Scene scene, Ports ports);
    ~NativeX11Windows();
    NativeX11Windows(const NativeX11Windows&) = delete;
    NativeX11Windows& operator=(const NativeX11Windows&) = delete;

    [[nodiscard]] NativeSurfacePair& presented() { return presented_; }
    [[nodiscard]] const NativeSurfacePair& presented() const { return presented_; }
    [[nodiscard]] const std::optional<NativeX11Pending::Present>& presented_frame() const {
        return presented_frame_;
    }
    // The serial a role's next window is made for; the display state carries it.
    [[nodiscard]] std::uint64_t serial(std::uint32_t role) const { return window_serial_[role]; }
    // The role of the presented pair, else of the staged pair, shown in `window`.
    [[nodiscard]] std::optional<NativeSurfaceRelease> role_of(std::uint32_t window) const;
    // When the next animation step or the settling round trip is due, if any.
    [[nodiscard]] std::optional<std::uint64_t> deadline() const;

    // A new connection: each role's next window is made for it.
    void reset_serials(std::uint64_t connection_number);
    // Keeps the frame the turn took over; the pointer's press survives it when the
    // toolbar stays as it was.
    void take_over_present(NativeX11Pending::Present&& record);
    void redraw_presented();
    // Makes and draws the staged pair unseen; a pair already staged fails the stage.
    void apply_stage(NativeX11Pending::Stage& stage);
    // Swaps the staged pair in under one server grab once its publication is current.
    void present_publication();
    // Answers a retirement the turn took: the staged pair of that publication goes,
    // and a stage of it taken in the same turn is answered by the retirement.
    void apply_retire(NativeX11Pending& taken);
    // Releases one role the controller asked for, or fails it when it is current.
    void drop_surface_role(const NativeSurfaceRelease& entry);
    void animation_tick();
    // Fails the presented roles whose deferred checks found an error.
    void settle_deferred_checks();
    // Moves the candidate window clear of a soft keyboard opened or moved since.
    void replace_candidate();
    // Redraws the presented pair with the presented frame, when both exist.
    void redraw_pair();
    // The settings program's window lost the focus or went away.
    void redraw_for_settings_focus();
    // Copies the animation state and the connection's request counts for other threads.
    void mirror_counters();

    // The connection failed: the pairs leave, for the teardown to report.
    struct Lost {
        NativeSurfacePair presented;
        NativeSurfacePair staged;
    };
    [[nodiscard]] Lost take_pairs();
    // A later release may still name a role of the connection just reset, or of
    // `current`, the publication the next connection rebuilds.
    void note_reset_connection();
    void keep_roles(const Linux::HostSkinPublication& current);
    // Keeps the kind-3 events of released roles, the newest four.
    void remember_released(std::vector<Linux::NativeSkinBackendEvent>&& events);

private:
    // The surfaces the last reset knew of, for the next connection to rebuild from.
    struct KeptRoles {
        std::uint64_t publication = 0;  // its generation, the id events carry
        std::uint64_t token = 0;
        std::array<Linux::RoleTicket, 2> tickets{};
        bool present = false;
    };

    void release(NativeSurfacePair& pair, bool report_generation);
    void fail_serial(std::uint32_t role);
    // A shown pair reports each surface as applied; with `only_changes`, only those
    // whose report differs from the last one (a new picture of the same frame
    // tells the controller nothing).
    void draw_pair(NativeSurfacePair& pair, const NativeX11Pending::Present& record, bool show,
                   bool rethrow, bool only_changes = false);
    [[nodiscard]] std::optional<Linux::NativeCandidateImage> compose_candidate(
        NativeSurfacePair& pair, const NativeX11Pending::Present& record, std::int32_t pressed);
    [[nodiscard]] PointerPosition place_candidate(const NativeSurfacePair& pair,
                                                  const NativeX11Pending::Present& record);
    void compose_toolbar(NativeSurfacePair& pair, const NativeX11Pending::Present& record);
    [[nodiscard]] bool toolbar_visible(const Linux::NativeHostPresentation& presentation,
                                       bool wanted);
    [[nodiscard]] NativeMonitor work_area(std::int32_t x, std::int32_t y);

    Scene scene_;
    Ports ports_;
    NativeSurfacePair staged_;
    NativeSurfacePair presented_;
    std::optional<NativeX11Pending::Present> presented_frame_;
    bool continues_interaction_ = false;  // the taken present keeps the pointer's press
    // The presented windows whose pictures went out without a round trip.
    NativeX11DeferredChecks deferred_;
    std::array<std::uint64_t, 2> window_serial_{};
    std::uint64_t window_resources_ = 0;  // surface windows made so far
    // The kind-3 events of roles released lately, oldest first, at most four.
    std::vector<Linux::NativeSkinBackendEvent> released_;
    std::uint64_t last_reset_connection_ = 0;
    KeptRoles kept_roles_;
};

}  // namespace Tesselink::X11
