/*
 * Connects host events, the drawing session, the recogniser's worker and the ledger of commits. A
 * finished stroke changes the session key, which withdraws the old recognition and submits a new
 * request; poll later takes the worker's events and hands them to the session, which drops those
 * whose key no longer fits. A click on a candidate becomes a ledger request plus an action for the
 * host, and on_commit_result brings the answer back. Visible changes move view_revision, and
 * clicks aimed at another revision are ignored. Events do nothing until open has succeeded.
 */
#include "panels/handwriting/native_handwriting_panel.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "panels/handwriting/commit_ledger.h"
#include "panels/handwriting/handwriting_panel_view.h"
#include "ui/port/surface_scale.h"

namespace Tesselink::Linux {
namespace {

using Handwriting::CommitOutcome;
using Handwriting::CommitRequest;
using Handwriting::CommitResult;
using Handwriting::Identity;
using Handwriting::RecognitionStatus;
using Handwriting::SessionState;
using Handwriting::StrokePoint;
using Handwriting::WorkerEvent;

constexpr std::uint64_t kMaxCounter = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kWorkerPollMs = 16;
constexpr std::uint32_t kEscape = 0xff1b;
// Asks the user to check the target and click the candidate again; shown after a refusal that left
// the candidates in place.
constexpr const char* kRefusedMessage = "未能输入，请确认目标后再次点击候选";

// Process-wide record for the tests, shared by all panels; the mutex guards its fields.
struct ConstructionSeam {
    std::mutex mutex;
    int constructions = 0;
    std::optional<std::string> failure;
    std::optional<NativeHandwritingPanel::Construction> last;
    std::optional<NativeHandwritingPanel::Target> last_target;
};

ConstructionSeam& seam() {
    static ConstructionSeam instance;
    return instance;
}

Identity instance_identity(std::uint64_t high, std::uint64_t low) {
    Identity id{};
    std::memcpy(id.data(), &high, sizeof high);
    std::memcpy(id.data() + sizeof high, &low, sizeof low);
    return id;
}

// Tests before adding, because the sum itself would wrap: with a ten below the maximum and b at
// 16, the result is the maximum and not 5.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > kMaxCounter - b ? kMaxCounter : a + b;
}

// 16 random bytes; all zero when the source fails or gives nothing.
Identity draw_request_id(const RandomBytesSource& source) {
    Identity id{};
    if (!source) return id;
    std::size_t filled = 0;
    // The source may give fewer bytes than asked, say 10 and then 6, so the loop goes on until all
    // 16 are in. An interrupted call is repeated; any other failure throws away the part already
    // filled, so a half-random id never leaves this function.
    while (filled < id.size()) {
        const long got = source(id.data() + filled, id.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || static_cast<std::size_t>(got) > id.size() - filled) return Identity{};
        filled += static_cast<std::size_t>(got);
    }
    return id;
}

bool inside_drawing_area(double x, double y) {
    using namespace HandwritingLayout;
    return x >= kAreaLeft && x < kAreaRight && y >= kAreaTop && y < kAreaBottom;
}

}  // namespace

struct NativeHandwritingPanel::Impl {
    Impl(const Identity& instance, Handwriting::ModelInfo model,
         Handwriting::BackendFactory factory, Handwriting::WorkerTiming timing)
        : session(instance),
          ledger(session),
          model_info(std::move(model)),
          worker(std::move(factory), timing) {}

    // Declared in this order: the ledger is bound to the session, and the worker's
    // thread is joined before either goes.
    Handwriting::PanelSession session;
    Handwriting::CommitLedger ledger;
    Handwriting::ModelInfo model_info;
    Handwriting::Worker worker;
    // A false written by any holder of the flag makes is_active fail, and the next poll then
    // closes a session that is still running.
    SharedFlag alive;
    // Generation of the current opening, 0 while closed; events stamped with another generation
    // are ignored.
    std::uint64_t open_stamp = 0;
    // Survives close, so that a generation cannot serve for a second opening.
    std::uint64_t last_open_stamp = 0;
    // Not restarted by open, so a click aimed at a frame of an earlier opening does not match a
    // later one.
    std::uint64_t view_revision = 0;
    std::uint64_t open_time = 0;
    std::uint64_t latest_time = 0;
    std::uint64_t commit_time = 0;
    bool dark = false;
    double scale = 1.0;
    std::string message;  // overrides the status line while not empty

    RandomBytesSource random = kernel_random_bytes();
    Construction construction;
    std::optional<Target> target;

    [[nodiscard]] bool is_active() const {
        return open_stamp != 0 && flag_set(alive) && session.state != SessionState::idle;
    }

    // At the end of its range the revision turns the panel off instead of wrapping.
    void bump_view_revision() {
        if (view_revision == kMaxCounter) {
            if (alive) alive->store(false);
            return;
        }
        ++view_revision;
    }

