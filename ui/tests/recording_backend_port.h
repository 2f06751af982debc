#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ui/port/native_skin_backend_event.h"
#include "ui/port/native_skin_backend_port.h"

namespace Tesselink::Linux::Testing {

// A display backend for the tests of the controller, menus and panels. It records
// every call with its arguments, answers the operations that have a result from a
// script (true, or the default of the base for next_deadline, until told otherwise),
// and hands the events a test posts to the event sink from a thread of its own, in
// order, as a real backend does. Port operations and the script: any thread.
class RecordingBackendPort final : public NativeSkinBackendPort {
public:
    // One call, with the arguments its operation has; the others stay default.
    struct Call {
        std::string operation;
        std::shared_ptr<const HostSkinPublication> publication;  // stage
        NativeInputFrame frame;                                  // stage, present
        bool activated = false;
        NativeModeStatus mode_status;
        std::uint64_t revision = 0;  // present
        std::uint64_t token = 0;     // retire
        std::uint64_t candidate_epoch = 0;
        std::uint64_t toolbar_epoch = 0;
        bool interrupt = false;
        PlacementUpdate placement;
        std::optional<NativeSelectionMotion> motion;
        std::optional<NativeMenuFrame> menu;
        std::uint64_t ticket = 0;  // close_menu, navigate_menu
        std::uint32_t navigation = 0;
        int page = 0;
        std::optional<NativePanelFrame> panel;
        FrameAnchor anchor;                  // show_panel
        std::uint64_t panel_generation = 0;  // close_panel, copy_text, request_paste
        std::uint64_t panel_revision = 0;
        std::string text;  // copy_text
        bool copy_flag = false;
        std::uint64_t now = 0;  // expire_deadlines
    };

    using Sink = std::function<bool(NativeSkinBackendEvent)>;

    // The sink is called on the backend's own thread only.
    explicit RecordingBackendPort(Sink sink = {});
    // Delivers nothing further and joins the event thread.
    ~RecordingBackendPort() override;
    RecordingBackendPort(const RecordingBackendPort&) = delete;
    RecordingBackendPort& operator=(const RecordingBackendPort&) = delete;

    // The script. `answer` holds until changed; `answer_next` answers the next calls of
    // the operation, in order, before the standing answer applies again.
    void answer(const std::string& operation, bool result);
    void answer_next(const std::string& operation, std::vector<bool> results);
    void answer_deadline(std::optional<std::uint64_t> deadline);

    // Every call so far, oldest first, and the names alone.
    [[nodiscard]] std::vector<Call> calls() const;
    [[nodiscard]] std::vector<std::string> operations() const;
    void clear_calls();

    // Queues an event for the backend thread.
    void post(NativeSkinBackendEvent event);
    // Waits until every posted event reached the sink; the sink's answers so far, in
    // posting order. Empty answers for events posted without a sink.
    [[nodiscard]] std::vector<bool> wait_delivered();
    // The thread the sink is called on.
    [[nodiscard]] std::thread::id event_thread() const;

    bool stage(std::shared_ptr<const HostSkinPublication> publication, NativeInputFrame frame,
               bool activated, NativeModeStatus mode_status) override;
    void retire(std::uint64_t token, std::uint64_t candidate_epoch, std::uint64_t toolbar_epoch,
                bool interrupt) override;
    void present(NativeInputFrame frame, bool activated, NativeModeStatus mode_status,
                 std::uint64_t revision) override;
    void update_placement(PlacementUpdate update) override;
    void wake() override;
    bool start_selection_motion(NativeSelectionMotion motion) override;
    bool show_menu(NativeMenuFrame frame) override;
    void close_menu(std::uint64_t ticket) override;
    bool navigate_menu(std::uint64_t ticket, std::uint32_t navigation) override;
    bool open_settings_page(int page) override;
    bool start_screenshot() override;
    bool show_panel(const NativePanelFrame& frame, const FrameAnchor& anchor) override;
    void close_panel(std::uint64_t panel_generation) override;
    bool copy_text(std::string text, std::uint64_t panel_generation, std::uint64_t panel_revision,
                   bool copy_flag) override;
    bool request_paste(std::uint64_t panel_generation, std::uint64_t panel_revision) override;
    std::optional<std::uint64_t> next_deadline() override;
    void expire_deadlines(std::uint64_t now) override;

private:
    struct State;
    // Records the call and answers it from the script.
    bool record(Call call);

    std::shared_ptr<State> state_;
    std::thread events_;
};

// A sink handing each event to the controller `target` names; refused while it names
// none (before the controller is made and after it stops).
template <typename Controller>
RecordingBackendPort::Sink forward_to(std::atomic<Controller*>& target) {
    return [&target](NativeSkinBackendEvent event) {
        Controller* to = target.load();
        return to != nullptr && to->accept_backend_event(std::move(event));
    };
}

// What a display backend reports once both surfaces of `staged` are prepared: one
// staged event per role, with that role's ticket and a fresh resource, which is also
// left in `resources`.
[[nodiscard]] std::vector<NativeSkinBackendEvent> staged_answers(
    const HostSkinPublication& staged, const std::array<RoleTicket, 2>& tickets,
    std::array<SharedFlag, 2>& resources);
// What it reports once both surfaces of the published `live` show `frame`.
[[nodiscard]] std::vector<NativeSkinBackendEvent> applied_answers(const HostSkinPublication& live,
                                                                  const NativeInputFrame& frame);

}  // namespace Tesselink::Linux::Testing
