#pragma once

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "speech/capture/speech_audio_source.h"
#include "speech/interaction/interaction_core.h"
#include "speech/offline/capture_pcm_worker.h"
#include "speech/offline/native_offline_provider.h"
#include "speech/offline/offline_capture_queue.h"
#include "speech/offline/offline_session.h"
#include "speech/offline/offline_threads.h"
#include "speech/offline_settings.h"
#include "speech/offline_snapshot.h"
#include "speech/preparation/speech_unicode.h"
#include "speech/recognition_session.h"

// Everything the offline session holds, shared by the owner object, its rounds'
// callbacks and its two threads. Each member says which thread owns it; the jobs of
// the two threads reach the State through plain pointers, since retire joins both
// threads before the State can go.
namespace Tesselink::Linux::Asr {

inline constexpr char16_t kPreparationFailedText[] = u"语音输入准备失败，请重试";
inline constexpr char16_t kControlQueueFullText[] = u"音频控制队列已满";
inline constexpr char16_t kTimeoutText[] = u"识别超时，请重试";
inline constexpr char16_t kTimeoutKeptText[] = u"识别超时，已保留部分文字";
inline constexpr char16_t kCopyFailedText[] = u"无法复制到剪贴板，请点击复制重试";
inline constexpr char16_t kReceiptUnknownText[] = u"上屏结果未知，请检查原输入位置";
inline constexpr char16_t kNotDeliveredText[] = u"文字未上屏，可复制识别结果";
inline constexpr char16_t kSessionUnavailableText[] = u"离线识别会话不可用";
inline constexpr char16_t kPreloadFailedText[] = u"离线预加载失败";
inline constexpr char16_t kPreloadExitFailedText[] = u"离线预加载退出失败";
inline constexpr char16_t kNoOfflineComponentText[] = u"当前版本未安装离线识别组件，请使用在线识别";
inline constexpr char16_t kLanguageUnsupportedText[] =
    u"所选离线模型不支持当前识别语言，请更换模型或语言";
inline constexpr char16_t kModelFailedText[] =
    u"离线模型加载或识别失败，请检查模型是否完整并与当前版本兼容";
// The replies' target_reason when the editor side could not confirm a write.
inline constexpr char kReceiptUnknownReason[] = "write_receipt_unknown";
// Timeouts of a round once speech ended: offline rounds, and online ones.
inline constexpr int kOfflineFinalTimeoutMs = 15000;
inline constexpr int kOnlineFinalTimeoutMs = 30000;

// A settings check: an empty one passes, one that throws fails.
[[nodiscard]] bool check_passes(const std::function<bool()>& check);

// What the user sees for a microphone failure of marker kind `kind` and negated errno
// `code`; `chosen`: the user picked the microphone.
[[nodiscard]] std::u16string capture_failure_message(std::uint32_t kind, std::int32_t code,
                                                     bool chosen);

// What the user sees for an error the recogniser library reported.
[[nodiscard]] std::u16string provider_error_text(const OfflineProviderError& error);

struct OfflineSession::State : std::enable_shared_from_this<OfflineSession::State> {
    // One speech round, from begin until its capture and recognition are released.
    struct Round {
        OfflineSnapshot snapshot;  // published state; snapshot.id is the round's id
        OfflineSettings settings;  // replaced once when a preparation answers
        std::shared_ptr<Tesselink::Asr::InteractionCore> core;
        // The request exchange handed to the core; the round's own requests go through it.
        Tesselink::Asr::InteractionExchange exchange;
        // Read by the capture, provider and cleanup threads.
        std::atomic<bool> cancelled{false};
        std::atomic<bool> failed{false};
        std::atomic<bool> ending{false};         // no more audio is wanted
        std::atomic<bool> notify_queued{false};  // an apply_reports task is on its way
        // Owner thread only.
        bool retired = false;          // the outcome is settled
        bool capture_closed = true;    // no capture is open for the round
        bool model_closed = true;      // the round holds no recognition session
        bool prepared = false;         // passed preparation; its capture was queued
        bool editor_accepted = false;  // the begin reply's ok
        bool preparing = false;        // waits for the role's preparation answer
        bool target_present = false;   // the begin reply had ok and a target
        bool receipt_unknown = false;  // a reply could not confirm the write
        // The mailbox: written by other threads, taken by apply_reports.
        std::mutex mutex;
        std::u16string pending_text;
        std::uint64_t pending_confirmed = 0;  // UTF-16 units
        bool pending_final = false;
        std::optional<std::int64_t> pending_extra;
        bool result_pending = false;
        // Owner thread only: a measurement waiting for the final text's event.
        std::optional<std::int64_t> usage_value;
        // Under mutex again.
        std::u16string error_text;  // the first failure only
        std::int32_t error_code = 0;
        bool capturing = false;  // the capture is open
        bool capture_ended = false;
        bool model_released = false;
        bool ready = false;
        bool status_flag = false;
        std::uint64_t status_value = 0;
        bool offline_fallback_taken = false;
        bool has_text = false;
        bool rewrite_pending = false;
        std::uint64_t captured_bytes = 0;
        std::uint64_t converted_bytes = 0;
        float level = 0;
        std::mutex session_mutex;
        std::shared_ptr<NativeRecognitionSession> session;  // under session_mutex
        // Control thread only.
        bool model_retire_started = false;
        std::unique_ptr<SpeechAudioSource> source;
        std::unique_ptr<Tesselink::Speech::CapturePcmWorker> pcm_worker;
        std::vector<std::uint8_t> capture_buffer;  // the worker's input room
        std::vector<std::uint8_t> pcm_buffer;      // one converted block
        std::uint64_t captured_pending = 0;        // read, not yet handed to the worker
        bool source_stopped = false;
        bool drain_requested = false;

