#include "common/dictionary_catalogue.h"

#include <algorithm>

namespace Tesselink::Dictionaries {

namespace {

using enum DictionaryKind;
using enum DictionaryFolder;

constexpr DictionaryFile kFiles[] = {
    {pinyin_core, kPinyinCoreFile, engine, false},
    {pinyin_common, kPinyinCommonFile, engine, false},
    {wubi_base, kWubiBaseFile, engine, false},
    {stroke_base, kStrokeBaseFile, engine, false},
    {symbol, kSymbolFile, engine, false},
    {pinned_items, kPinnedItemsFile, engine, false},
    // The learned dictionaries, in the engine's order.
    {pinyin_user, kPinyinUserFile, engine, true},
    {english_user, kEnglishUserFile, engine, true},
    {stroke_user, kStrokeUserFile, engine, true},
    {wubi_user, kWubiUserFile, wubi, true},
    {website_user, kWebsiteUserFile, engine, true},
    {mail_user, kMailUserFile, engine, true},
};
constexpr std::size_t kFirstLearned = 6;

}  // namespace

std::span<const DictionaryFile> dictionary_files() {
    return kFiles;
}

std::span<const DictionaryFile> learned_dictionary_files() {
    return std::span<const DictionaryFile>(kFiles).subspan(kFirstLearned);
}

std::optional<DictionaryFile> dictionary_file(DictionaryKind kind) {
    const auto* found =
        std::find_if(std::begin(kFiles), std::end(kFiles),
                     [kind](const DictionaryFile& file) { return file.kind == kind; });
    if (found == std::end(kFiles)) return std::nullopt;
    return *found;
}

std::optional<DictionaryKind> dictionary_kind(std::uint32_t value) {
    constexpr DictionaryKind kAll[] = {
        pinyin_core, pinyin_common, pinyin_user, website_user, mail_user, english_user, phrase,
        symbol,      pinned_items,  stroke_base, stroke_user,  wubi_base, wubi_user};
    for (const DictionaryKind kind : kAll)
        if (kind_value(kind) == value) return kind;
    return std::nullopt;
}

std::array<std::filesystem::path, 2> wubi_base_candidates(
    const std::filesystem::path& dictionary_directory,
    const std::filesystem::path& executable_directory) {
    return {dictionary_directory / kWubiBaseFile,
            executable_directory / kInstalledDictionaryFolder / kWubiBaseFile};
}

}  // namespace Tesselink::Dictionaries
