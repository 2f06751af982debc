#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/host_key_settings.h"
#include "engine/zy_configuration.h"
#include "engine/zy_native_resources.h"

namespace Tesselink::Linux {

// Mode kinds of a request.
inline constexpr int kModeFromConfiguration = 0;
inline constexpr int kModeFullPinyin = 1;
inline constexpr int kModeDoublePinyin = 2;
inline constexpr int kModeWubi = 3;

struct NativeModeResourcePaths {
    std::filesystem::path configuration_file;  // the host's preferences file
    std::filesystem::path data_root;
    std::filesystem::path dictionary_directory;
    // Where the wubi base dictionary may lie, in order of preference.
    std::vector<std::filesystem::path> wubi_base_candidates;
};

// What one preparation read and built for a mode; immutable once published.
struct NativeModePreparation {
    struct CandidateSelection {
        int select_second_third = 0;  // 0..3
        bool number_select = false;
        friend bool operator==(const CandidateSelection&, const CandidateSelection&) = default;
    };

    input_engine::ZyConfiguration configuration;
    // Only the dictionary directory, the dictionary list and the custom scheme
    // are filled; no model directory, no model wake.
    input_engine::ZyNativeResources resources;
    std::optional<int> turn_page_keys;
    std::optional<int> commit_word_by_phrase;
    std::optional<bool> commit_chinese_result;
    std::optional<bool> smart_period;
    std::optional<bool> smart_enumeration_comma;
    std::optional<HostKeySettings> host_keys;
    std::optional<CandidateSelection> candidate_selection;
    std::optional<bool> numpad_select;
    std::optional<bool> character_select;
    // The resources fit the mode: wubi has its dictionaries, double pinyin its
    // scheme. The runtime applies nothing that is not ready.
    bool resources_ready = false;
};

// Prepares input-mode resources on the serial worker: at most one preparation
// runs; requests arriving meanwhile collapse into the newest, and only a
// result that still answers the newest request is published. Construction,
// request, take_prepared and destruction belong to the main thread.
class NativeModeResourceSource {
public:
    // Queues a task on the serial worker; false when refused.
    using Post = std::function<bool(std::function<void()>)>;
    using Prepared = std::pair<std::uint64_t, std::shared_ptr<const NativeModePreparation>>;

    // `wake` is called on the worker thread, with the source's mutex held,
    // after each finished preparation; it must only queue work (the host posts
    // kModeResourcesLine through a NativeWakeLine).
    NativeModeResourceSource(NativeModeResourcePaths paths, Post post, std::function<void()> wake);
    // Publishes nothing more and calls wake no more; a running preparation
    // finishes on its own and is dropped.
    ~NativeModeResourceSource();
    NativeModeResourceSource(const NativeModeResourceSource&) = delete;
    NativeModeResourceSource& operator=(const NativeModeResourceSource&) = delete;

    // True when accepted: a preparation was queued or this became the pending
    // request. Refused: generation 0 or not above every earlier one, kind
    // outside 0..3, no post, or post refusing.
    [[nodiscard]] bool request(std::uint64_t generation, int kind);
    // The newest published result not yet taken; the slot is empty afterwards.
    [[nodiscard]] std::optional<Prepared> take_prepared();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// One preparation for a resolved or unresolved kind, on the caller's thread.
[[nodiscard]] NativeModePreparation prepare_mode_resources(const NativeModeResourcePaths& paths,
                                                           int kind);

}  // namespace Tesselink::Linux
