/*
 * Turns a parsed descriptor into a Definition through passes run in a fixed order: variants,
 * states, clips, layers, rules. The passes share one Definition and read what earlier ones stored
 * there; rules, for example, accept only targets already in the state table. Return edges are
 * stored while the states are read and checked for missing targets and loops once the table is
 * complete. A pass that finds a broken rule writes its message through fail and gives false, upon
 * which compile drops the half-filled Definition and returns null.
 */
#include "motion/core/motion_compile.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string_view>
#include <utility>

#include "motion/core/descriptor_values.h"

namespace Tesselink::Motion {
namespace {

using nlohmann::json;
using namespace Values;

constexpr std::string_view kSchema = "tesselink.skin-motion";
constexpr std::size_t kMaxIdBytes = 64;
constexpr std::size_t kMaxVariants = 4;
constexpr std::size_t kMaxStates = 64;
constexpr std::int32_t kMaxHoldMs = 60000;
constexpr std::int32_t kMaxPeriodMs = 60000;
constexpr std::size_t kMaxPhases = 32;
constexpr std::size_t kMaxRules = 128;
constexpr std::size_t kMaxRuleStates = 16;
// Counted by utf16_length, not in bytes.
constexpr std::size_t kMaxRuleKeyUnits = 16;
constexpr std::int32_t kMinVariantControl = 64;
constexpr std::int32_t kMaxVariantControl = 65535;

constexpr std::string_view kSizeInvalid = "动效说明大小无效";
constexpr std::string_view kUnsupported = "不支持的动效说明";
constexpr std::string_view kInputSessionInvalid = "输入轮次动效需要 v4 布尔标记";
constexpr std::string_view kVariantIdInvalid = "动效角色标识无效";
constexpr std::string_view kVariantCountInvalid = "动效角色数量无效";
constexpr std::string_view kVariantControlInvalid = "角色切换控件无效";
constexpr std::string_view kStateCountInvalid = "动效状态数量无效";
constexpr std::string_view kStateInvalid = "动效状态无效";
constexpr std::string_view kRepeatInvalid = "持续动作需要 v4、布尔标记和有限静默时长";
constexpr std::string_view kReturnStateInvalid = "动作收尾状态无效";
constexpr std::string_view kCheckpointsInvalid = "动作收尾检查点无效";
constexpr std::string_view kPhaseInvalid = "动作收尾检查点顺序或目标无效";
constexpr std::string_view kPhaseStartInvalid = "动作收尾检查点必须从零开始";
constexpr std::string_view kInitialStateInvalid = "动效待机状态无效";
constexpr std::string_view kReturnTargetInvalid = "动作收尾目标不存在或循环引用";
constexpr std::string_view kRuleCountInvalid = "动效规则数量无效";
constexpr std::string_view kEventInvalid = "动效事件无效";
constexpr std::string_view kRuleStateInvalid = "动效规则状态无效";
constexpr std::string_view kRuleStatesMissing = "动效规则缺少目标状态";

// Built once for the process; the initialisation of a local static is guarded.
const std::set<std::string, std::less<>>& event_names() {
    static const std::set<std::string, std::less<>> names{"key", "commit", "cancel", "tool_hover",
                                                          "tool_pressed"};
    return names;
}

// The result is false in every case, so a check can write its message and leave in one statement.
// A null error loses the message but not the failure.
bool fail(std::string* error, std::string_view message) {
    if (error) {
        *error = message;
    }
    return false;
}

// Depth-first over return edges: every target must be a state and no path may
// come back to a state on it.
class ReturnWalk {
public:
    explicit ReturnWalk(const Definition& definition) : definition_(definition) {}

