// Staging of whole requests over a data root written by our engine: every
// failure code, the shape of the outcome, keep-going refusals at every
// question, and the staged files loaded by a fresh engine session.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dictionary/synced_text.h"
#include "dictionary/tests/user_dictionary_data_root.h"
#include "dictionary/user_dictionary_readers.h"
#include "dictionary/user_dictionary_staging.h"
#include "engine/native_dictionary_records.h"

namespace Tesselink::Linux::UserDictionary {
namespace {

namespace fs = std::filesystem;
using UserDictionaryTest::CountingKeepGoing;
using UserDictionaryTest::UserDictionaryDataRoot;
using UserDictionaryTest::write_dictionary;

const KeepGoing kAlways = [] { return true; };

// Uses the lookup's result unchecked, so the type must have a row. Cases about unknown types
// therefore write the number out instead of calling this.
const UserDictionaryTypeInfo& row_of(std::int32_t type) {
    return *find_user_dictionary_type(type);
}

// Pairs the text with the snapshot name of the type's own row, so name and type agree. A case that
// needs a mismatch builds its OwnerEntry by hand.
OwnerEntry entry_of(std::int32_t type, std::string text) {
    return {type, std::string(row_of(type).snapshot_name), std::move(text)};
}

// Takes the mapping by value and returns the changed copy; the caller has to assign the result.
std::vector<UserDictionaryFile> without(std::vector<UserDictionaryFile> mapping,
                                        std::int32_t type) {
    std::erase_if(mapping, [type](const UserDictionaryFile& f) { return f.type == type; });
    return mapping;
}

// The text a reader gives for a file, as staging would export it.
std::string exported_text(const fs::path& path, std::int32_t type) {
    // A failed read is recorded with EXPECT, because gtest's fatal ASSERT macros cannot be used in
    // a function that returns a value. The function then goes on and formats whatever the map
    // holds.
    EntryMap entries;
    EXPECT_TRUE(export_dictionary_file(path, row_of(type), entries, kAlways)) << path;
    return format_synced_text(entries, row_of(type).plain_entries != 0);
}

// The fields stand in the order of stage_request's parameters, and the tests fill them by position
// in brace lists. A field inserted in the middle would shift those lists.
struct Request {
    fs::path install_dir;
    fs::path user_root;
    fs::path stage_dir;
    std::vector<UserDictionaryFile> mapping;
    std::vector<OwnerEntry> entries;
    KeepGoing keep_going = kAlways;
    bool clear_pinyin = false;
};

// One filled root for every case that starts from it unchanged.
const UserDictionaryDataRoot& filled_root() {
    // Built at first use and shared from then on. It is handed out as const because each Scene
    // copies it, so a change here would leak into later cases.
    static const auto* root = [] {
        auto* made = new UserDictionaryDataRoot;  // lives to the end of the run
        made->fill();
        return made;
    }();
    return *root;
}

// A filled data root with the stage directory of one request.
struct Scene {
    // The plainest request: all dictionaries mapped, no entries and no clear. Cases start from
    // this and alter what they are about.
    [[nodiscard]] Request snapshot_request() const {
        return {root.install_dir(), root.root(), stage, root.mapping(), {}, kAlways, false};
    }
    // A staged file keeps its path relative to the root, now under the stage directory.
    [[nodiscard]] fs::path target_of(std::int32_t type) const {
        return stage / row_of(type).relative_path;
    }

    // `root` has to be declared before `stage`, whose initializer calls it; members are
    // initialized in the order of declaration.
    UserDictionaryDataRoot root{UserDictionaryDataRoot::CopyOf{}, filled_root()};
    fs::path stage = root.stage("generation-1");
};

StagingOutcome run(const Request& r) {
    return stage_request(r.install_dir, r.user_root, r.stage_dir, r.mapping, r.entries,
                         r.keep_going, r.clear_pinyin);
}

class Staging : public ::testing::Test {
protected:
    Request snapshot_request() const { return scene_.snapshot_request(); }
    fs::path target_of(std::int32_t type) const { return scene_.target_of(type); }

