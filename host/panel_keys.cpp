// Keys typed on the host's own panels: run as key transactions and, when the input
// method does not want them, handed to the front end; and a panel's own composition.

#include <limits>
#include <string>
#include <utility>

#include "common/fields.h"
#include "common/hex128.h"
#include "common/keysyms.h"
#include "host/native_host_runtime.h"
#include "host/native_host_runtime_impl.h"

namespace Tesselink::Linux {
namespace {

constexpr std::u16string_view kPanelOwnerKey = u"PANEL_OWNER_KEY";
constexpr std::u16string_view kKeyResultPrefix = u"KEY_RESULT:";
constexpr std::u16string_view kKeyResult2Prefix = u"KEY_RESULT2:";
constexpr std::string_view kEnglishModeOff = "ENGLISH_MODE:0";

using namespace Keys;

constexpr std::uint32_t kEngineKeypadFirst = 0x1032;
constexpr std::uint32_t kEngineKeypadLast = 0x1039;

constexpr std::uint32_t kPanelModifiers = 0x4d;  // Shift, Control, Mod1, Mod4
constexpr std::uint32_t kMod2 = Keys::kMod2Mask;
constexpr std::uint32_t kEngineModifier = 0x2000000;
constexpr int kPreviewCandidates = 5;

bool is_engine_keypad(std::uint32_t key) {
    return key >= kEngineKeypadFirst && key <= kEngineKeypadLast;
}

bool panel_key_allowed(std::uint32_t key) {
    return (key >= 0x20 && key <= 0x7e) || is_engine_keypad(key) || key == kBackSpace ||
           key == kTab || key == kReturn || key == kHome || key == kLeft || key == kUp ||
           key == kRight || key == kDown || key == kEnd || key == kDelete;
}

// The engine's editing codes for the keys that move within a composition.
std::optional<std::uint32_t> editing_code(std::uint32_t key) {
    switch (key) {
        case kDelete:
            return kEngineDelete;
        case kHome:
            return kEngineHome;
        case kEnd:
            return kEngineEnd;
        case kLeft:
            return kEngineLeft;
        case kRight:
            return kEngineRight;
        default:
            return std::nullopt;
    }
}

bool pinyin_scheme(const std::string& scheme) {
    return scheme == "luna_pinyin" || scheme == "pinyin" || scheme == "shuangpin" ||
           scheme == "double_pinyin";
}

input_engine::CaretContext empty_known_context() {
    input_engine::CaretContext context;
    context.valid = true;
    context.has_text = true;
    return context;
}

}  // namespace

bool NativeHostRuntime::submit_panel_key(const Input::HostIntent& intent, std::uint32_t key,
                                         std::uint32_t modifiers, bool pressed) {
    Impl& s = *impl_;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    if (!pressed || !s.connection.ready() || !s.bridge.active() || s.commits.pending() ||
        s.panel_keys.pending() || !panel_key_allowed(key) || (modifiers & ~kPanelModifiers) != 0 ||
        s.last_sequence == kMax || s.panel_keys.sequences_exhausted() ||
        !s.bridge.accept_intent(intent)) {
        return false;
    }
    IInputEngine& engine = *s.engine;
    const auto count_key = [&s] {
        if (s.key_counter != kMax) ++s.key_counter;
    };
    const auto after_engine_key = [&] {
        s.candidates = fetch_candidates(s.options.page_size + 1);
        s.page = s.highlight = 0;
        return refresh();
    };

    if (is_engine_keypad(key)) {
        count_key();
        if (modifiers != 0) return false;
        if (engine.composition_text().empty()) {
            (void)engine.set_context_before_caret(empty_known_context());
        }
        if (!engine.process_key(key, 0)) return false;
        if (s.live.flags().english) {
            s.live.set_english(false);
            (void)s.send_ascii(kEnglishModeOff);
        }
        s.page_moved = false;
        return after_engine_key();
    }
    const std::string before = engine.composition_text();
    if (const auto code = editing_code(key); code && !before.empty()) {
        count_key();
        if (!engine.process_key(*code, modifiers != 0 ? kEngineModifier : 0)) return false;
        if (s.page_moved && engine.composition_text() != before) s.page_moved = false;
        return after_engine_key();
    }

    // Every other key runs as a transaction whose answer is read, not sent.
    const std::uint64_t saved_sequence = s.last_sequence;
    std::u16string saved_line = s.last_line;
    std::u16string saved_reply = s.last_reply;
    SendLine real_send = s.send_line;
    std::function<bool(const KeyTransaction&)> saved_hook = std::move(s.host_key_hook);
    s.host_key_hook = {};
    bool taken = false;
    s.send_line = [&real_send, &taken](std::u16string_view line) {
        if (line.starts_with(kKeyResultPrefix) || line.starts_with(kKeyResult2Prefix)) {
            const auto fields = split_fields(line);
            taken = fields.size() == 5 && fields[3] == u"1";
            return true;
        }
        return real_send(line);
    };

    const Id128 context = s.bound_context();
    const std::string context_text = format_hex128(context);
    KeyTransaction transaction;
    transaction.sequence = saved_sequence + 1;
    transaction.context_text.assign(context_text.begin(), context_text.end());
    transaction.context_id = context;
    transaction.host_generation = s.host_generation;
    transaction.keysym = static_cast<std::int32_t>(key);
    transaction.state = static_cast<std::int32_t>(modifiers);
    transaction.pressed = true;
    const std::int64_t now_ns = s.now();
    const bool processed = process_key_transaction(transaction, kPanelOwnerKey, now_ns, false);

    s.send_line = std::move(real_send);
    s.host_key_hook = std::move(saved_hook);
    s.last_sequence = saved_sequence;
    s.last_line = std::move(saved_line);
    s.last_reply = std::move(saved_reply);
    if (!processed) return false;

    if (taken) {
        if (s.commits.pending()) {
            (void)s.send(std::u16string(s.commits.line().begin(), s.commits.line().end()));
        }
        return true;
    }
    if (!s.connection.has(FrontEndConnection::Capability::ordered_panel_keys)) return false;
    NativePanelKey record = s.panel_keys.next_record(context, s.host_generation, key, modifiers);
    record.panel_key_id = s.make_identifier();
    // Without an id the line cannot be sent.
    const std::string line = s.panel_keys.start(record, s.send_time(now_ns));
    if (line.empty()) return false;
    (void)s.send_ascii(line);
    return true;
}

std::optional<NativePanelComposition> NativeHostRuntime::panel_compose_key(
    const NativePanelKeyEvent& event, int x, int y) {
    Impl& s = *impl_;
    if (!event.pressed || !s.bridge.active() || s.live.flags().english || s.panel_keys.pending() ||
        s.commits.pending() || (event.modifiers & ~kMod2) != 0) {
        return std::nullopt;
    }
    IInputEngine& engine = *s.engine;
    const auto preview = [&] {
        NativePanelComposition composition;
        composition.preedit = engine.preedit_text();
        for (const auto& candidate : engine.candidates(0, kPreviewCandidates)) {
            composition.candidates.push_back(candidate.text + candidate.comment);
        }
        s.panel_candidate_count = static_cast<int>(composition.candidates.size());
        return composition;
    };
    const std::uint32_t key = event.keysym;
    const bool active = s.panel_composition;
    if (active) {
        if (key >= '1' && key <= '5') {
            if (event.repeat) return preview();
            return select_panel_candidate(static_cast<int>(key - '1'), x, y);
        }
        if (key == kReturn || key == kKeypadEnter || key == ' ') {
            if (event.repeat) return preview();
            return select_panel_candidate(0, x, y);
        }
        if (key == kEscape) {
            cancel_panel_composition();
            return NativePanelComposition{};
        }
    }
    if (!pinyin_scheme(engine.scheme())) return std::nullopt;
    const bool letter = key >= 'a' && key <= 'z';
    const bool extra = active && (key == '\'' || key == kBackSpace ||
                                  (key == ';' && engine.shuangpin_uses_semicolon()));
    if (!letter && !extra) return std::nullopt;
    if (!active) {
        if (!engine.composition_text().empty()) {
            clear_input();
            (void)refresh();
        }
        (void)engine.set_context_before_caret(empty_known_context());
    }
    if (!engine.process_key(key == kBackSpace ? 8 : key, 0)) {
        if (!active) engine.reset();
        return std::nullopt;
    }
    s.panel_composition = !engine.composition_text().empty();
    if (s.panel_composition) return preview();
    s.panel_candidate_count = 0;
    return NativePanelComposition{};
}

std::optional<NativePanelComposition> NativeHostRuntime::panel_compose_key(
    const KeyTransaction& key) {
    return panel_compose_key({static_cast<std::uint32_t>(key.keysym),
                              static_cast<std::uint32_t>(key.state), key.pressed, key.repeat},
                             0, 0);
}

std::optional<NativePanelComposition> NativeHostRuntime::select_panel_candidate(unsigned index) {
    if (index > static_cast<unsigned>(std::numeric_limits<int>::max())) return std::nullopt;
    return select_panel_candidate(static_cast<int>(index), 0, 0);
}

std::optional<NativePanelComposition> NativeHostRuntime::select_panel_candidate(int index, int,
                                                                                int) {
    Impl& s = *impl_;
    if (!s.panel_composition || index < 0 || index >= s.panel_candidate_count) return std::nullopt;
    IInputEngine& engine = *s.engine;
    std::string text = engine.select_candidate(index);
    if (!text.empty()) {
        cancel_panel_composition();
        NativePanelComposition committed;
        committed.committed = std::move(text);
        return committed;
    }
    NativePanelComposition composition;
    composition.preedit = engine.preedit_text();
    for (const auto& candidate : engine.candidates(0, kPreviewCandidates)) {
        composition.candidates.push_back(candidate.text + candidate.comment);
    }
    s.panel_candidate_count = static_cast<int>(composition.candidates.size());
    return composition;
}

}  // namespace Tesselink::Linux