    // Scales the offset within the area to canvas units, so a point halfway across gives half of
    // kCanvasWidth. Clamping holds a stroke that leaves the area at the canvas edge; the session
    // refuses points outside the canvas. Time counts from the opening because a float holds every
    // whole millisecond only up to 16,777,216, about 4.7 hours.
    [[nodiscard]] StrokePoint to_canvas_point(const NativePanelEvent& event) const {
        using namespace HandwritingLayout;
        const double x = (event.x - kAreaLeft) * kCanvasWidth / kAreaWidth;
        const double y = (event.y - kAreaTop) * kCanvasHeight / kAreaHeight;
        return {static_cast<float>(std::clamp(x, 0.0, kCanvasWidth)),
                static_cast<float>(std::clamp(y, 0.0, kCanvasHeight)),
                static_cast<float>(event.time - open_time), false};
    }

    // To be called once the drawing has changed. Withdraw comes before submit because both use the
    // same new key. make_recognition_request gives nothing without finished strokes or a ready
    // model, so undoing the only stroke submits no request.
    void restart_recognition(bool finished) {
        message.clear();
        (void)worker.withdraw(session.key);
        if (finished) {
            if (auto request = session.make_recognition_request()) {
                (void)worker.submit(*std::move(request));
            }
        }
        bump_view_revision();
    }

    void close() {
        if (alive) alive->store(false);
        if (session.state != SessionState::idle) {
            // The worker is told first, because a session reset wipes the target id from the key
            // it was opened with.
            worker.close(session.key);
            (void)ledger.end_session();
            bump_view_revision();
        }
        alive.reset();
        open_stamp = 0;
        message.clear();
    }

    NativePanelAction pointer(const NativePanelEvent& event);
    NativePanelAction command(const NativePanelEvent& event);
    NativePanelAction choose(std::size_t index);
    bool apply_worker_event(const WorkerEvent& event);
};

NativePanelAction NativeHandwritingPanel::Impl::pointer(const NativePanelEvent& event) {
    // An event from before the opening is dropped, which also keeps the unsigned subtraction in
    // to_canvas_point from wrapping.
    if (event.time < open_time || !std::isfinite(event.x) || !std::isfinite(event.y)) return {};
    // A press counts whatever revision it was aimed at: strokes and recognitions move
    // the revision while the pen is up, and the drawing area never moves with it.
    if (event.kind == NativePanelEvent::kPointerPress && !inside_drawing_area(event.x, event.y)) {
        return {};
    }
    // Without a stroke in progress, a move (a desktop that reports hovering, GNOME
    // Shell) or the release of a refused press moves no pen: the session and its
    // status, such as the warning about too much ink, stay as they are.
    if (event.kind != NativePanelEvent::kPointerPress && !session.pen_is_down) return {};
    // The session moves its key on each accepted point, so comparing keys afterwards tells an
    // accepted event from a refused one.
    const Handwriting::SessionKey before = session.key;
    const std::string status_before = handwriting_status_text(session, message);
    const StrokePoint point = to_canvas_point(event);
    const std::uint64_t pointer_id = event.reserved;
    switch (event.kind) {
        case NativePanelEvent::kPointerPress:
            (void)session.pen_down(pointer_id, point);
            break;
        case NativePanelEvent::kPointerMotion:
            (void)session.pen_move(pointer_id, point);
            break;
        case NativePanelEvent::kPointerRelease:
            (void)session.pen_up(pointer_id, point);
            break;
        default:
            (void)session.pen_cancel(pointer_id);
            break;
    }
    if (session.key != before) {
        // Only a release or a cancel can leave finished strokes to recognise; a press or move just
        // withdraws the request that its new point has outdated.
        restart_recognition(event.kind == NativePanelEvent::kPointerRelease ||
                            event.kind == NativePanelEvent::kPointerLeave);
    } else if (handwriting_status_text(session, message) != status_before) {
        // A refused press or move only sets the status (too much ink): the host
        // shows a frame only when its revision moves.
        bump_view_revision();
    }
    return {};
}

NativePanelAction NativeHandwritingPanel::Impl::command(const NativePanelEvent& event) {
    // Unlike a pen press, a click on a button or cell must match the frame now shown: after a
    // change the same cell could hold another character.
    if (event.panel_revision != view_revision) return {};
    const std::uint64_t id = event.value;
    constexpr auto kCandidateBase = static_cast<std::uint64_t>(HandwritingCommand::kCandidateBase);
    if (id == static_cast<std::uint64_t>(HandwritingCommand::kUndo)) {
        if (session.undo_stroke()) restart_recognition(true);
    } else if (id == static_cast<std::uint64_t>(HandwritingCommand::kClear)) {
        if (session.clear_strokes()) restart_recognition(false);
    } else if (id == static_cast<std::uint64_t>(HandwritingCommand::kRetry)) {
        if (session.retry()) {
            message.clear();
            worker.retry(session.key);
            bump_view_revision();
        }
    } else if (id >= kCandidateBase) {
        // An id of kCandidateBase + 3 means cell 3. The test above keeps the subtraction from
        // wrapping, and choose checks the upper end.
        return choose(id - kCandidateBase);
    }
    return {};
}