    // Gives false for an unknown state or one already on the current path. If a returns to b and b
    // to a, visit(a) enters a, then b, then meets a again and fails; a state that returns to
    // itself fails the same way. Each level adds a new state to the path, so the recursion goes no
    // deeper than the number of states.
    bool visit(const std::string& state) {
        if (!definition_.states.contains(state) || path_.contains(state)) {
            return false;
        }
        // Several states may share one return target; the second walk to reach it stops here
        // instead of following its edges again.
        if (finished_.contains(state)) {
            return true;
        }
        path_.insert(state);
        if (const auto target = definition_.return_states.find(state);
            target != definition_.return_states.end() && !visit(target->second)) {
            return false;
        }
        // Checkpoint targets count as edges too, so a loop that closes only through a phase is
        // also refused.
        if (const auto schedule = definition_.return_checkpoints.find(state);
            schedule != definition_.return_checkpoints.end()) {
            for (const auto& phase : schedule->second.phases) {
                if (!visit(phase.state)) {
                    return false;
                }
            }
        }
        // Taken off the path only after all edges out of it held. A failed visit leaves its path
        // behind, so a walk must not be used again after false.
        path_.erase(state);
        finished_.insert(state);
        return true;
    }

private:
    // Held by reference: the Definition must outlive the walk and have its states and return edges
    // filled in before the first visit.
    const Definition& definition_;
    std::set<std::string> path_;
    std::set<std::string> finished_;
};

bool compile_variants(const json& root, Definition& definition, std::string* error) {
    for (const auto& element : array_view(root, "variants")) {
        std::string id = Values::text(element);
        if (!valid_id(id) || std::find(definition.variants.begin(), definition.variants.end(),
                                       id) != definition.variants.end()) {
            return fail(error, kVariantIdInvalid);
        }
        definition.variants.push_back(std::move(id));
    }
    // Counted after the loop, so a bad or repeated id is reported before a wrong count.
    if (definition.variants.empty() || definition.variants.size() > kMaxVariants) {
        return fail(error, kVariantCountInvalid);
    }
    // Optional: without it the id stays 0, which lies outside the accepted range and so can stand
    // for no control.
    if (present(root, "variantControlId")) {
        const auto control =
            whole(root, "variantControlId", kMinVariantControl, kMaxVariantControl);
        if (!control) {
            return fail(error, kVariantControlInvalid);
        }
        definition.variant_control_id = *control;
    }
    return true;
}

// Fills a local schedule and stores it only once every phase has passed. The caller has already
// checked the version and that the id is new, so the emplace at the end takes effect.
bool compile_checkpoints(const json& state, const std::string& id, std::int32_t hold_ms,
                         Definition& definition, std::string* error) {
    const json& checkpoints = object_view(state, "returnCheckpoints");
    const auto period = whole(checkpoints, "periodMs", 1, kMaxPeriodMs);
    const json& phases = array_view(checkpoints, "phases");
    // A schedule is accepted only beside a plain returnState and a positive hold. Refusing empty
    // phases here is also what allows front() to be called further down.
    if (hold_ms <= 0 || !present(state, "returnState") || !period || phases.empty() ||
        phases.size() > kMaxPhases) {
        return fail(error, kCheckpointsInvalid);
    }
    ReturnCheckpoints schedule{*period, {}};
    // Starting below zero lets the first phase sit at 0 under the strict comparison. Times 0, 400,
    // 400 fail at the third, because 400 is not above 400.
    std::int32_t previous = -1;
    for (const auto& element : phases) {
        const json& phase = as_object(element);
        // The end of the period is excluded: with periodMs 1000 a phase may start at 0 to 999.
        const auto at = whole(phase, "atMs", 0, *period - 1);
        std::string target = Values::text(phase, "state");
        if (!at || *at <= previous || !valid_id(target)) {
            return fail(error, kPhaseInvalid);
        }
        previous = *at;
        schedule.phases.push_back(ReturnPhase{*at, std::move(target)});
    }
    // With a phase at 0, every moment of the period falls under some phase.
    if (schedule.phases.front().at_ms != 0) {
        return fail(error, kPhaseStartInvalid);
    }
    definition.return_checkpoints.emplace(id, std::move(schedule));
    return true;
}

bool compile_states(double version, const json& root, Definition& definition, std::string* error) {
    const json& states = array_view(root, "states");
    if (states.empty() || states.size() > kMaxStates) {
        return fail(error, kStateCountInvalid);
    }
    const bool v4 = version == 4;
    for (const auto& element : states) {
        const json& state = as_object(element);
        std::string id = Values::text(state, "id");
        const auto hold = whole(state, "holdMs", 0, kMaxHoldMs);
        if (!valid_id(id) || definition.states.contains(id) || !hold) {
            return fail(error, kStateInvalid);
        }
        // Only the form of return targets is checked in this loop, since a target may be a state
        // that comes later in the array. Whether it exists is settled by the walk at the end.
        definition.states.emplace(id, *hold);
        if (const auto* repeat = member(state, "continueOnRepeat")) {
            // The type is tested before get<bool>, which throws on any other type. The flag needs
            // version 4 even when false, but only a true flag needs a positive hold.
            if (!v4 || !repeat->is_boolean() || (repeat->get<bool>() && *hold <= 0)) {
                return fail(error, kRepeatInvalid);
            }
            if (repeat->get<bool>()) {
                definition.continue_on_repeat.insert(id);
            }
        }
        if (present(state, "returnState")) {
            std::string target = Values::text(state, "returnState");
            if (!v4 || *hold <= 0 || !valid_id(target)) {
                return fail(error, kReturnStateInvalid);
            }
            definition.return_states.emplace(id, std::move(target));
        }
        if (present(state, "returnCheckpoints")) {
            if (!v4) {
                return fail(error, kCheckpointsInvalid);
            }
            // The message is already written, so only the false is passed on.
            if (!compile_checkpoints(state, id, *hold, definition, error)) {
                return false;
            }
        }
    }
    const std::string initial = Values::text(root, "initialState");
    const auto found = definition.states.find(initial);
    // The initial state must have a hold of 0, and a returnState needs a positive hold, so the
    // initial state has no return edge of its own and can end a chain of returns.
    if (found == definition.states.end() || found->second != 0) {
        return fail(error, kInitialStateInvalid);
    }
    definition.initial_state = initial;
    // One walk serves all starting points, so states finished from one start are not followed
    // again from the next. Each state is tried because some may not be reachable from others.
    ReturnWalk walk(definition);
    for (const auto& [id, hold] : definition.states) {
        if (!walk.visit(id)) {
            return fail(error, kReturnTargetInvalid);
        }
    }
    return true;
}

bool compile_rules(const json& root, Definition& definition, std::string* error) {
    const json& rules = array_view(root, "rules");
    // There is no lower limit; a descriptor without rules compiles.
    if (rules.size() > kMaxRules) {
        return fail(error, kRuleCountInvalid);
    }
    const auto& events = event_names();
    for (const auto& element : rules) {
        const json& object = as_object(element);
        Rule rule;
        rule.event = Values::text(object, "event");
        rule.key = Values::text(object, "key");
        // Eight characters outside the Basic Multilingual Plane make 16 units and pass, though
        // they take 32 bytes; a ninth makes 18 and fails.
        if (!events.contains(rule.event) || utf16_length(rule.key) > kMaxRuleKeyUnits) {
            return fail(error, kEventInvalid);
        }
        for (const auto& target : array_view(object, "states")) {
            std::string state = Values::text(target);
            if (!definition.states.contains(state) ||
                std::find(rule.states.begin(), rule.states.end(), state) != rule.states.end()) {
                return fail(error, kRuleStateInvalid);
            }
            rule.states.push_back(std::move(state));
        }
        if (rule.states.empty() || rule.states.size() > kMaxRuleStates) {
            return fail(error, kRuleStatesMissing);
        }
        const auto* shuffle = member(object, "shuffle");
        // Lenient, unlike continueOnRepeat: a shuffle value that is not a boolean counts as false
        // and does not end the compile.
        rule.shuffle = shuffle && shuffle->is_boolean() && shuffle->get<bool>();
        // Appending keeps the descriptor's order, which decides between rules that match the same
        // input.
        definition.rules.push_back(std::move(rule));
    }
    return true;
}

}  // namespace

bool valid_id(std::string_view text) {
    // Shortens only the local view; the caller's string keeps its line feed. A lone line feed
    // becomes empty and fails, and 64 letters plus a line feed pass.
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    if (text.empty() || text.size() > kMaxIdBytes || text.front() < 'a' || text.front() > 'z') {
        return false;
    }
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) {
            return false;
        }
    }
    return true;
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        // Only lead bytes are read, so a sequence cut off at the end just carries the position
        // past the size and ends the loop. For characters of 1, 2, 3 and 4 bytes the sum is 1 + 1
        // + 1 + 2 = 5 units.
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0xC0) {
            // A stray continuation byte also lands here and counts as one unit.
            units += 1;
            at += 1;
        } else if (lead < 0xE0) {
            units += 1;
            at += 2;
        } else if (lead < 0xF0) {
            units += 1;
            at += 3;
        } else {
            // Four-byte sequences encode characters that UTF-16 writes as a surrogate pair.
            units += 2;
            at += 4;
        }
    }
    return units;
}

