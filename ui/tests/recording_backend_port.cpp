/*
 * Port operations pack their arguments into a Call and pass it to record, which logs it and picks
 * the answer from the script. Posted events take another path: post queues them, and a thread
 * started by the constructor hands them one at a time to the sink and keeps its answers. Both
 * paths share one State under one mutex, with one condition variable for the event thread,
 * wait_delivered and event_thread. A script has to be set before the calls it should affect,
 * because record answers at once. Two free functions build the event pairs a test can post for
 * staged and applied surfaces.
 */
#include "ui/tests/recording_backend_port.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "skin/native_host_presentation.h"

namespace Tesselink::Linux::Testing {
namespace {

RecordingBackendPort::Call named(std::string operation) {
    RecordingBackendPort::Call call;
    call.operation = std::move(operation);
    return call;
}

}  // namespace

// The event thread holds its own shared pointer to this, so its loop works on State and never
// touches the port object.
struct RecordingBackendPort::State {
    Sink sink;  // backend thread only

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;
    std::map<std::string, bool> standing;
    std::map<std::string, std::deque<bool>> next;
    std::optional<std::uint64_t> deadline;
    std::deque<NativeSkinBackendEvent> pending;
    std::size_t posted = 0;
    std::size_t delivered = 0;
    std::vector<bool> answers;
    std::thread::id thread;
    bool stopping = false;
};

RecordingBackendPort::RecordingBackendPort(Sink sink) : state_(std::make_shared<State>()) {
    // The sink has to be in place before the thread starts, because the thread reads it without
    // the lock.
    state_->sink = std::move(sink);
    events_ = std::thread([state = state_] {
        std::unique_lock lock(state->mutex);
        state->thread = std::this_thread::get_id();
        // Wakes a caller of event_thread that asked before the id was stored.
        state->changed.notify_all();
        while (true) {
            state->changed.wait(lock, [&] { return state->stopping || !state->pending.empty(); });
            // Checked before the queue is used, so events still pending at shutdown are dropped
            // rather than delivered.
            if (state->stopping) return;
            NativeSkinBackendEvent event = std::move(state->pending.front());
            state->pending.pop_front();
            // The mutex is not recursive: a sink that calls post or a port operation would lock
            // itself out if it were still held.
            lock.unlock();
            // The sink runs without the lock, as a backend calls it.
            const std::optional<bool> answer =
                state->sink ? std::optional<bool>(state->sink(std::move(event))) : std::nullopt;
            lock.lock();
            if (answer) state->answers.push_back(*answer);
            // Counted even without a sink, otherwise wait_delivered would never return for such
            // events. It follows the sink call, so a waiter finds the sink's work finished.
            ++state->delivered;
            state->changed.notify_all();
        }
    });
}

RecordingBackendPort::~RecordingBackendPort() {
    {
        // Setting the flag under the mutex keeps the event thread from testing it, missing the
        // notification and then sleeping for good, which would leave join waiting forever.
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    // A sink call in progress runs to its end first, so whatever the sink refers to must outlive
    // this port.
    events_.join();
}

void RecordingBackendPort::answer(const std::string& operation, bool result) {
    std::lock_guard lock(state_->mutex);
    state_->standing[operation] = result;
}

void RecordingBackendPort::answer_next(const std::string& operation, std::vector<bool> results) {
    std::lock_guard lock(state_->mutex);
    // Appends, so unused results of an earlier call come first: {true} followed by {false, true}
    // answers true, false, true.
    auto& queue = state_->next[operation];
    queue.insert(queue.end(), results.begin(), results.end());
}

void RecordingBackendPort::answer_deadline(std::optional<std::uint64_t> deadline) {
    std::lock_guard lock(state_->mutex);
    state_->deadline = deadline;
}

std::vector<RecordingBackendPort::Call> RecordingBackendPort::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

std::vector<std::string> RecordingBackendPort::operations() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> names;
    names.reserve(state_->calls.size());
    for (const Call& call : state_->calls) names.push_back(call.operation);
    return names;
}

void RecordingBackendPort::clear_calls() {
    std::lock_guard lock(state_->mutex);
    state_->calls.clear();
}

void RecordingBackendPort::post(NativeSkinBackendEvent event) {
    {
        std::lock_guard lock(state_->mutex);
        state_->pending.push_back(std::move(event));
        // Raised in the same locked step as the push, so wait_delivered can't see equal counts
        // while this event is still queued.
        ++state_->posted;
    }
    state_->changed.notify_all();
}

// Returns at once when nothing was posted. Calling it from the sink would block forever, since the
// event being handled counts as delivered only after the sink returns.
std::vector<bool> RecordingBackendPort::wait_delivered() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->delivered == state_->posted; });
    return state_->answers;
}

std::thread::id RecordingBackendPort::event_thread() const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->thread != std::thread::id(); });
    return state_->thread;
}

// Logs the call and takes its answer under one lock, so with several calling threads the log order
// matches the order in which one-shot answers are used up. With a standing false and {true, false}
// queued for an operation, three calls give true, false, false; an operation with no script gives
// true.
bool RecordingBackendPort::record(Call call) {
    std::lock_guard lock(state_->mutex);
    const std::string operation = call.operation;
    state_->calls.push_back(std::move(call));
    auto& queued = state_->next[operation];
    if (!queued.empty()) {
        const bool result = queued.front();
        queued.pop_front();
        return result;
    }
    const auto standing = state_->standing.find(operation);
    return standing == state_->standing.end() || standing->second;
}

