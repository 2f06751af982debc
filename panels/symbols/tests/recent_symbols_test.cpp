/*
 * Drives the recent-symbols list of a catalogue through real files in a per-test directory,
 * comparing the bytes on disk with the entries in memory. The usual path is to load a catalogue,
 * add or clear, then read the file raw or through a second catalogue, because only a fresh load
 * shows what was really stored. A change needs an earlier load, an absolute path, a readable file
 * that is not a link, and a free lock; the tests take these away one at a time and expect a
 * refusal. The last tests fork processes or use the before-change hook to disturb a rewrite
 * midway.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include "common/lock_file.h"
#include "panels/symbols/tests/symbol_fixture.h"
#include "panels/symbols/zy_catalog.h"
#include "tests/peers/forked_holder.h"

namespace Tesselink::Linux {
namespace {

using namespace SymbolTesting;
using Entries = std::vector<UI::SymbolEntry>;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The file as the writer makes it, for a list given as {text, name} pairs.
std::string file_of(const std::vector<std::pair<std::string, std::string>>& list) {
    // The pair holds the text first, but the name goes first on disk: {"★", "星"} becomes
    // item_name0=星, then item_val0=★. An empty name still gets its bare "item_name0=" line, as the
    // comparisons are byte for byte.
    std::string out =
        std::string(kBom) + "[最近使用]\nitem_total=" + std::to_string(list.size()) + "\n";
    for (std::size_t i = 0; i < list.size(); ++i) {
        out += "item_name" + std::to_string(i) + "=" + list[i].second + "\n";
        out += "item_val" + std::to_string(i) + "=" + list[i].first + "\n";
    }
    return out;
}

class RecentSymbols : public ::testing::Test {
protected:
    // A loaded catalogue over the recent file as it is now.
    std::unique_ptr<ZyCatalog> loaded() const {
        // Each call builds a new catalogue, so its contents come from the disk and not from an
        // earlier object's memory. The check is EXPECT because ASSERT cannot be used in a function
        // that returns a value.
        auto catalog = dir_.catalog();
        EXPECT_TRUE(catalog->load());
        return catalog;
    }
    // The result refers into the catalogue. recent(*loaded()) is therefore good only within one
    // full expression; to look at the entries for longer, keep the catalogue in a variable.
    static const Entries& recent(const ZyCatalog& catalog) {
        return catalog.contents().at(3).categories.at(0).entries;
    }

    CatalogDir dir_;
};

TEST_F(RecentSymbols, TheFirstEntryCreatesAPrivateDirectoryAndTheExactFile) {
    // Neither the file's directory nor the one above it may exist yet, otherwise the test would
    // not show that the first add creates both levels.
    ASSERT_FALSE(fs::exists(dir_.recent().parent_path().parent_path()));
    auto catalog = loaded();
    ASSERT_TRUE(catalog->add_recent({"★", "星", " star"}));
    EXPECT_EQ(read_file(dir_.recent()),
              "\xEF\xBB\xBF[最近使用]\nitem_total=1\n"
              "item_name0=星\nitem_val0=★\n");
    // The keywords stay in memory until the next reload.
    EXPECT_EQ(recent(*catalog), (Entries{{"★", "星", " star"}}));
    // The mask 07777 also takes in the set-id and sticky bits, so the modes must match exactly,
    // not just in their rwx part.
    struct stat st {};
    ASSERT_EQ(::stat(dir_.recent().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(dir_.recent().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(fs::exists(dir_.recent().string() + ".lock"));
    // The format has no field for keywords, so a second catalogue gets the same text and name with
    // " star" gone.
    EXPECT_EQ(recent(*loaded()), (Entries{{"★", "星", ""}}));
}

TEST_F(RecentSymbols, AnExistingParentKeepsItsMode) {
    fs::create_directories(dir_.recent().parent_path());
    // 0740 differs from the 0700 given to a new directory, so a writer that reset the mode of an
    // existing one would be noticed. Setting it with a separate call keeps the umask out of it.
    fs::permissions(dir_.recent().parent_path(), fs::perms::owner_all | fs::perms::group_read);
    ASSERT_TRUE(loaded()->add_recent({"★", "", ""}));
    EXPECT_EQ(fs::status(dir_.recent().parent_path()).permissions(),
              fs::perms::owner_all | fs::perms::group_read);
}

TEST_F(RecentSymbols, AnAddedTextMovesToTheFrontAndThe65thDropsTheOldest) {
    auto catalog = loaded();
    // Adding 0 to 63 in turn leaves 63 in front and 0 at the back, with the list exactly full.
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(catalog->add_recent({std::to_string(i), "", ""}));
    // "10" is already listed, so this is a move: the size stays 64, 63 slips to index 1 and 0 is
    // still last. The new name "ten" replaces the empty one.
    ASSERT_TRUE(catalog->add_recent({"10", "ten", ""}));
    ASSERT_EQ(recent(*catalog).size(), 64u);
    EXPECT_EQ(recent(*catalog)[0], (UI::SymbolEntry{"10", "ten", ""}));
    EXPECT_EQ(recent(*catalog)[1].text, "63");
    EXPECT_EQ(recent(*catalog)[63].text, "0");

    // A text not yet listed makes 65 entries, so the last one, 0, is dropped and 1 becomes the
    // oldest. "10" moves to index 1, where the reloaded list is checked for it below.
    ASSERT_TRUE(catalog->add_recent({"new", "", ""}));
    ASSERT_EQ(recent(*catalog).size(), 64u);
    EXPECT_EQ(recent(*catalog)[0].text, "new");
    EXPECT_EQ(recent(*catalog)[63].text, "1");
    // Read back, an empty name is the text again.
    const auto again = loaded();
    ASSERT_EQ(recent(*again).size(), 64u);
    // Only the texts are compared, since names differ by design: an entry added with an empty name
    // keeps it in memory but comes back with its text as the name.
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(recent(*again)[i].text, recent(*catalog)[i].text);
    }
    EXPECT_EQ(recent(*again)[1], (UI::SymbolEntry{"10", "ten", ""}));
}

TEST_F(RecentSymbols, RefusedEntriesLeaveTheFileUntouched) {
    auto catalog = loaded();
    ASSERT_TRUE(catalog->add_recent({"★", "星", ""}));
    const std::string before = read_file(dir_.recent());
    struct Case {
        const char* name;
        UI::SymbolEntry entry;
    };
    // Each entry breaks one rule and keeps the others, so a refusal points to that rule. 257
    // letters are far below 1024 bytes but one unit too long; 129 emoji take 516 bytes but two
    // units each, 258 in all. The U+0000 text needs its explicit length of 2, or the string would
    // end at the x.
    const Case cases[] = {
        {"empty text", {"", "name", ""}},
        {"text over 1024 bytes", {std::string(1025, 'x'), "", ""}},
        {"text over 256 UTF-16 units", {std::string(257, 'x'), "", ""}},
        {"text of 129 emoji",
         {[] {
              std::string s;
              for (int i = 0; i < 129; ++i) s += "😀";
              return s;
          }(),
          "", ""}},
        {"malformed name", {"x", "\xC0\xAF", ""}},
        {"text with U+0000", {std::string("x\0", 2), "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(catalog->add_recent(c.entry));
        EXPECT_EQ(read_file(dir_.recent()), before);
    }
    EXPECT_EQ(recent(*catalog), (Entries{{"★", "星", ""}}));
}

TEST_F(RecentSymbols, NothingChangesBeforeALoad) {
    // This catalogue comes straight from dir_ and not from loaded(), so load() has not run on it.
    auto catalog = dir_.catalog();
    EXPECT_FALSE(catalog->add_recent({"★", "", ""}));
    EXPECT_FALSE(catalog->clear_recent());
    EXPECT_FALSE(fs::exists(dir_.recent()));
}

TEST_F(RecentSymbols, ALineBreakCutsTheStoredTexts) {
    auto catalog = loaded();
    ASSERT_TRUE(catalog->add_recent({"★", "星\n星", ""}));
    ASSERT_TRUE(catalog->add_recent({"a\rb", "", ""}));
    // Both \n and \r end the stored text, so "a\rb" is kept as "a". Without the cut, the rest
    // would land on a line of its own and break the key=value layout.
    EXPECT_EQ(read_file(dir_.recent()), file_of({{"a", ""}, {"★", "星"}}));
    EXPECT_EQ(recent(*loaded()), (Entries{{"a", "a", ""}, {"★", "星", ""}}));
}

TEST_F(RecentSymbols, AListTooLargeForTheFileIsNotWritten) {
    auto catalog = loaded();
    // 256 units of three bytes each, as text and name: about 1.5 KiB an entry.
    auto big = [](int i) {
        // The leading digits make each text distinct, so an add grows the list instead of moving
        // an entry. They are ASCII, so s.size() equals their count in UTF-16 units, and the text
        // ends at exactly 256 units, the longest accepted.
        std::string s = std::to_string(i);
        for (std::size_t units = s.size(); units < 256; ++units) s += "中";
        return s;
    };
    // Around 1.5 KiB an entry fills 65536 bytes after some 42 entries, well before the limit of 64
    // entries. The bounds 30 and 64 show that it was the file size that stopped the loop.
    int written = 0;
    while (catalog->add_recent({big(written), big(written), ""})) ++written;
    EXPECT_GT(written, 30);
    EXPECT_LT(written, 64);
    EXPECT_LE(fs::file_size(dir_.recent()), 65536u);
    const std::string before = read_file(dir_.recent());
    EXPECT_FALSE(catalog->add_recent({big(99), big(99), ""}));
    EXPECT_EQ(read_file(dir_.recent()), before);
    // A refused add must leave the list in memory alone too, or it would no longer match the file.
    EXPECT_EQ(recent(*catalog).size(), static_cast<std::size_t>(written));
}

TEST_F(RecentSymbols, ClearingEmptiesTheFile) {
    auto catalog = loaded();
    ASSERT_TRUE(catalog->add_recent({"★", "星", ""}));
    ASSERT_TRUE(catalog->clear_recent());
    EXPECT_EQ(read_file(dir_.recent()), "\xEF\xBB\xBF[最近使用]\nitem_total=0\n");
    EXPECT_TRUE(recent(*catalog).empty());
}

TEST_F(RecentSymbols, UnreadableFilesAreNeverOverwritten) {
    const std::string header = std::string(kBom) + "[最近使用]\n";
    struct Case {
        const char* name;
        std::string content;
    };
    // 65 is one more than the list can hold. 4294967297 is 2^32 + 1 and would pass as 1 if cut to
    // 32 bits. In the last case item_total is valid, so the size alone makes the file unreadable.
    const Case cases[] = {
        {"item_total 65", header + "item_total=65\n"},
        {"item_total -1", header + "item_total=-1\n"},
        {"item_total missing", header + "item_val0=★\n"},
        {"item_total not a number", header + "item_total=three\n"},
        {"item_total with trailing text", header + "item_total=3x\n"},
        {"item_total beyond 32 bits", header + "item_total=4294967297\n"},
        {"only a byte-order mark", std::string(kBom)},
        {"not UTF-8 after the byte-order mark", header + "item_total=1\nitem_val0=\xFF\n"},
        {"larger than 64 KiB", header + "item_total=0\n" + std::string(65536, '#')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir_.recent(), c.content);
        // load() still succeeds with such a file; the trouble shows up in the notice and in the
        // refusal of both changes. Even clearing is refused, as it would destroy content that
        // could not be read.
        auto catalog = loaded();
        EXPECT_EQ(catalog->notice(), "最近记录不可读，原文件已保留");
        EXPECT_FALSE(catalog->add_recent({"★", "", ""}));
        EXPECT_FALSE(catalog->clear_recent());
        EXPECT_EQ(read_file(dir_.recent()), c.content);
        EXPECT_EQ(catalog->notice(), "最近记录不可读，原文件已保留");
    }
}

TEST_F(RecentSymbols, ReadsMoreThanTheWriterProduces) {
    // Writes each unit as two bytes in the chosen order: ★ is U+2605, giving 05 26 in
    // little-endian and 26 05 in big-endian. The U+FEFF at the start of the text becomes the
    // matching byte-order mark.
    auto utf16 = [](std::u16string_view text, bool big_endian) {
        std::string out;
        for (const char16_t unit : text) {
            const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
            out += big_endian ? high : low;
            out += big_endian ? low : high;
        }
        return out;
    };
    const std::u16string with_bom = u"\uFEFF[最近使用]\nitem_total=1\nitem_val0=★\n";
    struct Case {
        const char* name;
        std::string content;
        Entries want;
    };
    // Index gaps and invalid items are skipped without failing the load: with a total of 3 and no
    // item 1, a and c remain. A section may be interrupted and resumed, so the second [最近使用]
    // supplies item 1, while x and b, outside it, are ignored. Keys are trimmed but values are
    // not, and a name or a value missing from an item is filled from the other.
    const Case cases[] = {
        {"CRLF line ends",
         "\xEF\xBB\xBF[最近使用]\r\nitem_total=1\r\nitem_val0=★\r\n",
         {{"★", "★", ""}}},
        {"no byte-order mark",
         "[最近使用]\nitem_total=1\nitem_name0=星\nitem_val0=★",
         {{"★", "星", ""}}},
        {"UTF-16LE with byte-order mark", utf16(with_bom, false), {{"★", "★", ""}}},
        {"UTF-16BE with byte-order mark", utf16(with_bom, true), {{"★", "★", ""}}},
        {"spaces around item_total",
         "[最近使用]\nitem_total= 3 \nitem_val0=a\nitem_val2=c\n",
         {{"a", "a", ""}, {"c", "c", ""}}},
        {"a plus sign", "[最近使用]\nitem_total=+1\nitem_val0=a\n", {{"a", "a", ""}}},
        {"only item_name", "[最近使用]\nitem_total=1\nitem_name0=星\n", {{"星", "星", ""}}},
        {"a repeated text",
         "[最近使用]\nitem_total=2\nitem_val0=a\nitem_val1=a\n",
         {{"a", "a", ""}}},
        {"a later key wins",
         "[最近使用]\nitem_total=1\nitem_val0=a\n item_val0 =b\n",
         {{"b", "b", ""}}},
        {"values are not trimmed",
         "[最近使用]\nitem_total=1\nitem_val0= a \n",
         {{" a ", " a ", ""}}},
        {"keys outside the section",
         "item_total=1\nitem_val0=x\n[最近使用]\nitem_total=2\nitem_val0=a\n[其他]\n"
         "item_val1=b\n[最近使用]  \nitem_val1=c\n",
         {{"a", "a", ""}, {"c", "c", ""}}},
        {"an invalid item is skipped",
         "[最近使用]\nitem_total=2\nitem_val0=" + std::string(257, 'x') + "\nitem_val1=b\n",
         {{"b", "b", ""}}},
        {"an empty file", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir_.recent(), c.content);
        auto catalog = loaded();
        EXPECT_EQ(catalog->notice(), "");
        EXPECT_EQ(recent(*catalog), c.want);
    }
}

TEST_F(RecentSymbols, ALockHeldByAnotherProcessRefusesBothChanges) {
    ASSERT_TRUE(loaded()->add_recent({"★", "", ""}));
    const std::string before = read_file(dir_.recent());
    const std::string lock_path = dir_.recent().string() + ".lock";
    Peers::ForkedHolder holder([&] {
        // Static, so that the lock is not released when the lambda returns; the holding process
        // keeps it until it is killed.
        static LockFile lock;
        return lock.try_acquire(lock_path);
    });
    ASSERT_TRUE(holder.ready());
    // Loading is expected to work while the lock is held elsewhere; only changes are refused.
    auto catalog = loaded();
    EXPECT_FALSE(catalog->add_recent({"☆", "", ""}));
    EXPECT_FALSE(catalog->clear_recent());
    EXPECT_EQ(read_file(dir_.recent()), before);
    holder.kill_and_reap();
    // The same catalogue can add once the holder is dead, so an earlier refusal does not stick.
    EXPECT_TRUE(catalog->add_recent({"☆", "", ""}));
}

TEST_F(RecentSymbols, ALinkAsTheFileIsNeitherReadNorReplaced) {
    const fs::path target = dir_.root() / "elsewhere.ini";
    // The target is a valid file, so the link itself is the only reason for the notice and the
    // refusals.
    write_file(target, file_of({{"★", "星"}}));
    fs::create_directories(dir_.recent().parent_path());
    fs::create_symlink(target, dir_.recent());
    auto catalog = loaded();
    EXPECT_EQ(catalog->notice(), "最近记录不可读，原文件已保留");
    EXPECT_TRUE(recent(*catalog).empty());
    EXPECT_FALSE(catalog->add_recent({"☆", "", ""}));
    EXPECT_FALSE(catalog->clear_recent());
    EXPECT_TRUE(fs::is_symlink(dir_.recent()));
    EXPECT_EQ(read_file(target), file_of({{"★", "星"}}));
    // The writer refuses a link even when the reader is not asked first.
    EXPECT_FALSE(catalog->write_recent_file({{"☆", "", ""}}));
    EXPECT_TRUE(fs::is_symlink(dir_.recent()));
}

TEST_F(RecentSymbols, ARelativePathIsRefused) {
    ZyCatalog catalog({dir_.dictionary(), dir_.data(), "relative/recent.ini"});
    // The path does not stop the load, only the changes.
    ASSERT_TRUE(catalog.load());
    EXPECT_FALSE(catalog.add_recent({"★", "", ""}));
    EXPECT_FALSE(catalog.clear_recent());
}

bool has_temporary(const fs::path& dir) {
    for (const auto& file : fs::directory_iterator(dir))
        if (file.path().filename().string().find(".native-") != std::string::npos) return true;
    return false;
}

// Another writer that ignores the lock wins: a file that appears or changes
// while ours is written is kept, and our temporary file goes.
TEST_F(RecentSymbols, AFileChangedDuringTheRewriteIsKept) {
    struct Case {
        const char* name;
        bool exists_before;
    };
    const Case cases[] = {{"came into being", false}, {"changed", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(dir_.recent().parent_path(), ignored);
        // The directory has to exist before the hook runs, because has_temporary() iterates over
        // it and the iterator throws on a missing one.
        fs::create_directories(dir_.recent().parent_path());
        if (c.exists_before) write_file(dir_.recent(), file_of({{"old", "old"}}));
        auto catalog = loaded();
        // Two entries against one give a file of a different size from the old one.
        const std::string theirs = file_of({{"theirs", "theirs"}, {"longer", "longer"}});
        bool written = false;
        // The hook runs before each change the writer makes. Waiting for the temporary file places
        // this write after ours has begun but before it takes the final name; the flag limits it
        // to one write and proves below that the moment came.
        catalog->set_before_change([&] {
            if (!written && has_temporary(dir_.recent().parent_path())) {
                write_file(dir_.recent(), theirs);
                written = true;
            }
        });
        EXPECT_FALSE(catalog->add_recent({"ours", "", ""}));
        EXPECT_TRUE(written);
        EXPECT_EQ(read_file(dir_.recent()), theirs);
        EXPECT_FALSE(has_temporary(dir_.recent().parent_path()));
        EXPECT_FALSE(fs::exists(dir_.recent().string() + ".lock"));
    }
}

// Two processes adding at once: the lock refuses whoever comes second, who
// tries again; the reload under the lock keeps what the other one added.
TEST_F(RecentSymbols, TwoProcessesAddingAtOnceKeepEveryEntry) {
    // Twice 30 is 60, below the limit of 64, so no entry may be dropped and a missing one means a
    // lost update.
    constexpr int kEach = 30;
    auto add_all = [&](std::string_view prefix) {
        auto catalog = dir_.catalog();
        if (!catalog->load()) return false;
        for (int i = 0; i < kEach; ++i) {
            const UI::SymbolEntry entry{std::string(prefix) + std::to_string(i), "", ""};
            // Only a writer that never gets its turn runs into the deadline.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (!catalog->add_recent(entry)) {
                if (std::chrono::steady_clock::now() > deadline) return false;
                ::sched_yield();
            }
        }
        return true;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit() ends the child without running destructors or exit handlers, so it neither goes on
    // as a second test run nor cleans up the directory the parent is still using.
    if (child == 0) ::_exit(add_all("child") ? 0 : 1);
    const bool parent_ok = add_all("parent");
    int status = 0;
    // The child is reaped before parent_ok is checked, so a failure in the parent does not leave
    // it running.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(parent_ok);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The order depends on how the two processes interleaved, so the texts are compared as sets.
    std::set<std::string> got;
    const auto catalog = loaded();
    for (const auto& entry : recent(*catalog)) got.insert(entry.text);
    std::set<std::string> want;
    for (int i = 0; i < kEach; ++i) {
        want.insert("child" + std::to_string(i));
        want.insert("parent" + std::to_string(i));
    }
    EXPECT_EQ(got, want);
}

// Killed before each of its changes in turn, a writer leaves the old file or
// the new one whole, and the next change goes through.
TEST_F(RecentSymbols, AWriterKilledAtAnyStepLeavesTheOldOrTheNewFile) {
    ASSERT_TRUE(loaded()->add_recent({"old", "", ""}));
    const std::string old_file = read_file(dir_.recent());
    // "old" was added without a name, but the writer loads the list first and gets the text as its
    // name, hence {"old", "old"} here. "new" is written as given, with an empty name.
    const std::string new_file = file_of({{"new", ""}, {"old", "old"}});
    int killed = 0;
    // There is no fixed count of steps: kill_at grows until a child gets through all its changes
    // and exits by itself, which ends the loop.
    for (int kill_at = 1;; ++kill_at) {
        SCOPED_TRACE("killed before change " + std::to_string(kill_at));
        // The round before left the new file behind, so the old one is put back.
        write_file(dir_.recent(), old_file);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto catalog = dir_.catalog();
            if (!catalog->load()) ::_exit(2);
            int changes = 0;
            catalog->set_before_change([&] {
                // SIGKILL cannot be caught, so the writer gets no chance to clean up.
                if (++changes == kill_at) ::raise(SIGKILL);
            });
            ::_exit(catalog->add_recent({"new", "", ""}) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const std::string now = read_file(dir_.recent());
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(now, new_file);
            break;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ++killed;
        EXPECT_TRUE(now == old_file || now == new_file);
        // A stale lock of the dead writer is taken over, its temporary file stays.
        auto catalog = loaded();
        // Whichever file survived, the result is the same: "new" is either put in front of "old"
        // or, if already there, moved to the front with its name emptied again.
        ASSERT_TRUE(catalog->add_recent({"new", "", ""}));
        EXPECT_EQ(read_file(dir_.recent()), new_file);
        for (const auto& file : fs::directory_iterator(dir_.recent().parent_path())) {
            const std::string name = file.path().filename().string();
            if (name.find(".native-") != std::string::npos) fs::remove(file.path());
        }
    }
    // If the hook were not called, the first child would finish normally and the loop would end
    // with nothing tested.
    EXPECT_GE(killed, 4);
}

}  // namespace
}  // namespace Tesselink::Linux
