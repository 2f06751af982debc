// Dictionary changes of a running engine: system, shape, user, personal-phrase
// and category dictionaries. Every change is all or nothing.

#include <algorithm>
#include <mutex>

#include "platform/zyengine/engine_state.h"

namespace ZY_W {

// Made on the thread that read the file, taken once on the engine's.
struct ZYLearnedWordsImage {
    std::string path;
    std::mutex mutex;
    std::optional<Pinyin::LearnedWords> words;  // guarded by mutex; empty once taken

    // Swapping under the lock hands the words to one caller alone; a later call gets an empty
    // optional, on which update_dicts falls back to loading the file.
    std::optional<Pinyin::LearnedWords> take() {
        std::optional<Pinyin::LearnedWords> out;
        std::lock_guard lock(mutex);
        out.swap(words);
        return out;
    }
};

// Uses none of the engine's state. Null comes back for an empty path or a file that does not load,
// so an image that exists has been filled once.
std::shared_ptr<ZYLearnedWordsImage> ZYEngineMgr::LoadLearnedWords(const std::string& path) {
    auto image = std::make_shared<ZYLearnedWordsImage>();
    image->path = path;
    Pinyin::LearnedWords words;
    if (path.empty() || !words.load(path)) return nullptr;
    // The lexicons a key would otherwise build, on the engine's thread, after a swap.
    (void)words.lexicons();
    std::lock_guard lock(image->mutex);
    image->words = std::move(words);
    return image;
}

// Starts a fresh record of learned changes: emplace puts an empty list in place of an earlier one,
// so a second mark forgets the shape changes before it. Shape and pinyin records are started
// together because a carrying update needs both.
void ZYEngineMgr::MarkUserDictChanges() {
    Impl& s = *impl_;
    if (!s.initialized) return;
    s.shape_changes.emplace();
    s.learned.mark_changes();
}

// Both records must still be running. A successful update_dicts ends the shape one, so a mark
// serves one update at most.
bool ZYEngineMgr::UserDictChangesCarried() const {
    const Impl& s = *impl_;
    return s.initialized && s.shape_changes && s.learned.changes_since_mark();
}

bool ZYEngineMgr::UpdateDicts(const std::vector<ZYDictInfo>& added,
                              const std::vector<ZYDictInfo>& replaced,
                              const std::vector<ZYDictInfo>& removed) {
    return update_dicts(added, replaced, removed, false);
}

// Without a running record this returns false before reading a file. The same check is what lets
// update_dicts dereference changes_since_mark.
bool ZYEngineMgr::UpdateDictsCarryingChanges(const std::vector<ZYDictInfo>& added,
                                             const std::vector<ZYDictInfo>& replaced) {
    return UserDictChangesCarried() && update_dicts(added, replaced, {}, true);
}

// Works in two phases: all files go into locals, where a failure returns false, and then the
// locals are moved into the state, where nothing returns false any more. Removals are applied
// last, so a kind that is both replaced and removed ends up removed.
bool ZYEngineMgr::update_dicts(const std::vector<ZYDictInfo>& added,
                               const std::vector<ZYDictInfo>& replaced,
                               const std::vector<ZYDictInfo>& removed, bool carry_changes) {
    Impl& s = *impl_;
    if (!s.initialized) return false;
    // Load everything first; nothing changes unless every file is good.
    std::unique_ptr<Pinyin::LexiconFile> core, common;
    std::unique_ptr<Shape::CodeTableFile> wubi;
    std::optional<Pinyin::LearnedWords> learned;
    std::map<std::uint32_t, std::vector<UserDict::PlainEntry>> plain;
    std::optional<std::vector<UserDict::StrokeEntry>> stroke_user;
    std::map<std::uint32_t, std::string> paths;
    // Reads one dictionary into the locals above. Each kind has one place, so of two entries with
    // the same kind the later wins.
    auto load = [&](const ZYDictInfo& d) {
        if (d.path.empty()) return false;
        switch (d.kind) {
            case ZY_DICT_PINYIN_CORE:
                core = Pinyin::LexiconFile::open(d.path, Dict::kKindPinyinCore);
                return core != nullptr;
            case ZY_DICT_PINYIN_COMMON:
                common = Pinyin::LexiconFile::open(d.path, Dict::kKindPinyinCommon);
                return common != nullptr;
            case ZY_DICT_WUBI_BASE:
                wubi = Shape::CodeTableFile::open(d.path, Dict::kKindWubiBase);
                return wubi != nullptr;
            case ZY_DICT_PINYIN_USER: {
                if (d.learned && d.learned->path == d.path) {
                    // Taking empties the image even if a later dictionary refuses the update; a
                    // second try with the same image then loads the file below.
                    if (auto words = d.learned->take()) {
                        learned = std::move(words);
                        paths[d.kind] = d.path;
                        return true;
                    }
                }
                Pinyin::LearnedWords words;
                if (!words.load(d.path)) return false;
                learned = std::move(words);
                paths[d.kind] = d.path;
                return true;
            }
            case ZY_DICT_STROKE_USER: {
                auto mapped = Dict::MappedFile::open(d.path);
                if (mapped) {
                    stroke_user = UserDict::read_stroke_dictionary(mapped->data(), mapped->size());
                    if (!stroke_user) return false;
                } else {
                    // A file that cannot be mapped counts as an empty dictionary and its path is
                    // still recorded, while one that maps but does not parse refuses the update.
                    // The plain lists below follow the same rule.
                    stroke_user.emplace();
                }
                paths[d.kind] = d.path;
                return true;
            }
            default: {
                std::uint32_t kind = Dict::plain_kind(d.kind);
                if (kind == 0) return false;
                auto mapped = Dict::MappedFile::open(d.path);
                std::vector<UserDict::PlainEntry> entries;
                if (mapped) {
                    auto read =
                        UserDict::read_plain_dictionary(mapped->data(), mapped->size(), kind);
                    if (!read) return false;
                    entries = std::move(*read);
                }
                plain[d.kind] = std::move(entries);
                paths[d.kind] = d.path;
                return true;
            }
        }
    };
    for (const auto* list : {&added, &replaced})
        for (const auto& d : *list)
            if (!load(d)) return false;
    for (const auto& d : removed) {
        // The pinyin system dictionaries cannot be taken away.
        if (d.kind == ZY_DICT_PINYIN_CORE || d.kind == ZY_DICT_PINYIN_COMMON) return false;
    }
    if (core) s.core = std::move(core);
    if (common) {
        // The set holds views into the old common file, so it is emptied before that file is let
        // go; wubi_codes below is cleared first for the same reason.
        s.word_texts.clear();
        s.common = std::move(common);
    }
    if (wubi) {
        s.wubi_codes.clear();
        s.wubi = std::move(wubi);
    }
    if (learned) {
        // The changes are kept inside s.learned, so they are replayed onto the new words before
        // the next line overwrites it.
        if (carry_changes) learned->replay(*s.learned.changes_since_mark());
        s.learned = std::move(*learned);
        s.pinyin_user_refused = false;
    }
    // Only lists replaced here are given the shape changes again; the others hold them.
    std::optional<std::vector<Impl::ShapeChange>> shape_changes = std::move(s.shape_changes);
    // A moved-from optional still counts as holding a value, so the reset is what ends the mark.
    s.shape_changes.reset();
    const bool wubi_replaced = plain.contains(ZY_DICT_WUBI_USER);
    const bool stroke_replaced = stroke_user.has_value();
    if (stroke_user) s.stroke_user = std::move(*stroke_user);
    for (auto& [kind, entries] : plain) {
        switch (kind) {
            case ZY_DICT_WUBI_USER:
                s.wubi_user = std::move(entries);
                break;
            case ZY_DICT_ENGLISH_USER:
                s.english_user =
                    std::make_shared<const std::vector<UserDict::PlainEntry>>(std::move(entries));
                break;
            case ZY_DICT_WEBSITE_USER:
                s.website_user =
                    std::make_shared<const std::vector<UserDict::PlainEntry>>(std::move(entries));
                break;
            case ZY_DICT_MAIL_USER:
                s.mail_user =
                    std::make_shared<const std::vector<UserDict::PlainEntry>>(std::move(entries));
                break;
            default:
                break;
        }
    }
    for (auto& [kind, path] : paths) s.user_paths[kind] = path;
    for (const auto& d : removed) {
        s.user_paths.erase(d.kind);
        switch (d.kind) {
            case ZY_DICT_WUBI_BASE:
                s.wubi_codes.clear();
                s.wubi.reset();
                break;
            case ZY_DICT_WUBI_USER:
                s.wubi_user.clear();
                break;
            case ZY_DICT_ENGLISH_USER:
                s.english_user = empty_plain_list();
                break;
            case ZY_DICT_WEBSITE_USER:
                s.website_user = empty_plain_list();
                break;
            case ZY_DICT_MAIL_USER:
                s.mail_user = empty_plain_list();
                break;
            case ZY_DICT_STROKE_USER:
                s.stroke_user.clear();
                break;
            case ZY_DICT_PINYIN_USER:
                s.learned = Pinyin::LearnedWords();
                break;
            default:
                break;
        }
    }
    // The tick is raised to the highest frequency in either list and never lowered here: at 40,
    // entries of 12 and 57 bring it to 57, while a list topping out at 30 leaves it at 40.
    for (const auto& e : s.wubi_user) s.shape_tick = std::max(s.shape_tick, e.frequency);
    for (const auto& e : s.stroke_user) s.shape_tick = std::max(s.shape_tick, e.frequency);
    if (carry_changes && shape_changes)
        s.replay_shape_changes(*shape_changes, wubi_replaced, stroke_replaced);
    if (s.keyboard == ZY_KEYBOARD_SHAPE && !s.wubi) s.keyboard = ZY_KEYBOARD_PINYIN;
    s.converter_stale = true;
    s.clear_input();
    return true;
}

// Made on the first call, so the member initialisers of Impl get a finished table whatever order
// static objects are built in. The reference is to one shared pointer; copies of it share the
// table.
const std::shared_ptr<const ZYPersonalPhraseTable>& empty_personal_phrases() {
    static const auto empty = std::make_shared<const ZYPersonalPhraseTable>();
    return empty;
}

const std::shared_ptr<const std::vector<UserDict::PlainEntry>>& empty_plain_list() {
    static const auto empty = std::make_shared<const std::vector<UserDict::PlainEntry>>();
    return empty;
}

// Merges all sources into one table; one unreadable source or item gives null instead of a partial
// table. No sources at all give an empty table, which is how the phrases can be cleared.
std::shared_ptr<const ZYPersonalPhraseTable> ZYEngineMgr::LoadPersonalPhrases(
    const std::vector<ZYDictionarySource>& sources) {
    auto table = std::make_shared<ZYPersonalPhraseTable>();
    auto& phrases = table->by_code;
    for (const auto& source : sources) {
        ZYPPDictManager reader;
        if (!reader.Initialize() || !reader.OpenDict(source.path)) return nullptr;
        const int count = reader.GetItemSum();
        for (int i = 0; i < count; ++i) {
            ZYPPDictItem item;
            if (!reader.GetItemData(i, item)) return nullptr;
            // The weight is the place the phrase takes among the candidates.
            phrases[std::move(item.code)].emplace_back(std::clamp(item.value, 1, 1000),
                                                       std::move(item.phrase));
        }
        reader.CloseDict();
        reader.Terminate();
    }
    // Equal places keep the order of the sources and of the items in them: places 2, 1, 2 come out
    // as 1, 2, 2 with the first 2 still ahead.
    for (auto& [code, list] : phrases)
        std::stable_sort(list.begin(), list.end(),
                         [](auto& a, auto& b) { return a.first < b.first; });
    return table;
}

// Returns 0 when the table is taken and 1 when it is refused and the old one stays. Refusing null
// keeps phrases non-null; after the swap the parameter holds the old table and lets go of it on
// return.
int ZYEngineMgr::TakePersonalPhrases(std::shared_ptr<const ZYPersonalPhraseTable> table) {
    Impl& s = *impl_;
    if (!s.initialized || !table) return 1;
    s.phrases.swap(table);
    s.invalidate();
    return 0;
}

int ZYEngineMgr::ReplacePersonalPhraseDictionaries(const std::vector<ZYDictionarySource>& sources) {
    if (!impl_->initialized) return 1;
    return TakePersonalPhrases(LoadPersonalPhrases(sources));
}

// The paths are the whole new set, not additions: a category missing from them is dropped, and an
// empty list drops them all. One file that does not open leaves the old set as it was.
bool ZYEngineMgr::UpdateCategoryDicts(const std::vector<std::string>& paths) {
    Impl& s = *impl_;
    if (!s.initialized) return false;
    std::vector<std::unique_ptr<Pinyin::LexiconFile>> loaded;
    for (const auto& path : paths) {
        auto file = Pinyin::LexiconFile::open(path, Dict::kKindPinyinCommon);
        if (!file) return false;
        loaded.push_back(std::move(file));
    }
    s.categories = std::move(loaded);
    s.converter_stale = true;
    s.invalidate();
    return true;
}

}  // namespace ZY_W
