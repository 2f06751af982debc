#pragma once

// The compiled motion descriptor of a skin: which layers animate, what they show
// in each state and variant, how states follow one another, and which inputs
// switch them. Made once by compile, then shared read-only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "adventure/content_reference.h"

namespace Tesselink::Scene {
struct Definition;
}

namespace Tesselink::Motion {

// What keeps an admitted atlas alive; its holder decides what that is.
class ResourceLease {
public:
    virtual ~ResourceLease() = default;
};

// One point of a return schedule: from `at_ms` within the period on, a return
// goes to `state`.
struct ReturnPhase {
    std::int32_t at_ms = 0;
    std::string state;
    friend bool operator==(const ReturnPhase&, const ReturnPhase&) = default;
};

struct ReturnCheckpoints {
    std::int32_t period_ms = 0;       // 1 … 60000
    std::vector<ReturnPhase> phases;  // 1 … 32, at_ms strictly increasing from 0
    friend bool operator==(const ReturnCheckpoints&, const ReturnCheckpoints&) = default;
};

// An input that switches states: the first rule whose event and key match wins.
struct Rule {
    std::string event;                // "key", "commit", "cancel", "tool_hover" or "tool_pressed"
    std::string key;                  // at most 16 UTF-16 units; empty matches any key
    std::vector<std::string> states;  // 1 … 16 distinct states
    bool shuffle = false;             // draw the states in random order
    friend bool operator==(const Rule&, const Rule&) = default;
};

// What a layer shows in one pose: a native scene in one of its states, or a PNG
// atlas played frame by frame.
struct Clip {
    std::shared_ptr<const Scene::Definition> scene;  // null for atlases
    std::string scene_state;                         // empty for atlases
    // The identity of the decoded media: equal keys share one decode.
    std::string media_key;
    std::int32_t frame_width = 0;             // atlas: 1 … 1024
    std::int32_t frame_height = 0;            // atlas: 1 … 1024
    std::int32_t columns = 0;                 // atlas: 1 … 32
    std::int32_t loops = 0;                   // 0 plays endlessly
    std::vector<std::int32_t> durations_ms;   // one per played frame
    std::vector<std::int32_t> frame_indices;  // empty: cells 0, 1, 2 … in order
    std::int32_t atlas_frame_count = 0;
    std::int32_t total_ms = 0;
    std::uint64_t decoded_bytes = 0;
    // The atlas's lease or the scene's media; null for an atlas without an
    // admission port.
    std::shared_ptr<const void> resource;
};

// One animated area of the candidate window or the toolbar.
struct Layer {
    std::string surface;  // "candidate" or "toolbar"
    std::int32_t control_id = 0;
    // state -> variant -> clip id; an empty or missing clip id shows nothing.
    std::map<std::string, std::map<std::string, std::string>> poses;
    bool hide_when_candidate_visible = false;
    bool surface_clock = false;  // keeps its own clock instead of the state clock
    std::string variant_mode;    // "", "onShow" or "interval"
    std::int32_t variant_interval_min_ms = 0;
    std::int32_t variant_interval_max_ms = 0;
    std::int32_t transition_ms = 0;
    std::map<std::string, std::vector<std::string>> session_actors;
    std::set<std::string> session_followers;
    std::map<std::string, std::string> actor_keys;
    std::map<std::string, std::string> actor_states;
    friend bool operator==(const Layer&, const Layer&) = default;
};

struct Definition {
    std::string initial_state;
    std::vector<std::string> variants;           // the first is the default
    std::int32_t variant_control_id = 0;         // 64 … 65535; 0 without one
    std::map<std::string, Clip> clips;           // by clip id
    std::map<std::string, std::int32_t> states;  // state -> holdMs
    std::set<std::string> continue_on_repeat;
    std::map<std::string, std::string> return_states;
    std::map<std::string, ReturnCheckpoints> return_checkpoints;
    std::vector<Layer> layers;
    std::vector<Rule> rules;
    bool input_session = false;
    std::optional<Adventure::ContentReference> adventure;
};

// The answer of the resource port for one archive resource.
struct ResourceHead {
    enum Status : std::int32_t { kOk = 0, kMissing = 1, kUnreadable = 2 };
    std::int32_t status = kMissing;
    std::string key;       // the resource's archive key
    std::string header;    // its first 128 bytes
    std::string png_head;  // the 26 bytes after them
};

// A compiled native-scene clip; no scene on failure.
struct SceneClip {
    std::shared_ptr<const Scene::Definition> scene;
    std::shared_ptr<const void> resource;  // keeps the scene's media alive
};

// An atlas handed to admission: byte strings.
struct AtlasRecord {
    std::string key;           // the atlas resource's archive key
    std::string sha256;        // 32 digest bytes
    std::string alpha_key;     // empty without a mask
    std::string alpha_sha256;  // 32 bytes, empty without a mask
    std::string header;        // the atlas resource's 128-byte header
};

// What compiling reaches outside through; each may be empty. Called on the
// compiling thread; what they throw reaches compile's caller.
struct ResourcePorts {
    std::function<ResourceHead(int resource_id)> resource_head;
    std::function<SceneClip(const nlohmann::json& clip, std::string* error)> compile_scene;
    // Lower-case hexadecimal SHA-256; empty on failure.
    std::function<std::string(const std::string& bytes)> sha256_hex;
    std::function<std::shared_ptr<const ResourceLease>(const std::string& digest,
                                                       const AtlasRecord& record)>
        admit_atlas;
};

}  // namespace Tesselink::Motion
