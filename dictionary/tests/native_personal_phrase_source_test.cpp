/*
 * Tests how personal phrase files become a mapping for the engine, first by calling the build
 * directly, then through the source that repeats it. A build reads the manifests under the user's
 * directory, stages copies or a merged dictionary in a temporary directory, and returns a mapping
 * whose staging handle keeps that directory alive. The source builds once in its constructor,
 * offers the result through pending() until it is acknowledged, and rebuilds from a delayed check
 * when the files have changed. Most source tests run the checks by hand on a manual executor; the
 * last ones use a real worker thread, and the final one a live engine session.
 */
#include "dictionary/native_personal_phrase_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/native_serial_worker.h"
#include "dictionary/tests/phrase_test_files.h"
#include "dictionary/tests/user_dictionary_data_root.h"
#include "tests/support/deadline_factor.h"

namespace Tesselink::Linux {
namespace {

using DictionaryTest::make_phrase_dictionary;
using DictionaryTest::manifest_text;
using DictionaryTest::ManualExecutor;
using DictionaryTest::PhraseItem;
using DictionaryTest::read_file;
using DictionaryTest::read_phrase_items;
using DictionaryTest::TempRoot;
using DictionaryTest::write_file;
using input_engine::ZyNativePersonalPhrases;
namespace fs = std::filesystem;

constexpr std::int32_t kDefault = input_engine::kDefaultPhraseDictionaryType;
constexpr std::int32_t kSystemDefault = input_engine::kSystemDefaultPhraseDictionaryType;
constexpr std::int32_t kMerged = input_engine::kMergedPhraseDictionaryType;
// Compared with the complete captured output, so a line printed twice fails just as a missing one
// does.
constexpr std::string_view kFailedLine =
    "Native Host: personal phrase files unavailable; previous mapping retained\n";

// Lays out a user directory and an installed engine directory side by side under one temporary
// root, and runs builds on them.
class PersonalPhrasesTest : public ::testing::Test {
protected:
    fs::path dict() const { return root_.path() / "dict"; }
    fs::path engine_dir() const { return root_.path() / "engine"; }
    fs::path phrase_dir(std::string_view name = "Phrase") const { return dict() / name; }

    // Only the engine directory is made up front. The user's directory appears when a test writes
    // into it, so builds are also tried without one.
    void SetUp() override { fs::create_directories(engine_dir()); }

    void manifest(const std::string& text, std::string_view dir = "Phrase") {
        write_file(phrase_dir(dir) / PersonalPhrases::kManifestName, text);
    }
    // A phrase dictionary of one row under `dir`.
    fs::path dictionary(const std::string& name, const std::string& row,
                        std::string_view dir = "Phrase") {
        const fs::path path = phrase_dir(dir) / name;
        fs::create_directories(path.parent_path());
        // The helper returns the number of rows written. A row is code, position and text:
        // "dz,1=甲乙" reads back as the item {"dz", "甲乙", 1}.
        EXPECT_EQ(make_phrase_dictionary(path, row + "\n"), 1) << name;
        return path;
    }

    // The build, or the reason it threw.
    std::shared_ptr<ZyNativePersonalPhrases> build(std::string* reason = nullptr) {
        // Starting empty makes the stamps describe this build alone, whatever an earlier one in
        // the same test had seen.
        stamps_.clear();
        try {
            return PersonalPhrases::build_personal_phrases(dict(), engine_dir(), stamps_);
        } catch (const std::runtime_error& error) {
            // Written only on failure; after a success the caller's string keeps what it held.
            // Exceptions of other types are not caught and fail the test.
            if (reason) *reason = error.what();
        }
        return nullptr;
    }

    // The rows of every dictionary of the mapping, in order.
    static std::vector<std::vector<PhraseItem>> rows_of(const ZyNativePersonalPhrases& mapping) {
        // Reads the files behind the mapping at the time of the call, so the mapping has to be
        // alive still, or its staged files may be gone.
        std::vector<std::vector<PhraseItem>> rows;
        for (const auto& d : mapping.dictionaries) rows.push_back(read_phrase_items(d.path));
        return rows;
    }

