#include "engine/wubi_dictionaries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/atomic_file.h"
#include "common/lock_file.h"
#include "platform/zyengine/zy_engine.h"
#include "tests/support/sync_counter.h"
#include "tests/support/test_dictionary_dir.h"

namespace Tesselink::input_engine {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Creates missing parent directories and replaces old content. The temporary stream closes before
// the function returns, so the size on disk is final.
void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class WubiDictionaries : public ::testing::Test {
protected:
    // Only the dictionaries directory is created; bin and data are left out, so a test starts
    // without a user dictionary unless it writes one.
    void SetUp() override {
        char name[] = "/tmp/e2-wubi-dict-XXXXXX";
        root = ::mkdtemp(name);
        dict = root / "dictionaries";
        exe = root / "bin";
        data = root / "data";
        fs::create_directories(dict);
        fs::copy_file(built.built("wbbase.lexon"), dict / "wbbase.lexon");
        // A user file of exactly this size counts as not yet derived from the base, so the tests
        // need the number both to provoke a rebuild and to recognise a finished one.
        base_size = fs::file_size(dict / "wbbase.lexon");
        user = data / "dict/wubi/wbuser.lexon";
    }
    void TearDown() override { fs::remove_all(root); }

    WubiDictionaryList base_list() {
        return {{(dict / "wbbase.lexon").string(), kWubiBaseDictionary}};
    }
    WubiDictionaryList both() {
        return {{(dict / "wbbase.lexon").string(), kWubiBaseDictionary},
                {user.string(), kWubiUserDictionary}};
    }
    // Looks only beside the user dictionary, where the new file is built. That directory must
    // exist, or the iterator throws.
    bool leftovers() const {
        for (const auto& entry : fs::directory_iterator(user.parent_path()))
            if (Storage::is_atomic_temporary(entry.path().filename().string())) return true;
        return false;
    }

    ZyTest::TestDictionaryDir built;
    fs::path root, dict, exe, data, user;
    std::uintmax_t base_size = 0;
};

TEST_F(WubiDictionaries, StartupChoosesTheBaseAndAnExistingUserDictionary) {
    EXPECT_EQ(startup_wubi_dictionaries(dict, exe, data).size(), 1u);
    // The bytes are no real dictionary; startup lists the file because it exists, without judging
    // its content.
    write(user, "learned");
    const auto list = startup_wubi_dictionaries(dict, exe, data);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path, (dict / "wbbase.lexon").string());
    EXPECT_EQ(list[1].path, user.string());
    EXPECT_EQ(list[1].type, kWubiUserDictionary);

    fs::remove(dict / "wbbase.lexon");
    // The user dictionary still exists but is not offered without a base.
    EXPECT_TRUE(startup_wubi_dictionaries(dict, exe, data).empty());
    // The copy beside the program is used only now that the dictionaries directory has none.
    write(exe / "dict/wbbase.lexon", "base");
    EXPECT_EQ(startup_wubi_dictionaries(dict, exe, data).at(0).path,
              (exe / "dict/wbbase.lexon").string());
}

TEST_F(WubiDictionaries, ModeChangeSkipsLinkedAndEmptyBases) {
    EXPECT_EQ(mode_wubi_base_dictionary(dict, exe).at(0).path, (dict / "wbbase.lexon").string());
    fs::remove(dict / "wbbase.lexon");
    // The link leads to a good dictionary, so it is the link itself that is refused.
    fs::create_symlink(built.built("wbbase.lexon"), dict / "wbbase.lexon");
    EXPECT_TRUE(mode_wubi_base_dictionary(dict, exe).empty());
    write(exe / "dict/wbbase.lexon", "");
    EXPECT_TRUE(mode_wubi_base_dictionary(dict, exe).empty());
    write(exe / "dict/wbbase.lexon", "base");
    EXPECT_EQ(mode_wubi_base_dictionary(dict, exe).at(0).path,
              (exe / "dict/wbbase.lexon").string());
}

