// The host candidate list, paging, selection, commit staging and intents.

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "common/utf8.h"
#include "host/commit_request.h"
#include "host/commit_text.h"
#include "host/native_host_runtime.h"
#include "host/native_host_runtime_impl.h"

namespace Tesselink::Linux {
namespace {

constexpr std::uint32_t kFlagPinned = 1u << 5;
constexpr std::uint32_t kFlagAcceptsSuffix = 1u << 8;
constexpr std::string_view kStrokeKeys = "hspnz";

}  // namespace

std::string to_full_width(std::string_view text, bool keep) {
    if (keep) return std::string(text);
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) {
            out += c;
            continue;
        }
        const char16_t wide =
            byte == 0x20 ? char16_t{0x3000} : static_cast<char16_t>(byte + 0xFEE0);
        out += Storage::encode_utf8(std::u16string_view(&wide, 1));
    }
    return out;
}

std::vector<input_engine::NativeCandidate> NativeHostRuntime::fetch_candidates(int count) {
    Impl& s = *impl_;
    if (count <= 0 || s.panel_composition || letter_candidates_hidden()) return {};
    // A candidate the front end could not insert is not offered at all.
    s.engine->set_large_commits(s.connection.has(FrontEndConnection::Capability::typed_commit_20k));
    return s.engine->candidates(0, count);
}

void NativeHostRuntime::refill_candidates() {
    Impl& s = *impl_;
    s.candidates = fetch_candidates((s.page + 1) * s.options.page_size + 1);
    if (candidates_on_page() == 0) s.page = 0;
    s.highlight = std::clamp(s.highlight, 0, std::max(candidates_on_page() - 1, 0));
}

int NativeHostRuntime::candidates_on_page() const {
    const Impl& s = *impl_;
    const std::int64_t left = static_cast<std::int64_t>(s.candidates.size()) -
                              static_cast<std::int64_t>(s.page) * s.options.page_size;
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, s.options.page_size));
}

bool NativeHostRuntime::candidates_showing() {
    Impl& s = *impl_;
    const auto& snapshot = s.bridge.snapshot();
    return !s.live.flags().english && snapshot && snapshot->shown && candidates_on_page() > 0 &&
           !s.engine->composition_text().empty();
}

bool NativeHostRuntime::turn_page(int delta) {
    Impl& s = *impl_;
    if (delta == 0) return false;
    const std::int64_t target = static_cast<std::int64_t>(s.page) + delta;
    if (target < 0 || target > kMaxPage) return false;
    const int size = s.options.page_size;
    auto list = fetch_candidates(static_cast<int>((target + 1) * size + 1));
    if (static_cast<std::int64_t>(list.size()) <= target * size) return false;
    s.candidates = std::move(list);
    s.page = static_cast<int>(target);
    s.highlight = 0;
    s.page_moved = true;
    return true;
}

bool NativeHostRuntime::move_highlight(int delta) {
    Impl& s = *impl_;
    const int on_page = candidates_on_page();
    if (on_page == 0) return false;
    const std::int64_t target = static_cast<std::int64_t>(s.highlight) + delta;
    if (target >= 0 && target < on_page) {
        s.highlight = static_cast<int>(target);
    } else {
        if (!turn_page(delta)) return false;
        s.highlight = delta < 0 ? std::max(candidates_on_page() - 1, 0) : 0;
    }
    s.page_moved = true;
    return true;
}

bool NativeHostRuntime::set_candidate_page(int page_size, unsigned layout) {
    Impl& s = *impl_;
    if (page_size < 3 || page_size > 9 || layout > 5) return false;
    if (!s.revision_can_advance()) return false;
    s.candidates = fetch_candidates(page_size * (s.page + 1) + 1);
    const int count = static_cast<int>(s.candidates.size());
    int last = -1;
    if (count == 0) {
        s.page = 0;
    } else {
        s.page = std::min(s.page, (count - 1) / page_size);
        last = std::min(page_size, count - page_size * s.page) - 1;
    }
    s.highlight = std::clamp(s.highlight, 0, std::max(last, 0));
    s.options.page_size = page_size;
    s.options.layout = static_cast<std::int32_t>(layout);
    if (!s.connection.ready()) return true;
    if (!s.bound_context().is_zero()) {
        return s.bridge.store_snapshot(build_input_frame());
    }
    return s.connection.ready();
}

