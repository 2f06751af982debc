#include "platform/cloudloader/cloud_wire.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace Tesselink::Cloud {
namespace {

TEST(CloudWire, ParsesServiceUrls) {
    struct Case {
        const char* name;
        const char* url;
        std::optional<ServiceUrl> want;
    };
    const Case cases[] = {
        {"https name", "https://cloud.example.org/pinyin_cloud",
         ServiceUrl{true, "cloud.example.org", 443, "/pinyin_cloud", false}},
        {"https port, no path", "HTTPS://cloud.example.org:8443",
         ServiceUrl{true, "cloud.example.org", 8443, "/", false}},
        {"https ip", "https://192.0.2.7/p", ServiceUrl{true, "192.0.2.7", 443, "/p", true}},
        {"http loopback", "http://127.0.0.1:9000/pinyin_cloud",
         ServiceUrl{false, "127.0.0.1", 9000, "/pinyin_cloud", true}},
        {"http loopback v6", "http://[::1]:9000/x", ServiceUrl{false, "::1", 9000, "/x", true}},
        {"http other loopback", "http://127.3.4.5/x",
         ServiceUrl{false, "127.3.4.5", 80, "/x", true}},
        {"http remote", "http://cloud.example.org/pinyin_cloud", std::nullopt},
        {"http localhost name", "http://localhost:9000/x", std::nullopt},
        {"http private address", "http://192.168.1.1/x", std::nullopt},
        {"ftp", "ftp://cloud.example.org/", std::nullopt},
        {"empty", "", std::nullopt},
        {"user part", "https://user@cloud.example.org/", std::nullopt},
        {"query", "https://cloud.example.org/p?x=1", std::nullopt},
        {"space in path", "https://cloud.example.org/a b", std::nullopt},
        {"port zero", "https://cloud.example.org:0/", std::nullopt},
        {"port too big", "https://cloud.example.org:65536/", std::nullopt},
        {"empty port", "https://cloud.example.org:/", std::nullopt},
        {"bad host byte", "https://cloud_example\x01.org/", std::nullopt},
        {"no host", "https:///p", std::nullopt},
        {"open bracket", "https://[::1/p", std::nullopt},
        {"bracketed name", "https://[cloud]/p", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_service_url(c.url), c.want);
    }
}

TEST(CloudWire, WritesTheRequestBody) {
    CloudRequest request;
    request.id = 7;
    request.text = "nihao";
    request.client = "tesselink_input";
    request.kind = 8;
    request.service = 3;
    request.traditional = true;
    request.pinyin_correction = false;
    request.count = 5;
    request.first_candidate = "你好";
    request.scheme_variant = "xiaohe";
    request.caret = 2;
    const auto body = write_request_body(request, "d3v");
    ASSERT_TRUE(body);
    EXPECT_EQ(nlohmann::json::parse(*body), nlohmann::json::parse(R"({
        "id":7,"text":"nihao","client":"tesselink_input","kind":8,"service":3,
        "traditional":true,"pinyin_correction":false,"count":5,"first_candidate":"你好",
        "scheme_variant":"xiaohe","region":"cn","caret":2,"device":"d3v"})"));

    request.text = "\xff";
    EXPECT_FALSE(write_request_body(request, "d3v"));
    request.text = std::string(kMaxRequestText + 1, 'a');
    EXPECT_FALSE(write_request_body(request, "d3v"));
}

TEST(CloudWire, ParsesAnswerBodies) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::int32_t> status;
        std::vector<CloudResultItem> items;
    };
    const Case cases[] = {
        {"two phrases",
         R"({"status":0,"phrases":[{"tag":"t","second_text":"ni hao","text":"你好","third_text":"x",)"
         R"("first_value":3,"second_value":-2},{"text":"泥嚎"}]})",
         0,
         {{"t", "ni hao", "你好", "x", 3, -2}, {"", "", "泥嚎", "", 0, 0}}},
        {"no phrases member", R"({"status":12})", 12, {}},
        {"negative status", R"({"status":-3,"phrases":[]})", -3, {}},
        {"unknown members ignored",
         R"({"status":0,"extra":{"a":[1]},"phrases":[{"z":1}]})",
         0,
         {{"", "", "", "", 0, 0}}},
        {"int32 limits",
         R"({"status":0,"phrases":[{"first_value":-2147483648,"second_value":2147483647}]})",
         0,
         {{"", "", "", "", -2147483648, 2147483647}}},
        {"value too big",
         R"({"status":0,"phrases":[{"first_value":2147483648}]})",
         std::nullopt,
         {}},
        {"float value", R"({"status":0,"phrases":[{"first_value":1.5}]})", std::nullopt, {}},
        {"string value", R"({"status":0,"phrases":[{"second_value":"1"}]})", std::nullopt, {}},
        {"text not string", R"({"status":0,"phrases":[{"text":1}]})", std::nullopt, {}},
        {"phrase not object", R"({"status":0,"phrases":["a"]})", std::nullopt, {}},
        {"phrases not array", R"({"status":0,"phrases":{}})", std::nullopt, {}},
        {"no status", R"({"phrases":[]})", std::nullopt, {}},
        {"status text", R"({"status":"0"})", std::nullopt, {}},
        {"status too big", R"({"status":4294967296})", std::nullopt, {}},
        {"array root", R"([{"status":0}])", std::nullopt, {}},
        {"truncated", R"({"status":0,"phrases":[)", std::nullopt, {}},
        {"trailing garbage", R"({"status":0} x)", std::nullopt, {}},
        {"bad utf8", "{\"status\":0,\"phrases\":[{\"text\":\"\xc3\"}]}", std::nullopt, {}},
        {"too deep", R"({"status":0,"phrases":[{"text":"a","x":[[[]]]}]})", std::nullopt, {}},
        {"empty", "", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_answer_body(c.body);
        ASSERT_EQ(parsed.has_value(), c.status.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->status, *c.status);
        EXPECT_EQ(parsed->items, c.items);
    }
}

