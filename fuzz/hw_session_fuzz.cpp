// The handwriting session and its commit ledger under a decoded sequence of
// operations: pen events with arbitrary floats, undo, clear, retry, model and
// recognition outcomes with arbitrary keys, commit requests and answers, timer
// checks, closes and opens. After every step the session's and the ledger's
// invariants must hold.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "panels/handwriting/commit_ledger.h"

namespace {

using namespace Tesselink::Linux::Handwriting;

// Drives one PanelSession and the CommitLedger built on it, and traps when an invariant breaks.
// The first byte of each step, modulo 16, picks the operation; most results are dropped, because a
// refusal is acceptable and the state left behind is what counts. Keys for outcomes and commits
// come from key_variant, which returns the session's own key or a near miss. Requests the ledger
// grants are collected in `issued`, so later steps can answer them late or repeatedly. A new
// session begins in the PanelSession first and in the ledger only if that succeeded.
void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Besides ordinary characters the table has a two-character text, an empty one and bytes that are
// not well-formed UTF-8, since 0xe0 may not be followed by 0x80.
const char* const kTexts[] = {"中", "国", "\u3007", "a", "中文", "", "\xe0\x80\xaf", "一"};

float number(FuzzReader& in) {
    const std::uint8_t kind = in.byte();
    // 0 to 199 give 0 to 796 in steps of 4. Other values take four more bytes as raw float bits,
    // which may be NaN, infinite or negative.
    if (kind < 200) return static_cast<float>(kind) * 4.0F;  // mostly on the canvas
    const std::uint32_t bits = in.u32();
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

StrokePoint point(FuzzReader& in, float& clock) {
    const float x = number(in);
    const float y = number(in);
    const std::uint8_t step = in.byte();
    // `clock` belongs to the caller and runs on from point to point, even when the session refuses
    // one. Steps of 250 and more set it back by 1, to offer points that are out of time order.
    clock += step < 250 ? static_cast<float>(step) : -1.0F;
    return {x, y, clock, (in.byte() & 0x80) != 0};
}

// Case 0 returns the current key, cases 1 to 4 change one field of it. The last case takes the key
// the present candidates came from, or the current key if there are no candidates.
SessionKey key_variant(FuzzReader& in, const PanelSession& session) {
    SessionKey key = session.key;
    switch (in.byte() % 6) {
        case 0:
            break;
        case 1:
            --key.stroke_revision;
            break;
        case 2:
            ++key.session_number;
            break;
        case 3:
            ++key.request_revision;
            break;
        case 4:
            key.model.feature_set += "x";
            break;
        default:
            if (session.candidate_source) key = *session.candidate_source;
            break;
    }
    return key;
}

Identity identity_of(std::uint8_t value) {
    Identity id{};
    id[15] = value;
    return id;
}

void check_invariants(const PanelSession& s, const CommitLedger& ledger) {
    // The stroke under the pen counts towards the limit, so at most 63 finished strokes may stand
    // beside it.
    check(s.strokes.size() + (s.pen_is_down ? 1 : 0) <= 64);
    check(s.total_points() <= 8192);
    check(s.pen_is_down == !s.current_stroke.empty());
    if (s.pen_is_down) check(s.state == SessionState::drawing);
    // One running value spans the finished strokes and then the current one, so time may not fall
    // across a stroke border either. It starts at -1 so that a first time of 0 passes; a NaN time
    // fails the comparison.
    float last = -1;
    for (const auto& stroke : s.strokes) {
        check(!stroke.empty() && stroke.back().pen_up);
        for (const StrokePoint& p : stroke) {
            check(p.t >= last);
            last = p.t;
        }
    }
    for (const StrokePoint& p : s.current_stroke) {
        check(p.t >= last && !p.pen_up);
        last = p.t;
    }
    // Only these three states may hold candidates. They may also hold none, in which case there
    // must be no source key.
    const bool offers = s.state == SessionState::candidates ||
                        s.state == SessionState::committing || s.state == SessionState::unconfirmed;
    if (!offers) check(s.candidates.empty());
    check(s.candidate_source.has_value() == !s.candidates.empty());
    // A recognition step offers up to 24 candidates, so the session has to cut the list.
    check(s.candidates.size() <= 10);
    check(ledger.awaiting().size() <= CommitLedger::kMaxAwaiting);
    check(ledger.completed().size() <= CommitLedger::kMaxCompleted);
    // Every request sits in exactly one place, and is answered at most once.
    std::map<Identity, int> places;
    // An id found in two places, or twice in one, counts 2 and fails the last check.
    if (const auto pending = ledger.pending()) ++places[pending->request_id];
    for (const auto& entry : ledger.awaiting()) {
        ++places[entry.request.request_id];
        check(!entry.outcome);
    }
    for (const auto& entry : ledger.completed()) {
        ++places[entry.request.request_id];
        check(entry.outcome.has_value());
    }
    for (const auto& [id, count] : places) check(count == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzReader in(data, size);
    PanelSession session(identity_of(1));
    CommitLedger ledger(session);
    std::vector<CommitRequest> issued;
    std::uint64_t stamp = 0;
    // `now` drives the ledger's timer and `clock` stamps the pen points; the two advance
    // independently.
    std::uint64_t now = 0;
    float clock = 0;
    std::uint8_t next_id = 1;
    for (int steps = 0; !in.empty() && steps < 4096; ++steps) {
        switch (in.byte() % 16) {
            // The first argument of the pen calls ranges over 0 to 2, so a move, lift or cancel
            // can carry another number than the press before it.
            case 0:
                (void)session.pen_down(in.byte() % 3, point(in, clock));
                break;
            case 1:
                (void)session.pen_move(in.byte() % 3, point(in, clock));
                break;
            case 2:
                (void)session.pen_up(in.byte() % 3, point(in, clock));
                break;
            case 3:
                (void)session.pen_cancel(in.byte() % 3);
                break;
            case 4:
                (void)session.undo_stroke();
                break;
            case 5:
                (void)session.clear_strokes();
                break;
            case 6:
                (void)session.retry();
                break;
            case 7:
                (void)session.apply_prepared(key_variant(in, session), in.byte() & 1);
                break;
            case 8: {
                const SessionKey key = key_variant(in, session);
                std::vector<Candidate> candidates(in.byte() % 25);
                for (auto& candidate : candidates) {
                    candidate.text = kTexts[in.byte() % std::size(kTexts)];
                    // Shifts the usual scores to between -500 and 296. Raw bit patterns still
                    // bring in NaN and infinities.
                    candidate.score = number(in) - 500.0F;
                }
                (void)session.apply_recognition(key, candidates);
                break;
            }
            case 9:
                (void)session.apply_failure(key_variant(in, session), in.byte() & 1);
                break;
            case 10: {
                const SessionKey key = key_variant(in, session);
                const char* text = kTexts[in.byte() % std::size(kTexts)];
                // The id advances even when the request is refused, and wraps from 255 to 0, so a
                // long run offers used ids again. The ledger must not take one it still holds, or
                // check_invariants would count it twice.
                if (auto request = ledger.request_commit(identity_of(next_id++), key, text, now)) {
                    issued.push_back(*request);
                }
                break;
            }
            case 11: {
                // Also keeps the modulo below from dividing by zero.
                if (issued.empty()) break;
                // Any granted request may be picked, including one already answered or one from an
                // ended session.
                CommitOutcome outcome{issued[in.byte() % issued.size()], in.byte() % 4u, false,
                                      false};
                const std::uint8_t flags = in.byte();
                outcome.may_retry = (flags & 1) != 0;
                outcome.may_continue = (flags & 2) != 0;
                // Changes the text but keeps the ids, so unless the request asked for this same
                // text the answer contradicts it.
                if ((flags & 4) != 0) outcome.request.text = "国";
                (void)((flags & 8) != 0 ? ledger.record_outcome(outcome)
                                        : ledger.apply_outcome(outcome));
                break;
            }
            case 12:
                now += static_cast<std::uint64_t>(in.byte()) * 40;
                (void)ledger.check_timer(now);
                break;
            case 13:
                (void)ledger.end_session();
                break;
            case 14:
                // The ledger is asked first, and the short circuit keeps the session from
                // beginning while the ledger refuses. The sizes are 1 to 797 for plain bytes,
                // while raw bits can still make them negative or NaN.
                if (ledger.can_begin() &&
                    session.begin({identity_of(7), ++stamp, true},
                                  {"model", std::string(64, 'a'), std::string(64, 'b'), "f"},
                                  number(in) + 1, number(in) + 1)) {
                    (void)ledger.begin_session();
                    // Reset only after a successful begin; after a refusal it would date new
                    // points before those already stored.
                    clock = 0;
                }
                break;
            default:
                // A request is made only in some states, but when there is one it has to carry the
                // current key and at least one stroke.
                if (auto request = session.make_recognition_request()) {
                    check(request->key == session.key && !request->strokes.empty());
                }
                break;
        }
        check_invariants(session, ledger);
    }
    return 0;
}
