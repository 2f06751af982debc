#include "engine/cloud_query_settings.h"

#include <gtest/gtest.h>

#include "common/ini_document.h"

namespace Tesselink::Linux {
namespace {

CloudQuerySettings read(const std::string& text) {
    const Storage::IniDocument document(text, Storage::IniUtf8Mode::replace);
    return read_cloud_query_settings(document);
}

TEST(CloudQuerySettings, AbsentKeysTakeTheShippedValues) {
    const CloudQuerySettings settings = read("[Base]\nEnableCloud=true\n");
    EXPECT_EQ(settings.url, "");
    EXPECT_EQ(settings.request_key.size(), 32u);
    EXPECT_EQ(settings.device_key.size(), 32u);
    EXPECT_NE(settings.request_key, settings.device_key);
    EXPECT_EQ(settings.client_id.size(), 24u);
    EXPECT_EQ(settings.timeout_ms, 5000);
}

TEST(CloudQuerySettings, ReadsTheCloudGroup) {
    const CloudQuerySettings settings = read(
        "[Cloud]\nServiceUrl=https://cloud.example.org/pinyin_cloud\n"
        "RequestKey=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\n"
        "DeviceKey=ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=\n"
        "ClientId=00112233445566778899aabb\nTimeoutMs=750\n");
    EXPECT_EQ(settings.url, "https://cloud.example.org/pinyin_cloud");
    std::vector<std::uint8_t> first(32), second(32);
    for (int i = 0; i < 32; ++i) {
        first[i] = static_cast<std::uint8_t>(i);
        second[i] = static_cast<std::uint8_t>(32 + i);
    }
    EXPECT_EQ(settings.request_key, first);
    EXPECT_EQ(settings.device_key, second);
    EXPECT_EQ(settings.client_id, "00112233445566778899aabb");
    EXPECT_EQ(settings.timeout_ms, 750);
}

TEST(CloudQuerySettings, UnreadableValuesTurnTheCloudOff) {
    struct Case {
        const char* name;
        const char* line;
        bool request_key_empty;
        bool device_key_empty;
        std::int32_t timeout_ms;
    };
    const Case cases[] = {
        {"key not base64", "RequestKey=***\n", true, false, 5000},
        {"key too short", "DeviceKey=AAECAw==\n", false, true, 5000},
        {"key too long", "RequestKey=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gIQ==\n", true,
         false, 5000},
        {"time-out zero", "TimeoutMs=0\n", false, false, 1},
        {"time-out negative", "TimeoutMs=-5\n", false, false, 1},
        {"time-out huge", "TimeoutMs=99999999999\n", false, false, 60000},
        {"time-out not a number", "TimeoutMs=soon\n", false, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CloudQuerySettings settings = read(std::string("[Cloud]\n") + c.line);
        EXPECT_EQ(settings.request_key.empty(), c.request_key_empty);
        EXPECT_EQ(settings.device_key.empty(), c.device_key_empty);
        EXPECT_EQ(settings.timeout_ms, c.timeout_ms);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
