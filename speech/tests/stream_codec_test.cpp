#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/utf8.h"
#include "speech/stream/stream_codec.h"

namespace Tesselink::Linux::NativeAsr {
namespace {

// The frame of an ASCII JSON text, built independently of the encoder.
std::string frame_of(std::string_view json, std::string_view prefix = "ASR_STREAM:") {
    const std::uint64_t length = 2 * (prefix.size() + json.size());
    std::string frame;
    for (int shift = 0; shift < 32; shift += 8) {
        frame += static_cast<char>((length >> shift) & 0xFF);
    }
    for (const char c : std::string(prefix) + std::string(json)) {
        frame += c;
        frame += '\0';
    }
    return frame;
}

StreamRequest request_of(StreamOp op) {
    StreamRequest request;
    request.op = op;
    request.session = u"s1";
    request.request_id = u"r7";
    return request;
}

struct EncodeCase {
    const char* name;
    StreamRequest request;
    std::string json;  // empty: the frame must be empty
};

TEST(StreamRequestCodec, EncodesEachOperationToItsExactBytes) {
    StreamRequest update = request_of(StreamOp::update);
    update.text = u"hello";
    update.confirmed_length = 3;
    update.keep_active = true;
    StreamRequest empty_text = request_of(StreamOp::update);
    StreamRequest begin = request_of(StreamOp::begin);
    begin.remote_voice = true;
    begin.context_scope = u"app";
    begin.text = u"not written";
    StreamRequest preview = begin;
    preview.capsule_preview = true;
    StreamRequest update_with_preview = update;
    update_with_preview.capsule_preview = true;
    StreamRequest negative = request_of(StreamOp::end);
    negative.confirmed_length = -5;
    negative.learning_raw = u"a\"b\\\n";
    negative.learning_stage = 2;
    negative.learning_final = true;
    negative.text = u"中文";
    StreamRequest voice = request_of(StreamOp::voice_context);
    voice.include_non_voice = true;
    StreamRequest long_ids = request_of(StreamOp::heartbeat);
    long_ids.session = std::u16string(128, u's');
    long_ids.request_id = std::u16string(128, u'r');
    StreamRequest session_129 = long_ids;
    session_129.session += u's';
    StreamRequest id_129 = long_ids;
    id_129.request_id += u'r';
    StreamRequest no_session = request_of(StreamOp::close);
    no_session.session.clear();
    StreamRequest no_id = request_of(StreamOp::close);
    no_id.request_id.clear();
    StreamRequest scope_begin = request_of(StreamOp::begin);
    scope_begin.context_scope = std::u16string(129, u'c');
    StreamRequest scope_update = request_of(StreamOp::update);
    scope_update.context_scope = std::u16string(129, u'c');
    StreamRequest op8 = request_of(StreamOp::begin);
    op8.op = static_cast<StreamOp>(8);
    StreamRequest control = request_of(StreamOp::update);
    control.text = std::u16string(u"\x01\x7f") + char16_t(0xD800) + u"x";

    const std::vector<EncodeCase> cases = {
        {"update", update,
         R"({"confirmed_length":3,"keep_active":true,"op":"update","request_id":"r7","session":"s1","text":"hello"})"},
        {"empty text", empty_text,
         R"({"confirmed_length":0,"keep_active":false,"op":"update","request_id":"r7","session":"s1","text":""})"},
        {"begin", begin,
         R"({"context_scope":"app","observe_corrections":false,"op":"begin","remote_voice":true,"request_id":"r7","session":"s1"})"},
        {"begin with preview", preview,
         R"({"capsule_preview":true,"context_scope":"app","observe_corrections":false,"op":"begin","remote_voice":true,"request_id":"r7","session":"s1"})"},
        {"update drops preview", update_with_preview,
         R"({"confirmed_length":3,"keep_active":true,"op":"update","request_id":"r7","session":"s1","text":"hello"})"},
        {"end", negative,
         "{\"confirmed_length\":-5,\"learning_final\":true,\"learning_raw\":\"a\\\"b\\\\\\n\","
         "\"learning_stage\":2,\"op\":\"end\",\"request_id\":\"r7\",\"session\":\"s1\","
         "\"text\":\"\xE4\xB8\xAD\xE6\x96\x87\"}"},
        {"voice context", voice,
         R"({"context_scope":"","include_non_voice":true,"op":"voice_context","request_id":"r7","session":"s1"})"},
        {"128-unit ids", long_ids,
         "{\"op\":\"heartbeat\",\"request_id\":\"" + std::string(128, 'r') + "\",\"session\":\"" +
             std::string(128, 's') + "\"}"},
        {"129-unit session", session_129, ""},
        {"129-unit request id", id_129, ""},
        {"empty session", no_session, ""},
        {"empty request id", no_id, ""},
        {"129-unit scope on begin", scope_begin, ""},
        {"129-unit scope on update", scope_update,
         R"({"confirmed_length":0,"keep_active":false,"op":"update","request_id":"r7","session":"s1","text":""})"},
        {"op 8", op8, ""},
        {"control units", control,
         "{\"confirmed_length\":0,\"keep_active\":false,\"op\":\"update\",\"request_id\":\"r7\","
         "\"session\":\"s1\",\"text\":\"\\u0001\x7f\\ud800x\"}"},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string frame = encode_stream_request(c.request);
        if (c.json.empty()) {
            EXPECT_TRUE(frame.empty());
            continue;
        }
        // The expected JSON is UTF-8; the frame carries UTF-16LE.
        const std::u16string units = u"ASR_STREAM:" + Storage::decode_utf8_lossy(c.json, false);
        std::string expected;
        const std::uint64_t length = 2 * units.size();
        for (int shift = 0; shift < 32; shift += 8) {
            expected += static_cast<char>((length >> shift) & 0xFF);
        }
        for (const char16_t unit : units) {
            expected += static_cast<char>(unit & 0xFF);
            expected += static_cast<char>(unit >> 8);
        }
        EXPECT_EQ(frame, expected);
    }
}

TEST(StreamRequestCodec, FramesRoundTripThroughTheServingSide) {
    StreamRequest end = request_of(StreamOp::end);
    end.text = u"说话 \U0001F600";
    end.confirmed_length = -5;
    end.learning_raw = u"raw";
    end.learning_stage = 3;
    StreamRequest begin = request_of(StreamOp::begin);
    begin.capsule_preview = true;
    begin.observe_corrections = true;
    begin.context_scope = std::u16string(128, u'c');
    StreamRequest empty_text = request_of(StreamOp::update);
    for (const StreamRequest& request : {end, begin, empty_text}) {
        const std::optional<StreamRequest> back =
            decode_stream_frame(encode_stream_request(request));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, request);
    }
}

TEST(StreamRequestCodec, TheJsonLimitIsExact) {
    StreamRequest update = request_of(StreamOp::update);
    const std::size_t fixed = std::u16string_view(
                                  u"{\"confirmed_length\":0,\"keep_active\":false,\"op\":"
                                  u"\"update\",\"request_id\":\"r7\","
                                  u"\"session\":\"s1\",\"text\":\"\"}")
                                  .size();
    update.text = std::u16string(kMaxRequestJsonUnits - fixed, u'x');
    const std::string frame = encode_stream_request(update);
    ASSERT_EQ(frame.size(), 4 + 262144u);
    EXPECT_EQ(frame.substr(0, 4), std::string("\x00\x00\x04\x00", 4));
    ASSERT_TRUE(decode_stream_frame(frame));
    update.text += u'x';
    EXPECT_TRUE(encode_stream_request(update).empty());
}

struct DecodeCase {
    const char* name;
    std::string json;
    bool accepted;
};

TEST(StreamRequestCodec, DecodesOnlyWellFormedRequests) {
    const std::vector<DecodeCase> cases = {
        {"capital B", R"({"op":"Begin","request_id":"r","session":"s"})", false},
        {"capsule_preview 1",
         R"({"capsule_preview":1,"op":"update","request_id":"r","session":"s"})", false},
        {"capsule_preview 1 on begin",
         R"({"capsule_preview":1,"op":"begin","request_id":"r","session":"s"})", false},
        {"too large",
         R"({"confirmed_length":2147483648,"op":"update","request_id":"r","session":"s"})", false},
        {"smallest",
         R"({"confirmed_length":-2147483648,"op":"update","request_id":"r","session":"s"})", true},
        {"half", R"({"confirmed_length":12.5,"op":"update","request_id":"r","session":"s"})",
         false},
        {"no session", R"({"op":"update","request_id":"r"})", false},
        {"empty op", R"({"op":"","request_id":"r","session":"s"})", false},
        {"op a number", R"({"op":2,"request_id":"r","session":"s"})", false},
        {"text a number", R"({"op":"update","request_id":"r","session":"s","text":1})", false},
        {"scope 129 on update",
         R"({"context_scope":")" + std::string(129, 'c') +
             R"(","op":"update","request_id":"r","session":"s"})",
         false},
        {"root array", R"([{"op":"update","request_id":"r","session":"s"}])", false},
        {"unknown members", R"({"op":"close","request_id":"r","session":"s","x":[1,{"y":2}]})",
         true},
        {"white space", " {\"op\" : \"close\", \"request_id\":\"r\",\"session\":\"s\"} ", true},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_stream_request(Storage::decode_utf8_lossy(c.json, false)).has_value(),
                  c.accepted);
    }
}

