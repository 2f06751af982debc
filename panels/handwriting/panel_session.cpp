/*
 * Keeps the state of one drawing session and ranks what the recogniser returns for it. begin leads
 * to preparing, apply_prepared to ready, pen strokes through drawing to recognizing, and
 * apply_recognition to candidates, from which a commit takes one. Pen input, undo and clear first
 * go through bump_stroke_revision, which drops the candidates and gives the key a new revision, so
 * results made for older ink no longer match. The caller submits the requests and passes the
 * answers in; nothing here waits or starts work.
 */
#include "panels/handwriting/panel_session.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "panels/handwriting/stroke_normalizer.h"

namespace Tesselink::Linux::Handwriting {
namespace {

constexpr std::size_t kRankedLooked = 20;
constexpr std::size_t kRankedKept = 10;

bool finite(float value) {
    return std::abs(value) <= std::numeric_limits<float>::max();
}

// The length of the UTF-8 sequence that `lead` begins, 1 for a byte that begins none.
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Each Han character of `text` in its order, as a candidate with `score`.
void append_characters(const Candidate& candidate, std::vector<Candidate>& out) {
    const std::string_view text = candidate.text;
    // In the bytes C3 A9 E4 BA BA the first character is not Han, so the scan steps to A9, which
    // begins nothing, and then finds U+4EBA. The min keeps a sequence cut off at the end inside
    // the text.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length =
            std::min(sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
        const std::string_view piece = text.substr(at, length);
        if (is_single_han_character(piece)) {
            out.push_back({std::string(piece), candidate.score});
            at += length;
        } else {
            ++at;  // a malformed sequence: look for the next character at the next byte
        }
    }
}

}  // namespace

// Looks at the first 20 entries and gives at most 10. No value means that a score among them was
// NaN or infinite, and a NaN would also break the ordering the sort relies on; an empty list means
// the scores were usable but no Han character was found.
std::optional<std::vector<Candidate>> rank_candidates(const std::vector<Candidate>& candidates) {
    const std::size_t looked = std::min(candidates.size(), kRankedLooked);
    for (std::size_t i = 0; i < looked; ++i) {
        if (!finite(candidates[i].score)) return std::nullopt;
    }
    std::vector<Candidate> usable;
    usable.reserve(looked);
    for (std::size_t i = 0; i < looked; ++i) {
        if (is_single_han_character(candidates[i].text)) usable.push_back(candidates[i]);
    }
    // A network that reads the drawing only as several characters (a long stroke
    // taken for two) still offers their characters rather than nothing.
    if (usable.empty()) {
        for (std::size_t i = 0; i < looked; ++i) append_characters(candidates[i], usable);
    }
    // Sorting before removing duplicates keeps the best score of a character: 人 at -1.5, 入 at -0.9
    // and 人 at -0.2 give 人 at -0.2, then 入. Equal scores keep their order, so characters split
    // from one text stay in reading order.
    std::stable_sort(usable.begin(), usable.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    std::vector<Candidate> ranked;
    for (Candidate& candidate : usable) {
        if (ranked.size() == kRankedKept) break;
        const bool seen = std::any_of(ranked.begin(), ranked.end(), [&](const Candidate& taken) {
            return taken.text == candidate.text;
        });
        if (!seen) ranked.push_back(std::move(candidate));
    }
    return ranked;
}

PanelSession::PanelSession(const Identity& instance_id) {
    key.instance_id = instance_id;
}

// Steps a counter without wrapping, as a repeated revision could let an old result match new ink.
// At the maximum the ink goes, the session turns unavailable, and `exhausted` makes begin and
// retry refuse.
bool PanelSession::bump_counter(std::uint64_t& counter) {
    if (counter == std::numeric_limits<std::uint64_t>::max()) {
        exhausted = true;
        clear_ink();
        state = SessionState::unavailable;
        status = SessionStatus::exhausted;
        return false;
    }
    ++counter;
    return true;
}

bool PanelSession::bump_stroke_revision() {
    clear_candidates();
    return bump_counter(key.stroke_revision);
}

void PanelSession::clear_candidates() {
    candidates.clear();
    candidate_source.reset();
}

void PanelSession::clear_ink() {
    strokes.clear();
    current_stroke.clear();
    pen_is_down = false;
    clear_candidates();
}

void PanelSession::update_stroke_state() {
    state = strokes.empty() ? SessionState::ready : SessionState::recognizing;
}

// Points may lie on the canvas edge and may share the time of the one before, but time cannot run
// back. An incoming pen_up mark is refused, since the pen_up method sets it itself.
bool PanelSession::point_acceptable(const StrokePoint& p) const {
    return finite(p.x) && finite(p.y) && finite(p.t) && p.x >= 0 && p.x <= width && p.y >= 0 &&
           p.y <= height && p.t >= last_time && !p.pen_up;
}

bool PanelSession::same_prepared_session(const SessionKey& other) const {
    return same_session(key, other);
}

bool PanelSession::begin(const SessionTarget& target, const ModelInfo& model, float new_width,
                         float new_height) {
    if (state != SessionState::idle || exhausted) return false;
    const auto side_ok = [](float side) {
        return std::isfinite(side) && side > 0 && side <= kMaxCanvasSide;
    };
    // The target's stamp must be above that of the last session begun. These checks come before
    // the counter moves, so a call they refuse uses up no session number.
    if (!has_identity(key.instance_id) || !target.valid || !has_identity(target.id) ||
        target.stamp <= last_target_stamp || !model.is_valid() || !side_ok(new_width) ||
        !side_ok(new_height)) {
        return false;
    }
    if (!bump_counter(session_counter)) return false;
    key = {key.instance_id, session_counter, target.id, target.stamp, 0, 0, model};
    last_target_stamp = target.stamp;
    last_time = 0;
    width = new_width;
    height = new_height;
    clear_ink();
    ready = false;
    state = SessionState::preparing;
    status = SessionStatus::ok;
    return true;
}

bool PanelSession::accepts_strokes() const {
    switch (state) {
        case SessionState::ready:
        case SessionState::drawing:
        case SessionState::recognizing:
        case SessionState::candidates:
        case SessionState::no_candidates:
            return true;
        default:
            return false;
    }
}

std::uint64_t PanelSession::total_points() const {
    std::uint64_t total = current_stroke.size();
    for (const auto& stroke : strokes) total += stroke.size();
    return total;
}

SessionStatus PanelSession::pen_down(std::uint64_t pointer, const StrokePoint& point) {
    if (!accepts_strokes()) {
        status = SessionStatus::not_accepting;
    } else if (pen_is_down) {
        status = SessionStatus::no_matching_stroke;
    } else if (!point_acceptable(point)) {
        status = SessionStatus::invalid_point;
    } else if (strokes.size() >= kMaxStrokes) {
        status = SessionStatus::too_many_strokes;
    } else if (total_points() > kMaxInkPoints - 2) {
        // Room for two points is needed, the press and the release: from kMaxInkPoints - 2 the
        // stroke ends exactly at the limit.
        status = SessionStatus::too_many_points;
    } else if (bump_stroke_revision()) {
        pointer_id = pointer;
        pen_is_down = true;
        current_stroke = {point};
        last_time = point.t;
        state = SessionState::drawing;
        status = SessionStatus::ok;
    }
    return status;
}

SessionStatus PanelSession::pen_move(std::uint64_t pointer, const StrokePoint& point) {
    if (state != SessionState::drawing || !pen_is_down || pointer != pointer_id) {
        status = SessionStatus::no_matching_stroke;
    } else if (!point_acceptable(point)) {
        status = SessionStatus::invalid_point;
    } else if (total_points() >= kMaxInkPoints) {
        status = SessionStatus::too_many_points;
    } else if (bump_stroke_revision()) {
        current_stroke.push_back(point);
        last_time = point.t;
        status = SessionStatus::ok;
    }
    return status;
}

SessionStatus PanelSession::pen_up(std::uint64_t pointer, const StrokePoint& point) {
    if (state != SessionState::drawing || !pen_is_down || pointer != pointer_id) {
        status = SessionStatus::no_matching_stroke;
    } else if (!point_acceptable(point)) {
        status = SessionStatus::invalid_point;
    } else if (bump_stroke_revision()) {
        // At the limit the release point is left out and the last stored point is marked instead,
        // so the stroke still ends with pen_up. The stroke is kept although the status reports too
        // many points.
        const bool dropped = total_points() >= kMaxInkPoints;
        if (!dropped) current_stroke.push_back(point);
        current_stroke.back().pen_up = true;
        strokes.push_back(std::move(current_stroke));
        current_stroke.clear();
        pen_is_down = false;
        last_time = point.t;
        update_stroke_state();
        status = dropped ? SessionStatus::too_many_points : SessionStatus::ok;
    }
    return status;
}

// Drops only the stroke in progress; strokes finished earlier go back to recognizing, as the new
// revision has made their old result stale.
bool PanelSession::pen_cancel(std::uint64_t pointer) {
    if (state != SessionState::drawing || !pen_is_down || pointer != pointer_id) return false;
    if (!bump_stroke_revision()) return false;
    current_stroke.clear();
    pen_is_down = false;
    update_stroke_state();
    status = SessionStatus::ok;
    return true;
}

bool PanelSession::undo_stroke() {
    if (!accepts_strokes()) return false;
    if (pen_is_down) return pen_cancel(pointer_id);
    if (strokes.empty()) return false;
    if (!bump_stroke_revision()) return false;
    strokes.pop_back();
    update_stroke_state();
    status = SessionStatus::ok;
    return true;
}

bool PanelSession::clear_strokes() {
    if (!accepts_strokes()) return false;
    if (!bump_stroke_revision()) return false;
    // Also lifts a pen that is down, so its later moves and release match no stroke.
    clear_ink();
    state = SessionState::ready;
    status = SessionStatus::ok;
    return true;
}

// Keeps the ink: once the model is ready, apply_prepared goes straight to recognizing if strokes
// were already drawn.
bool PanelSession::retry() {
    if (state != SessionState::unavailable || exhausted || !has_identity(key.target_id)) {
        return false;
    }
    ready = false;
    state = SessionState::preparing;
    status = SessionStatus::ok;
    return true;
}

// Compares the session without its revisions, because a loaded model serves any drawing of the
// session.
bool PanelSession::apply_prepared(const SessionKey& other, bool ok) {
    if (state != SessionState::preparing || !same_prepared_session(other)) return false;
    ready = ok;
    if (ok) {
        update_stroke_state();
    } else {
        state = SessionState::unavailable;
    }
    return true;
}

// Needs the whole key to match: a result for stroke revision 7 is dropped once the drawing is at
// 8. Unusable scores and an empty ranking both end in no_candidates and differ only in the status.
bool PanelSession::apply_recognition(const SessionKey& other,
                                     const std::vector<Candidate>& worker_candidates) {
    if (state != SessionState::recognizing || pen_is_down || other != key) return false;
    std::optional<std::vector<Candidate>> ranked = rank_candidates(worker_candidates);
    if (!ranked) {
        clear_candidates();
        state = SessionState::no_candidates;
        status = SessionStatus::result_unusable;
    } else if (ranked->empty()) {
        clear_candidates();
        state = SessionState::no_candidates;
        status = SessionStatus::ok;
    } else {
        candidates = std::move(*ranked);
        candidate_source = other;
        state = SessionState::candidates;
        status = SessionStatus::ok;
    }
    return true;
}

// With the model missing the session waits in unavailable for a retry; otherwise strokes can still
// be added or undone. The ink stays in both cases.
bool PanelSession::apply_failure(const SessionKey& other, bool model_missing) {
    if (state != SessionState::recognizing || pen_is_down || other != key) return false;
    clear_candidates();
    if (model_missing) {
        ready = false;
        state = SessionState::unavailable;
    } else {
        state = SessionState::no_candidates;
    }
    status = SessionStatus::recognition_failed;
    return true;
}

bool PanelSession::candidate_available(const SessionKey& other, std::size_t index) const {
    return state == SessionState::candidates && candidate_source && *candidate_source == other &&
           key == other && index < candidates.size();
}

// The text must be among the candidates offered for this very key. Pen input is refused while
// committing, so it cannot move the key before the answer comes.
bool PanelSession::start_commit(const SessionKey& other, const std::string& text) {
    if (state != SessionState::candidates || !candidate_source || *candidate_source != other ||
        key != other) {
        return false;
    }
    const bool offered = std::any_of(candidates.begin(), candidates.end(),
                                     [&text](const Candidate& c) { return c.text == text; });
    if (!offered) return false;
    state = SessionState::committing;
    return true;
}

bool PanelSession::mark_unconfirmed(const SessionKey& other) {
    if (other != key || state != SessionState::committing) return false;
    state = SessionState::unconfirmed;
    return true;
}

// An unconfirmed commit can still be settled by a later answer. The raw result is checked against
// the highest accepted value before it is cast.
bool PanelSession::apply_commit_outcome(const CommitOutcome& outcome) {
    if (outcome.request.key != key ||
        (state != SessionState::committing && state != SessionState::unconfirmed) ||
        outcome.result > static_cast<std::uint32_t>(CommitResult::unconfirmed)) {
        return false;
    }
    switch (static_cast<CommitResult>(outcome.result)) {
        case CommitResult::unconfirmed:
            return mark_unconfirmed(outcome.request.key);
        case CommitResult::refused:
            if (outcome.may_retry) {
                // Candidates and key have not changed since the click, so the same cell can be
                // chosen again.
                state = SessionState::candidates;
            } else {
                // Leaves the session idle, which the panel's on_commit_result takes as the sign to
                // close.
                reset();
            }
            return true;
        case CommitResult::delivered:
            clear_ink();
            if (bump_stroke_revision()) {
                state = outcome.may_retry && outcome.may_continue ? SessionState::ready
                                                                  : SessionState::committed;
            } else {
                state = SessionState::committed;
            }
            return true;
    }
    return false;
}

// Clearing the target id makes late answers for the old key fail the comparison and makes retry
// refuse. The last target stamp and the session counter stay, so the next begin cannot reuse
// either.
void PanelSession::reset() {
    clear_ink();
    ready = false;
    state = SessionState::idle;
    key.target_id = {};
}

std::optional<RecognitionRequest> PanelSession::make_recognition_request() const {
    if (!ready || pen_is_down || !accepts_strokes() || strokes.empty()) return std::nullopt;
    return RecognitionRequest{key, strokes, width, height};
}

}  // namespace Tesselink::Linux::Handwriting