    TempRoot root_;
    StampMap stamps_;
};

TEST_F(PersonalPhrasesTest, ManifestRulesDecideWhichDictionariesAreMerged) {
    // A case either gives the expected rows or a reason for failure. The number of rows also tells
    // how many dictionaries were merged, since each dictionary written below holds a single row.
    struct Case {
        const char* name;
        std::string phrase_manifest;    // "" for none
        std::string special_manifest;   // "" for none
        std::vector<std::string> rows;  // of the merged dictionary, in order; "-" for none
        std::string reason;             // of a failed build
    };
    // The longest identifier that is accepted and the first that is not.
    const std::string guid_128(128, 'g');
    const std::string guid_129(129, 'g');
    // Each dictionary has a code of its own, so the codes read back show which files were used and
    // in which order. GUID V exists only under a versioned name, so reading "v2" proves the
    // fallback. With Count=0 a group that is present is ignored.
    const Case cases[] = {
        {"no manifests", "", "", {"-"}, ""},
        {"count 0", manifest_text("Count=0", {{"GUID=A"}}), "", {"-"}, ""},
        {"one enabled group", manifest_text({{"GUID=A"}}), "", {"a"}, ""},
        {"Enable 0 is skipped", manifest_text({{"GUID=A", "Enable=0"}, {"GUID=B"}}), "", {"b"}, ""},
        {"the word true reads as 0",
         manifest_text({{"GUID=A", "Enable=true"}, {"GUID=B"}}),
         "",
         {"b"},
         ""},
        {"Enable 1 is used", manifest_text({{"GUID=A", "Enable=1"}}), "", {"a"}, ""},
        {"two groups merge in manifest order",
         manifest_text({{"GUID=B"}, {"GUID=A"}}),
         "",
         {"b", "a"},
         ""},
        {"both manifests merge, Phrase first",
         manifest_text({{"GUID=B"}}),
         manifest_text({{"GUID=S"}}),
         {"b", "s"},
         ""},
        {"versioned name when the plain one is missing",
         manifest_text({{"GUID=V", "Ver=2"}}),
         "",
         {"v2"},
         ""},
        {"SPPhrase- name in SPPhrase", "", manifest_text({{"GUID=T"}}), {"t"}, ""},
        {"a GUID of 128 characters", manifest_text({{"GUID=" + guid_128}}), "", {"long"}, ""},
        {"no Count", "[Info]\n[Dict1]\nGUID=A\n", "", {}, "invalid phrase manifest"},
        {"Count not a number",
         manifest_text("Count=two", {{"GUID=A"}}),
         "",
         {},
         "invalid phrase manifest"},
        {"Count negative", manifest_text("Count=-1", {}), "", {}, "invalid phrase manifest"},
        {"Count 1025", manifest_text("Count=1025", {}), "", {}, "invalid phrase manifest"},
        {"not an INI document", std::string("\0\0\0", 3), "", {}, "invalid phrase manifest"},
        {"a GUID with a full stop",
         manifest_text({{"GUID=a.b"}}),
         "",
         {},
         "invalid phrase dictionary identifier"},
        {"a GUID of 129 characters",
         manifest_text({{"GUID=" + guid_129}}),
         "",
         {},
         "invalid phrase dictionary identifier"},
        {"an empty Ver",
         manifest_text({{"GUID=A", "Ver="}}),
         "",
         {},
         "invalid phrase dictionary identifier"},
        {"no GUID", manifest_text({{"Ver=1"}}), "", {}, "invalid phrase dictionary identifier"},
        {"SPPhrase- name in Phrase",
         manifest_text({{"GUID=T"}}),
         "",
         {},
         "enabled phrase dictionary is missing"},
        {"a missing dictionary",
         manifest_text({{"GUID=Z"}}),
         "",
         {},
         "enabled phrase dictionary is missing"},
    };
    dictionary("Phrase-A.lexon", "a,1=甲");
    dictionary("Phrase-B.lexon", "b,1=乙");
    dictionary("Phrase-V-v2.lexon", "v2,1=二");
    dictionary("Phrase-" + guid_128 + ".lexon", "long,1=长");
    dictionary("Phrase-S.lexon", "s,1=丙", "SPPhrase");
    dictionary("SPPhrase-T.lexon", "t,1=丁", "SPPhrase");
    // Puts the SPPhrase- name into the Phrase directory as well. Its case there must then fail
    // because the prefix does not count in that directory, not because the file is absent.
    fs::copy_file(phrase_dir("SPPhrase") / "SPPhrase-T.lexon", phrase_dir() / "SPPhrase-T.lexon");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one directory, so the manifests of the previous one have to go. Removing
        // a file that does not exist is not an error.
        fs::remove(phrase_dir() / PersonalPhrases::kManifestName);
        fs::remove(phrase_dir("SPPhrase") / PersonalPhrases::kManifestName);
        if (!c.phrase_manifest.empty()) manifest(c.phrase_manifest);
        if (!c.special_manifest.empty()) manifest(c.special_manifest, "SPPhrase");
        std::string reason;
        const auto mapping = build(&reason);
        // Checked for successful cases too, where it must have stayed empty.
        EXPECT_EQ(reason, c.reason);
        if (!c.reason.empty()) continue;
        ASSERT_TRUE(mapping);
        // Nothing enabled is a valid result: a mapping without dictionaries and without a staging
        // directory, not a null one.
        if (c.rows == std::vector<std::string>{"-"}) {
            EXPECT_TRUE(mapping->dictionaries.empty());
            EXPECT_FALSE(mapping->staging);
            continue;
        }
        ASSERT_EQ(mapping->dictionaries.size(), 1u);
        EXPECT_EQ(mapping->dictionaries[0].type, kMerged);
        // A single dictionary is staged as imported.lexon; two or more are combined into
        // merged.lexon.
        EXPECT_EQ(fs::path(mapping->dictionaries[0].path).filename(),
                  c.rows.size() == 1 ? "imported.lexon" : "merged.lexon");
        std::vector<std::string> codes;
        for (const auto& item : read_phrase_items(mapping->dictionaries[0].path))
            codes.push_back(item.code);
        EXPECT_EQ(codes, c.rows);
        EXPECT_TRUE(mapping->staging);
    }
}

TEST_F(PersonalPhrasesTest, SixtyFiveEnabledGroupsAreTooMany) {
    // The groups all name the same dictionary, and repeats still count one by one towards the
    // limit.
    std::vector<std::vector<std::string>> groups(65, {"GUID=A"});
    // Disabling one leaves 64 of the 65 groups enabled, which is still allowed.
    groups[3] = {"GUID=A", "Enable=0"};
    dictionary("Phrase-A.lexon", "a,1=甲");
    manifest(manifest_text(std::vector(groups.begin(), groups.begin() + 65)));
    std::string reason;
    EXPECT_TRUE(build(&reason));  // one of them is disabled: 64 enabled
    EXPECT_EQ(reason, "");
    // Now 66 groups with 65 enabled, one over the limit. The disabled group does not count.
    groups.push_back({"GUID=A"});
    manifest(manifest_text(groups));
    EXPECT_FALSE(build(&reason));
    EXPECT_EQ(reason, "too many enabled phrase dictionaries");
}

TEST_F(PersonalPhrasesTest, DefaultsComeInTheirOrderWithTheirTypes) {
    // The flags choose which files exist. The order of the expected list matters: default, system
    // default, then the merged personal phrases.
    struct Case {
        const char* name;
        bool user_default, installed_default, system_default, personal;
        std::vector<std::pair<std::string, std::int32_t>> want;  // file names and types
    };
    const Case cases[] = {
        {"nothing", false, false, false, false, {}},
        {"installed defaults only",
         false,
         true,
         true,
         false,
         {{"spec2phrase_v0.3.lexon", kDefault}, {"spec2default.lexon", kSystemDefault}}},
        {"the user default replaces the installed one",
         true,
         true,
         true,
         true,
         {{"spec2phrase.lexon", kDefault},
          {"spec2default.lexon", kSystemDefault},
          {"imported.lexon", kMerged}}},
        {"the user default alone", true, false, false, false, {{"spec2phrase.lexon", kDefault}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both trees are rebuilt for each case, as a default left over from the case before would
        // change the result.
        fs::remove_all(dict());
        fs::remove_all(engine_dir());
        fs::create_directories(engine_dir());
        if (c.user_default) {
            ASSERT_EQ(make_phrase_dictionary(dict() / "Cate" / "spec2phrase.lexon", "u,1=用\n"), 1);
        }
        if (c.installed_default) {
            ASSERT_EQ(make_phrase_dictionary(engine_dir() / "spec2phrase_v0.3.lexon", "i,1=装\n"),
                      1);
        }
        if (c.system_default) {
            ASSERT_EQ(make_phrase_dictionary(engine_dir() / "spec2default.lexon", "d,1=默\n"), 1);
        }
        if (c.personal) {
            dictionary("Phrase-A.lexon", "a,1=甲");
            manifest(manifest_text({{"GUID=A"}}));
        }
        const auto mapping = build();
        ASSERT_TRUE(mapping);
        std::vector<std::pair<std::string, std::int32_t>> got;
        for (const auto& d : mapping->dictionaries)
            got.emplace_back(fs::path(d.path).filename().string(), d.type);
        EXPECT_EQ(got, c.want);
        // A staging directory exists exactly when something of the user's was taken in; installed
        // defaults alone need none.
        EXPECT_EQ(static_cast<bool>(mapping->staging), c.user_default || c.personal);
        for (const auto& d : mapping->dictionaries) {
            // Staged copies live outside the user's directories; installed ones are used in place.
            const bool staged =
                fs::path(d.path).parent_path().filename().string().starts_with("tesselink-pp-");
            // The type does not settle it: spec2phrase.lexon and spec2phrase_v0.3.lexon are both
            // kDefault, but the first is the user's and staged, the second installed and used
            // where it lies.
            EXPECT_EQ(staged, d.type != kSystemDefault && !d.path.ends_with("_v0.3.lexon"))
                << d.path;
        }
    }
}

TEST_F(PersonalPhrasesTest, UnusableDefaultsFailTheBuild) {
    // A directory where the file should be. It must fail the build and not pass for a default that
    // is not installed.
    fs::create_directories(engine_dir() / "spec2default.lexon");
    std::string reason;
    EXPECT_FALSE(build(&reason));
    EXPECT_EQ(reason, "invalid default phrase dictionary");
    // Cleared so that the next failure can come only from the user's default.
    fs::remove_all(engine_dir() / "spec2default.lexon");
    write_file(dict() / "Cate" / "spec2phrase.lexon", "not a phrase dictionary");
    EXPECT_FALSE(build(&reason));
    EXPECT_EQ(reason, "cannot open phrase dictionary");
}

// Both names exist and the manifest gives no Ver. The plain name wins, and the file passed over
// leaves no trace in the stamps.
TEST_F(PersonalPhrasesTest, TheFirstCandidateIsUsedAndTheSecondNeverStamped) {
    const fs::path first = dictionary("Phrase-A.lexon", "a,1=甲");
    const fs::path second = dictionary("Phrase-A-v1.lexon", "b,1=乙");
    manifest(manifest_text({{"GUID=A"}}));
    const auto mapping = build();
    ASSERT_TRUE(mapping);
    EXPECT_EQ(read_phrase_items(mapping->dictionaries.at(0).path),
              (std::vector<PhraseItem>{{"a", "甲", 1}}));
    EXPECT_TRUE(stamps_.contains(first));
    EXPECT_FALSE(stamps_.contains(second));
}

TEST_F(PersonalPhrasesTest, TheStagingDirectoryGoesWithTheLastHandle) {
    dictionary("Phrase-A.lexon", "a,1=甲");
    manifest(manifest_text({{"GUID=A"}}));
    auto mapping = build();
    ASSERT_TRUE(mapping);
    const fs::path staged = fs::path(mapping->dictionaries.at(0).path).parent_path();
    ASSERT_TRUE(fs::exists(staged));
    // A second owner of the staging directory. Dropping the mapping below must not delete the
    // files while this handle remains.
    auto staging = mapping->staging;
    mapping.reset();
    EXPECT_TRUE(fs::exists(staged));
    // The phrases stay readable from the staged copy after the user's file goes.
    fs::remove(phrase_dir() / "Phrase-A.lexon");
    EXPECT_EQ(DictionaryTest::names_in(staged), std::vector<std::string>{"imported.lexon"});
    staging.reset();
    // Checked at once: the directory is removed as the last handle is released, with no later
    // cleanup step.
    EXPECT_FALSE(fs::exists(staged));
}

// The source over a manual executor: each run_next is one check.
class PhraseSourceTest : public PersonalPhrasesTest {
protected:
    void start(std::function<void()> between_chunks = {}) {
        // Captured around the constructor because the first build runs inside it, and may already
        // print.
        testing::internal::CaptureStderr();
        source_ = std::make_unique<NativePersonalPhraseSource>(
            dict(), engine_dir(), executor_.post(), [this] { ++wakes_; },
            std::move(between_chunks));
        printed_ += testing::internal::GetCapturedStderr();
    }
    // Runs one check; what it printed goes to printed_.
    void check() {
        testing::internal::CaptureStderr();
        // False would mean that nothing was queued, that is, that the source had stopped
        // scheduling its checks.
        EXPECT_TRUE(executor_.run_next());
        printed_ += testing::internal::GetCapturedStderr();
    }
    // Empties the buffer as it reads, so each call reports what was printed since the one before.
    std::string take_printed() { return std::exchange(printed_, ""); }

    // Declared before the source, and so destroyed after it.
    ManualExecutor executor_;
    std::unique_ptr<NativePersonalPhraseSource> source_;
    // A plain int is enough: the manual executor runs its tasks on the test's own thread.
    int wakes_ = 0;
    std::string printed_;
};

TEST_F(PhraseSourceTest, TheFirstMappingIsBuiltAtOnceAndChecksFollowEvery500Ms) {
    dictionary("Phrase-A.lexon", "dz,1=北京市海淀区");
    manifest(manifest_text({{"GUID=A"}}));
    start();
    const auto first = source_->pending();
    ASSERT_TRUE(first);
    EXPECT_EQ(rows_of(*first), (std::vector<std::vector<PhraseItem>>{{{"dz", "北京市海淀区", 1}}}));
    // The mapping built by the constructor is simply there to be fetched; wakes are for those that
    // come later.
    EXPECT_EQ(wakes_, 0);
    EXPECT_EQ(executor_.delays(),
              std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500)});
    source_->acknowledge(first, true);
    EXPECT_FALSE(source_->pending());
    check();  // nothing changed
    EXPECT_FALSE(source_->pending());
    EXPECT_EQ(wakes_, 0);
    // A check that finds nothing new still queues the next one, and just one.
    EXPECT_EQ(executor_.queued(), 1u);
    EXPECT_EQ(take_printed(), "");
}

TEST_F(PhraseSourceTest, TouchingAFileGivesANewMapping) {
    const fs::path file = dictionary("Phrase-A.lexon", "dz,1=北京市海淀区");
    manifest(manifest_text({{"GUID=A"}}));
    start();
    const auto first = source_->pending();
    ASSERT_TRUE(first);
    source_->acknowledge(first, true);
    // Changes the time and leaves the content as it was. The stamp alone is enough for a rebuild,
    // hence equal rows further down.
    DictionaryTest::set_mtime(file, 1234);
    check();
    const auto second = source_->pending();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    // Each build stages into a place of its own, so files that the engine may still have open from
    // the first mapping are not written over.
    EXPECT_NE(second->dictionaries.at(0).path, first->dictionaries.at(0).path);
    EXPECT_EQ(rows_of(*second), rows_of(*first));
    EXPECT_EQ(wakes_, 1);
}

TEST_F(PhraseSourceTest, RemovingTheManifestPublishesAMappingWithoutThePhrases) {
    dictionary("Phrase-A.lexon", "dz,1=北京市海淀区");
    manifest(manifest_text({{"GUID=A"}}));
    start();
    source_->acknowledge(source_->pending(), true);
    // A file that disappears is a change as well. The outcome is a non-null mapping with no
    // dictionaries, which lets the engine drop the old phrases; null would mean that there is
    // nothing to take.
    fs::remove(phrase_dir() / PersonalPhrases::kManifestName);
    check();
    const auto after = source_->pending();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->dictionaries.empty());
    EXPECT_EQ(wakes_, 1);
}