TEST(StreamRequestCodec, DecodingFillsFieldsWhateverTheOperation) {
    const std::optional<StreamRequest> update = decode_stream_request(
        u"\xFEFF{\"capsule_preview\":true,\"confirmed_length\":7.0,\"keep_active\":true,"
        u"\"learning_stage\":-1,\"op\":\"update\",\"request_id\":\"r\",\"session\":\"\xFEFFs\"}");
    ASSERT_TRUE(update);
    EXPECT_EQ(update->confirmed_length, 7);
    EXPECT_EQ(update->learning_stage, -1);
    EXPECT_FALSE(update->capsule_preview);
    EXPECT_TRUE(update->keep_active);
    EXPECT_EQ(update->session, u"s");  // a raw leading U+FEFF of a string is dropped

    const std::optional<StreamRequest> end = decode_stream_request(
        u"{\"keep_active\":true,\"op\":\"end\",\"request_id\":\"r\",\"session\":\"s\"}");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->op, StreamOp::end);
    EXPECT_TRUE(end->keep_active);

    // An unpaired surrogate in the text disappears before parsing.
    std::u16string with_surrogate = u"{\"op\":\"close\",\"request_id\":\"r\",\"session\":\"s";
    with_surrogate += char16_t(0xDC00);
    with_surrogate += u"t\"}";
    const std::optional<StreamRequest> close = decode_stream_request(with_surrogate);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->session, u"st");
}

