/*
 * Checks phrase dictionary merging at three levels: one engine row parsed into weight, text and
 * code, one row written back as import text, and whole dictionary files combined in a staging
 * directory. The file tests build small dictionaries through the engine's import, record their
 * stamps, then hand paths, stamps and staging directory to the merge. Stamps have to be recorded
 * first, because the merge refuses a file that no longer matches its stamp. A single source is
 * staged as a copy, while several go through parsed rows, a merged text and an engine import.
 * Failures are matched by their exact message.
 */
#include "dictionary/phrase_dictionary_merge.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dictionary/tests/phrase_test_files.h"

namespace Tesselink::Linux::PhraseMerge {
namespace {

using DictionaryTest::make_phrase_dictionary;
using DictionaryTest::PhraseItem;
using DictionaryTest::read_file;
using DictionaryTest::read_phrase_items;
using DictionaryTest::TempRoot;
using DictionaryTest::write_file;
namespace fs = std::filesystem;

// The reason a call threw, or "" when it did not.
template <typename F>
std::string reason_of(F&& call) {
    // Only std::runtime_error becomes a reason; any other exception passes on to GoogleTest and
    // fails the test.
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

TEST(PhraseRowParsing, UndoesTheEngineSuffixesAndRefusesWhatTheTextCannotCarry) {
    struct Case {
        const char* name;
        ZY_W::ZYPPDictItem item;
        // PhraseRow lists weight, text, code, while the engine item above lists code, text,
        // integer, so the two initialisers of a case run in opposite order.
        std::optional<PhraseRow> want;  // nullopt: "invalid phrase dictionary row"
    };
    // The explicit length is needed: built from the literal alone, the string would stop at the
    // NUL and be empty.
    const std::string nul("\0", 1);
    // A numeric suffix is removed when it equals the item's integer or when that integer is below
    // 2: "x\t7" with 1 gives weight 7 and text "x", but "x\t3" with 5 keeps the whole text and
    // weight 5. "-0" with 0 matches as zero, and the weight is then raised to 1. 1001 is over the
    // top weight of 1000, so as a suffix it stays text and as the integer it refuses the row. The
    // bytes ED A0 BD ED B8 80 are the surrogates D83D DE00, which join into U+1F600, F0 9F 98 80.
    const Case cases[] = {
        {"plain", {"bj", "北京", 7}, PhraseRow{7, "北京", "bj"}},
        {"tab suffix equal to the integer", {"a", "x\t3", 3}, PhraseRow{3, "x", "a"}},
        {"tab suffix other than the integer", {"a", "x\t3", 5}, PhraseRow{5, "x\t3", "a"}},
        {"integer below 2 takes any suffix", {"a", "x\t7", 1}, PhraseRow{7, "x", "a"}},
        {"suffix with spaces", {"a", "x\t 3 \r\n", 3}, PhraseRow{3, "x", "a"}},
        {"last tab is the marker", {"a", "x\ty\t4", 4}, PhraseRow{4, "x\ty", "a"}},
        {"tab with nothing after", {"a", "x\t", 4}, PhraseRow{4, "x\t", "a"}},
        {"tab with a word after", {"a", "x\tyz", 4}, PhraseRow{4, "x\tyz", "a"}},
        {"arrow alone stays", {"a", "↑2", 2}, PhraseRow{2, "↑", "a"}},
        {"arrow after text", {"a", "x↑2", 2}, PhraseRow{2, "x", "a"}},
        {"tab wins over arrow", {"a", "x↑2\t3", 3}, PhraseRow{3, "x↑2", "a"}},
        {"nul at the end is cut", {"a", "x" + nul, 9}, PhraseRow{9, "x", "a"}},
        {"nul then a weight", {"a", "x" + nul + "12", 12}, PhraseRow{12, "x", "a"}},
        {"nul then no number still cuts", {"a", "x" + nul + "zz\t5", 5}, PhraseRow{5, "x", "a"}},
        {"suffix -0 is zero", {"a", "x\t-0", 0}, PhraseRow{1, "x", "a"}},
        {"suffix 1001 is no number", {"a", "x\t1001", 1}, PhraseRow{1, "x\t1001", "a"}},
        {"long zero-padded suffix", {"a", "x\t0000000000000000000007", 7}, PhraseRow{7, "x", "a"}},
        {"integer 0 becomes 1", {"a", "x", 0}, PhraseRow{1, "x", "a"}},
        {"weight 1000 kept", {"a", "x", 1000}, PhraseRow{1000, "x", "a"}},
        {"surrogates joined",
         {"a\xED\xA0\xBD\xED\xB8\x80", "\xED\xA0\xBD\xED\xB8\x80!", 2},
         PhraseRow{2, "\xF0\x9F\x98\x80!", "a\xF0\x9F\x98\x80"}},
        {"lone surrogate kept", {"a", "\xED\xA0\xBDx", 2}, PhraseRow{2, "\xED\xA0\xBDx", "a"}},
        {"integer 1001", {"a", "x", 1001}, std::nullopt},
        {"negative integer", {"a", "x", -1}, std::nullopt},
        {"negative integer with a suffix", {"a", "x\t5", -1}, std::nullopt},
        {"comma in code", {"a,b", "x", 1}, std::nullopt},
        {"equals in code", {"a=b", "x", 1}, std::nullopt},
        {"line feed in code", {"a\nb", "x", 1}, std::nullopt},
        {"carriage return in code", {"a\rb", "x", 1}, std::nullopt},
        {"nul in code", {"a" + nul, "x", 1}, std::nullopt},
        {"empty code", {"", "x", 1}, std::nullopt},
        {"white-space code", {" \t\xE3\x80\x80", "x", 1}, std::nullopt},
        {"white-space text", {"a", " \xE3\x80\x80\xC2\xA0", 1}, std::nullopt},
        {"text only a weight", {"a", "\t3", 3}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.want) {
            EXPECT_EQ(parse_phrase_row(c.item), *c.want);
        } else {
            // A bad integer, code or text gives the same message, so only the case name in the
            // trace tells the refusals apart.
            EXPECT_EQ(reason_of([&] { (void)parse_phrase_row(c.item); }),
                      "invalid phrase dictionary row");
        }
    }
}

// A file to merge. The text counts only when no file of that name exists yet; otherwise the file
// on disk is used as it is.
struct Source {
    std::string name;
    std::string text;  // imported into a phrase dictionary
};

class PhraseMergeTest : public ::testing::Test {
protected:
    fs::path staging() const { return root_.path() / "staging"; }

    // Staging lies beside the source files, so a test can wipe it between cases and keep the
    // sources.
    void SetUp() override { fs::create_directories(staging()); }

    // Phrase dictionaries made from the texts; their stamps recorded.
    std::vector<fs::path> sources(const std::vector<Source>& list) {
        std::vector<fs::path> paths;
        for (const Source& s : list) {
            const fs::path path = root_.path() / s.name;
            // Skipping an existing file lets a case list the same path twice, or prepare a broken
            // file or a directory itself and pass "" here. It also means that a name used again
            // with a new text would keep the old content.
            if (!fs::exists(path)) {
                // Zero is accepted because an empty text imports no rows and still makes a
                // dictionary.
                EXPECT_GE(make_phrase_dictionary(path, s.text), 0) << s.name;
            }
            // Paths keep the order and repeats of the list, which the merge's first-met rule
            // depends on. The stamp is recorded once the file is complete, so any later edit
            // counts as a change.
            paths.push_back(path);
            (void)record_stamp(stamps_, path);
        }
        return paths;
    }

    TempRoot root_;
    StampMap stamps_;
};

TEST_F(PhraseMergeTest, MergesWhatTheManifestsEnabled) {
    struct Case {
        const char* name;
        std::vector<Source> sources;
        std::string result;  // "" for an empty path
        std::vector<PhraseItem> rows;
        std::vector<std::string> staged;  // files left in the staging directory
    };
    // Rows are the same when code and text agree, with CRLF and LF taken as equal, and the first
    // one met keeps its weight and bytes: 字 with 2 and then 1000 stays at 2. With two sources that
    // have no rows, the path comes back empty and only the text file remains in staging.
    const Case cases[] = {
        {"one source is staged without parsing its rows",
         {{"white.lexon", "\xE3\x80\x80,5=空白\n"}},
         "imported.lexon",
         {{"\xE3\x80\x80", "空白", 5}},
         {"imported.lexon"}},
        {"one source without rows is still staged",
         {{"empty.lexon", ""}},
         "imported.lexon",
         {},
         {"imported.lexon"}},
        {"the same file twice gives each row once",
         {{"a.lexon", "dz,1=北京市海淀区\nnh,2=你好\n"}, {"a.lexon", ""}},
         "merged.lexon",
         {{"dz", "北京市海淀区", 1}, {"nh", "你好", 2}},
         {"merged.lexon"}},
        {"a CRLF row and its LF twin keep the first met",
         {{"crlf.lexon", "k,5=\na\r\nb\n"}, {"lf.lexon", "k,7=\na\nb\nq,3=问\n"}},
         "merged.lexon",
         {{"k", "a\r\nb", 5}, {"q", "问", 3}},
         {"merged.lexon"}},
        {"a later weight never replaces the first",
         {{"low.lexon", "k,2=字\n"}, {"high.lexon", "k,1=字\t1000\n"}},
         "merged.lexon",
         {{"k", "字", 2}},
         {"merged.lexon"}},
        {"weight 1000 and texts with line breaks round-trip",
         {{"w.lexon", "top,1=最高\t1000\nml,4=\n第一行\n第二行\n"},
          {"v.lexon", "ml2,1=\n甲\n\t1000\n"}},
         "merged.lexon",
         {{"top", "最高", 1000}, {"ml", "第一行\n第二行", 4}, {"ml2", "甲\n", 1000}},
         {"merged.lexon"}},
        {"two sources without rows give nothing",
         {{"e1.lexon", ""}, {"e2.lexon", ""}},
         "",
         {},
         {"merged.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(staging());
        fs::create_directories(staging());
        const auto paths = sources(c.sources);
        const fs::path result = merge_phrase_dictionaries(paths, stamps_, staging());
        if (c.result.empty()) {
            EXPECT_TRUE(result.empty());
        } else {
            EXPECT_EQ(result, staging() / c.result);
            // Rows are compared in file order, so this also checks that the merge keeps the order
            // in which rows were first met.
            EXPECT_EQ(read_phrase_items(result), c.rows);
        }
        EXPECT_EQ(DictionaryTest::names_in(staging()), c.staged);
        // A lone source has to arrive byte for byte, not merely with equal rows.
        if (c.result == "imported.lexon") {
            EXPECT_EQ(read_file(result), read_file(paths.front()));
        }
    }
}

TEST_F(PhraseMergeTest, WritesTheMergedTextRecordByRecord) {
    // A directory where the import writes its result makes the import fail
    // and leaves the text it was given.
    fs::create_directories(staging() / "merged.lexon");
    // The second 最高 differs from the first only in weight, 9 against 1000, so it must be missing
    // from the merged text.
    const auto paths = sources({{"one.lexon", "top,1=最高\t1000\nml,4=\n上\n下\n"},
                                {"two.lexon", "top,9=最高\nr,3=回\r车\nnh,2=你好\n"}});
    EXPECT_EQ(reason_of([&] { (void)merge_phrase_dictionaries(paths, stamps_, staging()); }),
              "cannot rebuild merged phrase dictionary");
    // The text starts with a UTF-8 byte order mark. 回\r车 came in on one line but goes out in the
    // form that starts after "=", because it holds a carriage return.
    EXPECT_EQ(read_file(staging() / "merged.txt"),
              "\xEF\xBB\xBF"
              "top,1=最高\t1000\n"
              "ml,4=\n上\n下\n"
              "r,3=\n回\r车\n"
              "nh,2=你好\n");
    EXPECT_FALSE(fs::exists(staging() / "imported.lexon"));
}

TEST_F(PhraseMergeTest, FailsWithTheReasonOfTheFirstFault) {
    struct Case {
        const char* name;
        std::function<std::vector<fs::path>()> prepare;
        std::string reason;
    };
    // Each case spoils one thing and expects the message of the check that meets it. In the last
    // one the explicit length 14 covers the NUL and the line feed after it, which a plain C string
    // would lose.
    const Case cases[] = {
        {"an empty source",
         [&] {
             // Written before sources() runs, so the zero-byte file is found there and is not
             // replaced by an imported dictionary.
             write_file(root_.path() / "zero.lexon", "");
             return sources({{"zero.lexon", ""}, {"x.lexon", "a,1=甲\n"}});
         },
         "phrase snapshot exceeds file limits"},
        {"a directory",
         [&] {
             fs::create_directories(root_.path() / "dir.lexon");
             return sources({{"x.lexon", "a,1=甲\n"}, {"dir.lexon", ""}});
         },
         "phrase snapshot exceeds file limits"},
        {"a source over 64 MiB",
         [&] {
             const fs::path big = root_.path() / "big.lexon";
             write_file(big, "");
             // Growing the file by resizing puts it exactly one byte over the limit without
             // writing 64 MiB from the test.
             fs::resize_file(big, kSourceLimit + 1);
             return sources({{"big.lexon", ""}});
         },
         "phrase snapshot exceeds file limits"},
        {"a source changed after its stamp",
         [&] {
             auto paths = sources({{"x.lexon", "a,1=甲\n"}, {"y.lexon", "b,1=乙\n"}});
             // The stamp was recorded inside sources(), so these added bytes make the file differ
             // from it.
             write_file(paths[1], read_file(paths[1]) + "more");
             return paths;
         },
         "phrase file unavailable or changed during capture"},
        {"a single source that is no phrase dictionary",
         [&] {
             write_file(root_.path() / "junk.lexon", "not a dictionary");
             return sources({{"junk.lexon", ""}});
         },
         "cannot open phrase dictionary"},
        {"a row the merged text cannot carry",
         [&] {
             // This white-space code is accepted when its file is the only source; the second
             // source is what makes the rows be parsed and refused.
             return sources({{"x.lexon", "a,1=甲\n"}, {"white.lexon", "\xE3\x80\x80,5=空\n"}});
         },
         "invalid phrase dictionary row"},
        {"a row that reads back as another",
         [&] {
             // Cut at its NUL the text ends in TAB 1000, which the engine
             // then reads as weight 1000 rather than 5.
             return sources(
                 {{"x.lexon", "a,1=甲\n"}, {"t.lexon", std::string("b,5=乙\t1000\0\n", 14)}});
         },
         "merged phrase dictionary did not round-trip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(staging());
        fs::create_directories(staging());
        // Each case then holds only the stamps its own prepare step records.
        stamps_.clear();
        const auto paths = c.prepare();
        const std::string reason =
            reason_of([&] { (void)merge_phrase_dictionaries(paths, stamps_, staging()); });
        EXPECT_EQ(reason, c.reason);
    }
}

TEST_F(PhraseMergeTest, AFileRewrittenWhileItIsReadFailsItsCapture) {
    const auto paths = sources({{"x.lexon", "a,1=甲\n"}, {"y.lexon", "b,1=乙\n"}});
    bool rewritten = false;
    const auto rewrite = [&] {
        // The merge may call the hook more than once; the guard keeps the change to the first
        // call.
        if (rewritten) return;
        rewritten = true;
        // Only the file's times move and its bytes stay, so the capture must fail on the stamp and
        // not on content.
        DictionaryTest::set_mtime(paths[0], 1000);
    };
    EXPECT_EQ(
        reason_of([&] { (void)merge_phrase_dictionaries(paths, stamps_, staging(), rewrite); }),
        "phrase file unavailable or changed during capture");
}

TEST(PhraseRecord, WritesTheWeightAndLineBreaksAsTheImportReadsThem) {
    struct Case {
        const char* name;
        PhraseRow row;
        std::string want;
    };
    // Weight 1000 is written as integer 1 plus a TAB 1000 suffix, which reads back as 1000 because
    // an integer below 2 gives way to the suffix. A text with a line feed or carriage return
    // starts on the line after "=". With both, "a\n" at 1000 becomes "k,1=\na\n\t1000\n".
    const Case cases[] = {
        {"plain", {7, "北京", "bj"}, "bj,7=北京\n"},
        {"weight 1000", {1000, "北京", "bj"}, "bj,1=北京\t1000\n"},
        {"line feed", {3, "a\nb", "k"}, "k,3=\na\nb\n"},
        {"carriage return", {3, "a\rb", "k"}, "k,3=\na\rb\n"},
        {"line feed and 1000", {1000, "a\n", "k"}, "k,1=\na\n\t1000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(phrase_record(c.row), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux::PhraseMerge
