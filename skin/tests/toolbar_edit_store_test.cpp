/*
 * Runs store_toolbar_edit and load_toolbar_settings on real files in a temporary directory,
 * including the moments when another process changes, locks or owns the file, or when the writer
 * dies halfway. A test loads settings as the base, hands that base and one edit to the store, then
 * compares the status, the stored key texts and the remaining bytes. Where a rival change matters,
 * the base has to be loaded before that change is made, because the store compares it with the
 * file it finds. Forked children report through their exit status or signal, and the parent makes
 * the assertions.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/ini_preferences.h"
#include "common/lock_file.h"
#include "skin/toolbar_settings_store.h"
#include "tests/peers/forked_holder.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
using Status = ToolbarStoreStatus;
using Testing::read_file;
using Testing::write_file;

constexpr char kGuid[] = "0123456789abcdef0123456789abcdef";

// Comments, other sections, CRLF lines and keys of every kind the editor writes.
const std::string kRich =
    std::string("; user notes\r\n[Base]\r\nStatusType=1\r\n\r\n[Skin]\nSkinGUID=") + kGuid +
    "\nStateItemInfo=1543\nStateItemOrder=\"0,1,2,10,9\"\n"
    "StateItemColor=-370100\nStatWndLayout=1\nOther = \"a, b\"\n"
    "[Key]\nHideStatusType=0\n";

// Grants every right, so a case that wants a refusal takes away just the one it is about.
ToolbarEditRules default_rules() {
    ToolbarEditRules rules;
    rules.editable = true;
    rules.allow_layout = true;
    rules.allow_color = true;
    // 0x7F7 is bits 0 to 10 without bit 3, that is 0x7FF minus 0x008; code 3 has no item to show.
    rules.allowed_items = 0x7F7;
    return rules;
}

Storage::IniPreferences parse(const std::string& text) {
    return Storage::IniPreferences(text, toolbar_codec(), 0);
}

// The text of a key as the file now holds it; empty optional when absent.
std::optional<std::string> stored_text(const fs::path& path, std::string_view key) {
    // Parsed anew from disk, so the result is what a later load would see. Quotes are not part of
    // it: the line StateItemOrder="0,1,2,10,9" compares equal to the bare list.
    const auto document = parse(read_file(path));
    if (document.find(key) == nullptr) return std::nullopt;
    return document.string_value(key, "");
}

// The lines of `text` (terminators kept) that do not set one of `names`.
std::vector<std::string> other_lines(const std::string& text, const std::set<std::string>& names) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The cut falls after the newline, so a CRLF stays inside its line and a changed line
        // ending shows up as a difference. A last line without a newline runs to the end of the
        // text.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        // The name ends at the first equals sign or space: "Other = ..." gives Other. A line with
        // neither is taken whole, since substr with npos runs to the end, and so matches no key
        // name.
        const std::string name = line.substr(0, line.find_first_of("= "));
        if (!names.contains(name)) lines.push_back(line);
        start = end;
    }
    return lines;
}

// The keys an edit may write or remove. Lines with other names have to come through an edit
// unchanged and in the same order.
const std::set<std::string> kEditedNames{"StateItemInfo", "StateItemOrder", "StateItemColor",
                                         "StatWndLayout"};

class ToolbarEditStoreTest : public ::testing::Test {
protected:
    fs::path put(std::string_view text, const std::string& name = "config.ini") {
        const fs::path path = temp_.path() / name;
        // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that
        // returns void.
        EXPECT_TRUE(write_file(path, text));
        return path;
    }
    fs::path config() const { return temp_.path() / "config.ini"; }
    // Names of everything in the directory besides the target, such as a lock or a temporary file
    // that was not cleaned up. Directory order is unspecified, so callers compare whole lists only
    // where they expect one name at most.
    std::vector<std::string> leftovers(const fs::path& target) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(temp_.path())) {
            if (entry.path() != target) names.push_back(entry.path().filename().string());
        }
        return names;
    }
    // Loads and stores back to back, so the base matches the file. Tests about a stale or failed
    // base call store_toolbar_edit directly. The default set 1543 is 0x607: items 0, 1, 2, 9 and
    // 10.
    Status edit(const fs::path& path, int kind, std::uint32_t value,
                const ToolbarEditRules& rules = default_rules(), std::int32_t defaults = 1543) {
        return store_toolbar_edit(path, load_toolbar_settings(path), kind, value, defaults, {},
                                  rules);
    }

    // The test framework builds a new fixture for each test, so tests do not see each other's
    // files. The cases inside one test do share the directory, and put() overwrites the file of
    // the case before.
    Testing::TempDir temp_{"toolbar-edit"};
};

TEST_F(ToolbarEditStoreTest, EditsWriteTheirKeysAndKeepEveryOtherLine) {
    struct Case {
        const char* name;
        std::string text;
        int kind;
        std::uint32_t value;
        ToolbarEditRules rules;
        // An empty optional means that the key has to be absent, which is not the same as an empty
        // text.
        std::optional<std::string> info, order, color, layout;  // as stored afterwards
    };
    // Used for a reset: forbidden keys keep their old text, while the item keys are still reset.
    ToolbarEditRules no_color_layout = default_rules();
    no_color_layout.allow_color = false;
    no_color_layout.allow_layout = false;
    // A toggle flips one bit and then masks with the allowed set. From 1543, item 4 adds 16 and
    // gives 1559; item 10 takes away 1024 and leaves 519. From 2047, item 0 takes away 1 and the
    // mask takes away 8 for bit 3, leaving 2038. The order is rebuilt from the same bits, with 10
    // listed before 9. A reset writes -1 for the items and removes the order.
    const Case cases[] = {
        {"toggle from the default set", "[Skin]\nSkinGUID=\n", kToolbarToggleItem, 4,
         default_rules(), "1559", "0,1,2,4,10,9", std::nullopt, std::nullopt},
        {"toggle drops bits outside the allowed set", "[Skin]\nStateItemInfo=2047\n",
         kToolbarToggleItem, 0, default_rules(), "2038", "1,2,4,5,6,7,8,10,9", std::nullopt,
         std::nullopt},
        {"toggle off in a rich file", kRich, kToolbarToggleItem, 10, default_rules(), "519",
         "0,1,2,9", "-370100", "1"},
        {"colour of the palette written signed", kRich, kToolbarSetColor, 0xFF508BFF,
         default_rules(), "1543", "0,1,2,10,9", "-11498497", "1"},
        {"colour 0", kRich, kToolbarSetColor, 0, default_rules(), "1543", "0,1,2,10,9", "0", "1"},
        {"layout", kRich, kToolbarSetLayout, 0, default_rules(), "1543", "0,1,2,10,9", "-370100",
         "0"},
        {"reset ignores its value", kRich, kToolbarReset, 12345, default_rules(), "-1",
         std::nullopt, "0", "0"},
        {"reset with colour and layout forbidden", kRich, kToolbarReset, 0, no_color_layout, "-1",
         std::nullopt, "-370100", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = put(c.text);
        // 0640 differs from the 0600 that a newly created file gets, so a replacement that did not
        // carry the old mode over would be noticed below.
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        ASSERT_EQ(edit(path, c.kind, c.value, c.rules), Status::stored);
        EXPECT_EQ(stored_text(path, kToolbarItemInfoKey), c.info);
        EXPECT_EQ(stored_text(path, kToolbarItemOrderKey), c.order);
        EXPECT_EQ(stored_text(path, kToolbarItemColorKey), c.color);
        EXPECT_EQ(stored_text(path, kToolbarLayoutKey), c.layout);
        // Both texts go through the same filter, so lines the edit added, changed or removed under
        // its own keys do not count, while the notes, the other sections and their CRLF endings
        // do.
        EXPECT_EQ(other_lines(read_file(path), kEditedNames), other_lines(c.text, kEditedNames));
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0640u);
        EXPECT_TRUE(leftovers(path).empty());
    }
}

TEST_F(ToolbarEditStoreTest, RefusedEditsLeaveTheFileByteForByte) {
    struct Case {
        const char* name;
        int kind;
        std::uint32_t value;
        // Applied to a fresh copy of the default rules, so one case's restriction does not reach
        // the next.
        std::function<void(ToolbarEditRules&)> rules;
        std::int32_t defaults;
        bool base_ok;
        Status want;
    };
    const auto none = [](ToolbarEditRules&) {};
    // The two refusals differ. An edit that breaks the rules or names a value out of range is
    // rejected; a base that did not load or a kind the store does not know is failed. The negative
    // default set is refused even for a colour edit on a file that has its own item set.
    const Case cases[] = {
        {"code 3 has no item", kToolbarToggleItem, 3, none, 1543, true, Status::rejected},
        {"code 11 is out of range", kToolbarToggleItem, 11, none, 1543, true, Status::rejected},
        {"a code the skin does not allow", kToolbarToggleItem, 5,
         [](ToolbarEditRules& r) { r.allowed_items &= ~(1u << 5); }, 1543, true, Status::rejected},
        {"a colour outside the palette", kToolbarSetColor, 0xFF000000, none, 1543, true,
         Status::rejected},
        {"colours not allowed", kToolbarSetColor, 0xFF508BFF,
         [](ToolbarEditRules& r) { r.allow_color = false; }, 1543, true, Status::rejected},
        {"layout 2", kToolbarSetLayout, 2, none, 1543, true, Status::rejected},
        {"layouts not allowed", kToolbarSetLayout, 1,
         [](ToolbarEditRules& r) { r.allow_layout = false; }, 1543, true, Status::rejected},
        {"not editable", kToolbarReset, 0, [](ToolbarEditRules& r) { r.editable = false; }, 1543,
         true, Status::rejected},
        {"negative default set", kToolbarSetColor, 0, none, -1, true, Status::rejected},
        {"base not loaded", kToolbarSetColor, 0, none, 1543, false, Status::failed},
        {"unknown kind", 7, 0, none, 1543, true, Status::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = put(kRich);
        ToolbarEditRules rules = default_rules();
        c.rules(rules);
        ToolbarSettings base = load_toolbar_settings(path);
        // A default-constructed value stands for a load that did not succeed. The file itself is
        // still readable, so the refusal has to come from the base.
        if (!c.base_ok) base = ToolbarSettings{};
        EXPECT_EQ(store_toolbar_edit(path, base, c.kind, c.value, c.defaults, {}, rules), c.want);
        EXPECT_EQ(read_file(path), kRich);
        EXPECT_TRUE(leftovers(path).empty());
    }
}

TEST_F(ToolbarEditStoreTest, UnsignedAndSignedColourTextsReadAlike) {
    // Both texts are the same 32 bits: 4283468799 minus 2^32 is -11498497, which is 0xFF508BFF.
    // The store writes the signed form, but the unsigned one has to be read too.
    EXPECT_EQ(load_toolbar_settings(put("[Skin]\nStateItemColor=4283468799\n")).color, 0xFF508BFFu);
    EXPECT_EQ(load_toolbar_settings(put("[Skin]\nStateItemColor=-11498497\n")).color, 0xFF508BFFu);
}

TEST_F(ToolbarEditStoreTest, AMissingFileIsCreatedPrivatelyWithOnlyTheEditedKeys) {
    const ToolbarSettings missing = load_toolbar_settings(config());
    // An absent file counts as a successful load, which is what lets the first edit create it.
    ASSERT_TRUE(missing.ok);
    ASSERT_EQ(
        store_toolbar_edit(config(), missing, kToolbarToggleItem, 4, 1543, {}, default_rules()),
        Status::stored);
    const auto document = parse(read_file(config()));
    // Colour and layout do not appear: a new file gets the keys of this edit, not a full set of
    // defaults.
    EXPECT_EQ(document.keys(),
              (std::vector<std::string>{kToolbarItemInfoKey, kToolbarItemOrderKey}));
    EXPECT_EQ(document.int32_value(kToolbarItemInfoKey, 0), 1559);
    EXPECT_EQ(document.string_value(kToolbarItemOrderKey, ""), "0,1,2,4,10,9");
    struct stat status {};
    ASSERT_EQ(::stat(config().c_str(), &status), 0);
    // With no earlier file to take a mode from, the new one is readable and writable by its owner
    // only.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Someone else makes the file between the read and the rename.
    const fs::path raced = temp_.path() / "raced.ini";
    ToolbarStoreHooks hooks;
    // The base is loaded before the store is called, so it records a missing file; the hook then
    // creates one after the store's own read. The result has to be changed, with the rival's text
    // intact, rather than an overwrite.
    hooks.after_read = [&] { write_file(raced, "[Skin]\nSkinGUID=\n"); };
    EXPECT_EQ(store_toolbar_edit(raced, load_toolbar_settings(raced), kToolbarSetColor, 0, 1543, {},
                                 default_rules(), hooks),
              Status::changed);
    EXPECT_EQ(read_file(raced), "[Skin]\nSkinGUID=\n");
    // config.ini is left from the first half of this test; nothing of the refused edit may lie
    // beside it.
    EXPECT_EQ(leftovers(raced), std::vector<std::string>{"config.ini"});
}

TEST_F(ToolbarEditStoreTest, UntrustedFilesFailEveryEdit) {
    // The base comes from another, readable file, so it is usable and a failure below can only be
    // due to the target.
    const ToolbarSettings base = load_toolbar_settings(put("[Skin]\nSkinGUID=\n", "base.ini"));
    ASSERT_TRUE(base.ok);
    struct Case {
        const char* name;
        std::function<fs::path()> make;
    };
    // The first text is 9 bytes of header and key, 524279 letters and a newline: 524289 bytes, one
    // more than 512 KiB.
    const Case cases[] = {
        {"524289 bytes", [&] { return put("[Skin]\nX=" + std::string(524289 - 10, 'a') + "\n"); }},
        {"a symbolic link to a valid file",
         [&] {
             fs::create_symlink(temp_.path() / "base.ini", config());
             return config();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // create_symlink throws when the name is taken, so the file of the previous case has to
        // go. Removing a link leaves its target alone.
        fs::remove(config());
        const fs::path path = c.make();
        // Reading follows the link, so for the second case this is the text of base.ini, which
        // must not be written through the link either.
        const std::string before = read_file(path);
        EXPECT_FALSE(load_toolbar_settings(path).ok);
        for (int kind = 0; kind <= 3; ++kind) {
            EXPECT_EQ(store_toolbar_edit(path, base, kind, 0, 1543, {}, default_rules()),
                      Status::failed);
        }
        EXPECT_EQ(read_file(path), before);
        // Renaming a new file over the link would leave a regular file with the same text. The
        // comparison above would miss that; this one does not.
        EXPECT_TRUE(fs::is_symlink(path) ==
                    (std::string(c.name).find("link") != std::string::npos));
    }
}

TEST_F(ToolbarEditStoreTest, AFileOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    const fs::path path = put(kRich);
    // Directory and file are opened to everybody, so ordinary permissions would let the child read
    // and replace the file. What is left to refuse it is the owner.
    ASSERT_EQ(::chmod(temp_.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only reads and stores run here: no assertion may unwind in the child.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        // Built by hand, since the child cannot get a base by loading this file. It is marked as
        // loaded and holds the file's real text, so the store gets as far as the file itself.
        ToolbarSettings base;
        base.ok = true;
        base.text = kRich;
        if (load_toolbar_settings(path).ok) ::_exit(11);
        if (store_toolbar_edit(path, base, kToolbarSetColor, 0, 1543, {}, default_rules()) !=
            Status::failed) {
            ::_exit(12);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Checked before the exit code is read, because WEXITSTATUS means nothing for a child that was
    // killed by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(path), kRich);
    EXPECT_EQ(leftovers(path), std::vector<std::string>{});
}

// Another writer changed the file since the load: keys an edit does not depend
// on may differ freely, a changed skin refuses every edit.
TEST_F(ToolbarEditStoreTest, ConcurrentChangesRefuseOnlyEditsThatDependOnThem) {
    struct Case {
        const char* name;
        std::string changed;  // the file as the other writer left it
        int kind;
        std::uint32_t value;
        Status want;
    };
    // Each variant below differs from this text in one key, so the status can be traced to that
    // key.
    const std::string base_text = "[Skin]\nSkinGUID=a\nStateItemInfo=1543\nStateItemColor=0\n";
    const std::string other_items = "[Skin]\nSkinGUID=a\nStateItemInfo=7\nStateItemColor=0\n";
    const std::string other_colour = "[Skin]\nSkinGUID=a\nStateItemInfo=1543\nStateItemColor=5\n";
    const std::string other_skin = "[Skin]\nSkinGUID=b\nStateItemInfo=1543\nStateItemColor=0\n";
    const std::string no_skin = "[Skin]\nStateItemInfo=1543\nStateItemColor=0\n";
    const std::string as_list = "[Skin]\nSkinGUID=a,\nStateItemInfo=1543\nStateItemColor=0\n";
    // A toggle and a reset depend on the item set, a colour edit on the colour, and all of them on
    // the skin. The colour edit to 0 is refused although 0 is what the base already held: the file
    // now says 5. A skin text that merely gains a comma also counts as another skin.
    const Case cases[] = {
        {"items changed, colour edit", other_items, kToolbarSetColor, 0xFFFA5A4C, Status::stored},
        {"items changed, layout edit", other_items, kToolbarSetLayout, 1, Status::stored},
        {"colour changed, toggle", other_colour, kToolbarToggleItem, 4, Status::stored},
        {"items changed, toggle", other_items, kToolbarToggleItem, 4, Status::changed},
        {"items changed, reset", other_items, kToolbarReset, 0, Status::changed},
        {"colour changed, colour edit", other_colour, kToolbarSetColor, 0, Status::changed},
        {"skin changed, toggle", other_skin, kToolbarToggleItem, 4, Status::changed},
        {"skin changed, colour", other_skin, kToolbarSetColor, 0, Status::changed},
        {"skin changed, layout", other_skin, kToolbarSetLayout, 0, Status::changed},
        {"skin changed, reset", other_skin, kToolbarReset, 0, Status::changed},
        {"skin removed", no_skin, kToolbarSetLayout, 0, Status::changed},
        {"skin made a list", as_list, kToolbarSetLayout, 0, Status::changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = put(base_text);
        const ToolbarSettings base = load_toolbar_settings(path);
        // The base keeps describing the old text; from here on the file no longer matches it.
        put(c.changed);
        EXPECT_EQ(store_toolbar_edit(path, base, c.kind, c.value, 1543, {}, default_rules()),
                  c.want);
        if (c.want != Status::stored) {
            EXPECT_EQ(read_file(path), c.changed);
            continue;
        }
        // The other writer's keys stay as it wrote them.
        const ToolbarSettings now = load_toolbar_settings(path);
        // The rival's text goes into a second file so that it is read by the same loader, defaults
        // included, and can be compared field by field.
        const ToolbarSettings theirs = load_toolbar_settings(put(c.changed, "theirs.ini"));
        // Only the fields this edit does not own are compared. After the layout edit on the
        // variant with StateItemInfo=7, for example, the file must still say 7 and not the 1543 of
        // the base.
        if (c.kind != kToolbarToggleItem) {
            EXPECT_EQ(now.item_info, theirs.item_info);
        }
        if (c.kind != kToolbarSetColor) {
            EXPECT_EQ(now.color, theirs.color);
        }
    }
}

TEST_F(ToolbarEditStoreTest, ThePredicateIsAskedFirstAndLast) {
    const fs::path path = put(kRich);
    const ToolbarSettings base = load_toolbar_settings(path);
    {
        // With the lock held elsewhere, 3 rather than 1 shows that the lock was never tried.
        Peers::ForkedHolder holder(
            [&] { return (new LockFile)->try_acquire(path.string() + ".lock"); });
        // The holder has to own the lock before the store runs. Its LockFile is never deleted, so
        // no destructor runs when the lambda returns and the lock lasts as long as the child.
        ASSERT_TRUE(holder.ready());
        EXPECT_EQ(store_toolbar_edit(
                      path, base, kToolbarSetColor, 0, 1543, [] { return false; }, default_rules()),
                  Status::cancelled);
        // The same edit without a predicate does get as far as the lock and fails on it, which
        // proves that the lock was really held during the call before.
        EXPECT_EQ(store_toolbar_edit(path, base, kToolbarSetColor, 0, 1543, {}, default_rules()),
                  Status::failed);
        EXPECT_EQ(read_file(path), kRich);
    }
    int asked = 0;
    // The first answer lets the edit begin and the second, asked before the new file would take
    // its place, stops it. Exactly two questions are expected, and a cancelled edit leaves neither
    // a temporary nor a lock.
    EXPECT_EQ(
        store_toolbar_edit(
            path, base, kToolbarSetColor, 0, 1543, [&] { return ++asked == 1; }, default_rules()),
        Status::cancelled);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(read_file(path), kRich);
    EXPECT_TRUE(leftovers(path).empty());
    // The lock of the killed holder was taken over and released.
    EXPECT_FALSE(fs::exists(path.string() + ".lock"));
}

// Killed at any step, an edit leaves the old file (at worst with its lock and a
// temporary beside it), and the next edit takes the dead lock over and succeeds.
TEST_F(ToolbarEditStoreTest, AnEditKilledAtAnyStepLeavesTheOldFile) {
    enum class KillAt { first_question, after_read, before_rename };
    for (const KillAt at : {KillAt::first_question, KillAt::after_read, KillAt::before_rename}) {
        SCOPED_TRACE(static_cast<int>(at));
        const fs::path path = put(kRich);
        const ToolbarSettings base = load_toolbar_settings(path);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int asked = 0;
            // SIGKILL cannot be caught, so no destructor or cleanup runs, much as when the power
            // of the process is simply cut.
            const auto die = [] { ::kill(::getpid(), SIGKILL); };
            ToolbarStoreHooks hooks;
            hooks.after_read = [&] {
                if (at == KillAt::after_read) die();
            };
            (void)store_toolbar_edit(
                path, base, kToolbarSetLayout, 0, 1543,
                [&] {
                    // The count tells the two questions apart: the first comes before the file is
                    // read, the second just before the rename.
                    ++asked;
                    if ((asked == 1 && at == KillAt::first_question) ||
                        (asked == 2 && at == KillAt::before_rename)) {
                        die();
                    }
                    return true;
                },
                default_rules(), hooks);
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Had the chosen step not been reached, the child would have exited with 3 instead of
        // dying by a signal, and the round would fail here.
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(read_file(path), kRich);
        for (const std::string& name : leftovers(path)) {
            EXPECT_TRUE(name == "config.ini.lock" || name.starts_with("config.ini.toolbar-"))
                << name;
        }
        // The base from before the fork still fits, since the dead edit did not change the file.
        // Layout goes from 1 to 0, so the load below can tell a stored edit from none.
        EXPECT_EQ(store_toolbar_edit(path, base, kToolbarSetLayout, 0, 1543, {}, default_rules()),
                  Status::stored);
        EXPECT_EQ(load_toolbar_settings(path).layout, 0);
        // The successful edit need not clear the dead one's temporary, so it is removed here and
        // the next round starts with config.ini alone.
        for (const auto& entry : fs::directory_iterator(temp_.path())) {
            if (entry.path() != path) fs::remove(entry.path());
        }
    }
}

}  // namespace
}  // namespace Tesselink::Linux
