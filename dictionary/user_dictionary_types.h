#pragma once

// The six user dictionary types of the engine, the records that name a
// dictionary file by type, and the wrappers that open and close a file
// through the engine's dictionary file manager.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "dictionary/dictionary_records.h"

namespace ZY_W {
class ZYDictFileMgr;
}

namespace Tesselink::Linux::UserDictionary {

inline constexpr std::int32_t kPinyinType = 0x02000001;
inline constexpr std::int32_t kEnglishType = 0x06000003;
inline constexpr std::int32_t kStrokeType = 0x0B000002;
inline constexpr std::int32_t kWubiType = 0x0C000003;
inline constexpr std::int32_t kWebsiteType = 0x05000001;
inline constexpr std::int32_t kMailType = 0x05000002;

struct UserDictionaryTypeInfo {
    std::int32_t type = 0;
    std::string_view snapshot_name;
    std::string_view relative_path;
    std::int32_t plain_entries = 0;  // 1: entries carry neither code nor frequency
    // Carried for the engine's other users; nothing here reads them.
    std::int32_t flag_a = 0;
    std::int32_t flag_b = 0;
    std::int32_t flag_c = 0;
};
using TypeInfo = UserDictionaryTypeInfo;

// Walked in this order everywhere.
inline constexpr std::array<UserDictionaryTypeInfo, 6> user_dictionary_types{{
    {kPinyinType, "pyuser.lexon__.txt", "dict/Engine/pyuser.lexon", 0, 0, 0, 0},
    {kEnglishType, "enuser.lexon__.txt", "dict/Engine/enuser.lexon", 1, 0, 1, 1},
    {kStrokeType, "bhuser_v0.1.lexon__.txt", "dict/Engine/bhuser_v0.1.lexon", 0, 1, 0, 0},
    {kWubiType, "wbuser_v0.1.lexon__.txt", "dict/wubi/wbuser.lexon", 0, 0, 0, 0},
    {kWebsiteType, "website_v0.1.lexon__.txt", "dict/Engine/website_v0.1.lexon", 1, 0, 1, 1},
    {kMailType, "mail_v0.1.lexon__.txt", "dict/Engine/mail_v0.1.lexon", 1, 0, 1, 1},
}};

// The row of a type code, or null for a code that is not a user type.
[[nodiscard]] constexpr const UserDictionaryTypeInfo* find_user_dictionary_type(std::int64_t type) {
    for (const auto& row : user_dictionary_types) {
        if (row.type == type) {
            return &row;
        }
    }
    return nullptr;
}

struct UserDictionaryFile {
    std::int32_t type = 0;
    std::filesystem::path path;
};

// False for an empty or relative root; otherwise whether `path` lies inside
// it without "..", without a link on the way (never throws).
[[nodiscard]] bool within_root(const std::filesystem::path& root,
                               const std::filesystem::path& path);

// Initialize, then OpenDict {path, type, writable}.
[[nodiscard]] bool open_dictionary_file(ZY_W::ZYDictFileMgr& manager, const std::string& path,
                                        std::int32_t type, bool writable);

// CloseDict, Terminate, then the manager's destruction; every manager that
// was made ends this way, on success and on failure.
void close_dictionary_file(std::unique_ptr<ZY_W::ZYDictFileMgr> manager);

// A manager made for one use and closed by close_dictionary_file on every way
// out.
struct ManagerUse {
    std::unique_ptr<ZY_W::ZYDictFileMgr> manager;
    ManagerUse();
    ManagerUse(const ManagerUse&) = delete;
    ManagerUse& operator=(const ManagerUse&) = delete;
    ~ManagerUse();
};

}  // namespace Tesselink::Linux::UserDictionary
