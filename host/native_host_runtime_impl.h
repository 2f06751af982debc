#pragma once

// The runtime's state, shared by the source files that implement its operations.
// Not part of the runtime's contract: include only from those files.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/native_mode_status.h"
#include "engine/engine_abilities.h"
#include "engine/input_engine.h"
#include "host/candidate_lines.h"
#include "host/candidate_record.h"
#include "host/commit_stager.h"
#include "host/front_end_connection.h"
#include "host/key_decision_chain.h"
#include "host/live_modes.h"
#include "host/mode_resource_request.h"
#include "host/mode_save_tickets.h"
#include "host/native_bridge_state.h"
#include "host/native_host_runtime.h"

namespace Tesselink::Linux {

inline constexpr std::int64_t kLivenessWindowNs = 1'199'999'999;  // 1.2 s

struct CommittingKey {
    std::int32_t key = 0;
    bool engaged = false;
};

struct AnchorHold {
    bool active = false;
    AnchorBody anchor;
    std::int32_t key = 0;
    bool key_engaged = false;
    bool captured_by_later_anchor = false;
};

struct NativeHostRuntime::Impl {
    // 1. Engine.
    std::unique_ptr<IInputEngine> engine;
    // The engine's abilities, null where it has none: the mode, symbol and dictionary
    // work needs them. They borrow from `engine`.
    Engine::IEngineModes* modes = nullptr;
    Engine::IEngineDictionaries* dictionaries = nullptr;
    std::unique_ptr<INativeCloudDriver> cloud;

    // Identifiers and options.
    Id128 host_generation;
    Id128 host_instance_id;
    Options options;

    // 2-3. Callbacks, and the UTF-16 form of the ASCII line being sent.
    SendLine send_line;
    mutable std::u16string ascii_line;
    std::function<void(const NativeInputFrame&)> frame_sink;
    std::function<void(const SkinMotionInputEvent&)> motion;
    std::function<bool(const KeyTransaction&)> host_key_hook;
    std::function<bool(int)> host_action;
    std::function<void(int)> panel_commit_listener;

    // 4. Connection.
    FrontEndConnection connection;
    bool context_bound = false;
    bool panel_target_confirmed = false;
    bool candidate_mode_display = false;

    // 5. Bridge, and what the last publication that went out whole carried: the
    // snapshot's revision, the candidate lines' options and what the frame sink read
    // beside the frame.
    struct Publication {
        NativeRevision revision;
        CandidateLineOptions lines;
        NativeModeStatus modes;
        bool active = false;

        friend bool operator==(const Publication&, const Publication&) = default;
    };
    NativeBridgeState bridge;
    std::optional<Publication> published;

    // 6. Composition.
    Id128 composition_id;
    std::uint64_t input_epoch = 0;
    std::string letter_request_input;
    bool letter_request = false;

    // 7. Host candidate list.
    input_engine::CandidateList candidates;
    int page = 0;
    int highlight = 0;
    bool page_moved = false;

    // 8. Pending commit.
    CommitStager commits;

    // 9. Pending panel key.
    PanelKeyExchange panel_keys;
    bool panel_composition = false;
    int panel_candidate_count = 0;
    bool panel_commit_waiting = false;

    // 10. Key handling: the decision chain with its key memory, the commit's key and
    // the caret held after a selection, and the reply cache of the last transaction.
    std::unique_ptr<KeyDecisionChain> keys;
    CommittingKey committing_key;
    bool caret_hold = false;
    AnchorHold anchor_hold;
    std::uint64_t last_sequence = 0;
    std::u16string last_line;
    std::u16string last_reply;
    std::uint64_t key_counter = 0;

    // 11. Modes with their save tickets, and the caret anchor.
    LiveModes live;
    AnchorBody anchor;

    // 12. Mode resources.
    ModeResourceRequest mode_request;
    std::optional<input_engine::ZyConfiguration> baseline;

    // Helpers shared by the source files.
    [[nodiscard]] std::int64_t now() const;
    // When a line handled at `line_ns` sends something the front end must acknowledge:
    // now, for the work in between (an engine busy with a dictionary switch) may have
    // taken longer than the front end's time to answer.
    [[nodiscard]] std::int64_t send_time(std::int64_t line_ns) const;
    [[nodiscard]] bool send(std::u16string_view line) const;
    [[nodiscard]] bool send_ascii(std::string_view line) const;
    [[nodiscard]] bool busy() const;
    [[nodiscard]] bool revision_can_advance() const;
    [[nodiscard]] Id128 make_identifier() const;
    [[nodiscard]] CandidateLineOptions candidate_line_options() const;
    // What a publication of the held snapshot would carry now.
    [[nodiscard]] Publication publication() const;
    // Makes the ids of the next commit; false, keeping none, when any cannot be made.
    // Call before an engine operation that hands over text to stage.
    [[nodiscard]] bool reserve_commit_ids();
    // The bound input context, zero when none.
    [[nodiscard]] Id128 bound_context() const {
        return context_bound && bridge.bound() ? bridge.context_id() : Id128{};
    }
    void emit_motion(std::int32_t kind, std::u32string text = {}) const;
    // The key chain's reach into the runtime that owns this state.
    [[nodiscard]] KeyDecisionChain::Ports key_chain_ports(NativeHostRuntime& runtime);
    // What disconnecting and rebinding share: the per-connection key and panel state.
    void forget_connection_keys(NativeHostRuntime& runtime);
    // What a context reset and a deactivation drop: the pending commit, panel key and
    // panel commit, the key state and the composition.
    void reset_context(NativeHostRuntime& runtime);
};

}  // namespace Tesselink::Linux
