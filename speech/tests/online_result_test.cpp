/*
 * Checks the JSON side of the online speech code: wrapping audio in a frame for the service,
 * reading a service message into a flat result, and looking up a member that may be absent. The
 * first two run through tables whose rows hold an input and the complete expected output, each
 * under its own trace name so that a failure points to its row. Expected results start from the
 * defaults and add what the message should change, so a field set by mistake shows up too. The
 * tests share no state, and their order does not matter.
 */
#include "speech/online/online_result.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/base64.h"

namespace Tesselink::Linux::Asr {
namespace {

// Hands over pointer and length, so the text needs no terminator. The "empty" row still arrives
// with a non-null pointer; a null one is tried separately after the table.
OnlineResult read(std::u16string_view message) {
    return read_online_result(message.data(), message.size());
}

// Compares field by field with EXPECT, so that one run reports every difference. A field added to
// OnlineResult has to be added here as well, or the tables will pass whatever it holds.
void expect_result(const OnlineResult& got, const OnlineResult& want) {
    EXPECT_EQ(got.parsed, want.parsed);
    EXPECT_EQ(got.has_error_code, want.has_error_code);
    EXPECT_EQ(got.error_code, want.error_code);
    EXPECT_EQ(got.session_id, want.session_id);
    EXPECT_EQ(got.result_type, want.result_type);
    EXPECT_EQ(got.session_end, want.session_end);
    EXPECT_EQ(got.has_polished, want.has_polished);
    EXPECT_EQ(got.polished_is_text, want.polished_is_text);
    EXPECT_EQ(got.has_segment, want.has_segment);
    EXPECT_EQ(got.segment.index, want.segment.index);
    EXPECT_EQ(got.segment.rewrite, want.segment.rewrite);
    EXPECT_EQ(got.segment.end, want.segment.end);
    EXPECT_EQ(got.segment.text, want.segment.text);
    EXPECT_EQ(got.segment.polished, want.segment.polished);
}

// A parsed message with the given changes from the defaults.
OnlineResult parsed(void (*change)(OnlineResult&) = nullptr) {
    // The change is a plain function pointer, so the lambdas in the table can't capture anything;
    // each writes its expected values out in full.
    OnlineResult result;
    result.parsed = true;
    if (change) change(result);
    return result;
}

TEST(AudioFrameJson, WritesFramesAndRefusesBadOnes) {
    // Two bytes more than a full frame, so that the oversized rows still read inside the vector.
    // Multiplying by 7 runs through all 256 byte values before repeating; the first two bytes are
    // 00 07, which is "AAc=" in base64.
    std::vector<std::uint8_t> audio(1282);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(i * 7);
    struct Case {
        const char* name;
        std::size_t bytes;
        unsigned status;
        std::string want;  // empty: refused; "*": a frame of the audio checked below
    };
    // The accepted rows show the rule: an even byte count up to 1280 with status 0 or 1, or no
    // audio with status 0, 1 or 2. The refused rows each break one part of it, such as 3 bytes
    // (odd) or 1281 (one past the limit, and odd).
    const Case cases[] = {
        {"end message", 0, 2, R"({"audio":"","status":2})"},
        {"empty first frame", 0, 0, R"({"audio":"","status":0})"},
        {"empty later frame", 0, 1, R"({"audio":"","status":1})"},
        {"one sample", 2, 1, R"({"audio":"AAc=","status":1})"},
        {"full frame", 1280, 0, "*"},
        {"one byte too many", 1281, 0, ""},
        {"two bytes too many", 1282, 1, ""},
        {"odd count", 3, 1, ""},
        {"status 3", 2, 3, ""},
        {"audio in the end message", 2, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string frame = audio_frame_json(audio.data(), c.bytes, c.status);
        if (c.want != "*") {
            EXPECT_EQ(frame, c.want);
            continue;
        }
        const std::string head = R"({"audio":")";
        const std::string tail = R"(","status":0})";
        // 1280 bytes are 426 groups of three and 2 bytes over, so base64 needs 427 groups of four
        // characters: 1708. The ASSERT stops here on another size, because the substr calls below
        // rely on it.
        ASSERT_EQ(frame.size(), head.size() + 1708 + tail.size());
        EXPECT_EQ(frame.substr(0, head.size()), head);
        EXPECT_EQ(frame.substr(frame.size() - tail.size()), tail);
        const std::string base64 = frame.substr(head.size(), 1708);
        // The decoder takes UTF-16. Base64 is plain ASCII, so widening it character by character
        // is exact.
        const auto decoded =
            base64_decode(std::u16string(base64.begin(), base64.end()), kNoByteLimit);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, std::string(audio.begin(), audio.begin() + 1280));
    }
    EXPECT_EQ(std::string(R"({"audio":"","status":2})").size(), 23u);
}