TEST(StreamRequestCodec, FrameHeadersMustMatch) {
    const std::string good = frame_of(R"({"op":"close","request_id":"r","session":"s"})");
    ASSERT_TRUE(decode_stream_frame(good));

    std::string too_long = good;
    too_long.replace(0, 4, std::string("\x01\x00\x04\x00", 4));  // 262145
    std::string odd = good;
    odd[0] = static_cast<char>(odd[0] - 1);
    odd.pop_back();
    std::string mismatched = good;
    mismatched[0] = static_cast<char>(mismatched[0] + 2);
    std::string with_trailing = good + std::string(2, '\0');

    const std::vector<std::pair<const char*, std::string>> refused = {
        {"262145", too_long},
        {"odd", odd},
        {"longer than the frame", mismatched},
        {"shorter than the frame", with_trailing},
        {"bare prefix", frame_of("")},
        {"lower-case prefix",
         frame_of(R"({"op":"close","request_id":"r","session":"s"})", "asr_stream:")},
        {"header only", std::string(4, '\0')},
        {"empty", std::string()},
    };
    for (const auto& [name, frame] : refused) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(decode_stream_frame(frame));
    }
}

struct ReplyCase {
    const char* name;
    std::string line;
    bool accepted;
};

TEST(StreamReplyCodec, AcceptsOnlyOneProperLine) {
    const std::string minimal = R"({"ok":true,"request_id":"r"})";
    const std::vector<ReplyCase> cases = {
        {"minimal", minimal + "\n", true},
        {"CR LF", minimal + "\r\n", true},
        {"BOM", "\xEF\xBB\xBF" + minimal + "\n", true},
        {"no LF", minimal, false},
        {"two LFs", minimal + "\n\n", false},
        {"LF inside", "{\"ok\":true,\n\"request_id\":\"r\"}\n", false},
        {"LF only", "\n", false},
        {"no ok",
         R"({"request_id":"r"})"
         "\n",
         false},
        {"ok a string",
         R"({"ok":"true","request_id":"r"})"
         "\n",
         false},
        {"has_target null",
         R"({"has_target":null,"ok":true,"request_id":"r"})"
         "\n",
         false},
        {"end_requested 1",
         R"({"end_requested":1,"ok":true,"request_id":"r"})"
         "\n",
         false},
        {"clipboard_text a number",
         R"({"clipboard_text":1,"ok":true,"request_id":"r"})"
         "\n",
         false},
        {"no request id",
         R"({"ok":true})"
         "\n",
         false},
        {"empty request id",
         R"({"ok":true,"request_id":""})"
         "\n",
         false},
        {"129-unit request id", R"({"ok":true,"request_id":")" + std::string(129, 'r') + "\"}\n",
         false},
        {"root array", "[" + minimal + "]\n", false},
        {"overlong pair", "{\"ok\":true,\"request_id\":\"\xC0\xAF\"}\n", false},
        {"error 42",
         R"({"error":42,"ok":false,"request_id":"r"})"
         "\n",
         true},
        {"unknown members",
         R"({"ok":true,"request_id":"r","scene":{"a":[1,2]}})"
         "\n",
         true},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_stream_reply(c.line).has_value(), c.accepted);
    }
}

