// ZyNativeSession: system and user dictionaries and personal phrases, changed
// only at a safe point and rolled back where the engine refuses them.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/zy_native_session.h"
#include "engine/zy_native_session_impl.h"

namespace Tesselink::input_engine {

namespace {

using Linux::EngineSystemDictionaryApplyStatus;
using Linux::NativeUserDictionaryApplyStatus;

// The check works on the text of the path alone and never opens the file. A NUL inside the string
// is refused because a reader that takes a C string would stop there and see a shorter path than
// the one checked here. Without a file name to match, an absolute path is enough.
bool usable_path(const std::string& path, std::optional<std::string_view> file_name) {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    const std::filesystem::path p(path);
    return p.is_absolute() && (!file_name || p.filename() == *file_name);
}

// Whether a prepared user set may replace `mapping`: still wanted by its owner,
// holding its files open, complete, distinct catalogue kinds, absolute paths,
// every kind now mapped still there.
bool acceptable(const Linux::NativeUserDictionaryPrepared* set,
                const std::vector<ZY_W::ZYDictInfo>& mapping) {
    // The null test comes first because the others read through the pointer. Kinds must be
    // distinct and come from the catalogue, so a set larger than the catalogue must hold a repeat
    // or an unknown kind and is turned down before the loop.
    if (!set || !set->resources || set->is_cancelled() || set->dictionaries.empty() ||
        set->dictionaries.size() > Dictionaries::learned_dictionary_files().size())
        return false;
    std::vector<std::uint32_t> kinds;
    for (const auto& e : set->dictionaries) {
        if (!is_learned_dictionary_kind(e.type) ||
            std::find(kinds.begin(), kinds.end(), e.type) != kinds.end() ||
            !usable_path(e.path, std::nullopt))
            return false;
        kinds.push_back(e.type);
    }
    // The applied set becomes the whole mapping, so a kind left out would drop from the record
    // without the engine being told. With kinds A and B mapped, a set of A alone is refused, while
    // A, B and C pass and C counts as new.
    for (const auto& d : mapping)
        if (std::find(kinds.begin(), kinds.end(), d.kind) == kinds.end()) return false;
    return true;
}

// Loads a system set into an idle session; false when busy or refused.
bool load_system_set(ZyNativeSession& session, ZY_W::ZYEngineMgr& engine,
                     const SystemDictionarySnapshot& set, const std::function<void()>& invalidate) {
    // A false from here leaves everything as it was, but a false from UpdateDicts below comes
    // after the input and candidates are gone. Callers cannot read false as "nothing changed".
    if (!session.is_idle()) return false;
    (void)engine.SetCandidateMode(ZY_W::ZY_CAND_MODE_NORMAL);
    engine.ResetAuxCode();
    engine.ClearInput();
    engine.ClearCandidates();
    engine.ClearContext();
    // Runs before the swap, so the session's own candidates and user snapshots are outdated even
    // when the engine then refuses the files.
    invalidate();
    // Both files go in the replace list of a single call, so core and common change together.
    return engine.UpdateDicts(
        {},
        {{set.core_path, Dictionaries::kind_value(Dictionaries::DictionaryKind::pinyin_core)},
         {set.common_path, Dictionaries::kind_value(Dictionaries::DictionaryKind::pinyin_common)}},
        {});
}

}  // namespace

// Compares raw kind values with the catalogue, so a learned kind added there is accepted here
// without another list to keep in step.
bool is_learned_dictionary_kind(std::uint32_t kind) {
    const auto files = Dictionaries::learned_dictionary_files();
    return std::any_of(files.begin(), files.end(), [kind](const Dictionaries::DictionaryFile& f) {
        return Dictionaries::kind_value(f.kind) == kind;
    });
}

// Only builds the paths; whether the files exist shows when the engine loads them. The apply below
// never records this set as the active one.
SystemDictionarySnapshot baseline_system_dictionaries(const std::filesystem::path& directory) {
    return {"baseline", (directory / Dictionaries::kPinyinCoreFile).string(),
            (directory / Dictionaries::kPinyinCommonFile).string()};
}

// Keeps the order of the list, which matters because snapshots are compared entry by entry in
// order.
std::vector<Linux::UserDictionaryMappingEntry> entries_of(
    const std::vector<ZY_W::ZYDictInfo>& list) {
    std::vector<Linux::UserDictionaryMappingEntry> out;
    for (const auto& d : list) out.push_back({d.path, d.kind});
    return out;
}

// Only path and kind come back; the learned words of an info are not part of an entry and stay at
// their default.
std::vector<ZY_W::ZYDictInfo> infos_of(const std::vector<Linux::UserDictionaryMappingEntry>& list) {
    std::vector<ZY_W::ZYDictInfo> out;
    for (const auto& e : list) out.push_back({e.path, e.type});
    return out;
}

// Tries the wanted pair, then the previous pair, then the baseline followed by the previous pair
// once more. Nothing in the engine is touched until the set has passed the path, engine, idle and
// already-applied checks. For example, with A loaded and B refused, a successful reload of A
// answers failed_previous_kept with A's id.
Linux::EngineSystemDictionaryApplyResult ZyNativeSession::apply_system_dictionaries(
    const Linux::NativeDictionaryPrepared& set) {
    Impl& s = *impl_;
    Linux::EngineSystemDictionaryApplyResult result;
    result.requested_id = set.generation;
    const std::string core_path = set.primary.file.string();
    const std::string common_path = set.companion.file.string();
    const auto snapshot_id = [&] { return s.system_dictionaries ? s.system_dictionaries->id : ""; };
    const auto finish = [&](EngineSystemDictionaryApplyStatus status, std::string active) {
        result.status = status;
        result.active_id = std::move(active);
        // Busy and invalid are answered before any load, so they leave the enabled flag alone. The
        // default covers already_applied and both failed statuses too, since in each of those some
        // system set has been loaded.
        switch (status) {
            case EngineSystemDictionaryApplyStatus::engine_unavailable:
                s.enabled = false;
                break;
            case EngineSystemDictionaryApplyStatus::busy:
            case EngineSystemDictionaryApplyStatus::invalid:
                break;
            default:
                s.enabled = true;
                break;
        }
        return result;
    };
    if (set.generation.empty() || core_path == common_path ||
        !usable_path(core_path, Dictionaries::kPinyinCoreFile) ||
        !usable_path(common_path, Dictionaries::kPinyinCommonFile))
        return finish(EngineSystemDictionaryApplyStatus::invalid, snapshot_id());
    if (!s.engine || !s.engine->IsInitialized())
        return finish(EngineSystemDictionaryApplyStatus::engine_unavailable, "");
    if (!is_idle()) return finish(EngineSystemDictionaryApplyStatus::busy, snapshot_id());
    const SystemDictionarySnapshot wanted{set.generation, core_path, common_path};
    // The id alone is not enough: the same id with other paths is loaded again.
    if (s.system_dictionaries && s.system_dictionaries->id == wanted.id &&
        s.system_dictionaries->core_path == wanted.core_path &&
        s.system_dictionaries->common_path == wanted.common_path)
        return finish(EngineSystemDictionaryApplyStatus::already_applied, set.generation);

    const auto invalidate = [&s] {
        s.invalidate_candidates();
        s.note_user_dictionary_change();
    };
    if (load_system_set(*this, *s.engine, wanted, invalidate)) {
        s.system_dictionaries = wanted;
        return finish(EngineSystemDictionaryApplyStatus::applied, set.generation);
    }
    // The record still names the last pair that loaded, since it is only overwritten on success.
    // The copy is needed because the record is reset further down.
    const std::optional<SystemDictionarySnapshot> previous = s.system_dictionaries;
    if (previous && load_system_set(*this, *s.engine, *previous, invalidate))
        return finish(EngineSystemDictionaryApplyStatus::failed_previous_kept, previous->id);

    // Cleared before the baseline is tried, so that an engine_unavailable answer does not leave a
    // set on record that could not be reloaded.
    s.system_dictionaries.reset();
    std::filesystem::path directory = s.resources.dictionary_directory;
    // A directory written with a trailing slash has an empty file name: "/opt/dict/" becomes
    // "/opt/dict", while "/opt/dict" stays as it is.
    if (!directory.has_filename()) directory = directory.parent_path();
    const SystemDictionarySnapshot baseline = baseline_system_dictionaries(directory);
    if (!load_system_set(*this, *s.engine, baseline, invalidate))
        return finish(EngineSystemDictionaryApplyStatus::engine_unavailable, "");
    // The previous pair gets a second chance on top of the baseline. The status is the same either
    // way; only the active id tells them apart, being empty when this load is refused.
    if (previous && load_system_set(*this, *s.engine, *previous, invalidate))
        s.system_dictionaries = previous;
    return finish(EngineSystemDictionaryApplyStatus::failed_engine_reinitialised, snapshot_id());
}

// The revision follows changes held in memory and the generation follows switches of files. The
// written callback is left unset here; the save and the apply fill it in.
Linux::NativeUserDictionarySnapshot ZyNativeSession::user_dictionary_snapshot() const {
    const Impl& s = *impl_;
    Linux::NativeUserDictionarySnapshot snapshot;
    snapshot.valid = s.engine_ready() && s.counters_valid;
    snapshot.revision = s.revision;
    snapshot.generation = s.generation;
    snapshot.entries = entries_of(s.user_dictionary_mapping);
    return snapshot;
}

namespace {

// What waits for the engine's writer: the snapshot's files are read elsewhere.
std::function<bool()> waiting_for(std::shared_ptr<const ZY_W::ZYUserDictSave> save) {
    // No pending save gives an empty function, which must be tested before it is called.
    if (!save) return {};
    // The callback shares ownership of the save and holds nothing of the session, so it can be
    // waited on from another thread.
    return [save = std::move(save)] { return save->wait(); };
}

}  // namespace

Linux::NativeUserDictionarySnapshot ZyNativeSession::save_user_dictionary() {
    Impl& s = *impl_;
    if (!s.engine_ready() || !s.counters_valid || !is_idle()) return {};
    // Written on the engine's own thread; whoever reads the files waits for it.
    auto save = s.engine->SaveUserDictLater();
    if (!save) return {};
    // Changes made from here on can join files staged from this snapshot.
    s.engine->MarkUserDictChanges();
    // Nothing changes the revision between the save and the snapshot below, so both carry the same
    // number. The apply uses this to tell the latest saved snapshot from an older one.
    s.marked_revision = s.revision;
    Linux::NativeUserDictionarySnapshot snapshot = user_dictionary_snapshot();
    snapshot.written = waiting_for(std::move(save));
    return snapshot;
}

bool ZyNativeSession::user_dictionary_unchanged(
    const Linux::NativeUserDictionarySnapshot& snapshot) const {
    const Impl& s = *impl_;
    return s.engine_ready() && s.counters_valid && snapshot.valid &&
           snapshot.revision == s.revision && snapshot.generation == s.generation &&
           snapshot.entries == entries_of(s.user_dictionary_mapping);
}

// Swaps the learned dictionaries for a prepared set in three stages: check that the set still fits
// the current state, hand the files to the engine, then record them or roll back. Refusals before
// the counters move leave the mapping and engine files as they were.
Linux::NativeUserDictionaryApplyResult ZyNativeSession::apply_user_dictionary(
    const Linux::NativeUserDictionarySnapshot& expected,
    std::shared_ptr<const Linux::NativeUserDictionaryPrepared> prepared) {
    Impl& s = *impl_;
    const auto answer = [&](NativeUserDictionaryApplyStatus status) {
        return Linux::NativeUserDictionaryApplyResult{status, user_dictionary_snapshot()};
    };
    if (!s.engine_ready()) return answer(NativeUserDictionaryApplyStatus::unavailable);
    if (!is_idle()) return answer(NativeUserDictionaryApplyStatus::busy);
    // What the user did since the snapshot (words chosen, deleted, undone, pinned) is
    // made again in the staged files, so the swap need not wait for the user to stop;
    // only a change the engine could not note (a dictionary switched, a newer snapshot)
    // makes the staged files stale.
    const bool unchanged = user_dictionary_unchanged(expected);
    // Covers a snapshot that is behind only by changes the engine has noted. If revision 7 was
    // saved and marked and the session is now at 9, a set staged from 7 still fits. Had a newer
    // snapshot been saved at 9, the mark would be 9 and the set from 7 would be stale.
    const bool keep_learned = !unchanged && s.counters_valid && expected.valid &&
                              expected.revision == s.marked_revision &&
                              expected.revision < s.revision &&
                              expected.generation == s.generation &&
                              expected.entries == entries_of(s.user_dictionary_mapping) &&
                              s.engine->UserDictChangesCarried();
    if (!unchanged && !keep_learned) return answer(NativeUserDictionaryApplyStatus::stale);
    if (!acceptable(prepared.get(), s.user_dictionary_mapping))
        return answer(NativeUserDictionaryApplyStatus::rejected);
    // Those changes reach the files in use first: a host killed before the owner records
    // the switch starts on them again.
    if (keep_learned) (void)s.engine->SaveUserDictLater();

    std::vector<ZY_W::ZYDictInfo> replaced;
    std::vector<ZY_W::ZYDictInfo> added;
    for (const auto& e : prepared->dictionaries) {
        // A kind already mapped is replaced, any other is added: with A mapped, a set of A and B
        // gives A to the first list and B to the second.
        const bool mapped =
            std::any_of(s.user_dictionary_mapping.begin(), s.user_dictionary_mapping.end(),
                        [&](const ZY_W::ZYDictInfo& d) { return d.kind == e.type; });
        ZY_W::ZYDictInfo info{e.path, e.type};
        if (e.type == ZY_W::ZY_DICT_PINYIN_USER) info.learned = prepared->learned_words;
        (mapped ? replaced : added).push_back(std::move(info));
    }
    // Every mapped kind is present in the accepted set, so these old files match the replaced list
    // kind for kind and can undo it.
    const std::vector<ZY_W::ZYDictInfo> rollback = s.user_dictionary_mapping;

    // The counters move before the engine is asked, so a swap that fails also outdates earlier
    // snapshots.
    s.note_user_dictionary_change();
    // One more step would wrap to 0 and could make an old snapshot look current. The counters are
    // declared invalid instead, after which saves return an empty snapshot and applies answer
    // stale.
    if (s.generation == UINT64_MAX) {
        s.counters_valid = false;
        return answer(NativeUserDictionaryApplyStatus::stale);
    }
    ++s.generation;
    if (keep_learned ? s.engine->UpdateDictsCarryingChanges(added, replaced)
                     : s.engine->UpdateDicts(added, replaced, {})) {
        s.user_dictionary_mapping = infos_of(prepared->dictionaries);
        // Keeps the wubi list on the files now in use, matched by kind; it would otherwise go on
        // naming the replaced ones.
        for (auto& wubi : s.resources.user_dictionaries)
            for (const auto& e : prepared->dictionaries)
                if (e.type == wubi.type) wubi.path = e.path;
        // Sharing ownership keeps the set's files open while the engine uses them. The set held
        // before is let go only now that the engine has accepted the new one.
        s.applied_user_dictionaries = std::move(prepared);
        s.invalidate_candidates();
        // And the new files at once, for a host killed after the owner records the switch,
        // which it does only once they and every file handed over before are written.
        Linux::NativeUserDictionaryApplyResult applied =
            answer(NativeUserDictionaryApplyStatus::applied);
        // Carried changes are in memory only, so they need a new save; without them it is enough
        // to wait for the saves already queued.
        applied.snapshot.written = waiting_for(keep_learned ? s.engine->SaveUserDictLater()
                                                            : s.engine->UserDictSavesSoFar());
        return applied;
    }
    // Puts the old files back and drops the kinds that were new. The mapping was not yet
    // overwritten, so it is right again without further work.
    if (s.engine->UpdateDicts({}, rollback, added))
        return answer(NativeUserDictionaryApplyStatus::failed_previous_kept);
    // After two refusals the session cannot tell which files the engine still uses, so the set
    // stays held and the session is switched off.
    s.failed_user_dictionaries = std::move(prepared);
    s.enabled = false;
    return answer(NativeUserDictionaryApplyStatus::unavailable);
}

// Deferred means only that the session is not idle, so the same mapping can be offered again;
// refused covers a null mapping, an engine that is not ready and a table it does not take.
Engine::PersonalPhrasesUpdate ZyNativeSession::replace_personal_phrases(
    std::shared_ptr<const ZyNativePersonalPhrases> mapping) {
    Impl& s = *impl_;
    if (!mapping || !s.engine_ready()) return Engine::PersonalPhrasesUpdate::refused;
    if (!is_idle()) return Engine::PersonalPhrasesUpdate::deferred;
    std::shared_ptr<const ZY_W::ZYPersonalPhraseTable> table = mapping->phrases;
    // A table built beforehand is used as it is. Otherwise it is loaded here, on the calling
    // thread, from the listed files.
    if (!table) {
        std::vector<ZY_W::ZYDictionarySource> sources;
        for (const auto& e : mapping->dictionaries) sources.push_back({e.path, e.type, 1, 1});
        table = ZY_W::ZYEngineMgr::LoadPersonalPhrases(sources);
    }
    // Zero means the engine took the table. On any other value the mapping applied before stays on
    // record.
    if (s.engine->TakePersonalPhrases(std::move(table)) != 0)
        return Engine::PersonalPhrasesUpdate::refused;
    // The mapping let go here is freed on this thread only when no one else
    // still holds it; the source keeps its last one for that.
    s.applied_personal_phrases = std::move(mapping);
    s.invalidate_candidates();
    return Engine::PersonalPhrasesUpdate::applied;
}

}  // namespace Tesselink::input_engine