TEST(CloudWire, RefusesAnswersOverTheLimits) {
    std::string many = R"({"status":0,"phrases":[)";
    for (std::size_t i = 0; i <= kMaxAnswerItems; ++i) many += i == 0 ? "{}" : ",{}";
    many += "]}";
    EXPECT_FALSE(parse_answer_body(many));

    std::string big =
        R"({"status":0,"phrases":[{"text":")" + std::string(kMaxAnswerBody, 'a') + R"("}]})";
    EXPECT_FALSE(parse_answer_body(big));
}

TEST(CloudWire, FramesHttpAnswers) {
    struct Case {
        const char* name;
        std::string bytes;
        bool closed;
        HttpParse outcome;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", false,
         HttpParse::complete, 200, "abc"},
        {"content length short", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nab", false,
         HttpParse::incomplete, 200, ""},
        {"content length cut by close", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nab", true,
         HttpParse::bad, 200, ""},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
         "Chunked\r\n\r\n3;x=1\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
         false, HttpParse::complete, 200, "abcde"},
        {"chunked with trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX: y\r\n\r\n", false,
         HttpParse::complete, 200, "a"},
        {"chunked waiting", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nab", false,
         HttpParse::incomplete, 200, ""},
        {"chunked bad size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
         HttpParse::bad, 200, ""},
        {"chunked missing crlf", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n",
         false, HttpParse::bad, 200, ""},
        {"until close", "HTTP/1.0 200 OK\r\n\r\n{}", true, HttpParse::complete, 200, "{}"},
        {"until close open", "HTTP/1.0 200 OK\r\n\r\n{}", false, HttpParse::incomplete, 200, ""},
        {"server error", "HTTP/1.1 503 Busy\r\n\r\n", false, HttpParse::complete, 503, ""},
        {"no reason", "HTTP/1.1 404\r\n\r\n", false, HttpParse::complete, 404, ""},
        {"head incomplete", "HTTP/1.1 200 OK\r\nContent-", false, HttpParse::incomplete, 0, ""},
        {"head cut by close", "HTTP/1.1 200 OK\r\n", true, HttpParse::bad, 0, ""},
        {"informational", "HTTP/1.1 100 Continue\r\n\r\n", false, HttpParse::bad, 0, ""},
        {"not http", "SSH-2.0-x\r\n\r\n", false, HttpParse::bad, 0, ""},
        {"http 2", "HTTP/2 200\r\n\r\n", false, HttpParse::bad, 0, ""},
        {"header without colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", false, HttpParse::bad, 0, ""},
        {"conflicting lengths",
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false,
         HttpParse::bad, 0, ""},
        {"length and chunked",
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", false,
         HttpParse::bad, 0, ""},
        {"gzip", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", false, HttpParse::bad, 0,
         ""},
        {"length over limit", "HTTP/1.1 200 OK\r\nContent-Length: 262145\r\n\r\n", false,
         HttpParse::bad, 0, ""},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, HttpParse::bad,
         0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpAnswer answer = parse_http_answer(c.bytes, c.closed);
        EXPECT_EQ(answer.outcome, c.outcome);
        if (c.outcome == HttpParse::bad) continue;
        if (c.status != 0) {
            EXPECT_EQ(answer.status, c.status);
        }
        EXPECT_EQ(answer.body, c.body);
    }
}

TEST(CloudWire, RefusesAnOversizedHead) {
    const std::string head = "HTTP/1.1 200 OK\r\nX: " + std::string(kMaxAnswerHead, 'a');
    EXPECT_EQ(parse_http_answer(head, false).outcome, HttpParse::bad);
}

}  // namespace
}  // namespace Tesselink::Cloud