TEST_F(PhraseSourceTest, ABusyEngineKeepsItPendingUntilANewerBuildReplacesIt) {
    const fs::path file = dictionary("Phrase-A.lexon", "dz,1=北京市海淀区");
    manifest(manifest_text({{"GUID=A"}}));
    start();
    const auto first = source_->pending();
    ASSERT_TRUE(first);
    check();  // not acknowledged: the engine was busy
    // The very same mapping: an unchanged check does not rebuild what is still waiting.
    EXPECT_EQ(source_->pending(), first);
    DictionaryTest::set_mtime(file, 99);
    check();
    const auto second = source_->pending();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    source_->acknowledge(first, true);  // the older answer changes nothing
    // Answers are matched by the mapping they name, so a late one cannot retire the newer offer.
    EXPECT_EQ(source_->pending(), second);
    source_->acknowledge(second, true);
    EXPECT_FALSE(source_->pending());
}

TEST_F(PhraseSourceTest, AFailedBuildPrintsOnceAndWaitsForAChange) {
    // This manifest has no Count, which makes the build throw. The source has to survive that in
    // its constructor.
    manifest("[Info]\n[Dict1]\nGUID=A\n");
    start();
    EXPECT_FALSE(source_->pending());
    EXPECT_EQ(take_printed(), kFailedLine);
    // Two checks over the same unusable files must not repeat the message.
    check();
    check();
    EXPECT_EQ(take_printed(), "");
    EXPECT_FALSE(source_->pending());
    dictionary("Phrase-A.lexon", "a,1=甲");
    manifest(manifest_text({{"GUID=A"}}));
    check();
    EXPECT_TRUE(source_->pending());
    // The failed first build did not wake anyone; the one wake belongs to the mapping that was
    // built after the repair.
    EXPECT_EQ(wakes_, 1);
    EXPECT_EQ(take_printed(), "");
}

