/*
 * Checks how a hotword reply becomes a status with entries, and how those entries are picked for a
 * target application. The reply tests go through parse, which supplies a successful status unless
 * a case overrides it; one test also reads parsed documents directly and expects the same outcome.
 * The matching tests share one Unicode service, since names are compared in normalised form. Most
 * tests are tables whose rows are named by SCOPED_TRACE, so a failure shows which row it belongs
 * to.
 */
#include "speech/preparation/cloud_hotwords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_values.h"
#include "speech/preparation/speech_unicode.h"

namespace Tesselink::Asr {
namespace {

using Words = std::vector<std::u16string>;

// Built on the first call and const, so the tests can share it without affecting one another.
const Linux::Asr::PreparationUnicode& unicode() {
    static const Linux::Asr::PreparationUnicode service;
    return service;
}

// The size is passed beside the pointer, so the body's length does not depend on a terminating
// zero.
CloudHotwordReply parse(const std::string& body, int status = 200, bool transport = false) {
    return parse_cloud_hotword_reply(body.size(), body.data(), status, transport);
}

// The rows follow the order of the checks: transport and HTTP status, JSON form, err_code, the
// service's own error, data, entries, then single hotwords.
TEST(CloudHotwords, RepliesAreCheckedInOrder) {
    // The two literals join into one body. The first two rows reuse it with a bad status or a
    // transport failure, so nothing but that can cause their result.
    const std::string valid =
        R"({"err_code": 0, "data": [{"appName": "Code", "type": "t", "hotwords": ["a", "b", "c"]},)"
        R"( {"appName": "Mail", "type": "t", "hotwords": []}]})";
    // The "service error" rows have no data member and still expect service_error, which fixes
    // that a non-zero err_code is settled before data is looked at. A err_msg that is no string
    // gives an empty message, not another status.
    const struct {
        const char* name;
        std::string body;
        int status;
        bool transport;
        CloudHotwordStatus want;
        double err_code;
        std::u16string err_msg;
    } cases[] = {
        {"404", valid, 404, false, CloudHotwordStatus::reply_failed, 0, u""},
        {"transport failure", valid, 200, true, CloudHotwordStatus::reply_failed, 0, u""},
        {"array body", "[]", 200, false, CloudHotwordStatus::not_json, 0, u""},
        {"broken UTF-8", "{\"err_code\": 0, \"data\": [], \"x\": \"\xff\"}", 200, false,
         CloudHotwordStatus::not_json, 0, u""},
        {"empty body", "", 200, false, CloudHotwordStatus::not_json, 0, u""},
        {"string err_code", R"({"err_code": "0", "data": []})", 200, false,
         CloudHotwordStatus::bad_err_code, 0, u""},
        {"fraction err_code", R"({"err_code": 1.5, "data": []})", 200, false,
         CloudHotwordStatus::bad_err_code, 0, u""},
        {"missing err_code", R"({"data": []})", 200, false, CloudHotwordStatus::bad_err_code, 0,
         u""},
        {"service error", R"({"err_code": 5, "err_msg": "quota"})", 200, false,
         CloudHotwordStatus::service_error, 5, u"quota"},
        {"service error without text", R"({"err_code": -3, "err_msg": 7})", 200, false,
         CloudHotwordStatus::service_error, -3, u""},
        {"data object", R"({"err_code": 0, "data": {}})", 200, false, CloudHotwordStatus::bad_data,
         0, u""},
        {"entry without type", R"({"err_code": 0, "data": [{"appName": "a", "hotwords": []}]})",
         200, false, CloudHotwordStatus::bad_entry, 0, u""},
        {"entry not an object", R"({"err_code": 0, "data": [3]})", 200, false,
         CloudHotwordStatus::bad_entry, 0, u""},
        {"number among hotwords",
         R"({"err_code": 0, "data": [{"appName": "a", "type": "t", "hotwords": ["x", 1]}]})", 200,
         false, CloudHotwordStatus::bad_hotword, 0, u""},
        {"valid", valid, 200, false, CloudHotwordStatus::ok, 0, u""},
        {"err_code 0.0", R"({"err_code": 0.0, "data": []})", 200, false, CloudHotwordStatus::ok, 0,
         u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CloudHotwordReply reply = parse(c.body, c.status, c.transport);
        EXPECT_EQ(reply.status, c.want);
        EXPECT_EQ(reply.err_code, c.err_code);
        EXPECT_EQ(reply.err_msg, c.err_msg);
        // A failed reply must not hand out partial results. In "number among hotwords" the valid
        // "x" comes before the 1, yet no entry and no word may remain.
        if (reply.status != CloudHotwordStatus::ok) {
            EXPECT_TRUE(reply.entries.empty());
            EXPECT_EQ(reply.word_count, 0u);
        }
    }
}

TEST(CloudHotwords, ValidReplyKeepsEntriesAsReceived) {
    // The body opens with a UTF-8 byte order mark, which must be accepted. It also holds an
    // unknown member, to be ignored, and an empty type, which is allowed although a missing type
    // is not.
    const CloudHotwordReply reply = parse(
        "\xEF\xBB\xBF{\"err_code\": 0, \"data\": [{\"appName\": \" Code \", \"type\": \"app\", "
        "\"hotwords\": [\"通义\", \" b \", \"c\"], \"extra\": 1}, {\"appName\": \"Mail\", "
        "\"type\": \"\", \"hotwords\": []}]}");
    ASSERT_EQ(reply.status, CloudHotwordStatus::ok);
    // Three words from the first entry and none from the second; an entry without words is still
    // kept.
    EXPECT_EQ(reply.word_count, 3u);
    ASSERT_EQ(reply.entries.size(), 2u);
    // The spaces around the name and the word must survive, as trimming is no part of reading the
    // reply.
    EXPECT_EQ(reply.entries[0], (CloudHotwordEntry{u" Code ", u"app", {u"通义", u" b ", u"c"}}));
    EXPECT_EQ(reply.entries[1], (CloudHotwordEntry{u"Mail", u"", {}}));
}

// The capture reads the reply straight from its parsed cache member; that must read
// as the member's written text would, for every status and number kind.
TEST(CloudHotwords, AParsedDocumentReadsAsItsWrittenText) {
    // The numbers cover integers, whole and fractional doubles, negative zero, and values at or
    // past the 64-bit limits. The last two bodies repeat a member name, and the one before the
    // last also mixes control characters, lone surrogates and a surrogate pair.
    const char* const bodies[] = {
        R"({"err_code": 0, "data": [{"appName": "Code", "type": "t", "hotwords": ["a", "b"]}]})",
        R"({"err_code": 0.0, "data": []})",
        R"({"err_code": -0.0, "data": []})",
        R"({"err_code": 5.0, "err_msg": "quota"})",
        R"({"err_code": 7e0, "err_msg": ["x"]})",
        R"({"err_code": 1e300, "err_msg": "big"})",
        R"({"err_code": 18446744073709551615})",
        R"({"err_code": -9223372036854775809})",
        R"({"err_code": 1.5, "data": []})",
        R"({"err_code": "0", "data": []})",
        R"({"err_code": 0, "data": {}})",
        R"({"err_code": 0, "data": [3]})",
        R"({"err_code": 0, "data": [{"appName": "a", "type": "t", "hotwords": ["x", 1]}]})",
        "{\"err_code\": 0, \"data\": [{\"appName\": \"\\u0001\\ud800\\\"\xE4\xB8\xAD\", \"type\": "
        "\"\\t\", \"hotwords\": [\"\\ud83d\\ude00\", \"\\\\\", \"\\udc00x\"], \"appName\": "
        "\"b\"}]}",
        R"({"data": [], "err_code": 0, "data": [{"appName": "a", "type": "", "hotwords": []}]})",
    };
    const JsonValues::SerializeLimits limits{1 << 24, 1 << 22, JsonValues::kMaxNesting};
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        const std::optional<nlohmann::json> document = JsonValues::parse_object_utf8(body, false);
        ASSERT_TRUE(document.has_value());
        const std::optional<std::string> written = JsonValues::serialize(*document, limits);
        // An ASSERT leaves the whole test, so a body that cannot be parsed or written also stops
        // the bodies after it.
        ASSERT_TRUE(written.has_value());
        const CloudHotwordReply direct = read_cloud_hotword_reply(*document);
        const CloudHotwordReply again = parse(*written);
        EXPECT_EQ(direct.status, again.status);
        EXPECT_EQ(direct.err_code, again.err_code);
        EXPECT_EQ(direct.err_msg, again.err_msg);
        EXPECT_EQ(direct.entries, again.entries);
        EXPECT_EQ(direct.word_count, again.word_count);
        // The original body is read as a third path, compared by status only.
        EXPECT_EQ(direct.status, parse(body).status);
    }
    // A document that is no object must get the same status here as the "array body" row gets from
    // text.
    EXPECT_EQ(read_cloud_hotword_reply(nlohmann::json::array()).status,
              CloudHotwordStatus::not_json);
}

TEST(CloudHotwords, ApplicationKeys) {
    // The rows fix that case is folded, outer spaces go, full-width letters become plain ones, and
    // one ".exe" or ".app" is removed. "a.exe.exe" therefore keeps one suffix, and "exe" without a
    // dot stays whole.
    const struct {
        std::u16string text;
        std::u16string want;
    } cases[] = {
        {u"Foo.EXE", u"foo"}, {u" Safari.app ", u"safari"}, {u".exe", u""},
        {u"exe", u"exe"},     {u"ａｂｃ", u"abc"},          {u"TextEditor", u"texteditor"},
        {u"", u""},           {u"a.exe.exe", u"a.exe"},
    };
    for (const auto& c : cases) {
        // Each unit is cut to one byte, which is enough for a label: the full-width row, starting
        // with U+FF41, is traced as "ABC".
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        EXPECT_EQ(application_key(c.text, unicode()), c.want);
    }
}

TEST(CloudHotwords, EntriesMatchTheTargetApplication) {
    // The first word of each entry is unique, so it identifies the entry that produced a group.
    // The blank name and "gnome" are there to catch matches that are too loose.
    const std::vector<CloudHotwordEntry> entries = {
        {u"foo.exe", u"t", {u"f1"}},
        {u"TextEditor", u"t", {u"t1"}},
        {u"org.gnome.TextEditor", u"t", {u"t2"}},
        {u" ", u"t", {u"blank"}},
        {u"Firefox", u"t", {u"ff1", u"ff2"}},
        {u"gnome", u"t", {u"g"}},
    };
    const struct {
        const char* name;
        std::u16string id;
        std::u16string app_name;
        Words words;  // the first word of each group
        std::u16string scope;
    } cases[] = {
        {"Windows path", u"C:\\Program Files\\Foo\\Foo.EXE", u"", {u"f1"}, u"apps"},
        {"dotted id", u"org.gnome.TextEditor", u"", {u"t1", u"t2"}, u"apps"},
        {"directory only", u"/usr/bin/", u"", {u"blank"}, u"apps"},
        {"nothing", u"", u"", {}, u""},
        {"blank both", u"  ", u" ", {}, u""},
        {"name only", u"", u"Firefox", {u"ff1"}, u"global"},
        {"path and name", u"/usr/lib/firefox/firefox", u"Text Editor", {u"ff1"}, u"apps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto groups = application_hotword_groups(entries, c.id, c.app_name, unicode());
        // Must stop on a mismatch, because the loop uses the same index for c.words.
        ASSERT_EQ(groups.size(), c.words.size());
        for (std::size_t i = 0; i < groups.size(); ++i) {
            EXPECT_TRUE(groups[i].enabled);
            EXPECT_TRUE(groups[i].provided);
            EXPECT_EQ(groups[i].scope, c.scope);
            // The group carries the id exactly as passed in, so the "name only" row expects one
            // empty string here.
            EXPECT_EQ(groups[i].apps, Words{c.id});
            EXPECT_EQ(groups[i].words.front(), c.words[i]);
        }
    }
    // The table compares first words only; this checks that a group holds all words of its entry,
    // in order.
    const auto firefox = application_hotword_groups(entries, u"", u"Firefox", unicode());
    ASSERT_EQ(firefox.size(), 1u);
    EXPECT_EQ(firefox[0].words, (Words{u"ff1", u"ff2"}));
}

}  // namespace
}  // namespace Tesselink::Asr