TEST(StreamReplyCodec, TheLineLimitIsExact) {
    const std::string head = R"({"ok":true,"request_id":"r","pad":")";
    const std::string tail = "\"}";
    const std::string fits =
        head + std::string(kMaxReplyBytes - head.size() - tail.size(), 'p') + tail;
    ASSERT_EQ(fits.size(), kMaxReplyBytes);
    EXPECT_TRUE(decode_stream_reply(fits + "\n"));
    EXPECT_FALSE(decode_stream_reply(head + "p" + fits.substr(head.size()) + "\n"));
}

TEST(StreamReplyCodec, FillsEveryField) {
    const std::string object =
        "{\"clipboard_text\":\"剪\",\"editor_delivered\":true,\"end_requested\":true,"
        "\"error\":\"bad\",\"has_target\":true,\"ok\":false,\"request_id\":\"000001\","
        "\"target_app_id\":\"id\",\"target_app_name\":\"name\",\"target_reason\":\"why\"}\r";
    const std::optional<StreamReply> reply = decode_stream_reply("\xEF\xBB\xBF" + object + "\n");
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->request_id, u"000001");
    EXPECT_EQ(reply->error, u"bad");
    EXPECT_TRUE(reply->has_target && reply->editor_delivered && reply->end_requested);
    EXPECT_EQ(reply->target_app_id, u"id");
    EXPECT_EQ(reply->target_app_name, u"name");
    EXPECT_EQ(reply->target_reason, u"why");
    EXPECT_EQ(reply->clipboard_text, u"剪");
    EXPECT_FALSE(reply->write_receipt_unknown);
    // The byte-order mark is gone; the carriage return stays as white space.
    EXPECT_EQ(reply->raw_json, object);

    const std::optional<StreamReply> numeric_error =
        decode_stream_reply(R"({"error":42,"ok":false,"request_id":"r"})"
                            "\n");
    ASSERT_TRUE(numeric_error);
    EXPECT_TRUE(numeric_error->error.empty());

    EXPECT_EQ(StreamReply().raw_json, "{}");
}

}  // namespace
}  // namespace Tesselink::Linux::NativeAsr
