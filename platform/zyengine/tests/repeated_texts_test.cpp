/*
 * Checks ZY_W::repeated_texts against a plain pairwise comparison over small lists of texts. Each
 * list runs with the default hash, with one constant hash and with the length as hash, and the
 * marks must agree, so they may depend on the texts alone.
 */
#include "platform/zyengine/repeated_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What "first place wins" means, compared pairwise.
std::vector<char> repeated_by_pairs(const std::vector<std::string>& texts) {
    // The list 是, 时, 是, 事, 是 gives 0, 0, 1, 0, 1: the first place stays unmarked.
    std::vector<char> out(texts.size(), 0);
    for (std::size_t a = 0; a < texts.size(); ++a)
        for (std::size_t b = 0; b < a; ++b)
            if (texts[b] == texts[a]) out[a] = 1;
    return out;
}

TEST(RepeatedTexts, MarksEveryLaterPlaceOfATextWhateverItsHash) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"none", {}},
        {"all different", {"你好", "你", "好", "拟好"}},
        {"a text three times", {"是", "时", "是", "事", "是"}},
        {"two texts repeated in turn", {"中国", "中", "中国", "中", "中国人", "中"}},
        {"empty texts", {"", "a", "", ""}},
        {"same length, other last byte", {"ab", "ac", "ab", "ac"}},
    };
    // Every text under one hash, and by length: the texts of one hash are told
    // apart by comparing them.
    const auto one_hash = [](std::string_view) { return std::size_t{7}; };
    // Puts 你 and 好 under one hash, 3 bytes each, while 你好 has 6.
    const auto by_length = [](std::string_view t) { return t.size(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The views point into c.texts, which outlives the calls below.
        const auto text_of = [&](std::size_t i) { return std::string_view(c.texts[i]); };
        const auto want = repeated_by_pairs(c.texts);
        EXPECT_EQ(ZY_W::repeated_texts(c.texts.size(), text_of), want);
        EXPECT_EQ(ZY_W::repeated_texts(c.texts.size(), text_of, one_hash), want);
        EXPECT_EQ(ZY_W::repeated_texts(c.texts.size(), text_of, by_length), want);
    }
}

}  // namespace
