// The paging keys, speech bindings, letter selection, daily-phrase checks and desktop
// shortcuts.

#include "common/address_text.h"
#include "common/keysyms.h"
#include "common/utf8.h"
#include "host/commit_text.h"
#include "host/native_host_runtime.h"
#include "host/native_host_runtime_impl.h"

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kSpeechBindingsPrefix = "SPEECH_BINDINGS:";

using namespace Keys;

constexpr std::int32_t kShift = Keys::kShiftMask;
constexpr std::int32_t kControl = Keys::kControlMask;
constexpr std::int32_t kMod1 = Keys::kMod1Mask;
constexpr std::int32_t kMod4 = Keys::kMod4Mask;

}  // namespace

PagingKey classify_paging_key(std::int32_t keysym, std::int32_t state) {
    PagingKey key;
    switch (keysym) {
        case ',':
            key.code = 1;
            break;
        case '.':
            key.code = 2;
            break;
        case '-':
            key.code = 3;
            break;
        case '=':
            key.code = 4;
            break;
        case '+':
            key.code = 5;
            break;
        case '[':
            key.code = 6;
            break;
        case ']':
            key.code = 7;
            break;
        case kTab:
            key.code = 8;
            break;
        case kIsoLeftTab:
            key.code = 8;
            break;
        case kNext:
            key.code = 9;
            break;
        case kPrior:
            key.code = 10;
            break;
        default:
            break;
    }
    key.shift = (state & kShift) != 0 || keysym == kIsoLeftTab;
    key.control = (state & kControl) != 0;
    key.alt = (state & kMod1) != 0;
    key.super = (state & kMod4) != 0;
    return key;
}

int turn_page_delta(std::int32_t bits, const PagingKey& key) {
    if (key.control || key.alt || key.super) return 0;
    if (key.shift) {
        if (key.code == 8) return (bits & 8) != 0 ? -1 : 0;
        if (key.code == 9) return 1;
        if (key.code == 10) return -1;
        return 0;
    }
    switch (key.code) {
        case 1:
            return (bits & 1) != 0 ? -1 : 0;
        case 2:
            return (bits & 1) != 0 ? 1 : 0;
        case 3:
            return (bits & 2) != 0 ? -1 : 0;
        case 4:
            return (bits & 2) != 0 ? 1 : 0;
        case 6:
            return (bits & 4) != 0 ? -1 : 0;
        case 7:
            return (bits & 4) != 0 ? 1 : 0;
        case 8:
            return (bits & 8) != 0 ? 1 : 0;
        case 9:
            return 1;
        case 10:
            return -1;
        default:
            return 0;
    }
}

int word_by_phrase_choice(std::int32_t bits, const PagingKey& key) {
    if (key.shift || key.control || key.alt || key.super || (bits & 7) == 0) return 0;
    switch (key.code) {
        case 1:
            return (bits & 1) != 0 ? 1 : 0;
        case 3:
            return (bits & 2) != 0 ? 1 : 0;
        case 6:
            return (bits & 4) != 0 ? 1 : 0;
        case 2:
            return (bits & 1) != 0 ? 2 : 0;
        case 4:
        case 5:
            return (bits & 2) != 0 ? 2 : 0;
        case 7:
            return (bits & 4) != 0 ? 2 : 0;
        default:
            return 0;
    }
}

EdgeCharacter edge_character(std::u16string_view text, int choice) {
    if (text.empty() || (choice != 1 && choice != 2)) return {};
    auto high = [](char16_t u) { return u >= 0xD800 && u <= 0xDBFF; };
    auto low = [](char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
    const std::size_t n = text.size();
    if (choice == 1) return {n >= 2 && high(text[0]) && low(text[1]) ? 2u : 1u, 0};
    if (n >= 2 && high(text[n - 2]) && low(text[n - 1])) return {2, n - 2};
    return {1, n - 1};
}

bool NativeHostRuntime::publish_speech_bindings() {
    Impl& s = *impl_;
    if (!s.connection.ready()) return false;
    const auto& keys = s.options.host_key_settings;
    std::string line(kSpeechBindingsPrefix);
    line += keys.speech_continuous.enabled ? "1:" : "0:";
    line += std::to_string(keys.speech_continuous.modifiers) + ":";
    line += std::to_string(keys.speech_continuous.key) + ":";
    line += keys.speech_hold.enabled ? "1:" : "0:";
    line += std::to_string(keys.speech_hold.modifiers) + ":";
    line += std::to_string(keys.speech_hold.key);
    return s.send_ascii(line);
}

bool NativeHostRuntime::letter_selection_applies(std::string_view raw) {
    Impl& s = *impl_;
    if (!s.modes || s.modes->configuration().scheme_type != 1) return false;
    if (raw.empty() || s.live.flags().english) return false;
    IInputEngine& engine = *s.engine;
    if (engine.composition_state() != 0 || engine.aux_code_active()) return false;
    if (looks_like_address(raw) || engine.name_mode() == 2) return false;
    const std::string scheme = engine.scheme();
    return scheme == "luna_pinyin" || scheme == "pinyin" || scheme == "double_pinyin" ||
           scheme == "shuangpin";
}

bool NativeHostRuntime::letter_candidates_hidden() {
    Impl& s = *impl_;
    const std::string raw = s.engine->composition_text();
    return letter_selection_applies(raw) && raw != s.letter_request_input;
}

bool NativeHostRuntime::is_unusable_daily_phrase(int index) const {
    const Impl& s = *impl_;
    const std::int64_t first = static_cast<std::int64_t>(s.page) * s.options.page_size;
    if (index < first || index >= first + s.options.page_size || index < 0 ||
        static_cast<std::size_t>(index) >= s.candidates.size()) {
        return false;
    }
    const auto& candidate = s.candidates[static_cast<std::size_t>(index)];
    return is_daily_phrase(candidate) &&
           !commit_text_acceptable(
               daily_phrase_text(candidate),
               s.connection.has(FrontEndConnection::Capability::typed_commit_20k));
}

bool NativeHostRuntime::apply_desktop_shortcut(int id) {
    Impl& s = *impl_;
    if (!s.connection.ready() || !s.bridge.active() || s.panel_keys.pending() ||
        s.commits.pending()) {
        return false;
    }
    s.keys->reset_tap();
    s.keys->forget_pending_shift();
    const auto& keys = s.options.host_key_settings;
    bool enabled = false;
    switch (id) {
        case 1:
            enabled = keys.exe_config_enabled;
            break;
        case 2:
            enabled = keys.show_status_bar_enabled;
            break;
        case 9:
            enabled = keys.screen_capture_enabled;
            break;
        case 11:
            enabled = keys.manage_skin_enabled;
            break;
        case 7:
            if (keys.trad_input_enabled && apply_mode_toggle(8)) return refresh();
            return false;
        default:
            return false;
    }
    if (!enabled || !s.host_action) return false;
    return s.host_action(id);
}

}  // namespace Tesselink::Linux
