// Typed keys drive the journey: away from a fight each key lets the party walk
// a little further; while a monster blocks the way a key is an attack by the
// party member whose key group holds it.

#include <array>
#include <string>
#include <string_view>

#include "adventure/content_values.h"
#include "adventure/game.h"
#include "adventure/game_impl.h"

namespace Tesselink::Adventure {
namespace {

using nlohmann::json;

constexpr std::int32_t kWalkPerKeyMs = 260;

struct NamedKey {
    std::string_view name;
    std::string_view code;
};
constexpr std::array<NamedKey, 12> kNamedKeys = {{
    {"semicolon", "Semicolon"},
    {"quote", "Quote"},
    {"bracketleft", "BracketLeft"},
    {"bracketright", "BracketRight"},
    {"comma", "Comma"},
    {"period", "Period"},
    {"slash", "Slash"},
    {"minus", "Minus"},
    {"equal", "Equal"},
    {"backquote", "Backquote"},
    {"backspace", "Backspace"},
    {"delete", "Delete"},
}};

struct Slot {
    std::string_view name;
    std::string_view character;
    // The row the game's own hints name, for content that gives no group.
    std::string_view default_row;
};
constexpr std::array<Slot, 3> kSlots = {{
    {"lead", "rabbitTraveler", "ASDFGHJKL"},
    {"leftWing", "bearCompanion", "QWERTYUIOP"},
    {"rightWing", "pigCompanion", "ZXCVBNM"},
}};

// The W3C UI Events code of a host key name; empty when it has none.
std::string key_code(const std::string& key) {
    if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z')
        return std::string("Key") + static_cast<char>(key[0] - 'a' + 'A');
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return "Digit" + key;
    for (const NamedKey& named : kNamedKeys)
        if (named.name == key) return std::string(named.code);
    return {};
}

bool slot_holds(const json& key_groups, const Slot& slot, const std::string& code) {
    const json& group = json_member(key_groups, slot.name);
    if (group.is_array()) return json_contains(group, code);
    return code.size() == 4 && code.starts_with("Key") &&
           slot.default_row.find(code[3]) != std::string_view::npos;
}

}  // namespace

void Game::handle_input(const std::string& event, const std::string& key, std::uint64_t serial) {
    const auto self = hold();
    Impl& m = *impl_;
    if (!presented() || window_hidden() ||
        !(m.panels.current_tab.empty() || m.panels.current_tab == "journey"))
        return;
    if (serial != 0) {
        if (serial <= m.journey.last_input_serial) return;
        m.journey.last_input_serial = serial;
    }
    if (event == "cancel") {
        m.journey.walk_budget_ms = 0;
        m.battle.attack_animations.clear();
        emit(Event::Refresh);
        return;
    }
    if ((event != "key" && event != "commit") || m.journey.pending_action == kRespawnPending)
        return;
    if (json_string(json_member(m.battle.monster, "phase")) != "blocking") {
        m.journey.walk_budget_ms = kWalkPerKeyMs;
        emit(Event::Refresh);
        return;
    }
    const std::string code = key_code(key);
    if (code.empty()) return;
    const json& key_groups = json_member(m.content, "keyGroups");
    const json& deployment = json_member(m.progress, "companionDeployment");
    for (std::size_t j = 0; j < kSlots.size(); ++j) {
        const Slot& slot = kSlots[j];
        const json& deployed = json_member(deployment, slot.character);
        if (j > 0 && !(deployed.is_boolean() && deployed.get<bool>())) continue;
        if (slot_holds(key_groups, slot, code)) {
            attack(std::string(slot.character));
            return;
        }
    }
}

}  // namespace Tesselink::Adventure
