/*
 * Checks how a category dictionary source turns a manifest into staged copies and republishes them
 * when files change. The first fixture calls the build directly in a temporary directory and looks
 * at staged contents, recorded stamps or the reason of a failure. The second drives the polling
 * source by hand through a manual executor, so that a change on disk, the next poll, the published
 * mapping and the wake count can be checked in turn. A last test repeats a change on a real
 * worker. Mappings own their staged directory, so tests hold one while they read its files.
 */
#include "dictionary/category_dictionary_source.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/native_serial_worker.h"
#include "dictionary/tests/phrase_test_files.h"

namespace Tesselink::Linux {
namespace {

using DictionaryTest::manifest_text;
using DictionaryTest::ManualExecutor;
using DictionaryTest::read_file;
using DictionaryTest::TempRoot;
using DictionaryTest::write_file;
using input_engine::ZyNativeCategoryDictionaries;
namespace fs = std::filesystem;
namespace Cat = CategoryDictionaries;

constexpr std::string_view kFailedPrefix = "Native Host: category dictionary preparation failed: ";

class CategoryDictionariesTest : public ::testing::Test {
protected:
    fs::path dict() const { return root_.path() / "dict"; }

    void manifest(const std::string& text, std::string_view dir = "Cate") {
        write_file(dict() / dir / Cat::kManifestName, text);
    }
    // A category file whose bytes name it; the source only copies them.
    fs::path file(const std::string& guid, const std::string& version = "1",
                  std::string_view dir = "Cate") {
        // Has to match the name built from a group's GUID and Ver; a group without Ver finds
        // version 1.
        const fs::path path = dict() / dir / ("Cate-" + guid + "-v" + version + ".lexon");
        write_file(path, "category " + guid + " " + version);
        return path;
    }

    // Returns null with the message in `reason` when the build throws a runtime_error; other
    // exceptions reach the test framework. `stamps_` is cleared first, so it holds only what this
    // build consulted.
    std::shared_ptr<ZyNativeCategoryDictionaries> build(std::string* reason = nullptr) {
        stamps_.clear();
        try {
            return Cat::build_category_dictionaries(dict(), stamps_);
        } catch (const std::runtime_error& error) {
            if (reason) *reason = error.what();
        }
        return nullptr;
    }

    // The staged files' contents, in order.
    static std::vector<std::string> contents(const ZyNativeCategoryDictionaries& mapping) {
        std::vector<std::string> out;
        for (const auto& f : mapping.files) out.push_back(read_file(f));
        return out;
    }

