// ZyNativeSession: state, life, schemes, engine options and neural models.

#include "engine/zy_native_session.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "common/stderr_line.h"
#include "common/utf8.h"
#include "engine/builtin_shuangpin_schemes.h"
#include "engine/engine_options.h"
#include "engine/shuangpin_scheme_text.h"
#include "engine/zy_native_session_impl.h"
#include "engine/zy_option_packing.h"

namespace Tesselink::input_engine {

// Raised by each invalidate_candidates, while the session's own stored_input_generation goes back
// to 0. It is atomic and lies outside any session, so all sessions draw on the same sequence.
std::atomic<std::uint64_t> g_input_generation_counter{0};

namespace {

// Both names count as wubi: initialize and set_scheme refuse either one while the wubi
// dictionaries are not loaded.
bool is_wubi_name(const std::string& name) {
    return name == kWubi86 || name == kWubi;
}

// The path when it names a non-empty regular file, links followed; else empty.
std::string model_file(const std::filesystem::path& directory, const char* name) {
    const std::filesystem::path path = directory / name;
    // stat, not lstat, is what makes a link to a model count. A missing file, a directory and an
    // empty file all give the same empty answer, which configure_models takes as "do not load".
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return {};
    return path.string();
}

}  // namespace

// Bad UTF-8 does not fail here: the decoder is the lossy one, so callers need no error path.
std::u16string to_utf16(std::string_view utf8) {
    return Storage::decode_utf8_lossy(utf8, true);
}

// Each UTF-16 unit becomes one wchar_t, so a character above U+FFFF takes two: U+1F600 gives
// 0xD83D then 0xDE00, not a single wide character.
std::wstring to_wide(std::string_view utf8) {
    const std::u16string units = to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

// The characters that do not count when spellings are compared. normalise_spelling and
// same_spelling must skip the same set, so both ask here.
bool is_separator_or_digit(char16_t c) {
    return c == u'\t' || c == u' ' || c == u'\'' || c == u'-' || c == u'_' ||
           (c >= u'0' && c <= u'9');
}

// Removes the skipped characters and keeps the rest in order and in its own case: "ni'hao 2"
// becomes "nihao".
std::string normalise_spelling(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (!is_separator_or_digit(static_cast<unsigned char>(c))) out += c;
    return out;
}

// Gives the answer of comparing two normalised spellings without building either: "ni'hao" equals
// "ni hao", while "ni" and "nihao" differ. Case counts.
bool same_spelling(std::string_view a, std::string_view b) {
    const auto skipped = [](char c) {
        return is_separator_or_digit(static_cast<unsigned char>(c));
    };
    std::size_t i = 0, j = 0;
    for (;;) {
        while (i < a.size() && skipped(a[i])) ++i;
        while (j < b.size() && skipped(b[j])) ++j;
        // Both sides have just skipped their separators, so the one that ended must find the other
        // ended too; trailing separators on either side do not matter.
        if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
        if (a[i++] != b[j++]) return false;
    }
}

std::string decode_candidate_text(const std::string& text) {
    const std::size_t n = text.size();
    // Groups are 8 digits long, and only the last may have 7. A text of exactly 7 digits passes
    // this test but is returned unchanged by the at == 0 check below.
    if (n == 0 || (n % 8 != 0 && n % 8 != 7)) return text;
    // With only hexadecimal digits left, and at most 8 of them in a group, stoul below can neither
    // throw nor exceed 32 bits.
    if (text.find_first_not_of("0123456789AaBbCcDdEeFf") != std::string::npos) return text;
    std::u16string units;
    for (std::size_t at = 0; at < n; at += 8) {
        const std::size_t length = std::min<std::size_t>(8, n - at);
        const std::uint32_t value =
            static_cast<std::uint32_t>(std::stoul(text.substr(at, length), nullptr, 16));
        if (length == 7) {
            // The 7-digit tail is accepted for one value, the variation selector U+FE0F, and only
            // after another character: "00002764000FE0F" gives U+2764 followed by U+FE0F.
            if (at == 0 || value != 0xFE0F) return text;
            units += u'\uFE0F';
            continue;
        }
        // One unusable group returns the whole text as it came, dropping what was already decoded,
        // so a result is never half digits and half characters.
        const bool control = value < 0x20 || (value >= 0x7F && value <= 0x9F);
        if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF || control) return text;
        if (value >= 0x10000) {
            // A surrogate pair: for 0x1F600 the offset is 0xF600, its upper bits 0x3D give 0xD83D
            // and its lower ten bits 0x200 give 0xDE00.
            units += static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(value);
        }
    }
    return Storage::encode_utf8(units);
}

// ---- Impl: internal steps ----

bool ZyNativeSession::Impl::engine_ready() const {
    // The gate for engine calls. The null check comes first because shutdown leaves no engine
    // behind.
    return engine && engine->IsInitialized() && enabled;
}

// Counts changes to the user dictionary. At the largest value the counter stops and counters_valid
// is cleared instead, since wrapping would bring back numbers already used.
void ZyNativeSession::Impl::note_user_dictionary_change() {
    if (revision == UINT64_MAX) {
        counters_valid = false;
        return;
    }
    ++revision;
}

// Forgets the host list and everything the daily phrase merge derived from it. Positions handed
// out earlier resolve to nothing afterwards, because engine_index finds an empty list.
void ZyNativeSession::Impl::invalidate_candidates() {
    host_list.clear();
    matches.clear();
    lookup_raw_input.clear();
    merge_index.reset();
    stored_input_generation = 0;
    g_input_generation_counter.fetch_add(1, std::memory_order_seq_cst);
}

// Reads the engine's options, overwrites what the configuration decides and writes them back, so
// fields the packing does not touch keep the engine's values. Needs an engine; the caller checks.
bool ZyNativeSession::Impl::apply_engine_options() {
    ZY_W::_ZY_OPTION option;
    std::memset(&option, 0, sizeof(option));
    if (!engine->GetOption(option)) return false;
    pack_engine_option(option, configuration);
    pack_wubi_option(option, configuration.wubi_settings);
    option.session_flag = 0;
    if (!engine->SetOption(option)) return false;
    (void)engine->SetCandidateFilter(0);
    (void)engine->SetCandidateMode(ZY_W::ZY_CAND_MODE_NORMAL);
    return true;
}

void ZyNativeSession::Impl::unload_models() {
    if (!models) return;
    // The callback goes first, so that no result is announced for a model that is being
    // terminated.
    models->detach_updates(*engine);
    if (models->nnlm_loaded) engine->TerminateNnlm();
    if (models->e2e_loaded) engine->TerminateE2E();
    models->nnlm_loaded = false;
    models->e2e_loaded = false;
}

// Brings the loaded models in line with the configuration and the current scheme. Called by
// set_scheme once scheme_name holds the new name. A model that fails to load leaves its flag
// false, so the next call tries it again, and typing goes on without it.
void ZyNativeSession::Impl::configure_models() {
    if (!engine_ready() || resources.model_directory.empty()) return;
    if (!models) {
        models = std::make_unique<ZyNativeModels>();
        models->wake = resources.model_results_wake;
        models->attach_updates(*engine);
    }
    // Wubi and nine-key pinyin are not in this group, so switching to one of them unloads the
    // models.
    const bool neural_scheme =
        scheme_name == kLunaPinyin || scheme_name == kJianpin || double_pinyin_scheme();
    if (configuration.neural_candidates && neural_scheme) {
        if (!models->nnlm_loaded || !models->e2e_loaded) {
            const std::filesystem::path directory = resources.model_directory;
            const std::string nnlm = model_file(directory, "nnlm.mnn");
            const std::string encoder = model_file(directory, "e2_encoder.mnn");
            const std::string decoder = model_file(directory, "e2_decoder.mnn");
            if (!models->nnlm_loaded && !nnlm.empty() && engine->IsNnlmAvailable())
                models->nnlm_loaded = engine->InitializeNnlm(nnlm);
            // The encoder and the decoder are useful only together: if either file is missing,
            // neither is loaded. The language model above does not depend on them.
            if (!models->e2e_loaded && !encoder.empty() && !decoder.empty() &&
                engine->IsE2EAvailable())
                models->e2e_loaded = engine->InitializeE2E(encoder, decoder);
        }
        // Repeated here because the call made at creation had no loaded model yet and so
        // registered nothing.
        models->attach_updates(*engine);
        return;
    }
    unload_models();
}

// Entries given with the resources win over the built-in table of the configured scheme. ok turns
// false only when that built-in text does not parse.
std::vector<ShuangpinEntry> ZyNativeSession::Impl::double_pinyin_entries(bool& ok) const {
    ok = true;
    if (!resources.custom_scheme_entries.empty()) return resources.custom_scheme_entries;
    ShuangpinScheme parsed =
        parse_shuangpin_scheme(builtin_shuangpin_text(configuration.shuangpin_scheme_id));
    ok = parsed.ok;
    return std::move(parsed.entries);
}

// Gives the engine its double-pinyin scheme and builds the matching phrase_scheme, with which
// candidates() decodes typed keys for daily phrases. Both come from the same id and items, so they
// must be set together.
bool ZyNativeSession::Impl::configure_double_pinyin() {
    const int id = engine_scheme_id(configuration.shuangpin_scheme_id);
    std::vector<ZY_W::_ZY_PINYIN_SHUANGPIN_ENCODE_ITEM> items;
    if (id == ZY_W::ZY_PINYIN_SCHEME_CUSTOM) {
        bool ok = false;
        std::vector<ShuangpinEntry> entries = double_pinyin_entries(ok);
        // Leaves before phrase_scheme is replaced, so a table that cannot be read changes nothing.
        if (!ok) return false;
        items = make_encode_items(entries);
    }
    phrase_scheme = std::make_shared<const PhraseScheme>(make_phrase_scheme(id, items));
    return engine->SetShuangPinType(static_cast<ZY_W::_ZY_PINYIN_SCHEME_ID>(id),
                                    id == ZY_W::ZY_PINYIN_SCHEME_CUSTOM ? &items : nullptr);
}

bool ZyNativeSession::Impl::double_pinyin_scheme() const {
    return scheme_name == kDoublePinyin || scheme_name == kShuangpin;
}

bool ZyNativeSession::Impl::pinyin_scheme() const {
    return scheme_name == kLunaPinyin || scheme_name == kJianpin || double_pinyin_scheme();
}

// ---- Life ----

ZyNativeSession::ZyNativeSession(ZyNativeResources resources, ZyConfiguration configuration)
    : impl_(std::make_unique<Impl>(*this)) {
    Impl& s = *impl_;
    s.resources = std::move(resources);
    s.configuration = configuration;
    // Id 3 is the default scheme used in place of a custom one that could not be loaded.
    if (!s.resources.custom_scheme_ok) s.configuration.shuangpin_scheme_id = 3;
    // The scheme is only named here. initialize activates it, and may put full pinyin in its
    // place.
    s.scheme_name = s.configuration.input_method_type == 1
                        ? std::string(kWubi86)
                        : scheme_name_for_kind(s.configuration.scheme_kind);
    s.name_mode_enabled = s.configuration.name_mode;
    s.trigger_value = s.configuration.name_mode_value;
    s.derive_trigger_key();
}

ZyNativeSession::~ZyNativeSession() {
    shutdown();
}

void ZyNativeSession::set_daily_phrase_provider(DailyPhraseProvider provider) {
    impl_->daily_phrases = std::move(provider);
}

bool ZyNativeSession::wubi_dictionaries_loaded() const {
    return impl_->wubi_dictionaries_loaded;
}

bool ZyNativeSession::initialize() {
    Impl& s = *impl_;
    // A second call on a running engine changes nothing.
    if (s.engine && s.engine->IsInitialized()) return s.enabled;
    // Held locally until Initialize succeeds, so a failed start leaves the session without an
    // engine and free to try again.
    auto engine = std::make_unique<ZY_W::ZYEngineMgr>();
    // The word language model is read where it is installed, beside the other models.
    engine->SetLanguageModelDirectory(s.resources.model_directory);
    engine->SetLanguageModelStampFile(s.resources.model_stamp_file);
    if (!engine->Initialize(s.resources.dictionary_directory, ZY_W::ZY_SEARCH_LEVEL_DEFAULT))
        return false;
    s.engine = std::move(engine);

    std::filesystem::path directory = s.resources.dictionary_directory;
    // "/data/dict/Engine/" has no file name, and its parent is "/data/dict/Engine". Without this
    // step data_root below would be one level too deep: "/data/dict" instead of "/data".
    if (!directory.has_filename()) directory = directory.parent_path();  // a trailing "/"
    s.user_dictionary_mapping.clear();
    // The learned dictionaries live in the dictionary directory ("dict/Engine" of
    // the data root), the wubi one in "dict/wubi" beside it, unless the resources
    // name a file of that kind.
    const std::filesystem::path data_root = directory.parent_path().parent_path();
    for (const auto& entry : Dictionaries::learned_dictionary_files()) {
        const std::uint32_t kind = Dictionaries::kind_value(entry.kind);
        const Linux::UserDictionaryMappingEntry* given = nullptr;
        // There is no break, so if two entries carry the same type the last one counts.
        for (const auto& d : s.resources.user_dictionaries)
            if (d.type == kind) given = &d;
        // A wubi user dictionary is listed only when the resources name one; the other kinds fall
        // back to a path under the directories above.
        if (entry.kind == Dictionaries::DictionaryKind::wubi_user && !given) continue;
        std::string path;
        if (given)
            path = given->path;
        else if (entry.folder == Dictionaries::DictionaryFolder::engine)
            path = (directory / entry.file_name).string();
        else
            path = (data_root / Dictionaries::kWubiDictionaryFolder / entry.file_name).string();
        s.user_dictionary_mapping.push_back({path, kind});
    }
    // Must be set before set_scheme below: with the session not ready, set_scheme would only note
    // the name and never reach the engine.
    s.enabled = true;
    s.system_dictionaries = baseline_system_dictionaries(directory);

    if (!s.resources.user_dictionaries.empty()) {
        s.wubi_dictionaries_loaded =
            s.engine->UpdateDicts({}, infos_of(s.resources.user_dictionaries), {});
        // A damaged wubi file must not keep pinyin users from typing.
        if (!s.wubi_dictionaries_loaded)
            write_stderr_line("Native Host: wubi dictionaries refused: " +
                              s.resources.user_dictionaries.back().path +
                              " (starting without wubi)");
    }
    if (!s.apply_engine_options()) {
        shutdown();
        return false;
    }
    // The name is taken out and left empty because set_scheme returns at once when asked for the
    // current scheme; the keyboard would then never be activated.
    std::string name = std::exchange(s.scheme_name, std::string());
    if (is_wubi_name(name) && !s.wubi_dictionaries_loaded) {
        write_stderr_line("Native Host: wubi scheme unavailable: " + name +
                          " (starting in full pinyin)");
        name = kLunaPinyin;
    }
    if (!set_scheme(name)) {
        shutdown();
        return false;
    }
    return true;
}

void ZyNativeSession::shutdown() {
    Impl& s = *impl_;
    // Done before the engine check, so a scheme that was set aside is restored even when no engine
    // exists.
    if (!s.saved_scheme_name.empty()) s.scheme_name = std::exchange(s.saved_scheme_name, {});
    if (!s.engine) return;
    s.unload_models();
    // Runs while the engine is still there, since it clears the engine's input, cloud phrases and
    // candidates as well as the session's own state.
    reset();
    s.engine->Terminate();
    s.engine.reset();
    s.system_dictionaries.reset();
    s.applied_categories.reset();
    s.applied_personal_phrases.reset();
    s.applied_user_dictionaries.reset();
    s.failed_user_dictionaries.reset();
    s.offered_categories.reset();
    s.user_dictionary_mapping.clear();
    s.enabled = true;
    s.wubi_dictionaries_loaded = false;
}

void ZyNativeSession::reset() {
    Impl& s = *impl_;
    s.invalidate_candidates();
    s.clear_segments();
    ++s.name_epoch;
    s.rejected = false;
    s.partial = false;
    s.name_state = 0;
    s.name_pending = false;
    if (s.composing) {
        s.composing = false;
        s.derive_trigger_key();
    }
    s.aux_code_entered = false;
    // What comes before is the session's own state and is cleared even without an engine.
    if (!s.engine_ready()) return;
    s.engine->ClearInput();
    if (s.cloud_added) {
        s.engine->ClearCloudPhrases();
        s.cloud_added = false;
    }
    s.engine->ClearCandidates();
    (void)s.engine->SetCandidateMode(ZY_W::ZY_CAND_MODE_NORMAL);
}

bool ZyNativeSession::is_ready() {
    return impl_->engine_ready();
}

// ---- Schemes ----

bool ZyNativeSession::set_scheme(const std::string& name) {
    Impl& s = *impl_;
    static const std::string_view kNames[] = {kLunaPinyin, kJianpin, kDoublePinyin, kShuangpin,
                                              kWubi86,     kWubi,    kNineKeyPinyin};
    if (std::find(std::begin(kNames), std::end(kNames), name) == std::end(kNames)) return false;
    // Before initialize the name is only remembered. Whether wubi is available is not known yet,
    // so that is decided at the start.
    if (!s.engine_ready()) {
        s.scheme_name = name;
        s.saved_scheme_name.clear();
        return true;
    }
    if (name == s.scheme_name) return true;
    if (is_wubi_name(name) && !s.wubi_dictionaries_loaded) return false;
    const bool double_pinyin = name == kDoublePinyin || name == kShuangpin;
    // The double-pinyin table is set before the keyboard is switched, and scheme_name changes only
    // after both succeed, so a refusal keeps the current scheme name.
    if (double_pinyin && !s.configure_double_pinyin()) return false;
    if (!s.engine->SetActiveKeyboard(
            static_cast<ZY_W::_ZY_KEYBOARD_TYPE>(keyboard_type_for_scheme(name))))
        return false;
    s.scheme_name = name;
    // Nine-key pinyin leaves the configuration as it was. The other names are written back as
    // input_method_type and scheme_kind: wubi gives 1 and 3, double pinyin 0 and 2, full pinyin
    // and jianpin 0 and 0.
    if (name != kNineKeyPinyin) {
        const bool wubi = is_wubi_name(name);
        s.configuration.input_method_type = wubi ? 1 : 0;
        s.configuration.scheme_kind = wubi ? 3 : double_pinyin ? 2 : 0;
    }
    s.saved_scheme_name.clear();
    s.clear_segments();
    ++s.name_epoch;
    s.name_state = 0;
    s.name_pending = false;
    // Reads scheme_name and must therefore follow its assignment.
    s.configure_models();
    s.invalidate_candidates();
    return true;
}

std::string ZyNativeSession::scheme() {
    return impl_->scheme_name;
}

// ---- Operations without a caller ----

std::string ZyNativeSession::reserved_14() {
    return {};
}
// These operations read no session state, so they answer the same before initialize and after
// shutdown.
std::int64_t ZyNativeSession::reserved_15() {
    return -1;
}
int ZyNativeSession::reserved_20() {
    return 0;
}
int ZyNativeSession::reserved_36() {
    return 0;
}
std::array<std::uint8_t, 16> ZyNativeSession::reserved_37() {
    return {};
}
void ZyNativeSession::reserved_38() {}
void ZyNativeSession::reserved_39() {}
int ZyNativeSession::reserved_40(int** value) {
    // Both the pointer and what it points to may be null; either gives 3.
    return value && *value ? **value : 3;
}
void ZyNativeSession::reserved_46() {}
std::string ZyNativeSession::reserved_47() {
    return {};
}
int ZyNativeSession::reserved_51() {
    return 0;
}
int ZyNativeSession::reserved_52() {
    return -1;
}
int ZyNativeSession::reserved_53() {
    return 0;
}
int ZyNativeSession::reserved_54() {
    return 0;
}
int ZyNativeSession::reserved_55() {
    return 0;
}
int ZyNativeSession::reserved_56() {
    return 0;
}
int ZyNativeSession::reserved_58() {
    return 0;
}
int ZyNativeSession::reserved_59() {
    return 0;
}

}  // namespace Tesselink::input_engine
