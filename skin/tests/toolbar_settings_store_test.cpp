/*
 * Checks how toolbar settings load from an INI file and how two store calls, one for the skin
 * identifier and one for the status bar type, change that file on disk. A fixture gives each test
 * a temporary directory; put() writes the starting file, the test calls the store, then compares
 * the returned status and the bytes left behind. The skin store also takes the identifier it
 * expects to find and a predicate that can stop the commit. A hook lets tests alter the file after
 * the store has read it and before it replaces it.
 */
#include "skin/toolbar_settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/ini_document.h"
#include "common/lock_file.h"
#include "tests/peers/forked_holder.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
using Status = ToolbarStoreStatus;
using Testing::read_file;
using Testing::write_file;

// Both identifiers are 32 hex digits, one in lower case and one in upper case, so reading them
// back also shows that the store keeps the letter case it was given.
constexpr char kOld[] = "0123456789abcdef0123456789abcdef";
constexpr char kNew[] = "FEDCBA9876543210FEDCBA9876543210";

const auto kYes = [] { return true; };

class ToolbarSettingsStoreTest : public ::testing::Test {
protected:
    // A failed write is reported through EXPECT but does not end the test. The default name
    // matches config(), so successive cases in one test reuse the same path.
    fs::path put(std::string_view text, const std::string& name = "config.ini") {
        const fs::path path = temp_.path() / name;
        EXPECT_TRUE(write_file(path, text));
        return path;
    }
    // Names in the directory other than the target: temporary files left behind.
    std::vector<std::string> leftovers(const fs::path& target) {
        std::vector<std::string> names;
        // Directory iteration has no defined order, so callers compare the result with at most one
        // expected name.
        for (const auto& entry : fs::directory_iterator(temp_.path())) {
            if (entry.path() != target) names.push_back(entry.path().filename().string());
        }
        return names;
    }
    fs::path config() const { return temp_.path() / "config.ini"; }

    // googletest builds a new fixture for each test, so tests do not share files, but the cases
    // looped over inside one test do share this directory.
    Testing::TempDir temp_{"toolbar-store"};
};

