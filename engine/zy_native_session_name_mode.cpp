// ZyNativeSession: person-name candidates and the name-mode trigger key.

#include <algorithm>

#include "engine/zy_native_session_impl.h"

namespace Tesselink::input_engine {
namespace {

constexpr int kDefaultTrigger = 186;

// Virtual-key codes of the nine punctuation keys, by id 1-9.
constexpr int kPunctuationKeys[] = {186, 188, 190, 192, 191, 220, 222, 219, 221};

int key_id(int code) {
    for (int i = 0; i < 9; ++i)
        if (kPunctuationKeys[i] == code) return i + 1;
    return 0;
}

std::uint64_t pack(int action, int klass, int trigger, bool accepted, bool refused) {
    return static_cast<std::uint64_t>(action & 0xFF) |
           static_cast<std::uint64_t>(klass & 0xFF) << 8 |
           static_cast<std::uint64_t>(trigger & 0xFF) << 16 |
           static_cast<std::uint64_t>(accepted) << 24 | static_cast<std::uint64_t>(refused) << 32;
}

}  // namespace

void ZyNativeSession::Impl::derive_trigger_key() {
    trigger_key = key_id(trigger_value) != 0 ? trigger_value : kDefaultTrigger;
}

void ZyNativeSession::Impl::cancel_name_switch() {
    ++name_epoch;
    name_state = 0;
    name_pending = false;
}

void ZyNativeSession::Impl::refresh_name_mode() {
    bool available = false;
    const bool ready = engine_ready();
    if (ready) {
        const bool c = !self.composition_text().empty();
        if (c != composing) {
            composing = c;
            if (!c) derive_trigger_key();
        }
        available = name_mode_enabled && c;
    } else if (composing) {
        composing = false;
        derive_trigger_key();
    }
    if (!pinyin_scheme()) available = false;
    // The tip costs the engine a conversion; it only matters while names are possible.
    const bool tip = ready && available && (engine->GetInputTips() & ZY_W::ZY_TIP_PERSON_NAME) != 0;
    if (name_state != 2)
        name_state = tip && available ? 1 : 0;
    else if (!available)
        cancel_name_switch();
}

bool ZyNativeSession::Impl::switch_name_candidates(int kind, std::uint64_t epoch) {
    if (!engine_ready() || kind == 0) return false;
    const int m = std::max(engine->GetCandidateCount(), 1);
    bool ok;
    if (kind == 1) {
        ok = engine->SetCandidateMode(ZY_W::ZY_CAND_MODE_PERSON_NAME) &&
             engine->PrepareCandidates(m) > 0;
        if (!ok) {
            (void)engine->SetCandidateMode(ZY_W::ZY_CAND_MODE_NORMAL);
            (void)engine->PrepareCandidates(m);
        }
    } else {
        ok = engine->SetCandidateMode(ZY_W::ZY_CAND_MODE_NORMAL);
        if (ok) {
            (void)engine->PrepareCandidates(m);
        } else {
            (void)engine->SetCandidateMode(ZY_W::ZY_CAND_MODE_PERSON_NAME);
            (void)engine->PrepareCandidates(m);
        }
    }
    if (!ok) {
        if (name_epoch == epoch) name_pending = false;
        return false;
    }
    host_list.clear();
    if (name_epoch == epoch) {
        name_pending = false;
        name_state = kind == 1 ? 2 : 0;
    }
    refresh_name_mode();
    return true;
}

int ZyNativeSession::Impl::conflict_class(int id, const NameModeTrigger* context) const {
    const NameModeTrigger none;
    const NameModeTrigger& c = context ? *context : none;
    switch (id) {
        case 7:
            return pinyin_scheme() ? 1 : c.key_mode == 3 ? 4 : 0;
        case 1:
            return c.key_mode == 3 ? 4 : 0;
        case 2:
        case 3:
            return (c.first_key_set & 1) ? 2 : (c.second_key_set & 1) ? 3 : 0;
        case 8:
        case 9:
            return (c.first_key_set & 4) ? 2 : (c.second_key_set & 4) ? 3 : 0;
        default:
            return 0;
    }
}

std::uint64_t ZyNativeSession::Impl::classify_key(int key,
                                                  const std::array<std::uint8_t, 4>* modifiers,
                                                  const NameModeTrigger* context) {
    const int trigger_id = std::max(key_id(trigger_key), 1);
    const int t = key_id(key);
    if (!name_mode_enabled || t != trigger_id || t == 0)
        return pack(0, 0, trigger_id, false, false);
    if (modifiers && std::any_of(modifiers->begin(), modifiers->end(), [](auto b) { return b; }))
        return pack(3, 0, trigger_id, false, false);
    if (name_state == 2) return pack(1, 0, trigger_id, true, false);
    const bool has_input = engine_ready() && !raw_input().empty();
    const bool open = !trigger_set || name_state == 1;
    if (!has_input || !open) return pack(0, 0, trigger_id, false, false);
    const int k = conflict_class(t, context);
    if (k == 0) return pack(1, 0, trigger_id, true, false);
    return pack(2, k, trigger_id, false, true);
}

int ZyNativeSession::name_mode() {
    return impl_->name_state;
}

int ZyNativeSession::name_mode_active() {
    const int state = impl_->name_state;
    return state == 1 || state == 2 ? state : 0;
}

bool ZyNativeSession::activate_name_mode_1() {
    Impl& s = *impl_;
    s.refresh_name_mode();
    if (s.name_state != 1 || s.name_pending) return false;
    ++s.name_epoch;
    s.name_pending = true;
    return s.switch_name_candidates(1, s.name_epoch);
}

bool ZyNativeSession::activate_name_mode_2() {
    Impl& s = *impl_;
    if (s.name_state != 2 || s.name_pending) return false;
    ++s.name_epoch;
    s.name_pending = true;
    return s.switch_name_candidates(2, s.name_epoch);
}

bool ZyNativeSession::enter_name_mode(int key) {
    if (!name_mode_accepts_key(key)) return false;
    return impl_->name_state == 2 ? activate_name_mode_2() : activate_name_mode_1();
}

bool ZyNativeSession::leave_name_mode() {
    Impl& s = *impl_;
    const bool was_on = s.name_state != 0;
    s.cancel_name_switch();
    if (s.engine_ready()) (void)s.engine->SetCandidateMode(ZY_W::ZY_CAND_MODE_NORMAL);
    s.host_list.clear();
    return was_on;
}

void ZyNativeSession::set_name_mode_trigger(const NameModeTrigger& trigger) {
    impl_->trigger = trigger;
    impl_->trigger_set = true;
}

bool ZyNativeSession::name_mode_accepts_key(int key) {
    const std::array<std::uint8_t, 4> none{};
    Impl& s = *impl_;
    return ((s.classify_key(key, &none, s.trigger_set ? &s.trigger : nullptr) >> 24) & 0xFF) != 0;
}

std::uint64_t ZyNativeSession::classify_name_mode_key(int key,
                                                      const std::array<std::uint8_t, 4>* modifiers,
                                                      const NameModeTrigger* trigger) {
    return impl_->classify_key(key, modifiers, trigger);
}

std::uint16_t ZyNativeSession::name_mode_key_state(const NameModeTrigger* trigger) {
    Impl& s = *impl_;
    const int trigger_id = std::max(key_id(s.trigger_key), 1);
    return static_cast<std::uint16_t>(trigger_id | s.conflict_class(trigger_id, trigger) << 8);
}

}  // namespace Tesselink::input_engine