TEST(ReadOnlineResult, ReadsTheMessageMembers) {
    // 1100 arrays inside one another, with every bracket closed: the text is well-formed JSON, so
    // its depth is what gets it refused.
    std::u16string deep = u"{\"a\":";
    for (int i = 0; i < 1100; ++i) deep += u"[";
    for (int i = 0; i < 1100; ++i) deep += u"]";
    deep += u"}";
    struct Case {
        const char* name;
        std::u16string message;
        OnlineResult want;
    };
    // A member of the wrong type counts as absent and does not spoil the message. A numeric
    // err_code sets has_error_code even if the value can't be used: 3.0 gives 3, while 2.5 and
    // 2147483648 leave error_code at its default. A seg_index is treated alike but has no flag, so
    // 1.5 leaves the plain default. With an unknown content type or result type, index and end are
    // still read, yet has_segment stays false.
    const Case cases[] = {
        {"not JSON", u"hello", OnlineResult{}},
        {"empty", u"", OnlineResult{}},
        {"array", u"[1,2]", OnlineResult{}},
        {"nested too deep", deep, OnlineResult{}},
        {"empty object", u"{}", parsed()},
        {"err_code 0", uR"({"err_code":0})",
         parsed([](auto& r) { r.has_error_code = true, r.error_code = 0; })},
        {"err_code 3.0", uR"({"err_code":3.0})",
         parsed([](auto& r) { r.has_error_code = true, r.error_code = 3; })},
        {"err_code 2.5", uR"({"err_code":2.5})", parsed([](auto& r) { r.has_error_code = true; })},
        {"err_code beyond 32 bits", uR"({"err_code":4294967296})",
         parsed([](auto& r) { r.has_error_code = true; })},
        {"err_code 2147483648", uR"({"err_code":2147483648})",
         parsed([](auto& r) { r.has_error_code = true; })},
        {"err_code lowest", uR"({"err_code":-2147483648})",
         parsed([](auto& r) { r.has_error_code = true, r.error_code = -2147483648; })},
        {"err_code as a string", uR"({"err_code":"0"})", parsed()},
        {"session members",
         uR"({"data":{"session_id":"s-1","result_type":"other","session_end":true}})",
         parsed([](auto& r) {
             r.session_id = u"s-1", r.result_type = u"other", r.session_end = true;
         })},
        {"members of other types",
         uR"({"data":{"session_id":5,"result_type":null,"session_end":"true","result":[]}})",
         parsed()},
        {"data not an object", uR"({"data":"x"})", parsed()},
        {"rewrite with an empty rewrite_content",
         uR"({"data":{"result_type":"rewrite","result":{"seg_index":2,"rewrite_content":"","content":"abc"}}})",
         parsed([](auto& r) {
             // An empty rewrite_content does not erase the segment: the text falls back to
             // content, "abc".
             r.result_type = u"rewrite", r.has_segment = true;
             r.segment.index = 2, r.segment.rewrite = true, r.segment.text = u"abc";
         })},
        {"rewrite with its text",
         uR"({"data":{"result_type":"rewrite","result":{"seg_index":1,"seg_end":true,"rewrite_content":"xyz","content":"abc"}}})",
         parsed([](auto& r) {
             // Here both texts are present and rewrite_content wins, so "abc" appears nowhere in
             // the result.
             r.result_type = u"rewrite", r.has_segment = true;
             r.segment.index = 1, r.segment.rewrite = true, r.segment.end = true;
             r.segment.text = u"xyz";
         })},
        {"rewrite without texts", uR"({"data":{"result_type":"rewrite","result":{"seg_index":1}}})",
         parsed([](auto& r) {
             // Without either text the rewrite still counts as a segment, one whose text is empty.
             r.result_type = u"rewrite", r.has_segment = true;
             r.segment.index = 1, r.segment.rewrite = true;
         })},
        {"text from src without content",
         uR"({"data":{"result_type":"text","result":{"seg_index":1,"content_type":"src"}}})",
         parsed(
             [](auto& r) { r.result_type = u"text", r.has_segment = true, r.segment.index = 1; })},
        {"text from all with empty content",
         uR"({"data":{"result_type":"text","result":{"seg_index":4,"content_type":"all","content":""}}})",
         parsed([](auto& r) {
             r.result_type = u"text", r.has_segment = true, r.segment.index = 4,
             r.segment.text = u"";
         })},
        {"text of another content type",
         uR"({"data":{"result_type":"text","result":{"seg_index":1,"seg_end":true,"content_type":"dst","content":"abc"}}})",
         parsed(
             [](auto& r) { r.result_type = u"text", r.segment.index = 1, r.segment.end = true; })},
        {"content type compared exactly",
         uR"({"data":{"result_type":"text","result":{"content_type":"SRC","content":"abc"}}})",
         parsed([](auto& r) { r.result_type = u"text"; })},
        {"result type compared exactly",
         uR"({"data":{"result_type":"Rewrite","result":{"content":"abc"}}})",
         parsed([](auto& r) { r.result_type = u"Rewrite"; })},
        {"polished text wins",
         uR"({"data":{"result_type":"text","result":{"seg_index":1,"content_type":"all","content":"abc","all_text_polished":"Abc."}}})",
         parsed([](auto& r) {
             // The polished text goes to its own field, and segment.text stays empty although the
             // message has content "abc".
             r.result_type = u"text", r.has_polished = true, r.polished_is_text = true;
             r.has_segment = true, r.segment.index = 1, r.segment.polished = u"Abc.";
         })},
        {"empty polished text",
         uR"({"data":{"result_type":"text","result":{"seg_index":1,"content_type":"all","content":"abc","all_text_polished":""}}})",
         parsed([](auto& r) {
             // An empty polished text sets both polished flags but does not win: the text comes
             // from content again.
             r.result_type = u"text", r.has_polished = true, r.polished_is_text = true;
             r.has_segment = true, r.segment.index = 1, r.segment.text = u"abc";
         })},
        {"polished of another type", uR"({"data":{"result":{"all_text_polished":7}}})",
         parsed([](auto& r) { r.has_polished = true; })},
        {"seg_index 3.0", uR"({"data":{"result":{"seg_index":3.0}}})",
         parsed([](auto& r) { r.segment.index = 3; })},
        {"seg_index -1", uR"({"data":{"result":{"seg_index":-1}}})",
         parsed([](auto& r) { r.segment.index = -1; })},
        {"seg_index 1.5", uR"({"data":{"result":{"seg_index":1.5}}})", parsed()},
        {"seg_index beyond 32 bits", uR"({"data":{"result":{"seg_index":2147483648}}})", parsed()},
        {"seg_index as a string", uR"({"data":{"result":{"seg_index":"2"}}})", parsed()},
        {"leading byte-order mark", u"\xFEFF{\"err_code\":0}",
         parsed([](auto& r) { r.has_error_code = true, r.error_code = 0; })},
        {"unpaired surrogate dropped",
         u"{\"data\":{\"result_type\":\"text\",\"result\":{\"content_type\":\"src\",\"content\":"
         u"\"a\xDC00"
         u"b\xD800\"}}}",
         parsed([](auto& r) {
             // The lone low surrogate after "a" and the lone high one after "b" vanish, leaving
             // "ab". The literal is split before "b" because b is a hex digit and would otherwise
             // become part of the escape \xDC00.
             r.result_type = u"text", r.has_segment = true, r.segment.text = u"ab";
         })},
        {"surrogate pair kept",
         u"{\"data\":{\"result_type\":\"text\",\"result\":{\"content_type\":\"src\",\"content\":"
         u"\"\U0001F600\"}}}",
         parsed([](auto& r) {
             r.result_type = u"text", r.has_segment = true, r.segment.text = u"\U0001F600";
         })},
        {"high surrogate ends the text", u"{\"err_code\":1}\xD800",
         parsed([](auto& r) { r.has_error_code = true, r.error_code = 1; })},
        {"escaped text",
         uR"({"data":{"result_type":"text","result":{"content_type":"src","content":"\u4e2d\n"}}})",
         parsed([](auto& r) {
             r.result_type = u"text", r.has_segment = true, r.segment.text = u"中\n";
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_result(read(c.message), c.want);
    }
    // A null pointer with length 0 must give the unparsed result, without being dereferenced.
    expect_result(read_online_result(nullptr, 0), OnlineResult{});
}

TEST(MemberOrNull, FindsMembersOfObjectsOnly) {
    const auto message = read(uR"({"data":{"session_id":"x"}})");
    ASSERT_TRUE(message.parsed);
    const nlohmann::json array = nlohmann::json::array({1});
    const nlohmann::json number = 3;
    EXPECT_TRUE(member_or_null(array, "data").is_null());
    EXPECT_TRUE(member_or_null(number, "data").is_null());
    // Comparing addresses, not values: both misses return a reference to one shared null, so the
    // reference does not depend on the object searched.
    EXPECT_EQ(&member_or_null(array, "a"), &member_or_null(number, "b"));
    // The nested braces make an object with one member, not an array. Its stored name is the code
    // unit of "a" in four hex digits, and the lookup takes the plain name "a" and must find it
    // under that form.
    const nlohmann::json object = {{"0061", 5}};  // the hex form of "a"
    EXPECT_EQ(member_or_null(object, "a"), 5);
    EXPECT_TRUE(member_or_null(object, "b").is_null());
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