TEST_F(PhraseSourceTest, AFileRewrittenWhileItIsCapturedIsBuiltAgainSilently) {
    const fs::path file = dictionary("Phrase-A.lexon", "a,1=甲");
    manifest(manifest_text({{"GUID=A"}}));
    // Captures: the manifest, then the dictionary; the second one sees the rewrite.
    int captures = 0;
    // The callback runs between captures, here on the test's thread. On its second call it moves
    // the dictionary's time, so the stamp taken before no longer fits. Later checks go on
    // counting, but the value 2 comes up once.
    start([&] {
        if (++captures == 2) DictionaryTest::set_mtime(file, 4321);
    });
    EXPECT_GE(captures, 2);
    // The build is dropped without an offer or a message, as a file in the middle of being
    // rewritten is no fault of the user's data.
    EXPECT_FALSE(source_->pending());
    EXPECT_EQ(take_printed(), "");
    // The test changes nothing more before this check; the rebuild has to follow from the dropped
    // attempt.
    check();
    const auto rebuilt = source_->pending();
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rows_of(*rebuilt), (std::vector<std::vector<PhraseItem>>{{{"a", "甲", 1}}}));
    EXPECT_EQ(wakes_, 1);
    EXPECT_EQ(take_printed(), "");
}

TEST_F(PhraseSourceTest, ChecksEndOnceTheSourceIsGone) {
    dictionary("Phrase-A.lexon", "a,1=甲");
    manifest(manifest_text({{"GUID=A"}}));
    start();
    auto pending = source_->pending();
    ASSERT_TRUE(pending);
    const fs::path staged = fs::path(pending->dictionaries.at(0).path).parent_path();
    // The test lets go of its own handle first, so that what keeps the staged files alive
    // afterwards is the queued check.
    pending.reset();
    source_.reset();
    EXPECT_TRUE(fs::exists(staged));  // the queued check still holds the state
    check();
    // The check that outlived its source ran without queueing another, and released the last hold
    // on the staged files.
    EXPECT_EQ(executor_.queued(), 0u);
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_EQ(wakes_, 0);
}

