// The learned words on their own: what a forget, an undo and an image taken for a
// save leave of the lexicon and of the words.

#include "platform/zyengine/learned_words.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace ZY_W;
using namespace ZY_W::Pinyin;

std::vector<SyllableId> reading(std::initializer_list<const char*> spellings) {
    std::vector<SyllableId> ids;
    for (const char* spelling : spellings) {
        const auto id = find_syllable(spelling);
        EXPECT_TRUE(id.has_value()) << spelling;
        if (id) ids.push_back(*id);
    }
    return ids;
}

// The weight the lexicons give the word, none when they do not hold it.
std::optional<std::uint32_t> offered(LearnedWords& words, std::string_view text,
                                     const std::vector<SyllableId>& ids) {
    const auto lexicons = words.lexicons();
    for (const Lexicon* lexicon : {lexicons.most, lexicons.recent}) {
        const auto node = lexicon->find_path(ids);
        if (!node) continue;
        const TrieNode& n = lexicon->node(*node);
        for (std::uint32_t i = 0; i < n.word_count; ++i) {
            const TrieWord& word = lexicon->word(n.first_word + i);
            if (lexicon->text(word) == text) return word.weight;
        }
    }
    return std::nullopt;
}

// The words as text, reading and frequency, in a stable order.
std::vector<std::string> rows_of(const LearnedWords& words) {
    std::vector<std::string> out;
    for (const auto& e : words.entries())
        out.push_back(e.text + " " + UserDict::pinyin_code(e.syllables) + " " +
                      std::to_string(e.frequency));
    std::sort(out.begin(), out.end());
    return out;
}

struct Word {
    std::string text;
    std::vector<SyllableId> ids;
};

class LearnedWordsTest : public ::testing::Test {
protected:
    void SetUp() override { fill(); }

    void fill() {
        words = LearnedWords();
        // Enough words that several chunks hold them, all in the larger lexicon.
        const char* const syllables[] = {"shi", "ni", "hao", "jie", "zhong", "guo", "ren", "da"};
        const char* const texts[] = {"事", "你", "好", "界", "中", "国", "人", "大"};
        for (int a = 0; a < 8; ++a)
            for (int b = 0; b < 8; ++b)
                for (int c = 0; c < 8; ++c)
                    for (int d = 0; d < 8; ++d) {
                        const Word word{
                            std::string(texts[a]) + texts[b] + texts[c] + texts[d],
                            reading({syllables[a], syllables[b], syllables[c], syllables[d]})};
                        ASSERT_TRUE(words.learn(word.text, word.ids));
                    }
        shi = {"事", reading({"shi"})};
        ASSERT_TRUE(words.learn(shi.text, shi.ids));
        (void)words.lexicons();
    }

    // The lexicon the words were built into, by its first node's place.
    const TrieNode* built() { return &words.lexicons().most->node(0); }

    // Saved and read again: what a rebuild from the file offers.
    std::vector<std::string> reread() {
        const auto path = std::filesystem::temp_directory_path() /
                          ("learned-words-" + std::to_string(::getpid()) + ".lexon");
        EXPECT_TRUE(words.save(path.string()).ok());
        LearnedWords again;
        EXPECT_TRUE(again.load(path.string()));
        std::filesystem::remove(path);
        return rows_of(again);
    }

    LearnedWords words;
    Word shi;
};

// A word forgotten or a learn undone changes the lexicon in place: over a large
// dictionary, building it again made the key after a delete wait for seconds.
TEST_F(LearnedWordsTest, AForgetOrAnUndoBuildsNoLexiconAgain) {
    const Word system{"市", reading({"shi"})};
    const Word fresh{"世事", reading({"shi", "shi"})};
    struct Case {
        const char* name;
        std::function<void()> act;
        const Word* word;                     // the word the case looks at
        std::optional<std::uint32_t> weight;  // what the lexicons give it after; 0: its row's
        bool blocked = false;                 // the word is blocked after
    };
    const Case cases[] = {
        {"a word forgotten", [&] { words.forget(shi.text, shi.ids, false); }, &shi, std::nullopt},
        {"a word of the system dictionaries forgotten",
         [&] { words.forget(system.text, system.ids, true); }, &system, std::nullopt, true},
        {"a word used again, undone",
         [&] {
             ASSERT_TRUE(words.learn(shi.text, shi.ids));
             ASSERT_TRUE(words.undo_last());
         },
         &shi, 0},
        {"a new word, undone",
         [&] {
             ASSERT_TRUE(words.learn(fresh.text, fresh.ids));
             ASSERT_TRUE(words.undo_last());
         },
         &fresh, std::nullopt},
        {"a word forgotten and learned again",
         [&] {
             words.forget(shi.text, shi.ids, false);
             ASSERT_TRUE(words.learn(shi.text, shi.ids));
         },
         &shi, 0},
        {"a blocked word learned",
         [&] {
             words.forget(system.text, system.ids, true);
             ASSERT_TRUE(words.learn(system.text, system.ids));
         },
         &system, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fill();
        const TrieNode* before = built();
        const auto revision = words.revision();
        c.act();
        EXPECT_EQ(built(), before) << "built again";
        EXPECT_GT(words.revision(), revision);
        std::optional<std::uint32_t> want = c.weight;
        if (want && *want == 0) {
            for (const auto& e : words.entries())
                if (e.text == c.word->text && e.syllables == c.word->ids) want = e.frequency;
        }
        EXPECT_EQ(offered(words, c.word->text, c.word->ids), want);
        const std::string key = blocked_key(c.word->text, c.word->ids);
        EXPECT_EQ(words.blocked().contains(key), c.blocked);
        // The same as the words saved and read again.
        EXPECT_EQ(rows_of(words), reread());
    }
}

// An image holds the words as they were when it was taken, whatever the set does
// after; the set's own words go on changing.
TEST_F(LearnedWordsTest, AnImageKeepsTheWordsItWasTakenFrom) {
    const auto image = words.image();
    EXPECT_FALSE(words.dirty()) << "handed over to be written";
    const std::string taken = image->file_image();
    const std::vector<std::string> before = rows_of(words);

    ASSERT_TRUE(words.learn("世事", reading({"shi", "shi"})));
    ASSERT_TRUE(words.learn(shi.text, shi.ids));
    words.forget("你好好好", reading({"ni", "hao", "hao", "hao"}), false);
    EXPECT_TRUE(words.dirty());
    EXPECT_EQ(image->file_image(), taken);
    EXPECT_NE(words.image()->file_image(), taken);

    const auto read = UserDict::read_pinyin_dictionary(
        reinterpret_cast<const std::uint8_t*>(taken.data()), taken.size());
    ASSERT_TRUE(read.has_value());
    std::vector<std::string> held;
    for (const auto& e : read->entries)
        held.push_back(e.text + " " + UserDict::pinyin_code(e.syllables) + " " +
                       std::to_string(e.frequency));
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, before);
    EXPECT_NE(rows_of(words), before);
}

}  // namespace
