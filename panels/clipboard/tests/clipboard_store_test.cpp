/*
 * Runs a clipboard history store against real SQLite files in temporary directories and checks
 * listing, reading, changing, stamping and the account scope. Tests write rows with plain SQL,
 * list a page through the store, and pass the listed items back to read or change an entry, so the
 * revision, incarnation and fingerprint an item carries decide whether it still counts. The
 * fixture supplies the account through a callback, which lets a test switch accounts between
 * operations or in the middle of one. Several tests repeat their checks after pinning a row, since
 * pinned histories are ordered on another path, and some use SQLite's memory high-water mark to
 * show that huge records are not loaded.
 */
#include "panels/clipboard/clipboard_store.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "panels/clipboard/clipboard_schema.h"
#include "panels/clipboard/clipboard_text.h"
#include "panels/clipboard/clipboard_view.h"
#include "panels/clipboard/tests/clipboard_test_support.h"

namespace Tesselink::Linux {
namespace {

using namespace ClipboardTesting;
using Texts = std::vector<std::string>;

// One row as a test wants it stored. The defaults describe a local, unpinned record in the empty
// scope that was never synced, so a test sets just the fields it is about.
struct Row {
    // An empty optional is stored as SQL NULL, which differs from an empty string; such rows are
    // expected never to be listed.
    std::optional<std::string> content;
    std::int64_t time = 0;
    // -1 means unpinned; zero and above is the zero-based place the row should take in the list.
    std::int64_t fixed_position = -1;
    std::int64_t top_order = 0;
    std::string scope;
    std::int64_t sync_status = 0;
    std::string client_type = "pc";
    std::int64_t derived_category = 0;
    // Version 0 marks the cached category as out of date, so the category is worked out from the
    // content; the category tests set 1 to have the cached value used.
    std::int64_t derived_version = 0;
};

Row text_row(std::string content, std::int64_t time, std::int64_t fixed_position = -1) {
    Row row;
    row.content = std::move(content);
    row.time = time;
    row.fixed_position = fixed_position;
    return row;
}

// Inserts the rows in one transaction, in order; ids follow from 1.
void add_rows(const fs::path& db, const std::vector<Row>& rows) {
    // The ASSERT macros return from the enclosing function, which must therefore return void; a
    // failure here ends this helper and not the test that called it.
    sqlite3* handle = nullptr;
    // Without the CREATE flag a missing database is an error, so the file and its schema have to
    // exist before rows are added.
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    // The md5 is the constant 'm', so a test can tell from the column whether a change computed a
    // new hash. The revision is left to the schema; tests expect 1 for a new row.
    ASSERT_EQ(sqlite3_prepare_v2(handle,
                                 "INSERT INTO clipboard(content,time,fixed_position,top_order,"
                                 "cloud_scope,sync_status,client_type,derived_category,"
                                 "derived_version,md5) VALUES(?,?,?,?,?,?,?,?,?,'m')",
                                 -1, &insert, nullptr),
              SQLITE_OK);
    for (const Row& row : rows) {
        if (row.content) {
            // The byte length is passed explicitly, so the content is stored as it is, without a
            // search for a terminator. SQLITE_TRANSIENT makes SQLite take its own copy.
            sqlite3_bind_text(insert, 1, row.content->data(), static_cast<int>(row.content->size()),
                              SQLITE_TRANSIENT);
        } else {
            // Resetting a statement keeps its bindings, so NULL must be bound explicitly;
            // otherwise a row without content would inherit the text of the row before it.
            sqlite3_bind_null(insert, 1);
        }
        sqlite3_bind_int64(insert, 2, row.time);
        sqlite3_bind_int64(insert, 3, row.fixed_position);
        sqlite3_bind_int64(insert, 4, row.top_order);
        sqlite3_bind_text(insert, 5, row.scope.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 6, row.sync_status);
        sqlite3_bind_text(insert, 7, row.client_type.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 8, row.derived_category);
        sqlite3_bind_int64(insert, 9, row.derived_version);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(handle);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ASSERT_EQ(sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(handle);
}

// Rows "row 0" (newest) to "row N-1".
std::vector<Row> numbered_rows(int count) {
    std::vector<Row> rows;
    // Times fall by one per row, so insertion order equals listing order. With more than 1000 rows
    // they go below zero, which still sorts correctly.
    for (int i = 0; i < count; ++i) rows.push_back(text_row("row " + std::to_string(i), 1000 - i));
    return rows;
}

Texts contents(const ClipboardPage& page) {
    Texts texts;
    for (const auto& item : page.items) texts.push_back(item.content);
    return texts;
}

// Holds one history file and a store on it. The members are built in declaration order, and that
// order matters: the path comes from the directory, and the store's callback reads the account
// fields, so the store is declared last.
class ClipboardStoreTest : public ::testing::Test {
protected:
    ClipboardStoreTest() : db_(make_history(dir_)), store_(db_, [this] { return provide(); }) {}

    // Answers the store's question for the current account. With switch_after_ at 1 the first ask
    // gets the present account and the second gets account:b. The switch overwrites account_ and
    // stays in force until a test sets it back.
    std::optional<ClipboardAccountScope> provide() {
        ++account_asks_;
        if (switch_after_ > 0 && account_asks_ > switch_after_) account_ = {"account:b", "fp-b"};
        return account_;
    }

    // Lists one page with no stop check. The defaults ask for page 1 of category 0, which applies
    // no category filter.
    ClipboardPage page(std::string query = {}, std::int32_t number = 1, std::int32_t category = 0) {
        return store_.load_page({std::move(query), number, category}, {});
    }

    // Returns a value, so it cannot use ASSERT; an empty listing is reported as a failure and
    // yields a default item, keeping front() away from an empty vector.
    ClipboardItem first_item(const std::string& query = {}) {
        const ClipboardPage listed = page(query);
        EXPECT_EQ(listed.status, ClipboardStatus::ok);
        if (listed.items.empty()) {
            ADD_FAILURE() << "nothing listed";
            return {};
        }
        return listed.items.front();
    }

    // Replaces a value that is already there, so a test can flip the same preference back and
    // forth. The key is pasted into the SQL and must not contain a quote.
    void set_preference(const std::string& key, int value) {
        exec_sql(db_, "INSERT OR REPLACE INTO clipboard_preferences VALUES('" + key + "'," +
                          std::to_string(value) + ")");
    }

    TempDir dir_;
    fs::path db_;
    // A guest by default; an empty optional stands for an account that could not be determined,
    // which makes operations fail.
    std::optional<ClipboardAccountScope> account_ = guest();
    int account_asks_ = 0;
    int switch_after_ = 0;  // > 0: the account changes after this many asks
    ClipboardStore store_;
};

// With 20 items to a page, 45 rows make pages of 20, 20 and 5. Asking for page 7 gives page 3, and
// zero or a negative number gives page 1; the answer reports the page actually shown.
TEST_F(ClipboardStoreTest, PagesOf45RowsAreClampedIntoThree) {
    add_rows(db_, numbered_rows(45));
    struct Case {
        std::int32_t asked;
        std::int32_t page;
        std::size_t items;
        const char* first;
    };
    // The smallest 32-bit value is written as a subtraction because 2147483648 does not fit an int
    // before the minus sign is applied.
    const Case cases[] = {
        {1, 1, 20, "row 0"}, {2, 2, 20, "row 20"}, {3, 3, 5, "row 40"},
        {7, 3, 5, "row 40"}, {0, 1, 20, "row 0"},  {-2147483647 - 1, 1, 20, "row 0"},
    };
    // The incarnation belongs to the database, not to a row, so each listed item has to carry this
    // one value.
    const std::string incarnation = query_one(db_, "SELECT incarnation FROM clipboard_view_state");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        const ClipboardPage listed = page({}, c.asked);
        ASSERT_EQ(listed.status, ClipboardStatus::ok);
        EXPECT_TRUE(listed.history_enabled);
        EXPECT_EQ(listed.page_count, 3);
        EXPECT_EQ(listed.page, c.page);
        ASSERT_EQ(listed.items.size(), c.items);
        const ClipboardItem& item = listed.items.front();
        EXPECT_EQ(item.content, c.first);
        EXPECT_EQ(item.incarnation, incarnation);
        EXPECT_EQ(item.scope, "");
        EXPECT_EQ(item.fingerprint, "guest");
        EXPECT_EQ(item.revision, 1);
        EXPECT_EQ(item.fixed_position, -1);
        EXPECT_FALSE(item.topped);
    }
}

// A history without rows still counts one page, so the page number stays within 1 and page_count.
TEST_F(ClipboardStoreTest, EmptyHistoryIsOnePageWithNothing) {
    const ClipboardPage listed = page();
    EXPECT_EQ(listed.status, ClipboardStatus::ok);
    EXPECT_EQ(listed.page, 1);
    EXPECT_EQ(listed.page_count, 1);
    EXPECT_TRUE(listed.items.empty());
}

// A pinned row takes its place in the finished list, and the unpinned rows fill the gaps. A and B
// both want place 2: A, inserted first, gets index 2 and B follows at 3. C wants place 50 of 13
// rows and ends up last, although its time is the newest.
TEST_F(ClipboardStoreTest, PinnedRowsTakeTheirPlacesAndFarOnesComeLast) {
    std::vector<Row> rows;
    for (int i = 0; i < 10; ++i) rows.push_back(text_row("u" + std::to_string(i), 100 - i));
    rows.push_back(text_row("C", 5000, 50));
    rows.push_back(text_row("A", 1, 2));
    rows.push_back(text_row("B", 1, 2));
    add_rows(db_, rows);
    const Texts want = {"u0", "u1", "A", "B", "u2", "u3", "u4", "u5", "u6", "u7", "u8", "u9", "C"};
    EXPECT_EQ(contents(page()), want);
    const ClipboardPage listed = page();
    // Items report the stored position and not the index they are shown at, so C still says 50
    // while sitting at index 12.
    EXPECT_EQ(listed.items[2].fixed_position, 2);
    EXPECT_EQ(listed.items[12].fixed_position, 50);
}

// Positions must stay 64 bits wide through reading and sorting. Cut to 32 bits, 2147483648 would
// turn negative and 4294967297 would become 1, moving P and Q away from the end of the list.
TEST_F(ClipboardStoreTest, FixedPositionsPast32BitsStayPinnedInOrder) {
    std::vector<Row> rows;
    for (int i = 0; i < 5; ++i) rows.push_back(text_row("u" + std::to_string(i), 100 - i));
    // Newest of all: unpinned, either would lead the list.
    rows.push_back(text_row("P", 9000, 2147483648LL));
    rows.push_back(text_row("Q", 9001, 4294967297LL));
    add_rows(db_, rows);
    EXPECT_EQ(contents(page()), (Texts{"u0", "u1", "u2", "u3", "u4", "P", "Q"}));
    EXPECT_EQ(page().items[6].fixed_position, 4294967297LL);
}

// The same search is run with and without a pinned row, because the two histories are ordered on
// different paths and must agree on matching and on rows without text.
TEST_F(ClipboardStoreTest, SearchIgnoresAsciiCaseAndNeverListsRowsWithoutText) {
    // The last row is a default one with NULL content; it must show up neither in the search nor
    // in the full list.
    std::vector<Row> rows = {text_row("Hello World", 5), text_row("say hello", 4),
                             text_row("HELLO", 3), text_row("bye", 2), Row{}};
    add_rows(db_, rows);
    for (const bool pinned : {false, true}) {
        SCOPED_TRACE(pinned ? "ordered in memory" : "paged in SQL");
        // Pinned first, the oldest row shows that the order came from memory.
        if (pinned) exec_sql(db_, "UPDATE clipboard SET fixed_position=0 WHERE content='bye'");
        EXPECT_EQ(contents(page("HELLO")), (Texts{"Hello World", "say hello", "HELLO"}));
        EXPECT_EQ(page("HELLO").page_count, 1);
        const Texts all = pinned ? Texts{"bye", "Hello World", "say hello", "HELLO"}
                                 : Texts{"Hello World", "say hello", "HELLO", "bye"};
        EXPECT_EQ(contents(page()), all);
    }
}

// Category 1 means the first twenty rows, and the search then filters within them. The match at
// index 22 lies outside and is found only in category 0, where the whole history is searched.
TEST_F(ClipboardStoreTest, FirstTwentyWithASearchKeepsOnlyMatchesAmongThem) {
    std::vector<Row> rows = numbered_rows(25);
    rows[5].content = "needle five";
    rows[22].content = "needle twenty-two";
    add_rows(db_, rows);
    EXPECT_EQ(contents(page("needle", 1, 1)), Texts{"needle five"});
    EXPECT_EQ(page({}, 1, 1).items.size(), 20u);
    EXPECT_EQ(contents(page("needle", 1, 0)), (Texts{"needle five", "needle twenty-two"}));
}

// Shows that categories 2, 3 and 4 hold plain text, numbers and links, and when a cached category
// is used instead of the content.
TEST_F(ClipboardStoreTest, CategoriesUseTheCacheWhileItIsCurrent) {
    std::vector<Row> rows = {text_row("123", 6), text_row("https://example.com", 5),
                             text_row("plain words", 4), text_row("-1.5", 3)};
    Row cached = text_row("cached as a number", 2);
    cached.derived_category = kClipboardCategoryNumber;
    // Version 1 is current, so the row lists as a number although its text is not one. That
    // mismatch is what proves the cache was read.
    cached.derived_version = 1;
    rows.push_back(cached);
    Row stale = text_row("stale cache", 1);
    stale.derived_category = kClipboardCategoryLink;
    // An out-of-date version makes the cached link category void; the text is classified afresh
    // and the row appears among plain text.
    stale.derived_version = 0;
    rows.push_back(stale);
    add_rows(db_, rows);
    EXPECT_EQ(contents(page({}, 1, 3)), (Texts{"123", "-1.5", "cached as a number"}));
    EXPECT_EQ(contents(page({}, 1, 4)), Texts{"https://example.com"});
    EXPECT_EQ(contents(page({}, 1, 2)), (Texts{"plain words", "stale cache"}));
    // Category numbers outside the range act like the nearest end: 99 lists what 4 lists, and -3
    // lists all six rows as 0 does.
    EXPECT_EQ(contents(page({}, 1, 99)), Texts{"https://example.com"});
    EXPECT_EQ(page({}, 1, -3).items.size(), 6u);

    // With grouping off the requested category is ignored and not treated as an error: asking for
    // numbers returns all six rows.
    set_preference("autoGroup", 0);
    const ClipboardPage ungrouped = page({}, 1, 3);
    EXPECT_EQ(ungrouped.status, ClipboardStatus::ok);
    EXPECT_FALSE(ungrouped.auto_group);
    EXPECT_EQ(ungrouped.items.size(), 6u);
}

TEST_F(ClipboardStoreTest, AStaleCategoryIsWorkedOutFromTheListedPartAlone) {
    // Past the listed characters a record is never read for its category: digits
    // there and a letter after them list as a number, a link with a space after them
    // as a link. Content stored as a number classifies as its text.
    const std::size_t listed = kClipboardListedChars;
    // The letter is the first character after the listed part. Classifying the whole content would
    // see it and put the row under plain text.
    const std::string digits = std::string(listed, '7') + "x";
    const std::string link = "https://example.com/" + std::string(listed, 'a') + " b";
    add_rows(db_, {text_row(digits, 5), text_row(link, 4), text_row("words", 3)});
    // These two rows bypass add_rows, which binds content as text, because here the content has to
    // be written as a number and as a blob. The blob is expected to list as -1.5.
    exec_sql(db_, "INSERT INTO clipboard(content,time,md5) VALUES(42,2,'m')");
    exec_sql(db_, "INSERT INTO clipboard(content,time,md5) VALUES(X'2D312E35',1,'m')");
    for (const bool pinned : {false, true}) {
        SCOPED_TRACE(pinned ? "with a pinned row" : "without pinned rows");
        // Position 9 lies past the end of five rows, so pinning changes the path taken without
        // moving the other rows relative to each other.
        if (pinned) exec_sql(db_, "UPDATE clipboard SET fixed_position=9 WHERE time=3");
        const auto shown = [&](std::int32_t category) {
            Texts texts;
            for (const ClipboardItem& item : page({}, 1, category).items)
                texts.push_back(item.content.substr(0, 8));
            return texts;
        };
        EXPECT_EQ(shown(3), (Texts{"77777777", "42", "-1.5"}));
        EXPECT_EQ(shown(4), Texts{"https://"});
        EXPECT_EQ(shown(2), Texts{"words"});
    }
}

// Switching recording off hides the history from a guest but not from an account that has
// something of its own there. An account sees the local rows and its own, never those of another
// account.
TEST_F(ClipboardStoreTest, RecordingOffShowsAGuestNothingAndAnAccountItsBackup) {
    std::vector<Row> rows = {text_row("local", 3)};
    Row mine = text_row("mine", 2);
    mine.scope = "account:a";
    Row theirs = text_row("theirs", 1);
    theirs.scope = "account:b";
    rows.push_back(mine);
    rows.push_back(theirs);
    add_rows(db_, rows);
    set_preference("recording", 0);

    const ClipboardPage off = page();
    EXPECT_EQ(off.status, ClipboardStatus::ok);
    // Hidden history is a normal answer with history_enabled false, so a caller must look at that
    // flag and not expect an error status.
    EXPECT_FALSE(off.history_enabled);
    EXPECT_TRUE(off.items.empty());

    account_ = ClipboardAccountScope{"account:a", "fp-a"};
    const ClipboardPage owner = page();
    EXPECT_EQ(owner.status, ClipboardStatus::ok);
    EXPECT_TRUE(owner.history_enabled);
    EXPECT_EQ(contents(owner), (Texts{"local", "mine"}));
    EXPECT_EQ(owner.items[1].scope, "account:a");
    EXPECT_EQ(owner.items[1].fingerprint, "fp-a");

    // account:c owns no row, so it is treated like the guest until an enabled entry in
    // clipboard_cloud_accounts names it. After that it sees the local row, as account:a did merely
    // by owning one.
    account_ = ClipboardAccountScope{"account:c", "fp-c"};
    EXPECT_FALSE(page().history_enabled);
    exec_sql(db_, "INSERT INTO clipboard_cloud_accounts(scope,enabled) VALUES('account:c',1)");
    EXPECT_EQ(contents(page()), Texts{"local"});
}

// An item counts as remote when it is synced (status 2) and its client type is neither cloud nor
// cloud_recovery. The rows "pc" and "here" share the client type pc and differ in sync status, so
// the type alone does not decide.
TEST_F(ClipboardStoreTest, ItemsSayWhichCameFromAnotherDevice) {
    std::vector<Row> rows;
    const char* clients[] = {"android", "cloud", "cloud_recovery", "pc"};
    for (const char* client : clients) {
        Row row = text_row(client, 10);
        row.sync_status = 2;
        row.client_type = client;
        rows.push_back(row);
    }
    rows.push_back(text_row("here", 1));
    add_rows(db_, rows);
    std::vector<std::pair<std::string, bool>> remote;
    for (const auto& item : page().items) remote.emplace_back(item.content, item.remote);
    // Four rows share the time 10 and come out last inserted first: among unpinned rows of equal
    // time the higher id leads.
    EXPECT_EQ(remote, (std::vector<std::pair<std::string, bool>>{{"pc", true},
                                                                 {"cloud_recovery", false},
                                                                 {"cloud", false},
                                                                 {"android", true},
                                                                 {"here", false}}));
}

// Both the address and the digit code count as links. Switching extraction off empties the list of
// links while the item itself stays listed.
TEST_F(ClipboardStoreTest, LinksAreListedOnlyWhileExtractionIsOn) {
    add_rows(db_, {text_row("www.example.com 602817", 1)});
    EXPECT_EQ(first_item().links, (Texts{"www.example.com", "602817"}));
    set_preference("extractContent", 0);
    EXPECT_TRUE(first_item().links.empty());
}

// A request that cannot be answered has to come back as failed with no items, whether the account,
// the search text or the database is at fault.
TEST_F(ClipboardStoreTest, UnusableRequestsFail) {
    add_rows(db_, numbered_rows(2));
    struct Case {
        const char* name;
        std::optional<ClipboardAccountScope> account;
        std::string query;
        ClipboardStatus want;
    };
    // The malformed search ends in an overlong encoding, which is not valid UTF-8. The length
    // limit is inclusive: 65536 characters pass and 65537 fail. The longest search succeeds but
    // matches neither row, so the check for an empty list holds there too.
    const Case cases[] = {
        {"no account", std::nullopt, "", ClipboardStatus::failed},
        {"empty fingerprint", ClipboardAccountScope{"", ""}, "", ClipboardStatus::failed},
        {"malformed search", guest(), "row \xc0\x80", ClipboardStatus::failed},
        {"search too long", guest(), std::string(65537, 'r'), ClipboardStatus::failed},
        {"longest search", guest(), std::string(65536, 'r'), ClipboardStatus::ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        account_ = c.account;
        const ClipboardPage listed = page(c.query);
        EXPECT_EQ(listed.status, c.want);
        EXPECT_TRUE(listed.items.empty());
    }
    account_ = guest();

    // These stores get their own guest source, so the path is the one thing that can make them
    // fail.
    const auto guest_source = [] { return std::optional<ClipboardAccountScope>(guest()); };
    const ClipboardStore relative("history.db", guest_source);
    EXPECT_EQ(relative.load_page({}, {}).status, ClipboardStatus::failed);
    const ClipboardStore missing(dir_.path() / "missing.db", guest_source);
    EXPECT_EQ(missing.load_page({}, {}).status, ClipboardStatus::failed);
    // A failed listing must not leave an empty database behind, which SQLite would do if the file
    // were opened with permission to create it.
    EXPECT_FALSE(fs::exists(dir_.path() / "missing.db"));
    const ClipboardStore directory(dir_.path(), guest_source);
    EXPECT_EQ(directory.load_page({}, {}).status, ClipboardStatus::failed);
    const ClipboardStore no_source(db_, {});
    EXPECT_EQ(no_source.load_page({}, {}).status, ClipboardStatus::failed);
    // The row in clipboard_view_state holds the incarnation that items are checked against;
    // without it a listing fails rather than handing out items that cannot be verified.
    exec_sql(db_, "DELETE FROM clipboard_view_state");
    EXPECT_EQ(page().status, ClipboardStatus::failed);
}

// An item is a claim about a row at one moment. The text is handed over only if id, revision,
// incarnation and fingerprint still match; otherwise the answer is stale, and a record that is no
// text is invalid.
TEST_F(ClipboardStoreTest, ReadEntryGivesTheTextOnlyForTheEntryAsListed) {
    add_rows(db_, {text_row("call 602817 at www.example.com", 3), text_row("[图片]", 2)});
    const ClipboardPage listed = page();
    ASSERT_EQ(listed.items.size(), 2u);
    const ClipboardItem text = listed.items[0];
    const ClipboardItem image = listed.items[1];
    // Each altered copy differs from the listed item in a single field, so each stale result can
    // be put down to that field.
    ClipboardItem other_revision = text;
    ++other_revision.revision;
    ClipboardItem other_incarnation = text;
    other_incarnation.incarnation = "00000000000000000000000000000000";
    ClipboardItem other_account = text;
    other_account.fingerprint = "someone else";
    ClipboardItem no_id = text;
    no_id.id = 0;

    struct Case {
        const char* name;
        ClipboardItem item;
        std::string link;
        ClipboardStatus status;
        std::string text;
    };
    // A link is looked up among the links extracted from the record, not as a substring: "at"
    // occurs in the text but is too short to be extracted, so it is stale just like the code
    // 602818, which does not occur at all.
    const Case cases[] = {
        {"whole text", text, "", ClipboardStatus::ok, "call 602817 at www.example.com"},
        {"a link", text, "www.example.com", ClipboardStatus::ok, "www.example.com"},
        {"a code", text, "602817", ClipboardStatus::ok, "602817"},
        {"a link no longer there", text, "602818", ClipboardStatus::stale, ""},
        {"a token too short", text, "at", ClipboardStatus::stale, ""},
        {"revision changed", other_revision, "", ClipboardStatus::stale, ""},
        {"another incarnation", other_incarnation, "", ClipboardStatus::stale, ""},
        {"another account", other_account, "", ClipboardStatus::stale, ""},
        {"no id", no_id, "", ClipboardStatus::stale, ""},
        {"an image", image, "", ClipboardStatus::invalid, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ClipboardReadResult result =
            store_.read_entry(c.item, c.link, {}, ClipboardReadUse::copy);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.text, c.text);
    }

    // With extraction off no link of the record is valid any more, while reading the whole text is
    // unaffected.
    set_preference("extractContent", 0);
    EXPECT_EQ(store_.read_entry(text, "602817", {}, ClipboardReadUse::copy).status,
              ClipboardStatus::stale);
    EXPECT_EQ(store_.read_entry(text, "", {}, ClipboardReadUse::copy).status, ClipboardStatus::ok);
    // Recording off hides the history from the guest, so an item listed earlier can no longer be
    // read.
    set_preference("recording", 0);
    EXPECT_EQ(store_.read_entry(text, "", {}, ClipboardReadUse::copy).status,
              ClipboardStatus::stale);
    // Recording has to be on again first, or the next read would be stale for that reason and
    // would say nothing about missing content.
    set_preference("recording", 1);
    exec_sql(db_, "UPDATE clipboard SET content=NULL WHERE id=" + std::to_string(text.id));
    EXPECT_EQ(store_.read_entry(text, "", {}, ClipboardReadUse::copy).status,
              ClipboardStatus::invalid);
}

// Listing cuts records by characters, not bytes, and a copy fetches the full text again. The ASCII
// record has 300012 characters, more than a copy takes; the two wide ones fit.
TEST_F(ClipboardStoreTest, ListsTheFirstCharactersOfALongRecordAndCopiesItWholeWhenItFits) {
    const auto repeated = [](std::string_view unit, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += unit;
        return text;
    };
    const std::size_t listed = kClipboardListedChars;
    const std::string long_ascii = "head " + std::string(300000, 'x') + " needle";
    const std::string long_wide = repeated("好", listed + 10);
    const std::string at_limit = repeated("好", listed);
    add_rows(db_, {text_row(long_ascii, 6), text_row(long_wide, 5), text_row(at_limit, 4)});
    for (const bool pinned : {false, true}) {
        SCOPED_TRACE(pinned ? "ordered in memory" : "paged in SQL");
        if (pinned) exec_sql(db_, "UPDATE clipboard SET fixed_position=0 WHERE time=4");
        const ClipboardPage all = page();
        ASSERT_EQ(all.status, ClipboardStatus::ok);
        Texts want = {long_ascii.substr(0, listed), repeated("好", listed), at_limit};
        // Pinning moves the third row to the front, so the order ascii, wide, limit becomes limit,
        // ascii, wide. The record that is too long therefore sits at index 1 in the pinned pass
        // and at 0 otherwise.
        if (pinned) std::rotate(want.begin(), want.begin() + 2, want.end());
        EXPECT_EQ(contents(all), want);
        // A search looks at the listed characters only.
        EXPECT_EQ(page("HEAD").items.size(), 1u);
        EXPECT_TRUE(page("needle").items.empty());
        for (const ClipboardItem& item : all.items) {
            const ClipboardReadResult whole =
                store_.read_entry(item, "", {}, ClipboardReadUse::copy);
            // Past what a copy takes the record is too long, and not read.
            if (item.content == want[pinned ? 1 : 0]) {
                EXPECT_EQ(whole.status, ClipboardStatus::invalid);
                EXPECT_TRUE(whole.too_long);
                EXPECT_EQ(whole.text, "");
                continue;
            }
            EXPECT_EQ(whole.status, ClipboardStatus::ok);
            // Both wide records list as the same characters, the longer one being cut to the
            // length of the other, so the listed content cannot say which of the two was read.
            EXPECT_TRUE(whole.text == long_wide || whole.text == at_limit);
            EXPECT_TRUE(whole.text.starts_with(item.content));
        }
    }
}

// A commit takes what the largest commit of any front end holds, a copy what the
// display backends put on the clipboard; a longer text is refused as too long, and
// a commit says whether a copy would take it.
TEST_F(ClipboardStoreTest, AWholeRecordIsReadOnlyWithinWhatItsUseTakes) {
    const auto repeated = [](std::string_view unit, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += unit;
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
        bool commits;
        bool copies;
    };
    // Commits are bound both by units and by bytes: 32769 letters are refused, while 20000 wide
    // characters, 60000 bytes, pass and one more fails. Copies are bound by bytes: 65537 four-byte
    // characters make 262148 bytes and exceed the limit of 262144.
    const Case cases[] = {
        {"the longest plain commit", std::string(32768, 'a'), true, true},
        {"a large commit of too many units", std::string(32769, 'a'), false, true},
        {"the longest large commit", repeated("好", 20000), true, true},
        {"past the longest large commit", repeated("好", 20001), false, true},
        {"the longest copy", std::string(262144, 'a'), false, true},
        {"past the longest copy", std::string(262145, 'a'), false, false},
        {"past both in four-byte characters", repeated("𝄞", 65537), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves the new row as the only one, so first_item returns the record of this case.
        exec_sql(db_, "DELETE FROM clipboard");
        add_rows(db_, {text_row(c.text, 1)});
        const ClipboardItem item = first_item();
        const ClipboardReadResult commit =
            store_.read_entry(item, "", {}, ClipboardReadUse::commit);
        EXPECT_EQ(commit.status, c.commits ? ClipboardStatus::ok : ClipboardStatus::invalid);
        EXPECT_EQ(commit.text, c.commits ? c.text : "");
        EXPECT_EQ(commit.too_long, !c.commits);
        // The copyable flag matters only after a refused commit, where it says that a copy would
        // still work. A successful commit leaves it false, and so does a read for copying,
        // whatever its result.
        EXPECT_EQ(commit.copyable, !c.commits && c.copies);
        const ClipboardReadResult copy = store_.read_entry(item, "", {}, ClipboardReadUse::copy);
        EXPECT_EQ(copy.status, c.copies ? ClipboardStatus::ok : ClipboardStatus::invalid);
        EXPECT_EQ(copy.text, c.copies ? c.text : "");
        EXPECT_EQ(copy.too_long, !c.copies);
        EXPECT_FALSE(copy.copyable);
    }
}

TEST_F(ClipboardStoreTest, ASearchBesideAHugeRecordNeverLoadsItWhole) {
    std::string huge;
    // 8388608 characters of three bytes each give exactly 24 MiB.
    for (std::size_t i = 0; i < (std::size_t{24} << 20) / 3; ++i) huge += "好";
    add_rows(db_, {text_row(huge, 3), text_row("Hello", 2), text_row("好的", 1)});
    huge.clear();
    huge.shrink_to_fit();
    // SQLite counts its own allocations; a whole read of the record shows in them.
    sqlite3_memory_highwater(1);
    // A control measurement: the cast forces the whole record into memory, and the mark must then
    // exceed 24 MiB. Without it, the low figures below could come from a counter that does not
    // work.
    exec_sql(db_, "SELECT length(CAST(content AS BLOB)) FROM clipboard");
    ASSERT_GT(sqlite3_memory_highwater(0), std::int64_t{24} << 20);
    for (const bool pinned : {false, true}) {
        SCOPED_TRACE(pinned ? "ordered in memory" : "paged in SQL");
        if (pinned) exec_sql(db_, "UPDATE clipboard SET fixed_position=0 WHERE time=1");
        // The reset comes after the pinning update, so the memory that update needs is not charged
        // to the listings.
        sqlite3_memory_highwater(1);
        // Needs two of these characters in a row, which only the huge record has; the small one
        // has a single one.
        const ClipboardPage found = page("好好");
        const ClipboardPage hello = page("hELLO");
        // Matches nothing, so no row can end the search early and each record has to be examined.
        const ClipboardPage none = page("好x");
        const ClipboardPage all = page();
        EXPECT_LT(sqlite3_memory_highwater(0), std::int64_t{4} << 20);
        ASSERT_EQ(found.items.size(), 1u);
        // Three bytes for each listed character: the item holds the cut text, not the record.
        EXPECT_EQ(found.items[0].content.size(), 3 * kClipboardListedChars);
        EXPECT_EQ(contents(hello), Texts{"Hello"});
        EXPECT_EQ(none.status, ClipboardStatus::ok);
        EXPECT_TRUE(none.items.empty());
        EXPECT_EQ(all.items.size(), 3u);
    }
}

// Committing or copying a huge record reads how long it is, never the record: it is
// too long for either, and its links come from its listed part. Changes to it apply;
// SQLite itself loads the record to rewrite it, and the triggers compare its old and
// new content, so only what they leave is checked there.
TEST_F(ClipboardStoreTest, AHugeRecordIsNeverReadWholeToCommitOrCopy) {
    std::string huge = "call 602817 ";
    while (huge.size() < (std::size_t{24} << 20)) huge += "好";
    const std::string huge_size = std::to_string(huge.size());
    add_rows(db_, {text_row(huge, 3), text_row(huge, 2), text_row("small", 1)});
    // Swapping with a temporary string gives the buffer back at once; the size needed later was
    // saved before.
    std::string().swap(huge);
    // Looks the row up afresh each time, because a change raises the revision and makes an item
    // listed before it stale.
    const auto listed = [&](std::int64_t id) {
        for (const ClipboardItem& item : page().items) {
            if (item.id == id) return item;
        }
        ADD_FAILURE() << "row " << id << " not listed";
        return ClipboardItem{};
    };
    // SQLite counts its own allocations; a whole read of the record shows in them.
    sqlite3_memory_highwater(1);
    const ClipboardItem item = listed(1);
    EXPECT_EQ(item.links, (Texts{"call", "602817"}));
    for (const ClipboardReadUse use : {ClipboardReadUse::commit, ClipboardReadUse::copy}) {
        SCOPED_TRACE(use == ClipboardReadUse::commit ? "commit" : "copy");
        const ClipboardReadResult whole = store_.read_entry(item, "", {}, use);
        EXPECT_EQ(whole.status, ClipboardStatus::invalid);
        EXPECT_TRUE(whole.too_long);
        EXPECT_FALSE(whole.copyable);
        EXPECT_EQ(whole.text, "");
        const ClipboardReadResult link = store_.read_entry(item, "602817", {}, use);
        EXPECT_EQ(link.status, ClipboardStatus::ok);
        EXPECT_EQ(link.text, "602817");
        // Part of a code is not a link, even though the record contains it.
        EXPECT_EQ(store_.read_entry(item, "60281", {}, use).status, ClipboardStatus::stale);
    }
    // Measured before the changes start, since rewriting the record makes SQLite load it.
    EXPECT_LT(sqlite3_memory_highwater(0), std::int64_t{4} << 20);

    const ClipboardChange changes[] = {ClipboardChange::pin, ClipboardChange::unpin,
                                       ClipboardChange::move_to_top, ClipboardChange::clear_top};
    for (const ClipboardChange change : changes) {
        SCOPED_TRACE(static_cast<int>(change));
        EXPECT_EQ(store_.change_entry(listed(1), change, "", {}), ClipboardStatus::ok);
    }
    // Four changes, each raising the revision by one, take it from 1 to 5, and the stored length
    // shows that none of them touched the content.
    EXPECT_EQ(query_rows(db_,
                         "SELECT revision,length(CAST(content AS BLOB)) FROM clipboard "
                         "WHERE id=1"),
              Texts{"5|" + huge_size});
    EXPECT_EQ(store_.change_entry(listed(1), ClipboardChange::remove, "", {}), ClipboardStatus::ok);
    // Row 2 has not been changed so far, so the edit takes it from revision 1 to 2. The old text
    // is far too long to equal the new one.
    EXPECT_EQ(store_.change_entry(listed(2), ClipboardChange::edit, "短的", {}),
              ClipboardStatus::ok);
    EXPECT_EQ(query_rows(db_, "SELECT id,revision,content FROM clipboard ORDER BY id"),
              (Texts{"2|2|短的", "3|1|small"}));
}

// Content stored as a blob lists as text, cut to the listed length. The words row is newer and is
// also the one pinned to place 0, so both passes expect the same order.
TEST_F(ClipboardStoreTest, AHugeBlobIsListedByItsFirstBytesAlone) {
    add_rows(db_, {text_row("words", 2)});
    {
        // Inserted by hand because add_rows binds content as text, which would not give a blob.
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open_v2(db_.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(
            sqlite3_prepare_v2(handle, "INSERT INTO clipboard(content,time,md5) VALUES(?,1,'m')",
                               -1, &insert, nullptr),
            SQLITE_OK);
        const std::string bytes(std::size_t{24} << 20, 'b');
        sqlite3_bind_blob(insert, 1, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(handle);
        sqlite3_finalize(insert);
        sqlite3_close(handle);
    }
    for (const bool pinned : {false, true}) {
        SCOPED_TRACE(pinned ? "ordered in memory" : "paged in SQL");
        if (pinned) exec_sql(db_, "UPDATE clipboard SET fixed_position=0 WHERE time=2");
        sqlite3_memory_highwater(1);
        const ClipboardPage all = page();
        EXPECT_LT(sqlite3_memory_highwater(0), std::int64_t{4} << 20);
        EXPECT_EQ(contents(all), (Texts{"words", std::string(kClipboardListedChars, 'b')}));
    }
}

// Repeats listing, searching and reading on databases stored in UTF-16, where sizes in the file
// differ from the UTF-8 the store returns. It does without the fixture, since the encoding must be
// chosen before the schema exists.
TEST(ClipboardStoreEncoding, Utf16HistoriesListAndSearchAsText) {
    const auto repeated = [](std::string_view unit, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += unit;
        return text;
    };
    // One character past the listed part is a pair of UTF-16 units.
    const std::string paired = repeated("𝄞", kClipboardListedChars + 1);
    // The listed part ends exactly between the two characters after the repeated ones. A search
    // for both finds nothing, while a search for the last listed pair matches, which pins the cut
    // to the character.
    const std::string wide = repeated("好", kClipboardListedChars - 1) + "末尾" + "tail";
    // 8 MiB in UTF-16, never read whole.
    const std::string huge = repeated("大", std::size_t{4} << 20);
    const std::string listed_huge = repeated("大", kClipboardListedChars);
    for (const char* encoding : {"UTF-16le", "UTF-16be"}) {
        SCOPED_TRACE(encoding);
        TempDir dir;
        const fs::path db = dir.path() / "history.db";
        // SQLite fixes the encoding once the database has been written, so a table is created and
        // dropped to store it in the file. The schema added next then has to use that encoding.
        exec_sql(
            db, std::string("PRAGMA encoding='") + encoding + "'; CREATE TABLE t(x); DROP TABLE t");
        std::string error;
        ASSERT_TRUE(ClipboardStore::open_or_upgrade(db, &error)) << error;
        exec_sql(db, "INSERT OR REPLACE INTO clipboard_preferences VALUES('recording',1)");
        add_rows(db, {text_row("Hello 世界", 4), text_row(paired, 3), text_row(wide, 2),
                      text_row(huge, 1)});
        ClipboardStore store(db, [] { return std::optional<ClipboardAccountScope>(guest()); });
        const auto listed = [&](std::string query) {
            const ClipboardPage page = store.load_page({std::move(query), 1, 0}, {});
            EXPECT_EQ(page.status, ClipboardStatus::ok);
            return contents(page);
        };
        const std::string listed_pairs = repeated("𝄞", kClipboardListedChars);
        const std::string listed_wide = repeated("好", kClipboardListedChars - 1) + "末";
        // Starts measuring after the rows are in, because inserting the 8 MiB record needs far
        // more memory than the bound checked at the end.
        sqlite3_memory_highwater(1);
        EXPECT_EQ(listed(""), (Texts{"Hello 世界", listed_pairs, listed_wide, listed_huge}));
        EXPECT_EQ(listed("hELLO 世"), Texts{"Hello 世界"});
        EXPECT_EQ(listed("𝄞𝄞"), Texts{listed_pairs});
        EXPECT_EQ(listed("好末"), Texts{listed_wide});
        EXPECT_EQ(listed("末尾"), Texts{});
        EXPECT_EQ(listed("大大"), Texts{listed_huge});
        // Committed or copied by what its stored size shows: half of it in UTF-8 at least.
        const ClipboardPage all = store.load_page({"", 1, 0}, {});
        ASSERT_EQ(all.items.size(), 4u);
        const auto read = [&](std::size_t row, ClipboardReadUse use) {
            return store.read_entry(all.items[row], "", {}, use);
        };
        EXPECT_EQ(read(0, ClipboardReadUse::commit).text, "Hello 世界");
        // Row 2 is the wide text, a little longer than the listed part: too long to commit but
        // within what a copy takes, so the refusal also reports it as copyable.
        EXPECT_TRUE(read(2, ClipboardReadUse::commit).too_long);
        EXPECT_TRUE(read(2, ClipboardReadUse::commit).copyable);
        EXPECT_EQ(read(2, ClipboardReadUse::copy).text, wide);
        for (const ClipboardReadUse use : {ClipboardReadUse::commit, ClipboardReadUse::copy}) {
            const ClipboardReadResult whole = read(3, use);
            EXPECT_EQ(whole.status, ClipboardStatus::invalid);
            EXPECT_TRUE(whole.too_long);
            EXPECT_FALSE(whole.copyable);
        }
        EXPECT_LT(sqlite3_memory_highwater(0), std::int64_t{4} << 20);
    }
}

// Applies each change to the row "two" among neighbours and compares the complete row afterwards.
// Success raises the revision by one, except for an edit to the same text, which writes nothing; a
// refused change leaves the row as it was.
TEST_F(ClipboardStoreTest, ChangesApplyToTheListedEntryOnly) {
    const char* entry =
        "SELECT content,revision,fixed_position,top_order,client_type,md5,sync_status FROM "
        "clipboard WHERE id=2";
    struct Case {
        const char* name;
        ClipboardChange action;
        std::string text;
        std::int64_t stored_position;  // of the entry before the change
        ClipboardStatus status;
        Texts after;  // the entry's row; empty when gone
    };
    // The columns in the order of the query: content, revision, position, top order, client type,
    // md5 and sync status.
    const std::string untouched = "two|1|-1|0|pc|m|2";
    // Pinning stores the place the entry is shown at. Unpinned, "two" is at index 1 and gets 1;
    // stored at 4 in a list of three it is shown at index 2 and gets 2. Moving to the top takes
    // one more than the highest order in any scope, here 9 + 1 = 10, even though the guest cannot
    // see that row.
    const Case cases[] = {
        {"edit",
         ClipboardChange::edit,
         "新的文字",
         -1,
         ClipboardStatus::ok,
         {"新的文字|2|-1|0|edited|" + md5_hex("新的文字") + "|0"}},
        {"edit to the same text",
         ClipboardChange::edit,
         "two",
         -1,
         ClipboardStatus::ok,
         {untouched}},
        {"edit to an empty text",
         ClipboardChange::edit,
         "",
         -1,
         ClipboardStatus::invalid,
         {untouched}},
        {"edit with a NUL",
         ClipboardChange::edit,
         std::string("a\0b", 3),
         -1,
         ClipboardStatus::invalid,
         {untouched}},
        {"edit to malformed text",
         ClipboardChange::edit,
         "\xe4\xb8",
         -1,
         ClipboardStatus::invalid,
         {untouched}},
        {"edit to 65537 units",
         ClipboardChange::edit,
         std::string(65537, 'x'),
         -1,
         ClipboardStatus::invalid,
         {untouched}},
        {"edit to 65536 units",
         ClipboardChange::edit,
         std::string(65536, 'x'),
         -1,
         ClipboardStatus::ok,
         {std::string(65536, 'x') + "|2|-1|0|edited|" + md5_hex(std::string(65536, 'x')) + "|0"}},
        {"pin", ClipboardChange::pin, "", -1, ClipboardStatus::ok, {"two|2|1|0|pc|m|2"}},
        {"pin again where it is shown",
         ClipboardChange::pin,
         "",
         4,
         ClipboardStatus::ok,
         {"two|2|2|0|pc|m|2"}},
        {"unpin", ClipboardChange::unpin, "", 1, ClipboardStatus::ok, {"two|2|-1|0|pc|m|2"}},
        {"move to the top of every scope",
         ClipboardChange::move_to_top,
         "",
         -1,
         ClipboardStatus::ok,
         {"two|2|-1|10|pc|m|2"}},
        {"move a pinned one to the top",
         ClipboardChange::move_to_top,
         "",
         1,
         ClipboardStatus::stale,
         {"two|1|1|0|pc|m|2"}},
        {"clear the top",
         ClipboardChange::clear_top,
         "",
         -1,
         ClipboardStatus::ok,
         {"two|2|-1|0|pc|m|2"}},
        {"remove", ClipboardChange::remove, "", -1, ClipboardStatus::ok, {}},
        {"remove a pinned one",
         ClipboardChange::remove,
         "",
         0,
         ClipboardStatus::stale,
         {"two|1|0|0|pc|m|2"}},
        {"unknown action",
         static_cast<ClipboardChange>(9),
         "",
         -1,
         ClipboardStatus::failed,
         {untouched}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing sqlite_sequence as well restarts the ids at 1, so "two" has id 2 in each case,
        // as the queries assume.
        exec_sql(db_, "DELETE FROM clipboard; DELETE FROM sqlite_sequence");
        Row one = text_row("one", 20);
        one.top_order = 7;
        Row two = text_row("two", 10, c.stored_position);
        two.sync_status = 2;
        Row elsewhere = text_row("four", 1);
        // Belongs to an account the guest does not see. It holds the highest top order, so moving
        // to the top must look beyond the listed rows.
        elsewhere.scope = "account:x";
        elsewhere.top_order = 9;
        add_rows(db_, {one, two, text_row("three", 5), elsewhere});
        ClipboardItem item;
        for (const auto& listed : page().items) {
            if (listed.content == "two") item = listed;
        }
        ASSERT_EQ(item.id, 2);
        const std::string time_before = query_one(db_, "SELECT time FROM clipboard WHERE id=2");
        EXPECT_EQ(store_.change_entry(item, c.action, c.text, {}), c.status);
        EXPECT_EQ(query_rows(db_, entry), c.after);
        if (!c.after.empty()) {
            // Only a real edit gives the entry a new time. An edit to the same text, a pin or a
            // move to the top must keep the old one.
            const bool edited = c.after.front().find("|edited|") != std::string::npos;
            EXPECT_EQ(query_one(db_, "SELECT time FROM clipboard WHERE id=2") != time_before,
                      edited);
        }
        // The other rows must keep content and revision in each case; raising a neighbour's
        // revision would make items already listed for it stale.
        EXPECT_EQ(query_one(db_,
                            "SELECT group_concat(content||':'||revision) FROM clipboard "
                            "WHERE id!=2"),
                  "one:1,three:1,four:1");
    }
}

// A change to a row in an account's scope must be recorded for syncing. The revision ends at 2 and
// not 3, so it is raised once per change, and the journal holds a single entry for the row.
TEST_F(ClipboardStoreTest, ChangeOfACloudRowRaisesItsRevisionOnceAndJournalsIt) {
    account_ = ClipboardAccountScope{"account:a", "fp-a"};
    exec_sql(db_, "INSERT INTO clipboard_cloud_accounts(scope,enabled) VALUES('account:a',1)");
    Row cloud = text_row("synced", 5);
    cloud.scope = "account:a";
    add_rows(db_, {cloud});
    // Inserting the row may itself leave a journal entry; emptying the table makes sure that what
    // is found later comes from the change.
    exec_sql(db_, "DELETE FROM clipboard_cloud_dirty");
    const ClipboardItem item = first_item();
    ASSERT_EQ(item.revision, 1);
    EXPECT_EQ(store_.change_entry(item, ClipboardChange::pin, {}, {}), ClipboardStatus::ok);
    EXPECT_EQ(query_one(db_, "SELECT revision,fixed_position FROM clipboard"), "2|0");
    EXPECT_EQ(query_rows(db_, "SELECT scope,row_id FROM clipboard_cloud_dirty"),
              Texts{"account:a|1"});
}

// Removal is tried with copies that differ from the listed item in revision or incarnation. Each
// must be refused as stale, and the final count shows that no row was lost.
TEST_F(ClipboardStoreTest, ChangesRefuseEntriesOfAnotherStateOrLife) {
    add_rows(db_, numbered_rows(3));
    const ClipboardItem item = first_item();
    ClipboardItem last_revision = item;
    last_revision.revision = 9223372036854775807LL;
    ClipboardItem other_incarnation = item;
    other_incarnation.incarnation = "0123456789ABCDEF0123456789ABCDEF";
    ClipboardItem other_revision = item;
    other_revision.revision = 2;
    struct Case {
        const char* name;
        ClipboardItem item;
        ClipboardStatus want;
    };
    const Case cases[] = {
        {"a revision that cannot grow", last_revision, ClipboardStatus::stale},
        {"another incarnation", other_incarnation, ClipboardStatus::stale},
        {"a revision changed since", other_revision, ClipboardStatus::stale},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store_.change_entry(c.item, ClipboardChange::remove, {}, {}), c.want);
    }
    // Here the item itself is unaltered; it is stale because the guest is no longer shown any
    // history.
    set_preference("recording", 0);
    EXPECT_EQ(store_.change_entry(item, ClipboardChange::remove, {}, {}), ClipboardStatus::stale);
    EXPECT_EQ(query_one(db_, "SELECT COUNT(*) FROM clipboard"), "3");
}

// An edit tells an unchanged text and the image placeholder from the stored content,
// which it reads only where its length allows either: a longer record is neither.
TEST_F(ClipboardStoreTest, AnEditComparesTheStoredTextOnlyWhereItCouldBeEqual) {
    struct Case {
        const char* name;
        std::string stored;
        std::string text;
        ClipboardStatus status;
        std::string revision;  // after the edit
    };
    const std::string longest(65536, 'x');
    // The image placeholder takes 8 bytes, two brackets and two characters of three bytes, so an
    // eight-digit text passes the length test but must not be taken for an image. A record with
    // one extra letter must count as different, so revision 2 shows that more than the beginning
    // was compared.
    const Case cases[] = {
        {"the image placeholder", "[图片]", "文字", ClipboardStatus::invalid, "1"},
        {"the same short text", "文字", "文字", ClipboardStatus::ok, "1"},
        {"a text the placeholder's length", "12345678", "12345678", ClipboardStatus::ok, "1"},
        {"the same longest text", longest, longest, ClipboardStatus::ok, "1"},
        {"a longer record beginning with the text", longest + "y", longest, ClipboardStatus::ok,
         "2"},
        {"a record far longer than the text", std::string(1 << 20, 'x'), "x", ClipboardStatus::ok,
         "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec_sql(db_, "DELETE FROM clipboard");
        add_rows(db_, {text_row(c.stored, 1)});
        EXPECT_EQ(store_.change_entry(first_item(), ClipboardChange::edit, c.text, {}), c.status);
        EXPECT_EQ(query_one(db_, "SELECT revision FROM clipboard"), c.revision);
    }
}

// A held write lock must be reported at once and not waited for. Listing and reading go on
// meanwhile, because a writer that has not committed does not block readers.
TEST_F(ClipboardStoreTest, ChangeIsBusyAtOnceWhileAnotherProcessHoldsTheWriteLock) {
    add_rows(db_, numbered_rows(3));
    const ClipboardItem item = first_item();
    Peers::FrontEndPeerProcess holder(TESSELINK_CLIPBOARD_WRITER,
                                      {db_.string(), "begin", "ready", "wait", "commit"});
    // Waits until the other process really holds the lock; without this the change could get in
    // first and succeed.
    ASSERT_TRUE(wait_ready(holder));
    EXPECT_EQ(store_.change_entry(item, ClipboardChange::remove, {}, {}), ClipboardStatus::busy);
    // Readers still see the last committed state.
    EXPECT_EQ(page().items.size(), 3u);
    EXPECT_EQ(store_.read_entry(item, "", {}, ClipboardReadUse::copy).status, ClipboardStatus::ok);
    holder.close_input();
    // The lock is gone for certain once the process has exited. The same item still works
    // afterwards, since the busy attempt changed nothing.
    EXPECT_EQ(holder.wait_exit(std::chrono::seconds(30)), 0);
    EXPECT_EQ(store_.change_entry(item, ClipboardChange::remove, {}, {}), ClipboardStatus::ok);
}

// Unlike a plain write lock, an exclusive one in rollback mode shuts out readers too, so listing
// and reading must report busy instead of an empty history.
TEST_F(ClipboardStoreTest, ReadIsBusyWhileAWriterCommitsInRollbackMode) {
    add_rows(db_, numbered_rows(3));
    const ClipboardItem item = first_item();
    // An exclusive lock, as a writer holds while it writes the file itself.
    Peers::FrontEndPeerProcess holder(
        TESSELINK_CLIPBOARD_WRITER,
        {db_.string(), "exec", "BEGIN EXCLUSIVE", "ready", "wait", "commit"});
    ASSERT_TRUE(wait_ready(holder));
    const ClipboardPage listed = page();
    EXPECT_EQ(listed.status, ClipboardStatus::busy);
    EXPECT_TRUE(listed.items.empty());
    EXPECT_EQ(store_.read_entry(item, "", {}, ClipboardReadUse::copy).status,
              ClipboardStatus::busy);
    holder.close_input();
    EXPECT_EQ(holder.wait_exit(std::chrono::seconds(30)), 0);
}

// The stop check is asked before the work, while SQLite is running and again afterwards. A stop at
// any of these points must give cancelled, with no partial list and no change.
TEST_F(ClipboardStoreTest, LongListingStopsInsideSqliteWhenTheCheckSaysStop) {
    std::vector<Row> rows = numbered_rows(3000);
    add_rows(db_, rows);
    int calls = 0;
    // Yes for the check before the listing starts, then stop.
    const ClipboardKeepGoing keep_going = [&calls] { return ++calls == 1; };
    // 3000 rows with both a search and a category give the statement enough work for the check to
    // be asked while it runs.
    const ClipboardPage listed = store_.load_page({"row", 1, 2}, keep_going);
    EXPECT_EQ(listed.status, ClipboardStatus::cancelled);
    EXPECT_TRUE(listed.items.empty());
    EXPECT_GE(calls, 3);  // before, inside the statement, after it failed

    // An exception from the check counts as a request to stop and must not leave the store.
    const ClipboardKeepGoing throwing = []() -> bool { throw std::runtime_error("closed"); };
    EXPECT_EQ(store_.load_page({}, throwing).status, ClipboardStatus::cancelled);
    const ClipboardItem item = first_item();
    const ClipboardKeepGoing stop = [] { return false; };
    EXPECT_EQ(store_.read_entry(item, "", stop, ClipboardReadUse::copy).status,
              ClipboardStatus::cancelled);
    EXPECT_EQ(store_.change_entry(item, ClipboardChange::remove, {}, stop),
              ClipboardStatus::cancelled);

    // Stopping after the change was made commits nothing.
    int change_calls = 0;
    // Says yes once and then stop, so the removal starts but is refused before its commit; the
    // count below shows that it was undone.
    const ClipboardKeepGoing late_stop = [&change_calls] { return ++change_calls == 1; };
    EXPECT_EQ(store_.change_entry(item, ClipboardChange::remove, {}, late_stop),
              ClipboardStatus::cancelled);
    EXPECT_EQ(query_one(db_, "SELECT COUNT(*) FROM clipboard"), "3000");
}

TEST_F(ClipboardStoreTest, AccountSwitchMakesListedItemsStale) {
    add_rows(db_, numbered_rows(3));
    const ClipboardItem item = first_item();
    // The item still carries the guest's fingerprint, which no longer matches the current account.
    // The row is unchanged, so the account alone makes it stale.
    account_ = ClipboardAccountScope{"account:b", "fp-b"};
    EXPECT_EQ(store_.read_entry(item, "", {}, ClipboardReadUse::copy).status,
              ClipboardStatus::stale);
    EXPECT_EQ(store_.change_entry(item, ClipboardChange::remove, {}, {}), ClipboardStatus::stale);
    EXPECT_EQ(query_one(db_, "SELECT COUNT(*) FROM clipboard"), "3");

    // A switch while an operation runs: the second ask differs from the first.
    account_ = guest();
    // The count includes the asks of earlier operations, so it must go back to zero for the switch
    // to fall between the first and second ask of the next one.
    account_asks_ = 0;
    switch_after_ = 1;
    const ClipboardPage listed = page();
    EXPECT_EQ(listed.status, ClipboardStatus::stale);
    EXPECT_TRUE(listed.items.empty());
    // provide() has replaced the account by now; both the account and the count are restored
    // before each operation that should see a switch.
    account_ = guest();
    account_asks_ = 0;
    EXPECT_EQ(store_.read_entry(item, "", {}, ClipboardReadUse::copy).status,
              ClipboardStatus::stale);
    account_ = guest();
    account_asks_ = 0;
    EXPECT_EQ(store_.change_entry(item, ClipboardChange::remove, {}, {}), ClipboardStatus::stale);
    EXPECT_EQ(query_one(db_, "SELECT COUNT(*) FROM clipboard"), "3");
}

// The stamp is a cheap way to learn whether a page must be listed again: it has to move when a
// page could look different and stay put otherwise. A fresh stamp equals the one the page carried.
TEST_F(ClipboardStoreTest, TheStampMovesWithEveryChangeAPageCouldShowAndOnlyThen) {
    add_rows(db_, numbered_rows(2));
    const ClipboardPage listed = page();
    ASSERT_EQ(listed.status, ClipboardStatus::ok);
    ASSERT_FALSE(listed.stamp.empty());
    EXPECT_EQ(store_.read_stamp({}), listed.stamp);

    struct Case {
        const char* name;
        std::string sql;
        bool moves;
    };
    // The cases build on each other and run against the same file. A new table moves the stamp
    // although no row changes, while a preference the listing does not use and a row rewritten
    // with its own content leave it alone.
    const Case cases[] = {
        {"a new row", "INSERT INTO clipboard(content,time,md5) VALUES('new',2000,'m')", true},
        {"an edited row", "UPDATE clipboard SET content='edited' WHERE id=1", true},
        {"a pinned row", "UPDATE clipboard SET fixed_position=0 WHERE id=2", true},
        {"recording switched off", "UPDATE clipboard_preferences SET value=0 WHERE key='recording'",
         true},
        {"a deleted row", "DELETE FROM clipboard WHERE id=1", true},
        {"a new table", "CREATE TABLE outside_notes(x)", true},
        {"a cloud journal row", "INSERT INTO clipboard_cloud_meta VALUES('probe',1)", false},
        {"an unread preference", "INSERT INTO clipboard_preferences VALUES('probe',1)", false},
        {"a row rewritten as it was", "UPDATE clipboard SET content=content WHERE id=2", false},
    };
    std::string before = listed.stamp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec_sql(db_, c.sql);
        const auto now = store_.read_stamp({});
        ASSERT_TRUE(now.has_value());
        EXPECT_EQ(*now != before, c.moves);
        // Each case is compared with the stamp just before it, so one that moves the stamp cannot
        // hide a later one that should.
        before = *now;
    }
    // No stamp at all is the answer when the check says stop or the file is gone, so a caller
    // cannot mistake either for an unchanged history.
    EXPECT_FALSE(store_.read_stamp([] { return false; }).has_value());
    fs::remove(db_);
    EXPECT_FALSE(store_.read_stamp({}).has_value());
}

// The account is derived from the session file: the profile id gives the scope, and the hash of
// the whole document gives the fingerprint, so any change to the file also makes listed items
// stale.
TEST(ClipboardAccount, ScopeComesFromTheSessionDocument) {
    TempDir dir;
    const fs::path path = dir.path() / "account_session.json";
    // A missing file means a guest, whereas a path that is not absolute gives no account at all.
    EXPECT_EQ(current_account_scope(path), (ClipboardAccountScope{"", "guest"}));
    EXPECT_EQ(current_account_scope("account_session.json"), std::nullopt);

    const std::string document =
        R"({"version":1,"cookieZ":"z","cookieT":"t","profile":{"zid":"42"}})";
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // it is read.
    std::ofstream(path) << document;
    EXPECT_EQ(current_account_scope(path),
              (ClipboardAccountScope{"account:42", sha256_hex(document)}));
    const std::string signed_out = R"({"version":1})";
    std::ofstream(path, std::ios::trunc) << signed_out;
    // Signed out, the scope is empty as for a guest, but the fingerprint is the document's hash
    // and not the word guest, so the two states stay distinct.
    EXPECT_EQ(current_account_scope(path), (ClipboardAccountScope{"", sha256_hex(signed_out)}));

    // A file of 65537 blanks gives no account. It must not fall back to the guest, which is
    // reserved for a missing file or a valid signed-out document; the same goes for a directory at
    // that path.
    std::ofstream(path, std::ios::trunc) << std::string(65537, ' ');
    EXPECT_EQ(current_account_scope(path), std::nullopt);
    fs::remove(path);
    fs::create_directory(path);
    EXPECT_EQ(current_account_scope(path), std::nullopt);
}

}  // namespace
}  // namespace Tesselink::Linux