        [[nodiscard]] std::uint64_t id() const { return snapshot.id; }
    };

    // One model preload.
    struct Preparation {
        OfflineSettings settings;
        std::function<void(const OfflinePreparationResult&)> completion;  // owner thread
        std::atomic<bool> stale{false};      // superseded or invalidated
        std::atomic<bool> finished{false};   // its session was joined, its result taken
        std::atomic<bool> reported{false};   // its result went to the owner, or was dropped
        std::atomic<bool> cancelled{false};  // the control thread refused it
        std::mutex mutex;
        std::condition_variable condition;
        // Under mutex.
        bool done = false;  // the control thread's part is over
        bool session_cancelled = false;
        std::unique_ptr<NativeOfflineSession> session;
        OfflinePreparationResult result;
    };

    // One release of the loaded model, shared by its two jobs.
    struct IdleRelease {
        std::mutex mutex;
        std::condition_variable condition;
        // Under mutex.
        bool done = false;
        bool provider_taken = false;
        bool failed = false;
        std::shared_ptr<NativeOfflineProvider> provider;
    };

    State(OfflineSessionPorts ports, OfflineSessionSeams::PollFunction control_poll,
          std::int64_t process_id = ::getpid());
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Owner thread.
    [[nodiscard]] bool on_owner_thread() const;
    [[nodiscard]] std::uint64_t begin(OfflineSettings settings);
    [[nodiscard]] bool prepare_offline(OfflineSettings settings,
                                       std::function<void(const OfflinePreparationResult&)> done);
    [[nodiscard]] bool release_idle_resources(std::function<void(bool)> done);
    void revalidate();
    void cancel(const std::shared_ptr<Round>& round, OfflinePhase phase);
    // The round's reaction to an event of its core.
    void event(const std::shared_ptr<Round>& round, Tesselink::Asr::InteractionEvent event);
    // The step before capture: the role may prepare the round again for its target.
    void prepare(const std::shared_ptr<Round>& round);
    void queue_capture(const std::shared_ptr<Round>& round);
    // Takes the mailbox and hands the texts to the core.
    void apply_reports(const std::shared_ptr<Round>& round);
    void apply_failure(const std::shared_ptr<Round>& round, std::u16string message,
                       std::int32_t code);
    // Runs once; later calls return at once.
    void retire();
    [[nodiscard]] std::shared_ptr<Round> find_round(std::uint64_t id) const;
    // Not closed, and `rounds` lists this very round under its id.
    [[nodiscard]] bool holds(const std::shared_ptr<Round>& round) const;
    void publish_snapshot(const std::shared_ptr<Round>& round);
    // The round's settings no longer hold: it fails with kPreparationFailedText.
    void fail_preparation(const std::shared_ptr<Round>& round);
    // Drops the round once it is settled and holds neither capture nor session.
    void remove_if_done(const std::shared_ptr<Round>& round);

