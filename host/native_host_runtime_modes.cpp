// English, symbol, traditional and input-method toggles, and prepared mode resources.

#include <algorithm>
#include <limits>

#include "engine/native_host_engine.h"
#include "host/native_host_runtime.h"
#include "host/native_host_runtime_impl.h"

namespace Tesselink::Linux {
namespace {

// Sent after a completed toggle with the mode just entered: 1 once English is on, 0 once it is
// off.
constexpr std::string_view kEnglishModeOn = "ENGLISH_MODE:1";
constexpr std::string_view kEnglishModeOff = "ENGLISH_MODE:0";

constexpr std::string_view kPinyinScheme = "luna_pinyin";
constexpr std::string_view kDoublePinyinScheme = "double_pinyin";
constexpr std::string_view kWubiScheme = "wubi86";

// Kinds are 3 for wubi, 2 for double pinyin and 1 for anything else, so an unknown or empty scheme
// counts as 1.
int kind_of_scheme(const std::string& scheme) {
    if (scheme == "wubi86" || scheme == "wubi") return 3;
    if (scheme == "double_pinyin" || scheme == "shuangpin") return 2;
    return 1;
}

// Any kind but 2 or 3 gives luna_pinyin, even the 0 that in a request means "keep the current
// scheme". apply_mode_resources therefore replaces 0 before it calls this.
std::string_view scheme_of_kind(int kind) {
    if (kind == 3) return kWubiScheme;
    if (kind == 2) return kDoublePinyinScheme;
    return kPinyinScheme;
}

}  // namespace

NativeModeStatus NativeHostRuntime::mode_status() const {
    return impl_->live.status(impl_->engine->scheme());
}

// Switches the engine's symbol mode first and the live flag last. If the composition cannot be
// committed in between, the engine must be switched back, because the flag still holds the old
// mode.
bool NativeHostRuntime::toggle_english_mode() {
    Impl& s = *impl_;
    if (!s.bridge.active()) return false;
    const bool entering = !s.live.flags().english;
    Engine::IEngineModes* modes = s.modes;
    // The second argument is half width, hence the negated flag. A refusal ends the toggle before
    // any input is touched.
    if (modes && !modes->set_symbol_mode(entering, !s.live.flags().full_width,
                                         s.live.flags().english_punctuation)) {
        return false;
    }
    if (!entering) {
        clear_input();
    } else if (s.engine->composition_text().empty() || !s.options.commit_composition_on_english) {
        clear_input();
    } else {
        // Ids are reserved before commit_composition, so a failure here leaves the composition in
        // the engine.
        if (!s.reserve_commit_ids()) {
            // Only a switch into English gets this far, so the mode to go back to is false.
            if (modes)
                (void)modes->set_symbol_mode(false, !s.live.flags().full_width,
                                             s.live.flags().english_punctuation);
            return false;
        }
        const std::string composition = s.engine->commit_composition();
        if (!stage_commit(composition, false, 0, false)) {
            if (modes)
                (void)modes->set_symbol_mode(false, !s.live.flags().full_width,
                                             s.live.flags().english_punctuation);
            return false;
        }
    }
    s.live.set_english(entering);
    return s.send_ascii(s.live.flags().english ? kEnglishModeOn : kEnglishModeOff);
}

bool NativeHostRuntime::toggle_symbol_mode(int which) {
    Impl& s = *impl_;
    // Checked before anything changes, so a refusal leaves the flags and candidates as they were.
    if (!s.revision_can_advance()) return false;
    if (!s.live.toggle_symbols(which, s.modes)) return false;
    s.keys->forget_conversions(false);
    // Asks for every page up to the current one plus one more candidate: page 2 with 5 to a page
    // asks for 16.
    s.candidates = fetch_candidates((s.page + 1) * s.options.page_size + 1);
    return true;
}

bool NativeHostRuntime::apply_mode_toggle(int value) {
    Impl& s = *impl_;
    if (value != 7 && value != 8) return false;
    if (!s.revision_can_advance()) return false;
    // The dereference of advance() below relies on this check.
    if (s.live.exhausted()) return false;

    if (value == 7) {
        const int current = kind_of_scheme(s.engine->scheme());
        // Steps 1 to 2, 2 to 3 and 3 back to 1. From wubi86 the target is luna_pinyin, then
        // double_pinyin, then wubi86 again.
        const int target = current == 3 ? 1 : current == 1 ? 2 : 3;
        const std::uint64_t sequence = *s.live.advance();
        const bool activated = s.engine->set_scheme(std::string(scheme_of_kind(target)));
        if (activated) {
            clear_input();
            // Saved only once the scheme is live, so that the saved mode is never one
            // the engine refused; otherwise the prepared resources save it.
            s.live.save_input_mode(sequence, target);
        }
        bool requested = false;
        if (s.options.request_mode_resources) {
            // The third argument is same_context. It is true when the engine refused the scheme,
            // which tells apply_mode_resources to set the scheme itself and save it under this
            // sequence.
            requested = request_mode_resources(sequence, target, !activated, false);
        }
        return activated || requested;
    }

    if (!s.live.toggle_traditional(s.modes)) return false;
    s.candidates = fetch_candidates((s.page + 1) * s.options.page_size + 1);
    const int count = static_cast<int>(s.candidates.size());
    // The new list may be shorter, so the page is held to the last one that exists: 11 candidates
    // at 5 to a page give (11 - 1) / 5 = 2.
    s.page = count == 0 ? 0 : std::min(s.page, (count - 1) / s.options.page_size);
    // The inner max keeps the upper bound at 0 on an empty page, since clamp needs bounds in
    // order.
    s.highlight = std::clamp(s.highlight, 0, std::max(candidates_on_page() - 1, 0));
    return true;
}

// Asks for a full re-read of the settings. A toggle still waiting for its resources in the same
// context and session is carried over into the new request, so its target scheme is not lost.
bool NativeHostRuntime::refresh_mode_resources() {
    Impl& s = *impl_;
    if (!s.options.request_mode_resources) return false;
    const auto sequence = s.live.advance();
    if (!sequence) return false;
    const ModeResourceRequest::Record& outstanding = s.mode_request.record();
    const bool same_place = outstanding.sequence != 0 &&
                            outstanding.context_id == s.bound_context() &&
                            outstanding.session_counter == s.bridge.session_counter();
    const bool keep = same_place && outstanding.same_context;
    // Kind 0 asks for no particular scheme; apply_mode_resources then starts from the one in use.
    const std::int32_t kind = keep ? outstanding.kind : 0;
    const bool same_context = keep && outstanding.same_context;
    // Keeping the older epoch means that input made since the first request still counts as newer,
    // and apply_mode_resources will not clear it.
    const std::uint64_t epoch = same_place ? outstanding.input_epoch : s.input_epoch;
    const bool accepted = request_mode_resources(*sequence, kind, same_context, true);
    if (accepted) s.mode_request.made_for_epoch(epoch);
    return accepted;
}

// Key settings take effect here at once, while engine resources are handed on and wait for
// apply_mode_resources. A preparation for another sequence, or a null one, changes nothing.
bool NativeHostRuntime::apply_mode_preparation(
    std::uint64_t sequence, std::shared_ptr<const NativeModePreparation> prepared) {
    Impl& s = *impl_;
    if (!s.mode_request.matches(sequence) || !prepared) return false;
    bool result = false;
    if (prepared->host_keys) {
        const HostKeySettings& now = s.options.host_key_settings;
        const HostKeySettings& next = *prepared->host_keys;
        // All comparisons come before the assignment below, because now refers to the very
        // settings it overwrites.
        const bool speech_changed = !(now.speech_continuous == next.speech_continuous) ||
                                    !(now.speech_hold == next.speech_hold);
        if (now.switch_chi_eng_input != next.switch_chi_eng_input) s.keys->reset_tap();
        if (now.full_half_enabled != next.full_half_enabled) s.keys->forget_pending_shift();
        s.options.host_key_settings = next;
        result = speech_changed && publish_speech_bindings();
    }
    if (const auto& selection = prepared->candidate_selection) {
        // The tap state is reset only when a selection setting really changes, so re-reading the
        // same values does not disturb a key press in progress.
        if (selection->select_second_third != s.options.second_third_keys ||
            selection->number_select != s.options.number_selection) {
            s.keys->reset_tap();
        }
        s.options.second_third_keys = selection->select_second_third;
        s.options.number_selection = selection->number_select;
    }
    if (prepared->numpad_select) s.options.keypad_number_selection = *prepared->numpad_select;
    if (const auto& smart_period = prepared->smart_period) {
        if (*smart_period != s.options.smart_full_stop) s.keys->forget_digit();
        s.options.smart_full_stop = *smart_period;
    }
    if (prepared->resources_ready) {
        s.mode_request.prepared_ready(std::move(prepared));
        return refresh();
    }
    return result;
}

// Ends in one of three ways: applied, dropped as stale or needless, or left in place by a plain
// return false so that a later call can try again. Checks that only drop or wait come before any
// change to the engine.
bool NativeHostRuntime::apply_mode_resources() {
    Impl& s = *impl_;
    if (s.panel_composition || !s.mode_request.prepared() || !s.mode_request.pending()) {
        return false;
    }
    Engine::IEngineModes* modes = s.modes;
    if (!modes) {
        drop_mode_request();
        return false;
    }
    const ModeResourceRequest::Record& request = s.mode_request.record();
    // This copy of the pointer keeps the preparation alive for the reference below until the
    // method returns.
    const std::shared_ptr<const NativeModePreparation> held = s.mode_request.prepared();
    const NativeModePreparation& prepared = *held;
    const bool same = request.context_id == s.bound_context() &&
                      request.session_counter == s.bridge.session_counter();
    // A waiting toggle belongs to the context it was made in and must not change the scheme of
    // another.
    if (!same && request.same_context) {
        drop_mode_request();
        return false;
    }
    const int current = kind_of_scheme(s.engine->scheme());
    const int requested = request.kind == 0 ? current : request.kind;
    int target = requested;
    input_engine::ZyConfiguration c = prepared.configuration;
    // A value the settings file left as it was at the baseline keeps the live choice.
    auto merge = [&s, &c]() {
        const input_engine::ZyConfiguration& base = *s.baseline;
        // With 0 in both the baseline and the file and English switched on live, the result is 1.
        // If the file went from 0 to 1 or back, the file's value stands.
        if ((c.initial_language != 0) == (base.initial_language != 0)) {
            c.initial_language = s.live.flags().english ? 1 : 0;
        }
        if ((c.initial_full_width_symbol != 0) == (base.initial_full_width_symbol != 0)) {
            c.initial_full_width_symbol = s.live.flags().full_width ? 1 : 0;
        }
        if (c.english_symbols_under_chinese == base.english_symbols_under_chinese) {
            c.english_symbols_under_chinese = s.live.flags().english_punctuation;
        }
        if (c.simplified_output == base.simplified_output)
            c.simplified_output = !s.live.flags().traditional;
    };
    if (request.full_refresh && !request.same_context) {
        if (s.baseline) {
            // The file decides the scheme only if its scheme fields moved since the baseline;
            // otherwise a scheme chosen by toggle survives the refresh.
            if (c.input_method_type != s.baseline->input_method_type ||
                c.scheme_kind != s.baseline->scheme_kind) {
                target = c.input_method_type == 1 ? 3 : c.scheme_kind == 2 ? 2 : 1;
            }
            merge();
        }
    } else {
        // The scheme was already live when this was requested, so a different current kind means
        // that it has been changed again since and the resources are out of date.
        if (!request.same_context && request.kind != 0 && request.kind != current) {
            drop_mode_request();
            return false;
        }
        if (s.baseline) merge();
    }
    // Writes the chosen target back, since the file may name another scheme: 3 becomes type 1 with
    // scheme 3, 2 becomes 0 with 2, and 1 becomes 0 with 0.
    c.input_method_type = target == 3 ? 1 : 0;
    c.scheme_kind = target == 3 ? 3 : target == 2 ? 2 : 0;
    // In English the symbols are English exactly when they are half width; in Chinese the separate
    // punctuation setting decides.
    c.english_symbols = c.initial_language != 0 ? c.initial_full_width_symbol == 0
                                                : c.english_symbols_under_chinese;

    const bool config_differs = request.full_refresh && !modes->configuration_equals(c);
    const bool resources_differ =
        modes->resources_differ(target, c, prepared.resources.custom_scheme_entries);
    const bool kind_differs = target != current;
    // An absent option never differs.
    const auto differs = [](const auto& read, const auto& live) { return read && *read != live; };
    const bool options_differ =
        differs(prepared.turn_page_keys, s.options.turn_page_keys) ||
        differs(prepared.commit_word_by_phrase, s.options.word_by_phrase_keys) ||
        differs(prepared.smart_enumeration_comma, s.options.smart_enumeration_comma) ||
        differs(prepared.character_select, s.options.letter_selection) ||
        differs(prepared.commit_chinese_result, s.options.commit_composition_on_english);
    const bool something =
        config_differs || resources_differ || kind_differs || request.same_context;
    // Changed options count only in a full refresh, the one case that stores them. The baseline
    // still moves on, so the next refresh compares with the newest file values.
    if ((!request.full_refresh || !options_differ) && !something) {
        if (request.full_refresh) s.baseline = prepared.configuration;
        drop_mode_request();
        return false;
    }
    // The request is kept here, so it can be applied once these are settled.
    if (s.commits.pending() || s.panel_keys.pending()) return false;
    if (something && !s.engine->composition_text().empty()) {
        // A composition is cleared only if it belongs to the requesting context and no new input
        // epoch has begun. Otherwise the change waits.
        if (!(same && s.input_epoch == request.input_epoch &&
              (request.full_refresh || request.same_context))) {
            return false;
        }
        clear_input();
    }
    // Resources go in before set_scheme, because a toggle may be here precisely because the engine
    // refused the scheme without them.
    if (kind_differs || resources_differ || request.same_context) {
        if (!modes->apply_mode_resources(target, c, prepared.resources)) return false;
    }
    if (config_differs && !modes->apply_configuration(c)) return false;
    if (request.same_context || kind_differs) {
        if (!s.engine->set_scheme(std::string(scheme_of_kind(target)))) return false;
        clear_input();
        // A toggle whose scheme needed these resources is live only now.
        if (request.same_context) s.live.save_input_mode(request.sequence, target);
        s.mode_request.same_context_settled();
    }
    if (request.full_refresh) {
        // The values come from the merged c, so live choices that the file did not touch are
        // written back unchanged.
        s.live.replace({c.initial_language != 0, c.initial_full_width_symbol != 0,
                        c.english_symbols_under_chinese, !c.simplified_output});
        const auto take = [](const auto& read, auto& live) {
            if (read) live = *read;
        };
        take(prepared.turn_page_keys, s.options.turn_page_keys);
        take(prepared.commit_word_by_phrase, s.options.word_by_phrase_keys);
        take(prepared.commit_chinese_result, s.options.commit_composition_on_english);
        take(prepared.character_select, s.options.letter_selection);
        take(prepared.smart_enumeration_comma, s.options.smart_enumeration_comma);
        s.keys->forget_conversions(true);
        // The baseline takes the file's values, not the merged c. Suppose the file says 0 and
        // English is on live, so c holds 1: with c as baseline, the next read of 0 would look like
        // an edit and turn English off.
        s.baseline = prepared.configuration;
    }
    s.candidates = fetch_candidates((s.page + 1) * s.options.page_size + 1);
    drop_mode_request();
    return true;
}

}  // namespace Tesselink::Linux