TEST_F(ToolbarSettingsStoreTest, LoadsTheKeysAsStoredAndTheirFallbacks) {
    struct Case {
        const char* name;
        std::string text;
        std::int32_t item_info;
        std::int32_t layout;
        std::uint32_t color;
        std::string guid;
    };
    // Out-of-range values are normalised rather than refused: layout 5 becomes 1, layout -3
    // becomes 0 and item info -7 becomes -1. The colour may be written signed or unsigned:
    // -11498497 + 4294967296 = 4283468799, which is 0xFF508BFF, so both spellings must load alike.
    const Case cases[] = {
        {"empty file", "", -1, 0, 0, ""},
        {"all keys",
         "[Skin]\nStateItemInfo=1543\nStatWndLayout=1\nStateItemColor=-11498497\nSkinGUID=" +
             std::string(kOld) + "\n",
         1543, 1, 0xFF508BFF, kOld},
        {"unsigned colour, layout above 1, negative set",
         "[Skin]\nStateItemInfo=-7\nStatWndLayout=5\nStateItemColor=4283468799\n", -1, 1,
         0xFF508BFF, ""},
        {"layout below 0", "[Skin]\nStatWndLayout=-3\n", -1, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolbarSettings settings = load_toolbar_settings(put(c.text));
        EXPECT_TRUE(settings.ok);
        EXPECT_EQ(settings.item_info, c.item_info);
        EXPECT_EQ(settings.layout, c.layout);
        EXPECT_EQ(settings.color, c.color);
        EXPECT_EQ(settings.skin_guid, c.guid);
        EXPECT_EQ(settings.text, c.text);
    }
}

TEST_F(ToolbarSettingsStoreTest, AMissingFileLoadsAsDefaults) {
    // Absence is a normal state, so ok stays true; this is what separates a missing file from one
    // that is refused.
    const ToolbarSettings settings = load_toolbar_settings(config());
    EXPECT_TRUE(settings.ok);
    EXPECT_EQ(settings.item_info, -1);
    EXPECT_EQ(settings.layout, 0);
    EXPECT_EQ(settings.color, 0u);
    EXPECT_EQ(settings.skin_guid, "");
    EXPECT_EQ(settings.text, "");
}

// Every file the store must not trust: loads are not ok and every store
// fails without touching it.
TEST_F(ToolbarSettingsStoreTest, UntrustedFilesFailEveryOperationAndStayUntouched) {
    const std::string valid = "[Skin]\nSkinGUID=" + std::string(kOld) + "\n";
    struct Case {
        const char* name;
        std::function<fs::path()> make;
    };
    // The oversized file has 9 bytes of "[Skin]\nX=", 524279 letters and a final newline, 524289
    // bytes in all, one more than 512 KiB. The relative path has to fail for its form alone,
    // whether or not such a file exists.
    const Case cases[] = {
        {"one byte over the bound",
         [&] { return put("[Skin]\nX=" + std::string(524289 - 10, 'a') + "\n"); }},
        {"symbolic link to a valid file",
         [&] {
             const fs::path real = put(valid, "real.ini");
             fs::create_symlink(real, config());
             return config();
         }},
        {"malformed UTF-8", [&] { return put("[Skin]\nSkinGUID=\xC0\xAF\n"); }},
        {"not a document", [&] { return put("[Skin\nSkinGUID=x\n"); }},
        {"a directory",
         [&] {
             fs::create_directory(config());
             return config();
         }},
        {"relative path", [&] { return fs::path("config.ini"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an empty directory. With the symbolic link still in place, the next
        // put() would write through it into real.ini, and a leftover directory would block the
        // name config.ini.
        for (const auto& entry : fs::directory_iterator(temp_.path())) fs::remove_all(entry);
        const fs::path path = c.make();
        // For the link case this reads through to real.ini, so the comparison below also proves
        // that the link's target was not modified.
        const std::string before = read_file(path);
        EXPECT_FALSE(load_toolbar_settings(path).ok);
        // kOld is what the valid file behind the link holds, so the failure there cannot come from
        // a mismatched identifier, which would give changed instead.
        EXPECT_EQ(store_skin_guid(path, kNew, kOld, kYes), Status::failed);
        EXPECT_EQ(store_status_bar_type(path), Status::failed);
        EXPECT_EQ(read_file(path), before);
    }
    // The embedded NUL survives in the path object, but a system call taking a C string would stop
    // there and see just the temporary directory's name.
    EXPECT_FALSE(load_toolbar_settings(
                     fs::path(temp_.path().string() + std::string(1, '\0') + "/config.ini"))
                     .ok);
}

TEST_F(ToolbarSettingsStoreTest, AFileOfAnotherOwnerIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    const fs::path path = put("[Skin]\nSkinGUID=\n");
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(load_toolbar_settings(path).ok);
    // The empty expected identifier matches the file's empty value, so the refusal has to come
    // from the owner and not from the comparison.
    EXPECT_EQ(store_skin_guid(path, kNew, "", kYes), Status::failed);
    EXPECT_EQ(store_status_bar_type(path), Status::failed);
}

TEST_F(ToolbarSettingsStoreTest, SkinIdentifiersAreCheckedBeforeTheFile) {
    struct Case {
        std::string id;
        Status want;
    };
    // Accepted are the empty string, the portable built-in name in either letter case, and exactly
    // 32 hex digits. The rejected ones have 31 digits, 33 digits, a "g" in the last place, or a
    // NUL as the 32nd character; the explicit length 32 keeps that NUL in the string.
    const Case cases[] = {
        {"", Status::stored},
        {"builtin.glass.portable", Status::stored},
        {"BUILTIN.GLASS.PORTABLE", Status::stored},
        {"builtin.glass.windows", Status::rejected},
        {"builtin_glass_portable", Status::rejected},
        {kNew, Status::stored},
        {"0123456789abcdef0123456789abcde", Status::rejected},
        {"0123456789abcdef0123456789abcdef0", Status::rejected},
        {"0123456789abcdef0123456789abcdeg", Status::rejected},
        {std::string("0123456789abcdef0123456789abcde\0", 32), Status::rejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const fs::path path = put("[Skin]\nSkinGUID=" + std::string(kOld) + "\n");
        EXPECT_EQ(store_skin_guid(path, c.id, kOld, kYes), c.want);
        // A stored identifier must read back exactly as passed in, letter case included, and a
        // rejected one must leave the old value.
        EXPECT_EQ(load_toolbar_settings(path).skin_guid, c.want == Status::stored ? c.id : kOld);
    }
    // Rejected before the path is even looked at.
    EXPECT_EQ(store_skin_guid("relative", "xyz", "", kYes), Status::rejected);
}

TEST_F(ToolbarSettingsStoreTest, ASkinChangeResetsTheColourAndKeepsEveryOtherByte) {
    const std::string head = "; kept comment\r\n[Base]\nStatusType=1\n\n[Skin]\nSkinGUID=";
    const std::string tail =
        "\nStateItemInfo = 1543\nStateItemColor=-11498497\n[Key]\nA=\"b, c\"\n";
    const fs::path path = put(head + kOld + tail);
    // 0640 differs from the 0600 given to newly created files, so the later check shows that the
    // mode is carried over from the replaced file.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

    // The expected identifier is kOld in upper case while the file has it in lower case, so this
    // passes only if the two are compared without regard to case.
    EXPECT_EQ(store_skin_guid(path, kNew, "0123456789ABCDEF0123456789ABCDEF", kYes),
              Status::stored);
    const std::string reset_tail = "\nStateItemInfo = 1543\nStateItemColor=0\n[Key]\nA=\"b, c\"\n";
    // Only the identifier and the colour value differ. The mixed line endings, the comment and the
    // spaces around "=" in StateItemInfo must come through unchanged, and the new identifier is
    // written in quotes.
    EXPECT_EQ(read_file(path), head + "\"" + kNew + "\"" + reset_tail);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);

    // The same skin in other letter case keeps the colour.
    const fs::path again = put(head + kOld + tail, "again.ini");
    EXPECT_EQ(store_skin_guid(again, "0123456789ABCDEF0123456789ABCDEF", kOld, kYes),
              Status::stored);
    const ToolbarSettings kept = load_toolbar_settings(again);
    EXPECT_EQ(kept.skin_guid, "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(kept.color, 0xFF508BFFu);
    // Just the text before and after the identifier is compared, which leaves open whether the
    // value itself is quoted.
    const std::string written = read_file(again);
    ASSERT_GE(written.size(), head.size() + tail.size());
    EXPECT_EQ(written.substr(0, head.size()), head);
    EXPECT_EQ(written.substr(written.size() - tail.size()), tail);
    // The directory holds both test files, so finding again.ini alone means that no temporary or
    // lock file stayed after the two stores.
    EXPECT_EQ(leftovers(path), std::vector<std::string>{"again.ini"});
}

TEST_F(ToolbarSettingsStoreTest, AMissingFileIsCreatedPrivately) {
    EXPECT_EQ(store_skin_guid(config(), kNew, "", kYes), Status::stored);
    EXPECT_EQ(load_toolbar_settings(config()).skin_guid, kNew);
    struct stat status {};
    ASSERT_EQ(::stat(config().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Someone else makes the file while the store writes its own.
    const fs::path raced = temp_.path() / "raced.ini";
    ToolbarStoreHooks hooks;
    // Runs once the store has seen that the file is missing. The commit must then notice the
    // newcomer and keep its content instead of replacing it.
    hooks.after_read = [&] { write_file(raced, "[Skin]\nSkinGUID=\n"); };
    EXPECT_EQ(store_skin_guid(raced, kNew, "", kYes, hooks), Status::changed);
    EXPECT_EQ(read_file(raced), "[Skin]\nSkinGUID=\n");
    // The file made here is empty, yet the result is still changed: an empty file must not be
    // taken for a missing one.
    EXPECT_EQ(store_status_bar_type(temp_.path() / "raced-type.ini",
                                    {[&] { write_file(temp_.path() / "raced-type.ini", ""); }}),
              Status::changed);
}

TEST_F(ToolbarSettingsStoreTest, RefusedStoresLeaveTheFileAndNoTemporaryBehind) {
    const std::string text = "[Skin]\nSkinGUID=" + std::string(kOld) + "\nStateItemColor=5\n";
    struct Case {
        const char* name;
        std::string expected;
        std::function<bool()> may_commit;
        std::function<void(const fs::path&)> after_read;
        Status want;
    };
    const Case cases[] = {
        {"file holds another skin", kNew, kYes, {}, Status::changed},
        {"predicate says no", kOld, [] { return false; }, {}, Status::cancelled},
        {"replaced between read and rename", kOld, kYes,
         [](const fs::path& path) {
             const fs::path other = path.string() + ".other";
             write_file(other, "[Skin]\nSkinGUID=\n");
             fs::rename(other, path);
         },
         Status::changed},
        {"rewritten in place between read and rename", kOld, kYes,
         [](const fs::path& path) { write_file(path, "[Skin]\nSkinGUID=\n"); }, Status::changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = put(text);
        ToolbarStoreHooks hooks;
        if (c.after_read) hooks.after_read = [&] { c.after_read(path); };
        // This is the content expected after the call: what the hook wrote if there is one,
        // otherwise the starting text. The store must not undo another writer's change.
        const std::string before = c.after_read ? "[Skin]\nSkinGUID=\n" : text;
        EXPECT_EQ(store_skin_guid(path, kNew, c.expected, c.may_commit, hooks), c.want);
        EXPECT_EQ(read_file(path), before);
        EXPECT_TRUE(leftovers(path).empty());
    }
}

TEST_F(ToolbarSettingsStoreTest, ALockHeldByAnotherProcessFailsAtOnce) {
    const std::string text = "[Skin]\nSkinGUID=\n[Base]\nStatusType=1\n";
    const fs::path path = put(text);
    const std::string lock_path = path.string() + ".lock";
    {
        // The LockFile is allocated and not deleted, so its destructor does not run when the
        // lambda returns and the object outlives the call.
        Peers::ForkedHolder holder([&] { return (new LockFile)->try_acquire(lock_path); });
        ASSERT_TRUE(holder.ready());
        EXPECT_EQ(store_skin_guid(path, kNew, "", kYes), Status::failed);
        EXPECT_EQ(store_status_bar_type(path), Status::failed);
        EXPECT_EQ(read_file(path), text);
    }
    // The lock of a killed holder is taken over.
    EXPECT_EQ(store_skin_guid(path, kNew, "", kYes), Status::stored);
    EXPECT_FALSE(fs::exists(lock_path));
}

TEST_F(ToolbarSettingsStoreTest, StatusBarTypeCyclesWithTheHiddenType) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<int> written;  // "Base/StatusType" after each call
    };
    // Type 1 moves to the hidden type and anything else moves to 1. A missing StatusType counts as
    // 1, and a missing or unusable hidden type counts as 2. With HideStatusType=5 and type 1, the
    // first call therefore writes 2 and the second writes 1.
    const Case cases[] = {
        {"no keys", "", {2, 1, 2}},
        {"hidden type 0", "[Key]\nHideStatusType=0\n", {0, 1, 0}},
        {"hidden type 5", "[Key]\nHideStatusType=5\n[Base]\nStatusType=1\n", {2, 1}},
        {"hidden at start", "[Base]\nStatusType=0\n", {1, 2}},
        {"unknown type", "[Base]\nStatusType=7\n", {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = put(c.text);
        for (const int want : c.written) {
            ASSERT_EQ(store_status_bar_type(path), Status::stored);
            const std::string text = read_file(path);
            const Storage::IniDocument stored(text, Storage::IniUtf8Mode::strict);
            // The fallback -100 equals none of the wanted types, so a key that is missing or
            // unreadable fails here.
            EXPECT_EQ(stored.int32_value(kStatusTypeKey, -100), want) << text;
            EXPECT_EQ(stored.find(kHideStatusTypeKey) != nullptr,
                      c.text.find("HideStatusType") != std::string::npos);
        }
        EXPECT_TRUE(leftovers(path).empty());
    }
    // The hidden type is read, never written; a missing file is made.
    EXPECT_EQ(store_status_bar_type(temp_.path() / "new.ini"), Status::stored);
    // The exact text shows that a new file gets nothing beyond this one key; 2 follows from the
    // defaults, type 1 and hidden type 2.
    EXPECT_EQ(read_file(temp_.path() / "new.ini"), "[Base]\nStatusType=2\n");
}

}  // namespace
}  // namespace Tesselink::Linux
