/*
 * Builds small dictionary images in memory, reads them back through their parsers and checks the
 * words, weights and costs that come out. The damage tests copy a good image, change one place in
 * each copy and expect the parser to refuse it. The language model is also tested as a file on
 * disk, where a stamp beside it lets a later open skip the full check as long as the file is the
 * one that was stamped. Offsets for the damage are taken from the good image and hold in the
 * copies because a four-byte overwrite moves nothing.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/zyengine/code_table.h"
#include "platform/zyengine/dict_file.h"
#include "platform/zyengine/language_model.h"
#include "platform/zyengine/pinyin_lexicon.h"
#include "platform/zyengine/user_dict_format.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace ZY_W;

// The pointer is good only while the string lives and keeps its buffer, so callers pass named
// strings rather than temporaries.
const std::uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

// The weights 100, 50 and 80 add up to the total of 230 that the reading test expects. 你好 hangs
// below 你 in the trie because its reading starts with the same syllable.
std::string small_lexicon() {
    // The result is dereferenced at once, so this may only be given spellings that find_syllable
    // knows.
    auto id = [](const char* s) { return *Pinyin::find_syllable(s); };
    Pinyin::LexiconStore store({
        {{id("ni")}, "你", 100},
        {{id("ni"), id("hao")}, "你好", 50},
        {{id("zhong"), id("guo")}, "中国", 80},
    });
    return store.file_image(Dict::kKindPinyinCommon);
}

// Overwrites four bytes in place and leaves the length alone. The bytes from `at` to `at + 3` must
// lie inside the string.
void put_u32(std::string& s, std::size_t at, std::uint32_t v) {
    Dict::store_u32(reinterpret_cast<std::uint8_t*>(s.data()) + at, v);
}

TEST(LexiconFile, ReadsWhatTheBuilderWrote) {
    const std::string image = small_lexicon();
    auto lexicon = Pinyin::LexiconFile::parse(bytes(image), image.size(), Dict::kKindPinyinCommon);
    ASSERT_TRUE(lexicon);
    auto node = lexicon->find_path({*Pinyin::find_syllable("ni"), *Pinyin::find_syllable("hao")});
    ASSERT_TRUE(node);
    const auto& n = lexicon->node(*node);
    // 你 sits on the parent node for ni alone, so the node for ni, hao lists a single word.
    ASSERT_EQ(n.word_count, 1);
    EXPECT_EQ(lexicon->text(lexicon->word(n.first_word)), "你好");
    EXPECT_EQ(lexicon->total_weight(), 230u);
    // The bytes are the same as above; asking for them as another kind is enough to be refused.
    EXPECT_FALSE(Pinyin::LexiconFile::parse(bytes(image), image.size(), Dict::kKindPinyinCore));
}

// The words every node lists (heaviest first), by their syllables, and what the image
// holds; entries the trie cannot hold are left out and of two alike the heavier kept.
TEST(LexiconStore, ListsEachWordAtItsSyllablesHeaviestFirstFromOwnedEntriesOrViews) {
    auto id = [](const char* s) { return *Pinyin::find_syllable(s); };
    // The parentheses of the last vector matter: they ask for kMaxWordSyllables + 1 copies of one
    // syllable, a reading one syllable too long to be held, where braces would list two elements.
    const std::vector<Pinyin::SyllableId> ni{id("ni")}, nihao{id("ni"), id("hao")}, shi{id("shi")},
        shishi{id("shi"), id("shi")}, none{}, seventeen(Pinyin::kMaxWordSyllables + 1, id("a"));
    // Twelve entries of which five must go: the 你 of weight 3, the second 是, 空 without syllables,
    // the empty text and 长 with too many syllables. Seven words remain, with weights adding up to
    // 338.
    const std::vector<Pinyin::LexiconEntry> entries = {
        {shi, "是", 9}, {ni, "你", 100},      {nihao, "你好", 50}, {ni, "泥", 100},
        {ni, "你", 3},  {shishi, "事实", 7},  {shi, "事", 12},     {none, "空", 5},
        {ni, "", 8},    {seventeen, "长", 1}, {shi, "是", 9},      {nihao, "你号", 60},
    };
    struct Row {
        const char* name;
        std::vector<Pinyin::SyllableId> path;
        std::vector<std::string> words;
    };
    const Row rows[] = {
        {"two of one weight by text, the lighter duplicate left out", ni, {"你", "泥"}},
        {"heaviest first", shi, {"事", "是"}},
        {"below a node with words", nihao, {"你号", "你好"}},
        {"two syllables of one", shishi, {"事实"}},
        {"a node without words", {id("a")}, {}},
    };
    // The views are made from the syllables and texts of `entries`, which stays alive and
    // unchanged until the end of the test.
    std::vector<Pinyin::LexiconEntryView> views;
    for (const auto& e : entries) views.push_back({e.syllables, e.text, e.weight});
    const Pinyin::LexiconStore owned(entries), viewed(std::move(views));
    // Equal bytes mean that both ways of filling the store agree on the order of the words and on
    // what they leave out, not just on the words found below.
    EXPECT_EQ(owned.file_image(Dict::kKindPinyinCommon),
              viewed.file_image(Dict::kKindPinyinCommon));
    const Pinyin::Lexicon lexicon = owned.view();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto node = lexicon.find_path(row.path);
        // The syllable a occurs only in the entry that is too long. Leaving that entry out must
        // leave no nodes of its path behind, so the lookup fails instead of finding an empty node.
        if (row.words.empty()) {
            EXPECT_FALSE(node.has_value());
            continue;
        }
        ASSERT_TRUE(node.has_value());
        const auto& n = lexicon.node(*node);
        std::vector<std::string> words;
        // The words of a node lie next to each other, so its first index and its count describe
        // them fully.
        for (std::uint32_t w = n.first_word; w < n.first_word + n.word_count; ++w)
            words.emplace_back(lexicon.text(lexicon.word(w)));
        EXPECT_EQ(words, row.words);
    }
    // Twelve entries less the five that were left out.
    EXPECT_EQ(lexicon.word_count(), 7u);
    EXPECT_EQ(lexicon.total_weight(), 100u + 100 + 50 + 60 + 12 + 9 + 7);
    // The five nodes are the root, ni, ni hao, shi and shi shi; the seven words are those counted
    // above.
    EXPECT_TRUE(Pinyin::Lexicon::validate(&lexicon.node(0), 5, &lexicon.word(0), 7, 64));
}

TEST(LexiconFile, RefusesDamagedImages) {
    const std::string good = small_lexicon();
    auto view = Dict::parse_sectioned(bytes(good), good.size());
    ASSERT_TRUE(view);
    const std::size_t base = Dict::load_u32(bytes(good) + 16);
    // Subtracting the start of the image turns the section's address into an offset that can be
    // used in each copy.
    const std::size_t nodes = view->find(Pinyin::kSectionNodes).data - bytes(good);
    struct Case {
        const char* name;
        std::string image;
    };
    std::vector<Case> cases;
    // One missing byte at the end is enough: a section would then reach past the image.
    cases.push_back({"truncated", good.substr(0, good.size() - 1)});
    cases.push_back({"shorter than a header", good.substr(0, 40)});
    cases.push_back({"wrong magic", good});
    cases.back().image[1] = 'X';
    cases.push_back({"huge section count", good});
    // The count claims more sections than the image has bytes, so the parser must refuse it before
    // it walks the table.
    put_u32(cases.back().image, 8, 0xFFFFFFFF);
    cases.push_back({"section past the end", good});
    put_u32(cases.back().image, 64 + 8, 0x7FFFFFFF);  // length of the first section
    cases.push_back({"child index loops back", good});
    put_u32(cases.back().image, nodes + 4, 0);  // root's first child is the root
    cases.push_back({"children past the nodes", good});
    put_u32(cases.back().image, nodes + 8, 0xFFFFFF);
    cases.push_back({"words past the end", good});
    put_u32(cases.back().image, nodes + 16 + 12, 0xFFFFFFF0);
    cases.push_back({"other syllable table", good});
    {
        auto s = view->find(Pinyin::kSectionSyllables);
        // The nodes hold syllable ids, which mean something only together with the table they were
        // numbered by. One changed byte in that table must therefore refuse the whole lexicon.
        cases.back().image[s.data - bytes(good)] = 'x';
    }
    (void)base;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(
            Pinyin::LexiconFile::parse(bytes(c.image), c.image.size(), Dict::kKindPinyinCommon));
    }
}

// Three words, two stored pairs; scores are natural logs.
std::string small_model() {
    // Words are numbered in the order given, so 请 is 0, 指定 is 1 and 制定 is 2. The pair (0, 1) is
    // given before (0, 0), which leaves the sorting to the builder, and the last pair starts from
    // word 7 of three.
    return Model::model_image({{"请", -8.0, -0.5}, {"指定", -10.0, -1.0}, {"制定", -9.5, 0.0}},
                              {{0, 1, -9.0}, {0, 0, -12.0}, {7, 1, -1.0}});
}

TEST(LanguageModel, ReadsWhatTheBuilderWroteAndBacksOffForUnseenPairs) {
    const std::string image = small_model();
    auto model = Model::LanguageModel::parse(bytes(image), image.size());
    ASSERT_TRUE(model);
    ASSERT_EQ(model->word_count(), 3u);
    const std::uint32_t please = model->find("请"), appoint = model->find("指定"),
                        draft = model->find("制定");
    // The tests address words by these numbers, in pairs and in damaged fields alike, so the
    // builder has to keep the order in which the words were given.
    ASSERT_EQ(please, 0u);
    ASSERT_EQ(appoint, 1u);
    ASSERT_EQ(draft, 2u);
    EXPECT_EQ(model->find("子句"), Model::kNoWord);
    EXPECT_EQ(model->text(draft), "制定");
    struct Case {
        const char* name;
        std::uint32_t previous, word;
        double want;
    };
    // A cost is the stored log with its sign turned, so -9.0 is read as 9.0. For 请 followed by 制定
    // there is no pair: the back-off 0.5 of 请 and the unigram 9.5 of 制定 give 10.0.
    const Case cases[] = {
        {"stored pair", please, appoint, 9.0},
        {"stored pair of a word with itself", please, please, 12.0},
        {"unseen pair: back-off weight plus unigram", please, draft, 0.5 + 9.5},
        {"unseen pair after a word without pairs", draft, appoint, 0.0 + 10.0},
        {"no word before: the unigram", Model::kNoWord, appoint, 10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One step of the score scale is allowed as rounding, since the stored scores are not
        // exact doubles.
        EXPECT_NEAR(model->cost(c.previous, c.word), c.want, 1.0 / Model::kScoreScale);
    }
    // The pair naming a word out of range was dropped; followers come sorted.
    const auto followers = model->followers(please);
    ASSERT_EQ(followers.size(), 2u);
    EXPECT_EQ(Model::pair_next(followers[0]), please);
    EXPECT_EQ(Model::pair_next(followers[1]), appoint);
    // A word without pairs has an empty range, not an error.
    EXPECT_TRUE(model->followers(draft).empty());
}

TEST(LanguageModel, RefusesDamagedImages) {
    const std::string good = small_model();
    auto view = Dict::parse_sectioned(bytes(good), good.size());
    ASSERT_TRUE(view);
    // Gives the byte offset of a section within the good image, which is also its offset in each
    // copy of the same size.
    auto at = [&](std::uint32_t section) {
        return static_cast<std::size_t>(view->find(section).data - bytes(good));
    };
    const std::size_t words = at(Model::kSectionWords), pairs = at(Model::kSectionBigrams),
                      hash = at(Model::kSectionHash);
    struct Case {
        const char* name;
        std::string image;
    };
    std::vector<Case> cases;
    cases.push_back({"truncated", good.substr(0, good.size() - 1)});
    cases.push_back({"another kind", good});
    // The image stays a sound sectioned file and is refused for its kind alone.
    put_u32(cases.back().image, 32, Dict::kKindPinyinCommon);
    cases.push_back({"text past the end", good});
    put_u32(cases.back().image, words + 16, 0xFFFF0000);  // second word's text offset
    cases.push_back({"pair ranges run backwards", good});
    // The two pairs both belong to word 0, so word 1 starts at pair 2. With 5 there, word 1 would
    // run from 5 back to 2, where word 2 starts.
    put_u32(cases.back().image, words + 16 + 12, 5);  // second word's first pair
    cases.push_back({"sentinel short of the pairs", good});
    // A fourth record after the three words closes the last range. It must equal the number of
    // pairs, which is 2 here, so 1 would leave a pair that belongs to no word.
    put_u32(cases.back().image, words + 3 * 16 + 12, 1);
    cases.push_back({"pair names a word out of range", good});
    // The words are numbered 0 to 2, so 3 is the first number out of range.
    put_u32(cases.back().image, pairs, 3);
    cases.push_back({"pairs out of order", good});
    // A pair takes four bytes. The followers of 请 were 0 and 1 and become 1 and 0, each still a
    // word that exists.
    put_u32(cases.back().image, pairs, 1);
    put_u32(cases.back().image, pairs + 4, 0);
    cases.push_back({"hash slot names a word out of range", good});
    // As for the pairs, a slot may only name one of the three words.
    put_u32(cases.back().image, hash, 9);
    cases.push_back({"hash table full, so a probe would never end", good});
    // Word 1 exists, so a range check on the slots would let this image pass. What is wrong is
    // that no empty slot is left to stop a search for an absent word.
    for (std::size_t i = 0; i < view->find(Model::kSectionHash).size / 4; ++i)
        put_u32(cases.back().image, hash + 4 * i, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Model::LanguageModel::parse(bytes(c.image), c.image.size()));
    }
}

// A model file and the stamp beside it, with the means to damage the file in
// place and give it back its modification time.
struct StampedModel {
    // Has to stay the first member: the two paths below are built from it, and members are
    // initialised in the order they are declared.
    Tesselink::Testing::TempDir dir;
    std::string model = (dir.path() / "pylm.lexon").string();
    // Nothing here creates the cache folder. The first open that writes a stamp has to do it.
    std::string stamp = (dir.path() / "cache" / "language-model.checked").string();
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and
    // GoogleTest does not allow that in a constructor.
    StampedModel() { EXPECT_TRUE(Tesselink::Testing::write_file(model, small_model())); }
    [[nodiscard]] std::unique_ptr<Model::LanguageModelFile> open() const {
        return Model::LanguageModelFile::open(model, stamp);
    }
    // Writes `value` at `at` in the file itself, keeping its size, inode and mtime.
    void overwrite(std::size_t at, std::uint32_t value) const {
        // Read before the file is opened for writing, since the write moves the modification time.
        struct stat before {};
        ASSERT_EQ(::stat(model.c_str(), &before), 0);
        const int fd = ::open(model.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        std::uint8_t bytes[4];
        Dict::store_u32(bytes, value);
        EXPECT_EQ(::pwrite(fd, bytes, 4, static_cast<off_t>(at)), 4);
        ::close(fd);
        // Both times are put back after the file is closed. The change time of the inode cannot be
        // set this way and still moves forward.
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, model.c_str(), times, 0), 0);
    }
};

// Returns 0 for an image that does not parse. No section can start there, as the header does, so
// callers test for 0 before they damage anything.
std::size_t section_offset(const std::string& image, std::uint32_t section) {
    const auto view = Dict::parse_sectioned(bytes(image), image.size());
    return view ? static_cast<std::size_t>(view->find(section).data - bytes(image)) : 0;
}

TEST(LanguageModelFile, AStampOfTheSameFileStandsForTheFullCheck) {
    const StampedModel stamped;
    // The first open finds no stamp, checks the whole file and leaves a stamp for the next one.
    const auto first = stamped.open();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->checked_in_full());
    ASSERT_TRUE(std::filesystem::is_regular_file(stamped.stamp));
    const auto again = stamped.open();
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->checked_in_full());
    // A model opened on the strength of its stamp must answer lookups and costs just like a
    // checked one.
    EXPECT_EQ(again->model().find("指定"), 1u);
    EXPECT_NEAR(again->model().cost(0, 1), 9.0, 1.0 / Model::kScoreScale);
    // Without a stamp path every open checks in full and writes nothing.
    const auto unstamped = Model::LanguageModelFile::open(stamped.model);
    ASSERT_TRUE(unstamped);
    EXPECT_TRUE(unstamped->checked_in_full());
}

TEST(LanguageModelFile, AModelDamagedAfterItsStampIsCheckedAgainAndRefused) {
    const StampedModel stamped;
    ASSERT_TRUE(stamped.open());
    // The offset comes from an image built anew. It fits the file because the fixture wrote the
    // same small model there.
    const std::size_t pairs = section_offset(small_model(), Model::kSectionBigrams);
    ASSERT_NE(pairs, 0u);
    stamped.overwrite(pairs, 3);  // the first pair names a word out of range
    EXPECT_FALSE(stamped.open());
    // The second try shows that the failed check left no stamp behind that would let the damaged
    // file through.
    EXPECT_FALSE(stamped.open());
}

TEST(LanguageModelFile, AnyDoubtAboutTheStampMeansAFullCheck) {
    struct Case {
        const char* name;
        std::function<void(const StampedModel&)> change;
    };
    // Reads the stamp, lets `edit` change the text in memory and writes it back. `edit` is a
    // generic parameter, so each row can pass its own lambda.
    const auto rewrite_stamp = [](const StampedModel& s, auto edit) {
        std::string text = Tesselink::Testing::read_file(s.stamp);
        edit(text);
        ASSERT_TRUE(Tesselink::Testing::write_file(s.stamp, text));
    };
    const Case cases[] = {
        {"no stamp", [](const StampedModel& s) { std::filesystem::remove(s.stamp); }},
        {"an empty stamp",
         [](const StampedModel& s) { ASSERT_TRUE(Tesselink::Testing::write_file(s.stamp, "")); }},
        {"a stamp cut short",
         [&](const StampedModel& s) { rewrite_stamp(s, [](std::string& t) { t.pop_back(); }); }},
        {"another digest",
         [&](const StampedModel& s) {
             // Changes the first character after the last space. It becomes a 1 if it was a 0 and
             // a 0 otherwise, so it differs for sure while the length of the stamp stays the same.
             rewrite_stamp(s, [](std::string& t) {
                 const auto at = t.rfind(' ') + 1;
                 t[at] = t[at] == '0' ? '1' : '0';
             });
         }},
        {"the same bytes in another file",
         [](const StampedModel& s) {
             // Renaming a copy over the model keeps the path and the bytes but puts another inode
             // behind them.
             const std::string copy = s.model + ".copy";
             std::filesystem::copy_file(s.model, copy);
             std::filesystem::rename(copy, s.model);
         }},
        {"the file touched",
         [](const StampedModel& s) {
             // UTIME_OMIT leaves the access time as it is, so the modification time is the one
             // that is set.
             const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, s.model.c_str(), times, 0), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts with its own folder and a fresh stamp, so the changes do not add up.
        const StampedModel stamped;
        ASSERT_TRUE(stamped.open());
        c.change(stamped);
        const auto opened = stamped.open();
        // The model itself is sound in each row, so doubt about the stamp costs time but must not
        // refuse the file.
        ASSERT_TRUE(opened);
        EXPECT_TRUE(opened->checked_in_full());
        // The full check wrote a stamp for the file as it is now.
        const auto again = stamped.open();
        ASSERT_TRUE(again);
        EXPECT_FALSE(again->checked_in_full());
    }
}

TEST(LanguageModelFile, AStampThatCannotBeWrittenOnlyCostsAFullCheckEachTime) {
    const StampedModel stamped;
    // The cache folder is taken by a file, so no stamp can be placed in it.
    ASSERT_TRUE(Tesselink::Testing::write_file(stamped.dir.path() / "cache", "not a folder"));
    // The second round matters: the failure to write in the first must neither stop the opening
    // nor pass for a stamp.
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        const auto opened = stamped.open();
        ASSERT_TRUE(opened);
        EXPECT_TRUE(opened->checked_in_full());
    }
    // The file in the way must not be removed or replaced to make room for the folder.
    EXPECT_EQ(Tesselink::Testing::read_file(stamped.dir.path() / "cache"), "not a folder");
}

// A start killed while it wrote the stamp leaves its temporary file; the next start
// writes over it, so the cache folder never fills with them.
TEST(LanguageModelFile, AStampLeftHalfWrittenIsReplacedAndLeavesNothingBeside) {
    const StampedModel stamped;
    const auto cache = stamped.dir.path() / "cache";
    ASSERT_TRUE(stamped.open());
    std::vector<std::filesystem::path> stamp_files;
    for (const auto& entry : std::filesystem::directory_iterator(cache))
        stamp_files.push_back(entry.path());
    // One file means that the first open also cleaned up whatever it used while writing the stamp.
    ASSERT_EQ(stamp_files.size(), 1u);
    const std::string whole = Tesselink::Testing::read_file(stamp_files[0]);
    // What a kill between the write and the rename leaves, beside a stamp cut short.
    ASSERT_TRUE(
        Tesselink::Testing::write_file(stamp_files[0].string() + ".new", whole.substr(0, 9)));
    // Now both the stamp and its temporary file hold the same nine bytes, so neither can vouch for
    // the model.
    ASSERT_TRUE(Tesselink::Testing::write_file(stamp_files[0], whole.substr(0, 9)));
    const auto opened = stamped.open();
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->checked_in_full());
    std::vector<std::filesystem::path> after;
    for (const auto& entry : std::filesystem::directory_iterator(cache))
        after.push_back(entry.path());
    // With a single entry the order in which the folder is listed cannot matter. The comparison
    // fails if the temporary file is still there.
    EXPECT_EQ(after, stamp_files);
    // The model file was not touched in between, so the new stamp must equal the first one byte
    // for byte.
    EXPECT_EQ(Tesselink::Testing::read_file(stamp_files[0]), whole);
    const auto again = stamped.open();
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->checked_in_full());
}

TEST(ContentDigest, TellsEveryByteAndTheLengthApart) {
    std::string bytes_of(100, '\0');
    // Steps of 7 give 100 different byte values, since 7 shares no factor with 256. No stretch of
    // the buffer repeats another.
    for (std::size_t i = 0; i < bytes_of.size(); ++i) bytes_of[i] = static_cast<char>(i * 7);
    const auto digest = [](const std::string& b) {
        return Dict::content_digest(bytes(b), b.size());
    };
    const std::uint64_t whole = digest(bytes_of);
    EXPECT_EQ(digest(bytes_of), whole);
    for (std::size_t i = 0; i < bytes_of.size(); ++i) {
        SCOPED_TRACE(i);
        std::string changed = bytes_of;
        // Flips the lowest bit of one byte, the smallest change a byte can have. The hundred
        // rounds cover each position, including the last four bytes that do not fill a group of
        // eight.
        changed[i] ^= 1;
        EXPECT_NE(digest(changed), whole);
        // Prefixes of 0 to 99 bytes, so the empty input is compared as well.
        EXPECT_NE(digest(bytes_of.substr(0, i)), whole);
    }
}

// The same words with stored triples: one context with two triples, a triple
// whose context was not given and one naming a word out of range.
std::string model_with_triples() {
    // The lists are words, pairs, contexts and triples. Context (0, 1) backs off at -0.3 and (1,
    // 2) at -0.2. Triples are read as two words before and the word after: (2, 0, 1) has no
    // context, and (1, 2, 7) leaves its context without triples.
    return Model::model_image({{"请", -8.0, -0.5}, {"指定", -10.0, -1.0}, {"制定", -9.5, 0.0}},
                              {{0, 1, -9.0}, {0, 0, -12.0}, {1, 2, -4.0}},
                              {{0, 1, -0.3}, {1, 2, -0.2}},
                              {{0, 1, 2, -2.0}, {0, 1, 0, -3.0}, {2, 0, 1, -1.0}, {1, 2, 7, -1.0}});
}

// Runs of pairs longer than the blocks the check reads at once, starting at
// every offset within a block: disorder is found wherever it lies.
TEST(LanguageModel, RefusesDisorderAnywhereInLongRunsOfPairs) {
    constexpr std::uint32_t kWords = 40;
    std::vector<Model::ModelWord> words;
    std::vector<Model::ModelPair> pairs;
    for (std::uint32_t i = 0; i < kWords; ++i) {
        words.push_back({"w" + std::to_string(i), -10.0, -1.0});
        // Word 0 has no pairs, word i the i + 1 words from 0.
        for (std::uint32_t j = 0; i > 0 && j <= i; ++j) pairs.push_back({i, j, -5.0});
    }
    // Word i brings i + 1 pairs, so the 40 words give 2 + 3 + ... + 40 = 819 pairs. The good image
    // must parse first, or the refusals below would prove nothing.
    const std::string good = Model::model_image(words, pairs, {}, {});
    ASSERT_TRUE(Model::LanguageModel::parse(bytes(good), good.size()));
    const std::size_t at = section_offset(good, Model::kSectionBigrams);
    ASSERT_NE(at, 0u);
    // Pair index of word i's pair to word j.
    const auto index = [](std::uint32_t i, std::uint32_t j) { return i * (i + 1) / 2 - 1 + j; };
    struct Case {
        const char* name;
        std::size_t pair;
        std::uint32_t next;
    };
    // Word 1 starts at pair 0, word 2 at pair 2 and word 3 at pair 5, which is i * (i + 1) / 2 -
    // 1. So index(30, 17) is 481, where follower 17 turns into 3 after a 16, and the last row hits
    // pair 818, the end of the section.
    const Case cases[] = {
        {"a fall inside a run", index(30, 17), 3},
        {"a pair equal to the one before", index(25, 9), 8},
        {"a fall at the very last pair", index(kWords - 1, kWords - 1), 0},
        {"a fall right after a run's first pair", index(20, 1), 0},
        {"a word out of range inside a run", index(33, 20), kWords},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = good;
        // Four bytes per pair. The write replaces the score along with the follower, but the
        // follower is what breaks the order.
        put_u32(image, at + 4 * c.pair, c.next);
        EXPECT_FALSE(Model::LanguageModel::parse(bytes(image), image.size()));
    }
}

TEST(LanguageModel, PricesAWordAfterTwoByItsTripleOrBacksOffToThePair) {
    const std::string image = model_with_triples();
    auto model = Model::LanguageModel::parse(bytes(image), image.size());
    ASSERT_TRUE(model);
    const std::uint32_t please = 0, appoint = 1, draft = 2;
    // A context is looked up once for two words and then passed to cost() for each word that may
    // follow them.
    const std::uint32_t please_appoint = model->context(please, appoint);
    const std::uint32_t appoint_draft = model->context(appoint, draft);
    ASSERT_NE(please_appoint, Model::kNoContext);
    ASSERT_NE(appoint_draft, Model::kNoContext);
    EXPECT_EQ(model->context(draft, please), Model::kNoContext);  // its triple had no context
    // These two words were given neither as a context nor in a triple.
    EXPECT_EQ(model->context(please, draft), Model::kNoContext);
    EXPECT_EQ(model->context(Model::kNoWord, please), Model::kNoContext);
    struct Case {
        const char* name;
        std::uint32_t context, second, word;
        double want;
    };
    // For 请 指定 指定 neither the triple nor the pair is stored: 0.3 for the context, 1.0 for 指定 as
    // the word before and 10.0 for its unigram give 11.3. A context that lost its triples still
    // charges its own 0.2.
    const Case cases[] = {
        {"stored triple", please_appoint, appoint, draft, 2.0},
        {"another stored triple of the context", please_appoint, appoint, please, 3.0},
        {"unseen triple: the context's back-off plus the stored pair", please_appoint, appoint,
         appoint, 0.3 + (1.0 + 10.0)},
        {"a context whose only triple named no word", appoint_draft, draft, please,
         0.2 + (0.0 + 8.0)},
        {"no context: the pair", Model::kNoContext, appoint, draft, 4.0},
        {"no context and no word before: the unigram", Model::kNoContext, Model::kNoWord, please,
         8.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Up to three rounded scores are added here, so the tolerance is two steps rather than
        // one.
        EXPECT_NEAR(model->cost(c.context, c.second, c.word), c.want, 2.0 / Model::kScoreScale);
    }
}

TEST(LanguageModel, RefusesDamagedTriples) {
    const std::string good = model_with_triples();
    ASSERT_TRUE(Model::LanguageModel::parse(bytes(good), good.size()));
    auto view = Dict::parse_sectioned(bytes(good), good.size());
    ASSERT_TRUE(view);
    auto at = [&](std::uint32_t section) {
        return static_cast<std::size_t>(view->find(section).data - bytes(good));
    };
    const std::size_t contexts = at(Model::kSectionContexts), triples = at(Model::kSectionTrigrams);
    struct Case {
        const char* name;
        std::string image;
    };
    std::vector<Case> cases;
    cases.push_back({"context names a word out of range", good});
    // Turns the first context from (0, 1) into (0, 3), and there is no word 3.
    put_u32(cases.back().image, contexts + 4, 3);
    cases.push_back({"contexts out of order", good});
    // The first context becomes (2, 1) and then stands before (1, 2).
    put_u32(cases.back().image, contexts, 2);
    cases.push_back({"triple ranges run backwards", good});
    // Two triples were kept, both in the first context, so the second starts at 2. A start of 5
    // lies beyond the closing record.
    put_u32(cases.back().image, contexts + 16 + 12, 5);
    cases.push_back({"sentinel short of the triples", good});
    // The record after the two contexts must give the number of triples, 2. With 1 the last triple
    // would belong to nobody.
    put_u32(cases.back().image, contexts + 2 * 16 + 12, 1);
    cases.push_back({"triple names a word out of range", good});
    put_u32(cases.back().image, triples, 3);
    cases.push_back({"triples out of order", good});
    // The followers were 0 and 2. Now both are 0, so equal neighbours are refused as well as
    // falling ones.
    put_u32(cases.back().image, triples + 4, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Model::LanguageModel::parse(bytes(c.image), c.image.size()));
    }
}

TEST(CodeTableFile, FindsCodesByPrefixAndRefusesDamage) {
    // The codes are given unsorted; the prefix search below relies on the builder to sort them.
    const std::string image = Shape::build_code_table(
        {{"ggtt", "五笔", 10}, {"gg", "五", 30}, {"ggt", "五筒", 5}, {"a", "工", 1}},
        Dict::kKindWubiBase);
    auto table = Shape::CodeTable::parse(bytes(image), image.size(), Dict::kKindWubiBase);
    ASSERT_TRUE(table);
    auto [first, last] = table->prefix_range("gg");
    // The range is half open and covers gg, ggt and ggtt. The shortest code comes first, so
    // `first` is 五.
    ASSERT_EQ(last - first, 3u);
    EXPECT_EQ(table->text(first), "五");
    EXPECT_EQ(table->code_of("五笔"), "ggtt");
    auto none = table->prefix_range("z");
    // No match gives an empty range, which a loop over it simply skips.
    EXPECT_EQ(none.first, none.second);

    std::string broken = image;
    auto view = Dict::parse_sectioned(bytes(image), image.size());
    const std::size_t entries = view->find(Shape::kSectionEntries).data - bytes(image);
    put_u32(broken, entries + 4, 0xFFFFFF00);  // text offset
    EXPECT_FALSE(Shape::CodeTable::parse(bytes(broken), broken.size(), Dict::kKindWubiBase));
    EXPECT_FALSE(Shape::CodeTable::parse(bytes(image), image.size() - 3, Dict::kKindWubiBase));
    // The image is undamaged here and is refused for being of another kind.
    EXPECT_FALSE(Shape::CodeTable::parse(bytes(image), image.size(), Dict::kKindStrokeBase));
}

TEST(UserDictionaryReaders, RefuseDamagedImages) {
    auto id = [](const char* s) { return *Pinyin::find_syllable(s); };
    const std::string pinyin =
        UserDict::write_pinyin_dictionary({{"你好", {id("ni"), id("hao")}, 5}}, {});
    const std::string stroke = UserDict::write_stroke_dictionary({{"木", {0, 1, 2, 3}, 2}});
    struct Case {
        const char* name;
        std::string image;
        // Chooses the reader, so that each damaged image goes to the one for its own format.
        bool pinyin;
    };
    std::vector<Case> cases = {
        {"pinyin truncated", pinyin.substr(0, pinyin.size() - 4), true},
        {"pinyin header only", pinyin.substr(0, 219), true},
        {"stroke truncated", stroke.substr(0, 195), false},
    };
    cases.push_back({"pinyin huge slot count", pinyin, true});
    // The count would need far more room than the image has, so it must be checked before the
    // slots are read.
    put_u32(cases.back().image, 172, 0xFFFFFFFF);
    cases.push_back({"pinyin wrong type", pinyin, true});
    put_u32(cases.back().image, 32, 0x02000002);
    cases.push_back({"stroke huge section count", stroke, false});
    put_u32(cases.back().image, 8, 100000);
    cases.push_back({"stroke wrong magic", stroke, false});
    cases.back().image[0] = 'Z';
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pinyin)
            EXPECT_FALSE(UserDict::read_pinyin_dictionary(bytes(c.image), c.image.size()));
        else
            EXPECT_FALSE(UserDict::read_stroke_dictionary(bytes(c.image), c.image.size()));
    }
}

}  // namespace
