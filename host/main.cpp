// TesselinkHost: builds the host's services in order on the main thread, runs
// the front-end line server's loop there, and tears everything down again.

#include <malloc.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "common/ini_document.h"
#include "common/native_change_watch.h"
#include "common/native_config_path.h"
#include "common/native_line_server.h"
#include "common/native_serial_worker.h"
#include "common/runtime_endpoint.h"
#include "common/stderr_line.h"
#include "dictionary/category_dictionary_source.h"
#include "dictionary/native_dictionary_consumer.h"
#include "dictionary/native_personal_phrase_source.h"
#include "dictionary/native_user_dictionary_owner.h"
#include "dictionary/native_user_dictionary_owner_state.h"
#include "dictionary/user_dictionary_hand_over.h"
#include "display/shell/native_shell_surfaces.h"
#include "display/shell/ui_backend_choice.h"
#include "display/x11/native_x11_surfaces.h"
#include "engine/cloud_candidate_query.h"
#include "engine/native_cloud_candidates.h"
#include "engine/native_host_engine.h"
#include "engine/native_resources.h"
#include "engine/wubi_dictionaries.h"
#include "engine/zy_configuration.h"
#include "engine/zy_key_options.h"
#include "engine/zy_snapshot_configuration_source.h"
#include "host/candidate_search.h"
#include "host/crash_capture.h"
#include "host/health_check_ready.h"
#include "host/host_cloud_candidates.h"
#include "host/host_exit_codes.h"
#include "host/host_lifecycle.h"
#include "host/host_mode_services.h"
#include "host/host_signals.h"
#include "host/host_wake_lines.h"
#include "host/launch_options.h"
#include "host/linux_speech_action_dispatcher.h"
#include "host/native_desktop_shortcuts.h"
#include "host/native_host_health.h"
#include "host/native_host_runtime.h"
#include "host/native_typing_statistics.h"
#include "host/user_data_init.h"
#include "motion/prepared_motion_resources.h"
#include "skin/legacy_candidate_keys.h"
#include "skin/native_host_skin_source.h"
#include "skin/native_skin_wake.h"
#include "skin/resource_admission.h"
#include "ui/native_host_skin_controller.h"
#include "ui/native_panel_models.h"

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kReadyNotification = "READY=1";
constexpr std::string_view kExecutableLink = "/proc/self/exe";

using SteadyClock = std::chrono::steady_clock;

bool directory_exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