// Turns a click into a commit in two halves: the ledger books the request under a fresh random id,
// and the returned action tells the host what to type. If the cell is gone, no id can be drawn or
// the ledger refuses, the action is empty and the view revision stays.
NativePanelAction NativeHandwritingPanel::Impl::choose(std::size_t index) {
    if (!session.candidate_source ||
        !session.candidate_available(*session.candidate_source, index)) {
        return {};
    }
    const Identity request_id = draw_request_id(random);
    if (!Handwriting::has_identity(request_id)) return {};
    const std::string text = session.candidates[index].text;
    const auto request =
        ledger.request_commit(request_id, *session.candidate_source, text, latest_time);
    if (!request) return {};
    message.clear();
    commit_time = latest_time;
    bump_view_revision();
    NativePanelAction action;
    action.type = NativePanelAction::kCommitText;
    action.text = text;
    return action;
}

// Returns whether the session took the event. A model event fits any revision of its session, and
// once it succeeds, ink kept over a retry is submitted at once; recognitions and failures must
// match the key exactly.
bool NativeHandwritingPanel::Impl::apply_worker_event(const WorkerEvent& event) {
    if (event.kind == WorkerEvent::Kind::model) {
        if (!session.apply_prepared(event.key, event.status == 0)) return false;
        if (auto request = session.make_recognition_request()) {
            (void)worker.submit(*std::move(request));
        }
        return true;
    }
    if (event.status == 0) return session.apply_recognition(event.key, event.candidates);
    return session.apply_failure(
        event.key, event.status == static_cast<std::int32_t>(RecognitionStatus::model_not_loaded));
}

NativeHandwritingPanel::NativeHandwritingPanel(std::uint64_t id_high, std::uint64_t id_low,
                                               Handwriting::ModelInfo model,
                                               Handwriting::BackendFactory factory,
                                               Handwriting::WorkerTiming timing) {
    {
        std::lock_guard lock(seam().mutex);
        // Taken out as it is read, so one planted failure hits one constructor. The inner block
        // gives the lock back before the panel is built; without it the second lock below would be
        // taken on a mutex this thread already holds.
        if (auto failure = std::exchange(seam().failure, std::nullopt)) {
            throw std::runtime_error(*failure);
        }
    }
    Construction built{id_high, id_low, model, timing, static_cast<bool>(factory)};
    impl_ = std::make_unique<Impl>(instance_identity(id_high, id_low), std::move(model),
                                   std::move(factory), timing);
    impl_->construction = built;
    std::lock_guard lock(seam().mutex);
    ++seam().constructions;
    seam().last = std::move(built);
}

NativeHandwritingPanel::~NativeHandwritingPanel() {
    if (impl_) impl_->close();
}

bool NativeHandwritingPanel::open(const Target& target, std::uint64_t generation, SharedFlag alive,
                                  std::uint64_t now, bool dark, double scale) {
    Impl& p = *impl_;
    // The refusals that can be known in advance come first. can_begin has to precede
    // session.begin, which uses up the target's stamp: a session begun and then reset could not
    // begin again with the same target.
    if (p.session.state != SessionState::idle || generation == 0 ||
        generation <= p.last_open_stamp || !flag_set(alive) || !UI::surface_scale_usable(scale) ||
        !p.ledger.can_begin()) {
        return false;
    }
    const Handwriting::SessionTarget session_target{target.target_id, target.panel_generation,
                                                    target.number == 1};
    if (!p.session.begin(session_target, p.model_info, Handwriting::PanelSession::kDefaultWidth,
                         Handwriting::PanelSession::kDefaultHeight)) {
        return false;
    }
    if (!p.ledger.begin_session()) {
        p.session.reset();
        return false;
    }
    p.open_stamp = p.last_open_stamp = generation;
    p.alive = std::move(alive);
    p.dark = dark;
    p.scale = scale;
    p.open_time = p.latest_time = now;
    p.message.clear();
    p.bump_view_revision();
    p.worker.open(p.session.key);
    p.target = target;
    std::lock_guard lock(seam().mutex);
    seam().last_target = target;
    return true;
}

void NativeHandwritingPanel::close() {
    impl_->close();
    impl_->target.reset();
}

NativePanelFrame NativeHandwritingPanel::view() const {
    const Impl& p = *impl_;
    return handwriting_panel_view(
        {p.session, p.open_stamp, p.view_revision, p.alive, p.dark, p.scale, p.message});
}

