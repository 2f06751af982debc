#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/file_capture.h"
#include "common/ini_codec.h"

namespace Tesselink::Linux {

// The clipboard panel's own small INI file: the open tab, the continuous setting and
// what the user last chose to manage. Read and written on the panel's IO thread only.
namespace ClipboardUiPreferences {

inline constexpr std::uint64_t kMaxBytes = 524288;
inline constexpr std::string_view kTabKey = "daily_phrase/tab";
inline constexpr std::string_view kContinuousKey = "daily_phrase/continuous";
inline constexpr std::string_view kScopeKey = "manager/scope";
inline constexpr std::string_view kGroupKey = "manager/group";
inline constexpr std::string_view kFileName = "daily_phrase_ui.ini";
inline constexpr std::string_view kReadFailed = "界面偏好读取失败，原文件已保留";
inline constexpr std::string_view kWriteFailed = "界面偏好保存失败，请重试；原文件已保留";
inline constexpr std::string_view kManagerWriteFailed = "常用语分组保存失败，请重试";

struct Loaded {
    bool ok = false;        // false: the file could not be read or parsed; nothing loaded
    std::uint32_t tab = 1;  // 0 clipboard, 1 common phrases (also when absent)
    bool continuous = false;
};

// The tab and continuous setting stored at `path`; a missing file loads the defaults.
[[nodiscard]] Loaded read(const std::filesystem::path& path);

// Test seam: runs between reading the old file and checking it again before the
// rename, on the writer's thread.
using BeforeReplace = std::function<void()>;

}  // namespace ClipboardUiPreferences

// The codec the file is edited with: lossy UTF-8 decoding (a leading BOM kept),
// UTF-8 encoding, ASCII case folding, Unicode white space; no byte decoding.
[[nodiscard]] Storage::IniCodec preference_codec();

// Replaces the file's tab and continuous keys (and with `manager_keys` the manager's
// scope and group), keeping every other byte. True when the file now holds the
// values, or for an empty path; false leaves the file as it was. Never waits for the
// lock; `keep_going` (empty = continue, a throw = stop) is asked before the rename.
// `written`, when given and the file was replaced, receives the new file's stamp,
// by which the writer tells its own change from another program's.
[[nodiscard]] bool write_ui_preferences(
    const std::filesystem::path& path, std::int32_t tab, bool continuous,
    const std::function<bool()>& keep_going, std::string_view scope, std::string_view group,
    bool manager_keys, const ClipboardUiPreferences::BeforeReplace& before_replace = {},
    FileCapture::Stamp* written = nullptr);

}  // namespace Tesselink::Linux
