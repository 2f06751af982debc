/*
 * Merges one pinyin user dictionary into another through the engine's file managers, and also
 * reads or writes such a dictionary as a plain map. Entries are identified by phrase and code
 * together, and the largest value seen for an identity wins. A merge loads the result dictionary
 * into a map, streams the legacy one against it, changes map and open dictionary side by side,
 * saves, and then rereads the file to compare it with the map. Each manager must be initialized
 * before it opens anything and is terminated on every path.
 */
#include "engine/pinyin_dictionary_merge.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/dictionary_catalogue.h"
#include "platform/zyengine/zy_engine.h"

namespace Tesselink::input_engine {

namespace {

namespace fs = std::filesystem;

constexpr int kChunk = 256;

using Pair = PinyinEntries::key_type;
// Entry identity (the two texts) to the value the merge keeps for it.
using EntrySet = PinyinEntries;

// Values are compared as unsigned, so a negative frequency ranks above every non-negative one.
std::uint32_t value_of(const ZY_W::ZYDictItem& item) {
    return static_cast<std::uint32_t>(item.frequency);
}

// Reads every entry of the open dictionary in chunks; false on a negative sum
// or a chunk that is empty or larger than what was still expected.
template <typename Visit>
bool read_entries(const ZY_W::ZYDictFileMgr& manager, Visit&& visit) {
    // The sum is taken once and the position advances by what actually arrived. With 600 entries
    // and full chunks the requests are for 256, 256 and 88.
    const int sum = manager.GetItemSum();
    if (sum < 0) return false;
    int received = 0;
    while (received < sum) {
        const int expected = sum - received;
        const std::vector<ZY_W::ZYDictItem> chunk =
            manager.GetItemData(received, std::min(kChunk, expected));
        // An empty chunk would leave the position unchanged and the loop would never end.
        if (chunk.empty() || chunk.size() > static_cast<std::size_t>(expected)) return false;
        for (const auto& item : chunk) {
            if (!visit(item)) return false;
        }
        received += static_cast<int>(chunk.size());
    }
    return true;
}

// The two engine managers of one merge. Whatever way the merge ends, both get
// Terminate, legacy first.
class Managers {
public:
    Managers()
        : legacy_(std::make_unique<ZY_W::ZYDictFileMgr>()),
          result_(std::make_unique<ZY_W::ZYDictFileMgr>()) {}
    ~Managers() {
        // Runs on early returns too, where close_both was not called.
        legacy_->Terminate();
        result_->Terminate();
        result_.reset();
        legacy_.reset();
    }
    Managers(const Managers&) = delete;
    Managers& operator=(const Managers&) = delete;

    ZY_W::ZYDictFileMgr& legacy() { return *legacy_; }
    ZY_W::ZYDictFileMgr& result() { return *result_; }

