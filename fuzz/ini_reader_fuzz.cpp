// The INI reader in both modes, and one edit of each kind on what it accepts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/ini_preferences.h"

namespace {

using Tesselink::Storage::IniPreferences;
using Tesselink::Storage::IniUtf8Mode;
using Tesselink::Storage::standard_ini_codec;

// Parses the same text three times: with the strict codec, with the replacing codec, and with the
// strict codec again as the copy to be edited. Each result goes through check_lookups; if the
// editable one is valid, the values are compared and three edits follow: an integer in the last
// line, a new string key and the removal of the first key. A refused set must leave the content
// unchanged, and the document must still be valid at the end.
void check(bool condition) {
    if (!condition) std::abort();
}

void check_lookups(const IniPreferences& doc) {
    const auto keys = doc.keys();
    // Keys come in strictly ascending order, which also rules out duplicates. The typed getters
    // run on every value, whatever its type, just to see that they return.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        check(doc.find(keys[i]) != nullptr);
        check(!doc.find(keys[i])->parts.empty());
        check(doc.find(keys[i])->parts.size() == doc.find(keys[i])->texts.size());
        if (i > 0) check(keys[i - 1] < keys[i]);
        (void)doc.string_value(keys[i], "x");
        (void)doc.int32_value(keys[i], 1);
        (void)doc.bool_value(keys[i], true);
    }
    if (!doc.valid()) check(keys.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const IniPreferences strict(text, standard_ini_codec(IniUtf8Mode::strict), 1);
    const IniPreferences replaced(text, standard_ini_codec(IniUtf8Mode::replace), 1);
    IniPreferences editable(text, standard_ini_codec(IniUtf8Mode::strict), 0);
    check_lookups(strict);
    check_lookups(replaced);
    check_lookups(editable);
    if (!editable.valid()) return 0;

    // What the strict editable reader accepts, the lenient reader reads alike.
    // The editable reader never decodes comments, so only the replacing
    // reader is sure to accept the same text.
    check(replaced.valid());
    check(replaced.keys() == editable.keys());
    for (const auto& key : editable.keys()) check(*replaced.find(key) == *editable.find(key));
    if (strict.valid()) {
        for (const auto& key : editable.keys()) check(*strict.find(key) == *editable.find(key));
    }

    if (!editable.lines().empty()) {
        // A copy, because the edit may rebuild the lines, while the offsets must still refer to
        // the text in `before`. For "a=7" they are 2 and 3, and the result must be "a=42".
        const IniPreferences::Line line = editable.lines().back();
        const std::string before = editable.content();
        if (editable.set_int64(line.key, 42)) {
            check(editable.content() ==
                  before.substr(0, line.value_begin) + "42" + before.substr(line.value_end));
            check(editable.int64_value(line.key, 0) == 42);
        } else {
            check(editable.content() == before);
        }
    }
    const std::string before = editable.content();
    // The first 16 bytes may hold line breaks or quotes or end inside a UTF-8 character. The
    // editor may refuse such a value, but if it accepts, it must read back the same.
    const std::string value = text.substr(0, 16);
    if (editable.set_string("fuzz/new", value)) {
        check(editable.string_value("fuzz/new", "x") == value);
    } else {
        check(editable.content() == before);
    }
    if (!editable.keys().empty()) {
        // Copied, so that the name outlives the removal of its entry.
        const std::string key = editable.keys().front();
        if (editable.remove(key)) check(editable.find(key) == nullptr);
    }
    check(editable.valid());
    return 0;
}
