#pragma once

// The engine's dictionaries: the kind each file carries in its header and in the
// engine's dictionary lists, its file name and the folder it lives in. Every
// component that names a dictionary file or kind takes it from here.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace Tesselink::Dictionaries {

enum class DictionaryKind : std::uint32_t {
    pinyin_core = 0x1000003,
    pinyin_common = 0x1000006,
    pinyin_user = 0x2000001,
    website_user = 0x5000001,
    mail_user = 0x5000002,
    english_user = 0x6000003,
    phrase = 0x7000001,
    symbol = 0x8000001,
    pinned_items = 0x8000002,
    stroke_base = 0xB000001,
    stroke_user = 0xB000002,
    wubi_base = 0xC000001,
    wubi_user = 0xC000003,
};

[[nodiscard]] constexpr std::uint32_t kind_value(DictionaryKind kind) {
    return static_cast<std::uint32_t>(kind);
}

// Where a dictionary file is kept.
enum class DictionaryFolder {
    // The engine's dictionary directory: the installed dictionaries, and the user
    // dictionaries the engine learns into ("dict/Engine" of the data root).
    engine,
    // "dict/wubi" of the data root: the wubi user dictionary, built on first use.
    wubi,
};

struct DictionaryFile {
    DictionaryKind kind;
    std::string_view file_name;
    DictionaryFolder folder;
    bool learned;  // a user dictionary the engine writes back
};

inline constexpr std::string_view kPinyinCoreFile = "pycore.lexon";
inline constexpr std::string_view kPinyinCommonFile = "pycom.lexon";
inline constexpr std::string_view kPinyinUserFile = "pyuser.lexon";
inline constexpr std::string_view kEnglishUserFile = "enuser.lexon";
inline constexpr std::string_view kStrokeBaseFile = "bhbase.lexon";
inline constexpr std::string_view kStrokeUserFile = "bhuser_v0.1.lexon";
inline constexpr std::string_view kWubiBaseFile = "wbbase.lexon";
inline constexpr std::string_view kWubiUserFile = "wbuser.lexon";
inline constexpr std::string_view kWebsiteUserFile = "website_v0.1.lexon";
inline constexpr std::string_view kMailUserFile = "mail_v0.1.lexon";
inline constexpr std::string_view kPinnedItemsFile = "fixedtop.lexon";
inline constexpr std::string_view kSymbolFile = "symbol_v0.2.lexon";
// The word language model: installed beside the dictionaries, read where it is
// installed and never written, so it is not copied into the data root.
inline constexpr std::string_view kLanguageModelFile = "pylm.lexon";

// The data root's folders of the two user-dictionary folders, and the folder of
// the installed dictionaries beside the executable.
inline constexpr std::string_view kEngineDictionaryFolder = "dict/Engine";
inline constexpr std::string_view kWubiDictionaryFolder = "dict/wubi";
inline constexpr std::string_view kInstalledDictionaryFolder = "dict";

// Every dictionary file of the engine, system dictionaries first, then the user
// dictionaries in the order the engine is handed them.
[[nodiscard]] std::span<const DictionaryFile> dictionary_files();
// The user dictionaries the engine learns into, in the order it is handed them.
[[nodiscard]] std::span<const DictionaryFile> learned_dictionary_files();
[[nodiscard]] std::optional<DictionaryFile> dictionary_file(DictionaryKind kind);
[[nodiscard]] std::optional<DictionaryKind> dictionary_kind(std::uint32_t value);

// Where the wubi base dictionary is looked for, in order: the engine's dictionary
// directory, then the installed dictionaries beside the executable.
[[nodiscard]] std::array<std::filesystem::path, 2> wubi_base_candidates(
    const std::filesystem::path& dictionary_directory,
    const std::filesystem::path& executable_directory);

}  // namespace Tesselink::Dictionaries
