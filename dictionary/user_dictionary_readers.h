#pragma once

// Reading a user dictionary file back into entries, cross-checked against
// what the engine's dictionary file manager reports for it. Synchronous, for
// the owner's worker; every reader answers false and leaves no message.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_capture.h"
#include "dictionary/pinyin_dictionary_reader.h"
#include "dictionary/user_dictionary_entries.h"
#include "dictionary/user_dictionary_types.h"

namespace ZY_W {
class ZYDictFileMgr;
}

namespace Tesselink::Linux::UserDictionary {

// Whether the caller still wants the result and the disk is still the one it
// checked; asked before every step that can take time. False ends the
// operation as a failure.
using KeepGoing = std::function<bool()>;

// A keep-going predicate that is set and answers yes.
[[nodiscard]] inline bool asks(const KeepGoing& keep_going) {
    return keep_going && keep_going();
}

inline constexpr std::uint64_t kMaxUserDictionaryBytes = 67'108'864;  // 64 MiB
// The engine's UTF-16 text of a pinyin dictionary runs to about one and a
// half times the synced text it came from (its pinyin doubles in size), so
// the text of a dictionary made from 64 MiB needs more room than the file.
inline constexpr std::uint64_t kMaxPinyinSnapshotBytes = 4 * kMaxUserDictionaryBytes;
inline constexpr int kMaxUserDictionaryItems = 1'000'000;
// Beside a pinyin dictionary while the engine's text of it is read.
inline constexpr std::string_view kPinyinSnapshotSuffix = ".snapshot.txt";

// The entries of the file at `path` as a dictionary of `type`: for pinyin
// its user entries, for the other types every item. With `read_as`, on
// success it holds the file's stamp when that stayed the same through the
// whole read, and a stamp that exists for no file otherwise: a later step
// that finds the file at that stamp need not read it again.
[[nodiscard]] bool export_dictionary_file(const std::filesystem::path& path,
                                          const UserDictionaryTypeInfo& type, EntryMap& entries,
                                          const KeepGoing& keep_going,
                                          FileCapture::Stamp* read_as = nullptr);

// A pinyin file whose bytes, engine items and engine text agree line by
// line; fills `image` (passed empty) including its lines (unless not
// `keep_lines`: then they are checked but left out) and user entries. The
// engine's text lives beside the file only while it is read. `read_as` as for
// export_dictionary_file.
[[nodiscard]] bool export_pinyin_dictionary(const std::filesystem::path& path,
                                            PinyinDictionaryImage& image,
                                            const KeepGoing& keep_going,
                                            FileCapture::Stamp* read_as = nullptr,
                                            bool keep_lines = true);

// One item the engine lists for a pinyin file, decoded.
struct PinyinEngineItem {
    std::u16string phrase;
    std::u16string code;
    std::uint32_t frequency = 0;
};

// The engine's UTF-16LE text of a pinyin file without its byte-order mark;
// false for an odd length or an unpaired surrogate.
[[nodiscard]] bool decode_pinyin_snapshot(std::string_view bytes, std::u16string& text);

// Walks the text's lines (empty ones skipped) against the image's records and
// the engine's items, filling the image's lines and user entries: each line is
// "phrase TAB pinyin TAB frequency" with its record's frequency, no key twice,
// and each user-entry record matched by the next item. True when every record
// and every item was matched. Without `keep_lines` the lines are checked the
// same way but only the user entries are filled.
[[nodiscard]] bool match_pinyin_snapshot(std::u16string_view text,
                                         const std::vector<PinyinEngineItem>& items,
                                         PinyinDictionaryImage& image, const KeepGoing& keep_going,
                                         bool keep_lines = true);

// Every item of an open manager of `type` as one entry each (a repeated key
// fails the count).
[[nodiscard]] bool enumerate_dictionary(ZY_W::ZYDictFileMgr& manager, std::int32_t type,
                                        EntryMap& entries, const KeepGoing& keep_going);

// The stroke file's entries through its own layout.
[[nodiscard]] bool read_stroke_dictionary(const std::filesystem::path& path, EntryMap& entries,
                                          const KeepGoing& keep_going);

}  // namespace Tesselink::Linux::UserDictionary