    // Any thread.
    void invalidate_preparations();
    void prune_preparations();
    // Schedules apply_reports on the owner thread, at most one at a time per round.
    void notify(const std::shared_ptr<Round>& round);
    // Puts a recognised text in the round's mailbox; a pending final one is kept.
    void store_text(const std::shared_ptr<Round>& round, std::u16string text,
                    std::uint64_t confirmed, bool final_text, std::optional<std::int64_t> extra);
    // Records the round's first failure and its code.
    void fail(const std::shared_ptr<Round>& round, std::u16string text, std::int32_t code);
    void mark_ended(const std::shared_ptr<Round>& round, bool capture_ended, bool model_released);

    // Control thread.
    void pump_capture();
    // Opens the round's session and microphone; may throw.
    void open_capture(const std::shared_ptr<Round>& round);
    // Moves audio from the source through the worker to the session, once per wake.
    void service_capture(const std::shared_ptr<Round>& round);
    // Stops the source; with `discard` also the worker and the session, at once.
    void stop_capture(const std::shared_ptr<Round>& round, bool discard);
    // Hands converted blocks to the round's session.
    void collect_pcm(const std::shared_ptr<Round>& round);
    // The events of the round's recognition session; each holds State and round weakly.
    [[nodiscard]] NativeRecognitionEvents capture_events(const std::shared_ptr<Round>& round);
    void run_retire_job();
    void start_preparation(const std::shared_ptr<Preparation>& preparation);
    // Cancels the preload sessions of stale preparations.
    void cancel_stale_preloads();
    // The provider, loaded when the State holds none; null with the loader's reason.
    [[nodiscard]] std::shared_ptr<NativeOfflineProvider> load_provider(std::u16string* error);
    // A provider session for the round reporting through `events`; null when refused.
    [[nodiscard]] std::shared_ptr<NativeRecognitionSession> make_offline_session(
        const std::shared_ptr<Round>& round, NativeOfflineProvider& provider,
        NativeRecognitionEvents events);
    // Joins the round's session on the cleanup worker, then marks its model released.
    void retire_model(const std::shared_ptr<Round>& round);

    // Cleanup worker: gives up the loaded model and the library's memory.
    static void release_provider(std::shared_ptr<NativeOfflineProvider> provider);

    // Set once; immutable afterwards.
    OfflineSessionPorts ports;
    const pthread_t owner;
    const std::int64_t process_id;  // in the rounds' session identifiers
    bool open_captures = true;      // set before the control thread starts
    std::atomic<bool> closed{false};
    // Owner thread.
    OfflineCaptureQueue capture_queue;
    std::vector<std::shared_ptr<Round>> rounds;  // begin order
    // Thread-safe. Set while rounds wait for room on the cleanup worker to release
    // their sessions: each finished cleanup job wakes the control thread to retry.
    std::atomic<bool> model_retries_waiting{false};
    OfflineThreads::Control control;
    OfflineThreads::Cleanup cleanup;
    // Control thread.
    std::deque<std::shared_ptr<Round>> queued_captures;
    std::shared_ptr<Round> capture_round;
    std::shared_ptr<NativeOfflineProvider> provider;
    // Rounds whose session release the cleanup worker refused; tried every pass.
    std::vector<std::shared_ptr<Round>> model_retries;
    std::mutex preparations_mutex;
    std::vector<std::shared_ptr<Preparation>> preparations;  // under preparations_mutex
    std::atomic<std::uint64_t> activity_generation{0};
    std::atomic<bool> release_running{false};
    // Owner thread.
    std::shared_ptr<IdleRelease> idle_release;
};

}  // namespace Tesselink::Linux::Asr