// Built beside its place and moved there: the content and the new name each
// reach the disk once.
TEST_F(WubiDictionaries, BuildsAMissingUserDictionaryInAFreshDirectory) {
    auto list = base_list();
    ::Tesselink::Testing::SyncCounter syncs;
    prepare_wubi_user_dictionary(list, data);
    EXPECT_EQ(syncs.files(), 1);
    EXPECT_EQ(syncs.directories(), 1);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].path, user.string());
    EXPECT_EQ(list[1].type, kWubiUserDictionary);
    // lstat describes the entry itself, so a symbolic link to a regular file would not pass the
    // check below.
    struct stat st {};
    ASSERT_EQ(::lstat(user.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_GT(st.st_size, 0);
    EXPECT_NE(static_cast<std::uintmax_t>(st.st_size), base_size);
    EXPECT_FALSE(leftovers());
}

TEST_F(WubiDictionaries, KeepsAUsableUserDictionaryAndRebuildsOneOfTheBaseSize) {
    write(user, "learned words");
    auto list = both();
    int builds = 0;
    // Wraps the engine's own builder, so calls are counted while the rebuild still produces a real
    // dictionary.
    auto counting = [&](const std::string& path) {
        ++builds;
        return ZY_W::ZYDictFileMgr::BuildWubiUserDict(path);
    };
    prepare_wubi_user_dictionary(list, data, counting);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(builds, 0);
    EXPECT_EQ(read(user), "learned words");

    // The size alone marks this file for a rebuild; its content is nothing like the base.
    write(user, std::string(base_size, 'x'));
    list = both();
    prepare_wubi_user_dictionary(list, data, counting);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(builds, 1);
    EXPECT_NE(fs::file_size(user), base_size);
    EXPECT_FALSE(leftovers());
}

TEST_F(WubiDictionaries, RefusesWhatIsNotAUsableFile) {
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"user path is a link", [&] { fs::create_symlink(dict / "wbbase.lexon", user); }},
        {"user path is a directory", [&] { fs::create_directories(user); }},
        {"base is empty", [&] { write(dict / "wbbase.lexon", ""); }},
        {"base is missing", [&] { fs::remove(dict / "wbbase.lexon"); }},
        {"base is a link",
         [&] {
             fs::remove(dict / "wbbase.lexon");
             fs::create_symlink(built.built("wbbase.lexon"), dict / "wbbase.lexon");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from a clean tree, since the one before may have left a link or
        // directory in place of the user file, or spoiled the base.
        fs::remove_all(data);
        fs::remove_all(dict);
        fs::create_directories(dict);
        fs::copy_file(built.built("wbbase.lexon"), dict / "wbbase.lexon");
        fs::create_directories(user.parent_path());
        c.make();
        int builds = 0;
        auto list = base_list();
        // The comma expression counts the call and then reports success, so a refusal can come
        // only from the checks made before building.
        prepare_wubi_user_dictionary(list, data,
                                     [&](const std::string&) { return ++builds, true; });
        // The base entry goes too: a refusal does not fall back to a session with the base alone.
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(builds, 0);
    }
}

TEST_F(WubiDictionaries, AUserDictionaryOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
    write(user, "learned");
    // Gives the file an owner other than the user running the test, which is the one thing wrong
    // with it.
    ASSERT_EQ(::chown(user.c_str(), 65534, 65534), 0);
    auto list = both();
    prepare_wubi_user_dictionary(list, data);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(read(user), "learned");
}

TEST_F(WubiDictionaries, AFailedBuildKeepsThePreviousFileAndLeavesNoTemporary) {
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> build;
    };
    // The last two builders report success, so the outcome depends on the checks of the file they
    // leave: an empty one is refused, and so is one of the base's size, which would look underived
    // the next time.
    const Case cases[] = {
        {"builder refuses", [](const std::string&) { return false; }},
        {"zero bytes",
         [](const std::string& path) {
             write(path, "");
             return true;
         }},
        {"the size of the base",
         [this](const std::string& path) {
             write(path, std::string(base_size, 'y'));
             return true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(user, "");  // not yet derived: a rebuild is due
        auto list = both();
        prepare_wubi_user_dictionary(list, data, c.build);
        EXPECT_TRUE(list.empty());
        // The builders write to the path they are handed, yet the user file is still empty, so the
        // output is kept apart until it has passed the checks.
        EXPECT_EQ(read(user), "");
        EXPECT_FALSE(leftovers());
    }
}

TEST_F(WubiDictionaries, AHeldLockGivesUpAtOnce) {
    fs::create_directories(user.parent_path());
    Linux::LockFile other;
    // The lock is a file of its own beside the dictionary, so it can be held before any dictionary
    // exists.
    ASSERT_TRUE(other.try_acquire((user.parent_path() / "wbuser.lock").string()));
    auto list = base_list();
    prepare_wubi_user_dictionary(list, data);
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(fs::exists(user));
    other.release();
    // The refused call emptied the list, so it is filled again; with the lock released, the same
    // call now builds the dictionary.
    list = base_list();
    prepare_wubi_user_dictionary(list, data);
    EXPECT_EQ(list.size(), 2u);
}

}  // namespace
}  // namespace Tesselink::input_engine