    TempRoot root_;
    StampMap stamps_;
};

// Each row rewrites the manifest over the same three files. A row with an empty reason must build
// and stage exactly `want`, in that order; other rows must throw with that text.
TEST_F(CategoryDictionariesTest, ManifestRulesDecideWhatIsStaged) {
    struct Case {
        const char* name;
        std::string manifest;
        std::vector<std::string> want;  // contents of the staged files
        std::string reason;
    };
    // Neighbouring cases pin the limits: a Count of 64 passes and 65 fails, a missing file is
    // skipped unless LocalImport is true, and the oversized manifest is 512 × 1024 + 1 bytes. A
    // Count that is not a number gives an empty mapping, whereas an absent or negative one fails.
    const Case cases[] = {
        {"one group", manifest_text({{"GUID=A"}}), {"category A 1"}, ""},
        {"manifest order",
         manifest_text({{"GUID=B"}, {"GUID=A"}}),
         {"category B 1", "category A 1"},
         ""},
        {"Ver names the file", manifest_text({{"GUID=A", "Ver=2"}}), {"category A 2"}, ""},
        {"Type 0", manifest_text({{"GUID=A", "Type=0"}}), {"category A 1"}, ""},
        {"Type 1 is ignored",
         manifest_text({{"GUID=A", "Type=1"}, {"GUID=B"}}),
         {"category B 1"},
         ""},
        {"an unparsable Type is ignored",
         manifest_text({{"GUID=A", "Type=x"}, {"GUID=B"}}),
         {"category B 1"},
         ""},
        {"Enable true is used here",
         manifest_text({{"GUID=A", "Enable=true"}}),
         {"category A 1"},
         ""},
        {"Enable false is skipped",
         manifest_text({{"GUID=A", "Enable=False"}, {"GUID=B"}}),
         {"category B 1"},
         ""},
        {"Enable 0 is skipped", manifest_text({{"GUID=A", "Enable=0"}}), {}, ""},
        {"the same GUID twice is staged once",
         manifest_text({{"GUID=A"}, {"GUID=B"}, {"GUID=A"}}),
         {"category A 1", "category B 1"},
         ""},
        {"a missing file is skipped",
         manifest_text({{"GUID=Z"}, {"GUID=A"}}),
         {"category A 1"},
         ""},
        {"a missing file with LocalImport false",
         manifest_text({{"GUID=Z", "LocalImport=0"}}),
         {},
         ""},
        {"Count not a number gives no groups", manifest_text("Count=many", {{"GUID=A"}}), {}, ""},
        {"Count 64, one file",
         manifest_text(std::vector<std::vector<std::string>>(64, {"GUID=A"})),
         {"category A 1"},
         ""},
        {"a missing file with LocalImport true",
         manifest_text({{"GUID=Z", "LocalImport=1"}}),
         {},
         "invalid category dictionary file"},
        {"Count 65", manifest_text("Count=65", {}), {}, "invalid category manifest"},
        {"no Count", "[Dict1]\nGUID=A\n", {}, "invalid category manifest"},
        {"Count negative", manifest_text("Count=-2", {}), {}, "invalid category manifest"},
        {"a GUID with a slash",
         manifest_text({{"GUID=../A"}}),
         {},
         "invalid category dictionary identifier"},
        {"a Ver with a full stop",
         manifest_text({{"GUID=A", "Ver=1.0"}}),
         {},
         "invalid category dictionary identifier"},
        {"a manifest over 512 KiB",
         std::string(524289, '#'),
         {},
         "category file unavailable or changed during capture"},
    };
    // No file exists for GUID Z, which the missing-file rows rely on.
    file("A");
    file("A", "2");
    file("B");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manifest(c.manifest);
        std::string reason;
        const auto mapping = build(&reason);
        EXPECT_EQ(reason, c.reason);
        if (!c.reason.empty()) continue;
        ASSERT_TRUE(mapping);
        EXPECT_EQ(contents(*mapping), c.want);
        // An empty result holds no staging directory.
        EXPECT_EQ(static_cast<bool>(mapping->staging), !c.want.empty());
        for (std::size_t i = 0; i < mapping->files.size(); ++i) {
            // Staged copies are named by position, 0.lexon, 1.lexon, and not after their source.
            EXPECT_EQ(fs::path(mapping->files[i]).filename(), std::to_string(i) + ".lexon");
            EXPECT_TRUE(fs::path(mapping->files[i])
                            .parent_path()
                            .filename()
                            .string()
                            .starts_with("tesselink-category-"));
        }
    }
}

// The search order is Cate, Engine/cate, cate. A directory's marker is stamped as it is consulted,
// so the recorded markers show that the search stopped at the first manifest.
TEST_F(CategoryDictionariesTest, TheFirstDirectoryWithAManifestIsRead) {
    struct Case {
        const char* name;
        std::vector<std::string> manifests;  // directories holding one
        std::string want;                    // the file staged; "" for none
        std::vector<std::string> markers;    // directories whose marker is stamped
    };
    const Case cases[] = {
        {"none", {}, "", {"Cate", "Engine/cate", "cate"}},
        {"cate only", {"cate"}, "category A cate", {"Cate", "Engine/cate", "cate"}},
        {"Engine/cate before cate",
         {"Engine/cate", "cate"},
         "category A Engine/cate",
         {"Cate", "Engine/cate"}},
        {"Cate before cate", {"Cate", "cate"}, "category A Cate", {"Cate"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the manifests of the row before, which could otherwise win the search.
        fs::remove_all(dict());
        for (const auto& dir : c.manifests) {
            manifest(manifest_text({{"GUID=A"}}), dir);
            // The content names its directory, so the staged copy tells which one was read.
            write_file(dict() / dir / "Cate-A-v1.lexon", "category A " + dir);
        }
        const auto mapping = build();
        ASSERT_TRUE(mapping);
        EXPECT_EQ(contents(*mapping),
                  c.want.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.want});
        std::vector<std::string> markers;
        for (const std::string dir : {"Cate", "Engine/cate", "cate"})
            if (stamps_.contains(dict() / dir / Cat::kMarkerName)) markers.push_back(dir);
        EXPECT_EQ(markers, c.markers);
    }
}

// A file that is present but unusable fails the whole build, even beside the valid A and without
// LocalImport; a missing one would only be skipped.
TEST_F(CategoryDictionariesTest, ALinkOrAnEmptyFileIsNoCategoryDictionary) {
    const fs::path target = file("A");
    fs::create_symlink(target, dict() / "Cate" / "Cate-L-v1.lexon");
    write_file(dict() / "Cate" / "Cate-E-v1.lexon", "");
    fs::create_directories(dict() / "Cate" / "Cate-D-v1.lexon");
    for (const char* guid : {"L", "E", "D"}) {
        SCOPED_TRACE(guid);
        manifest(manifest_text({{"GUID=A"}, {std::string("GUID=") + guid}}));
        std::string reason;
        EXPECT_FALSE(build(&reason));
        EXPECT_EQ(reason, "invalid category dictionary file");
    }
}

TEST_F(CategoryDictionariesTest, TheFileThatCrossesTheBuildBudgetFails) {
    // Four files of 64 MiB fill the 256 MiB budget exactly; one more byte crosses it.
    std::vector<std::vector<std::string>> groups;
    for (const char* guid : {"S1", "S2", "S3", "S4", "S5"}) {
        const fs::path path = dict() / "Cate" / (std::string("Cate-") + guid + "-v1.lexon");
        write_file(path, "x");
        // resize_file sets the size without the test having to produce 64 MiB of content; S5 stays
        // at one byte.
        fs::resize_file(path, std::string_view(guid) == "S5" ? 1 : Cat::kFileLimit);
        groups.push_back({std::string("GUID=") + guid});
    }
    manifest(manifest_text(std::vector(groups.begin(), groups.begin() + 4)));
    auto mapping = build();
    ASSERT_TRUE(mapping);
    EXPECT_EQ(mapping->files.size(), 4u);
    EXPECT_EQ(fs::file_size(mapping->files[3]), Cat::kFileLimit);
    // Drops the 256 MiB of staged copies before the second build makes its own.
    mapping.reset();
    manifest(manifest_text(groups));
    std::string reason;
    EXPECT_FALSE(build(&reason));
    EXPECT_EQ(reason, "category file unavailable or changed during capture");
}

// The content has 12 bytes, so a limit of 100 admits it and 5 does not. Moving the modification
// time then makes the same stamp stale although the bytes are unchanged. Size and stamp failures
// share one message.
TEST_F(CategoryDictionariesTest, ACaptureHoldsToTheRecordedStamp) {
    const fs::path path = file("A");
    const FileCapture::Stamp stamp = FileCapture::stamp_of(path);
    EXPECT_EQ(Cat::capture_category_file(path, stamp, 100), "category A 1");
    std::string reason;
    try {
        (void)Cat::capture_category_file(path, stamp, 5);
    } catch (const std::runtime_error& error) {
        reason = error.what();
    }
    EXPECT_EQ(reason, "category file unavailable or changed during capture");
    DictionaryTest::set_mtime(path, 77);
    // Without this, a second capture that did not throw would pass on the old text.
    reason.clear();
    try {
        (void)Cat::capture_category_file(path, stamp, 100);
    } catch (const std::runtime_error& error) {
        reason = error.what();
    }
    EXPECT_EQ(reason, "category file unavailable or changed during capture");
}

// The source over a manual executor: each run_next is one poll.
class CategorySourceTest : public CategoryDictionariesTest {
protected:
    // The first build runs inside the factory call, so a failure's message is caught here and not
    // in poll().
    void start() {
        testing::internal::CaptureStderr();
        getter_ =
            make_native_category_dictionary_source(dict(), executor_.post(), [this] { ++wakes_; });
        printed_ += testing::internal::GetCapturedStderr();
    }
    void poll() {
        testing::internal::CaptureStderr();
        EXPECT_TRUE(executor_.run_next());
        printed_ += testing::internal::GetCapturedStderr();
    }
    // Hands over the collected output and empties it, so each check sees only what was printed
    // since the last.
    std::string take_printed() { return std::exchange(printed_, ""); }

    ManualExecutor executor_;
    input_engine::CategoryDictionaryProvider getter_;
    int wakes_ = 0;
    std::string printed_;
};

// An absent manifest is no failure: the getter returns a mapping without files, where a failed
// build returns null.
TEST_F(CategorySourceTest, WithoutAManifestTheMappingHasNoFiles) {
    start();
    const auto mapping = getter_();
    ASSERT_TRUE(mapping);
    EXPECT_TRUE(mapping->files.empty());
    EXPECT_FALSE(mapping->staging);
    EXPECT_EQ(executor_.delays(),
              std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500)});
    poll();
    // The same pointer shows that the poll did not rebuild.
    EXPECT_EQ(getter_(), mapping);  // nothing changed
    EXPECT_EQ(wakes_, 0);
    EXPECT_EQ(take_printed(), "");
}

