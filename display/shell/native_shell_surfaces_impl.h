#pragma once

// The state behind NativeShellSurfaces. The port slots touch only the first group,
// under `mutex`; the rest belongs to the link thread.

#include <systemd/sd-bus.h>

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "display/shell/native_shell_surfaces.h"
#include "display/shell/shell_event_parser.h"
#include "display/shell/shell_pointer_state.h"
#include "display/shell/shell_protocol.h"
#include "display/shell/shell_surface_book.h"

namespace Tesselink::Linux {

class NativeHelperLauncher;
class NativeWaylandClipboard;

struct NativeShellSurfaces::Impl {
    Impl(HostSkinPublicationStore& store, Sink sink, Options options, ShellTestSeam seam = {});
    ~Impl();

    // Set at construction, read-only afterwards.
    HostSkinPublicationStore& store;
    Sink sink;
    Options options;
    ShellTestSeam seam;
    int wake_fd = -1;
    std::string session_id;

    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> dismissal_count{0};

    // Port slots and the link thread meet here.
    std::mutex mutex;
    ShellPending pending;  // guarded by mutex

    void wake_thread() const;

    // Link thread only from here on.

    // The link: the bus, the extension that answered Hello and what it said of the shell.
    sd_bus* bus = nullptr;
    sd_bus_slot* event_match = nullptr;
    sd_bus_slot* owner_match = nullptr;
    sd_bus_slot* hello_call = nullptr;
    bool hello_pending = false;
    bool poll_failed = false;                    // the thread ends through shutdown
    std::uint64_t next_hello_ns = 0;             // 0: at once
    std::optional<std::uint64_t> last_hello_ns;  // when the last Hello went out
    // Event signals past the rate: the pace's next free slot, and how many were
    // dropped (in all, and since the last line said so).
    std::uint64_t event_slot_ns = 0;
    std::uint64_t dropped_events = 0;
    std::uint64_t unreported_drops = 0;
    std::optional<std::uint64_t> drops_reported_ns;
    // Past the rate the Event match is dropped, so that the bus stops sending them,
    // until this time, and how many times that happened.
    std::optional<std::uint64_t> events_resume_ns;
    // What display reports change is published at a pace: a change that comes
    // sooner waits for its time, joined by any that follow it.
    bool display_publish_pending = false;
    std::uint64_t next_display_ns = 0;
    std::uint64_t event_pauses = 0;
    std::string extension_name;  // empty: link down
    std::string instance;
    std::array<std::string, 2> outputs{ShellProtocol::kDefaultOutput,
                                       ShellProtocol::kDefaultOutput};
    bool selection_motion = false;
    struct Area {
        std::int32_t x = 0, y = 0, width = 1280, height = 720;
    } area;

    // The books: every surface the extension knows, and the counters that name them.
    ShellSurfaceBook book;
    ShellSurfaceBook::Context context;  // session id, epochs, scales, held caret

    // The pair: the frame content updates are composed from, the pair being staged and
    // the candidate and toolbar surfaces on screen.
    std::optional<ShellFrameRequest> held_frame;
    struct StagingPair {
        std::shared_ptr<const HostSkinPublication> publication;
        ShellFrameRequest request;
        std::array<std::uint64_t, 2> tickets{};
    };
    std::optional<StagingPair> staging;
    std::array<std::uint64_t, 2> current{};  // ticket per role, 0: none

    // Menus and panels.
    std::uint64_t current_menu = 0;   // ticket, 0: none
    std::uint64_t current_panel = 0;  // ticket, 0: none
    // A panel that came while its surface awaited an answer; shown after the answer.
    std::optional<ShellPanelRequest> deferred_panel;
    // The work area of the last pointer report that named one; the next menu's.
    std::optional<Area> pointer_area;
    // Where the extension showed the toolbar at the last pointer report on it
    // (logical pixels), and the work area that report named: panels opened from the
    // toolbar stand by it.
    struct ToolbarSeen {
        double x = 0;
        double y = 0;
        std::optional<Area> work_area;
    };
    std::optional<ToolbarSeen> toolbar_seen;

    // The pointer: press, hover and drag, and what the compositions draw of them: the
    // toolbar's pressed widget (its hovered one is in `context`) and the candidate
    // window's hovered page button.
    ShellPointerState pointer;
    std::uint64_t pointer_revision = 0;
    std::int32_t pressed_toolbar_item = -1;
    std::int32_t hovered_page_button = 0;

    // Events the controller has not taken yet.
    std::deque<NativeSkinBackendEvent> queue;

    // Settings pages and screenshots.
    std::unique_ptr<NativeHelperLauncher> launcher;