// The log shares ownership of the publication, which therefore lives at least as long as the
// logged call.
bool RecordingBackendPort::stage(std::shared_ptr<const HostSkinPublication> publication,
                                 NativeInputFrame frame, bool activated,
                                 NativeModeStatus mode_status) {
    Call call = named("stage");
    call.publication = std::move(publication);
    call.frame = std::move(frame);
    call.activated = activated;
    call.mode_status = mode_status;
    return record(std::move(call));
}

void RecordingBackendPort::retire(std::uint64_t token, std::uint64_t candidate_epoch,
                                  std::uint64_t toolbar_epoch, bool interrupt) {
    Call call = named("retire");
    call.token = token;
    call.candidate_epoch = candidate_epoch;
    call.toolbar_epoch = toolbar_epoch;
    call.interrupt = interrupt;
    record(std::move(call));
}

void RecordingBackendPort::present(NativeInputFrame frame, bool activated,
                                   NativeModeStatus mode_status, std::uint64_t revision) {
    Call call = named("present");
    call.frame = std::move(frame);
    call.activated = activated;
    call.mode_status = mode_status;
    call.revision = revision;
    record(std::move(call));
}

void RecordingBackendPort::update_placement(PlacementUpdate update) {
    Call call = named("update_placement");
    call.placement = update;
    record(std::move(call));
}

void RecordingBackendPort::wake() {
    record(named("wake"));
}

bool RecordingBackendPort::start_selection_motion(NativeSelectionMotion motion) {
    Call call = named("start_selection_motion");
    call.motion = std::move(motion);
    return record(std::move(call));
}

bool RecordingBackendPort::show_menu(NativeMenuFrame frame) {
    Call call = named("show_menu");
    call.menu = std::move(frame);
    return record(std::move(call));
}

void RecordingBackendPort::close_menu(std::uint64_t ticket) {
    Call call = named("close_menu");
    call.ticket = ticket;
    record(std::move(call));
}

bool RecordingBackendPort::navigate_menu(std::uint64_t ticket, std::uint32_t navigation) {
    Call call = named("navigate_menu");
    call.ticket = ticket;
    call.navigation = navigation;
    return record(std::move(call));
}

bool RecordingBackendPort::open_settings_page(int page) {
    Call call = named("open_settings_page");
    call.page = page;
    return record(std::move(call));
}

bool RecordingBackendPort::start_screenshot() {
    return record(named("start_screenshot"));
}

bool RecordingBackendPort::show_panel(const NativePanelFrame& frame, const FrameAnchor& anchor) {
    Call call = named("show_panel");
    call.panel = frame;
    call.anchor = anchor;
    return record(std::move(call));
}

void RecordingBackendPort::close_panel(std::uint64_t panel_generation) {
    Call call = named("close_panel");
    call.panel_generation = panel_generation;
    record(std::move(call));
}

bool RecordingBackendPort::copy_text(std::string text, std::uint64_t panel_generation,
                                     std::uint64_t panel_revision, bool copy_flag) {
    Call call = named("copy_text");
    call.text = std::move(text);
    call.panel_generation = panel_generation;
    call.panel_revision = panel_revision;
    call.copy_flag = copy_flag;
    return record(std::move(call));
}

bool RecordingBackendPort::request_paste(std::uint64_t panel_generation,
                                         std::uint64_t panel_revision) {
    Call call = named("request_paste");
    call.panel_generation = panel_generation;
    call.panel_revision = panel_revision;
    return record(std::move(call));
}

std::optional<std::uint64_t> RecordingBackendPort::next_deadline() {
    // record locks and releases the mutex itself, so the lock below has to come after it. Its
    // yes/no answer is ignored: only answer_deadline decides the result.
    record(named("next_deadline"));
    std::lock_guard lock(state_->mutex);
    return state_->deadline;
}

void RecordingBackendPort::expire_deadlines(std::uint64_t now) {
    Call call = named("expire_deadlines");
    call.now = now;
    record(std::move(call));
}

// Role indexes both arrays, 0 for the candidate and 1 for the toolbar, as in applied_answers.
// Earlier entries of resources are replaced.
std::vector<NativeSkinBackendEvent> staged_answers(const HostSkinPublication& staged,
                                                   const std::array<RoleTicket, 2>& tickets,
                                                   std::array<SharedFlag, 2>& resources) {
    std::vector<NativeSkinBackendEvent> events;
    for (std::uint32_t role = 0; role < 2; ++role) {
        NativeSkinBackendEvent event;
        event.kind = NativeSkinBackendEvent::kStaged;
        event.token = staged.token;
        event.generation = staged.generation;
        event.role = role;
        event.ticket = tickets[role];
        resources[role] = make_shared_flag(true);
        event.resource = resources[role];
        events.push_back(std::move(event));
    }
    return events;
}

// Takes the tickets and resources already stored in live, so those have to be filled in first, and
// live.presentation must not be null because it is dereferenced. Both roles get an anchor composed
// from the same presentation and frame.
std::vector<NativeSkinBackendEvent> applied_answers(const HostSkinPublication& live,
                                                    const NativeInputFrame& frame) {
    std::vector<NativeSkinBackendEvent> events;
    for (std::uint32_t role = 0; role < 2; ++role) {
        NativeSkinBackendEvent event;
        event.kind = NativeSkinBackendEvent::kApplied;
        event.generation = live.generation;
        event.role = role;
        event.ticket = role == 0 ? live.candidate_ticket : live.toolbar_ticket;
        event.anchor = compose_frame_anchor(*live.presentation, frame);
        event.resource = role == 0 ? live.candidate_resource : live.toolbar_resource;
        events.push_back(std::move(event));
    }
    return events;
}

}  // namespace Tesselink::Linux::Testing