// The marker's stamp counts like that of any other consulted file. Touching it forces new staged
// copies, at new paths, though the contents are equal.
TEST_F(CategorySourceTest, TouchingTheMarkerPublishesANewMapping) {
    file("A");
    manifest(manifest_text({{"GUID=A"}}));
    write_file(dict() / "Cate" / Cat::kMarkerName, "");
    start();
    const auto first = getter_();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->files.size(), 1u);
    DictionaryTest::set_mtime(dict() / "Cate" / Cat::kMarkerName, 555);
    poll();
    const auto second = getter_();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_NE(second->files, first->files);
    EXPECT_EQ(contents(*second), contents(*first));
    EXPECT_EQ(wakes_, 1);
    // A marker that appears counts as a change too.
    write_file(dict() / "Engine/cate" / Cat::kMarkerName, "");
    poll();
    EXPECT_EQ(getter_(), second);  // Engine/cate was never consulted
    EXPECT_EQ(wakes_, 1);
}

// LocalImport makes the absent Z a failure. Its path was stamped all the same, so writing the file
// counts as a change and the next poll builds, publishes and wakes once.
TEST_F(CategorySourceTest, AFailedBuildPrintsItsReasonAndPublishesNothing) {
    manifest(manifest_text({{"GUID=Z", "LocalImport=true"}}));
    start();
    EXPECT_FALSE(getter_());
    EXPECT_EQ(take_printed(), std::string(kFailedPrefix) + "invalid category dictionary file\n");
    poll();
    EXPECT_EQ(take_printed(), "");  // not retried while nothing changed
    file("Z");
    poll();
    const auto mapping = getter_();
    ASSERT_TRUE(mapping);
    EXPECT_EQ(contents(*mapping), std::vector<std::string>{"category Z 1"});
    EXPECT_EQ(wakes_, 1);
}

