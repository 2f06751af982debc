#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/random_uuid.h"
#include "common/shared_flag.h"
#include "panels/handwriting/commit_ledger.h"
#include "panels/handwriting/panel_session.h"
#include "panels/handwriting/recognition_backend.h"
#include "panels/handwriting/recognizer_worker.h"
#include "ui/port/native_panel_frame.h"
#include "ui/port/native_panel_records.h"

namespace Tesselink::Linux {

// The handwriting panel: one character at a time drawn on a 4:3 canvas, recognised
// on the panel's worker thread, ranked into at most ten cells; a click on a cell
// asks the host to type it, and the host's answer clears the canvas for the next
// character. Every operation runs on the host's main loop; the panel never talks
// to the host runtime itself.
class NativeHandwritingPanel {
public:
    // The input target of an opening: the target's id, the stamp of the host frame
    // it was read from, and number 1 for a valid target.
    struct Target {
        std::array<std::uint8_t, 16> target_id{};  // big-endian
        std::uint64_t panel_generation = 0;
        std::uint32_t number = 1;
    };

    // The instance id is the two halves of a non-zero 128-bit id in memory order.
    // Throws when the worker refuses its configuration.
    NativeHandwritingPanel(std::uint64_t id_high, std::uint64_t id_low,
                           Handwriting::ModelInfo model, Handwriting::BackendFactory factory,
                           Handwriting::WorkerTiming timing);
    ~NativeHandwritingPanel();  // closes, then joins the worker
    NativeHandwritingPanel(const NativeHandwritingPanel&) = delete;
    NativeHandwritingPanel& operator=(const NativeHandwritingPanel&) = delete;

    // False, with nothing changed, when a session is running, the generation is 0
    // or not above every one accepted before, the alive flag is null or false, the
    // scale is not finite within 0.5 to 4, eight commits still await an answer, or
    // the session refuses the target.
    [[nodiscard]] bool open(const Target& target, std::uint64_t generation, SharedFlag alive,
                            std::uint64_t now, bool dark, double scale);
    // Ends the session (an unanswered commit stays on the books) and writes false
    // into the alive flag.
    void close();
    [[nodiscard]] NativePanelFrame view() const;
    // kNothing, kCommitText with the chosen character, or kClose once the panel
    // closed itself.
    [[nodiscard]] NativePanelAction handle_event(const NativePanelEvent& event);
    // Timers and the worker's results; true when the view changed.
    bool poll(std::uint64_t now);
    // When poll is due next: every 16 ms while the worker owes an answer, at the
    // commit timeout while a commit waits; none otherwise.
    [[nodiscard]] std::optional<std::uint64_t> next_deadline(std::uint64_t now) const;
    // The commit the host has not answered yet.
    [[nodiscard]] std::optional<Handwriting::CommitRequest> pending_commit() const;
    // The host's answer to a commit; true when it moved the open session. An answer
    // to a commit left unanswered by an earlier opening frees its place and gives
    // false.
    bool on_commit_result(const Handwriting::CommitOutcome& outcome);

    // Where the ids of commit requests come from: the kernel's random bytes unless
    // a test puts a failing source in place.
    void set_random_source(RandomBytesSource source);

    // The session and the commit books, for the tests.
    [[nodiscard]] const Handwriting::PanelSession& session() const;
    [[nodiscard]] const Handwriting::CommitLedger& ledger() const;

    // What the panel was built and opened with, for the tests of its callers.
    struct Construction {
        std::uint64_t id_high = 0;
        std::uint64_t id_low = 0;
        Handwriting::ModelInfo model;
        Handwriting::WorkerTiming timing;
        bool has_factory = false;
    };
    [[nodiscard]] const Construction& construction() const;
    [[nodiscard]] std::optional<Target> open_target() const;

    // Test seams: panels built so far in this process, and a failure the next
    // constructor throws as std::runtime_error.
    [[nodiscard]] static int constructions();
    [[nodiscard]] static std::optional<Construction> last_construction();
    // The target of the last open any panel accepted.
    [[nodiscard]] static std::optional<Target> last_open_target();
    static void fail_next_construction(std::string what);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux
