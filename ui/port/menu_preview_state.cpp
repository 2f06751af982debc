#include "ui/port/menu_preview_state.h"
#include "common/thread_signal_stack.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace Tesselink::UI {
namespace {

// The process-wide count of running preview functions. Every job thread holds a
// share, so a thread that outlives main's statics still finds it.
struct RunningJobs {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;  // guarded by mutex
};

const std::shared_ptr<RunningJobs>& running_jobs() {
    static const std::shared_ptr<RunningJobs> jobs = std::make_shared<RunningJobs>();
    return jobs;
}

bool claim_slot(RunningJobs& jobs) {
    std::lock_guard lock(jobs.mutex);
    if (jobs.running >= kMaxRunningMenuPreviews) return false;
    ++jobs.running;
    return true;
}

void release_slot(RunningJobs& jobs) {
    std::lock_guard lock(jobs.mutex);
    --jobs.running;
    jobs.idle.notify_all();
}

void run_job(std::shared_ptr<RunningJobs> jobs, std::shared_ptr<MenuPreviewState::Job> job,
             MenuPreviewSource function) {
    std::shared_ptr<const MenuPreview> result;
    try {
        result = function();
    } catch (...) {
        result.reset();
    }
    // The function's captures (a skin source, say) go before the slot is given
    // back, so that the stop wait also covers their destruction.
    function = nullptr;
    job->result = std::move(result);
    release_slot(*jobs);
    job->done.store(true, std::memory_order_release);
}

}  // namespace

void MenuPreviewState::request(std::uint64_t key, MenuPreviewSource function) {
    if (key == wanted) return;
    wanted = key;
    ++generation;
    result.reset();
    pending = std::move(function);
    start();
}

void MenuPreviewState::start() {
    if (job || !pending) return;
    const std::shared_ptr<RunningJobs>& jobs = running_jobs();
    if (!claim_slot(*jobs)) return;
    MenuPreviewSource function = std::move(pending);
    pending = nullptr;
    std::shared_ptr<Job> started;
    try {
        started = std::make_shared<Job>();
        started->generation = generation;
        Linux::start_thread("tl-menu-preview", [jobs, started,
                                                function = std::move(function)]() mutable {
            run_job(std::move(jobs), std::move(started), std::move(function));
        }).detach();
    } catch (...) {
        // No thread (or no memory for the job): the function is dropped and this
        // entry shows no preview until another one is wanted.
        release_slot(*jobs);
        return;
    }
    job = std::move(started);
}

void MenuPreviewState::withdraw() {
    if (wanted == 0) return;
    wanted = 0;
    ++generation;
    result.reset();
    pending = nullptr;
}

std::size_t running_menu_preview_jobs() {
    RunningJobs& jobs = *running_jobs();
    std::lock_guard lock(jobs.mutex);
    return jobs.running;
}

bool wait_for_menu_preview_jobs(std::chrono::milliseconds bound) {
    RunningJobs& jobs = *running_jobs();
    // A bound past a year is a year, so that the deadline cannot overflow the clock.
    const auto limit = std::chrono::milliseconds(std::chrono::hours(24 * 365));
    const auto wait = std::clamp(bound, std::chrono::milliseconds(0), limit);
    std::unique_lock lock(jobs.mutex);
    return jobs.idle.wait_for(lock, wait, [&] { return jobs.running == 0; });
}

}  // namespace Tesselink::UI
