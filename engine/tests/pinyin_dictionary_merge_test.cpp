/*
 * Checks the merge of a legacy pinyin user dictionary into a second one that also receives the
 * result. Entries are matched by text and spelling, the larger value is kept, and the legacy file
 * is only read. Each test works in its own temporary directory, writing its inputs and reading the
 * results back through the same dictionary functions.
 */
#include "engine/pinyin_dictionary_merge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace Tesselink::input_engine {
namespace {

namespace fs = std::filesystem;

class PinyinMerge : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and is copied to dir_ only after the call.
        char pattern[] = "/tmp/tl-merge-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

TEST_F(PinyinMerge, KeepsEveryEntryWithItsLargerValue) {
    const fs::path legacy = dir_ / "legacy.lexon";
    const fs::path result = dir_ / "pyuser.lexon";
    ASSERT_TRUE(write_pinyin_user_dictionary(
        legacy, {{{"你好", "ni'hao"}, 9}, {{"中国", "zhong'guo"}, 2}, {{"拼音", "pin'yin"}, 4}}));
    ASSERT_TRUE(write_pinyin_user_dictionary(
        result, {{{"你好", "ni'hao"}, 3}, {{"中国", "zhong'guo"}, 7}, {{"输入", "shu'ru"}, 1}}));
    const PinyinEntries legacy_before = read_pinyin_user_dictionary(legacy).value();

    EXPECT_EQ(merge_pinyin_user_dictionary(legacy, result), PinyinMergeStatus::merged);
    // The larger value may come from either side: 9 beats 3 from the legacy file, 7 beats 2 from
    // the result, and entries found on one side only pass through unchanged.
    const PinyinEntries want = {{{"你好", "ni'hao"}, 9},
                                {{"中国", "zhong'guo"}, 7},
                                {{"拼音", "pin'yin"}, 4},
                                {{"输入", "shu'ru"}, 1}};
    EXPECT_EQ(read_pinyin_user_dictionary(result), want);
    EXPECT_EQ(read_pinyin_user_dictionary(legacy), legacy_before);  // only read
}

TEST_F(PinyinMerge, AFileTheEngineCannotReadIsNotOpened) {
    const fs::path good = dir_ / "good.lexon";
    const fs::path damaged = dir_ / "damaged.lexon";
    ASSERT_TRUE(write_pinyin_user_dictionary(good, {{{"你好", "ni'hao"}, 1}}));
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the merge looks at it.
    std::ofstream(damaged) << "not a dictionary";
    struct Case {
        const char* name;
        fs::path legacy;
        fs::path result;
    };
    const Case cases[] = {
        {"damaged legacy", damaged, good},
        {"missing legacy", dir_ / "missing.lexon", good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(merge_pinyin_user_dictionary(c.legacy, c.result), PinyinMergeStatus::cannot_open);
    }
    // Both failed merges named this file as their result, so it must still hold exactly the entry
    // it started with.
    EXPECT_EQ(read_pinyin_user_dictionary(good), (PinyinEntries{{{"你好", "ni'hao"}, 1}}));
    EXPECT_EQ(read_pinyin_user_dictionary(damaged), std::nullopt);
}

}  // namespace
}  // namespace Tesselink::input_engine