    // `scene_` must come first, since the two references below bind to its members. gtest makes a
    // new fixture object for each test, so tests do not see each other's changes to the disk.
    Scene scene_;
    UserDictionaryDataRoot& root_ = scene_.root;
    fs::path& stage_ = scene_.stage;
};

// One row per failure code (and the successes the codes border on); each row
// changes the request or the disk of a fresh root.
TEST(StagingRequests, EndWithTheirCodes) {
    const std::string new_english = "mouse\t0\n";
    // `setup` runs on a fresh scene and its snapshot request just before staging. `error` is
    // compared whole, including the parts after a colon.
    struct Case {
        const char* name;
        std::function<void(Scene&, Request&)> setup;
        std::string error;  // empty: staging succeeds
    };
    // Makes a setup that changes the source file in the middle of its copy. The change hides in
    // the keep-going predicate, which is asked during copying, and the appearance of the target
    // shows that the copy has begun. The flag sits behind a shared pointer so that copies of the
    // predicate share it and the change happens once.
    const auto grow_on_copy = [](std::int32_t type, std::function<void(const fs::path&)> change) {
        return [type, change](Scene& t, Request& r) {
            const fs::path source = t.root.path_of(type);
            const fs::path target = t.target_of(type);
            auto done = std::make_shared<bool>(false);
            r.keep_going = [source, target, change, done] {
                // The first question after the target was created comes
                // before the first block is read.
                if (!*done && fs::exists(target)) {
                    *done = true;
                    change(source);
                }
                return true;
            };
        };
    };
    const Case cases[] = {
        {"keep-going missing", [](Scene&, Request& r) { r.keep_going = {}; },
         "INVALID_OWNER_STAGE"},
        {"keep-going false", [](Scene&, Request& r) { r.keep_going = [] { return false; }; },
         "INVALID_OWNER_STAGE"},
        {"relative install directory", [](Scene&, Request& r) { r.install_dir = "install"; },
         "INVALID_OWNER_STAGE"},
        {"relative stage", [](Scene&, Request& r) { r.stage_dir = "sync/g"; },
         "INVALID_OWNER_STAGE"},
        {"a stage spelled with a trailing slash and a dot",
         [](Scene& t, Request& r) { r.stage_dir = t.stage.string() + "/./"; }, ""},
        {"stage outside the root",
         [](Scene& t, Request& r) { r.stage_dir = t.root.base() / "elsewhere"; },
         "INVALID_OWNER_STAGE"},
        {"mapping of an unknown type",
         [](Scene& t, Request& r) {
             r.mapping.push_back({0x01000003, t.root.engine_dir() / "pycore.lexon"});
         },
         "INVALID_ACTUAL_MAPPING"},
        {"a type mapped twice", [](Scene&, Request& r) { r.mapping.push_back(r.mapping.front()); },
         "INVALID_ACTUAL_MAPPING"},
        {"a mapped path outside both roots",
         [](Scene& t, Request& r) { r.mapping[2].path = t.root.base() / "bhuser_v0.1.lexon"; },
         "INVALID_ACTUAL_MAPPING"},
        {"a mapped path in the install directory",
         [](Scene& t, Request& r) {
             // The install directory counts as an allowed place for a mapped file, unlike the base
             // directory in the row before. The mapping follows the type table: index 2 is stroke
             // and index 4 is website.
             r.mapping[4].path = t.root.install_dir() / "dict/website_v0.1.lexon";
         },
         ""},
        {"an entry of an unknown type",
         [](Scene&, Request& r) {
             r.entries = {{0x01000003, "x.txt", "a\tb\t1\n"}};
         },
         "INVALID_INCOMING_ENTRY"},
        {"the pinyin name for English",
         [](Scene&, Request& r) {
             // The name belongs to the pinyin row, and type and name must come from the same one.
             // The text alone would not be the reason for the refusal.
             r.entries = {{kEnglishType, "pyuser.lexon__.txt", "a\t0\n"}};
         },
         "INVALID_INCOMING_ENTRY"},
        {"two entries of one type",
         [&](Scene&, Request& r) {
             // Both entries are well formed; the repeated type is what is refused.
             r.entries = {entry_of(kEnglishType, new_english), entry_of(kEnglishType, "b\t0\n")};
         },
         "INVALID_INCOMING_ENTRY"},
        {"an entry that yields no entry",
         [](Scene&, Request& r) { r.entries = {entry_of(kEnglishType, "\n")}; },
         "INVALID_INCOMING_ENTRY"},
        {"a clear with entries",
         [&](Scene&, Request& r) {
             // The text would not pass as an English entry, yet the code is the one for the clear.
             // So the conflict between a clear and entries is found before the entries are looked
             // at.
             r.clear_pinyin = true;
             r.entries = {entry_of(kEnglishType, "not even checked")};
         },
         "PINYIN_USER_DICTIONARY_NOT_MAPPED"},
        {"a clear without a mapped pinyin dictionary",
         [](Scene&, Request& r) {
             r.clear_pinyin = true;
             r.mapping = without(r.mapping, kPinyinType);
         },
         "PINYIN_USER_DICTIONARY_NOT_MAPPED"},
        {"a stage that cannot be made",
         [](Scene& t, Request&) {
             // The stage lies below "sync", so a plain file of that name keeps its directories
             // from being made.
             fs::create_directories(t.root.root());
             std::ofstream(t.root.root() / "sync") << "a file";
         },
         "STAGE_UNAVAILABLE"},
        {"a target's folder that is a file",
         [](Scene& t, Request&) {
             // Here the stage itself exists and the folder inside it is blocked; both kinds of
             // obstacle end with the same code.
             fs::create_directories(t.stage);
             std::ofstream(t.stage / "dict") << "a file";
         },
         "STAGE_UNAVAILABLE"},
        {"a source that cannot be looked at",
         [&](Scene& t, Request& r) {
             // With no mapping the root's own file is looked for. A plain file in the middle of
             // its path is a different error from a missing file, so staging must stop here rather
             // than go on to the installed seeds.
             r.mapping.clear();
             r.entries = {entry_of(kEnglishType, new_english)};
             fs::remove_all(t.root.root() / "dict");
             std::ofstream(t.root.root() / "dict") << "a file, so dict/Engine is no path";
         },
         "MAPPED_METADATA_FAILED"},
        {"a mapped file that vanished",
         [](Scene& t, Request&) { fs::remove(t.root.path_of(kStrokeType)); },
         "ACTUAL_MAPPING_MISSING"},
        {"a target that already exists",
         [](Scene& t, Request&) {
             // A stage and a folder that exist already are accepted, since the code is that of the
             // copy. The target file itself has to be new and is not overwritten.
             fs::create_directories(t.target_of(kEnglishType).parent_path());
             std::ofstream(t.target_of(kEnglishType)) << "there first";
         },
         "STABLE_COPY_FAILED"},
        {"a source that grows during the copy",
         grow_on_copy(kEnglishType,
                      [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }),
         "STABLE_COPY_FAILED"},
        {"a source that shrinks during the copy",
         grow_on_copy(kEnglishType, [](const fs::path& p) { fs::resize_file(p, 8); }),
         "STABLE_COPY_FAILED"},
        {"a source replaced during the copy",
         grow_on_copy(kEnglishType,
                      [](const fs::path& p) {
                          // The replacement has the same bytes and the same length, so comparing
                          // contents or size would not notice it. The file at the path is
                          // nevertheless another one, and that alone must fail the copy.
                          fs::copy_file(p, p.string() + ".new");
                          fs::rename(p.string() + ".new", p);
                      }),
         "STABLE_COPY_FAILED"},
        {"a source that is not a regular file",
         [](Scene& t, Request&) {
             // A directory passes as something that exists, so the mapping check lets it through
             // and the copy is what refuses it.
             fs::remove(t.root.path_of(kMailType));
             fs::create_directory(t.root.path_of(kMailType));
         },
         "STABLE_COPY_FAILED"},
        {"no seed anywhere",
         [&](Scene& t, Request& r) {
             // Takes away all three sources one after another: the mapping, the file in the root
             // and the installed seed.
             r.mapping = without(r.mapping, kEnglishType);
             r.entries = {entry_of(kEnglishType, new_english)};
             fs::remove(t.root.path_of(kEnglishType));
             fs::remove(t.root.install_dir() / "dict/enuser.lexon");
         },
         "STABLE_COPY_FAILED"},
        {"a seed that is a link out of the install directory",
         [&](Scene& t, Request& r) {
             r.mapping = without(r.mapping, kEnglishType);
             r.entries = {entry_of(kEnglishType, new_english)};
             fs::remove(t.root.path_of(kEnglishType));
             // The link leads to a perfectly good dictionary, so the refusal rests on where the
             // seed really lies and not on its contents.
             const fs::path seed = t.root.install_dir() / "dict/enuser.lexon";
             fs::rename(seed, t.root.base() / "enuser.lexon");
             fs::create_symlink(t.root.base() / "enuser.lexon", seed);
         },
         "STABLE_COPY_FAILED"},
        {"a wubi file the engine cannot build",
         [&](Scene& t, Request& r) {
             // Wubi needs no seed and would be built new in the stage. A directory that is not
             // empty at the target path keeps that file from being written.
             r.mapping = without(r.mapping, kWubiType);
             r.entries = {entry_of(kWubiType, "工\taaaa\t1\n")};
             fs::remove(t.root.path_of(kWubiType));
             fs::create_directories(t.target_of(kWubiType) / "in-the-way");
         },
         "WUBI_STAGE_FAILED"},
        {"a pinyin copy the engine cannot clear",
         [](Scene& t, Request& r) {
             r.clear_pinyin = true;
             // Copying does not look at the contents, so the file reaches the stage and fails only
             // when the engine has to clear it.
             std::ofstream(t.root.path_of(kPinyinType), std::ios::trunc) << "not a dictionary";
         },
         "PINYIN_CLEAR_VERIFICATION_FAILED"},
        {"a copy that cannot be read back",
         [](Scene& t, Request&) {
             // As with the clear, the bytes copy without trouble; reading the copy back for the
             // export is the step that fails.
             std::ofstream(t.root.path_of(kWebsiteType), std::ios::trunc) << "not a dictionary";
         },
         "INCOMPLETE_NATIVE_EXPORT"},
        {"entries for a copy the engine cannot open",
         [](Scene& t, Request& r) {
             // With entries for the type, the same kind of damage surfaces in the merge and not in
             // the export. 184549378 in the expected code is kStrokeType written in decimal.
             r.entries = {entry_of(kStrokeType, "乂\t丿丶\t3\n")};
             std::ofstream(t.root.path_of(kStrokeType), std::ios::trunc) << "not a dictionary";
         },
         "NATIVE_MERGE_OR_VERIFICATION_FAILED:type=184549378:STAGED_OPEN_FAILED"},
        {"a stage the validation refuses",
         [](Scene& t, Request& r) {
             // Open to the group after the flush: the last question before
             // the validation lets the fault in.
             r.keep_going = [stage = t.stage, sync = t.root.root() / "sync"] {
                 // Once the mail file, the last of the types, is in the stage, each further
                 // question sets the group bits again. The overload with an error code keeps
                 // `exists` from throwing while the path is still incomplete.
                 std::error_code ignored;
                 if (fs::exists(stage / "dict/Engine/mail_v0.1.lexon", ignored)) {
                     ::chmod(stage.c_str(), 0750);
                 }
                 return true;
             };
         },
         "PREPARATION_TICKET_FAILED:PRIVATE_STAGE_IDENTITY_FAILED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A scene for each row, because many setups delete or damage files that the next row needs
        // whole.
        Scene scene;
        Request r = scene.snapshot_request();
        c.setup(scene, r);
        const StagingOutcome outcome = run(r);
        EXPECT_EQ(outcome.error, c.error);
        // The three signs of success have to agree: `ok`, an empty error and a prepared handle
        // come together or not at all.
        EXPECT_EQ(outcome.ok, c.error.empty());
        EXPECT_EQ(outcome.prepared != nullptr, c.error.empty());
        if (c.error.starts_with("NATIVE_MERGE")) {
            // Types are worked through in table order and the merge stops at the first failure.
            // The stroke file that could not be opened is reported as a result with status 3 but
            // is not listed among the staged files.
            ASSERT_EQ(outcome.results.size(), 1U);
            EXPECT_EQ(outcome.results[0], (OwnerResult{kStrokeType, 3, 0, "STAGED_OPEN_FAILED"}));
            EXPECT_EQ(outcome.staged_files.size(), 2U);  // pinyin and English before it
        }
    }
}

TEST(StagingSeeds, AreLookedForInTheirOrder) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> seeds;  // folder, what lies there
        std::string error;
    };
    // "good": the installed empty dictionary; "bad": bytes the engine refuses;
    // "dir": a directory in its place.
    const Case cases[] = {
        {"dict", {{"dict", "good"}, {"Tesselink/dict", "bad"}}, ""},
        {"Tesselink/dict before Tesselink/Dict",
         {{"Tesselink/dict", "bad"}, {"Tesselink/Dict", "good"}},
         "NATIVE_MERGE_OR_VERIFICATION_FAILED:type=100663299:STAGED_OPEN_FAILED"},
        {"Tesselink/Dict last", {{"Tesselink/Dict", "good"}}, ""},
        {"a directory is passed over", {{"dict", "dir"}, {"Tesselink/dict", "good"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserDictionaryDataRoot root;
        // Removes the seed that a root comes with, so that only the folders named in the case can
        // supply one.
        fs::remove(root.install_dir() / "dict/enuser.lexon");
        for (const auto& [folder, kind] : c.seeds) {
            const fs::path seed = root.install_dir() / folder / "enuser.lexon";
            fs::create_directories(seed.parent_path());
            if (kind == "good") {
                fs::copy_file(root.built("enuser.lexon"), seed);
            } else if (kind == "bad") {
                std::ofstream(seed) << "not a dictionary";
            } else {
                fs::create_directories(seed);
            }
        }
        // The root's own file would be used before any seed, so it has to go for the search to
        // reach the install directory.
        fs::remove(root.path_of(kEnglishType));
        // The mapping is empty, which leaves the search as the way to find a source. In the second
        // case the bad file comes first and its failure stands: a seed that is found is not
        // skipped in favour of a good one further on. A directory, in contrast, does not count as
        // found.
        const auto outcome =
            stage_request(root.install_dir(), root.root(), root.stage("g"), {},
                          {entry_of(kEnglishType, "mouse\t0\nkey\t0\n")}, kAlways, false);
        EXPECT_EQ(outcome.error, c.error);
        if (c.error.empty()) {
            // Status 0 with a count of 2 means both entries were added.
            EXPECT_EQ(outcome.results, (std::vector<OwnerResult>{{kEnglishType, 0, 2, ""}}));
            ASSERT_EQ(outcome.exports.size(), 1U);
            // The export is sorted, so "key" comes first although it was given last.
            EXPECT_EQ(outcome.exports[0], entry_of(kEnglishType, "key\t0\nmouse\t0\n"));
        }
    }
}

// The build lays the program beside "dict" with the empty user dictionaries
// it installs: a root without dictionaries stages every type from there.
TEST(StagingSeeds, TheBuildInstallsASeedForEveryTypeButWubi) {
    const char* build = std::getenv("TESSELINK_BUILD_DIR");
    // The path comes from the environment of the test run; without the variable the test fails
    // here instead of building a path from null.
    ASSERT_NE(build, nullptr);
    Testing::TempDir root("tl-empty-root");
    // Listed in the order of the type table, which is also the order of the exports, so the two
    // lists can be compared directly below.
    std::vector<OwnerEntry> entries = {entry_of(kPinyinType, "泥豪\tni'hao\t50\n"),
                                       entry_of(kEnglishType, "mouse\t0\n"),
                                       entry_of(kStrokeType, "乜\t乛乛\t50\n"),
                                       entry_of(kWubiType, "测试\tityi\t5\n"),
                                       entry_of(kWebsiteType, "www.new.example\t0\n"),
                                       entry_of(kMailType, "new@example.org\t0\n")};
    // The build directory is made absolute because a relative install directory is refused with
    // INVALID_OWNER_STAGE.
    const auto outcome = stage_request(fs::absolute(build), root.path(), root.path() / "stage", {},
                                       entries, kAlways, false);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.staged_files.size(), 6U);
    // Exports equal to the input also show that the seeds were empty: any word already in them
    // would appear here too.
    EXPECT_EQ(outcome.exports, entries);
    for (const auto& result : outcome.results) {
        EXPECT_EQ(result, (OwnerResult{result.type, 0, 1, ""}));
    }
}

TEST_F(Staging, UnseededTypesComeFromTheRootOrAreBuiltNew) {
    // Pinyin entries with no mapping: the root's own file is the source.
    auto outcome =
        run({root_.install_dir(),
             root_.root(),
             stage_,
             {},
             {entry_of(kPinyinType, "泥豪\tni'hao\t50\n"), entry_of(kWubiType, "测试\tityi\t5\n")},
             kAlways,
             false});
    // No mapping was given, so the request staged just the two types it has entries for, not all
    // six.
    ASSERT_TRUE(outcome.ok) << outcome.error;
    ASSERT_EQ(outcome.staged_files.size(), 2U);
    EXPECT_EQ(outcome.results,
              (std::vector<OwnerResult>{{kPinyinType, 0, 1, ""}, {kWubiType, 0, 1, ""}}));
    EntryMap pinyin;
    ASSERT_TRUE(
        export_dictionary_file(target_of(kPinyinType), row_of(kPinyinType), pinyin, kAlways));
    EXPECT_EQ(pinyin.size(), 5U);  // the four learned words and the new one

    // Wubi without a file anywhere is built new in the stage.
    fs::remove(root_.path_of(kWubiType));
    // A new stage for the second run, as "g2", because the first one already holds a wubi file and
    // an existing target is refused.
    outcome = run({root_.install_dir(),
                   root_.root(),
                   root_.stage("g2"),
                   {},
                   {entry_of(kWubiType, "测试\tityi\t5\n")},
                   kAlways,
                   false});
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.results, (std::vector<OwnerResult>{{kWubiType, 0, 1, ""}}));
    // The export has the one new entry and nothing else, so the built file started out empty.
    EXPECT_EQ(outcome.exports, (std::vector<OwnerEntry>{entry_of(kWubiType, "测试\tityi\t5\n")}));
}

TEST_F(Staging, OutcomesOfTheThreeActions) {
    // Nothing mapped, nothing given: a handle over nothing.
    auto outcome = run({root_.install_dir(), root_.root(), stage_, {}, {}, kAlways, false});
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_TRUE(outcome.staged_files.empty());
    EXPECT_TRUE(outcome.exports.empty());
    EXPECT_TRUE(outcome.results.empty());
    // An empty request still gives a handle; callers tell success from failure by it and must be
    // ready for one without dictionaries.
    ASSERT_NE(outcome.prepared, nullptr);
    EXPECT_TRUE(outcome.prepared->dictionaries.empty());
    EXPECT_EQ(outcome.error, "");

    // Entries that change nothing still stage and export their type.
    outcome =
        run({root_.install_dir(),
             root_.root(),
             root_.stage("g2"),
             root_.mapping(),
             {entry_of(kEnglishType, "keyboard\t0\n"), entry_of(kPinyinType, "你好\tni'hao\t1\n")},
             kAlways,
             false});
    ASSERT_TRUE(outcome.ok) << outcome.error;
    // Status 1 with a count of 0 stands for entries that were there already. Results follow the
    // type table, so pinyin comes first although English was given first.
    EXPECT_EQ(outcome.results,
              (std::vector<OwnerResult>{{kPinyinType, 1, 0, ""}, {kEnglishType, 1, 0, ""}}));
    EXPECT_EQ(outcome.staged_files.size(), 6U);
    ASSERT_EQ(outcome.exports.size(), 6U);
    // Index 1 is English in table order. The export must match the untouched original, since the
    // word given was already in it.
    EXPECT_EQ(outcome.exports[1],
              entry_of(kEnglishType, exported_text(root_.path_of(kEnglishType), kEnglishType)));

    // A clear: pinyin emptied, the others copied, no exports.
    outcome = run(
        {root_.install_dir(), root_.root(), root_.stage("g3"), root_.mapping(), {}, kAlways, true});
    ASSERT_TRUE(outcome.ok) << outcome.error;
    // The clear reports pinyin alone, with status 0 and a count of 0. The five other types are
    // staged without a result.
    EXPECT_EQ(outcome.results, (std::vector<OwnerResult>{{kPinyinType, 0, 0, ""}}));
    EXPECT_TRUE(outcome.exports.empty());
    ASSERT_EQ(outcome.staged_files.size(), 6U);
    // Staged files are also in table order: index 0 is the emptied pinyin file, and index 2 the
    // stroke file, which has to read like its original.
    EXPECT_EQ(exported_text(outcome.staged_files[0].path, kPinyinType), "");
    EXPECT_EQ(exported_text(outcome.staged_files[2].path, kStrokeType),
              exported_text(root_.path_of(kStrokeType), kStrokeType));

    // A mapped type without entries is staged and exported, never reported;
    // a mapped type whose export is empty is staged only.
    write_dictionary(root_.base() / "empty-mail.lexon", kMailType, {});
    fs::copy_file(root_.base() / "empty-mail.lexon", root_.path_of(kMailType),
                  fs::copy_options::overwrite_existing);
    outcome =
        run({root_.install_dir(),
             root_.root(),
             root_.stage("g4"),
             {{kStrokeType, root_.path_of(kStrokeType)}, {kMailType, root_.path_of(kMailType)}},
             {entry_of(kEnglishType, "mouse\t0\n")},
             kAlways,
             false});
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.results, (std::vector<OwnerResult>{{kEnglishType, 0, 1, ""}}));
    // Three files from two mapped types: English was not mapped, but its entry brings it in, and
    // its place in the table puts it before stroke and mail.
    ASSERT_EQ(outcome.staged_files.size(), 3U);
    EXPECT_EQ(outcome.staged_files[2].type, kMailType);
    // Mail is missing here because its export is empty. The count of exports can therefore be
    // smaller than the count of staged files, and the two lists must not be matched by index.
    ASSERT_EQ(outcome.exports.size(), 2U);
    EXPECT_EQ(outcome.exports[0].type, kEnglishType);
    EXPECT_EQ(outcome.exports[1].type, kStrokeType);
}

// A frequency of 0 is a valid entry for every type with codes; the stroke
// layout cannot hold it and keeps it as 1, which reads back as applied.
TEST_F(Staging, AnEntryOfFrequencyZeroAppliesForEveryCodedType) {
    struct Row {
        std::int32_t type;
        const char* text;
        const char* stored;  // the entry as the staged file exports it
    };
    // The stored form can differ from the text given. For stroke, the digits 1234 come back as
    // stroke characters and the frequency 0 as 1, while pinyin and wubi keep the 0.
    const Row rows[] = {
        {kPinyinType, "零频词\tling'pin'ci\t0\n", "零频词\tling'pin'ci\t0"},
        {kWubiType, "零频词\tfhyy\t0\n", "零频词\tfhyy\t0"},
        {kStrokeType, "零频词\t1234\t0\n", "零频词\t一丨'丿丶\t1"},
    };
    // Gives each row a stage directory of its own, since staging refuses targets that exist.
    int stage = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto outcome = run({root_.install_dir(),
                                  root_.root(),
                                  root_.stage("zero-" + std::to_string(stage++)),
                                  root_.mapping(),
                                  {entry_of(row.type, row.text)},
                                  kAlways,
                                  false});
        ASSERT_TRUE(outcome.ok) << outcome.error;
        // Stroke also reports 0 and 1 here: the raised frequency must not be taken for a failed
        // insert when the file is read again.
        EXPECT_EQ(outcome.results, (std::vector<OwnerResult>{{row.type, 0, 1, ""}}));
        const auto staged = std::find_if(outcome.staged_files.begin(), outcome.staged_files.end(),
                                         [&](const auto& file) { return file.type == row.type; });
        ASSERT_NE(staged, outcome.staged_files.end());
        const std::string exported = exported_text(staged->path, row.type);
        // Searches instead of comparing, because the staged file still holds the entries of the
        // filled root as well.
        EXPECT_NE(exported.find(row.stored), std::string::npos) << exported;
    }
}

