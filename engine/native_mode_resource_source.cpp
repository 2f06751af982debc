/*
 * Prepares what the engine needs for an input mode away from the requesting thread: configuration,
 * key options and dictionary resources. A request posts run_preparations, or overwrites the
 * pending slot if a run is active; the worker calls prepare_mode_resources, keeps the result if
 * its generation is still the latest, and wakes the owner, who collects it with take_prepared.
 * Generations must rise, and an overtaken result is dropped. The state is shared with the posted
 * task, so the source can be destroyed during a run.
 */
#include "engine/native_mode_resource_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "common/ini_binding_preferences.h"
#include "common/ini_document.h"
#include "engine/native_resources.h"
#include "engine/wubi_dictionaries.h"
#include "engine/zy_key_options.h"
#include "engine/zy_snapshot_configuration_source.h"

namespace Tesselink::Linux {

struct NativeModeResourceSource::State {
    // Set at construction and then just read, so the worker uses `paths` without the lock.
    NativeModeResourcePaths paths;
    Post post;

    std::mutex mutex;  // guards everything below
    std::function<void()> wake;
    bool alive = true;
    bool running = false;
    std::uint64_t latest_generation = 0;
    std::uint64_t pending_generation = 0;
    int pending_kind = 0;
    bool has_pending = false;
    std::optional<Prepared> prepared;
};

namespace {

// Regular and not empty, a final symbolic link not followed.
bool is_usable_base(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// An explicit kind wins over the configuration. Otherwise input_method_type is tested first, so
// type 1 with scheme_kind 2 gives Wubi, not double pinyin.
int resolve_kind(int kind, const input_engine::ZyConfiguration& configuration) {
    if (kind != kModeFromConfiguration) return kind;
    if (configuration.input_method_type == 1) return kModeWubi;
    if (configuration.scheme_kind == 2) return kModeDoublePinyin;
    return kModeFullPinyin;
}

void run_preparations(const std::shared_ptr<NativeModeResourceSource::State>& state,
                      std::uint64_t generation, int kind) {
    for (;;) {
        {
            std::lock_guard lock(state->mutex);
            if (!state->alive) return;
        }
        // The slow work runs without the mutex, so new requests can arrive meanwhile. A failed
        // preparation is still delivered, and the owner must look at resources_ready.
        auto preparation = std::make_shared<NativeModePreparation>();
        try {
            *preparation = prepare_mode_resources(state->paths, kind);
        } catch (...) {
            *preparation = NativeModePreparation{};  // defaults, not ready
        }
        std::lock_guard lock(state->mutex);
        if (!state->alive) return;
        // If 4 and 5 are requested while 3 is being prepared, the result of 3 is dropped here, 4
        // is never started because 5 took its pending slot, and the next round prepares 5.
        if (generation == state->latest_generation)
            state->prepared =
                NativeModeResourceSource::Prepared{generation, std::move(preparation)};
        const bool more = state->has_pending;
        if (more) {
            state->has_pending = false;
            generation = state->pending_generation;
            kind = state->pending_kind;
        } else {
            // Cleared under the lock that found nothing pending, so a request either leaves its
            // generation for this loop or starts a new task.
            state->running = false;
        }
        // Called even when the result was dropped as overtaken, so a wake does not promise that
        // take_prepared has something.
        if (state->wake) {
            try {
                state->wake();
            } catch (...) {
                // A wake only queues a line; the result stays for the next take.
            }
        }
        if (!more) return;
    }
}

}  // namespace

NativeModePreparation prepare_mode_resources(const NativeModeResourcePaths& paths, int kind) {
    NativeModePreparation preparation;
    // The key settings and the configuration are read from this one snapshot, so an edit of the
    // file in between cannot mix old and new values among them.
    const Storage::Unix::IniSnapshot snapshot(paths.configuration_file.string(), true,
                                              Storage::IniUtf8Mode::replace);
    if (!snapshot.valid()) return preparation;

    const Storage::IniBindingPreferences bindings(&snapshot, &snapshot, true);
    preparation.host_keys = read_host_key_settings(bindings);

    const input_engine::ZySnapshotConfigurationSource source(&snapshot);
    preparation.configuration = input_engine::load_configuration(source);
    const input_engine::ZyKeyOptions keys =
        input_engine::read_key_options([&snapshot](std::string_view key, int fallback) {
            return snapshot.int32_value(key, fallback);
        });
    preparation.turn_page_keys = keys.turn_page_keys;
    preparation.commit_word_by_phrase = keys.commit_word_by_phrase;
    preparation.commit_chinese_result = keys.commit_chinese_result;
    preparation.smart_period = keys.smart_period != 0;
    preparation.smart_enumeration_comma = keys.smart_enumeration_comma != 0;
    // Values out of range are pulled to the nearest limit: 5 becomes 3 and -1 becomes 0.
    preparation.candidate_selection = NativeModePreparation::CandidateSelection{
        std::clamp(keys.select_second_third_keys, 0, 3), keys.number_select != 0};
    preparation.numpad_select = keys.numpad_select != 0;
    preparation.character_select = keys.character_select;

    // Has to follow the loading of the configuration, which decides when the caller left the mode
    // open.
    kind = resolve_kind(kind, preparation.configuration);
    input_engine::ZyNativeResources& resources = preparation.resources;
    resources.dictionary_directory = paths.dictionary_directory.string();
    if (kind == kModeWubi) {
        // The order of the candidates is their priority: the first usable file is taken and the
        // rest are ignored. With none usable, nothing is added here.
        for (const auto& candidate : paths.wubi_base_candidates) {
            if (!is_usable_base(candidate)) continue;
            resources.user_dictionaries.push_back(
                {candidate.string(), input_engine::kWubiBaseDictionary});
            break;
        }
    }
    load_native_resources(resources, preparation.configuration, paths.configuration_file,
                          paths.data_root);
    // Judged after load_native_resources, with a different condition for each mode: Wubi needs at
    // least one user dictionary, double pinyin a good custom scheme, and full pinyin nothing more.
    // Another kind keeps the default.
    switch (kind) {
        case kModeWubi:
            preparation.resources_ready = !resources.user_dictionaries.empty();
            break;
        case kModeDoublePinyin:
            preparation.resources_ready = resources.custom_scheme_ok;
            break;
        case kModeFullPinyin:
            preparation.resources_ready = true;
            break;
        default:
            break;
    }
    return preparation;
}

NativeModeResourceSource::NativeModeResourceSource(NativeModeResourcePaths paths, Post post,
                                                   std::function<void()> wake)
    : state_(std::make_shared<State>()) {
    state_->paths = std::move(paths);
    state_->post = std::move(post);
    state_->wake = std::move(wake);
}

NativeModeResourceSource::~NativeModeResourceSource() {
    // Lives outside the inner block, so the callback is destroyed after the mutex is released.
    std::function<void()> wake;
    {
        std::lock_guard lock(state_->mutex);
        state_->alive = false;
        wake.swap(state_->wake);
    }
}

bool NativeModeResourceSource::request(std::uint64_t generation, int kind) {
    {
        std::lock_guard lock(state_->mutex);
        // The cast lets one comparison cover both ends: a kind of -1 becomes a huge unsigned
        // number and is refused like one above kModeWubi.
        if (generation == 0 || generation <= state_->latest_generation || !state_->alive ||
            !state_->post || static_cast<unsigned>(kind) > static_cast<unsigned>(kModeWubi))
            return false;
        // Makes a running preparation outdated at once. It stays advanced if the post is refused,
        // so a retry needs a higher generation.
        state_->latest_generation = generation;
        if (state_->running) {
            state_->pending_generation = generation;
            state_->pending_kind = kind;
            state_->has_pending = true;
            return true;
        }
        state_->running = true;
    }
    // Posted outside the mutex, since run_preparations locks it first thing and a post that ran
    // the task at once would block.
    bool posted = false;
    try {
        posted = state_->post(
            [state = state_, generation, kind] { run_preparations(state, generation, kind); });
    } catch (...) {
        posted = false;
    }
    if (!posted) {
        std::lock_guard lock(state_->mutex);
        // Without this reset later requests would be parked as pending with no task to pick them
        // up.
        state_->running = false;
    }
    return posted;
}

std::optional<NativeModeResourceSource::Prepared> NativeModeResourceSource::take_prepared() {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->prepared, std::nullopt);
}

}  // namespace Tesselink::Linux
