/*
 * Holds the dictionary table to being a one-to-one mapping between kinds, numbers and file names,
 * and fixes the order of the learned entries. The first test walks the whole table and looks each
 * entry up again by its kind and by its number. The others compare the learned list and the paths
 * for the wubi base with literal values.
 */
#include "common/dictionary_catalogue.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

namespace Tesselink::Dictionaries {
namespace {

TEST(DictionaryCatalogue, NamesEachKindAndFileOnce) {
    std::set<std::uint32_t> kinds;
    std::set<std::string_view> names;
    for (const DictionaryFile& file : dictionary_files()) {
        SCOPED_TRACE(std::string(file.file_name));
        // insert() reports false in second when the value is already in the set, so a repeated
        // kind fails here.
        EXPECT_TRUE(kinds.insert(kind_value(file.kind)).second);
        EXPECT_TRUE(names.insert(file.file_name).second);
        EXPECT_TRUE(file.file_name.ends_with(".lexon"));
        EXPECT_EQ(dictionary_file(file.kind)->file_name, file.file_name);
        EXPECT_EQ(dictionary_kind(kind_value(file.kind)), file.kind);
    }
    EXPECT_FALSE(dictionary_file(DictionaryKind::phrase).has_value());  // named by its owner
    // Numbers that belong to no kind must give nullopt instead of being cast to a kind.
    EXPECT_EQ(dictionary_kind(0), std::nullopt);
    EXPECT_EQ(dictionary_kind(0x1000004), std::nullopt);
}

TEST(DictionaryCatalogue, LearnedDictionariesInTheEnginesOrder) {
    struct Want {
        DictionaryKind kind;
        std::string_view file_name;
        DictionaryFolder folder;
    };
    const Want want[] = {
        {DictionaryKind::pinyin_user, "pyuser.lexon", DictionaryFolder::engine},
        {DictionaryKind::english_user, "enuser.lexon", DictionaryFolder::engine},
        {DictionaryKind::stroke_user, "bhuser_v0.1.lexon", DictionaryFolder::engine},
        {DictionaryKind::wubi_user, "wbuser.lexon", DictionaryFolder::wubi},
        {DictionaryKind::website_user, "website_v0.1.lexon", DictionaryFolder::engine},
        {DictionaryKind::mail_user, "mail_v0.1.lexon", DictionaryFolder::engine},
    };
    const auto learned = learned_dictionary_files();
    // The loop indexes both lists by the length of learned, so a longer learned list must stop the
    // test here.
    ASSERT_EQ(learned.size(), std::size(want));
    for (std::size_t i = 0; i < learned.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(learned[i].kind, want[i].kind);
        EXPECT_EQ(learned[i].file_name, want[i].file_name);
        EXPECT_EQ(learned[i].folder, want[i].folder);
        EXPECT_TRUE(learned[i].learned);
    }
    for (const DictionaryFile& file : dictionary_files())
        if (!file.learned) {
            EXPECT_EQ(file.folder, DictionaryFolder::engine);
        }
}

TEST(DictionaryCatalogue, WubiBaseIsLookedForInTheDictionaryFolderFirst) {
    const auto candidates = wubi_base_candidates("/data/dict/Engine", "/opt/tesselink");
    // The first folder is used as it stands, while the second gets a dict level added.
    EXPECT_EQ(candidates[0], std::filesystem::path("/data/dict/Engine/wbbase.lexon"));
    EXPECT_EQ(candidates[1], std::filesystem::path("/opt/tesselink/dict/wbbase.lexon"));
}

}  // namespace
}  // namespace Tesselink::Dictionaries
