/*
 * Checks how a reply record becomes one JSON line. The fields and the members of raw_json are
 * merged into a single object in name order, with rules for which side wins when both have a name.
 * A record whose raw_json is {} takes a shorter way that must give the same bytes. Whatever could
 * not be decoded again, or is over the line limit, must come out as an empty string.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "speech/stream/stream_codec.h"

namespace Tesselink::Linux::NativeAsr {
namespace {

// A successful reply with nothing set but its id and, if given, its raw members.
StreamReply fresh(std::u16string request_id, std::string raw_json = "{}") {
    StreamReply reply;
    reply.ok = true;
    reply.request_id = std::move(request_id);
    reply.raw_json = std::move(raw_json);
    return reply;
}

// An empty error is left out, while the other texts are written even when empty.
TEST(StreamReplyEncoder, WritesAFreshRecordInNameOrder) {
    EXPECT_EQ(encode_stream_reply(fresh(u"r7")),
              R"({"clipboard_text":"","editor_delivered":false,"end_requested":false,)"
              R"("has_target":false,"ok":true,"request_id":"r7","target_app_id":"",)"
              R"("target_app_name":"","target_reason":""})"
              "\n");
}

// Decoding keeps members without a field of their own in raw_json, and encoding must carry them
// on.
TEST(StreamReplyEncoder, ADecodedReplySurvivesEncoding) {
    const std::string line =
        "\xEF\xBB\xBF{ \"ok\" : true, \"request_id\":\"000002\", \"has_target\":true,"
        "\"target_app_name\":\"编辑器\",\"clipboard_text\":\"a\\nb\",\"error\":\"e\","
        "\"scene\":{\"kind\":\"chat\",\"tags\":[1, 2.5, \"x, }\"]},\"defer_delivery\":true}\r\n";
    const std::optional<StreamReply> first = decode_stream_reply(line);
    ASSERT_TRUE(first);
    const std::string encoded = encode_stream_reply(*first);
    ASSERT_FALSE(encoded.empty());
    const std::optional<StreamReply> second = decode_stream_reply(encoded);
    ASSERT_TRUE(second);
    StreamReply expected = *first;
    // The raw text is the one part that may differ: the first has the sender's spacing and order,
    // the second has the encoder's.
    expected.raw_json = second->raw_json;
    EXPECT_EQ(*second, expected);
    // Once encoded, a further round must not change a byte.
    EXPECT_EQ(encode_stream_reply(*second), encoded);
    // Spacing goes between values but stays inside strings, so the blank in "x, }" must survive.
    EXPECT_NE(encoded.find(R"("scene":{"kind":"chat","tags":[1,2.5,"x, }"]})"), std::string::npos);
}

// A record without raw members is written without parsing its line again; the same
// record with "{ }", which goes through the raw members, must give the same line.
TEST(StreamReplyEncoder, ARecordAloneIsWrittenAsWithRawMembers) {
    const std::u16string bom(1, char16_t(0xFEFF));
    const std::u16string lone(1, char16_t(0xD800));
    struct Case {
        const char* name;
        std::u16string request_id;
        std::u16string error;
        std::u16string text;  // clipboard text and target fields
        bool flags;
    };
    const std::vector<Case> cases = {
        {"plain", u"000001", u"", u"", false},
        {"every field", u"r", u"failed", u"编辑器 \"a\"\n\x01", true},
        {"empty request id", u"", u"", u"", true},
        {"128-unit request id", std::u16string(128, u'r'), u"", u"", false},
        {"129-unit request id", std::u16string(129, u'r'), u"", u"", false},
        {"BOM then 127 units", bom + std::u16string(127, u'r'), u"", u"", false},
        {"BOM then 128 units", bom + std::u16string(128, u'r'), u"", u"", false},
        {"BOM alone", bom, bom, bom, false},
        {"lone surrogates", lone + u"r", lone, u"x" + lone, true},
        {"a pair", u"\U0001F600", u"\U0001F600", u"\U0001F600", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamReply reply = fresh(c.request_id);
        // Opposite to the other flags, so that a mix-up between ok and one of them shows.
        reply.ok = !c.flags;
        reply.error = c.error;
        reply.has_target = reply.editor_delivered = reply.end_requested = c.flags;
        reply.clipboard_text = reply.target_app_id = c.text;
        reply.target_app_name = c.text + u"n";
        reply.target_reason = u"why" + c.text;
        StreamReply spaced = reply;
        spaced.raw_json = "{ }";
        // Also covers refusals: where one way gives an empty string, the other must too.
        EXPECT_EQ(encode_stream_reply(reply), encode_stream_reply(spaced));
    }

    // Around the line limit.
    const std::size_t fixed = encode_stream_reply(fresh(u"r")).size() - 1;
    for (const std::size_t extra : {0, 1}) {
        SCOPED_TRACE(extra);
        StreamReply reply = fresh(u"r");
        // Each c adds one byte, and fixed leaves out the line feed, so extra 0 reaches the limit
        // exactly and extra 1 passes it.
        reply.clipboard_text = std::u16string(kMaxReplyBytes - fixed + extra, u'c');
        StreamReply spaced = reply;
        spaced.raw_json = "{ }";
        const std::string line = encode_stream_reply(reply);
        EXPECT_EQ(line.empty(), extra == 1);
        EXPECT_EQ(line, encode_stream_reply(spaced));
    }
}

struct OverrideCase {
    const char* name;
    StreamReply reply;
    std::string expected_fragment;
};

TEST(StreamReplyEncoder, RawMembersOverrideFieldsAndErrorOverridesRaw) {
    StreamReply raw_false = fresh(u"r", R"({"ok":false})");
    StreamReply error_field = fresh(u"r", R"({"error":"raw"})");
    error_field.error = u"field";
    StreamReply empty_error = fresh(u"r", R"({"error":"raw"})");
    StreamReply escaped_name = fresh(u"r", R"({"\u006fk":false})");
    StreamReply nested = fresh(u"r", R"({"a":[7,{"s":", }"}],"b":1})");
    StreamReply later_wins = fresh(u"r", R"({"x":1,"x":2})");
    StreamReply raw_id = fresh(u"r", R"({"request_id":"raw-id"})");
    // The fragments include a comma or brace next to the value, which pins where it ends. Being in
    // name order, a comes first and x last.
    const std::vector<OverrideCase> cases = {
        {"raw ok false beats the field", raw_false, R"("ok":false,)"},
        {"the error field beats raw", error_field, R"("error":"field",)"},
        {"an empty error field leaves raw", empty_error, R"("error":"raw",)"},
        {"an escaped name is the member ok", escaped_name, R"("ok":false,)"},
        {"nested values are carried whole", nested, R"({"a":[7,{"s":", }"}],"b":1,)"},
        {"a later member replaces an earlier one", later_wins, R"("x":2})"},
        {"raw request id beats the field", raw_id, R"("request_id":"raw-id",)"},
    };
    for (const OverrideCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = encode_stream_reply(c.reply);
        EXPECT_NE(line.find(c.expected_fragment), std::string::npos) << line;
        EXPECT_TRUE(decode_stream_reply(line));
    }
}

// A line break inside a nested value would split the reply in two for a reader that goes by line
// feeds, so values are written anew without spacing.
TEST(StreamReplyEncoder, NestedValuesOverSeveralLinesBecomeOneLine) {
    const StreamReply reply =
        fresh(u"r", "{\n  \"scene\": {\n    \"app\": \"a b\",\n    \"n\": [1,\t2]\n  }\n}");
    const std::string line = encode_stream_reply(reply);
    EXPECT_NE(line.find(R"("scene":{"app":"a b","n":[1,2]})"), std::string::npos) << line;
    const std::optional<StreamReply> back = decode_stream_reply(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->request_id, u"r");
    EXPECT_NE(back->raw_json.find(R"("app":"a b")"), std::string::npos);
}

// The check applies to the merged object: the field r is a good request id, but a raw empty one
// replaces it and the reply is refused.
TEST(StreamReplyEncoder, RefusesWhatCannotMakeAValidLine) {
    const std::vector<std::pair<const char*, StreamReply>> refused = {
        {"empty request id", fresh(u"")},
        {"129-unit request id", fresh(std::u16string(129, u'r'))},
        {"raw array", fresh(u"r", "[]")},
        {"raw empty", fresh(u"r", "")},
        {"raw not UTF-8", fresh(u"r", "{\"a\":\"\xC0\xAF\"}")},
        {"raw not JSON", fresh(u"r", "{\"a\":}")},
        {"raw has_target of the wrong kind", fresh(u"r", R"({"has_target":"yes"})")},
        {"raw clipboard text of the wrong kind", fresh(u"r", R"({"clipboard_text":null})")},
        {"raw empty request id", fresh(u"r", R"({"request_id":""})")},
        {"too long", fresh(u"r", R"({"pad":")" + std::string(kMaxReplyBytes, 'p') + "\"}")},
    };
    for (const auto& [name, reply] : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(encode_stream_reply(reply), "");
    }
}

}  // namespace
}  // namespace Tesselink::Linux::NativeAsr