// The getter holds the last reference to the mapping, so dropping it removes the staged directory
// at once. The poll already queued still runs, but finds the getter gone and posts no successor.
TEST_F(CategorySourceTest, PollsEndOnceTheGetterIsGone) {
    file("A");
    manifest(manifest_text({{"GUID=A"}}));
    start();
    // Copies only the path; the test's reference to the mapping is released at the end of the
    // statement.
    const fs::path staged = fs::path(getter_()->files.at(0)).parent_path();
    getter_ = nullptr;
    EXPECT_FALSE(fs::exists(staged));
    poll();
    EXPECT_EQ(executor_.queued(), 0u);
}

TEST_F(CategoryDictionariesTest, OnTheSerialWorkerAChangeIsPublishedAndWoken) {
    file("A");
    manifest(manifest_text({{"GUID=A"}}));
    Ohos::NativeSerialWorker worker;
    DictionaryTest::WakeCounter wakes;
    auto getter = make_native_category_dictionary_source(
        dict(),
        [&worker](std::chrono::milliseconds delay, std::function<void()> task) {
            return worker.post_after(delay.count(), std::move(task));
        },
        wakes.callback());
    const auto first = getter();
    ASSERT_TRUE(first);
    // Written aside and renamed into place, so that a poll on the worker sees the old file or the
    // new one, never half of it.
    write_file(dict() / "Cate" / "replacement", "changed category");
    fs::rename(dict() / "Cate" / "replacement", dict() / "Cate" / "Cate-A-v1.lexon");
    // Returns once the wake count exceeds 0; waiting comes before the read because polling runs on
    // another thread.
    ASSERT_TRUE(wakes.wait_beyond(0));
    const auto second = getter();
    ASSERT_TRUE(second);
    EXPECT_EQ(contents(*second), std::vector<std::string>{"changed category"});
    getter = nullptr;  // while a poll is queued on the worker
}

}  // namespace
}  // namespace Tesselink::Linux
