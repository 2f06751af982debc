/*
 * Checks the loader that asks a daily phrase service for a context, then for query pages of 100
 * rows, and returns either a complete snapshot or nothing. Most tests hand load_snapshot a
 * ScriptedService through std::ref, so the requests are recorded in the test's own object and can
 * be compared along with the result. Tables of cases vary one thing at a time: the context, the
 * paging, a row, or the index left from an earlier load. The last two tests cover exceptions from
 * the request function and the helpers that read values out of JSON.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "dictionary/daily_phrase_snapshot.h"

namespace Tesselink::Linux::DailyPhraseIpc {
namespace {

using nlohmann::json;

// Ids are numbered from the offset, so pages built with from equal to their offset never share an
// id: rows(100, 2) gives r100 and r101. A test that wants a repeated id passes the same from for
// two pages.
json rows(int from, int count, const std::string& prefix = "r") {
    json out = json::array();
    for (int i = from; i < from + count; ++i)
        out.push_back({{"id", prefix + std::to_string(i)},
                       {"content", "句子" + std::to_string(i)},
                       {"input_code", ""},
                       {"pinyin", ""},
                       {"revision", 1}});
    return out;
}

// A service answering from a script: the context reply, then the query page for
// each offset, built by `page`. Records every request.
struct ScriptedService {
    // The default context is one the loader accepts, so tests about pages and rows need only set
    // page.
    json context = {{"ok", true}, {"epoch", "e1"}, {"scope", "guest"}};
    // Must be set before a query arrives, because calling an empty std::function throws
    // std::bad_function_call.
    std::function<json(std::int64_t offset)> page;
    std::vector<json> requests;

    // Whatever is not a context request is answered as a query and must carry an integer offset,
    // since at() throws when the member is missing.
    json operator()(const json& request) {
        requests.push_back(request);
        if (request.at("operation") == "context") return context;
        return page(request.at("offset").get<std::int64_t>());
    }
    // Lists the query offsets in the order they were asked and skips the context request, so a
    // failed load shows how many pages it fetched before giving up.
    [[nodiscard]] std::vector<std::int64_t> offsets() const {
        std::vector<std::int64_t> out;
        for (const auto& r : requests)
            if (r.at("operation") == "query") out.push_back(r.at("offset").get<std::int64_t>());
        return out;
    }
};

// The total is independent of the number of phrases, so a test can make the two disagree. The
// defaults, revision 3 and hints on, are also the values that the test of unchanged snapshots
// treats as the known state.
json page_of(std::int64_t total, json phrases, std::int64_t revision = 3, bool hints = true) {
    return {{"ok", true},
            {"total", total},
            {"revision", revision},
            {"hints_enabled", hints},
            {"phrases", std::move(phrases)}};
}

// Pages of `total` rows, the last one short by `short_by` (negative: long).
std::function<json(std::int64_t)> pages(std::int64_t total, int short_by = 0) {
    // Captures by copy, because the returned function is called after total and short_by have gone
    // out of scope.
    return [=](std::int64_t offset) {
        // A full page has 100 rows and the last one has the rest: total 250 at offset 200 leaves
        // 50.
        auto count = static_cast<int>(std::min<std::int64_t>(total - offset, 100));
        // True only for the last page. With total 250 and short_by 1, offset 200 gives 49 rows;
        // with short_by -1 it gives 51, so the sum misses the total by one either way.
        if (offset + 100 >= total) count -= short_by;
        return page_of(total, rows(static_cast<int>(offset), count));
    };
}

TEST(DailyPhraseSnapshot, SocketNameIsThePrefixAndTwentyFourHexDigits) {
    const std::string name = socket_name("/home/u/.local/share/Tesselink");
    // 23 characters of prefix and 24 digits make 47.
    EXPECT_EQ(name.size(), 47u);
    EXPECT_EQ(name.substr(0, 23), "Tesselink_daily_phrase_");
    // An empty argument still gives a full name. The expected text is written out, so a change in
    // how the digits are derived fails here and not only when two programs compute different
    // names.
    EXPECT_EQ(socket_name(""), "Tesselink_daily_phrase_e3b0c44298fc1c149afbf4c8");
}

// A context is usable only if ok is the JSON value true, the epoch is a non-empty string, and the
// scope is either guest or account: followed by something. The comparison is case sensitive, so
// Guest is refused.
TEST(DailyPhraseSnapshot, ContextScopeAndEpochDecideWhetherToLoad) {
    struct Case {
        const char* name;
        json context;
        bool loads;
    };
    // The nullptr in the last case becomes a JSON null, which is also what parse_reply returns for
    // text it can't accept.
    const Case cases[] = {
        {"guest", {{"ok", true}, {"epoch", "e1"}, {"scope", "guest"}}, true},
        {"account", {{"ok", true}, {"epoch", "e1"}, {"scope", "account:42"}}, true},
        {"account: alone", {{"ok", true}, {"epoch", "e1"}, {"scope", "account:"}}, false},
        {"other scope", {{"ok", true}, {"epoch", "e1"}, {"scope", "Guest"}}, false},
        {"empty epoch", {{"ok", true}, {"epoch", ""}, {"scope", "guest"}}, false},
        {"numeric epoch", {{"ok", true}, {"epoch", 1}, {"scope", "guest"}}, false},
        {"ok as a string", {{"ok", "true"}, {"epoch", "e1"}, {"scope", "guest"}}, false},
        {"no reply", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedService service;
        service.context = c.context;
        // An empty but valid page, so whether the load succeeds depends on the context alone.
        service.page = pages(0);
        const auto loaded = load_snapshot(std::ref(service), nullptr, "");
        // ASSERT rather than EXPECT, because the lines below dereference loaded when the case
        // should load.
        ASSERT_EQ(loaded.has_value(), c.loads);
        if (!c.loads) {
            EXPECT_EQ(service.requests.size(), 1u);  // no query after a bad context
            continue;
        }
        EXPECT_EQ(loaded->scope, c.context.at("scope").get<std::string>());
        // Compares the whole object, so a missing or an extra member fails too. Scope and epoch
        // must be the ones from the context reply. Request 0 is the context, request 1 the first
        // query.
        EXPECT_EQ(service.requests.at(1), (json{{"operation", "query"},
                                                {"scope", loaded->scope},
                                                {"epoch", "e1"},
                                                {"group_id", ""},
                                                {"search", ""},
                                                {"offset", 0},
                                                {"limit", 100}}));
    }
}

// The rows of all pages must match the announced total, ids must not repeat, and revision and
// hints must stay the same from the first page to the last. One breach discards the whole load
// instead of giving a partial snapshot.
TEST(DailyPhraseSnapshot, PagesMustAddUpToTheTotal) {
    struct Case {
        const char* name;
        std::function<json(std::int64_t)> page;
        // The offsets expected to be queried, in order. An empty list means they are not compared,
        // as for total 10000, whose queries are counted after the loop.
        std::vector<std::int64_t> offsets;
        std::optional<std::size_t> rows;  // none: the load fails
    };
    // Total 10000 is the largest accepted. At 10001 only offset 0 is asked, so the total is judged
    // from the first page, before more are fetched.
    const Case cases[] = {
        {"total 0", pages(0), {0}, 0},
        {"total 250", pages(250), {0, 100, 200}, 250},
        {"last page of 49", pages(250, 1), {0, 100, 200}, std::nullopt},
        {"last page of 51", pages(250, -1), {0, 100, 200}, std::nullopt},
        {"total 10000", pages(10000), {}, 10000},
        {"total 10001", pages(10001), {0}, std::nullopt},
        {"repeated id on a later page",
         [](std::int64_t offset) { return page_of(150, rows(0, offset == 0 ? 100 : 50)); },
         {0, 100},
         std::nullopt},
        {"revision changes between pages",
         [](std::int64_t offset) {
             // The rows themselves are right, 100 and then 50 with distinct ids, so only the step
             // from revision 3 to 4 can make the load fail.
             return page_of(150, rows(static_cast<int>(offset), offset == 0 ? 100 : 50),
                            offset == 0 ? 3 : 4);
         },
         {0, 100},
         std::nullopt},
        {"hints change between pages",
         [](std::int64_t offset) {
             // The same valid rows again, with hints on for the first page and off for the second.
             return page_of(150, rows(static_cast<int>(offset), offset == 0 ? 100 : 50), 3,
                            offset == 0);
         },
         {0, 100},
         std::nullopt},
        {"negative total",
         [](std::int64_t) { return page_of(-1, json::array()); },
         {0},
         std::nullopt},
        {"integral floating total",
         [](std::int64_t) {
             auto p = page_of(0, json::array());
             // Stored as a JSON floating number. A value without a fraction counts as an integer,
             // so 0.0 is accepted as total 0, while 0.5 in the next case is refused.
             p["total"] = 0.0;
             return p;
         },
         {0},
         0},
        {"fractional total",
         [](std::int64_t) {
             auto p = page_of(0, json::array());
             p["total"] = 0.5;
             return p;
         },
         {0},
         std::nullopt},
        {"page not ok",
         [](std::int64_t) {
             auto p = page_of(0, json::array());
             p["ok"] = false;
             return p;
         },
         {0},
         std::nullopt},
        {"hints not a boolean",
         [](std::int64_t) {
             auto p = page_of(0, json::array());
             // The number 1 is not taken for true; the member must be a JSON boolean.
             p["hints_enabled"] = 1;
             return p;
         },
         {0},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedService service;
        service.page = c.page;
        const auto loaded = load_snapshot(std::ref(service), nullptr, "");
        ASSERT_EQ(loaded.has_value(), c.rows.has_value());
        if (!c.offsets.empty()) {
            EXPECT_EQ(service.offsets(), c.offsets);
        }
        if (loaded) {
            // The ASSERT above showed that loaded and c.rows are both set or both empty, so c.rows
            // holds a value here.
            EXPECT_EQ(loaded->index->phrases.size(), *c.rows);
        }
    }
    ScriptedService many;
    many.page = pages(10000);
    ASSERT_TRUE(load_snapshot(std::ref(many), nullptr, ""));
    // 10000 rows at 100 per page take exactly 100 queries, the last at offset 9900. A further,
    // empty query at 10000 would fail this check.
    EXPECT_EQ(many.offsets().size(), 100u);
    EXPECT_EQ(many.offsets().back(), 9900);
}

// Puts one value into an otherwise good row. A single bad row makes the whole load fail rather
// than being left out, unlike a phrase that is merely too long.
TEST(DailyPhraseSnapshot, EveryRowMustBeComplete) {
    const json good = {
        {"id", "a"}, {"content", "好"}, {"input_code", ""}, {"pinyin", ""}, {"revision", 0}};
    struct Case {
        const char* name;
        const char* member;
        json value;
        bool loads;
    };
    // The first case writes back the value the row already has, which shows that the base row
    // loads and that the other cases fail because of their one change. 9223372036854775808 is 2 to
    // the power 63, one more than a signed 64-bit integer can hold.
    const Case cases[] = {
        {"as it is", "revision", 0, true},
        {"empty id", "id", "", false},
        {"numeric id", "id", 5, false},
        {"empty content", "content", "", false},
        {"numeric input_code", "input_code", 12, false},
        {"null pinyin", "pinyin", nullptr, false},
        {"negative revision", "revision", -1, false},
        {"integral floating revision", "revision", 2.0, true},
        {"fractional revision", "revision", 2.5, false},
        {"revision above the signed range", "revision", 9223372036854775808ull, false},
        {"string revision", "revision", "1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so the changes don't pile up.
        json row = good;
        row[c.member] = c.value;
        ScriptedService service;
        service.page = [&](std::int64_t) { return page_of(1, json::array({row})); };
        EXPECT_EQ(load_snapshot(std::ref(service), nullptr, "").has_value(), c.loads);
    }
}

// Overlong phrases are dropped without failing the load. They still count towards the total: four
// rows arrive for a total of 4, and two remain in the index.
TEST(DailyPhraseSnapshot, PhrasesTooLongToCommitAreNotKept) {
    const auto row = [](const char* id, std::size_t bytes) {
        return json{{"id", id},
                    {"content", std::string(bytes, 'x')},
                    {"input_code", ""},
                    {"pinyin", ""},
                    {"revision", 1}};
    };
    ScriptedService service;
    service.page = [&](std::int64_t) {
        // The limit is inclusive: a is exactly at it and stays, c is one byte over and goes. Row d
        // shows that loading goes on after a dropped row.
        return page_of(4, json::array({row("a", kMaxPhraseContentBytes), row("b", 160 * 1024),
                                       row("c", kMaxPhraseContentBytes + 1), row("d", 1)}));
    };
    const auto loaded = load_snapshot(std::ref(service), nullptr, "");
    ASSERT_TRUE(loaded);
    std::vector<std::string> kept;
    for (const auto& phrase : loaded->index->phrases) kept.push_back(phrase.id);
    EXPECT_EQ(kept, (std::vector<std::string>{"a", "d"}));

    // A long phrase still counts for the repeated-id check.
    service.page = [&](std::int64_t) {
        // The first a is dropped for its length and the second would fit, so the load fails only
        // if ids are recorded before the length is judged.
        return page_of(2, json::array({row("a", 160 * 1024), row("a", 1)}));
    };
    EXPECT_FALSE(load_snapshot(std::ref(service), nullptr, ""));
}

// The loader compares the first page and the context with the index it was given. If epoch, scope,
// revision and hints all match, it hands that index back after one query; otherwise it reads all
// three pages and builds a new one.
TEST(DailyPhraseSnapshot, AnUnchangedSnapshotKeepsTheSameIndexAfterOnePage) {
    ScriptedService service;
    service.page = pages(250);
    const auto first = load_snapshot(std::ref(service), nullptr, "");
    ASSERT_TRUE(first);
    struct Case {
        const char* name;
        json context;
        std::int64_t revision;
        bool hints;
        std::string previous_scope;
        bool same;
    };
    // An empty previous scope, as on a reader's first load, does not prevent reuse. The other
    // cases change one value each, and that is enough to force a full load.
    const Case cases[] = {
        {"unchanged", service.context, 3, true, "guest", true},
        {"first load of this reader", service.context, 3, true, "", true},
        {"new revision", service.context, 4, true, "guest", false},
        {"hints switched", service.context, 3, false, "guest", false},
        {"other epoch",
         {{"ok", true}, {"epoch", "e2"}, {"scope", "guest"}},
         3,
         true,
         "guest",
         false},
        {"other scope",
         {{"ok", true}, {"epoch", "e1"}, {"scope", "account:7"}},
         3,
         true,
         "guest",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedService again;
        again.context = c.context;
        // The same 250 rows as in the first load, 100, 100 and 50, so the rows alone never explain
        // a new index.
        again.page = [&](std::int64_t offset) {
            return page_of(250, rows(static_cast<int>(offset), offset == 200 ? 50 : 100),
                           c.revision, c.hints);
        };
        const auto loaded = load_snapshot(std::ref(again), first->index, c.previous_scope);
        ASSERT_TRUE(loaded);
        // Compares the index pointers and not their contents, since equal rows loaded anew would
        // otherwise look like reuse.
        EXPECT_EQ(loaded->index == first->index, c.same);
        EXPECT_EQ(again.offsets().size(), c.same ? 1u : 3u);
    }
}

// An exception from the request function reaches the caller, who can thus tell a failed call from
// a reply that was refused, which gives an empty result.
TEST(DailyPhraseSnapshot, WhatTheRequestFunctionThrowsPasses) {
    const RequestFunction throwing = [](const json&) -> json { throw std::runtime_error("gone"); };
    EXPECT_THROW((void)load_snapshot(throwing, nullptr, ""), std::runtime_error);
}

// integer_of turns anything without an exact signed 64-bit value into 0, while
// non_negative_integer returns nullopt, so a caller of the second can tell a real 0 from a bad
// value.
TEST(DailyPhraseSnapshot, ValuesReadAsTheRulesSay) {
    EXPECT_EQ(integer_of(json(5)), 5);
    EXPECT_EQ(integer_of(json(-5)), -5);
    // This is 2 to the power 64 minus 1, too large for the signed type; a plain cast would give -1
    // instead of 0.
    EXPECT_EQ(integer_of(json(18446744073709551615ull)), 0);
    EXPECT_EQ(integer_of(json(3.0)), 3);
    EXPECT_EQ(integer_of(json(3.5)), 0);
    EXPECT_EQ(integer_of(json("3")), 0);
    // As a double this is exactly 2 to the power 63, one past the largest signed value. It has to
    // be refused before the conversion, which is undefined for a double out of range.
    EXPECT_EQ(non_negative_integer(json(9.2233720368547758e18)), std::nullopt);
    EXPECT_EQ(non_negative_integer(json(0)), 0);
    // Looking up a member in something that is not an object gives null instead of throwing.
    EXPECT_EQ(member(json::array({1}), "ok"), json());
    EXPECT_EQ(string_of(json(1)), "");
    // A reply must be a JSON object, complete and in valid UTF-8. The byte ff can't occur in
    // UTF-8, so the third text is refused although its syntax is right.
    EXPECT_TRUE(parse_reply("[1]").is_null());
    EXPECT_TRUE(parse_reply("{\"a\":").is_null());
    EXPECT_TRUE(parse_reply("{\"a\":\"\xff\"}").is_null());
    EXPECT_EQ(parse_reply("{\"ok\":true}"), (json{{"ok", true}}));
    // Nesting: levels below the root object.
    const auto nested = [](int levels) {
        // nested(2) gives {"a":[[]]}, two levels below the root.
        return "{\"a\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    EXPECT_TRUE(parse_reply(nested(kMaxReplyNesting)).is_object());
    EXPECT_TRUE(parse_reply(nested(kMaxReplyNesting + 1)).is_null());
    // Over four million open brackets must give null like other bad text, without using up the
    // stack on the way.
    EXPECT_TRUE(parse_reply(std::string(4 << 20, '[')).is_null());
}

}  // namespace
}  // namespace Tesselink::Linux::DailyPhraseIpc