    // Clipboard requests in flight, indexed by ShellClipboardOp; and the Wayland client
    // of direct copies.
    std::array<std::optional<ShellClipboardFlight>, 2> clipboard;
    std::unique_ptr<NativeWaylandClipboard> wayland_clipboard;

    [[nodiscard]] bool link_up() const { return !extension_name.empty(); }

    // The thread (shell_link.cpp).
    void link_loop();
    void turn();
    void open_bus();
    void close_bus();
    void send_hello();
    // A new owner of the extension's name is greeted, but never sooner after the
    // last Hello than a relink: a name taken and given up in a loop costs no flood.
    void greet_new_owner();
    // Whether one more Event signal may be handled now; false past the rate.
    [[nodiscard]] bool admit_event();
    bool match_events();
    void resume_events();
    void process_bus();
    void check_deadlines();
    [[nodiscard]] int poll_timeout_ms() const;
    void shutdown();
    // The steady clock in nanoseconds (the test seam's when it has one).
    [[nodiscard]] std::uint64_t now_ns() const;

    // Events towards the controller (shell_link.cpp).
    void emit(NativeSkinBackendEvent event);
    void deliver();
    void drop_link();

    // Bus handlers (user data: the Impl) and what they read (shell_link_events.cpp).
    static int on_hello_reply(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int on_event_signal(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int on_name_owner_changed(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int on_call_reply(sd_bus_message* message, void* userdata, sd_bus_error* error);
    void hello_reply(sd_bus_message* message);
    // The reply's JSON steps; JSON errors escape as the JSON library's exceptions.
    void accept_hello(std::string_view sender, std::string_view text);
    // JSON errors escape as the JSON library's exceptions.
    void handle_event_payload(std::size_t length, const char* text);
    void display_change(const nlohmann::json& report);
    void publish_display_paced();
    void apply_due_display();
    void surface_report(const ShellEventEnvelope& envelope, ShellSurface& surface,
                        std::size_t length, const char* text);

    // The turn's requests (shell_staging.cpp).
    void apply_requests();
    // Steps of a turn: the present, helper, retire and release requests, whether the
    // link is up or not; and the answers to what a link that is down cannot take.
    void apply_surface_requests(ShellPending& taken);
    void refuse_requests(ShellPending& taken);
    // Steps of a turn after the requests are taken: the stage, the pair's presentation
    // and the current surfaces' content updates.
    void stage_and_present(ShellPending& taken);
    // Answers a stage the link cannot take with a staging failure (kind 5).
    void refuse_stage(const HostSkinPublication& publication);

    // Surface calls and the surfaces' lives (shell_staging.cpp).
    [[nodiscard]] bool send_surface_call(ShellSurface& surface, const char* method);
    void begin_retire(ShellSurface& surface);
    void fail_surface(ShellSurface& surface);
    void report_retired(ShellSurface& surface);
    void finish_generation_retire();
    void retire_superseded();
    void publish_display();
    [[nodiscard]] NativeSkinBackendEvent make_surface_event(std::uint32_t kind,
                                                            const ShellSurface& surface,
                                                            bool flag) const;
    // A candidate or toolbar surface still shows what the current publication and the
    // held frame put there.
    [[nodiscard]] bool surface_in_place(const ShellSurface& surface) const;
    // Nothing reached the extension for the surface: it leaves the books.
    void discard_unsent(ShellSurface& surface);
    // An accepted Hello forgets the old link's surfaces (shell_link_events.cpp).
    void forget_all_surfaces();

    // Compositions of the candidate and toolbar surfaces (shell_composition.cpp).
    [[nodiscard]] bool compose_surface(ShellSurface& surface, const ShellFrameRequest& request);
    [[nodiscard]] bool compose_candidate(ShellSurface& surface, const ShellFrameRequest& request);
    [[nodiscard]] bool compose_toolbar(ShellSurface& surface, const ShellFrameRequest& request);
    [[nodiscard]] bool compose_with_seam(ShellSurface& surface, const ShellFrameRequest& request);
    // The target of a pointer interaction on `surface`, with a fresh interaction id (0
    // without randomness).
    [[nodiscard]] StampedHostIntent make_action(const ShellSurface& surface, std::int32_t code,
                                                std::int32_t value) const;
    // A selection motion no toolbar drag can take is refused through its cancel flag.
    static void refuse_selection_motion(std::optional<NativeSelectionMotion>& motion);

    // Menus (shell_menu_surface.cpp).
    void show_menu_surface(NativeMenuFrame frame);
    void refresh_menu(ShellSurface& surface);
    void close_menu_surface(ShellSurface& surface, std::uint64_t entry);
    // A menu-closed event without entry for a menu that will not be shown.
    void refuse_menu(std::uint64_t ticket);
    void apply_menu_requests(ShellPending& taken);
    void sweep_menus();
    [[nodiscard]] bool menu_preview_busy() const;

    // Panels (shell_panel_surface.cpp).
    void show_panel_surface(ShellPanelRequest request);
    // A panel opened from the toolbar moved beside the toolbar as last seen, inside
    // the work area; any other panel kept where its frame asks.
    void place_by_toolbar(NativePanelFrame& frame) const;
    // A panel event of code 8: the panel is closed, on screen or never shown.
    void report_panel_closed(std::uint64_t panel_ticket, std::uint64_t panel_revision);
    [[nodiscard]] bool render_panel(ShellSurface& surface);
    void apply_panel_requests(ShellPending& taken);
    void sweep_panels();

    // Pointer and key reports (shell_pointer.cpp).
    void pointer_report(ShellSurface& surface, const nlohmann::json& report);
    void key_report(ShellSurface& surface, const nlohmann::json& report);
    void handle_pointer(ShellSurface& surface, const std::string& action,
                        const nlohmann::json& report, double x, double y);
    void handle_menu_pointer(ShellSurface& surface, const std::string& action,
                             const nlohmann::json& report, double x, double y);
    void take_older_close_click(ShellPanelState& panel, const std::string& action,
                                std::int64_t button, std::int64_t hit);
    void handle_panel_pointer(ShellSurface& surface, const std::string& action,
                              const nlohmann::json& report, double x, double y);
    // The action under a device point of a candidate or toolbar surface, and the
    // toolbar item index there (-1 none).
    struct SurfaceHit {
        std::optional<StampedHostIntent> action;
        std::int32_t item = -1;
    };
    [[nodiscard]] SurfaceHit hit_surface(const ShellSurface& surface, std::int32_t dx,
                                         std::int32_t dy) const;
    void report_toolbar_highlight(const ShellSurface& surface, std::uint32_t value,
                                  std::int32_t item);
    // Toolbar hover and press by item index; the compositions and the tooltip read the
    // item's widget code.
    void set_toolbar_hover(const ShellSurface* toolbar, std::int32_t index);
    void set_toolbar_press(const ShellSurface* toolbar, std::int32_t index);
    void bump_pointer_revision();
    // "x", "y", "width", "height" of a report's work area; empty when out of range.
    [[nodiscard]] static std::optional<Area> read_work_area(const nlohmann::json& object);
    // A new pair is on screen, or the link went: no press, hover or drag survives.
    void forget_pointer(bool pair_presented);

    // The toolbar drag (shell_toolbar_drag.cpp). True when the report is consumed.
    // Remembers where the toolbar stands from a report's root and surface points.
    void note_toolbar_origin(const nlohmann::json& report, double x, double y);
    [[nodiscard]] bool track_toolbar_drag(ShellSurface& toolbar, const std::string& action,
                                          const nlohmann::json& report, double x, double y);
    void send_toolbar_position();
    void cancel_toolbar_drag();
    [[nodiscard]] bool drag_still_valid() const;
    // In every request turn while the link is up: binds or refuses the taken motion.
    void bind_selection_motion(std::optional<NativeSelectionMotion>& motion);
    void sync_drag_context();

    // Clipboard requests (shell_clipboard.cpp).
    void start_clipboard_request(ShellClipboardRequest request);
    void finish_clipboard_request(std::uint8_t operation, bool success, std::string text);
    // A history copy straight to the compositor; a client found broken is replaced
    // once.
    enum class DirectCopy { kCopied, kFailed, kNoDataControl };
    [[nodiscard]] DirectCopy copy_to_compositor(const std::string& text);
    // A result for a request that never got a slot of its own.
    void answer_clipboard_request(const ShellClipboardRequest& request, bool success,
                                  std::string text);
    void clipboard_report(const ShellSurface& surface, std::uint64_t revision,
                          const nlohmann::json& report);
    static int on_clipboard_reply(sd_bus_message* message, void* userdata, sd_bus_error* error);
    void check_clipboard_deadlines();
    void fail_clipboard_requests();
    // The clipboard's contribution to the poll: the Wayland descriptor and the
    // earliest moment the link thread must look again.
    [[nodiscard]] int clipboard_fd() const;
    [[nodiscard]] std::optional<std::uint64_t> clipboard_deadline() const;
    void serve_clipboard();
};

}  // namespace Tesselink::Linux
