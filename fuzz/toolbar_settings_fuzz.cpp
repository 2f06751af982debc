// The host's preferences file as any program may leave it: loaded as the
// status-bar settings, then a skin saved into a copy and a status-bar edit
// made to another copy. A stored file reads back with the change and every
// other entry as it was; a refused store leaves the file byte for byte.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini_preferences.h"
#include "fuzz/fuzz_files.h"
#include "skin/native_skin_source_records.h"
#include "skin/toolbar_settings_store.h"

namespace {

using namespace Tesselink;
using Linux::ToolbarStoreStatus;

void check(bool condition) {
    if (!condition) std::abort();
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_back(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The second and third ids differ only in case, which separates a new spelling from a new skin.
// The last one must be refused.
constexpr std::string_view kIds[] = {
    "",
    "builtin.glass.portable",
    "BUILTIN.Glass.Portable",
    "FEDCBA9876543210fedcba9876543210",
    "0123456789abcdef0123456789abcdef",
    "not-a-skin",
};

// valid says whether the value is acceptable when the rules permit every kind of edit.
struct Edit {
    int kind;
    std::uint32_t value;
    bool valid;
};

constexpr Edit kEdits[] = {
    {Linux::kToolbarToggleItem, 0, true},        {Linux::kToolbarToggleItem, 4, true},
    {Linux::kToolbarToggleItem, 10, true},       {Linux::kToolbarToggleItem, 3, false},
    {Linux::kToolbarSetColor, 0, true},          {Linux::kToolbarSetColor, 0xFF508BFF, true},
    {Linux::kToolbarSetColor, 0xFF0000A0, true}, {Linux::kToolbarSetColor, 0xFF000000, false},
    {Linux::kToolbarSetLayout, 1, true},         {Linux::kToolbarSetLayout, 0, true},
    {Linux::kToolbarSetLayout, 2, false},        {Linux::kToolbarReset, 0, true},
};

// 1543 is 0x607, items 0, 1, 2, 9 and 10; it stands in when the file has no item choice of its
// own.
constexpr std::int32_t kDefaultItems = 1543;
// Bits 0 to 10 without bit 3, which is why toggling item 3 is listed as invalid.
constexpr std::uint32_t kAllowedItems = 0x7F7;

// The status-bar edit of a copy: the edit applied and every other entry kept,
// or the file left as it was.
void check_toolbar_edit(const FuzzDirectory& directory, std::uint8_t selector,
                        const std::string& text) {
    const Edit edit = kEdits[selector % std::size(kEdits)];
    const std::string path = directory.write("edit.ini", text);
    const Linux::ToolbarSettings base = Linux::load_toolbar_settings(path);
    Linux::ToolbarEditRules rules;
    // Every kind of edit is permitted, so a rejection can only come from the value.
    rules.editable = rules.allow_color = rules.allow_layout = true;
    rules.allowed_items = kAllowedItems;
    const ToolbarStoreStatus status =
        Linux::store_toolbar_edit(path, base, edit.kind, edit.value, kDefaultItems, {}, rules);
    if (!edit.valid) {
        // Permission is checked before the base, the value after it.
        check(status == ToolbarStoreStatus::rejected ||
              (!base.ok && status == ToolbarStoreStatus::failed));
    } else if (!base.ok) {
        check(status == ToolbarStoreStatus::failed);
    } else {
        // The base was loaded from this same file just before, so changed is not an acceptable
        // answer.
        check(status == ToolbarStoreStatus::stored || status == ToolbarStoreStatus::failed);
    }
    const std::string after = read_back(path);
    if (status != ToolbarStoreStatus::stored) {
        check(after == text);
        return;
    }

    // Only a valid edit on a base that loaded gets this far; the checks above rule out stored for
    // the others.
    const Linux::ToolbarSettings stored = Linux::load_toolbar_settings(path);
    check(stored.ok);
    // The old entries are parsed from the text in memory, because the file already holds the new
    // ones.
    Storage::IniPreferences before(text, Linux::toolbar_codec(), 0);
    Storage::IniPreferences now(after, Linux::toolbar_codec(), 0);
    check(before.valid() && now.valid());
    std::vector<std::string_view> edited;
    switch (edit.kind) {
        case Linux::kToolbarToggleItem: {
            // An item_info of -1 means no stored choice. Toggling item 0 from there gives 0x607 ^
            // 1 = 0x606, or 1542; toggling item 4 gives 0x617.
            const std::uint32_t start =
                static_cast<std::uint32_t>(base.item_info == -1 ? kDefaultItems : base.item_info);
            const std::uint32_t want = (start & kAllowedItems) ^ (1u << edit.value);
            // A result of -2 becomes 0xFFFFFFFE, which can never match, as the wanted value is at
            // most 0x7F7.
            check(static_cast<std::uint32_t>(now.int32_value(Linux::kToolbarItemInfoKey, -2)) ==
                  want);
            check(now.find(Linux::kToolbarItemOrderKey) != nullptr);
            // A toggle writes the item order as well, so both keys are exempt from the comparison
            // below.
            edited = {Linux::kToolbarItemInfoKey, Linux::kToolbarItemOrderKey};
            break;
        }
        case Linux::kToolbarSetColor:
            check(stored.color == edit.value);
            edited = {Linux::kToolbarItemColorKey};
            break;
        case Linux::kToolbarSetLayout:
            check(static_cast<std::uint32_t>(stored.layout) == edit.value);
            edited = {Linux::kToolbarLayoutKey};
            break;
        // Reset is the one kind left. It must return all three settings to their defaults and
        // remove the item order, not just empty it.
        default:
            check(stored.item_info == -1 && stored.color == 0 && stored.layout == 0);
            check(now.find(Linux::kToolbarItemOrderKey) == nullptr);
            edited = {Linux::kToolbarItemInfoKey, Linux::kToolbarItemOrderKey,
                      Linux::kToolbarItemColorKey, Linux::kToolbarLayoutKey};
            break;
    }
    const auto is_edited = [&](std::string_view key) {
        return std::find(edited.begin(), edited.end(), key) != edited.end();
    };
    // The two loops work as a pair: this one catches entries lost or altered, the last one catches
    // entries added that the edit does not own.
    for (const std::string& key : before.keys()) {
        if (is_edited(key)) continue;
        const auto* was = before.find(key);
        const auto* is = now.find(key);
        check(is != nullptr && *was == *is);
    }
    for (const std::string& key : now.keys()) check(before.find(key) != nullptr || is_edited(key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FuzzDirectory directory("toolbar-settings-fuzz");
    // The first byte is the selector and is read next, so an empty input has to stop here.
    if (size == 0) return 0;
    // One byte serves twice: 0x80 is 128, and 128 % 6 = 2 picks the third id, while its top bit
    // asks for a wrong expected skin.
    const std::string_view new_id = kIds[data[0] % std::size(kIds)];
    const bool expect_other = (data[0] & 0x80) != 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Mixing in the size lets the same id meet different edits: first byte 1 with size 5 gives 4,
    // setting colour 0. The edit works on its own file, so config.ini below starts from the
    // untouched text.
    check_toolbar_edit(directory, static_cast<std::uint8_t>(data[0] ^ (size & 0xFF)), text);
    const std::string path = directory.write("config.ini", text);

    const Linux::ToolbarSettings settings = Linux::load_toolbar_settings(path);
    // A failed load must show plain defaults and no text, so nothing half read can reach the
    // caller.
    if (!settings.ok) {
        check(settings.item_info == -1 && settings.layout == 0 && settings.color == 0);
        check(settings.skin_guid.empty() && settings.text.empty());
    } else {
        check(settings.text == text);
        check(settings.item_info >= -1 && (settings.layout == 0 || settings.layout == 1));
    }

    // The added letter makes the expected id differ from the stored one even when that is empty,
    // as if another program had switched the skin in between.
    const std::string expected = expect_other ? settings.skin_guid + "x" : settings.skin_guid;
    const ToolbarStoreStatus status =
        Linux::store_skin_guid(path, new_id, expected, [] { return true; });
    // The order of these branches is the order in which the store must refuse: a bad id comes
    // before an unreadable file, and that before a skin that no longer matches.
    if (new_id == "not-a-skin") {
        check(status == ToolbarStoreStatus::rejected);
    } else if (!settings.ok) {
        check(status == ToolbarStoreStatus::failed);
    } else if (expect_other) {
        check(status == ToolbarStoreStatus::changed);
    } else {
        check(status == ToolbarStoreStatus::stored || status == ToolbarStoreStatus::failed);
    }
    const std::string after = read_back(path);
    if (status != ToolbarStoreStatus::stored) {
        check(after == text);
        return 0;
    }

    const Linux::ToolbarSettings stored = Linux::load_toolbar_settings(path);
    // The id must read back exactly as given, so a change of case alone is still written.
    check(stored.ok && stored.skin_guid == new_id);
    Storage::IniPreferences before(text, Linux::toolbar_codec(), 0);
    Storage::IniPreferences now(after, Linux::toolbar_codec(), 0);
    check(before.valid() && now.valid());
    // Case is ignored here: going from one spelling of the same skin to the other is no change,
    // and the colour must then survive like any other entry. A real change must leave the colour
    // at 0.
    const bool skin_changed = !Linux::equal_ignoring_ascii_case(settings.skin_guid, new_id);
    if (skin_changed) check(stored.color == 0);
    for (const std::string& key : before.keys()) {
        if (key == Linux::kToolbarSkinGuidKey) continue;
        if (key == Linux::kToolbarItemColorKey && skin_changed) continue;
        const auto* was = before.find(key);
        const auto* is = now.find(key);
        check(is != nullptr && *was == *is);
    }
    // Only the skin id and the colour may appear as new keys; saving a skin must not add a layout
    // or item entry.
    for (const std::string& key : now.keys()) {
        check(before.find(key) != nullptr || key == Linux::kToolbarSkinGuidKey ||
              key == Linux::kToolbarItemColorKey);
    }
    return 0;
}