// Questions of reading one file back: pinyin asks before it opens the file,
// per batch of 200 items, after closing, per line of its text and at the end;
// the other enumerated types per batch of 256 and at the end; stroke once.
std::uint64_t export_questions(const fs::path& path, std::int32_t type) {
    if (type == kStrokeType) {
        return 1;
    }
    if (type == kPinyinType) {
        PinyinDictionaryImage image;
        EXPECT_TRUE(export_pinyin_dictionary(path, image, kAlways)) << path;
        // A pinyin file without records takes a short way: there is no text to write or walk,
        // which leaves two questions.
        if (image.index_order.empty()) {
            return 2;
        }
        // Four items and four records make 1 + 1 + 1 + 4 + 1 = 8 questions. The items are counted
        // by the batch, rounded up, but the lines one by one, so the sum grows mainly with the
        // records.
        return 1 + (image.texts.size() + 199) / 200 + 1 + image.index_order.size() + 1;
    }
    EntryMap entries;
    EXPECT_TRUE(export_dictionary_file(path, row_of(type), entries, kAlways)) << path;
    // Rounds up to whole batches: 256 entries need one and 257 need two, and the closing question
    // comes on top. An empty file therefore still asks once.
    return (entries.size() + 255) / 256 + 1;
}

std::uint64_t entry_count(const fs::path& path, std::int32_t type) {
    EntryMap entries;
    EXPECT_TRUE(export_dictionary_file(path, row_of(type), entries, kAlways)) << path;
    return entries.size();
}