    void close_both() {
        result_->CloseDict();
        legacy_->CloseDict();
    }

private:
    std::unique_ptr<ZY_W::ZYDictFileMgr> legacy_;
    std::unique_ptr<ZY_W::ZYDictFileMgr> result_;
};

ZY_W::ZYDictFileInfo info_of(const fs::path& path, bool writable) {
    ZY_W::ZYDictFileInfo info;
    info.path = path.string();
    info.type = static_cast<std::int32_t>(
        Dictionaries::kind_value(Dictionaries::DictionaryKind::pinyin_user));
    info.writable = writable ? 1 : 0;
    return info;
}

// Every entry of the open dictionary, each identity with the largest value it has.
bool collect(const ZY_W::ZYDictFileMgr& manager, EntrySet& entries) {
    return read_entries(manager, [&](const ZY_W::ZYDictItem& item) {
        // A repeated identity does not add an entry; it can only raise the stored value.
        auto [it, fresh] = entries.try_emplace(Pair{item.phrase, item.code}, value_of(item));
        if (!fresh) it->second = std::max(it->second, value_of(item));
        return true;
    });
}

}  // namespace

std::optional<PinyinEntries> read_pinyin_user_dictionary(const fs::path& path) {
    ZY_W::ZYDictFileMgr manager;
    PinyinEntries entries;
    // The chain stops at the first failure, but CloseDict and Terminate below run in either case.
    const bool read =
        manager.Initialize() && manager.OpenDict(info_of(path, false)) && collect(manager, entries);
    manager.CloseDict();
    manager.Terminate();
    if (!read) return std::nullopt;
    return entries;
}

bool write_pinyin_user_dictionary(const fs::path& path, const PinyinEntries& entries) {
    std::error_code ignored;
    // Removes an existing file so that its old entries do not mix with the new ones. An error here
    // is ignored, and a failure further on does not bring the old file back.
    fs::remove(path, ignored);
    ZY_W::ZYDictFileMgr manager;
    bool written = manager.Initialize() && manager.OpenDict(info_of(path, true));
    for (auto it = entries.begin(); written && it != entries.end(); ++it) {
        written = manager.InsertItem(
            {it->first.first, it->first.second, static_cast<std::int32_t>(it->second)});
    }
    written = written && manager.SaveDict(path.string());
    manager.CloseDict();
    manager.Terminate();
    return written;
}

// `result` is both input and output: its entries form the base, and `legacy` is opened read-only.
// Once SaveDict has succeeded the file is already changed, so reread_failed and
// verification_failed do not mean that it was left as before.
PinyinMergeStatus merge_pinyin_user_dictionary(const fs::path& legacy, const fs::path& result) {
    Managers managers;
    ZY_W::ZYDictFileMgr& a = managers.legacy();
    ZY_W::ZYDictFileMgr& b = managers.result();
    if (!a.Initialize() || !a.OpenDict(info_of(legacy, false)) || !b.Initialize() ||
        !b.OpenDict(info_of(result, true)))
        return PinyinMergeStatus::cannot_open;

    EntrySet merged;
    if (!collect(b, merged)) return PinyinMergeStatus::merge_failed;
    // `merged` has to mirror each change made to b, because it is the expected content in the
    // check after saving. With 8 in the base, a legacy value of 5 changes nothing, while 9
    // replaces it.
    const bool inserted = read_entries(a, [&](const ZY_W::ZYDictItem& item) {
        auto [it, fresh] = merged.try_emplace(Pair{item.phrase, item.code}, value_of(item));
        if (fresh) return b.InsertItem(item);
        if (value_of(item) <= it->second) return true;
        // The user learned this entry further than the base holds it: keep the
        // larger value rather than the base's.
        it->second = value_of(item);
        ZY_W::ZYDictItem stronger = item;
        // The weaker entry is deleted before the stronger one goes in, and a failure of either
        // call ends the merge.
        return b.DeleteItem(stronger) && b.InsertItem(stronger);
    });
    if (!inserted || !b.SaveDict(result.string())) return PinyinMergeStatus::merge_failed;

    // The writable dictionary is closed and the path opened again read-only, so the check reads
    // what was saved.
    b.CloseDict();
    if (!b.OpenDict(info_of(result, false))) return PinyinMergeStatus::reread_failed;
    EntrySet reread;
    // Equal sizes are required before the walk below, which tests only `want` for its end.
    if (!collect(b, reread) || reread.size() != merged.size())
        return PinyinMergeStatus::verification_failed;
    for (auto want = merged.begin(), got = reread.begin(); want != merged.end(); ++want, ++got) {
        // Both maps are sorted by identity, so equal content lines up step by step. A larger value
        // than expected is accepted; a smaller one means that learning was lost.
        if (want->first != got->first || got->second < want->second)
            return PinyinMergeStatus::verification_failed;
    }
    managers.close_both();
    return PinyinMergeStatus::merged;
}

}  // namespace Tesselink::input_engine
