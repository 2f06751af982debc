/*
 * Builds the small fixed values that the handwriting tests share: identities, a model description,
 * a session that is ready to draw, strokes and scored candidates.
 */
#pragma once

#include <string>

#include "panels/handwriting/panel_session.h"

namespace Tesselink::Linux::Handwriting::Testing {

inline Identity identity(std::uint8_t last) {
    Identity id{};
    id[15] = last;
    return id;
}

// Both digests have 64 characters, the length a complete session key needs.
inline ModelInfo valid_model() {
    return {"model", std::string(64, 'a'), std::string(64, 'b'), "features"};
}

// A session that began for target 7 with stamp `stamp` and whose model is ready.
inline PanelSession ready_session(std::uint64_t stamp = 1) {
    PanelSession session(identity(1));
    // Aborts because a helper that returns a value cannot use the fatal test assertions.
    if (!session.begin({identity(7), stamp, true}, valid_model(), 800, 600)) std::abort();
    if (!session.apply_prepared(session.key, true)) std::abort();
    return session;
}

// One finished horizontal stroke of `points` points from t0.
inline void draw_stroke(PanelSession& session, int points, float t0 = 0, float y = 100) {
    session.pen_down(1, {10, y, t0, false});
    // Pen down and pen up supply two of the points: 12 points means ten moves, i from 1 to 10.
    for (int i = 1; i + 1 < points; ++i) {
        session.pen_move(
            1, {10.0F + static_cast<float>(i) * 0.05F, y, t0 + static_cast<float>(i), false});
    }
    session.pen_up(
        1, {10.0F + static_cast<float>(points) * 0.05F, y, t0 + static_cast<float>(points), false});
}

inline std::vector<Candidate> candidates_of(std::initializer_list<const char*> texts) {
    std::vector<Candidate> out;
    // Scores fall by one per text, so the order given is the order by score.
    float score = -1;
    for (const char* text : texts) out.push_back({text, score--});
    return out;
}

}  // namespace Tesselink::Linux::Handwriting::Testing
