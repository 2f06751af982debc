#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/ini_codec.h"
#include "skin/toolbar_metadata.h"

// The status-bar settings kept in the host's preferences file: the shown
// items, accent colour and layout, the status-bar type and the saved skin.
// Every store is an optimistic read-modify-write of the whole file under
// "<file>.lock", replaced through a temporary file. No state is kept between
// calls; any thread may call, and calls on one file exclude each other
// through the lock (a busy lock fails at once).
namespace Tesselink::Linux {

inline constexpr std::uint64_t kToolbarFileMaxBytes = 524288;
inline constexpr char kToolbarSkinGuidKey[] = "Skin/SkinGUID";
inline constexpr char kToolbarItemInfoKey[] = "Skin/StateItemInfo";
inline constexpr char kToolbarItemOrderKey[] = "Skin/StateItemOrder";
inline constexpr char kToolbarItemColorKey[] = "Skin/StateItemColor";
inline constexpr char kToolbarLayoutKey[] = "Skin/StatWndLayout";
inline constexpr char kHideStatusTypeKey[] = "Key/HideStatusType";
inline constexpr char kStatusTypeKey[] = "Base/StatusType";

// What a load read. When `ok` is false every other field holds its default.
struct ToolbarSettings {
    bool ok = false;              // read, strict UTF-8 and a valid document; a missing file is ok
    std::int32_t item_info = -1;  // shown-item bit set; -1 the skin's default set
    std::int32_t layout = 0;      // 0 or 1
    std::uint32_t color = 0;      // ARGB accent, 0 the skin's own
    std::string skin_guid;        // raw "Skin/SkinGUID"
    std::string text;             // the file's bytes, the base of a later edit
};

// The result of every store. Callers outside the editor treat all but
// `stored` as failure.
enum class ToolbarStoreStatus : int {
    stored = 0,
    failed = 1,     // bad path, busy lock, unreadable or malformed file, I/O error
    changed = 2,    // the file no longer holds what the caller expected, or was replaced
    cancelled = 3,  // the caller's predicate said no
    rejected = 4,   // the value is not allowed
};

// What a skin lets the user change; only `editable`, `allow_layout`,
// `allow_color` and `allowed_items` bear on a store.
using ToolbarEditRules = StaticSkin::ToolbarMetadata;

// One edit of `store_toolbar_edit`.
enum ToolbarEditKind : int {
    kToolbarToggleItem = 0,  // value: the item code
    kToolbarSetColor = 1,    // value: an `accent_palette` colour, or 0 for the skin's own
    kToolbarSetLayout = 2,   // value: 0 or 1
    kToolbarReset = 3,       // value ignored
};

// One status-bar item the user may show.
struct StatusBarItem {
    std::int32_t code = 0;
    std::string_view icon;
    std::string_view label;
};

// Every editable item in display order. Code 3 has no entry and is never
// shown; code 10 comes before code 9.
inline constexpr std::array<StatusBarItem, 10> status_bar_items{{
    {0, "toolbar_ch", "中/英文"},
    {1, "toolbar_half", "全/半角"},
    {2, "toolbar_punctuation_ch", "中/英文标点"},
    {4, "toolbar_keyboard", "软键盘"},
    {5, "toolbar_skin", "皮肤管理"},
    {6, "toolbar_emoji", "符号面板"},
    {7, "toolbar_quan", "全/双拼"},
    {8, "toolbar_jian", "简/繁体"},
    {10, "toolbar_voice", "语音"},
    {9, "toolbar_settings", "工具箱"},
}};

// The accent colours a colour edit accepts besides 0 (ARGB).
inline constexpr std::array<std::uint32_t, 9> accent_palette{
    0xFF508BFF, 0xFFFA5A4C, 0xFFFF5877, 0xFFF6A431, 0xFF1ACAC2,
    0xFF17CD9C, 0xFF8F70FF, 0xFF0000A0, 0xFF88766C,
};

// Places where tests step into a store, on the calling thread.
struct ToolbarStoreHooks {
    // After the current file was read under the lock, before the temporary file.
    std::function<void()> after_read;
};

// Absolute and free of NUL bytes.
[[nodiscard]] bool is_usable_path(const std::filesystem::path& path);

// Device, inode, size, modification and change time all equal.
[[nodiscard]] bool same_stamp(const struct stat& a, const struct stat& b);

// Reads a regular file of the effective user of at most 524288 bytes without
// following a final link, and only when it did not change during the read. A
// missing file is read as empty (`existed` false). `status` is the stat taken
// before the read.
[[nodiscard]] bool read_owned_file(const std::filesystem::path& path, std::string& out,
                                   struct stat& status, bool& existed);

// The codec every document of the store is built with.
[[nodiscard]] Storage::IniCodec toolbar_codec();

[[nodiscard]] ToolbarSettings load_toolbar_settings(const std::filesystem::path& path);

// Applies one edit to the file, provided the keys the edit depends on still
// hold what `base` (the last load) read. `default_items` is the set a toggle
// starts from when the file has none. `may_commit`, when set, is asked before
// any work and again once the new text is durable, before the rename.
[[nodiscard]] ToolbarStoreStatus store_toolbar_edit(const std::filesystem::path& path,
                                                    const ToolbarSettings& base, int kind,
                                                    std::uint32_t value, std::int32_t default_items,
                                                    const std::function<bool()>& may_commit,
                                                    const ToolbarEditRules& rules,
                                                    const ToolbarStoreHooks& hooks = {});

// Saves skin `new_guid` ("", "builtin.glass.portable" in any case, or 32 hex
// digits) when the file still holds `expected_guid` (ASCII case ignored),
// resetting the accent colour when the skin really changes. `may_commit` must
// be set; it is asked once the new text is durable, before the rename.
[[nodiscard]] ToolbarStoreStatus store_skin_guid(const std::filesystem::path& path,
                                                 std::string_view new_guid,
                                                 std::string_view expected_guid,
                                                 const std::function<bool()>& may_commit,
                                                 const ToolbarStoreHooks& hooks = {});

// Shows a hidden status bar, or hides a shown one with the configured type.
[[nodiscard]] ToolbarStoreStatus store_status_bar_type(const std::filesystem::path& path,
                                                       const ToolbarStoreHooks& hooks = {});

}  // namespace Tesselink::Linux
