#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

namespace Tesselink::Ohos {

// Runs tasks one after another on one dedicated thread: immediate tasks in the
// order they were posted, delayed tasks when they fall due (a due delayed task
// runs before queued immediate ones). A task that throws does not stop the
// worker: the first exception any task threw is handed to `on_error`, on the
// worker thread, after every failing task.
//
// post, post_after and retire may be called from any thread, including from a
// task. The destructor waits for the queued immediate tasks unless it runs on
// the worker thread itself, where it detaches.
class NativeSerialWorker {
public:
    using ErrorCallback = std::function<void(std::exception_ptr)>;

    explicit NativeSerialWorker(ErrorCallback on_error = {});
    ~NativeSerialWorker();
    NativeSerialWorker(const NativeSerialWorker&) = delete;
    NativeSerialWorker& operator=(const NativeSerialWorker&) = delete;

    // False once the worker is stopping; the task is then destroyed unrun.
    [[nodiscard]] bool post(std::function<void()> task);
    // Due `delay_ms` from now on the steady clock. Delayed tasks still pending
    // when the worker starts stopping never run.
    [[nodiscard]] bool post_after(std::int64_t delay_ms, std::function<void()> task);

    // Stops taking tasks and returns at once. The queued tasks run, then `work`
    // on the worker thread, then `completion` is called exactly once on another
    // thread with the first task error (or why the hand-over failed). Ignored,
    // with neither callback run, when the worker is already stopping.
    void retire(std::function<void()> work, ErrorCallback completion);

    // Shared by the worker object, its thread and the retirement job.
    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread thread_;  // empty after retire
};

}  // namespace Tesselink::Ohos
