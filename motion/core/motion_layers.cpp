/*
 * Compiles the animated layers and checks them against the variants, states and clips already in
 * the Definition. Each layer goes through its surface and control, its timing, its poses, and then
 * the optional session actors or actor states. Later steps read fields set by earlier ones: the
 * pose check needs transition_ms, and the actor checks need the finished pose table. A layer joins
 * the Definition only after all its checks, and the memory budget is tested last, over all layers
 * together.
 */
#include <set>
#include <string_view>
#include <utility>

#include "motion/core/descriptor_values.h"
#include "motion/core/motion_compile.h"
#include "motion/scene/scene_evaluate.h"

namespace Tesselink::Motion {
namespace {

using nlohmann::json;
using namespace Values;

constexpr std::string_view kCandidate = "candidate";
constexpr std::string_view kToolbar = "toolbar";
constexpr std::string_view kClockState = "state";
constexpr std::string_view kClockSurface = "surface";
constexpr std::string_view kModeOnShow = "onShow";
constexpr std::string_view kModeInterval = "interval";
constexpr std::size_t kMaxLayers = 16;
constexpr std::int32_t kMaxControlId = 65535;
constexpr std::int32_t kMaxTransitionMs = 1000;
constexpr std::int32_t kMinIntervalMs = 100;
constexpr std::int32_t kMaxIntervalMs = 60000;
constexpr std::size_t kMaxActors = 64;
constexpr std::size_t kMaxActorKeyUnits = 32;
constexpr std::uint64_t kAtlasBudget = 67108864;
constexpr std::uint64_t kSceneBudget = 134217728;
// Idle frames are taken at the start of a state, before the theme clock runs.
constexpr std::int64_t kIdleElapsed = 0;
constexpr std::int64_t kNoThemeClock = -1;

constexpr std::string_view kLayerCountInvalid = "动效层数量无效";
constexpr std::string_view kControlInvalid = "动效层控件无效";
constexpr std::string_view kHideInvalid = "动效层显隐条件无效";
constexpr std::string_view kClockNeedsV4 = "独立图层时钟需要动作 v4";
constexpr std::string_view kClockInvalid = "动效层时钟无效";
constexpr std::string_view kTransitionInvalid = "连续衔接需要动作 v4 状态时钟和 0–1000 毫秒时长";
constexpr std::string_view kModeInvalid = "动效层随机模式无效";
constexpr std::string_view kModeNeedsClock = "随机图层需要独立时钟和多个角色";
constexpr std::string_view kIntervalInvalid = "动效层随机间隔无效";
constexpr std::string_view kIntervalWithoutMode = "随机间隔缺少对应模式";
constexpr std::string_view kLayerRepeated = "动效层重复";
constexpr std::string_view kNoIdlePose = "动效层没有待机姿态";
constexpr std::string_view kPoseStateInvalid = "动效层状态无效";
constexpr std::string_view kVariantPoseMissing = "动效层角色姿态缺失";
constexpr std::string_view kClipUnknown = "动效层引用不存在的图集";
constexpr std::string_view kTransitionNeedsScene = "连续衔接仅支持原素材场景";
constexpr std::string_view kSessionLayerInvalid = "输入轮次图层配置无效";
constexpr std::string_view kSessionTypesInvalid = "输入轮次角色配置类型无效";
constexpr std::string_view kSessionStateInvalid = "输入轮次角色状态无效";
constexpr std::string_view kSessionActorInvalid = "输入轮次角色标识无效";
constexpr std::string_view kSessionTooManyActors = "输入轮次角色过多";
constexpr std::string_view kFollowerUnknown = "指挥角色不存在";
constexpr std::string_view kActorKeyInvalid = "角色点击动作无效";
constexpr std::string_view kSessionNeedsScene = "输入轮次仅支持原素材场景";
constexpr std::string_view kSessionMediaDiffers = "输入轮次必须共用同一场景媒体";
constexpr std::string_view kSessionActorNotIdle = "输入轮次角色不在待机场景中";
constexpr std::string_view kActorStatesNeedV4 = "角色点击状态需要独立的 v4 原素材图层";
constexpr std::string_view kActorStateInvalid = "角色点击状态无效";
constexpr std::string_view kActorMissingInVariant = "角色点击在某一外观中缺少热点或动效";
constexpr std::string_view kOverBudget = "动效同时活动图集超过预算";

bool fail(std::string* error, std::string_view message) {
    if (error) {
        *error = message;
    }
    return false;
}

// The clip id a layer shows in (state, variant); empty when none.
std::string pose(const Layer& layer, const std::string& state, const std::string& variant) {
    // A state without poses, a variant without an entry and an entry with an empty id all give the
    // same empty string, so callers need a single test.
    const auto poses = layer.poses.find(state);
    if (poses == layer.poses.end()) {
        return {};
    }
    const auto clip = poses->second.find(variant);
    return clip == poses->second.end() ? std::string() : clip->second;
}

// The pointer leads into definition.clips and holds as long as that entry stays in the map.
const Clip* find_clip(const Definition& definition, const std::string& id) {
    const auto found = definition.clips.find(id);
    return found == definition.clips.end() ? nullptr : &found->second;
}

// Null both for an unknown id and for an atlas clip, so one test covers a missing clip and one of
// the wrong kind.
const Clip* scene_clip(const Definition& definition, const std::string& id) {
    const Clip* clip = find_clip(definition, id);
    return clip && clip->scene ? clip : nullptr;
}

// The actor ids among the nodes of a pose's first frame.
std::set<std::string, std::less<>> idle_actors(const Definition& definition, const Layer& layer,
                                               const std::string& variant,
                                               const Scene::ActorSet& actors) {
    // Stays empty when the idle pose has no clip or shows an atlas, so a caller looking for an
    // actor in it fails as it would for an actor missing from the scene.
    std::set<std::string, std::less<>> present;
    const Clip* clip = find_clip(definition, pose(layer, definition.initial_state, variant));
    if (!clip || !clip->scene) {
        return present;
    }
    const Scene::Frame frame =
        Scene::evaluate(clip->scene, clip->scene_state, kIdleElapsed, kNoThemeClock, actors);
    for (const auto& node : frame.nodes) {
        present.insert(node.actor);
    }
    return present;
}

// The clock is read first because the transition and variant mode checks both depend on
// surface_clock.
bool compile_timing(double version, const json& object, const Definition& definition, Layer& layer,
                    std::string* error) {
    const bool has_clock = present(object, "clock");
    const bool has_mode = present(object, "variantMode");
    const bool has_interval = present(object, "variantIntervalMs");
    // Presence alone needs version 4, even for a clock of "state", which leaves the layer as it
    // would be without the field.
    if ((has_clock || has_mode || has_interval) && version != 4) {
        return fail(error, kClockNeedsV4);
    }
    if (has_clock) {
        const std::string clock = Values::text(object, "clock");
        if (clock != kClockState && clock != kClockSurface) {
            return fail(error, kClockInvalid);
        }
        layer.surface_clock = clock == kClockSurface;
    }
    if (present(object, "transitionMs")) {
        const auto transition = whole(object, "transitionMs", 0, kMaxTransitionMs);
        // A transition works only on the state clock. A length of 0 is accepted, but still only
        // under version 4.
        if (version != 4 || !transition || layer.surface_clock) {
            return fail(error, kTransitionInvalid);
        }
        layer.transition_ms = *transition;
    }
    if (has_mode) {
        layer.variant_mode = Values::text(object, "variantMode");
        if (layer.variant_mode != kModeOnShow && layer.variant_mode != kModeInterval) {
            return fail(error, kModeInvalid);
        }
        // Without a clock field surface_clock is false, so a variant mode has to come with an
        // explicit "surface" clock as well as at least two variants.
        if (!layer.surface_clock || definition.variants.size() < 2) {
            return fail(error, kModeNeedsClock);
        }
    }
    if (layer.variant_mode == kModeInterval) {
        const json& interval = array_view(object, "variantIntervalMs");
        // The size is tested before either element is touched. The lower bound then becomes the
        // minimum for the upper one: [500, 300] fails because 300 is below 500, while [500, 500]
        // passes.
        const auto low = interval.size() == 2 ? whole(interval[0], kMinIntervalMs, kMaxIntervalMs)
                                              : std::nullopt;
        const auto high = low ? whole(interval[1], *low, kMaxIntervalMs) : std::nullopt;
        // Testing high is enough, since it has a value only when low has one.
        if (!high) {
            return fail(error, kIntervalInvalid);
        }
        layer.variant_interval_min_ms = *low;
        layer.variant_interval_max_ms = *high;
    } else if (has_interval) {
        return fail(error, kIntervalWithoutMode);
    }
    return true;
}

bool compile_poses(const json& object, const Definition& definition, Layer& layer,
                   std::string* error) {
    const json& states = object_view(object, "states");
    // Only the initial state must have a pose; a layer may leave out other states and then shows
    // nothing in them.
    if (!states.contains(definition.initial_state)) {
        return fail(error, kNoIdlePose);
    }
    for (const auto& [state, value] : states.items()) {
        if (!definition.states.contains(state) || !value.is_object()) {
            return fail(error, kPoseStateInvalid);
        }
        // Runs over the declared variants, so each state given must name a clip for every one of
        // them.
        for (const auto& variant : definition.variants) {
            const auto clip = value.find(variant);
            if (clip == value.end() || !clip->is_string()) {
                return fail(error, kVariantPoseMissing);
            }
            const auto& id = clip->get_ref<const std::string&>();
            // An empty id is the explicit way to show nothing, whereas a missing entry is an
            // error.
            if (id.empty()) {
                continue;
            }
            const Clip* found = find_clip(definition, id);
            if (!found) {
                return fail(error, kClipUnknown);
            }
            // Relies on compile_timing having set transition_ms already.
            if (layer.transition_ms > 0 && !found->scene) {
                return fail(error, kTransitionNeedsScene);
            }
        }
        // Indexing creates the state's entry, and compile_actor_states later tests for that entry
        // to see whether the layer covers a state.
        auto& poses = layer.poses[state];
        for (const auto& [name, clip] : value.items()) {
            if (clip.is_string()) {
                poses.emplace(name, clip.get<std::string>());
            }
        }
    }
    return true;
}

bool compile_session(const json& object, const Definition& definition, Layer& layer,
                     std::string* error) {
    // at throws on a missing key, so the caller tests for the field first.
    const json& session = object.at("sessionActors");
    // Session layers need the descriptor's inputSession flag and run on the state clock, with no
    // transition and no variant mode.
    if (!definition.input_session || !session.is_object() || layer.surface_clock ||
        layer.transition_ms != 0 || !layer.variant_mode.empty()) {
        return fail(error, kSessionLayerInvalid);
    }
    const auto* followers = member(object, "sessionFollowers");
    const auto* keys = member(object, "actorKeys");
    // Both fields may be left out, but one of the wrong type ends the compile before any actor is
    // read.
    if ((followers && !followers->is_array()) || (keys && !keys->is_object())) {
        return fail(error, kSessionTypesInvalid);
    }
    // Gathers the actors of all states. Followers, actor keys and the idle check are all tested
    // against this union, so it must be complete before they are read.
    Scene::ActorSet actors;
    for (const auto& [state, list] : session.items()) {
        if (!definition.states.contains(state) || !list.is_array() || list.size() > kMaxActors) {
            return fail(error, kSessionStateInvalid);
        }
        std::vector<std::string> ids;
        for (const auto& element : list) {
            // The string test comes first because get_ref throws on another type. An actor may be
            // listed under several states but only once in each.
            if (!element.is_string() || !valid_id(element.get_ref<const std::string&>()) ||
                std::find(ids.begin(), ids.end(), element.get_ref<const std::string&>()) !=
                    ids.end()) {
                return fail(error, kSessionActorInvalid);
            }
            ids.push_back(element.get<std::string>());
            actors.insert(ids.back());
        }
        layer.session_actors.emplace(state, std::move(ids));
    }
    // The limit holds for the union as well as for each list: two states with 40 different actors
    // each pass one by one, but make 80 together and fail.
    if (actors.size() > kMaxActors) {
        return fail(error, kSessionTooManyActors);
    }
    for (const auto& element : array_view(object, "sessionFollowers")) {
        std::string follower = Values::text(element);
        if (!actors.contains(follower)) {
            return fail(error, kFollowerUnknown);
        }
        // The set merges a follower that is named twice, so a repeat is not an error here.
        layer.session_followers.insert(std::move(follower));
    }
    for (const auto& [actor, key] : object_view(object, "actorKeys").items()) {
        // Not every actor needs a key, but every key must belong to a listed actor.
        if (!actors.contains(actor) || !key.is_string() ||
            utf16_length(key.get_ref<const std::string&>()) > kMaxActorKeyUnits) {
            return fail(error, kActorKeyInvalid);
        }
        layer.actor_keys.emplace(actor, key.get<std::string>());
    }
    std::optional<std::string> media;
    for (const auto& [state, value] : object_view(object, "states").items()) {
        for (const auto& [name, clip_id] : value.items()) {
            // Stricter than compile_poses, which passes over an empty id: here each entry under
            // each state has to lead to a scene clip.
            const Clip* clip = scene_clip(definition, Values::text(clip_id));
            if (!clip) {
                return fail(error, kSessionNeedsScene);
            }
            // The media key ends in the scene state; the rest names the scene's media.
            std::string shared =
                clip->media_key.substr(0, clip->media_key.size() - clip->scene_state.size());
            // The first clip sets the shared part and the others must equal it. Keys "m/idle" and
            // "m/wave" with scene states "idle" and "wave" both leave "m/" and agree, while
            // "n/idle" would not.
            if (media && *media != shared) {
                return fail(error, kSessionMediaDiffers);
            }
            media = std::move(shared);
        }
    }
    // Evaluates the first variant only. Every actor has to appear in that frame, including those
    // listed just for other states.
    const auto idle = idle_actors(definition, layer, definition.variants.front(), actors);
    for (const auto& actor : actors) {
        if (!idle.contains(actor)) {
            return fail(error, kSessionActorNotIdle);
        }
    }
    return true;
}

bool compile_actor_states(double version, const json& object, const Definition& definition,
                          Layer& layer, std::string* error) {
    const json& states = object.at("actorStates");
    // Since this refuses a descriptor with inputSession and session actors require it, one layer
    // cannot have both.
    if (version != 4 || definition.input_session || layer.surface_clock || !states.is_object() ||
        states.empty() || states.size() > kMaxActors) {
        return fail(error, kActorStatesNeedV4);
    }
    Scene::ActorSet actors;
    for (const auto& [actor, state] : states.items()) {
        // The target must be a state this layer has poses for; being a state of the descriptor is
        // not enough.
        if (!valid_id(actor) || !state.is_string() ||
            !layer.poses.contains(state.get_ref<const std::string&>())) {
            return fail(error, kActorStateInvalid);
        }
        layer.actor_states.emplace(actor, state.get<std::string>());
        actors.insert(actor);
    }
    // Starts after the actor set is complete, because each evaluation is given the whole set. In
    // every variant the actor must be in the idle frame and its target pose must be a scene, so
    // switching variants leaves no actor without either.
    for (const auto& variant : definition.variants) {
        const auto idle = idle_actors(definition, layer, variant, actors);
        for (const auto& [actor, state] : layer.actor_states) {
            if (!scene_clip(definition, pose(layer, state, variant)) || !idle.contains(actor)) {
                return fail(error, kActorMissingInVariant);
            }
        }
    }
    return true;
}

// Writes into the caller's layer as it goes; after false the layer is only partly filled and has
// to be dropped.
bool compile_layer(double version, const json& object, const Definition& definition, Layer& layer,
                   std::string* error) {
    layer.surface = Values::text(object, "surface");
    const auto control = whole(object, "controlId", 1, kMaxControlId);
    if ((layer.surface != kCandidate && layer.surface != kToolbar) || !control) {
        return fail(error, kControlInvalid);
    }
    layer.control_id = *control;
    if (const auto* hide = member(object, "hideWhenCandidateVisible")) {
        // The field is refused on a candidate layer even when its value is false.
        if (!hide->is_boolean() || layer.surface != kToolbar) {
            return fail(error, kHideInvalid);
        }
        layer.hide_when_candidate_visible = hide->get<bool>();
    }
    if (!compile_timing(version, object, definition, layer, error)) {
        return false;
    }
    // Surface and control together identify a layer, so the same control id may appear once on
    // each surface. The list holds only layers that were finished earlier, so this one is not
    // compared with itself.
    for (const auto& earlier : definition.layers) {
        if (earlier.surface == layer.surface && earlier.control_id == layer.control_id) {
            return fail(error, kLayerRepeated);
        }
    }
    if (!compile_poses(object, definition, layer, error)) {
        return false;
    }
    // Both optional steps look up poses, so they must follow compile_poses.
    if (present(object, "sessionActors") && !compile_session(object, definition, layer, error)) {
        return false;
    }
    if (present(object, "actorStates") &&
        !compile_actor_states(version, object, definition, layer, error)) {
        return false;
    }
    return true;
}

// Adds up decoded bytes for each pair of state and variant across all layers, counting media with
// the same key once. Two layers showing one 40 MiB atlas cost 40 MiB; with two different keys they
// cost 80 MiB, which is over the 64 MiB limit for atlases alone.
bool within_budget(const Definition& definition) {
    bool scenes = false;
    for (const auto& [id, clip] : definition.clips) {
        // A single scene clip raises the limit to 128 MiB for every state, even if no layer shows
        // that clip.
        scenes = scenes || clip.scene != nullptr;
    }
    const std::uint64_t budget = scenes ? kSceneBudget : kAtlasBudget;
    for (const auto& [state, hold] : definition.states) {
        for (const auto& variant : definition.variants) {
            // The views point at media keys owned by definition.clips, which does not change
            // during the check.
            std::set<std::string_view> media;
            std::uint64_t bytes = 0;
            for (const auto& layer : definition.layers) {
                const Clip* clip = find_clip(definition, pose(layer, state, variant));
                // insert reports true only for a key new to this pair. Layers that show nothing
                // have no clip and add nothing.
                if (clip && media.insert(clip->media_key).second) {
                    bytes += clip->decoded_bytes;
                }
            }
            if (bytes > budget) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool compile_layers(double version, const json& root, Definition& definition, std::string* error) {
    const json& layers = array_view(root, "layers");
    if (layers.empty() || layers.size() > kMaxLayers) {
        return fail(error, kLayerCountInvalid);
    }
    for (const auto& element : layers) {
        // A new Layer for each element, so optional fields start from their defaults and nothing
        // carries over from the one before.
        Layer layer;
        if (!compile_layer(version, as_object(element), definition, layer, error)) {
            return false;
        }
        definition.layers.push_back(std::move(layer));
    }
    // Has to wait for the last layer, because the sum runs over layers that are shown at the same
    // time.
    if (!within_budget(definition)) {
        return fail(error, kOverBudget);
    }
    return true;
}

}  // namespace Tesselink::Motion
