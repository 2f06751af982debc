// The last check of a stage and the handle that keeps it open, over stages
// made by the staging itself.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dictionary/private_stage_validation.h"
#include "dictionary/tests/user_dictionary_data_root.h"
#include "dictionary/user_dictionary_staging.h"

namespace Tesselink::Linux::UserDictionary {
namespace {

namespace fs = std::filesystem;
using UserDictionaryTest::UserDictionaryDataRoot;

// The answer for runs that are not meant to be stopped; the test about stopping passes its own
// callables.
const KeepGoing kAlways = [] { return true; };

// The directory iterator holds a descriptor of its own, which is counted as well. That adds the
// same amount to each call, so compare two results and do not read one as an exact number.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

// Builds the expected detail text, with the type number in decimal after the prefix.
std::string with_type(const char* prefix, std::int32_t type) {
    return prefix + std::to_string(type);
}

// Stages a filled data root before each test, so that validation meets files, modes and exported
// texts that the real staging produced.
class PrivateStage : public ::testing::Test {
public:  // the fault table's cases reach in
    void SetUp() override {
        root_.fill();
        staged_ = stage_request(root_.install_dir(), root_.root(), stage_, root_.mapping(), {},
                                kAlways, false);
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // complete stage of six files.
        ASSERT_TRUE(staged_.ok) << staged_.error;
        ASSERT_EQ(staged_.staged_files.size(), 6U);
        staged_.prepared.reset();  // only the files are wanted here
    }

    // Passes no read-backs, so validation cannot lean on what staging read and has to judge the
    // files themselves.
    std::shared_ptr<NativeUserDictionaryPrepared> validate(std::string& detail) const {
        return validate_private_stage(stage_, staged_.staged_files, staged_.exports, kAlways,
                                      detail);
    }
    // The reference points into staged_ and holds only as long as that list is left alone. A type
    // that was not staged throws, so a mistake in a case does not quietly pick another file.
    const fs::path& file_of(std::int32_t type) const {
        for (const auto& file : staged_.staged_files) {
            if (file.type == type) {
                return file.path;
            }
        }
        throw std::logic_error("type not staged");
    }

