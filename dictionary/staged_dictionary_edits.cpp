/*
 * Merges entries into a staged dictionary file and accepts the result only after reading the saved
 * file back. apply_staged_entries picks the way by type: pinyin is exported, planned, edited and
 * exported again in apply_pinyin, wubi is rebuilt from a new file with the merged set, and the
 * other types only gain the keys they lack. In each way the manager that saved the file is gone
 * before the final read, so the proof rests on the file and not on the manager's memory. Along the
 * way keep_going can stop the work, which then fails like any other step.
 */
#include "dictionary/staged_dictionary_edits.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "common/unique_fd.h"
#include "common/utf8.h"
#include "dictionary/pinyin_dictionary_reader.h"
#include "platform/zyengine/zy_engine.h"

namespace Tesselink::Linux::UserDictionary {

namespace {

constexpr std::string_view kPinyinFailed = "PY_MERGE_OR_VERIFICATION_FAILED";

ZY_W::ZYDictItem item_of(const EntryKey& key, std::uint32_t frequency) {
    ZY_W::ZYDictItem item;
    item.phrase = Storage::encode_utf8(key.word);
    item.code = Storage::encode_utf8(key.code);
    item.frequency = static_cast<std::int32_t>(frequency);
    return item;
}

// A read-only descriptor is enough for fsync. O_NOFOLLOW refuses a symbolic link at the target,
// and O_NONBLOCK keeps the open from hanging on a FIFO.
bool flush_file(const std::filesystem::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    return fd.valid() && ::fsync(fd.get()) == 0;
}

// Keys are unique within a set, so equal sizes with every later key found earlier means the two
// sets are equal.
template <typename Set>
bool subset_of_same_size(const Set& later, const Set& earlier) {
    return later.size() == earlier.size() &&
           std::all_of(later.begin(), later.end(),
                       [&](const auto& key) { return earlier.contains(key); });
}

bool apply_pinyin(const std::filesystem::path& target, bool seeded, EntryMap incoming,
                  EntryMap& exported, std::int32_t& count, const KeepGoing& keep_going,
                  FileCapture::Stamp* read_as) {
    PinyinDictionaryImage before;
    if (!export_pinyin_dictionary(target, before, keep_going, read_as)) {
        return false;
    }
    const EntryMap changes = plan_pinyin_merge(before, std::move(incoming), seeded);
    // With nothing to add or raise, the file is left unopened by the manager and its bytes stay as
    // they are; `count` keeps the caller's 0. A seeded target goes on even without changes,
    // because it still has to be emptied.
    if (!seeded && changes.empty()) {
        exported = std::move(before.user_entries);
        return true;
    }
    {
        // The operands run left to right and stop at the first failure: open, empty if seeded,
        // insert, save. The block ends the manager's use before the file is read again.
        ManagerUse use;
        if (!open_dictionary_file(*use.manager, target.string(), kPinyinType, true) ||
            (seeded && !reset_dictionary(*use.manager)) ||
            !insert_entries(*use.manager, changes, keep_going) ||
            !use.manager->SaveDict(target.string())) {
            return false;
        }
    }
    PinyinDictionaryImage after;
    // This second export fills `read_as` anew, so the stamp belongs to the read that gives
    // `exported`.
    if (!export_pinyin_dictionary(target, after, keep_going, read_as) ||
        !holds_pinyin_merge(after.lines, before, changes, seeded)) {
        return false;
    }
    // An unseeded merge must also leave alone what it did not plan to touch: the pool keeps its
    // texts and both its sizes.
    if (!seeded) {
        if (!subset_of_same_size(after.pool_texts, before.pool_texts) ||
            after.pool_bytes != before.pool_bytes ||
            after.pool_table_bytes != before.pool_table_bytes) {
            return false;
        }
        // Only the presence of each earlier text is required; its value may differ after the save.
        for (const auto& [text, value] : before.texts) {
            if (!after.texts.contains(text)) {
                return false;
            }
        }
        // An insert must not turn a line the engine keeps for itself into a user entry, or the
        // reverse.
        for (const auto& [key, frequency] : before.lines) {
            if (after.user_entries.contains(key) != before.user_entries.contains(key)) {
                return false;
            }
        }
    }
    exported = std::move(after.user_entries);
    count = static_cast<std::int32_t>(changes.size());
    return true;
}

// Where the read-back first parts from the expected entries.
std::string mismatch_detail(const EntryMap& expected, const EntryMap& actual) {
    // The detail carries sizes, frequencies and unit counts but never the words or codes
    // themselves.
    std::string detail =
        "STAGED_FINAL_EXPORT_MISMATCH:expected=" + std::to_string(expected.size()) +
        ":actual=" + std::to_string(actual.size());
    for (const auto& [key, frequency] : expected) {
        auto it = actual.find(key);
        if (it != actual.end()) {
            if (it->second == frequency) {
                continue;
            }
            return detail + ":field=frequency:expected_frequency=" + std::to_string(frequency) +
                   ":actual_frequency=" + std::to_string(it->second);
        }
        const std::u16string& phrase = key.word;
        // Runs at most once per call, since both outcomes return. It takes the first entry in map
        // order with the same word, which need not be the only one.
        auto same_phrase = std::find_if(actual.begin(), actual.end(), [&phrase](const auto& entry) {
            return entry.first.word == phrase;
        });
        if (same_phrase != actual.end()) {
            return detail + ":field=encoding:expected_units=" + std::to_string(key.code.size()) +
                   ":actual_units=" + std::to_string(same_phrase->first.code.size()) +
                   ":frequency_equal=" + (same_phrase->second == frequency ? "1" : "0");
        }
        return detail + ":field=phrase";
    }
    // Each expected entry was found with its frequency, so what differs is extra entries in the
    // file, and the two sizes show how many.
    return detail;
}

bool fail(std::string& detail, std::string text) {
    detail = std::move(text);
    return false;
}

}  // namespace

// For a user line at frequency 5, an incoming 9 is kept while 5 or 3 is dropped; a key without a
// line is kept at whatever frequency it has.
EntryMap plan_pinyin_merge(const PinyinDictionaryImage& before, EntryMap incoming, bool seeded) {
    if (seeded) {
        return incoming;
    }
    // The entries taken stay the nodes they came in, so no entry is ever held twice.
    for (auto it = incoming.begin(); it != incoming.end();) {
        const auto line = before.lines.find(it->first);
        // A line the engine keeps for itself is not the user's to raise.
        const bool kept = line == before.lines.end() ||
                          (line->second < it->second && before.user_entries.contains(it->first));
        it = kept ? std::next(it) : incoming.erase(it);
    }
    return incoming;
}

bool holds_pinyin_merge(const EntryMap& lines, const PinyinDictionaryImage& before,
                        const EntryMap& changes, bool seeded) {
    // Counts the union of old lines and changes. With 10 lines and 3 changes, one of them on an
    // existing line, 3 drops to 2 and the file must hold 12.
    std::size_t expected = changes.size();
    if (!seeded) {
        for (const auto& [key, frequency] : changes) {
            if (before.lines.contains(key)) --expected;
        }
        expected += before.lines.size();
    }
    if (lines.size() != expected) {
        return false;
    }
    // Each line read must belong to the union with the right frequency. As the counts already
    // agree and keys are unique, no line can then be missing, so no second loop is needed.
    for (const auto& [key, frequency] : lines) {
        if (const auto changed = changes.find(key); changed != changes.end()) {
            if (changed->second != frequency) return false;
            continue;
        }
        // When seeded, the old lines count as absent, so any that survived the reset fails here.
        const auto line = seeded ? before.lines.end() : before.lines.find(key);
        if (line == before.lines.end() || line->second != frequency) return false;
    }
    return true;
}

bool reset_dictionary(ZY_W::ZYDictFileMgr& manager) {
    if (manager.ClearDict()) {
        return true;
    }
    // The count is bounded before it is used to ask for the items, and a list of another length is
    // refused before the first deletion.
    const int n = manager.GetItemSum();
    if (n < 0 || n > kMaxUserDictionaryItems) {
        return false;
    }
    const auto items = manager.GetItemData(0, n);
    if (items.size() != static_cast<std::size_t>(n)) {
        return false;
    }
    for (const auto& item : items) {
        if (!manager.DeleteItem(item)) {
            return false;
        }
    }
    return manager.GetItemSum() == 0;
}

bool insert_entries(ZY_W::ZYDictFileMgr& manager, const EntryMap& entries,
                    const KeepGoing& keep_going) {
    for (const auto& [key, frequency] : entries) {
        if (!asks(keep_going) || !manager.InsertItem(item_of(key, frequency))) {
            return false;
        }
    }
    // Asked once more so that a stop during the last insert still fails, and so that an empty map
    // asks at all.
    return asks(keep_going);
}

bool apply_staged_entries(const std::filesystem::path& target, const UserDictionaryTypeInfo& type,
                          bool seeded, EntryMap incoming, EntryMap& exported, std::int32_t& count,
                          const KeepGoing& keep_going, std::string& detail,
                          FileCapture::Stamp* read_as) {
    if (type.type == kPinyinType) {
        return apply_pinyin(target, seeded, std::move(incoming), exported, count, keep_going,
                            read_as) ||
               fail(detail, std::string(kPinyinFailed));
    }

    const bool wubi = type.type == kWubiType;
    EntryMap expected;
    EntryMap before;
    {
        ManagerUse use;
        if (!open_dictionary_file(*use.manager, target.string(), type.type, true)) {
            return fail(detail, "STAGED_OPEN_FAILED");
        }
        if (seeded && !reset_dictionary(*use.manager)) {
            return fail(detail, "STAGED_RESET_FAILED");
        }
        // Stroke entries are read from the file itself, not listed by the manager, so the
        // manager's item count serves as the cross-check.
        if (type.type == kStrokeType) {
            if (!read_stroke_dictionary(target, expected, keep_going) ||
                static_cast<std::int64_t>(expected.size()) != use.manager->GetItemSum()) {
                return fail(detail, "BH_LAYOUT_OR_COUNT_FAILED");
            }
        } else if (!enumerate_dictionary(*use.manager, type.type, expected, keep_going)) {
            return fail(detail, "STAGED_ENUMERATION_FAILED:count=" +
                                    std::to_string(use.manager->GetItemSum()) +
                                    ":exported=" + std::to_string(expected.size()));
        }
        if (!wubi) {
            for (const auto& [key, frequency] : incoming) {
                // A key already present keeps its frequency: with 4 in the file and 9 incoming, it
                // stays 4 and is not counted. Wubi, below, would raise it to 9.
                if (expected.contains(key)) {
                    continue;
                }
                if (!asks(keep_going) || !use.manager->InsertItem(item_of(key, frequency))) {
                    return fail(detail, "STAGED_INSERT_FAILED");
                }
                expected.emplace(key, frequency);
                ++count;
            }
            // Saved even when nothing was inserted, since a seeded reset must reach the file too.
            if (!use.manager->SaveDict(target.string())) {
                return fail(detail, "STAGED_SAVE_FAILED");
            }
        }
    }

    if (wubi) {
        // The unmerged entries are kept for the final count, which compares them with what the
        // rebuilt file holds.
        before = expected;
        for (const auto& [key, frequency] : incoming) {
            auto it = expected.find(key);
            if (it == expected.end() || it->second < frequency) {
                expected[key] = frequency;
                ++count;
            }
        }
        // The last chance to stop with the old file intact. After the unlink its entries exist
        // only in `expected`, from which the new file is filled.
        if (!asks(keep_going)) {
            return fail(detail, "WUBI_OWNER_RETIRED");
        }
        if (::unlink(target.c_str()) != 0) {
            return fail(detail, "WUBI_PRIVATE_REBUILD_UNLINK_FAILED");
        }
        if (!ZY_W::ZYDictFileMgr::BuildWubiUserDict(target.string())) {
            return fail(detail, "WUBI_PRIVATE_REBUILD_FAILED");
        }
        ManagerUse use;
        if (!open_dictionary_file(*use.manager, target.string(), kWubiType, true)) {
            return fail(detail, "WUBI_REBUILT_OPEN_FAILED");
        }
        if (!insert_entries(*use.manager, expected, keep_going)) {
            return fail(detail, "WUBI_REBUILT_INSERT_FAILED");
        }
        if (!use.manager->SaveDict(target.string())) {
            return fail(detail, "WUBI_REBUILT_SAVE_FAILED");
        }
    }

    // The flush comes after the saving manager's scope has closed and before the read-back that
    // decides success.
    if (!flush_file(target)) {
        return fail(detail, "STAGED_FLUSH_FAILED");
    }
    if (!export_dictionary_file(target, type, exported, keep_going, read_as)) {
        return fail(detail, "STAGED_FINAL_EXPORT_FAILED");
    }
    // Wubi is held to the same set of keys only: equal sizes and every expected key present.
    // Frequencies may come back different from those inserted.
    if (wubi) {
        if (exported.size() != expected.size()) {
            return fail(detail, "WUBI_FINAL_KEYSET_COUNT_MISMATCH");
        }
        if (!std::all_of(expected.begin(), expected.end(),
                         [&](const auto& entry) { return exported.contains(entry.first); })) {
            return fail(detail, "WUBI_FINAL_KEYSET_MISMATCH");
        }
        // Counted again from the file, so a raise that did not last is not reported. If 5 was to
        // become 9 but reads back as 5, the first count was 1 and this one is 0.
        count = 0;
        for (const auto& [key, frequency] : exported) {
            auto it = before.find(key);
            if (it == before.end() || it->second != frequency) {
                ++count;
            }
        }
        return true;
    }
    // The remaining types must match in keys and frequencies alike.
    if (exported != expected) {
        return fail(detail, mismatch_detail(expected, exported));
    }
    return true;
}

}  // namespace Tesselink::Linux::UserDictionary