enum class Action { snapshot, clear, apply_one_new_entry_each };

// The questions a staging of the whole root asks, in order, with the code that
// a refusal at each one ends the staging with. `staged`: the stage of a whole
// run of the same request, for the questions of the final validation.
std::vector<std::string> expected_refusals(const UserDictionaryDataRoot& root, Action action,
                                           const fs::path& staged) {
    // The very first question comes before the stage is made, so a refusal there looks like an
    // invalid request.
    std::vector<std::string> codes{"INVALID_OWNER_STAGE"};
    // Appends one code for each of n questions in a row; the index in `codes` is the number of the
    // question less one.
    const auto add = [&codes](std::uint64_t n, const std::string& code) {
        codes.insert(codes.end(), n, code);
    };
    for (const auto& row : user_dictionary_types) {
        const fs::path original = root.path_of(row.type);
        // The finished file of the whole run. After a merge or a clear the staged file has another
        // number of entries than the original, so questions about reading it again must be counted
        // from this copy.
        const fs::path copy = staged / row.relative_path;
        add(1, "OWNER_RETIRED");
        // A copy asks before each read and write and once after the last read.
        const auto size = static_cast<std::uint64_t>(fs::file_size(original));
        // Blocks are 65,536 bytes, rounded up. A file of 100,000 bytes takes two, so two reads and
        // two writes, then the read that finds the end and the question after it: 2 * 2 + 2 = 6.
        add(2 * ((size + 65535) / 65536) + 2, "STABLE_COPY_FAILED");
        const std::string merge =
            "NATIVE_MERGE_OR_VERIFICATION_FAILED:type=" + std::to_string(row.type) + ":";
        const std::uint64_t before = entry_count(original, row.type);
        if (action == Action::snapshot) {
            add(export_questions(original, row.type), "INCOMPLETE_NATIVE_EXPORT");
        } else if (action == Action::clear) {
            if (row.type == kPinyinType) {
                // One question for the clear itself, then those of reading the emptied copy back.
                // All of them share one code, because a clear counts only once it has been
                // verified.
                add(1 + export_questions(copy, row.type), "PINYIN_CLEAR_VERIFICATION_FAILED");
            } else {
                // A clear treats the other types just like a snapshot: copied, then read back.
                add(export_questions(original, row.type), "INCOMPLETE_NATIVE_EXPORT");
            }
        } else if (row.type == kPinyinType) {
            // Read, insert the one change and ask once more, read again.
            add(export_questions(original, row.type) + 2 + export_questions(copy, row.type),
                merge + "PY_MERGE_OR_VERIFICATION_FAILED");
        } else if (row.type == kStrokeType) {
            // Reading a stroke file asks once, so reading, inserting and reading again come to one
            // question each, with a code of its own for every step.
            add(1, merge + "BH_LAYOUT_OR_COUNT_FAILED");
            add(1, merge + "STAGED_INSERT_FAILED");
            add(1, merge + "STAGED_FINAL_EXPORT_FAILED");
        } else {
            // The code carries how many entries the file has and how many had been exported when
            // the refusal came. Just one batch is spelled out below, so this holds while a type
            // has 1 to 256 entries in the filled root.
            const std::string enumeration =
                merge + "STAGED_ENUMERATION_FAILED:count=" + std::to_string(before);
            add(1, enumeration + ":exported=0");                          // before the only batch
            add(1, enumeration + ":exported=" + std::to_string(before));  // at the end
            if (row.type == kWubiType) {
                add(1, merge + "WUBI_OWNER_RETIRED");
                // Wubi is rebuilt, not added to: one question for each old entry, one for the new
                // entry and one more. A root with three words would ask five times.
                add(before + 1 + 1, merge + "WUBI_REBUILT_INSERT_FAILED");
            } else {
                add(1, merge + "STAGED_INSERT_FAILED");
            }
            // The merge ends by reading the changed file once more, which has one entry more than
            // before and can therefore need another batch.
            add(export_questions(copy, row.type), merge + "STAGED_FINAL_EXPORT_FAILED");
        }
        // Each type is flushed as soon as it is done; one more flush follows after the last type.
        add(1, "STAGE_FLUSH_FAILED");
    }
    add(1, "STAGE_FLUSH_FAILED");
    // The remaining questions belong to the validation that makes the handle. It puts its own
    // reason after this prefix: one question at the start, two for each file and one at the end.
    const std::string ticket = "PREPARATION_TICKET_FAILED:";
    add(1, ticket + "OWNER_RETIRED");
    for (const auto& row : user_dictionary_types) {
        const std::string type = std::to_string(row.type);
        add(1, ticket + "INVALID_PRIVATE_MAPPING");
        // Every file is still as staging read it back, so it is not read again.
        add(1, ticket + "PRIVATE_FILE_CHANGED_DURING_VALIDATION:type=" + type);
    }
    add(1, ticket + "PRIVATE_STAGE_CHANGED_DURING_VALIDATION");
    return codes;
}