std::int64_t to_ms(SteadyClock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::int64_t to_ns(SteadyClock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// The engine's answer to a personal phrase mapping: 0 loaded, 1 busy (it stays
// pending and is offered again), 2 rejected.
void settle_personal_phrases(NativePersonalPhraseSource& source,
                             const NativePersonalPhraseSource::Mapping& mapping, int answer) {
    if (answer == 1) return;
    source.acknowledge(mapping, answer == 0);
    if (answer == 2)
        write_stderr_line(
            "Native Host: personal phrase mapping rejected; previous mapping retained");
}

// The runtime's engine as the user-dictionary owner's work items reach it.
UserDictionaryEnginePorts user_dictionary_engine(INativeHostDictionaryPort& runtime) {
    return {[&runtime] { return runtime.user_dictionary_snapshot(); },
            [&runtime](const NativeUserDictionarySnapshot& base) {
                return runtime.user_dictionary_matches(base);
            },
            [&runtime](const NativeUserDictionarySnapshot& expected,
                       std::shared_ptr<const NativeUserDictionaryPrepared> prepared) {
                return runtime.apply_user_dictionary(expected, std::move(prepared));
            }};
}

// What the loop callbacks share; every member lives on the loop thread.
struct HostLoop {
    NativeLineServer* server = nullptr;
    NativeHostHealth* health = nullptr;
    NativeDesktopShortcuts* shortcuts = nullptr;
    // The runtime, through the port of each kind of work the loop hands it.
    INativeFrontEndLinePort* front_end = nullptr;
    INativeHostShortcutPort* runtime_shortcuts = nullptr;
    INativeHostDictionaryPort* dictionaries = nullptr;
    INativeHostModePort* modes = nullptr;
    HostWakeLines* wake_lines = nullptr;
    HostModeServices* mode_services = nullptr;
    NativeHostSkinController* controller = nullptr;
    NativeHostSkinSource* skin_source = nullptr;
    NativeDictionaryConsumer* dictionary_consumer = nullptr;
    NativePersonalPhraseSource* personal_phrases = nullptr;
    NativeUserDictionaryOwner* user_dictionaries = nullptr;
    std::uint64_t last_skin_revision = 0;
    bool readiness_notified = true;
    bool readiness_failed = false;
    bool health_failed = false;

    void on_connected() {
        const auto now = SteadyClock::now();
        front_end->connect(to_ns(now));
        tick_controller(now);
        apply_pending_results();
    }

    void on_line(std::u16string_view line) {
        const auto now = SteadyClock::now();
        tick_controller(now);
        // A line the runtime drops as malformed needs no answer.
        if (!controller->handle_panel_command(line)) (void)front_end->handle_line(line, to_ns(now));
        server->enable_priority(front_end->typed_commit_accepted());
        // The answer goes out before the loop's own work below, which can take long (a
        // dictionary switch): the front end's time to acknowledge runs from its sending.
        server->flush();
        tick_controller(now);
        apply_pending_results();
    }

    void on_deadline(SteadyClock::time_point now) {
        (void)shortcuts->expire_deadlines(static_cast<std::uint64_t>(to_ms(now)));
        tick_runtime(now);
        tick_controller(now);
        apply_pending_results();
    }

    void on_disconnected() {
        front_end->disconnect();
        // Nothing stays on screen for a front end that is gone.
        controller->update_input_frame(NativeInputFrame{});
        tick_controller(SteadyClock::now());
        apply_pending_results();
    }

    void on_posted(std::u16string_view line) {
        switch (health->handle_confirm_line(line)) {
            case NativeHostHealth::ConfirmStatus::confirmed:
                notify_ready();
                break;
            case NativeHostHealth::ConfirmStatus::failed:
                health_failed = true;
                server->request_stop();
                break;
            case NativeHostHealth::ConfirmStatus::not_confirmation:
                break;
        }
        const auto now = SteadyClock::now();
        if (line == kSkinWakeLine) tick_controller(now);
        tick_runtime(now);
        apply_pending_results();
    }

    // The runtime gives up on a front end that has been silent too long or left a panel
    // key unanswered; one whose lines wait unread spoke in time, and only this loop,
    // busy elsewhere, is late: those lines are read first, and the next tick judges.
    void tick_runtime(SteadyClock::time_point now) {
        if (!front_end->tick(to_ns(now)) && !server->has_unread_input()) server->drop_client();
    }

    void tick_controller(SteadyClock::time_point now) {
        const std::int64_t ms = to_ms(now);
        controller->tick(ms > 0 ? static_cast<std::uint64_t>(ms) : 0);
    }

    void notify_ready() {
        if (readiness_notified) return;
        readiness_notified = true;
        // The environment is left alone: other threads read it, so unsetting
        // NOTIFY_SOCKET here would race with them.
        if (sd_notify(0, kReadyNotification.data()) < 0) {
            write_stderr_line("Native Host: readiness notification failed");
            readiness_failed = true;
            server->request_stop();
        }
    }

    void apply_pending_results() {
        // A wake the line server refused is handled here as if its line had come.
        if (wake_lines->take_owed()) tick_runtime(SteadyClock::now());
        // Bound only while the front end reports the input method active; the
        // shortcuts wake their worker only when the letters change.
        shortcuts->set_bindings(runtime_shortcuts->input_method_active(),
                                runtime_shortcuts->host_key_settings());
        for (const HotkeyLogicalId id : shortcuts->take_activations())
            (void)runtime_shortcuts->apply_desktop_shortcut(static_cast<int>(id));
        dictionaries->apply_category_dictionaries();
        apply_personal_phrases();
        hand_over_user_dictionary_work(*user_dictionaries, user_dictionary_engine(*dictionaries),
                                       false);
        apply_system_dictionary();
        const std::uint64_t revision = skin_source->revision();
        if (revision != last_skin_revision) {
            last_skin_revision = revision;
            (void)modes->refresh_mode_resources();
        }
        mode_services->apply_results(*modes);
        arm_next_deadline();
    }

    void apply_personal_phrases() {
        const auto mapping = personal_phrases->pending();
        if (mapping)
            settle_personal_phrases(*personal_phrases, mapping,
                                    dictionaries->offer_personal_phrases(mapping));
    }

    void apply_system_dictionary() {
        const std::shared_ptr<const NativeDictionaryPrepared> prepared =
            dictionary_consumer->pending();
        // Withdrawn or orphaned since it was taken: never offered to the engine.
        if (!prepared || !prepared->usable()) return;
        const EngineSystemDictionaryApplyResult result =
            dictionaries->apply_system_dictionary(*prepared);
        dictionary_consumer->acknowledge(prepared, result.status, result.active_id);
    }

    void arm_next_deadline() {
        constexpr std::int64_t kLargestMs = 9223372036855;
        std::optional<std::int64_t> deadline_ns = front_end->next_deadline();
        if (const auto controller_ms = controller->next_deadline()) {
            if (*controller_ms < static_cast<std::uint64_t>(kLargestMs)) {
                const auto controller_ns = static_cast<std::int64_t>(*controller_ms) * 1'000'000;
                deadline_ns = deadline_ns ? std::min(*deadline_ns, controller_ns) : controller_ns;
            } else if (!deadline_ns) {
                deadline_ns = std::numeric_limits<std::int64_t>::max();
            }
        }
        if (const auto shortcuts_ms = shortcuts->next_deadline();
            shortcuts_ms && *shortcuts_ms < kLargestMs) {
            const auto shortcuts_ns = static_cast<std::int64_t>(*shortcuts_ms) * 1'000'000;
            deadline_ns = deadline_ns ? std::min(*deadline_ns, shortcuts_ns) : shortcuts_ns;
        }
        if (deadline_ns) {
            (void)server->set_deadline(
                SteadyClock::time_point(std::chrono::nanoseconds(*deadline_ns)), true);
        } else {
            (void)server->set_deadline({}, false);
        }
    }
};

// What start-up derived from the command line and the installation.
struct HostStart {
    LaunchOptions options;
    std::filesystem::path executable_dir;
    HostPaths paths;
};

// The preferences file, read once at start; every subsystem takes what it needs from
// this one snapshot.
struct HostPreferences {
    explicit HostPreferences(const std::filesystem::path& file)
        : file(file.string(), true, Storage::IniUtf8Mode::replace) {}

    // The snapshot, or an empty document when the file is unusable.
    [[nodiscard]] const Storage::PreferenceSnapshot& snapshot() const {
        return file.valid() ? static_cast<const Storage::PreferenceSnapshot&>(file) : empty;
    }

    const Storage::Unix::IniSnapshot file;
    const Storage::IniDocument empty{"", Storage::IniUtf8Mode::replace};
    input_engine::ZyConfiguration configuration;
    input_engine::ZyKeyOptions key_options;
    HostKeySettings key_settings;
};

// Brings the loop round to the skin state through its wake line. Once closed it
// wakes nobody: what posted to the line server may outlive it.
class HostSkinWake final : public NativeSkinWake {
public:
    explicit HostSkinWake(std::function<void()> notify) : notify_(std::move(notify)) {}
    bool wake() noexcept override {
        try {
            // Held around one post only, so close() waits for at most that.
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            notify_();
            return true;
        } catch (...) {
            return false;
        }
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

private:
    std::function<void()> notify_;
    std::mutex mutex_;
    bool closed_ = false;  // guarded by mutex_
};

// Every service start-up builds, torn down in the reverse order of the members.
struct HostServices {
    std::unique_ptr<NativeLineServer> server;
    std::unique_ptr<HostWakeLines> wake_lines;
    std::unique_ptr<Ohos::NativeSerialWorker> worker;
    // Holds the file polls' ticks until their files change; gone before the
    // worker it hands them to. Empty when it could not start: then they poll.
    std::unique_ptr<NativeChangeWatch> change_watch;
    std::unique_ptr<SignalWaiter> signal_waiter;
    std::unique_ptr<NativeTypingStatistics> statistics;
    std::unique_ptr<HostModeServices> mode_services;
    // Made before the runtime and gone after it; its final task runs on the worker.
    std::unique_ptr<NativeDictionaryConsumer> dictionary_consumer;
    // Made before the phrase source and the runtime, gone after both; its
    // final task runs on the worker.
    std::unique_ptr<NativeUserDictionaryOwner> user_dictionaries;
    // Made before the runtime; its checks end on their own once it is gone.
    std::unique_ptr<NativePersonalPhraseSource> personal_phrases;
    std::unique_ptr<NativeHostRuntime> runtime;
    std::unique_ptr<LinuxSpeechActionDispatcher> speech;
    // Its watch thread wakes the loop through the wake lines; joined when it goes.
    std::shared_ptr<NativeHostSkinSource> skin_source;
    // The backend draws from the store, is stopped before the controller and goes
    // after it, with the store.
    std::unique_ptr<HostSkinPublicationStore> publications;
    std::unique_ptr<NativeSkinBackendPort> backend;
    // Stops the backend's thread; false when it had to leave it running, blocked.
    std::function<bool()> stop_backend;
    std::shared_ptr<HostSkinWake> backend_wake;  // the X11 backend's, closed on such a stop
    // What the backend's event sink calls: empty until the controller exists, and
    // again once it stops.
    std::shared_ptr<std::atomic<NativeHostSkinController*>> sink_target =
        std::make_shared<std::atomic<NativeHostSkinController*>>(nullptr);
    std::unique_ptr<NativeHostSkinController> controller;
    std::unique_ptr<NativeHostHealth> health;
    std::unique_ptr<NativeDesktopShortcuts> shortcuts;

    HostServices() = default;
    HostServices(const HostServices&) = delete;
    HostServices& operator=(const HostServices&) = delete;
    ~HostServices() {
        // Threads that call into the others stop first.
        if (stop_backend && !stop_backend()) {
            // The display thread is stuck in the system: the host still ends, and
            // what that thread may read stays until the process does.
            if (backend_wake) backend_wake->close();
            (void)publications.release();
        }
        sink_target->store(nullptr);
        if (controller) controller->stop();
        // The runtime outlives the controller its frames went to.
        if (runtime) runtime->set_input_frame_sink({});
    }
};

// Steps before any service: the command line, the installation, the runtime directory
// and the single-instance lease. An exit status when one fails.
std::variant<HostStart, int> start_host(const std::vector<std::string>& arguments) {
    const std::filesystem::path default_config_file = native_config_path();
    std::error_code cwd_error;
    const std::filesystem::path working_directory = std::filesystem::current_path(cwd_error);
    auto options = read_launch_options(arguments, default_config_file, working_directory);
    if (!options) return exit_status(HostExit::bad_command_line);

    auto executable_dir = executable_directory();
    if (!executable_dir) {
        write_stderr_line("Native Host: cannot find the installed files: " +
                          std::string(kExecutableLink) + " (unreadable link)");
        return exit_status(HostExit::installation);
    }
    HostPaths paths = derive_host_paths(*options, *executable_dir, default_config_file);
    return HostStart{std::move(*options), std::move(*executable_dir), std::move(paths)};
}

// The local data the host types with: user data made on a first graphical start, and
// the dictionary directory.
bool start_local_data(const HostStart& start) {
    if (start.options.graphical_session) {
        const UserDataInitResult prepared =
            initialize_user_data(start.executable_dir, start.paths.data_root);
        if (!prepared.ok) {
            write_stderr_line("Native Host: local data initialization failed: " +
                              start.paths.data_root.string() + " (" + prepared.error + ")");
            return false;
        }
    }
    if (!directory_exists(start.options.dictionary_directory)) {
        write_stderr_line("Native Host: dictionary directory unusable: " +
                          start.options.dictionary_directory.string() + " (not a directory)");
        return false;
    }
    return true;
}

std::unique_ptr<const HostPreferences> read_preferences(const HostStart& start) {
    auto preferences = std::make_unique<HostPreferences>(start.options.config_file);
    const input_engine::ZySnapshotConfigurationSource source(&preferences->file);
    preferences->configuration = input_engine::load_configuration(source);
    preferences->key_options = input_engine::read_key_options(
        [file = &preferences->file](std::string_view key, int fallback) {
            return file->int32_value(key, fallback);
        });
    preferences->key_settings = read_host_settings(preferences->file);
    return preferences;
}

std::unique_ptr<NativeChangeWatch> start_change_watch() {
    try {
        return std::make_unique<NativeChangeWatch>();
    } catch (const std::exception& error) {
        write_stderr_line(std::string("Native Host: change watch unavailable; files are polled (") +
                          error.what() + ")");
        return nullptr;
    }
}

NativeChangeWatch::PostAfter worker_post_after(Ohos::NativeSerialWorker& worker) {
    return [raw = &worker](std::chrono::milliseconds delay, std::function<void()> task) {
        return raw->post_after(delay.count(), std::move(task));
    };
}

// A post-after on the worker that holds a poll until one of `directories`
// changes; empty without a watch.
NativeChangeWatch::PostAfter post_after_change(NativeChangeWatch* watch,
                                               Ohos::NativeSerialWorker& worker,
                                               std::vector<std::filesystem::path> directories) {
    if (!watch) return {};
    return watch->gate(std::move(directories), worker_post_after(worker));
}

// The held post-after, or the plain one without a watch.
NativeChangeWatch::PostAfter poll_post_after(NativeChangeWatch* watch,
                                             Ohos::NativeSerialWorker& worker,
                                             std::vector<std::filesystem::path> directories) {
    auto held = post_after_change(watch, worker, std::move(directories));
    return held ? held : worker_post_after(worker);
}

// The typing engine over the installed dictionaries; empty when it cannot start.
Engine::NativeHostEngine start_engine(const HostStart& start, const HostPreferences& preferences,
                                      HostWakeLines& wake_lines, Ohos::NativeSerialWorker& worker,
                                      NativeChangeWatch* watch) {
    const LaunchOptions& options = start.options;
    input_engine::ZyNativeResources resources;
    resources.dictionary_directory = options.dictionary_directory.string();
    resources.user_dictionaries = input_engine::startup_wubi_dictionaries(
        options.dictionary_directory, start.executable_dir, start.paths.data_root);
    // Reads the custom double-pinyin scheme and makes the wubi user dictionary
    // when wubi has none yet, before the engine first sees the list.
    load_native_resources(resources, preferences.configuration, options.config_file,
                          start.paths.data_root);
    resources.model_results_wake = wake_lines.notifier(kModelResultsLine);
    resources.model_directory = start.paths.system_dictionary_directory.string();
    resources.model_stamp_file =
        (start.paths.data_root / "cache" / "language-model.checked").string();
    return create_native_host_engine(
        std::move(resources), preferences.configuration, start.paths.data_root,
        wake_lines.notifier(kDailyPhraseChangedLine),
        poll_post_after(watch, worker,
                        CategoryDictionaries::watched_directories(start.paths.data_root / "dict")),
        wake_lines.notifier(kCategoryDictionariesReadyLine));
}

std::unique_ptr<NativeTypingStatistics> start_statistics(const HostStart& start,
                                                         Ohos::NativeSerialWorker& worker,
                                                         NativeChangeWatch* watch) {
    NativeTypingStatistics::Ports ports;
    ports.post = [raw = &worker](NativeTypingStatistics::Task task) {
        return raw->post(std::move(task));
    };
    ports.post_after = [post = poll_post_after(watch, worker, {start.paths.statistics_directory})](
                           std::int64_t delay_ms, NativeTypingStatistics::Task task) {
        return post(std::chrono::milliseconds(delay_ms), std::move(task));
    };
    if (watch) {
        ports.post_when_readable = [watch, raw = &worker](int fd,
                                                          NativeTypingStatistics::Task task) {
            return watch->post_when_readable(fd, worker_post_after(*raw), std::move(task));
        };
    }
    return std::make_unique<NativeTypingStatistics>(start.paths.statistics_directory,
                                                    std::move(ports));
}

std::unique_ptr<HostModeServices> start_mode_services(const HostStart& start,
                                                      HostWakeLines& wake_lines,
                                                      Ohos::NativeSerialWorker& worker) {
    return std::make_unique<HostModeServices>(
        NativeModeResourcePaths{start.options.config_file, start.paths.data_root,
                                start.options.dictionary_directory,
                                start.paths.wubi_base_candidates},
        [raw = &worker](std::function<void()> task) { return raw->post(std::move(task)); },
        wake_lines.notifier(kModeWakeLine), wake_lines.notifier(kModeResourcesLine));
}

// The system dictionary consumer. Its epoch is the run's generation, which names
// this run's pins, so a later run never takes them over.
std::unique_ptr<NativeDictionaryConsumer> start_dictionary_consumer(
    const HostStart& start, Id128 generation, HostWakeLines& wake_lines,
    Ohos::NativeSerialWorker& worker, NativeChangeWatch* watch) {
    return std::make_unique<NativeDictionaryConsumer>(
        start.paths.data_root, generation_text(generation),
        [raw = &worker](std::function<void()> task) { return raw->post(std::move(task)); },
        worker_post_after(worker), wake_lines.notifier(kDictionaryReadyLine),
        NativeDictionaryConsumer::kDefaultPeriod,
        post_after_change(watch, worker,
                          NativeDictionaryConsumer::watched_directories(start.paths.data_root)));
}

// The typing session towards the front end, with the options the preferences and the
// skin give it.
std::unique_ptr<NativeHostRuntime> start_runtime(const HostStart& start,
                                                 const HostPreferences& preferences,
                                                 const NativeSkinPreferences& skin,
                                                 Engine::NativeHostEngine engine, Id128 generation,
                                                 HostServices& services) {
    const input_engine::ZyConfiguration& configuration = preferences.configuration;
    const input_engine::ZyKeyOptions& key_options = preferences.key_options;
    NativeHostRuntime::Options runtime_options;
    runtime_options.host_key_settings = preferences.key_settings;
    runtime_options.page_size = skin.candidate_count;
    runtime_options.layout = skin.window_kind;
    runtime_options.turn_page_keys = key_options.turn_page_keys;
    runtime_options.word_by_phrase_keys = key_options.commit_word_by_phrase;
    runtime_options.second_third_keys = std::clamp(key_options.select_second_third_keys, 0, 3);
    runtime_options.number_selection = key_options.number_select != 0;
    runtime_options.keypad_number_selection = key_options.numpad_select != 0;
    runtime_options.letter_selection = key_options.character_select;
    runtime_options.english_at_start = configuration.initial_language != 0;
    runtime_options.commit_composition_on_english = key_options.commit_chinese_result;
    runtime_options.smart_full_stop = key_options.smart_period != 0;
    runtime_options.smart_enumeration_comma = key_options.smart_enumeration_comma != 0;
    runtime_options.full_width_symbols = configuration.initial_full_width_symbol != 0;
    runtime_options.english_punctuation = configuration.english_symbols_under_chinese;
    runtime_options.traditional_output = !configuration.simplified_output;
    // Nothing goes to the cloud unless the preferences name its service.
    runtime_options.cloud_driver_factory =
        [config_file = start.options.config_file.string()](std::function<void()> wake) {
            return make_host_cloud_driver(
                [config_file] { return make_cloud_candidate_query(config_file); }, std::move(wake));
        };
    runtime_options.cloud_wake = services.wake_lines->notifier(kNativeCloudReady);
    services.mode_services->fill(runtime_options);
    // A browser can take its time to start: never on the loop thread.
    runtime_options.candidate_search = [raw = services.worker.get()](const std::string& text) {
        return raw->post([text] { open_candidate_search(text); });
    };
    runtime_options.typing_statistics = [raw = services.statistics.get()](
                                            const std::string& text, const std::string& scheme,
                                            const std::string& context) {
        raw->record(text, scheme, context);
    };

    const Id128 instance_id = make_host_generation();
    return std::make_unique<NativeHostRuntime>(
        std::move(engine), generation, instance_id,
        [raw = services.server.get()](std::u16string_view line) { return raw->send(line); },
        std::move(runtime_options));
}

// The personal phrase dictionaries, over "dict" of the data root; the first
// mapping is built here, on the main thread.
std::unique_ptr<NativePersonalPhraseSource> start_personal_phrases(const HostStart& start,
                                                                   HostWakeLines& wake_lines,
                                                                   Ohos::NativeSerialWorker& worker,
                                                                   NativeChangeWatch* watch) {
    const std::filesystem::path root = start.paths.data_root / "dict";
    return std::make_unique<NativePersonalPhraseSource>(
        root, start.options.dictionary_directory,
        poll_post_after(watch, worker,
                        NativePersonalPhraseSource::watched_directories(
                            root, start.options.dictionary_directory)),
        wake_lines.notifier(kPersonalPhrasesReadyLine));
}

// The first personal phrase mapping goes to the engine before the runtime takes it.
void hand_over_first_personal_phrases(NativePersonalPhraseSource& source,
                                      Engine::IEngineDictionaries* dictionaries) {
    const auto mapping = source.pending();
    if (!mapping) return;
    int answer = 2;
    if (dictionaries) {
        switch (dictionaries->replace_personal_phrases(mapping)) {
            case Engine::PersonalPhrasesUpdate::applied:
                answer = 0;
                break;
            case Engine::PersonalPhrasesUpdate::deferred:
                answer = 1;
                break;
            case Engine::PersonalPhrasesUpdate::refused:
                break;
        }
    }
    settle_personal_phrases(source, mapping, answer);
}

// Counts the user-dictionary owner's ready notices, so that the start-up wait
// wakes when the owner has news rather than at its next poll.
struct OwnerNotices {
    std::mutex mutex;
    std::condition_variable arrived;
    std::uint64_t count = 0;  // under mutex
};

// The one owner of the user dictionaries, over the data root's lane. It shares
// the consumer's epoch, which names this run's generation directories.
std::unique_ptr<NativeUserDictionaryOwner> start_user_dictionaries(
    const HostStart& start, Id128 generation, HostWakeLines& wake_lines,
    Ohos::NativeSerialWorker& worker, NativeChangeWatch* watch,
    const std::shared_ptr<OwnerNotices>& notices) {
    NativeUserDictionaryOwner::Options options;
    options.post_after_change = post_after_change(
        watch, worker, NativeUserDictionaryOwner::watched_directories(start.paths.data_root));
    // The worker thread calls it.
    auto ready = [line = wake_lines.notifier(kUserDictionaryReadyLine), notices] {
        line();
        {
            const std::lock_guard lock(notices->mutex);
            ++notices->count;
        }
        notices->arrived.notify_all();
    };
    return std::make_unique<NativeUserDictionaryOwner>(
        start.paths.data_root, start.executable_dir, generation_text(generation),
        [raw = &worker](std::function<void()> task) { return raw->post(std::move(task)); },
        worker_post_after(worker), std::move(ready), std::move(options));
}

// The user dictionaries settle before the first key: the runtime tick does not
// run yet, so the restore of the last good mapping is served here. False at
// once when the owner gave up. A restore still under way after 5 s does not
// keep the user from typing: the host starts and the runtime tick serves the
// restore when it is ready.
bool wait_for_user_dictionaries(const HostStart& start, NativeUserDictionaryOwner& owner,
                                INativeHostDictionaryPort& runtime, OwnerNotices& notices) {
    const auto deadline = SteadyClock::now() + std::chrono::seconds(5);
    const UserDictionaryEnginePorts engine = user_dictionary_engine(runtime);
    const std::string lane = (start.paths.data_root / kOwnerLaneDirectory).string();
    while (!owner.settled()) {
        std::uint64_t seen = 0;
        {
            const std::lock_guard lock(notices.mutex);
            seen = notices.count;
        }
        hand_over_user_dictionary_work(owner, engine, true);
        const std::string_view status = owner.status();
        const bool waiting = status == "initializing" || status == "restoring_last_good" ||
                             status == "restored_actual_mapping" || status == "legacy_mapping" ||
                             status == "canonical_mapping";
        if (!waiting) {
            if (owner.settled()) break;
            write_stderr_line(
                "Native Host: user dictionary startup unavailable; originals retained: " + lane +
                " (" + std::string(owner.status()) + ")");
            return false;
        }
        if (SteadyClock::now() >= deadline) {
            write_stderr_line("Native Host: user dictionaries still restoring; typing starts: " +
                              lane + " (" + std::string(owner.status()) + ")");
            return true;
        }
        // Woken by the owner's notice; the short bound still polls whatever
        // progress comes without one.
        std::unique_lock lock(notices.mutex);
        notices.arrived.wait_for(lock, std::chrono::milliseconds(5),
                                 [&] { return notices.count != seen; });
    }
    return true;
}

std::unique_ptr<LinuxSpeechActionDispatcher> start_speech() {
    auto speech = std::make_unique<LinuxSpeechActionDispatcher>();
    (void)speech->start();
    return speech;
}

// The one budget of every skin resource the host holds.
constexpr std::uint64_t kSkinResourceBudget = 1073741824;

std::shared_ptr<NativeHostSkinSource> start_skin_source(const HostStart& start,
                                                        HostWakeLines& wake_lines) {
    NativeHostSkinSource::Options options;
    options.preferences_path = start.options.config_file.string();
    options.locations.skin_file = start.options.skin_file;
    options.locations.directories = start.paths.skin_directories;
    options.package_byte_bound = kMaxSkinPackageBound;
    options.admission = std::make_shared<Skin::ResourceAdmission>(kSkinResourceBudget);
    options.watched_files = start.paths.wubi_base_candidates;
    options.watched_files.push_back(start.paths.wubi_user_dictionary);
    auto source = std::make_shared<NativeHostSkinSource>(
        std::move(options), std::make_shared<HostSkinWake>(wake_lines.notifier(kSkinWakeLine)));
    if (!source->start_watching()) return nullptr;
    return source;
}

// The X11 display backend on its own thread. Typing never depends on it: without a
// display, or after losing one, it answers at once what needs a display and keeps
// reconnecting by itself, so it passes no on-lost callback.
std::unique_ptr<X11::NativeX11Surfaces> start_display_backend(const HostStart& start,
                                                              std::shared_ptr<HostSkinWake> wake,
                                                              HostSkinPublicationStore& store,
                                                              X11::NativeX11Surfaces::Sink sink) {
    X11::NativeX11Surfaces::Options options;
    options.wake = std::move(wake);
    options.io_deadline_ms = 1000;
    options.settings_program = start.executable_dir / "TesselinkConfig";
    options.toolbar_switch = true;
    std::unique_ptr<X11::NativeX11Surfaces> backend;
    try {
        backend =
            std::make_unique<X11::NativeX11Surfaces>(store, std::move(sink), std::move(options));
    } catch (const std::exception& error) {
        write_stderr_line(std::string("Native Host: display backend unavailable: X11 (") +
                          error.what() + ")");
        return nullptr;
    }
    if (!backend->start()) return nullptr;
    return backend;
}

// The GNOME Shell display backend: the extension on the user bus draws the surfaces.
std::unique_ptr<NativeShellSurfaces> start_shell_backend(const HostStart& start,
                                                         HostWakeLines& wake_lines,
                                                         HostSkinPublicationStore& store,
                                                         NativeShellSurfaces::Sink sink) {
    NativeShellSurfaces::Options options;
    options.skin_wake = std::make_shared<HostSkinWake>(wake_lines.notifier(kSkinWakeLine));
    options.settings_program = start.executable_dir / "TesselinkConfig";
    options.toolbar_switch = true;
    auto backend =
        std::make_unique<NativeShellSurfaces>(store, std::move(sink), std::move(options));
    if (!backend->start()) {
        write_stderr_line("Native Host: display backend unavailable: GNOME Shell");
        return nullptr;
    }
    return backend;
}

// The backend's event sink: refused until the controller exists and once it stops;
// the backend offers a refused event again after the next wake.
std::function<bool(NativeSkinBackendEvent)> backend_event_sink(
    std::shared_ptr<std::atomic<NativeHostSkinController*>> target) {
    return [target = std::move(target)](NativeSkinBackendEvent event) {
        NativeHostSkinController* controller = target->load();
        return controller != nullptr && controller->accept_backend_event(std::move(event));
    };
}

std::unique_ptr<NativeHostSkinController> start_skin_controller(const HostStart& start,
                                                                HostServices& services) {
    NativeHostSkinController::Options options;
    options.resource_policy = {402653184, 805306368, 5000};
    options.stage_deadline_ms = 3000;
    options.presentation_deadline_ms = 3000;
    options.retire_deadline_ms = 3000;
    options.dark = false;
    options.speech_action = [raw = services.speech.get()] {
        return raw->dispatch(kSpeechActionToggle);
    };
    options.background_poster = [raw = services.worker.get()](std::function<void()> task) {
        return raw->post(std::move(task));
    };
    options.data_path = start.options.config_file.parent_path().parent_path();
    options.motion_preparation = Linux::skin_motion_preparation();
    try {
        return std::make_unique<NativeHostSkinController>(
            std::move(options), services.skin_source,
            std::make_shared<HostSkinWake>(services.wake_lines->notifier(kSkinWakeLine)),
            services.runtime->controller(), services.runtime->panels(), *services.publications,
            *services.backend);
    } catch (const std::exception& error) {
        write_stderr_line(std::string("Native Host: skin controller unavailable (") + error.what() +
                          ")");
        return nullptr;
    }
}

// The skin the backend draws now, for the panels' looks; empty before the first skin.
std::shared_ptr<const PreparedNativeSkinGeneration> shown_skin(
    const HostSkinPublicationStore& store) {
    const std::shared_ptr<const HostSkinPublication> publication = store.load();
    if (!publication) return nullptr;
    return publication->prepared;
}

constexpr std::uint32_t kDefaultItemColour = 0x6aa3f3;
constexpr std::uint32_t kOpaque = 0xff000000;

NativePanelModelOptions panel_model_options(const HostStart& start, HostServices& services) {
    const HostSkinPublicationStore* store = services.publications.get();
    NativePanelModelOptions options;
    options.config_file = start.options.config_file;
    options.resource_dir = start.executable_dir;
    options.wake = services.wake_lines->notifier(kSkinWakeLine);
    options.panel_target_ready = [raw = &services.runtime->panels()] {
        return raw->panel_target_ready();
    };
    options.state_item_info = [store] {
        const auto skin = shown_skin(*store);
        return skin ? skin->configuration.status_items : kDefaultStatusItems;
    };
    options.toolbar_metrics = [store] {
        const auto skin = shown_skin(*store);
        return skin ? skin->skin->toolbar_customization : ToolbarEditRules{};
    };
    // The user's own toolbar colour first, then the skin's item colour.
    options.toolbox_color = [store] {
        const auto skin = shown_skin(*store);
        std::uint32_t colour = kDefaultItemColour;
        if (skin && skin->configuration.status_colour) {
            colour = static_cast<std::uint32_t>(*skin->configuration.status_colour);
        } else if (skin && skin->skin->toolbar_icon_color) {
            colour = *skin->skin->toolbar_icon_color;
        }
        return colour | kOpaque;
    };
    options.state_item_color = [store] {
        const auto skin = shown_skin(*store);
        const std::uint32_t colour = skin && skin->skin->toolbar_icon_color
                                         ? *skin->skin->toolbar_icon_color
                                         : kDefaultItemColour;
        return colour | kOpaque;
    };
    return options;
}

std::unique_ptr<NativeHostHealth> start_health(Id128 generation,
                                               std::shared_ptr<HostLifecycle::Owner> owner,
                                               NativeLineServer& server) {
    auto health = std::make_unique<NativeHostHealth>(
        generation, NativeHostHealth::Ports{[raw = &server](std::u16string line) {
            return raw->post(std::move(line));
        }},
        std::move(owner));
    if (!health->start()) return nullptr;
    return health;
}

std::unique_ptr<NativeDesktopShortcuts> start_desktop_shortcuts(HostWakeLines& wake_lines) {
    return std::make_unique<NativeDesktopShortcuts>(
        NativeDesktopShortcuts::Ports{wake_lines.notifier(kDesktopShortcutWakeLine),
                                      {},
                                      wake_lines.notifier(kDesktopShortcutWakeLine)});
}

int run_host(const std::vector<std::string>& arguments) {
    if (arguments.size() == 1 && arguments[0] == kHealthCheckReadyArgument)
        return health_check_ready();

    if (!block_host_signals()) return exit_status(HostExit::signal_mask);

    auto started = start_host(arguments);
    if (const int* status = std::get_if<int>(&started)) return *status;
    const HostStart& start = std::get<HostStart>(started);

    if (!runtime_endpoint_path(kFrontEndEndpoint)) {
        const std::string problem = runtime_directory_problem();
        write_stderr_line("Native Host: " +
                          (problem.empty() ? "runtime directory unusable" : problem));
        return exit_status(HostExit::ownership);
    }
    const std::shared_ptr<HostLifecycle::Owner> owner = HostLifecycle::acquire();
    if (!owner) {
        write_stderr_line("Native Host: another host owns the installation: " +
                          HostLifecycle::ownership_holder());
        return exit_status(HostExit::ownership);
    }

    if (!install_crash_capture(start.paths.crash_directory, 1))
        write_stderr_line("Native Host: crash collection unavailable");

    if (!start_local_data(start)) return exit_status(HostExit::local_data);
    const std::unique_ptr<const HostPreferences> preferences = read_preferences(start);

    HostServices services;
    services.server = std::make_unique<NativeLineServer>(NativeLineServer::Options{
        std::string(kFrontEndEndpoint), std::string(kFrontEndExecutable), 0x20004, 256, 0, true});
    services.wake_lines = std::make_unique<HostWakeLines>(*services.server);
    services.worker = std::make_unique<Ohos::NativeSerialWorker>();
    services.change_watch = start_change_watch();
    NativeChangeWatch* const watch = services.change_watch.get();

    Engine::NativeHostEngine engine =
        start_engine(start, *preferences, *services.wake_lines, *services.worker, watch);
    if (!engine.engine) return exit_status(HostExit::engine);

    if (!services.server->start()) {
        write_stderr_line(
            "Native Host: cannot listen for the front end: " +
            runtime_endpoint_path(kFrontEndEndpoint).value_or(std::string(kFrontEndEndpoint)));
        return exit_status(HostExit::line_server);
    }
    services.signal_waiter =
        std::make_unique<SignalWaiter>([raw = services.server.get()] { raw->request_stop(); });
    if (!services.signal_waiter->started()) return exit_status(HostExit::signal_mask);

    const auto skin_preferences = native_skin_preferences(preferences->snapshot());
    if (!skin_preferences) return exit_status(HostExit::skin);

    services.statistics = start_statistics(start, *services.worker, watch);
    services.mode_services = start_mode_services(start, *services.wake_lines, *services.worker);
    const Id128 generation = make_host_generation();
    services.dictionary_consumer =
        start_dictionary_consumer(start, generation, *services.wake_lines, *services.worker, watch);
    const auto owner_notices = std::make_shared<OwnerNotices>();
    services.user_dictionaries = start_user_dictionaries(start, generation, *services.wake_lines,
                                                         *services.worker, watch, owner_notices);
    services.personal_phrases =
        start_personal_phrases(start, *services.wake_lines, *services.worker, watch);
    hand_over_first_personal_phrases(*services.personal_phrases, engine.dictionaries);
    services.runtime = start_runtime(start, *preferences, *skin_preferences, std::move(engine),
                                     generation, services);

    if (!wait_for_user_dictionaries(start, *services.user_dictionaries,
                                    services.runtime->dictionaries(), *owner_notices))
        return exit_status(HostExit::user_dictionaries);
    services.speech = start_speech();

    services.skin_source = start_skin_source(start, *services.wake_lines);
    if (!services.skin_source) return exit_status(HostExit::skin);
    services.publications = std::make_unique<HostSkinPublicationStore>();
    // Chosen once: the host never switches backends while it runs.
    if (choose_ui_backend()) {
        auto shell = start_shell_backend(start, *services.wake_lines, *services.publications,
                                         backend_event_sink(services.sink_target));
        if (!shell) return exit_status(HostExit::skin);
        services.stop_backend = [raw = shell.get()] {
            raw->stop();
            return true;
        };
        services.backend = std::move(shell);
    } else {
        services.backend_wake =
            std::make_shared<HostSkinWake>(services.wake_lines->notifier(kSkinWakeLine));
        auto x11 = start_display_backend(start, services.backend_wake, *services.publications,
                                         backend_event_sink(services.sink_target));
        if (!x11) return exit_status(HostExit::skin);
        services.stop_backend = [raw = x11.get()] {
            raw->stop();
            return !raw->left_behind();
        };
        services.backend = std::move(x11);
    }
    services.controller = start_skin_controller(start, services);
    if (!services.controller) return exit_status(HostExit::skin);
    services.sink_target->store(services.controller.get());
    services.controller->set_panel_ports(
        make_native_panel_models(panel_model_options(start, services)));
    services.runtime->set_input_frame_sink(
        [raw = services.controller.get()](const NativeInputFrame& frame) {
            raw->update_input_frame(frame);
        });
    services.controller->tick(
        static_cast<std::uint64_t>(std::max<std::int64_t>(to_ms(SteadyClock::now()), 0)));
    services.backend->wake();

    services.health = start_health(generation, owner, *services.server);
    if (!services.health) return exit_status(HostExit::ownership);
    services.shortcuts = start_desktop_shortcuts(*services.wake_lines);

    auto loop = std::make_unique<HostLoop>();
    loop->server = services.server.get();
    loop->health = services.health.get();
    loop->shortcuts = services.shortcuts.get();
    loop->front_end = &services.runtime->front_end_lines();
    loop->runtime_shortcuts = &services.runtime->shortcuts();
    loop->dictionaries = &services.runtime->dictionaries();
    loop->modes = &services.runtime->modes();
    loop->wake_lines = services.wake_lines.get();
    loop->mode_services = services.mode_services.get();
    loop->controller = services.controller.get();
    loop->skin_source = services.skin_source.get();
    loop->dictionary_consumer = services.dictionary_consumer.get();
    loop->personal_phrases = services.personal_phrases.get();
    loop->user_dictionaries = services.user_dictionaries.get();
    loop->last_skin_revision = services.skin_source->revision();
    loop->readiness_notified = !start.options.graphical_session;

    const bool loop_ok = services.server->run(NativeLineServer::Handlers{
        [raw = loop.get()] { raw->on_connected(); },
        [raw = loop.get()](std::u16string_view line) { raw->on_line(line); },
        [raw = loop.get()](SteadyClock::time_point now) { raw->on_deadline(now); },
        [raw = loop.get()] { raw->on_disconnected(); },
        [raw = loop.get()](std::u16string_view line) { raw->on_posted(line); },
    });
    int exit_code = exit_status(HostExit::stopped);
    if (!loop_ok || loop->readiness_failed) {
        exit_code = exit_status(HostExit::loop);
    } else if (loop->health_failed) {
        exit_code = kExitHealthConfirmationFailed;
    }
    return exit_code;
}

}  // namespace
}  // namespace Tesselink::Linux

int main(int argc, char** argv) {
    // Fixed thresholds keep the allocator from raising them to the largest block it ever
    // freed: after a large dictionary apply, the freed top of a worker's arena, which
    // malloc_trim leaves alone, is then given back too, and blocks past a few megabytes are
    // mapped on their own and returned when freed. Frame-sized buffers stay reused.
    (void)::mallopt(M_TRIM_THRESHOLD, 8 << 20);
    (void)::mallopt(M_MMAP_THRESHOLD, 4 << 20);
    try {
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        return Tesselink::Linux::run_host(arguments);
    } catch (const std::exception&) {
        Tesselink::write_stderr_line("TesselinkHost: native startup failed");
        return Tesselink::Linux::exit_status(Tesselink::Linux::HostExit::exception);
    }
}