TEST_F(PersonalPhrasesTest, OnTheSerialWorkerAChangeIsPublishedAndWoken) {
    const fs::path file = dictionary("Phrase-A.lexon", "a,1=甲");
    manifest(manifest_text({{"GUID=A"}}));
    // Declared before the source, so the source is gone by the time the worker is destroyed.
    Ohos::NativeSerialWorker worker;
    DictionaryTest::WakeCounter wakes;
    auto source = std::make_unique<NativePersonalPhraseSource>(
        dict(), engine_dir(),
        [&worker](std::chrono::milliseconds delay, std::function<void()> task) {
            return worker.post_after(delay.count(), std::move(task));
        },
        wakes.callback());
    const auto first = source->pending();
    ASSERT_TRUE(first);
    source->acknowledge(first, true);
    ASSERT_EQ(make_phrase_dictionary(file, "a,1=甲\nb,2=乙\n"), 2);
    // The first mapping caused no wake, so the first one to arrive announces the rewritten file.
    ASSERT_TRUE(wakes.wait_beyond(0));
    const auto second = source->pending();
    ASSERT_TRUE(second);
    EXPECT_EQ(read_phrase_items(second->dictionaries.at(0).path),
              (std::vector<PhraseItem>{{"a", "甲", 1}, {"b", "乙", 2}}));
    source.reset();  // while checks are queued on the worker
}

