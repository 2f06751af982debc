#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ui/port/menu_model.h"
#include "ui/port/menu_preview.h"

namespace Tesselink::UI {

// The preview work of one shown menu: which entry is wanted, which job runs and
// the newest usable picture. Touched only on the owning backend's thread; each job
// runs its function on a detached thread of its own and shares nothing with the
// menu but its Job record. At most kMaxRunningMenuPreviews functions run in the
// process at once: a menu whose request finds no free slot keeps it in `pending`,
// and its next take_preview_result (MenuScroll) starts it once a slot is free.
struct MenuPreviewState {
    // One run of a preview function, shared with its thread.
    struct Job {
        std::uint64_t generation = 0;  // the state's generation when the job started
        // Set with release ordering once `result` is stored; read with acquire
        // before `result` is read.
        std::atomic<bool> done{false};
        std::shared_ptr<const MenuPreview> result;  // empty when the function threw
    };

    std::uint64_t wanted = 0;      // command of the entry whose preview is wanted; 0 none
    std::uint64_t generation = 0;  // counts changes of `wanted`
    MenuPreviewSource pending;     // the function to run next; may be empty
    std::shared_ptr<Job> job;      // running, or finished and not yet collected
    std::shared_ptr<const MenuPreview> result;  // the newest picture for `wanted`

    // Wants the preview of entry `key`, built by `function`. Nothing happens (and the
    // function is not taken) when `key` is already wanted; otherwise the older
    // result and pending function are dropped and the new one starts when it can.
    void request(std::uint64_t key, MenuPreviewSource function);
    // Launches `pending` unless a job is set, nothing is pending or the process
    // already runs kMaxRunningMenuPreviews functions. A thread that cannot be
    // started drops the function quietly.
    void start();
    // Wants nothing any more: a running job continues but its result is ignored.
    void withdraw();
    // True while a job is set or a request waits for a slot; the backends poll
    // take_preview_result while this holds.
    [[nodiscard]] bool busy() const { return job != nullptr || static_cast<bool>(pending); }
};

inline constexpr std::size_t kMaxRunningMenuPreviews = 2;

// Preview functions running in the process now (any thread).
[[nodiscard]] std::size_t running_menu_preview_jobs();

// The stop wait of the display backends: blocks until no preview function runs or
// `bound` has passed, and says whether none runs. A function still running after
// the bound keeps its thread; the caller goes on stopping without it. Any thread
// except a preview function's own.
[[nodiscard]] bool wait_for_menu_preview_jobs(std::chrono::milliseconds bound);

}  // namespace Tesselink::UI