    // Must stay declared before stage_, whose initialiser calls root_.stage(); members are
    // initialised in order of declaration.
    UserDictionaryDataRoot root_;
    fs::path stage_ = root_.stage("generation-1");
    StagingOutcome staged_;
};

TEST_F(PrivateStage, AcceptsTheStageAndListsItsFilesInOrder) {
    // Starts with old text to show that a successful run clears the detail.
    std::string detail = "stale";
    const auto prepared = validate(detail);
    ASSERT_NE(prepared, nullptr) << detail;
    EXPECT_EQ(detail, "");
    ASSERT_EQ(prepared->dictionaries.size(), 6U);
    for (std::size_t i = 0; i < 6; ++i) {
        // The result must follow the order of the user_dictionary_types table, and the paths must
        // match the staged list position by position.
        EXPECT_EQ(prepared->dictionaries[i].type,
                  static_cast<std::uint32_t>(user_dictionary_types[i].type));
        EXPECT_EQ(prepared->dictionaries[i].path, staged_.staged_files[i].path.string());
    }
    EXPECT_FALSE(prepared->is_cancelled());
    EXPECT_NE(prepared->resources, nullptr);
}

// One fault each, made after staging; every case starts from a fresh copy.
TEST_F(PrivateStage, RefusesAStageThatIsNotPrivateOrNotWhatWasExported) {
    struct Case {
        const char* name;
        // The fault may change the disk through the fixture, or change the lists of files and
        // exported texts, which are copies made for the case.
        std::function<void(PrivateStage&, std::vector<UserDictionaryFile>&,
                           std::vector<OwnerEntry>&)>
            fault;
        std::string detail;
    };
    const Case cases[] = {
        {"a stage open to the group",
         [](PrivateStage& t, auto&, auto&) { ::chmod(t.stage_.c_str(), 0750); },
         "PRIVATE_STAGE_IDENTITY_FAILED"},
        {"a stage that is a link",
         [](PrivateStage& t, auto&, auto&) {
             // The link leads to the untouched stage, so its being a link is the only fault.
             fs::rename(t.stage_, t.stage_.string() + ".real");
             fs::create_directory_symlink(t.stage_.string() + ".real", t.stage_);
         },
         "PRIVATE_STAGE_IDENTITY_FAILED"},
        {"a file with a second link",
         [](PrivateStage& t, auto&, auto&) {
             // The second name lies outside the stage and the file's bytes stay the same; the link
             // count alone gives it away.
             fs::create_hard_link(t.file_of(kStrokeType), t.root_.base() / "second-link");
         },
         with_type("PRIVATE_FILE_IDENTITY_OR_SIZE_FAILED:type=", kStrokeType)},
        {"an empty file",
         [](PrivateStage& t, auto&, auto&) { fs::resize_file(t.file_of(kMailType), 0); },
         with_type("PRIVATE_FILE_IDENTITY_OR_SIZE_FAILED:type=", kMailType)},
        {"a file readable by others",
         [](PrivateStage& t, auto&, auto&) { ::chmod(t.file_of(kWubiType).c_str(), 0604); },
         with_type("PRIVATE_FILE_IDENTITY_OR_SIZE_FAILED:type=", kWubiType)},
        {"a file the engine cannot read",
         [](PrivateStage& t, auto&, auto&) {
             // Truncating keeps the same file and its mode, and the new text is not empty, so the
             // identity and size checks pass and the format check has to refuse it.
             std::ofstream(t.file_of(kEnglishType), std::ios::trunc) << "not a dictionary";
         },
         with_type("PRIVATE_FILE_FORMAT_FAILED:type=", kEnglishType)},
        {"a file edited after its export",
         [](PrivateStage& t, auto&, auto&) {
             // The engine itself adds the entry, so the file stays a readable dictionary. Its mode
             // is set back to 0600 afterwards, which leaves the content as the only difference
             // from the exported text.
             auto manager = std::make_unique<ZY_W::ZYDictFileMgr>();
             ASSERT_TRUE(open_dictionary_file(*manager, t.file_of(kWebsiteType).string(),
                                              kWebsiteType, true));
             ASSERT_TRUE(manager->InsertItem({"www.added.example", "", 0}));
             ASSERT_TRUE(manager->SaveDict(t.file_of(kWebsiteType).string()));
             close_dictionary_file(std::move(manager));
             ::chmod(t.file_of(kWebsiteType).c_str(), 0600);
         },
         with_type("PRIVATE_FILE_CHANGED_DURING_VALIDATION:type=", kWebsiteType)},
        {"entries where no text was exported",
         [](PrivateStage&, auto&, std::vector<OwnerEntry>& exports) {
             // The pinyin file still holds entries, but no exported text accounts for them any
             // more.
             std::erase_if(exports, [](const OwnerEntry& e) { return e.type == kPinyinType; });
         },
         with_type("PRIVATE_FILE_CHANGED_DURING_VALIDATION:type=", kPinyinType)},
        {"two texts of one type, before any file is opened",
         [](PrivateStage& t, std::vector<UserDictionaryFile>& files,
            std::vector<OwnerEntry>& exports) {
             // Two faults on purpose: opening the missing file would give another detail, so this
             // one shows that the exported types are checked first.
             exports.push_back(exports.front());
             files.front().path = t.stage_ / "missing";
         },
         "DUPLICATE_EXPORTED_TYPE"},
        {"a repeated type",
         [](PrivateStage&, std::vector<UserDictionaryFile>& files, auto&) {
             files.push_back(files.front());
         },
         "INVALID_PRIVATE_MAPPING"},
        {"an unknown type",
         [](PrivateStage&, std::vector<UserDictionaryFile>& files, auto&) {
             files.back().type = 0x01000003;
         },
         "INVALID_PRIVATE_MAPPING"},
        {"a file outside the stage",
         [](PrivateStage& t, std::vector<UserDictionaryFile>& files, auto&) {
             // The type is still right, but the path now names that type's file in the data root.
             files.back().path = t.root_.path_of(files.back().type);
         },
         "INVALID_PRIVATE_MAPPING"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy is taken before the fault and later renamed to the stage's own path, so the
        // paths in staged_ stay valid for the next case.
        const fs::path pristine = root_.base() / "pristine";
        fs::remove_all(pristine);
        fs::copy(stage_, pristine, fs::copy_options::recursive);
        auto files = staged_.staged_files;
        auto exports = staged_.exports;
        c.fault(*this, files, exports);
        std::string detail;
        // Counted after the fault has run, so the comparison covers validation alone.
        const std::size_t before = open_descriptors();
        EXPECT_EQ(validate_private_stage(stage_, files, exports, kAlways, detail), nullptr);
        EXPECT_EQ(detail, c.detail);
        EXPECT_EQ(open_descriptors(), before);  // the failure closed what it opened
        fs::remove(root_.base() / "second-link");
        // In the link case stage_ is only a symlink, and removing it leaves the real directory
        // behind, so that is removed by its own name. In the other cases there is nothing here to
        // remove.
        fs::remove_all(stage_.string() + ".real");
        fs::remove_all(stage_);
        fs::rename(pristine, stage_);
        ::chmod(stage_.c_str(), 0700);
    }
}

// A file still at the stamp staging read it at stands on that read; every
// change after it, to the file or to the texts, is still refused. Each case
// stages afresh, so the stamps are the staging's own.
TEST_F(PrivateStage, TrustsTheStagingsReadOnlyWhileTheFileAndTheTextsAreUntouched) {
    // An empty detail marks the case that must succeed. The staging result is const, so a fault
    // can reach the files on disk and the copied texts, but not the recorded read-backs.
    struct Case {
        const char* name;
        std::function<void(const StagingOutcome&, std::vector<OwnerEntry>&)> fault;
        std::string detail;
    };
    // Looks in the outcome passed in, not in the fixture's staged_, because each case here has a
    // stage of its own.
    const auto path_in = [](const StagingOutcome& staged, std::int32_t type) {
        for (const auto& file : staged.staged_files) {
            if (file.type == type) {
                return file.path;
            }
        }
        throw std::logic_error("type not staged");
    };
    const Case cases[] = {
        {"nothing changed", [](const StagingOutcome&, auto&) {}, ""},
        {"a file edited after its export",
         [&](const StagingOutcome& staged, auto&) {
             // The entry is saved after staging read the file, so the recorded read no longer
             // describes it and the new content must be noticed.
             const fs::path file = path_in(staged, kWebsiteType);
             auto manager = std::make_unique<ZY_W::ZYDictFileMgr>();
             ASSERT_TRUE(open_dictionary_file(*manager, file.string(), kWebsiteType, true));
             ASSERT_TRUE(manager->InsertItem({"www.added.example", "", 0}));
             ASSERT_TRUE(manager->SaveDict(file.string()));
             close_dictionary_file(std::move(manager));
         },
         with_type("PRIVATE_FILE_CHANGED_DURING_VALIDATION:type=", kWebsiteType)},
        {"a file the engine cannot read",
         [&](const StagingOutcome& staged, auto&) {
             std::ofstream(path_in(staged, kEnglishType), std::ios::trunc) << "not a dictionary";
         },
         with_type("PRIVATE_FILE_FORMAT_FAILED:type=", kEnglishType)},
        {"entries where no text was exported",
         [](const StagingOutcome&, std::vector<OwnerEntry>& exports) {
             std::erase_if(exports, [](const OwnerEntry& e) { return e.type == kPinyinType; });
         },
         with_type("PRIVATE_FILE_CHANGED_DURING_VALIDATION:type=", kPinyinType)},
        {"an exported text that is not what was read",
         [](const StagingOutcome&, std::vector<OwnerEntry>& exports) {
             // Here the file is untouched and the text grows by one line, so a match between file
             // and stamp must not be enough to accept it.
             for (auto& entry : exports) {
                 if (entry.type == kPinyinType) {
                     entry.text += "添加\ttian'jia\t1\n";
                 }
             }
         },
         with_type("PRIVATE_FILE_CHANGED_DURING_VALIDATION:type=", kPinyinType)},
        {"an exported text of the same length",
         [](const StagingOutcome&, std::vector<OwnerEntry>& exports) {
             // The length stays equal, so comparing sizes would miss this change. The empty check
             // is needed because back() on an empty string is undefined, and the choice between
             // 'x' and 'y' changes the last byte whatever it was.
             for (auto& entry : exports) {
                 if (entry.type == kPinyinType && !entry.text.empty()) {
                     entry.text.back() = entry.text.back() == 'x' ? 'y' : 'x';
                 }
             }
         },
         with_type("PRIVATE_FILE_CHANGED_DURING_VALIDATION:type=", kPinyinType)},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Numbered names give each round a new directory, read-back-1, read-back-2 and so on.
        const fs::path stage = root_.stage("read-back-" + std::to_string(++round));
        StagingOutcome staged = stage_request(root_.install_dir(), root_.root(), stage,
                                              root_.mapping(), {}, kAlways, false);
        ASSERT_TRUE(staged.ok) << staged.error;
        staged.prepared.reset();
        // One read-back per staged file; with some missing, the cases would not test the reuse
        // they are about.
        ASSERT_EQ(staged.read_backs.size(), staged.staged_files.size());
        auto exports = staged.exports;
        c.fault(staged, exports);
        std::string detail = "stale";
        // The last argument is what sets this test apart: it offers validation the reads that
        // staging made.
        const auto prepared = validate_private_stage(stage, staged.staged_files, exports, kAlways,
                                                     detail, staged.read_backs);
        EXPECT_EQ(prepared != nullptr, c.detail.empty());
        EXPECT_EQ(detail, c.detail);
    }
}

TEST_F(PrivateStage, KeepGoingFalseBeforeAnythingOrAfterTheLastFile) {
    std::string detail;
    int asked = 0;
    // A refusal at the first question reports a retired owner, before any fault in the stage could
    // be named.
    EXPECT_EQ(validate_private_stage(
                  stage_, staged_.staged_files, staged_.exports, [] { return false; }, detail),
              nullptr);
    EXPECT_EQ(detail, "OWNER_RETIRED");
    // Count the questions of a whole run, then refuse only the last.
    ASSERT_NE(validate_private_stage(
                  stage_, staged_.staged_files, staged_.exports, [&asked] { return ++asked > 0; },
                  detail),
              nullptr);
    // The number of questions in a successful run. If it were 10, the next run would get nine yes
    // answers and a no to the tenth, so this relies on two runs over the same stage asking equally
    // often.
    const int total = asked;
    asked = 0;
    EXPECT_EQ(
        validate_private_stage(
            stage_, staged_.staged_files, staged_.exports, [&] { return ++asked < total; }, detail),
        nullptr);
    // A refusal at the very end has its own detail, different from the one at the start.
    EXPECT_EQ(detail, "PRIVATE_STAGE_CHANGED_DURING_VALIDATION");
    // An empty callable counts as a refusal and is not called.
    EXPECT_EQ(validate_private_stage(stage_, staged_.staged_files, staged_.exports, {}, detail),
              nullptr);
    EXPECT_EQ(detail, "OWNER_RETIRED");
}

TEST_F(PrivateStage, TheLastHolderClosesEveryDescriptor) {
    const std::size_t before = open_descriptors();
    std::string detail;
    auto prepared = validate(detail);
    ASSERT_NE(prepared, nullptr) << detail;
    EXPECT_EQ(open_descriptors(), before + 7);  // the directory and six files
    // The copy shares ownership although it points to const, so dropping the first pointer must
    // close nothing.
    std::shared_ptr<const NativeUserDictionaryPrepared> engine_copy = prepared;
    prepared.reset();
    EXPECT_EQ(open_descriptors(), before + 7);
    engine_copy.reset();
    EXPECT_EQ(open_descriptors(), before);
}

TEST(PrivateStageEmpty, AnEmptyStageHoldsOnlyTheDirectory) {
    UserDictionaryDataRoot root;
    const fs::path stage = root.stage("empty");
    // No staging runs here, so the directory is made by hand and given mode 0700, since a stage
    // open to the group is refused.
    fs::create_directories(stage);
    ::chmod(stage.c_str(), 0700);
    const std::size_t before = open_descriptors();
    std::string detail;
    // No files and no exported texts is a valid stage: the result is a handle with an empty list,
    // not null.
    auto prepared = validate_private_stage(stage, {}, {}, kAlways, detail);
    ASSERT_NE(prepared, nullptr) << detail;
    EXPECT_TRUE(prepared->dictionaries.empty());
    // With no files to hold, the one extra descriptor is the directory's.
    EXPECT_EQ(open_descriptors(), before + 1);
    prepared.reset();
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace Tesselink::Linux::UserDictionary
