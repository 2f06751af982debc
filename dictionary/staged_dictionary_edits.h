#pragma once

// Merging a request's entries into a staged copy of one user dictionary
// through the engine's dictionary file manager, then proving by reading the
// saved file back that it holds exactly what it should. Synchronous, for the
// owner's worker; only the target file is written.

#include <cstdint>
#include <filesystem>
#include <string>

#include "dictionary/pinyin_dictionary_reader.h"
#include "dictionary/user_dictionary_entries.h"
#include "dictionary/user_dictionary_readers.h"
#include "dictionary/user_dictionary_types.h"

namespace ZY_W {
class ZYDictFileMgr;
}

namespace Tesselink::Linux::UserDictionary {

// Merges `incoming` into the file at `target` by the rules of its type.
// `seeded`: the target is a fresh copy of an installed empty dictionary (never
// for wubi), so it is emptied first. On success `exported` holds the file's
// entries and `count` the number of entries that changed; on failure `detail`
// names the step and `count` keeps what had been counted. The caller passes a
// count of 0 and an empty detail. A failed merge may leave the target
// half-edited. `read_as`: as for export_dictionary_file, of the read that
// gave `exported`. `incoming` is taken, so that a large apply holds its entries once.
[[nodiscard]] bool apply_staged_entries(const std::filesystem::path& target,
                                        const UserDictionaryTypeInfo& type, bool seeded,
                                        EntryMap incoming, EntryMap& exported, std::int32_t& count,
                                        const KeepGoing& keep_going, std::string& detail,
                                        FileCapture::Stamp* read_as = nullptr);

// The pinyin merge planned over the file as read (`before`): the entries to
// insert, taken out of `incoming`. An incoming entry is taken only when it
// raises or adds a line; a line the file lists but not as the user's is never
// touched. Seeded: the file's lines go.
[[nodiscard]] EntryMap plan_pinyin_merge(const PinyinDictionaryImage& before, EntryMap incoming,
                                         bool seeded);

// Whether `lines` are exactly what the file must hold after `changes` were
// inserted: the lines of `before` (none when seeded) with `changes` over them.
[[nodiscard]] bool holds_pinyin_merge(const EntryMap& lines, const PinyinDictionaryImage& before,
                                      const EntryMap& changes, bool seeded);

// Empties an open dictionary: ClearDict, or else every item deleted one by one.
[[nodiscard]] bool reset_dictionary(ZY_W::ZYDictFileMgr& manager);

// Inserts every entry in key order, asking `keep_going` before each.
[[nodiscard]] bool insert_entries(ZY_W::ZYDictFileMgr& manager, const EntryMap& entries,
                                  const KeepGoing& keep_going);

}  // namespace Tesselink::Linux::UserDictionary