const std::vector<OwnerEntry>& one_new_entry_each() {
    // Each entry has to be missing from the filled root. expected_refusals counts one insert per
    // type, and a word that was there already would not be a change.
    static const std::vector<OwnerEntry> entries = {entry_of(kPinyinType, "泥豪\tni'hao\t50\n"),
                                                    entry_of(kEnglishType, "mouse\t0\n"),
                                                    entry_of(kStrokeType, "乜\t乛乛\t50\n"),
                                                    entry_of(kWubiType, "测试\tityi\t5\n"),
                                                    entry_of(kWebsiteType, "www.new.example\t0\n"),
                                                    entry_of(kMailType, "new@example.org\t0\n")};
    return entries;
}

TEST_F(Staging, RefusalAtEveryQuestionEndsWithItsCodeAndTouchesNothingOutside) {
    const std::pair<Action, const char*> actions[] = {{Action::snapshot, "snapshot"},
                                                      {Action::clear, "clear"},
                                                      {Action::apply_one_new_entry_each, "apply"}};
    for (const auto& [action, name] : actions) {
        SCOPED_TRACE(name);
        CountingKeepGoing counting;
        Request r = snapshot_request();
        r.clear_pinyin = action == Action::clear;
        if (action == Action::apply_one_new_entry_each) {
            r.entries = one_new_entry_each();
        }
        // This stage is kept, because expected_refusals reads its finished files.
        r.stage_dir = root_.stage(std::string("whole-") + name);
        r.keep_going = counting.predicate();
        ASSERT_TRUE(run(r).ok);
        const std::vector<std::string> codes = expected_refusals(root_, action, r.stage_dir);
        // Has to stop the test: if the counts differed, the codes below would be compared with the
        // wrong questions, or the index would miss the question that was added.
        ASSERT_EQ(*counting.asked, codes.size());

        // Taken without the "sync" folder, where the refused runs leave their stages; everything
        // else in the root must be the same at the end.
        const auto before = root_.digests(root_.root() / "sync");
        for (std::uint64_t n = 1; n <= codes.size(); ++n) {
            SCOPED_TRACE(n);
            CountingKeepGoing refusing;
            refusing.refuse_at = n;
            // Each refusal gets its own stage name, since a run that stops half-way leaves files
            // there that the next one would trip over.
            r.stage_dir = root_.stage(std::string(name) + "-" + std::to_string(n));
            r.keep_going = refusing.predicate();
            const StagingOutcome outcome = run(r);
            EXPECT_FALSE(outcome.ok);
            EXPECT_EQ(outcome.error, codes[n - 1]);
            EXPECT_EQ(outcome.prepared, nullptr);
            // Question 1 is asked before the directory is made. From question 2 on it exists and a
            // failed run does not remove it, so cleaning up is left to the caller.
            EXPECT_EQ(fs::is_directory(r.stage_dir), n > 1);  // left where it is
            // A merge refused mid-way reports its type's failure as its last result.
            if (outcome.error.starts_with("NATIVE_MERGE_OR_VERIFICATION_FAILED:type=")) {
                // The last result must be the type that was refused, with status 3, and the whole
                // error is put together from its type and reason. Types finished before it can
                // stand ahead of it in the list.
                ASSERT_FALSE(outcome.results.empty());
                EXPECT_EQ(outcome.results.back().status, 3);
                EXPECT_EQ(outcome.error, "NATIVE_MERGE_OR_VERIFICATION_FAILED:type=" +
                                             std::to_string(outcome.results.back().type) + ":" +
                                             outcome.results.back().error);
            }
        }
        EXPECT_EQ(root_.digests(root_.root() / "sync"), before);
    }
}

