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

#include "common/shared_flag.h"
#include "panels/handwriting/recognition_backend.h"
#include "panels/handwriting/recognizer_worker.h"
#include "ui/port/native_panel_frame.h"
#include "ui/port/native_panel_records.h"

namespace Tesselink::Linux {

// The handwriting panel. Stand-in: the handwriting recogniser and its panel plug in
// here; until then it shows a fixed frame, starts no thread and reads no file.
class NativeHandwritingPanel {
public:
    struct Target {
        std::array<std::uint8_t, 16> target_id{};  // big-endian
        std::uint64_t panel_generation = 0;
        std::uint32_t number = 1;
    };

    struct PendingCommit {
        std::array<std::uint8_t, 16> target_id{};
        std::uint64_t panel_generation = 0;
        std::uint64_t request_id = 0;
        std::array<std::string, 5> texts;
    };

    struct CommitResult {
        PendingCommit commit;
        int outcome = 0;  // 0 committed, 1 rejected, 2 not confirmed
        bool settled = true;
        bool clear_candidates = true;
    };

    NativeHandwritingPanel(std::uint64_t id_high, std::uint64_t id_low,
                           Handwriting::ModelInfo model, Handwriting::BackendFactory factory,
                           Handwriting::WorkerTiming timing);
    ~NativeHandwritingPanel();
    NativeHandwritingPanel(const NativeHandwritingPanel&) = delete;
    NativeHandwritingPanel& operator=(const NativeHandwritingPanel&) = delete;

    // False when a panel is open, the generation is 0 or not above the last one, the
    // alive flag is null or false, or the scale is not finite within 0.5 to 4.
    [[nodiscard]] bool open(const Target& target, std::uint64_t generation, SharedFlag alive,
                            std::uint64_t now, bool dark, double scale);
    void close();
    [[nodiscard]] NativePanelFrame view() const;
    [[nodiscard]] NativePanelAction handle_event(const NativePanelEvent& event);
    void poll(std::uint64_t now);
    [[nodiscard]] std::optional<std::uint64_t> next_deadline(std::uint64_t now) const;
    [[nodiscard]] std::optional<PendingCommit> pending_commit() const;
    void on_commit_result(const CommitResult& result);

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