// A one-time gate another thread waits at; opened at the latest when it goes,
// so that a failed test never leaves the worker waiting.
class Gate {
public:
    // Hands out a copy of the shared future, so the waiting side needs no reference to the gate
    // itself.
    [[nodiscard]] std::shared_future<void> opened() const { return opened_; }
    void open() {
        // The exchange lets one caller through. Setting the value of a promise twice would throw,
        // and the destructor opens the gate again after an explicit open().
        if (!open_.exchange(true)) promise_.set_value();
    }
    ~Gate() { open(); }

private:
    std::promise<void> promise_;
    // Initialised from promise_, which therefore has to be declared above it.
    std::shared_future<void> opened_ = promise_.get_future().share();
    std::atomic<bool> open_{false};
};

// The loop thread types while the worker builds the next mapping: it sees the
// phrases it has until it swaps the new mapping in, and the new ones right
// after; the mapping it let go is freed on the worker, not on the loop thread.
TEST_F(PersonalPhrasesTest, TypingSeesTheOldPhrasesUntilTheSwapAndTheOldMappingGoesOnTheWorker) {
    // An upper limit for waits that normally end quickly, stretched by the test environment's
    // factor.
    const auto patience = std::chrono::seconds(20) * Testing::deadline_factor();
    const fs::path file = dictionary("Phrase-A.lexon", "dz,1=甲乙");
    manifest(manifest_text({{"GUID=A"}}));
    UserDictionaryTest::UserDictionaryDataRoot engine_root;
    const auto session = engine_root.make_session();
    ASSERT_TRUE(session->initialize());
    // Types "dz" and returns the text of the first candidate, or an empty string if there is none.
    // The reset clears the input, so each call starts afresh.
    const auto first_candidate = [&] {
        EXPECT_TRUE(session->process_key('d', 0));
        EXPECT_TRUE(session->process_key('z', 0));
        const auto list = session->candidates(0, 8);
        session->reset();
        return list.empty() ? std::string() : list.front().text;
    };

    // These three stand before the worker because its tasks use them; they must outlive it.
    DictionaryTest::WakeCounter wakes;
    std::atomic<bool> armed{false};
    std::promise<void> entered;
    Ohos::NativeSerialWorker worker;
    // The gates come after the worker, so they are destroyed before it. An assertion that leaves
    // the test early thereby opens them, and the worker can finish.
    Gate release;  // the build, blocked at its first file capture once armed
    Gate hold;     // the worker, held up by a task of the test
    auto source = std::make_unique<NativePersonalPhraseSource>(
        dict(), engine_dir(),
        [&worker](std::chrono::milliseconds delay, std::function<void()> task) {
            return worker.post_after(delay.count(), std::move(task));
        },
        wakes.callback(),
        [&armed, &entered, released = release.opened()] {
            // Unarmed, the callback lets a build pass, as it must for the one in the constructor.
            // Armed, it blocks a single time: the exchange disarms it, and entered is set just
            // once.
            if (!armed.exchange(false)) return;
            entered.set_value();
            released.wait();
        });

    auto first = source->pending();
    ASSERT_TRUE(first && first->phrases);
    ASSERT_EQ(session->replace_personal_phrases(first), Engine::PersonalPhrasesUpdate::applied);
    source->acknowledge(first, true);
    EXPECT_EQ(first_candidate(), "甲乙");
    // Watches the first mapping without keeping it alive; whether it has expired tells when the
    // last owner let go.
    const std::weak_ptr<const ZyNativePersonalPhrases> first_held = first;
    const fs::path first_staged = fs::path(first->dictionaries.at(0).path).parent_path();
    first.reset();

    // Armed before the file changes, otherwise a check could pick up the change and run past the
    // callback unblocked.
    armed.store(true);
    const fs::path beside = file.string() + ".new";
    ASSERT_EQ(make_phrase_dictionary(beside, "dz,1=丙丁\n"), 1);
    // Written under another name and renamed over the original, so the worker never meets a
    // half-written dictionary.
    fs::rename(beside, file);
    // From here on the build is known to be stopped in the middle, which makes the next lookup a
    // true test of typing during a build.
    ASSERT_EQ(entered.get_future().wait_for(patience), std::future_status::ready);
    EXPECT_EQ(first_candidate(), "甲乙");  // while the worker reads the new files
    release.open();
    ASSERT_TRUE(wakes.wait_beyond(0));
    auto second = source->pending();
    ASSERT_TRUE(second && second->phrases);
    // Publishing a mapping leaves the session alone; its candidates change only through
    // replace_personal_phrases().
    EXPECT_EQ(first_candidate(), "甲乙");  // built, not yet taken

    // With the worker held up, what the loop thread lets go cannot be freed
    // behind its back.
    ASSERT_TRUE(worker.post_after(0, [held = hold.opened()] { held.wait(); }));
    ASSERT_EQ(session->replace_personal_phrases(second), Engine::PersonalPhrasesUpdate::applied);
    source->acknowledge(second, true);
    second.reset();
    EXPECT_EQ(first_candidate(), "丙丁");
    // The session has swapped and the test has dropped its handles, yet the old mapping lives: its
    // release is waiting on the worker that is being held.
    EXPECT_FALSE(first_held.expired());
    EXPECT_TRUE(fs::exists(first_staged));
    hold.open();
    // A last task on the worker: once it has run, the release queued earlier has run too. The
    // promise is shared because the test may give up waiting and leave before the task does.
    const auto drained = std::make_shared<std::promise<void>>();
    ASSERT_TRUE(worker.post_after(0, [drained] { drained->set_value(); }));
    ASSERT_EQ(drained->get_future().wait_for(patience), std::future_status::ready);
    EXPECT_TRUE(first_held.expired());
    // The staged directory of the first mapping goes with it, and the candidates, now from the
    // second, are not affected.
    EXPECT_FALSE(fs::exists(first_staged));
    EXPECT_EQ(first_candidate(), "丙丁");
    session->shutdown();
    source.reset();
}

}  // namespace
}  // namespace Tesselink::Linux
