// TesselinkHost: builds the host's services in order on the main thread, runs
// the front-end line server's loop there, and tears everything down again.

#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/ini_document.h"
#include "common/native_config_path.h"
#include "common/native_line_server.h"
#include "common/native_serial_worker.h"
#include "common/runtime_endpoint.h"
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
#include "host/host_seams.h"
#include "host/host_signals.h"
#include "host/host_wake_lines.h"
#include "host/launch_options.h"
#include "host/linux_speech_action_dispatcher.h"
#include "host/native_desktop_shortcuts.h"
#include "host/native_host_health.h"
#include "host/native_host_runtime.h"
#include "host/native_typing_statistics.h"
#include "host/user_data_init.h"

namespace Tesselink::Linux {
namespace {

constexpr std::u16string_view kSkinWakeLine = u"NATIVE_SKIN_WAKE";
constexpr std::u16string_view kDesktopShortcutWakeLine = u"NATIVE_DESKTOP_SHORTCUT_WAKE";
constexpr std::string_view kReadyNotification = "READY=1";
constexpr std::string_view kExecutableLink = "/proc/self/exe";

using SteadyClock = std::chrono::steady_clock;

void print_line(const std::string& line) {
    const std::string whole = line + "\n";
    (void)!::write(STDERR_FILENO, whole.data(), whole.size());
}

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

// Posts the skin wake line; shared by the skin source, controller and backends.
class SkinWake {
public:
    explicit SkinWake(NativeLineServer* server) : server_(server) {}
    [[nodiscard]] bool wake() noexcept {
        try {
            return server_->post(std::u16string(kSkinWakeLine));
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    NativeLineServer* server_;  // outlives every holder of the wake
};

// What the loop callbacks share; every member lives on the loop thread.
struct HostLoop {
    NativeLineServer* server = nullptr;
    NativeHostHealth* health = nullptr;
    NativeDesktopShortcuts* shortcuts = nullptr;
    NativeHostRuntime* runtime = nullptr;
    HostWakeLines* wake_lines = nullptr;
    HostModeServices* mode_services = nullptr;
    Seams::SkinController* controller = nullptr;
    Seams::SkinSource* skin_source = nullptr;
    std::uint64_t last_skin_revision = 0;
    bool readiness_notified = true;
    bool readiness_failed = false;
    bool health_failed = false;

    void on_connected() {
        const auto now = SteadyClock::now();
        runtime->connect(to_ns(now));
        controller->tick(to_ms(now));
        apply_pending_results();
    }

    void on_line(std::u16string_view line) {
        const auto now = SteadyClock::now();
        controller->tick(to_ms(now));
        // A line the runtime drops as malformed needs no answer.
        if (!controller->handle_panel_command(line)) (void)runtime->handle_line(line, to_ns(now));
        server->enable_priority(runtime->typed_commit_accepted());
        controller->tick(to_ms(now));
        apply_pending_results();
    }

    void on_deadline(SteadyClock::time_point now) {
        if (!runtime->tick(to_ns(now))) server->drop_client();
        controller->tick(to_ms(now));
        apply_pending_results();
    }

    void on_disconnected() {
        runtime->disconnect();
        controller->tick(to_ms(SteadyClock::now()));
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
        if (line == kSkinWakeLine) controller->tick(to_ms(now));
        if (!runtime->tick(to_ns(now))) server->drop_client();
        apply_pending_results();
    }

    void notify_ready() {
        if (readiness_notified) return;
        readiness_notified = true;
        // The environment is left alone: other threads read it, so unsetting
        // NOTIFY_SOCKET here would race with them.
        if (sd_notify(0, kReadyNotification.data()) < 0) {
            print_line("Native Host: readiness notification failed");
            readiness_failed = true;
            server->request_stop();
        }
    }

    void apply_pending_results() {
        // A wake the line server refused is handled here as if its line had come.
        if (wake_lines->take_owed() && !runtime->tick(to_ns(SteadyClock::now())))
            server->drop_client();
        // Bound only while the front end reports the input method active; the
        // shortcuts wake their worker only when the letters change.
        shortcuts->set_bindings(runtime->input_method_active(), runtime->host_key_settings());
        for (const HotkeyLogicalId id : shortcuts->take_activations())
            (void)runtime->apply_desktop_shortcut(static_cast<int>(id));
        runtime->apply_category_dictionaries();
        // Personal phrases and the user and system dictionaries plug in here
        // with their sources.
        const std::uint64_t revision = skin_source->revision();
        if (revision != last_skin_revision) {
            last_skin_revision = revision;
            (void)runtime->refresh_mode_resources();
        }
        mode_services->apply_results(*runtime);
        arm_next_deadline();
    }

    void arm_next_deadline() {
        constexpr std::int64_t kLargestMs = 9223372036855;
        std::optional<std::int64_t> deadline_ns = runtime->next_deadline();
        if (const auto controller_ms = controller->next_deadline()) {
            if (*controller_ms < kLargestMs) {
                const std::int64_t controller_ns = *controller_ms * 1'000'000;
                deadline_ns = deadline_ns ? std::min(*deadline_ns, controller_ns) : controller_ns;
            } else if (!deadline_ns) {
                deadline_ns = std::numeric_limits<std::int64_t>::max();
            }
        }
        if (deadline_ns) {
            (void)server->set_deadline(
                SteadyClock::time_point(std::chrono::nanoseconds(*deadline_ns)), true);
        } else {
            (void)server->set_deadline({}, false);
        }
    }
};

int run_host(const std::vector<std::string>& arguments) {
    if (arguments.size() == 1 && arguments[0] == kHealthCheckReadyArgument)
        return health_check_ready();

    if (!block_host_signals()) return exit_status(HostExit::signal_mask);

    const std::filesystem::path default_config_file = native_config_path();
    std::error_code cwd_error;
    const std::filesystem::path working_directory = std::filesystem::current_path(cwd_error);
    const auto options = read_launch_options(arguments, default_config_file, working_directory);
    if (!options) return exit_status(HostExit::bad_command_line);

    const auto executable_dir = executable_directory();
    if (!executable_dir) {
        print_line("Native Host: cannot find the installed files: " + std::string(kExecutableLink) +
                   " (unreadable link)");
        return exit_status(HostExit::installation);
    }
    const HostPaths paths = derive_host_paths(*options, *executable_dir, default_config_file);

    if (!runtime_endpoint_path(kFrontEndEndpoint)) {
        const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
        print_line("Native Host: runtime directory unusable: " +
                   std::string(runtime_dir != nullptr ? runtime_dir : "XDG_RUNTIME_DIR") +
                   " (not a private directory of this user)");
        return exit_status(HostExit::ownership);
    }
    const std::shared_ptr<HostLifecycle::Owner> owner = HostLifecycle::acquire();
    if (!owner) return exit_status(HostExit::ownership);

    if (!install_crash_capture(paths.crash_directory, 1))
        print_line("Native Host: crash collection unavailable");

    if (options->graphical_session) {
        const UserDataInitResult prepared = initialize_user_data(*executable_dir, paths.data_root);
        if (!prepared.ok) {
            print_line("Native Host: local data initialization failed: " +
                       paths.data_root.string() + " (" + prepared.error + ")");
            return exit_status(HostExit::local_data);
        }
    }
    if (!directory_exists(options->dictionary_directory)) {
        print_line("Native Host: dictionary directory unusable: " +
                   options->dictionary_directory.string() + " (not a directory)");
        return exit_status(HostExit::local_data);
    }

    const Storage::Unix::IniSnapshot configuration_snapshot(options->config_file.string(), true,
                                                            Storage::IniUtf8Mode::replace);
    const input_engine::ZySnapshotConfigurationSource configuration_source(&configuration_snapshot);
    const input_engine::ZyConfiguration configuration =
        input_engine::load_configuration(configuration_source);

    input_engine::ZyNativeResources resources;
    resources.dictionary_directory = options->dictionary_directory.string();
    resources.user_dictionaries = input_engine::startup_wubi_dictionaries(
        options->dictionary_directory, *executable_dir, paths.data_root);
    // Reads the custom double-pinyin scheme and makes the wubi user dictionary
    // when wubi has none yet, before the engine first sees the list.
    load_native_resources(resources, configuration, options->config_file, paths.data_root);

    auto server = std::make_unique<NativeLineServer>(NativeLineServer::Options{
        std::string(kFrontEndEndpoint), std::string(kFrontEndExecutable), 0x20004, 256, 0, true});
    auto wake_lines = std::make_unique<HostWakeLines>(*server);
    resources.model_results_wake = wake_lines->notifier(kModelResultsLine);
    resources.model_directory = paths.system_dictionary_directory.string();

    auto worker = std::make_unique<Ohos::NativeSerialWorker>();

    std::unique_ptr<IInputEngine> engine = create_native_host_engine(
        std::move(resources), configuration, paths.data_root,
        wake_lines->notifier(kDailyPhraseChangedLine),
        [raw = worker.get()](std::chrono::milliseconds delay, std::function<void()> task) {
            return raw->post_after(delay.count(), std::move(task));
        },
        wake_lines->notifier(kCategoryDictionariesReadyLine));
    if (!engine) return exit_status(HostExit::engine);

    if (!server->start()) {
        print_line(
            "Native Host: cannot listen for the front end: " +
            runtime_endpoint_path(kFrontEndEndpoint).value_or(std::string(kFrontEndEndpoint)));
        return exit_status(HostExit::line_server);
    }

    auto signal_waiter =
        std::make_unique<SignalWaiter>([raw = server.get()] { raw->request_stop(); });
    if (!signal_waiter->started()) return exit_status(HostExit::signal_mask);

    const Storage::IniDocument empty_preferences("", Storage::IniUtf8Mode::replace);
    const Storage::PreferenceSnapshot& preference_snapshot =
        configuration_snapshot.valid()
            ? static_cast<const Storage::PreferenceSnapshot&>(configuration_snapshot)
            : empty_preferences;
    const auto skin_preferences = Seams::skin_preferences(preference_snapshot);
    if (!skin_preferences) return exit_status(HostExit::skin);

    auto statistics = std::make_unique<NativeTypingStatistics>(
        paths.statistics_directory,
        NativeTypingStatistics::Ports{
            [raw = worker.get()](NativeTypingStatistics::Task task) {
                return raw->post(std::move(task));
            },
            [raw = worker.get()](std::int64_t delay_ms, NativeTypingStatistics::Task task) {
                return raw->post_after(delay_ms, std::move(task));
            },
            {}});

    auto mode_services = std::make_unique<HostModeServices>(
        NativeModeResourcePaths{options->config_file,
                                paths.data_root,
                                options->dictionary_directory,
                                {options->dictionary_directory / "wbbase.lexon",
                                 *executable_dir / "dict" / "wbbase.lexon"}},
        [raw = worker.get()](std::function<void()> task) { return raw->post(std::move(task)); },
        wake_lines->notifier(kModeWakeLine), wake_lines->notifier(kModeResourcesLine));

    const Id128 generation = make_host_generation();

    NativeHostRuntime::Options runtime_options;
    runtime_options.host_key_settings = read_host_settings(options->config_file.string());
    runtime_options.page_size = skin_preferences->candidates_per_page;
    runtime_options.layout = skin_preferences->candidate_layout;
    const input_engine::ZyKeyOptions key_options = input_engine::read_key_options(
        [&configuration_snapshot](std::string_view key, int fallback) {
            return configuration_snapshot.int32_value(key, fallback);
        });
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
        [config_file = options->config_file.string()](std::function<void()> wake) {
            return make_host_cloud_driver(
                [config_file] { return make_cloud_candidate_query(config_file); }, std::move(wake));
        };
    runtime_options.cloud_wake = wake_lines->notifier(kNativeCloudReady);
    mode_services->fill(runtime_options);
    // A browser can take its time to start: never on the loop thread.
    runtime_options.candidate_search = [raw = worker.get()](const std::string& text) {
        return raw->post([text] { open_candidate_search(text); });
    };
    runtime_options.typing_statistics = [raw = statistics.get()](const std::string& text,
                                                                 const std::string& scheme,
                                                                 const std::string& context) {
        raw->record(text, scheme, context);
    };

    const Id128 instance_id = make_host_generation();
    auto runtime = std::make_unique<NativeHostRuntime>(
        std::move(engine), generation, instance_id,
        [raw = server.get()](std::u16string_view line) { return raw->send(line); },
        std::move(runtime_options));

    const Seams::UserDictionaryOwner user_dictionaries;
    const auto settle_deadline = SteadyClock::now() + std::chrono::seconds(5);
    while (!user_dictionaries.settled()) {
        if (SteadyClock::now() >= settle_deadline) {
            print_line("Native Host: user dictionary startup unavailable; originals retained");
            return exit_status(HostExit::user_dictionaries);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    auto speech = std::make_unique<LinuxSpeechActionDispatcher>();
    (void)speech->start();

    auto skin_wake = std::make_shared<SkinWake>(server.get());
    auto skin_source = std::make_shared<Seams::SkinSource>();
    if (!skin_source->start_watching()) return exit_status(HostExit::skin);

    auto backend = std::make_unique<Seams::DisplayBackend>();
    auto controller = std::make_unique<Seams::SkinController>();
    if (!backend->start()) return exit_status(HostExit::skin);
    controller->tick(to_ms(SteadyClock::now()));
    backend->wake();

    auto health = std::make_unique<NativeHostHealth>(
        generation, NativeHostHealth::Ports{[raw = server.get()](std::u16string line) {
            return raw->post(std::move(line));
        }},
        owner);
    if (!health->start()) return exit_status(HostExit::ownership);

    auto shortcuts = std::make_unique<NativeDesktopShortcuts>(
        NativeDesktopShortcuts::Ports{wake_lines->notifier(kDesktopShortcutWakeLine), {}});

    auto loop = std::make_unique<HostLoop>();
    loop->server = server.get();
    loop->health = health.get();
    loop->shortcuts = shortcuts.get();
    loop->runtime = runtime.get();
    loop->wake_lines = wake_lines.get();
    loop->mode_services = mode_services.get();
    loop->controller = controller.get();
    loop->skin_source = skin_source.get();
    loop->last_skin_revision = skin_source->revision();
    loop->readiness_notified = !options->graphical_session;

    const bool loop_ok = server->run(NativeLineServer::Handlers{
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

    loop.reset();
    backend->stop();
    controller->stop();
    shortcuts.reset();
    health.reset();
    backend.reset();
    controller.reset();
    skin_source.reset();
    skin_wake.reset();
    speech.reset();
    runtime.reset();
    mode_services.reset();
    statistics.reset();
    signal_waiter.reset();
    worker.reset();
    wake_lines.reset();
    server.reset();
    return exit_code;
}

}  // namespace
}  // namespace Tesselink::Linux

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        return Tesselink::Linux::run_host(arguments);
    } catch (const std::exception&) {
        const char message[] = "TesselinkHost: native startup failed\n";
        (void)!::write(STDERR_FILENO, message, sizeof message - 1);
        return Tesselink::Linux::exit_status(Tesselink::Linux::HostExit::exception);
    }
}