bool NativeHostRuntime::select_candidate(int index, std::string_view suffix) {
    Impl& s = *impl_;
    const std::int64_t first = static_cast<std::int64_t>(s.page) * s.options.page_size;
    if (index < first || index >= first + s.options.page_size) return false;
    if (index < 0 || static_cast<std::size_t>(index) >= s.candidates.size()) return false;
    if (is_unusable_daily_phrase(index)) return false;
    const input_engine::NativeCandidate candidate = s.candidates[static_cast<std::size_t>(index)];
    if (!suffix.empty() && (candidate.info & kFlagAcceptsSuffix) == 0) return false;

    bool keep_form = false;
    bool caret_hold = false;
    if (is_daily_phrase(candidate)) {
        keep_form = true;
    } else if (s.engine->candidate_commit_override(index)) {
        keep_form = true;
    } else if (suffix.empty() && !no_caret_hold(candidate)) {
        caret_hold = (candidate.info & kFlagAcceptsSuffix) != 0 && candidate.kind == 0;
    }

    if (!s.reserve_commit_ids()) return false;
    std::string text = s.engine->select_candidate(index);
    if (s.engine->selection_kept_composition()) return !suffix.empty();
    if (!text.empty()) {
        if (!keep_form) text = to_full_width(text, !s.live.flags().full_width);
        text += suffix;
        return stage_commit(text, true, 0, caret_hold);
    }
    s.candidates = fetch_candidates(s.options.page_size + 1);
    s.page = s.highlight = 0;
    const bool flag = s.engine->last_selection_flag();
    if (flag) s.page_moved = false;
    return flag;
}

bool NativeHostRuntime::select_candidate_on_page(int index) {
    Impl& s = *impl_;
    if (index < 0 || index >= candidates_on_page()) return false;
    (void)select_candidate(s.page * s.options.page_size + index, {});
    return true;
}

std::vector<int> NativeHostRuntime::candidate_menu_actions(int index, bool allow_pinning) {
    Impl& s = *impl_;
    std::vector<int> actions;
    const auto& frame = s.bridge.snapshot();
    if (!s.connection.ready() || !frame || !frame->shown || frame->composition_state != 0 ||
        !s.bridge.active() || s.commits.pending() || s.panel_keys.pending()) {
        return actions;
    }
    const std::int64_t first = static_cast<std::int64_t>(frame->page) * frame->page_size;
    if (index < first || index >= first + frame->page_size || index < 0 ||
        static_cast<std::size_t>(index) >= s.candidates.size()) {
        return actions;
    }
    const auto& candidate = s.candidates[static_cast<std::size_t>(index)];
    if (candidate.text.empty()) return actions;
    if (candidate.engine_index >= 0 && allow_pinning && pinnable(candidate)) {
        actions.push_back((candidate.info & kFlagPinned) != 0 ? 6 : 5);
    }
    if (s.options.candidate_search) actions.push_back(7);
    if (candidate.engine_index < 0) return actions;
    if (Storage::decode_utf8_lossy(candidate.text, false).size() > 1) actions.push_back(2);
    return actions;
}

bool NativeHostRuntime::delete_candidate(int index) {
    Impl& s = *impl_;
    const bool deleted = s.engine->delete_candidate(index);
    refill_candidates();
    return deleted;
}

bool NativeHostRuntime::activate_name_mode(bool second) {
    Impl& s = *impl_;
    const bool ok = second ? s.engine->activate_name_mode_2() : s.engine->activate_name_mode_1();
    if (ok) {
        s.page = s.highlight = 0;
        s.page_moved = false;
        refill_candidates();
    }
    return ok;
}

bool NativeHostRuntime::stage_commit(std::string_view text_in, bool keep_form,
                                     std::uint32_t replace_before, bool caret_hold) {
    Impl& s = *impl_;
    // Ids reserved for this commit serve it only.
    std::optional<CommitIds> ids = s.commits.take_reserved();
    const std::string text =
        keep_form ? std::string(text_in) : to_full_width(text_in, !s.live.flags().full_width);
    if (!commit_text_acceptable(text,
                                s.connection.has(FrontEndConnection::Capability::typed_commit_20k)))
        return false;
    const Id128 context = s.bound_context();
    if (s.commits.pending() || context.is_zero()) return false;
    const std::optional<std::uint64_t> revision = s.commits.next_revision();
    if (!revision) return false;

    // A missing id would go out as an empty field that the front end refuses, losing the
    // text: refuse to stage instead, so that the composition stays.
    if (!ids) {
        if (!s.reserve_commit_ids()) return false;
        ids = s.commits.take_reserved();
    }
    CommitRequest request;
    request.context_id = context;
    request.composition_id = s.composition_id.is_zero() ? ids->composition : s.composition_id;
    request.host_generation = s.host_generation;
    request.commit_id = ids->commit;
    request.text = text;
    request.large = text.size() > kPlainCommitBytes;
    request.request_id = ids->request;
    request.replace_before = replace_before;
    request.revision = NativeRevision::from_value(*revision);
    if (!s.commits.stage(format_commit_request(request))) return false;
    clear_input();
    s.caret_hold = caret_hold;
    s.emit_motion(SkinMotionInputEvent::kCommit);
    return true;
}

bool NativeHostRuntime::commit_panel_text(const Input::HostIntent& intent, std::string text) {
    Impl& s = *impl_;
    if (!s.connection.ready() || !s.bridge.active() || s.commits.pending() ||
        s.panel_keys.pending()) {
        return false;
    }
    if (!commit_text_acceptable(text,
                                s.connection.has(FrontEndConnection::Capability::typed_commit_20k)))
        return false;
    if (!s.bridge.accept_intent(intent)) return false;
    if (!stage_commit(text, true, 0, false)) return false;
    s.panel_commit_waiting = true;
    (void)send_pending_commit(s.now());
    (void)refresh();
    return true;
}

