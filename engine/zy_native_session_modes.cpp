// ZyNativeSession: applying configuration and mode resources, symbol and
// output modes.

#include <algorithm>
#include <cstring>

#include "engine/engine_options.h"
#include "engine/zy_native_session.h"
#include "engine/zy_native_session_impl.h"
#include "engine/zy_option_packing.h"

namespace Tesselink::input_engine {

namespace {

constexpr int kDoublePinyinKind = 2;
constexpr int kWubiKind = 3;

// The double-pinyin fields, from ShuangPinType to the one after MatchShowCnt.
void copy_double_pinyin_fields(ZyConfiguration& to, const ZyConfiguration& from) {
    to.shuangpin_type = from.shuangpin_type;
    to.shuangpin_scheme_id = from.shuangpin_scheme_id;
    to.shuangpin_super_jianpin = from.shuangpin_super_jianpin;
    to.shuangpin_use_quanpin = from.shuangpin_use_quanpin;
    to.shuangpin_show_quanpin = from.shuangpin_show_quanpin;
    to.assist_code = from.assist_code;
    to.assist_code_id = from.assist_code_id;
    to.assist_code_mode = from.assist_code_mode;
    to.assist_code_exchange_candidates = from.assist_code_exchange_candidates;
    to.assist_code_phrase_first = from.assist_code_phrase_first;
    to.assist_code_show_tip = from.assist_code_show_tip;
    to.assist_code_match_start = from.assist_code_match_start;
    to.assist_code_match_show_count = from.assist_code_match_show_count;
    to.assist_code_builtin_one = from.assist_code_builtin_one;
}

bool double_pinyin_fields_equal(const ZyConfiguration& a, const ZyConfiguration& b) {
    ZyConfiguration copy = a;
    copy_double_pinyin_fields(copy, b);
    return copy == a;
}

bool read_option(ZY_W::ZYEngineMgr& engine, ZY_W::_ZY_OPTION& option) {
    std::memset(&option, 0, sizeof option);
    return engine.GetOption(option);
}

bool write_option(ZY_W::ZYEngineMgr& engine, ZY_W::_ZY_OPTION& option) {
    option.session_flag = 0;
    return engine.SetOption(option);
}

}  // namespace

const ZyConfiguration& ZyNativeSession::configuration() const {
    return impl_->configuration;
}

bool ZyNativeSession::is_idle() {
    Impl& s = *impl_;
    return s.engine && s.engine->IsInitialized() && s.raw_input().empty() &&
           s.base_raw_input.empty() && s.segments.empty() && !s.engine->IsAuxCodeActive() &&
           !s.aux_code_entered && s.name_state == 0;
}

bool ZyNativeSession::configuration_equals(const ZyConfiguration& configuration) const {
    return configuration == impl_->configuration;
}

bool ZyNativeSession::resources_differ(int kind, const ZyConfiguration& configuration,
                                       const std::vector<ShuangpinEntry>& custom_entries) const {
    const Impl& s = *impl_;
    if (kind == kDoublePinyinKind)
        return !double_pinyin_fields_equal(s.configuration, configuration) ||
               custom_entries != s.resources.custom_scheme_entries;
    if (kind == kWubiKind)
        return !s.wubi_dictionaries_loaded ||
               !wubi_options_equal(s.configuration.wubi_settings, configuration.wubi_settings);
    return false;
}

bool ZyNativeSession::apply_configuration(const ZyConfiguration& configuration) {
    Impl& s = *impl_;
    const bool ready = s.engine_ready();
    if (ready && !composition_text().empty()) return false;
    const ZyConfiguration previous = s.configuration;
    s.configuration = configuration;
    const auto restore = [&] {
        s.configuration = previous;
        if (s.engine_ready()) (void)s.apply_engine_options();
    };
    if (ready && !s.apply_engine_options()) {
        restore();
        return false;
    }
    const std::string name = configuration.input_method_type == 1
                                 ? std::string(kWubi86)
                                 : scheme_name_for_kind(configuration.scheme_kind);
    if (!set_scheme(name)) {
        restore();
        return false;
    }
    s.name_mode_enabled = s.configuration.name_mode;
    s.trigger_value = s.configuration.name_mode_value;
    if (!s.composing) s.derive_trigger_key();
    s.configure_models();
    s.invalidate_candidates();
    return true;
}

bool ZyNativeSession::apply_mode_resources(int kind, const ZyConfiguration& configuration,
                                           const ZyNativeResources& resources) {
    Impl& s = *impl_;
    s.note_user_dictionary_change();
    if (!s.engine_ready() || !composition_text().empty()) return false;

    if (kind == kWubiKind) {
        if (!s.wubi_dictionaries_loaded) {
            if (resources.user_dictionaries.empty()) return false;
            std::vector<ZY_W::ZYDictInfo> list = infos_of(resources.user_dictionaries);
            for (auto& entry : list)
                for (const auto& mapped : s.user_dictionary_mapping)
                    if (mapped.kind == entry.kind) entry.path = mapped.path;
            if (!s.engine->UpdateDicts({}, list, {})) return false;
            bool changed = false;
            for (const auto& entry : list) {
                if (!is_learned_dictionary_kind(entry.kind)) continue;
                auto mapped =
                    std::find_if(s.user_dictionary_mapping.begin(), s.user_dictionary_mapping.end(),
                                 [&](const ZY_W::ZYDictInfo& d) { return d.kind == entry.kind; });
                if (mapped == s.user_dictionary_mapping.end()) {
                    s.user_dictionary_mapping.push_back(entry);
                    changed = true;
                } else if (mapped->path != entry.path) {
                    mapped->path = entry.path;
                    changed = true;
                }
            }
            if (changed) {
                if (s.generation == UINT64_MAX)
                    s.counters_valid = false;
                else
                    ++s.generation;
            }
            s.resources.user_dictionaries = entries_of(list);
            s.wubi_dictionaries_loaded = true;
        }
        ZY_W::_ZY_OPTION option;
        if (!read_option(*s.engine, option)) return false;
        pack_wubi_option(option, configuration.wubi_settings);
        if (!write_option(*s.engine, option)) return false;
        s.configuration.wubi_settings = configuration.wubi_settings;
        s.invalidate_candidates();
        return true;
    }

    if (kind == kDoublePinyinKind && resources.custom_scheme_ok) {
        const ZyConfiguration previous = s.configuration;
        std::vector<ShuangpinEntry> previous_entries = s.resources.custom_scheme_entries;
        copy_double_pinyin_fields(s.configuration, configuration);
        s.resources.custom_scheme_entries = resources.custom_scheme_entries;
        if (s.apply_engine_options() &&
            (!s.double_pinyin_scheme() || s.configure_double_pinyin())) {
            s.invalidate_candidates();
            return true;
        }
        s.configuration = previous;
        s.resources.custom_scheme_entries = std::move(previous_entries);
        (void)s.apply_engine_options();
        if (s.double_pinyin_scheme()) (void)s.configure_double_pinyin();
        return false;
    }
    return kind == 1;
}

bool ZyNativeSession::set_symbol_mode(bool english, bool half_width,
                                      bool english_symbols_in_chinese) {
    Impl& s = *impl_;
    ZY_W::_ZY_OPTION option;
    if (!s.engine_ready() || !read_option(*s.engine, option)) return false;
    const bool value = english ? half_width : english_symbols_in_chinese;
    option.english_symbols = value ? 1 : 0;
    if (!write_option(*s.engine, option)) return false;
    s.configuration.initial_language = english ? 1 : 0;
    s.configuration.initial_full_width_symbol = half_width ? 0 : 1;
    s.configuration.english_symbols_under_chinese = english_symbols_in_chinese;
    s.configuration.english_symbols = value;
    s.invalidate_candidates();
    return true;
}

bool ZyNativeSession::set_simplified_output(bool simplified) {
    Impl& s = *impl_;
    ZY_W::_ZY_OPTION option;
    if (!s.engine_ready() || !read_option(*s.engine, option)) return false;
    option.traditional_output = simplified ? 0 : 1;
    if (!write_option(*s.engine, option)) return false;
    s.configuration.simplified_output = simplified;
    s.engine->ClearCandidates();
    s.invalidate_candidates();
    return true;
}

// ---- Category dictionaries and model results ----

void ZyNativeSession::set_category_dictionary_provider(CategoryDictionaryProvider provider) {
    impl_->category_provider = std::move(provider);
}

Engine::CategoryDictionaryUpdate ZyNativeSession::update_category_dictionaries() {
    using enum Engine::CategoryDictionaryUpdate;
    Impl& s = *impl_;
    if (!s.category_provider || !s.engine_ready() || !is_idle()) return unchanged;
    std::shared_ptr<const ZyNativeCategoryDictionaries> current = s.category_provider();
    if (!current) return unchanged;
    if (s.offered_categories.lock() == current) return unchanged;  // a set is offered once
    s.offered_categories = current;
    if (!s.applied_categories && current->files.empty()) {
        s.applied_categories = std::move(current);
        return unchanged;
    }
    if (!s.engine->UpdateCategoryDicts(current->files)) return refused;
    s.applied_categories = std::move(current);
    s.invalidate_candidates();
    return applied;
}

bool ZyNativeSession::apply_async_results(bool apply) {
    Impl& s = *impl_;
    if (!s.models || !s.engine_ready() || !s.models->updates) return false;
    const bool blocked = !apply || s.name_state == 2 || !s.segments.empty() || s.aux_code_entered;
    const std::uint32_t pending = s.models->take_pending();
    if (pending == 0 || blocked || s.raw_input().empty()) return false;
    bool applied = false;
    if ((pending & 1u) && s.engine->ApplyAsyncInferenceResult(ZY_W::ZY_CAND_UPDATE_NNLM)) {
        applied = true;
        if (pending & 2u) (void)s.engine->ApplyAsyncInferenceResult(ZY_W::ZY_CAND_UPDATE_E2E);
    } else if (pending & 2u) {
        applied = s.engine->ApplyAsyncInferenceResult(ZY_W::ZY_CAND_UPDATE_E2E);
    }
    if (!applied) return false;
    s.invalidate_candidates();
    return true;
}

}  // namespace Tesselink::input_engine