std::shared_ptr<const Definition> compile(const json& root, const ResourcePorts& ports,
                                          std::string* error) {
    const auto* version_value = member(root, "version");
    // A missing or non-numeric version becomes 0 and is refused below; 4.0 equals 4 and passes,
    // 2.5 does not.
    const double version =
        version_value && version_value->is_number() ? version_value->get<double>() : 0;
    if (Values::text(root, "schema") != kSchema ||
        !(version == 1 || version == 2 || version == 3 || version == 4)) {
        fail(error, kUnsupported);
        return nullptr;
    }
    auto definition = std::make_shared<Definition>();
    definition->adventure = Adventure::read_content_reference(root);
    if (const auto* session = member(root, "inputSession")) {
        if (!session->is_boolean() || version != 4) {
            fail(error, kInputSessionInvalid);
            return nullptr;
        }
        // Must be set before the layers are compiled, because session actors and actor states both
        // depend on it.
        definition->input_session = session->get<bool>();
    }
    // The chain stops at the first false, so no later pass can overwrite the message or run on
    // incomplete tables.
    if (!compile_variants(root, *definition, error) ||
        !compile_states(version, root, *definition, error) ||
        !compile_clips(version, root, ports, *definition, error) ||
        !compile_layers(version, root, *definition, error) ||
        !compile_rules(root, *definition, error)) {
        return nullptr;
    }
    return definition;
}

std::shared_ptr<const Definition> compile_text(std::size_t size, const char* text,
                                               const ResourcePorts& ports, std::string* error) {
    if (size == 0 || size > kMaxDescriptorBytes || text == nullptr) {
        fail(error, kSizeInvalid);
        return nullptr;
    }
    // With exceptions turned off, malformed text gives a discarded value, which is not an object.
    // It is then replaced by an empty object and fails on the schema with the unsupported message.
    // Comments in the text count as malformed.
    json root = json::parse(text, text + size, nullptr, false, false);
    if (!root.is_object()) {
        root = json::object();
    }
    return compile(root, ports, error);
}

}  // namespace Tesselink::Motion