bool NativeHostRuntime::submit_intent(const Input::HostIntent& intent,
                                      std::function<bool(int)> host_action) {
    namespace Kind = Input::HostIntentKind;
    Impl& s = *impl_;
    if (!s.connection.ready() || !s.bridge.active() || s.commits.pending() ||
        s.panel_keys.pending()) {
        return false;
    }
    if (!s.bridge.accept_intent(intent)) return false;
    if (s.panel_composition) {
        if (intent.kind == Kind::kHostAction)
            return host_action ? host_action(intent.value) : false;
        cancel_panel_composition();
    }
    if (intent.kind > Kind::kLast || intent.kind == 3) return false;

    switch (intent.kind) {
        case Kind::kSelect:
            if (!select_candidate(intent.value, {})) return false;
            break;
        case Kind::kTurnPage:
            if (!turn_page(intent.value)) return false;
            break;
        case Kind::kClearInput:
            drop_mode_request();
            clear_input();
            break;
        case Kind::kModeToggle: {
            bool ok = false;
            switch (intent.value) {
                case Input::ModeToggle::kEnglish:
                    ok = toggle_english_mode();
                    break;
                case Input::ModeToggle::kFullWidth:
                    ok = toggle_symbol_mode(0);
                    break;
                case Input::ModeToggle::kEnglishPunctuation:
                    ok = toggle_symbol_mode(1);
                    break;
                case Input::ModeToggle::kInputMethodCycle:
                case Input::ModeToggle::kTraditional:
                    ok = apply_mode_toggle(intent.value);
                    break;
                default:
                    break;
            }
            if (!ok) return false;
            break;
        }
        case Kind::kHostAction:
            return host_action ? host_action(intent.value) : false;
        case Kind::kStrokeKey: {
            const auto& frame = s.bridge.snapshot();
            if (s.live.flags().english || !frame || !frame->shown ||
                frame->preedit != intent.text || s.engine->composition_state() != 2) {
                return false;
            }
            if (intent.value < 0 || intent.value > 127 ||
                kStrokeKeys.find(static_cast<char>(intent.value)) == std::string_view::npos) {
                return false;
            }
            const std::string raw = s.engine->composition_text();
            const bool apostrophe = raw == "u" || raw == "U";
            if (apostrophe && !s.engine->process_key('\'', 0)) return false;
            const bool fed = s.engine->process_key(static_cast<std::uint32_t>(intent.value), 0);
            if (!fed) {
                if (!apostrophe) return false;
                (void)s.engine->process_key(8, 0);
            }
            if (s.input_epoch != std::numeric_limits<std::uint64_t>::max()) ++s.input_epoch;
            s.page_moved = false;
            s.page = s.highlight = 0;
            refill_candidates();
            const bool refreshed = refresh();
            return fed && refreshed;
        }
        case Kind::kNameMode: {
            const auto& frame = s.bridge.snapshot();
            if (!frame || frame->context_id.is_zero() || frame->host_generation.is_zero() ||
                s.composition_id.is_zero() || intent.id.is_zero() || frame->name_mode_shown == 0 ||
                !frame->shown) {
                return false;
            }
            const int marker = frame->name_mode_marker;
            if (marker != 1 && marker != 2) return false;
            if (intent.value != (marker == 2 ? 1 : 0)) return false;
            if (!activate_name_mode(marker == 2)) return false;
            break;
        }
        default: {  // 2, 5, 6, 7: the candidate's menu actions
            const auto actions = candidate_menu_actions(intent.value, true);
            if (std::find(actions.begin(), actions.end(), static_cast<int>(intent.kind)) ==
                actions.end()) {
                return false;
            }
            const auto& candidate = s.candidates[static_cast<std::size_t>(intent.value)];
            if (intent.kind == Kind::kSearch) return s.options.candidate_search(candidate.text);
            bool result = false;
            if (intent.kind == Kind::kDelete) {
                result = delete_candidate(intent.value);
            } else {
                result = intent.kind == Kind::kPin ? s.engine->pin_candidate(intent.value)
                                                   : s.engine->unpin_candidate(intent.value);
                refill_candidates();
            }
            const bool refreshed = refresh();
            return result && refreshed;
        }
    }
    if (s.commits.pending() && !send_pending_commit(s.now())) return false;
    return refresh();
}

bool NativeHostRuntime::submit_mode_toggle(const Input::HostIntent& intent, int value) {
    if (intent.kind != Input::HostIntentKind::kHostAction) return false;
    // A menu toggles only the input method cycle and the output script this way.
    if (value != Input::ModeToggle::kInputMethodCycle && value != Input::ModeToggle::kTraditional) {
        return false;
    }
    Input::HostIntent toggle = intent;
    toggle.kind = Input::HostIntentKind::kModeToggle;
    toggle.value = value;
    return submit_intent(toggle, {});
}

}  // namespace Tesselink::Linux