NativePanelAction NativeHandwritingPanel::handle_event(const NativePanelEvent& event) {
    Impl& p = *impl_;
    if (!p.is_active() || event.panel_generation != p.open_stamp) return {};
    // An event stamped earlier than the latest known time does not turn the clock back, as the
    // commit timeout starts from it.
    p.latest_time = std::max(p.latest_time, event.time);
    const bool escape =
        event.kind == NativePanelEvent::kKey && event.down && event.keysym == kEscape;
    if (event.kind == NativePanelEvent::kCloseRequest || escape) {
        close();
        NativePanelAction closed;
        closed.type = NativePanelAction::kClose;
        return closed;
    }
    switch (event.kind) {
        case NativePanelEvent::kPointerPress:
        case NativePanelEvent::kPointerMotion:
        case NativePanelEvent::kPointerRelease:
        case NativePanelEvent::kPointerLeave:
            return p.pointer(event);
        case NativePanelEvent::kItemActivated:
            return p.command(event);
        default:
            return {};
    }
}

bool NativeHandwritingPanel::poll(std::uint64_t now) {
    Impl& p = *impl_;
    if (!p.is_active()) {
        // The flag was cleared or the view revision ran out while a session was open, so the
        // session is ended here.
        if (p.session.state == SessionState::idle) return false;
        close();
        return true;
    }
    p.latest_time = now;
    bool changed = p.ledger.check_timer(now);
    for (const WorkerEvent& event : p.worker.take_events()) {
        // apply_worker_event stands left of || so that it runs for each event even when something
        // has already changed.
        changed = p.apply_worker_event(event) || changed;
    }
    if (changed) p.bump_view_revision();
    return changed;
}

std::optional<std::uint64_t> NativeHandwritingPanel::next_deadline(std::uint64_t now) const {
    const Impl& p = *impl_;
    if (!p.is_active()) return std::nullopt;
    switch (p.session.state) {
        case SessionState::preparing:
        case SessionState::recognizing:
            return saturating_add(now, kWorkerPollMs);
        case SessionState::committing:
            // Counted from the click and not from `now`, so repeated calls do not push the
            // deadline back.
            return saturating_add(p.commit_time, Handwriting::CommitLedger::kCommitTimeoutMs);
        default:
            return std::nullopt;
    }
}

std::optional<CommitRequest> NativeHandwritingPanel::pending_commit() const {
    return impl_->ledger.pending();
}

bool NativeHandwritingPanel::on_commit_result(const CommitOutcome& outcome) {
    Impl& p = *impl_;
    // Saved because a refusal without retry resets the session and clears the target id in its
    // key; the worker must be closed with the old key.
    const Handwriting::SessionKey before = p.session.key;
    if (!p.ledger.apply_outcome(outcome)) return false;
    if (p.session.state != SessionState::idle) {
        switch (static_cast<CommitResult>(outcome.result)) {
            case CommitResult::delivered:
                (void)p.worker.withdraw(p.session.key);
                p.message.clear();
                break;
            case CommitResult::refused:
                p.message = kRefusedMessage;
                break;
            default:
                p.message.clear();
                break;
        }
    } else {
        // The close below skips the worker and the ledger when the session is already idle, so
        // both are ended here.
        p.worker.close(before);
        (void)p.ledger.end_session();
        close();
    }
    p.bump_view_revision();
    return true;
}

void NativeHandwritingPanel::set_random_source(RandomBytesSource source) {
    impl_->random = std::move(source);
}

const Handwriting::PanelSession& NativeHandwritingPanel::session() const {
    return impl_->session;
}

const Handwriting::CommitLedger& NativeHandwritingPanel::ledger() const {
    return impl_->ledger;
}

const NativeHandwritingPanel::Construction& NativeHandwritingPanel::construction() const {
    return impl_->construction;
}

std::optional<NativeHandwritingPanel::Target> NativeHandwritingPanel::open_target() const {
    return impl_->target;
}

int NativeHandwritingPanel::constructions() {
    std::lock_guard lock(seam().mutex);
    return seam().constructions;
}

std::optional<NativeHandwritingPanel::Construction> NativeHandwritingPanel::last_construction() {
    std::lock_guard lock(seam().mutex);
    return seam().last;
}

std::optional<NativeHandwritingPanel::Target> NativeHandwritingPanel::last_open_target() {
    std::lock_guard lock(seam().mutex);
    return seam().last_target;
}

// The text waits until the next constructor takes it; a second call before that replaces the
// first.
void NativeHandwritingPanel::fail_next_construction(std::string what) {
    std::lock_guard lock(seam().mutex);
    seam().failure = std::move(what);
}

}  // namespace Tesselink::Linux
