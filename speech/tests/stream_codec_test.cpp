/*
 * Checks the byte format of stream requests in both directions and the reading of reply lines.
 * Requests are encoded and compared with hand-written JSON, with the reference encoder, and with
 * what the decoder makes of the frame. Both decoders have a quick reader for plain input and a
 * general one for the rest, so the tests ask two things of each text: which reader took it, and
 * whether the public decoder still gives the general reader's result. The size limits are tried at
 * the last value that fits and the first that does not.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/utf8.h"
#include "speech/stream/plain_request_reader.h"
#include "speech/stream/stream_codec.h"
#include "speech/tests/stream_codec_reference.h"

namespace Tesselink::Linux::NativeAsr {
namespace {

// The frame of an ASCII JSON text, built independently of the encoder.
std::string frame_of(std::string_view json, std::string_view prefix = "ASR_STREAM:") {
    // Two bytes per character, prefix included and header excluded. This holds for ASCII only,
    // where a character followed by a zero byte is its UTF-16LE form.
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

// Gives a request with short valid ids and all else at its default, so that a test changes only
// what it is about.
StreamRequest request_of(StreamOp op) {
    StreamRequest request;
    request.op = op;
    request.session = u"s1";
    request.request_id = u"r7";
    return request;
}

// One request with the JSON its frame must carry, given as UTF-8.
struct EncodeCase {
    const char* name;
    StreamRequest request;
    std::string json;  // empty: the frame must be empty
};

// Expected texts are spelled out in full, which pins the member order, the members each operation
// writes and the escapes. A change to any of these changes the bytes on the wire and must show up
// here.
TEST(StreamRequestCodec, EncodesEachOperationToItsExactBytes) {
    StreamRequest update = request_of(StreamOp::update);
    update.text = u"hello";
    update.confirmed_length = 3;
    update.keep_active = true;
    StreamRequest empty_text = request_of(StreamOp::update);
    StreamRequest begin = request_of(StreamOp::begin);
    begin.remote_voice = true;
    begin.context_scope = u"app";
    // Text has no place in a begin request, so this value must not appear in the expected JSON.
    begin.text = u"not written";
    StreamRequest preview = begin;
    preview.capsule_preview = true;
    StreamRequest update_with_preview = update;
    // The preview flag goes out with begin only. Here it must vanish and leave the same bytes as
    // the update without it.
    update_with_preview.capsule_preview = true;
    StreamRequest negative = request_of(StreamOp::end);
    // Lengths are signed and not clamped: -5 is written as it stands.
    negative.confirmed_length = -5;
    negative.learning_raw = u"a\"b\\\n";
    negative.learning_stage = 2;
    negative.learning_final = true;
    negative.text = u"中文";
    StreamRequest voice = request_of(StreamOp::voice_context);
    voice.include_non_voice = true;
    StreamRequest long_ids = request_of(StreamOp::heartbeat);
    // 128 units is the longest id that passes. The two copies below add one unit to one id each,
    // so a refusal can be traced to that id.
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
    // The same 129-unit scope is used twice: begin writes the scope and is refused, while update
    // leaves it out and is encoded as if it were empty.
    scope_begin.context_scope = std::u16string(129, u'c');
    StreamRequest scope_update = request_of(StreamOp::update);
    scope_update.context_scope = std::u16string(129, u'c');
    StreamRequest op8 = request_of(StreamOp::begin);
    // No enumerator is meant here: a value without an operation name must give an empty frame, not
    // a frame with an empty op.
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
        // Built here and not with frame_of, which would turn each of the six UTF-8 bytes of 中文
        // into a unit of its own instead of giving two units.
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

// What the encoder writes, the frame decoder must read back to an equal request, including a
// surrogate pair, a negative length and a scope of exactly 128 units.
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
    // Each request sets only members that its operation writes. Anything else, such as text on
    // begin, would not be in the frame and could not come back.
    for (const StreamRequest& request : {end, begin, empty_text}) {
        const std::optional<StreamRequest> back =
            decode_stream_frame(encode_stream_request(request));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, request);
    }
}

// The JSON units of request_of(StreamOp::update) with an empty text.
std::size_t update_units_without_text() {
    // Comes to 99 units. It must match what the encoder writes for that request, ids included,
    // because the limit tests subtract it to find how much text still fits.
    return std::u16string_view(
               u"{\"confirmed_length\":0,\"keep_active\":false,\"op\":\"update\","
               u"\"request_id\":\"r7\",\"session\":\"s1\",\"text\":\"\"}")
        .size();
}

TEST(StreamRequestCodec, TheJsonLimitIsExact) {
    StreamRequest update = request_of(StreamOp::update);
    const std::size_t fixed = update_units_without_text();
    // Each x takes one unit, so the JSON is filled to the limit exactly: 99 fixed units and the
    // rest text.
    update.text = std::u16string(kMaxRequestJsonUnits - fixed, u'x');
    const std::string frame = encode_stream_request(update);
    // The 262144 bytes are 131072 units, of which the prefix takes 11, leaving 131061 for the
    // JSON.
    ASSERT_EQ(frame.size(), 4 + 262144u);
    // 262144 is 0x00040000, low byte first. The explicit count of 4 is needed because the literal
    // begins with a zero byte, which would otherwise end it.
    EXPECT_EQ(frame.substr(0, 4), std::string("\x00\x00\x04\x00", 4));
    ASSERT_TRUE(decode_stream_frame(frame));
    // One unit more must give no frame at all, not a shortened text.
    update.text += u'x';
    EXPECT_TRUE(encode_stream_request(update).empty());
}

// The one-pass encoder against the plain one, at the edges where quoting, the
// reader's dropped U+FEFF and the limits meet.
TEST(StreamRequestCodec, EncodesAsTheReferenceEncoderDoes) {
    // The three units that need care: the byte-order mark, which the reader drops at the start of
    // a string, and the two halves of U+1F600, used both together and alone.
    const std::u16string bom(1, char16_t(0xFEFF));
    const std::u16string high(1, char16_t(0xD83D));
    const std::u16string low(1, char16_t(0xDE00));
    // One set of strings, tried below with every operation value from 0 to 8.
    struct Case {
        const char* name;
        std::u16string session;
        std::u16string scope;
        std::u16string text;
    };
    const std::vector<Case> cases = {
        {"plain", u"s", u"app", u"text"},
        {"BOM alone as session", bom, u"", u""},
        {"BOM and an escape as session", bom + u"\"", u"", u""},
        {"BOM then 128 units", bom + std::u16string(128, u's'), u"", u""},
        {"BOM then 128 units with a quote", bom + std::u16string(127, u's') + u"\\", u"", u""},
        {"BOM then 129 units", bom + std::u16string(129, u's'), u"", u""},
        {"BOM then a scope of 128", u"s", bom + std::u16string(128, u'c'), u""},
        {"BOM, a control and a scope of 127", u"s", bom + u"\x01" + std::u16string(127, u'c'), u""},
        {"BOM inside only", u"a" + bom, u"", bom + u"x"},
        {"pair", u"s" + high + low, high + low, high + low + u"字"},
        {"lone high at the end", u"s" + high, u"c" + high, u"t" + high},
        {"lone low first", low + u"s", low, low + u"t"},
        {"high before high", high + high + low, u"", high + high + low},
        {"short escapes", u"\b\f\n\r\t\"\\/", u"\x1f", std::u16string(u"\0\x7f", 2)},
        {"two-byte forms", u"\u00e9\u07ff", u"\u0080", u"\u0800\uffff"},
        {"128 escaped units", std::u16string(128, u'\x01'), std::u16string(128, u'"'), u""},
        {"empty session", u"", u"", u"x"},
    };
    std::vector<StreamRequest> requests;
    for (const Case& c : cases) {
        // Nine requests for each case, the last with a value that has no operation. The division
        // by 9 further down, which finds the case name again, depends on this count.
        for (std::int32_t op = 0; op <= 8; ++op) {
            StreamRequest request;
            request.op = static_cast<StreamOp>(op);
            request.session = c.session;
            // The request id gets the same edge cases as the session. For the empty session it is
            // a valid id, so the session alone is at fault.
            request.request_id = c.session.empty() ? u"r" : c.session;
            request.context_scope = c.scope;
            request.text = c.text;
            request.learning_raw = c.text + c.scope;
            // Tries both ends of the 32-bit range. The smallest value is written as a subtraction
            // because 2147483648 does not fit an int.
            request.confirmed_length = op == 3 ? -2147483647 - 1 : 2147483647;
            request.learning_stage = -op;
            // Set for even values only, so the frames cover the member both present and absent.
            request.capsule_preview = op % 2 == 0;
            request.remote_voice = request.keep_active = request.learning_final = true;
            requests.push_back(request);
        }
    }
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // Turns the index back into case and operation: request 20 is case 2 with operation 2.
        SCOPED_TRACE(std::string(cases[i / 9].name) + ", op " + std::to_string(i % 9));
        EXPECT_EQ(encode_stream_request(requests[i]),
                  Testing::reference_encode_stream_request(requests[i]));
    }

    // Each unit the literal writer tests, at every place in the four-unit words it
    // takes at a time; the frame reads back through the quick reader as the
    // general one reads it.
    const std::u16string specials[] = {
        u"\"", u"\\", u"\x1f",    u"\x01",    u" ",      std::u16string(1, u'\0'),
        high,  low,   high + low, low + high, u"\uD7FF", u"\uE000",
        bom,   u"\n", u"/",
    };
    // Leads 0 to 9 reach each offset of the first two words of four units, counted from the start
    // of the string, and the first two offsets of the third.
    for (std::size_t lead = 0; lead <= 9; ++lead) {
        for (const std::u16string& special : specials) {
            SCOPED_TRACE(std::to_string(lead) + " units before unit " +
                         std::to_string(static_cast<unsigned>(special.front())));
            StreamRequest end = request_of(StreamOp::end);
            // The special unit stands in the middle here, first in learning_raw and last in the
            // session. The number of units after it varies with the lead as well, which tries the
            // remainder that does not fill a word.
            end.text = std::u16string(lead, u'字') + special + std::u16string(lead, u'a');
            end.learning_raw = special + std::u16string(lead, u'字');
            end.session = std::u16string(lead, u's') + special;
            const std::string frame = encode_stream_request(end);
            EXPECT_EQ(frame, Testing::reference_encode_stream_request(end));
            // A refused request has no header or prefix to take off, and size() - 4 would wrap
            // around to a huge count.
            if (frame.empty()) continue;
            std::u16string json((frame.size() - 4) / 2, u'\0');
            // Copies the bytes straight into units, which gives the right values only on a
            // little-endian host.
            std::memcpy(json.data(), frame.data() + 4, frame.size() - 4);
            json.erase(0, kStreamPrefix.size());
            // Compares the optionals themselves, so a refusal by one reader must be a refusal by
            // the other.
            EXPECT_EQ(decode_stream_frame(frame), decode_stream_request_generally(json));
        }
    }

    // Around the JSON limit, where escapes count six units each.
    StreamRequest update = request_of(StreamOp::update);
    const std::size_t fixed = update_units_without_text();
    for (const std::size_t escapes : {0, 1, 2}) {
        for (const std::ptrdiff_t off : {-6, -1, 0, 1}) {
            SCOPED_TRACE(std::to_string(escapes) + " escapes, " + std::to_string(off));
            // Solves for a JSON of exactly the limit plus off units. With two escapes and off 1
            // that is 131061 - 99 - 12 + 1 = 130951 plain units, making 131062 in all, one too
            // many. The sum is done signed because off can be negative.
            const auto plain = static_cast<std::size_t>(
                static_cast<std::ptrdiff_t>(kMaxRequestJsonUnits - fixed - 6 * escapes) + off);
            // 字 is one UTF-16 unit but three UTF-8 bytes, so an encoder that counted bytes would
            // refuse texts that fit.
            update.text = std::u16string(escapes, u'\x02') + std::u16string(plain, u'字');
            EXPECT_EQ(encode_stream_request(update),
                      Testing::reference_encode_stream_request(update));
        }
    }
}

// The quick reader of plain requests either gives what the general reader gives or
// leaves the text to it; each row says which, so a quick path that silently stopped
// working fails here too.
TEST(StreamRequestCodec, ThePlainReaderAgreesWithTheGeneralOne) {
    // Holds the members that a request cannot do without, so each row built on it shows the effect
    // of its own addition alone.
    const std::string head = R"("op":"update","request_id":"r","session":"s")";
    struct Case {
        const char* name;
        std::u16string json;
        bool plain;  // read by the quick reader
    };
    // Members are given with their leading comma, as they follow the head directly.
    const auto object = [&head](std::string_view members) {
        return Storage::decode_utf8_lossy("{" + head + std::string(members) + "}", false);
    };
    const std::u16string bom(1, char16_t(0xFEFF));
    // False means only that the quick reader passes the text on. Some of these texts are valid
    // requests, such as those with a nested unknown member or the number 7.0; others, such as the
    // 129-unit scope, are refused by the general reader too. Numbers are bounded twice: a known
    // member must fit 32 bits, and an unknown one is read quickly up to 18 digits but not with 19.
    // The row with raw controls passes its size of 15 because the text contains a zero byte.
    const std::vector<Case> cases = {
        {"minimal", object(""), true},
        {"every member",
         object(R"(,"capsule_preview":true,"confirmed_length":-2147483648,"context_scope":"c",)"
                R"("include_non_voice":false,"keep_active":true,"learning_final":true,)"
                R"("learning_raw":"raw","learning_stage":2147483647,"observe_corrections":true,)"
                R"("remote_voice":true,"text":"字")"),
         true},
        {"begin keeps capsule_preview",
         Storage::decode_utf8_lossy(
             R"({"capsule_preview":true,"op":"begin","request_id":"r","session":"s"})", false),
         true},
        {"white space everywhere",
         Storage::decode_utf8_lossy(" \t{\r\n\"op\" :\t\"close\" , \"request_id\":\"r\","
                                    "\"session\" : \"s\"\n}\r\n",
                                    false),
         true},
        {"leading BOM of the text", bom + object(""), true},
        {"BOM starting a string", object(",\"text\":\"\xEF\xBB\xBFx\""), true},
        {"BOM as the whole session",
         Storage::decode_utf8_lossy(
             "{\"op\":\"close\",\"request_id\":\"r\",\"session\":\"\xEF\xBB\xBF\"}", false),
         false},
        {"BOM then 128 units of session",
         Storage::decode_utf8_lossy(
             "{\"op\":\"close\",\"request_id\":\"r\",\"session\":\"\xEF\xBB\xBF" +
                 std::string(128, 's') + "\"}",
             false),
         true},
        {"BOM starting a name", object(",\"\xEF\xBB\xBFtext\":\"x\""), false},
        {"raw controls in a string", object(std::string(",\"text\":\"a\x01\x1f\0b\"", 15)), true},
        {"a pair in a string", object(",\"text\":\"\xF0\x9F\x98\x80\""), true},
        {"later member wins", object(R"(,"text":1,"text":"t")"), true},
        {"later member refused", object(R"(,"text":"t","text":1)"), false},
        {"unknown members of each plain kind", object(R"(,"a":null,"b":-0,"c":"x","d":false)"),
         true},
        {"null for a known member", object(R"(,"text":null)"), false},
        {"escape in a string", object(R"(,"text":"a\nb")"), false},
        {"escape in a name", object(R"(,"te\u0078t":"t")"), false},
        {"nested unknown member", object(R"(,"x":[1])"), false},
        {"fraction", object(R"(,"confirmed_length":7.0)"), false},
        {"exponent", object(R"(,"confirmed_length":1e2)"), false},
        {"leading zero", object(R"(,"confirmed_length":01)"), false},
        {"minus zero", object(R"(,"confirmed_length":-0)"), true},
        {"one past int32", object(R"(,"confirmed_length":2147483648)"), false},
        {"one below int32", object(R"(,"learning_stage":-2147483649)"), false},
        {"18 digits unknown", object(R"(,"n":999999999999999999)"), true},
        {"19 digits unknown", object(R"(,"n":9999999999999999999)"), false},
        {"lone minus", object(R"(,"n":-)"), false},
        {"truex", object(R"(,"keep_active":truex)"), false},
        {"true as a string", object(R"(,"keep_active":"true")"), false},
        {"trailing comma", object(","), false},
        {"NUL after the object", object("") + std::u16string(1, u'\0'), false},
        {"text after the object", object("") + u"x", false},
        {"unterminated", Storage::decode_utf8_lossy("{" + head, false), false},
        {"unterminated string", Storage::decode_utf8_lossy(R"({"op":"upd)", false), false},
        {"empty object", u"{}", false},
        {"unknown op",
         Storage::decode_utf8_lossy(R"({"op":"Close","request_id":"r","session":"s"})", false),
         false},
        {"empty request id",
         Storage::decode_utf8_lossy(R"({"op":"close","request_id":"","session":"s"})", false),
         false},
        {"129-unit scope", object(",\"context_scope\":\"" + std::string(129, 'c') + "\""), false},
        {"root array", u"[]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both readers are called directly, past the decoder that chooses between them, so the
        // choice itself can be tested.
        const std::optional<StreamRequest> quick = read_plain_request(c.json);
        const std::optional<StreamRequest> general = decode_stream_request_generally(c.json);
        // Checked in both directions: a quick reader that takes more than its row allows fails
        // just like one that takes less.
        EXPECT_EQ(quick.has_value(), c.plain);
        if (quick) {
            EXPECT_EQ(quick, general);
        }
        // Holds for each row, whichever reader served it: the caller must not be able to tell the
        // difference.
        EXPECT_EQ(decode_stream_request(c.json), general);
    }
}

// A JSON text and whether the public decoder takes it; the values read are checked elsewhere.
struct DecodeCase {
    const char* name;
    std::string json;
    bool accepted;
};

// A member of the wrong kind refuses the request even where the operation has no use for it, while
// members with unknown names are passed over whatever their value.
TEST(StreamRequestCodec, DecodesOnlyWellFormedRequests) {
    // The decoder is stricter than the encoder about the scope. An update with 129 units of it is
    // refused here, yet the encoder accepts such a request because it never writes the member. The
    // length is tried one past the largest 32-bit value and exactly at the smallest.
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

// The decoder stores known members even if the operation would not write them; the preview flag is
// the exception. Marks and stray surrogates are removed along the way.
TEST(StreamRequestCodec, DecodingFillsFieldsWhateverTheOperation) {
    // A hexadecimal escape runs on over every hexadecimal digit that follows, so the character
    // after each \xFEFF must not be one. A session starting with a to f would be swallowed by the
    // escape.
    const std::optional<StreamRequest> update = decode_stream_request(
        u"\xFEFF{\"capsule_preview\":true,\"confirmed_length\":7.0,\"keep_active\":true,"
        u"\"learning_stage\":-1,\"op\":\"update\",\"request_id\":\"r\",\"session\":\"\xFEFFs\"}");
    ASSERT_TRUE(update);
    // A number with a fraction part is taken when its value is whole: 7.0 gives 7, whereas 12.5 is
    // refused.
    EXPECT_EQ(update->confirmed_length, 7);
    EXPECT_EQ(update->learning_stage, -1);
    // Was true in the text, but the flag is kept for begin only.
    EXPECT_FALSE(update->capsule_preview);
    EXPECT_TRUE(update->keep_active);
    EXPECT_EQ(update->session, u"s");  // a raw leading U+FEFF of a string is dropped

    const std::optional<StreamRequest> end = decode_stream_request(
        u"{\"keep_active\":true,\"op\":\"end\",\"request_id\":\"r\",\"session\":\"s\"}");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->op, StreamOp::end);
    // The encoder leaves keep_active out of an end request, yet the decoder still reads it if it
    // is there.
    EXPECT_TRUE(end->keep_active);

    // An unpaired surrogate in the text disappears before parsing.
    std::u16string with_surrogate = u"{\"op\":\"close\",\"request_id\":\"r\",\"session\":\"s";
    with_surrogate += char16_t(0xDC00);
    with_surrogate += u"t\"}";
    const std::optional<StreamRequest> close = decode_stream_request(with_surrogate);
    ASSERT_TRUE(close);
    // The units on either side of the dropped surrogate are joined, with no replacement character
    // between them.
    EXPECT_EQ(close->session, u"st");
}

// The header must give the exact number of bytes that follow. Each refused frame is made from a
// good one with a single kind of damage, or is a frame with no JSON object behind a proper prefix.
TEST(StreamRequestCodec, FrameHeadersMustMatch) {
    const std::string good = frame_of(R"({"op":"close","request_id":"r","session":"s"})");
    ASSERT_TRUE(decode_stream_frame(good));

    std::string too_long = good;
    // One more than the 262144 bytes of the largest frame; 0x00040001 is written low byte first.
    too_long.replace(0, 4, std::string("\x01\x00\x04\x00", 4));  // 262145
    std::string odd = good;
    // Lowers the length from 112 to 111 and then removes a byte, so header and frame still agree
    // and only the odd count, half a unit, is wrong.
    odd[0] = static_cast<char>(odd[0] - 1);
    odd.pop_back();
    std::string mismatched = good;
    // The header now promises 114 bytes where 112 follow. Adding to the first byte is enough, as
    // 112 + 2 does not carry into the next.
    mismatched[0] = static_cast<char>(mismatched[0] + 2);
    // Two extra bytes make a whole unit, so the count stays even and only the disagreement with
    // the header is left to notice.
    std::string with_trailing = good + std::string(2, '\0');

    // The bare prefix and the frame of four zero bytes have correct lengths, 22 and 0, and must
    // fail for what is absent after the header.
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

// The bytes as received, line end included, and whether they make a reply.
struct ReplyCase {
    const char* name;
    std::string line;
    bool accepted;
};

// A reply is one JSON object ended by one line feed. A carriage return before it counts as white
// space, and a byte-order mark in front is allowed.
TEST(StreamReplyCodec, AcceptsOnlyOneProperLine) {
    const std::string minimal = R"({"ok":true,"request_id":"r"})";
    // Rows with a raw string add the line feed as a separate ordinary literal, since \n inside a
    // raw string would be two characters. An error that is not a string is tolerated, unlike a
    // clipboard text that is not one, and bytes that are not valid UTF-8 refuse the line.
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

// The quick reading of plain reply objects gives what the general reader gives, or
// leaves the line to it; each row says which.
TEST(StreamReplyCodec, ThePlainReaderAgreesWithTheGeneralOne) {
    // Two separate expectations are needed, because a line left by the quick reader may still be a
    // good reply.
    struct Case {
        const char* name;
        std::string line;
        bool plain;     // read by the quick reader
        bool accepted;  // by the general one
    };
    // No row is read quickly and then refused. Nested values and escapes are left to the general
    // reader, which accepts them. In the row with two ok members the first is a number, which does
    // no harm because the later one replaces it.
    const std::vector<Case> cases = {
        {"minimal", "{\"ok\":true,\"request_id\":\"r\"}\n", true, true},
        {"every field",
         "{\"clipboard_text\":\"剪\",\"editor_delivered\":true,\"end_requested\":false,"
         "\"error\":\"bad\",\"has_target\":true,\"ok\":false,\"request_id\":\"000001\","
         "\"target_app_id\":\"id\",\"target_app_name\":\"name\",\"target_reason\":\"why\"}\n",
         true, true},
        {"BOM and CR LF", "\xEF\xBB\xBF{\"ok\":true,\"request_id\":\"r\"}\r\n", true, true},
        {"BOM starting the id", "{\"ok\":true,\"request_id\":\"\xEF\xBB\xBFr\"}\n", true, true},
        {"BOM as the whole id", "{\"ok\":true,\"request_id\":\"\xEF\xBB\xBF\"}\n", false, false},
        {"error a number", "{\"error\":42,\"ok\":false,\"request_id\":\"r\"}\n", true, true},
        {"error null", "{\"error\":null,\"ok\":false,\"request_id\":\"r\"}\n", true, true},
        {"unknown plain members",
         "{\"ok\":true,\"request_id\":\"r\",\"defer_delivery\":true,\"n\":-7}\n", true, true},
        {"nested member", "{\"ok\":true,\"request_id\":\"r\",\"scene\":{\"a\":[1,2]}}\n", false,
         true},
        {"escape in a text", "{\"clipboard_text\":\"a\\nb\",\"ok\":true,\"request_id\":\"r\"}\n",
         false, true},
        {"ok a string", "{\"ok\":\"true\",\"request_id\":\"r\"}\n", false, false},
        {"no ok", "{\"request_id\":\"r\"}\n", false, false},
        {"has_target null", "{\"has_target\":null,\"ok\":true,\"request_id\":\"r\"}\n", false,
         false},
        {"target a number", "{\"ok\":true,\"request_id\":\"r\",\"target_reason\":1}\n", false,
         false},
        {"later ok wins", "{\"ok\":1,\"ok\":false,\"request_id\":\"r\"}\n", true, true},
        {"129-unit id", "{\"ok\":true,\"request_id\":\"" + std::string(129, 'r') + "\"}\n", false,
         false},
        {"128-unit id", "{\"ok\":true,\"request_id\":\"" + std::string(128, 'r') + "\"}\n", true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The quick reader takes decoded units without the line feed, while the general one takes
        // the raw line. The carriage return, if there is one, stays in.
        std::u16string body = Storage::decode_utf8_lossy(c.line.substr(0, c.line.size() - 1), true);
        // Only the choice of reader is checked here; the comparison of the decoded reply with the
        // general one covers the contents.
        EXPECT_EQ(read_plain_reply(body).has_value(), c.plain);
        const std::optional<StreamReply> general = decode_stream_reply_generally(c.line);
        EXPECT_EQ(decode_stream_reply(c.line), general);
        EXPECT_EQ(general.has_value(), c.accepted);
    }
}

// The limit counts bytes of the line without its line feed. An unknown member serves as padding,
// so the whole line must be counted and not just the fields that are kept.
TEST(StreamReplyCodec, TheLineLimitIsExact) {
    const std::string head = R"({"ok":true,"request_id":"r","pad":")";
    const std::string tail = "\"}";
    // Head, padding and tail add up to the limit exactly, and the line feed appended below comes
    // on top.
    const std::string fits =
        head + std::string(kMaxReplyBytes - head.size() - tail.size(), 'p') + tail;
    ASSERT_EQ(fits.size(), kMaxReplyBytes);
    EXPECT_TRUE(decode_stream_reply(fits + "\n"));
    // Puts one more p into the padding, giving a line that is still good JSON but one byte over.
    EXPECT_FALSE(decode_stream_reply(head + "p" + fits.substr(head.size()) + "\n"));
}

// Each field gets a value other than its default where the line has a member for it, so a member
// that is not read, or read into the wrong field, fails.
TEST(StreamReplyCodec, FillsEveryField) {
    // Kept without mark and line feed but with its carriage return, since this is the text that
    // raw_json must hold afterwards.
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
    // The line has no member for this flag, so it must keep its default.
    EXPECT_FALSE(reply->write_receipt_unknown);
    // The byte-order mark is gone; the carriage return stays as white space.
    EXPECT_EQ(reply->raw_json, object);

    const std::optional<StreamReply> numeric_error =
        decode_stream_reply(R"({"error":42,"ok":false,"request_id":"r"})"
                            "\n");
    ASSERT_TRUE(numeric_error);
    // A number as error is accepted but not turned into text.
    EXPECT_TRUE(numeric_error->error.empty());

    // The default must be an object and not an empty string, because the encoder reads raw_json
    // and refuses an empty one.
    EXPECT_EQ(StreamReply().raw_json, "{}");
}

}  // namespace
}  // namespace Tesselink::Linux::NativeAsr