TEST_F(Staging, SnapshotExportsWhatTheReadersGiveForTheOriginals) {
    const auto before = root_.digests();
    const StagingOutcome outcome = run(snapshot_request());
    ASSERT_TRUE(outcome.ok) << outcome.error;
    ASSERT_EQ(outcome.staged_files.size(), 6U);
    ASSERT_EQ(outcome.exports.size(), 6U);
    // The type table gives the order for both lists, so one index serves the table, the staged
    // files and the exports.
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& row = user_dictionary_types[i];
        SCOPED_TRACE(row.snapshot_name);
        EXPECT_EQ(outcome.staged_files[i].type, row.type);
        EXPECT_EQ(outcome.staged_files[i].path, target_of(row.type));
        EXPECT_EQ(outcome.exports[i],
                  entry_of(row.type, exported_text(root_.path_of(row.type), row.type)));
        // Staged files are for their owner alone, mode 0600, whatever the originals allow. The
        // mask limits the comparison to the nine permission bits.
        EXPECT_EQ(fs::status(target_of(row.type)).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    // The directory is 0700. The validation insists on this: a stage opened to 0750 is refused in
    // the table of failure codes.
    EXPECT_EQ(fs::status(stage_).permissions() & fs::perms::all, fs::perms::owner_all);
    // Only the staged files remain in the stage.
    std::vector<fs::path> files;
    // Directories are passed over, so six means that no temporary file or pinyin text was left
    // beside the dictionaries.
    for (const auto& entry : fs::recursive_directory_iterator(stage_)) {
        if (!entry.is_directory()) {
            files.push_back(entry.path());
        }
    }
    EXPECT_EQ(files.size(), 6U);
    // Nothing outside the stage was written.
    auto after = root_.digests();
    // The stage lies inside the root, so its files are taken out of the second listing before the
    // two are compared.
    std::erase_if(after, [this](const auto& e) { return e.first.starts_with(stage_.string()); });
    EXPECT_EQ(after, before);
}

TEST_F(Staging, AppliedStageLoadsInAFreshSessionThatOffersTheNewWords) {
    const auto before = root_.digests();
    Request r = snapshot_request();
    r.entries = {entry_of(kPinyinType, "泥豪\tni'hao\t500\n"),
                 entry_of(kEnglishType, "mouse\t0\n"),
                 entry_of(kStrokeType, "乜\t乛乛\t50\n"),
                 entry_of(kWubiType, "测试\tityi\t5\n"),
                 entry_of(kWebsiteType, "www.new.example\t0\n"),
                 entry_of(kMailType, "new@example.org\t0\n")};
    const StagingOutcome outcome = run(r);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    ASSERT_EQ(outcome.results.size(), 6U);
    for (std::size_t i = 0; i < 6; ++i) {
        // Status 0 and a count of 1 for all six types, in the order of the table: every entry was
        // new and was added.
        EXPECT_EQ(outcome.results[i], (OwnerResult{user_dictionary_types[i].type, 0, 1, ""}));
    }
    // Applying entries must leave the live files alone just as a snapshot does; the new words are
    // in the stage only.
    auto after = root_.digests();
    std::erase_if(after, [this](const auto& e) { return e.first.starts_with(stage_.string()); });
    EXPECT_EQ(after, before);

    // The session starts on the live files of the root, with the wubi base dictionary beside the
    // user's own. Nothing of the stage is opened yet, so the new words can come only from the
    // handle applied below.
    input_engine::ZyNativeResources resources;
    resources.dictionary_directory = root_.engine_dir().string();
    resources.user_dictionaries = {
        {(root_.engine_dir() / "wbbase.lexon").string(), input_engine::kWubiBaseDictionary},
        {root_.path_of(kWubiType).string(), input_engine::kWubiUserDictionary}};
    input_engine::ZyNativeSession session(std::move(resources), {});
    ASSERT_TRUE(session.initialize());
    // The current snapshot goes in together with the handle, so the exchange is made against the
    // state the session is in now.
    const auto result =
        session.apply_user_dictionary(session.user_dictionary_snapshot(), outcome.prepared);
    ASSERT_EQ(result.status, NativeUserDictionaryApplyStatus::applied);
    // After the exchange all the user dictionaries the session names must lie in the stage; a path
    // still in the root would mean that one type was not switched.
    for (const auto& file : result.snapshot.entries) {
        EXPECT_TRUE(file.path.starts_with(stage_.string())) << file.path;
    }
    // Types the keys, collects up to nine candidates and resets the session, so that the next call
    // does not continue the old input. A key that is not taken is recorded but does not stop the
    // typing.
    const auto first_candidates = [&session](std::string_view keys) {
        std::vector<std::string> texts;
        for (char c : keys) {
            EXPECT_TRUE(session.process_key(static_cast<unsigned char>(c), 0)) << c;
        }
        for (const auto& candidate : session.candidates(0, 9)) {
            texts.push_back(candidate.text);
        }
        session.reset();
        return texts;
    };
    const auto pinyin = first_candidates("nihao");
    // The pinyin word needs only to be among the first nine, since other words share the reading
    // ni'hao. The stroke and wubi words have to come first.
    EXPECT_NE(std::find(pinyin.begin(), pinyin.end(), "泥豪"), pinyin.end());
    EXPECT_EQ(first_candidates("uzz").at(0), "乜");
    // The wubi code means something only under its own scheme, so the switch has to come before
    // the keys; the pinyin and stroke checks above rely on the scheme the session starts with.
    ASSERT_TRUE(session.set_scheme("wubi86"));
    EXPECT_EQ(first_candidates("ityi").at(0), "测试");
}

}  // namespace
}  // namespace Tesselink::Linux::UserDictionary
