// Decoded event sequences and commit answers against an open handwriting panel over
// its real worker and a backend that answers at once. Whatever the sequence (any
// kind, stamp, revision, coordinates, time and command), the panel never crashes,
// the panel renderer accepts every frame it shows, and at most one commit is ever
// waiting for the host.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "panels/handwriting/native_handwriting_panel.h"
#include "ui/port/panel_renderer.h"

namespace {

using namespace Tesselink::Linux;
using Handwriting::CommitOutcome;
using Handwriting::CommitRequest;
using Handwriting::SessionState;

// Decodes bytes into operations on one NativeHandwritingPanel and aborts when a check fails. The
// entry point opens the panel, then runs up to 48 steps; each step's first byte picks a panel
// event, a commit answer, a poll, a wait for the worker, a close, a reopen, a lowered shared flag
// or a deadline query. The clock `now` only moves forward, while single events may carry other
// times. `kept` carries a commit request from the step that produced it to a later step that
// answers it. A step ends by rendering the current frame, if there is one.
void check(bool condition) {
    if (!condition) std::abort();
}

class InstantBackend final : public Handwriting::RecognitionBackend {
public:
    explicit InstantBackend(bool loads) : loads_(loads) {}
    Handwriting::RecognitionStatus load(const Handwriting::ModelInfo&) override {
        return loads_ ? Handwriting::RecognitionStatus::ok
                      : Handwriting::RecognitionStatus::model_missing;
    }
    Handwriting::RecognitionResult recognize(const Handwriting::RecognitionInput& input) override {
        // The point count alone decides the outcome, so a drawing gets the same answer on each
        // run: 6, 13 or 20 points fail, while 12 or 14 go on to the candidates.
        if (input.points.size() % 7 == 6)
            return {Handwriting::RecognitionStatus::model_not_loaded, {}};
        std::vector<Handwriting::Candidate> found = {
            {"一", -0.5F}, {"二", -1}, {"A", -0.2F}, {"三", -2}, {"四", -3}, {"五", -4},
            {"六", -5},    {"七", -6}, {"八", -7},   {"九", -8}, {"十", -9}, {"中", -10}};
        // The remainder is below 12, so this only shortens the list: 14 points leave two
        // candidates, 12 leave none with status ok. The scores are not in descending order, since
        // "A" at -0.2 stands third.
        found.resize(input.points.size() % found.size());
        return {Handwriting::RecognitionStatus::ok, std::move(found)};
    }
    void unload() override {}

private:
    bool loads_;
};

double coordinate(FuzzReader& in, double low, double high) {
    const std::uint8_t kind = in.byte();
    // Values 0 to 239 spread evenly over the range, both ends included: with 60 and 360, 0 gives
    // 60 and 239 gives 360. Higher values take eight more bytes as a raw bit pattern, so NaN,
    // infinities and huge numbers reach the panel too.
    if (kind < 240) return low + (high - low) * kind / 239.0;
    const std::uint32_t a = in.u32();
    const std::uint32_t b = in.u32();
    const std::uint64_t bits = (std::uint64_t{a} << 32) | b;
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::uint64_t any_u64(FuzzReader& in) {
    return (std::uint64_t{in.u32()} << 32) | in.u32();
}

// Polls until the worker owes nothing, so that recognition results take part.
void settle(NativeHandwritingPanel& panel, std::uint64_t now) {
    // Bounded so that a worker that stays busy cannot hang the run: 2000 sleeps of 50 microseconds
    // are at least 100 ms, after which it returns in whatever state the panel is. `now` stays
    // fixed, so only real time passes here.
    for (int i = 0; i < 2000; ++i) {
        (void)panel.poll(now);
        const SessionState state = panel.session().state;
        if (state != SessionState::preparing && state != SessionState::recognizing) return;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzReader in(data, size);
    // One value in sixteen of the low four bits gives a backend that reports its model missing.
    const bool loads = (in.byte() & 0x0F) != 0;
    NativeHandwritingPanel panel(
        0x0123456789abcdefULL, 0x0fedcba987654321ULL, fixed_model_info(),
        [loads] { return std::make_unique<InstantBackend>(loads); },
        Handwriting::WorkerTiming{std::chrono::milliseconds(0), std::chrono::milliseconds(60000)});
    if ((in.byte() & 0x07) == 0) {
        // This source returns 0 and writes nothing to the buffer. It is set before the first open,
        // so that open already runs with it.
        panel.set_random_source([](void*, std::size_t) -> long { return 0; });
    }

    std::uint64_t stamp = 1;
    std::uint64_t now = 1000;
    SharedFlag alive = make_shared_flag(true);
    // Captures by reference: each call uses the current stamp, flag and time, so a reopening step
    // has to renew stamp and flag before calling it. The parity of the stamp flips the boolean
    // argument, true for 1 and false for 2.
    const auto open = [&] {
        Handwriting::Identity target{};
        target[0] = 0x42;
        (void)panel.open({target, stamp, 1}, stamp, alive, now, (stamp & 1) != 0, 1.0);
    };
    open();
    std::optional<CommitRequest> kept;  // as the panel models keep it

    for (int step = 0; step < 48 && !in.empty(); ++step) {
        // Taken before the event is built, so that an event can name the generation and revision
        // now on show.
        const NativePanelFrame shown = panel.view();
        const std::uint8_t op = in.byte();
        if (op < 176) {
            NativePanelEvent event;
            event.kind = op % 13;
            const std::uint8_t pick = in.byte();
            event.panel_generation = pick & 1 ? shown.panel_generation : any_u64(in);
            // With bit 1 set the revision is current, with only bit 2 it is one behind, and with
            // neither it is arbitrary. A pick of 3 therefore matches the frame in both fields, and
            // 5 is right in generation but stale in revision.
            event.panel_revision = pick & 2   ? shown.panel_revision
                                   : pick & 4 ? shown.panel_revision - 1
                                              : any_u64(in);
            event.x = coordinate(in, 60, 360);
            event.y = coordinate(in, 40, 270);
            const std::uint8_t when = in.byte();
            now += when < 250 ? when : 0;
            // 254 dates the event 5000 before the clock. While `now` is still below 5000 the
            // unsigned subtraction wraps to a huge time, for example 1000 - 5000 at the start.
            event.time = when == 255 ? any_u64(in) : when == 254 ? now - 5000 : now;
            const std::uint8_t command = in.byte();
            // Bytes below 100 give 0 to 3, those up to 249 give 100 to 111 (100 gives 104, as 100
            // % 12 is 4), and the rest an arbitrary value.
            event.value = command < 100   ? command % 4
                          : command < 250 ? 100 + command % 12
                                          : any_u64(in);
            event.keysym = pick & 8 ? 0xff1b : in.u32();
            event.down = (pick & 16) != 0;
            event.reserved = pick & 32 ? 2 : 1;
            // Has to be read before handle_event, which may itself put a commit in place.
            const bool was_pending = panel.pending_commit().has_value();
            const NativePanelAction action = panel.handle_event(event);
            check(action.type == NativePanelAction::kNothing ||
                  action.type == NativePanelAction::kCommitText ||
                  action.type == NativePanelAction::kClose);
            if (action.type == NativePanelAction::kCommitText) {
                // A commit goes out only when none waits, and it is the one that waits now.
                check(!was_pending);
                kept = panel.pending_commit();
                check(kept && kept->text == action.text && !action.text.empty());
            } else {
                check(action.text.empty());
            }
            if (action.type == NativePanelAction::kClose) check(panel.view().panel_generation == 0);
        } else if (op < 200) {
            // The host's answer, to the kept request or a forged one.
            std::optional<CommitRequest> request = kept;
            // Without a kept request the panel's own pending one is answered. `kept` is not
            // cleared by a close or reopen, so an answer can also arrive for a commit of an
            // earlier opening.
            if (!request) request = panel.pending_commit();
            if (!request) continue;
            const std::uint8_t how = in.byte();
            // Bit 7 alters the id and bit 6 the serial, so the answer no longer matches the
            // request it was copied from.
            if (how & 0x80) request->request_id[3] ^= 1;
            if (how & 0x40) ++request->request_serial;
            const CommitOutcome outcome{*request, in.byte() % 5u, (how & 1) != 0, (how & 2) != 0};
            (void)panel.on_commit_result(outcome);
            // A forged answer leaves the kept request in place, so the true answer can still
            // follow. A true one retires it whatever the panel returned.
            if (!(how & 0xC0)) kept.reset();
        } else if (op < 216) {
            now += in.byte() * 40u;
            (void)panel.poll(now);
        } else if (op < 232) {
            settle(panel, now);
        } else if (op < 240) {
            panel.close();
        } else if (op < 248) {
            // The stamp moves on and a new flag replaces one that an earlier step may have
            // lowered, so the reopening does not start with a dead flag.
            ++stamp;
            alive = make_shared_flag(true);
            open();
        } else if (op < 252) {
            if (alive) alive->store(false);
        } else {
            (void)panel.next_deadline(op == 255 ? std::numeric_limits<std::uint64_t>::max() : now);
        }
        // Read again because the step may have changed or closed the panel. Generation 0 means
        // there is no frame to render.
        const NativePanelFrame frame = panel.view();
        if (frame.panel_generation != 0)
            check(Tesselink::UI::render_panel_surface(frame, 0, 0).has_value());
    }
    return 0;
}
