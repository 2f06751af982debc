#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "panels/handwriting/handwriting_types.h"

namespace Tesselink::Linux::Handwriting {

enum class SessionState : std::uint32_t {
    idle = 0,
    preparing = 1,
    ready = 2,
    drawing = 3,
    recognizing = 4,
    candidates = 5,
    no_candidates = 6,
    committing = 7,
    unconfirmed = 8,
    committed = 9,
    unavailable = 10,
};

enum class SessionStatus : std::uint32_t {
    ok = 0,
    not_accepting = 1,
    invalid_point = 2,
    no_matching_stroke = 3,
    too_many_strokes = 4,
    too_many_points = 5,
    recognition_failed = 6,
    result_unusable = 7,
    exhausted = 8,
};

// What the panel gives the recogniser worker: the finished strokes of a session.
struct RecognitionRequest {
    SessionKey key;
    std::vector<std::vector<StrokePoint>> strokes;
    float width = 0;
    float height = 0;
};

// One request to type a chosen character into the input target.
struct CommitRequest {
    Identity request_id{};
    std::uint64_t request_serial = 0;
    SessionKey key;  // the session and drawing the candidate came from
    std::string text;
};

enum class CommitResult : std::uint32_t { delivered = 0, refused = 1, unconfirmed = 2 };

// The host's answer to a commit; `result` is a raw number, above 2 refused.
struct CommitOutcome {
    CommitRequest request;
    std::uint32_t result = 0;
    bool may_retry = false;
    bool may_continue = false;
};

// The target a session writes for.
struct SessionTarget {
    Identity id{};
    std::uint64_t stamp = 0;
    bool valid = false;
};

// The ranked list the panel shows: the first 20 backend candidates, single Han
// characters only, each text once, best first, at most 10; when none of them is a
// single character, the Han characters of all of them, each with its text's score.
// Nothing when a score among the first 20 is not finite.
[[nodiscard]] std::optional<std::vector<Candidate>> rank_candidates(
    const std::vector<Candidate>& candidates);

// One handwriting panel session: target, model, ink, candidates and where it
// stands. No thread, no I/O; the panel's thread only.
struct PanelSession {
    static constexpr float kDefaultWidth = 800;
    static constexpr float kDefaultHeight = 600;

    explicit PanelSession(const Identity& instance_id);

    [[nodiscard]] bool begin(const SessionTarget& target, const ModelInfo& model, float width,
                             float height);
    [[nodiscard]] bool accepts_strokes() const;
    SessionStatus pen_down(std::uint64_t pointer, const StrokePoint& point);
    SessionStatus pen_move(std::uint64_t pointer, const StrokePoint& point);
    SessionStatus pen_up(std::uint64_t pointer, const StrokePoint& point);
    bool pen_cancel(std::uint64_t pointer);
    bool undo_stroke();
    bool clear_strokes();
    bool retry();
    bool apply_prepared(const SessionKey& key, bool ok);
    bool apply_recognition(const SessionKey& key, const std::vector<Candidate>& worker_candidates);
    bool apply_failure(const SessionKey& key, bool model_missing);
    [[nodiscard]] bool candidate_available(const SessionKey& key, std::size_t index) const;
    bool start_commit(const SessionKey& key, const std::string& text);
    bool mark_unconfirmed(const SessionKey& key);
    bool apply_commit_outcome(const CommitOutcome& outcome);
    void reset();
    [[nodiscard]] std::optional<RecognitionRequest> make_recognition_request() const;
    [[nodiscard]] std::uint64_t total_points() const;

    SessionKey key;
    std::uint64_t session_counter = 0;
    std::uint64_t last_target_stamp = 0;
    SessionState state = SessionState::idle;
    SessionStatus status = SessionStatus::ok;
    bool ready = false;
    bool exhausted = false;
    float width = kDefaultWidth;
    float height = kDefaultHeight;
    float last_time = 0;
    std::vector<std::vector<StrokePoint>> strokes;  // finished, each ending with pen_up
    std::vector<StrokePoint> current_stroke;
    std::uint64_t pointer_id = 0;
    bool pen_is_down = false;
    std::vector<Candidate> candidates;
    std::optional<SessionKey> candidate_source;

private:
    bool bump_counter(std::uint64_t& counter);
    bool bump_stroke_revision();
    void clear_candidates();
    void clear_ink();
    void update_stroke_state();
    [[nodiscard]] bool point_acceptable(const StrokePoint& point) const;
    [[nodiscard]] bool same_prepared_session(const SessionKey& other) const;
};

}  // namespace Tesselink::Linux::Handwriting
