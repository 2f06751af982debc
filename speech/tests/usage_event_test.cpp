#include "speech/usage_event.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "speech/usage_event_schema.h"

namespace Tesselink::Vemo {
namespace {

std::string event(int kind, const std::string& attributes) {
    return R"({"kind":)" + std::to_string(kind) + R"(,"attributes":)" + attributes + "}";
}

// The seven members every input-evaluation event carries, without the braces.
const std::string kInputCommon =
    R"("source_component":"input_method","purpose":"input_evaluation","session_id":"s-1",)"
    R"("composition_id":"7","sequence":"1","input_revision":"3","timestamp_ms":"1700000000000")";
// The members of an accepted input-evaluation event as the sanitiser writes them:
// the common seven and the stamps in byte order, each kind's own members in the
// slot where their names sort. Every slot's text ends with a comma.
struct InputSlots {
    std::string before_composition = {};     // "candidates", "commit_id"
    std::string before_input_revision = {};  // "first_index", "index", "input"
    std::string before_platform = {};        // "method"
    std::string before_purpose = {};         // "preedit"
    std::string before_sequence = {};        // "selected_text"
    std::string before_source = {};          // "snapshot_id"
    std::string before_timestamp = {};       // "text"
};
std::string input_record(const InputSlots& slots) {
    return R"({"arch":"x86_64",)" + slots.before_composition + R"("composition_id":"7",)" +
           slots.before_input_revision + R"("input_revision":"3",)" + slots.before_platform +
           R"("platform":"linux",)" + slots.before_purpose +
           R"("purpose":"input_evaluation","schema_version":1,)" + slots.before_sequence +
           R"("sequence":"1","session_id":"s-1",)" + slots.before_source +
           R"("source_component":"input_method",)" + slots.before_timestamp +
           R"("timestamp_ms":"1700000000000"})";
}

std::string candidates(int count, const std::string& element = R"("词")") {
    std::string list = "[";
    for (int i = 0; i < count; ++i) list += (i ? "," : "") + element;
    return list + "]";
}

std::string padded_to(std::string text, std::size_t size) {
    text.resize(size, ' ');
    return text;
}

const std::string kOperationId = "0123abcd-4567-89ef-0123-456789abcdef";

struct Case {
    const char* name;
    std::string event;
    std::optional<std::string> attributes;  // none: refused
    std::string platform = "linux";
    std::string arch = "x86_64";
};

void check(const Case& c) {
    SCOPED_TRACE(c.name);
    const auto record = sanitize_event(c.event, c.platform, c.arch);
    ASSERT_EQ(record.has_value(), c.attributes.has_value());
    if (record) {
        EXPECT_EQ(record->attributes, *c.attributes);
    }
}

const std::string kSettingsStart =
    event(31, R"({"duration_seconds":1,"source_component":"settings"})");
const std::string kSettingsStartRecord =
    R"({"arch":"x86_64","duration_seconds":1,"platform":"linux","schema_version":"1","source_component":"settings"})";

TEST(SanitizeEvent, ChecksTheTextAndItsTwoMembers) {
    std::string with_nul = kSettingsStart + "  ";
    with_nul[with_nul.size() - 1] = '\0';
    const Case cases[] = {
        {"2048 bytes", padded_to(kSettingsStart, 2048), kSettingsStartRecord},
        {"2049 bytes", padded_to(kSettingsStart, 2049), std::nullopt},
        {"empty", "", std::nullopt},
        {"NUL byte", with_nul, std::nullopt},
        {"empty platform", kSettingsStart, std::nullopt, ""},
        {"empty arch", kSettingsStart,
         R"({"arch":"","duration_seconds":1,"platform":"linux","schema_version":"1","source_component":"settings"})",
         "linux", ""},
        {"aarch64", kSettingsStart,
         R"({"arch":"arm64","duration_seconds":1,"platform":"linux","schema_version":"1","source_component":"settings"})",
         "linux", "aarch64"},
        {"other arch unchanged", kSettingsStart,
         R"({"arch":"AArch64","duration_seconds":1,"platform":"linux","schema_version":"1","source_component":"settings"})",
         "linux", "AArch64"},
        {"not UTF-8 escaped", kSettingsStart,
         R"({"arch":"x86_64","duration_seconds":1,"platform":"统信","schema_version":"1","source_component":"settings"})",
         "统信"},
        {"kind 5.0",
         R"({"kind":5.0,"attributes":{"entry":"menu","operation_id":")" + kOperationId +
             R"(","source_component":"asr"}})",
         R"({"arch":"x86_64","entry":"menu","operation_id":")" + kOperationId +
             R"(","platform":"linux","schema_version":"1","source_component":"asr"})"},
        {"kind 33", event(33, R"({"source_component":"service"})"), std::nullopt},
        {"kind -1", event(-1, R"({"source_component":"service"})"), std::nullopt},
        {"kind 2.5", R"({"kind":2.5,"attributes":{"source_component":"service"}})", std::nullopt},
        {"kind as text", R"({"kind":"5","attributes":{"source_component":"service"}})",
         std::nullopt},
        {"kind true", R"({"kind":true,"attributes":{"source_component":"service"}})", std::nullopt},
        {"third member", R"({"kind":0,"attributes":{"source_component":"service"},"x":1})",
         std::nullopt},
        {"no kind", R"({"attributes":{"source_component":"service"},"x":0})", std::nullopt},
        {"attributes not an object", R"({"kind":0,"attributes":["source_component"]})",
         std::nullopt},
        {"an array", R"([{"kind":0,"attributes":{"source_component":"service"}}])", std::nullopt},
        {"kind twice", R"({"kind":5,"attributes":{"source_component":"service"},"kind":0})",
         std::nullopt},
        {"attributes twice",
         R"({"kind":0,"attributes":{},"attributes":{"source_component":"service"}})", std::nullopt},
        {"attribute twice",
         R"({"kind":0,"attributes":{"source_component":"asr","source_component":"service"}})",
         std::nullopt},
        {"kind 23 with a count",
         R"({"kind":23,"attributes":{"count":1,"source_component":"service"}})",
         R"({"arch":"x86_64","count":1,"platform":"linux","schema_version":"1","source_component":"service"})"},
        {"comment", R"({"kind":0,/* */"attributes":{"source_component":"service"}})", std::nullopt},
        {"trailing text", event(0, R"({"source_component":"service"})") + " x", std::nullopt},
        {"trailing white space", event(0, R"({"source_component":"service"})") + " \n\t",
         R"({"arch":"x86_64","platform":"linux","schema_version":"1","source_component":"service"})"},
        {"not JSON", "{kind:0}", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF" + kSettingsStart, std::nullopt},
        {"byte-order mark after white space", " \xEF\xBB\xBF" + kSettingsStart, std::nullopt},
    };
    for (const auto& c : cases) check(c);
}

TEST(SanitizeEvent, AcceptsThePolishWaitEventsItBuilds) {
    EXPECT_EQ(asr_polish_duration_event(1500),
              R"({"attributes":{"duration_seconds":1.5,"source_component":"asr"},"kind":32})");
    EXPECT_EQ(asr_polish_duration_event(2000),
              R"({"attributes":{"duration_seconds":2.0,"source_component":"asr"},"kind":32})");
    EXPECT_EQ(asr_polish_duration_event(0),
              R"({"attributes":{"duration_seconds":0.0,"source_component":"asr"},"kind":32})");
    EXPECT_EQ(
        asr_polish_duration_event_v2(1),
        R"({"attributes":{"duration_seconds":0.001,"schema_version":"2","source_component":"asr"},"kind":32})");
    EXPECT_EQ(
        build_asr_polish_duration_event(1500, "7"),
        R"({"attributes":{"duration_seconds":1.5,"schema_version":"7","source_component":"asr"},"kind":32})");
    EXPECT_EQ(asr_polish_duration_event(-1), "");
    EXPECT_EQ(asr_polish_duration_event_v2(-1), "");

    const auto record = sanitize_event(asr_polish_duration_event(1500), "linux", "x86_64");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind, 32);
    EXPECT_STREQ(record->name, "asr_polish_duration");
    EXPECT_EQ(
        record->attributes,
        R"({"arch":"x86_64","duration_seconds":1.5,"platform":"linux","schema_version":"1","source_component":"asr"})");
    EXPECT_EQ(record->operation_id, "");
    EXPECT_EQ(record->event_date, "");
    EXPECT_EQ(record->stage, "");
}

TEST(SanitizeEvent, AdmitsUsageAttributesByTheirKindsRow) {
    // "arch" first, for every member name below that sorts after it.
    const auto usage = [](const std::string& members) {
        return R"({"arch":"x86_64",)" + members + "}";
    };
    const Case cases[] = {
        {"schema 2 on kind 32", asr_polish_duration_event_v2(2000),
         usage(
             R"("duration_seconds":2.0,"platform":"linux","schema_version":"2","source_component":"asr")")},
        {"schema 1 on kind 32",
         event(32, R"({"duration_seconds":2,"schema_version":"1","source_component":"asr"})"),
         std::nullopt},
        {"schema 2 as a number",
         event(32, R"({"duration_seconds":2,"schema_version":2,"source_component":"asr"})"),
         std::nullopt},
        {"schema on kind 31",
         event(31, R"({"duration_seconds":2,"schema_version":"2","source_component":"settings"})"),
         std::nullopt},
        {"schema on kind 15", event(15, R"({"schema_version":"1","source_component":"asr"})"),
         std::nullopt},
        {"kind 32 from settings",
         event(32, R"({"duration_seconds":2,"source_component":"settings"})"), std::nullopt},
        {"duration 0", event(32, R"({"duration_seconds":0,"source_component":"asr"})"),
         usage(
             R"("duration_seconds":0,"platform":"linux","schema_version":"1","source_component":"asr")")},
        {"duration 0.0", event(31, R"({"duration_seconds":0.0,"source_component":"settings"})"),
         usage(
             R"("duration_seconds":0.0,"platform":"linux","schema_version":"1","source_component":"settings")")},
        {"negative duration",
         event(31, R"({"duration_seconds":-0.5,"source_component":"settings"})"), std::nullopt},
        {"negative integer duration",
         event(32, R"({"duration_seconds":-1,"source_component":"asr"})"), std::nullopt},
        {"duration as text", event(32, R"({"duration_seconds":"1","source_component":"asr"})"),
         std::nullopt},
        {"duration too large", event(32, R"({"duration_seconds":1e400,"source_component":"asr"})"),
         std::nullopt},
        {"no source component", event(15, "{}"), std::nullopt},
        {"unknown source component", event(15, R"({"source_component":"host"})"), std::nullopt},
        {"kind 0 from asr", event(0, R"({"source_component":"asr"})"), std::nullopt},
        {"extra member", event(15, R"({"source_component":"asr","x":1})"), std::nullopt},
        {"platform given", event(15, R"({"platform":"linux","source_component":"asr"})"),
         std::nullopt},
        {"date 2024-02-29",
         event(1, R"({"event_date":"2024-02-29","source_component":"input_method"})"),
         usage(
             R"("event_date":"2024-02-29","platform":"linux","schema_version":"1","source_component":"input_method")")},
        {"date 2000-02-29",
         event(2, R"({"event_date":"2000-02-29","source_component":"input_method"})"),
         usage(
             R"("event_date":"2000-02-29","platform":"linux","schema_version":"1","source_component":"input_method")")},
        {"date 2023-02-29",
         event(1, R"({"event_date":"2023-02-29","source_component":"input_method"})"),
         std::nullopt},
        {"date 1900-02-29",
         event(1, R"({"event_date":"1900-02-29","source_component":"input_method"})"),
         std::nullopt},
        {"date 0000-01-01",
         event(1, R"({"event_date":"0000-01-01","source_component":"input_method"})"),
         std::nullopt},
        {"date 2024-13-01",
         event(1, R"({"event_date":"2024-13-01","source_component":"input_method"})"),
         std::nullopt},
        {"date 2024-1-01",
         event(1, R"({"event_date":"2024-1-01","source_component":"input_method"})"), std::nullopt},
        {"date 2024-04-31",
         event(1, R"({"event_date":"2024-04-31","source_component":"input_method"})"),
         std::nullopt},
        {"date from asr", event(1, R"({"event_date":"2024-04-30","source_component":"asr"})"),
         std::nullopt},
        {"version 1.2",
         event(14, R"({"component":"asr","previous_version":"1.2","source_component":"service"})"),
         usage(
             R"("component":"asr","platform":"linux","previous_version":"1.2","schema_version":"1","source_component":"service")")},
        {"version 12345.0.0.1",
         event(
             14,
             R"({"component":"asr","previous_version":"12345.0.0.1","source_component":"service"})"),
         usage(
             R"("component":"asr","platform":"linux","previous_version":"12345.0.0.1","schema_version":"1","source_component":"service")")},
        {"version 1",
         event(14, R"({"component":"asr","previous_version":"1","source_component":"service"})"),
         std::nullopt},
        {"version 1.2.3.4.5",
         event(
             14,
             R"({"component":"asr","previous_version":"1.2.3.4.5","source_component":"service"})"),
         std::nullopt},
        {"version 123456.1",
         event(14,
               R"({"component":"asr","previous_version":"123456.1","source_component":"service"})"),
         std::nullopt},
        {"version 1..2",
         event(14, R"({"component":"asr","previous_version":"1..2","source_component":"service"})"),
         std::nullopt},
        {"version 1.2.",
         event(14, R"({"component":"asr","previous_version":"1.2.","source_component":"service"})"),
         std::nullopt},
        {"version .1",
         event(14, R"({"component":"asr","previous_version":".1","source_component":"service"})"),
         std::nullopt},
        {"version 1.a",
         event(14, R"({"component":"asr","previous_version":"1.a","source_component":"service"})"),
         std::nullopt},
        {"upper-case operation id",
         event(
             5,
             R"({"entry":"menu","operation_id":"0123ABCD-4567-89ef-0123-456789abcdef","source_component":"asr"})"),
         std::nullopt},
        {"dash out of place",
         event(
             5,
             R"({"entry":"menu","operation_id":"0123abc-d4567-89ef-0123-456789abcdef","source_component":"asr"})"),
         std::nullopt},
        {"operation id one short",
         event(
             5,
             R"({"entry":"menu","operation_id":"0123abcd-4567-89ef-0123-456789abcde","source_component":"asr"})"),
         std::nullopt},
        {"failed without error code",
         event(22, R"({"result":"failed","source_component":"installer"})"), std::nullopt},
        {"success with error code",
         event(22, R"({"error_code":"network","result":"success","source_component":"installer"})"),
         std::nullopt},
        {"error code outside its set",
         event(22, R"({"error_code":"disk","result":"failed","source_component":"installer"})"),
         std::nullopt},
        {"timeout with network",
         event(22, R"({"error_code":"network","result":"timeout","source_component":"installer"})"),
         usage(
             R"("error_code":"network","platform":"linux","result":"timeout","schema_version":"1","source_component":"installer")")},
        {"cancelled", event(22, R"({"result":"cancelled","source_component":"installer"})"),
         usage(
             R"("platform":"linux","result":"cancelled","schema_version":"1","source_component":"installer")")},
        {"update found",
         event(
             7,
             R"({"duration_bucket":"1-3s","has_update":true,"result":"success","source_component":"service","trigger":"auto"})"),
         usage(
             R"("duration_bucket":"1-3s","has_update":true,"platform":"linux","result":"success","schema_version":"1","source_component":"service","trigger":"auto")")},
        {"success without has_update",
         event(
             7,
             R"({"duration_bucket":"1-3s","result":"success","source_component":"service","trigger":"auto"})"),
         std::nullopt},
        {"failed with has_update",
         event(
             7,
             R"({"duration_bucket":"<1s","error_code":"network","has_update":false,"result":"failed","source_component":"service","trigger":"manual"})"),
         std::nullopt},
        {"failed update check",
         event(
             7,
             R"({"duration_bucket":">=30s","error_code":"network","result":"failed","source_component":"service","trigger":"manual"})"),
         usage(
             R"("duration_bucket":">=30s","error_code":"network","platform":"linux","result":"failed","schema_version":"1","source_component":"service","trigger":"manual")")},
        {"unknown bucket",
         event(
             7,
             R"({"duration_bucket":"1s","error_code":"network","result":"failed","source_component":"service","trigger":"manual"})"),
         std::nullopt},
        {"logged out with a result",
         event(21, R"({"action":"out","result":"success","source_component":"service"})"),
         std::nullopt},
        {"failed login without result",
         event(21, R"({"action":"failed","source_component":"service"})"), std::nullopt},
        {"failed login",
         event(
             21,
             R"({"action":"failed","error_code":"permission","result":"failed","source_component":"service"})"),
         R"({"action":"failed","arch":"x86_64","error_code":"permission","platform":"linux","result":"failed","schema_version":"1","source_component":"service"})"},
        {"logged in", event(21, R"({"action":"success","source_component":"service"})"),
         R"({"action":"success","arch":"x86_64","platform":"linux","schema_version":"1","source_component":"service"})"},
        {"count 100", event(23, R"({"count":100,"source_component":"input_method"})"),
         usage(
             R"("count":100,"platform":"linux","schema_version":"1","source_component":"input_method")")},
        {"count 3.0 stored as 3", event(23, R"({"count":3.0,"source_component":"input_method"})"),
         usage(
             R"("count":3,"platform":"linux","schema_version":"1","source_component":"input_method")")},
        {"count 101", event(23, R"({"count":101,"source_component":"input_method"})"),
         std::nullopt},
        {"count -1", event(23, R"({"count":-1,"source_component":"input_method"})"), std::nullopt},
        {"count 2.5", event(23, R"({"count":2.5,"source_component":"input_method"})"),
         std::nullopt},
        {"count as text", event(23, R"({"count":"3","source_component":"input_method"})"),
         std::nullopt},
        {"layout vertical",
         event(13, R"({"setting":"layout","source_component":"settings","value":"vertical"})"),
         usage(
             R"("platform":"linux","schema_version":"1","setting":"layout","source_component":"settings","value":"vertical")")},
        {"layout enabled",
         event(13, R"({"setting":"layout","source_component":"settings","value":"enabled"})"),
         std::nullopt},
        {"unknown setting",
         event(13, R"({"setting":"theme","source_component":"settings","value":"enabled"})"),
         std::nullopt},
        {"state window shown", event(25, R"({"enabled":true,"source_component":"input_method"})"),
         usage(
             R"("enabled":true,"platform":"linux","schema_version":"1","source_component":"input_method")")},
        {"enabled as text", event(26, R"({"enabled":"true","source_component":"input_method"})"),
         std::nullopt},
    };
    for (const auto& c : cases) check(c);
}

TEST(SanitizeEvent, KeepsOperationDateAndStageOfTheRecord) {
    const auto result = sanitize_event(
        event(
            6,
            R"({"duration_bucket":"3-10s","operation_id":")" + kOperationId +
                R"(","result":"success","source_component":"asr","stage":"delivery","started":true})"),
        "linux", "x86_64");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, 6);
    EXPECT_STREQ(result->name, "asr_result");
    EXPECT_EQ(result->operation_id, kOperationId);
    EXPECT_EQ(result->stage, "delivery");
    EXPECT_EQ(result->event_date, "");

    const auto daily = sanitize_event(
        event(1, R"({"event_date":"2024-02-29","source_component":"input_method"})"), "linux", "");
    ASSERT_TRUE(daily);
    EXPECT_STREQ(daily->name, "ime_active_daily");
    EXPECT_EQ(daily->event_date, "2024-02-29");
    EXPECT_EQ(daily->operation_id, "");
}

TEST(SanitizeEvent, AdmitsInputEvaluationEventsWithExactlyTheirMembers) {
    const std::string text_1024(1024, 'a');
    const std::string text_1025(1025, 'a');
    const std::string token_192(192, 'T');
    const std::string token_193(193, 'T');
    const auto input_update = [&](const std::string& input, const std::string& more = "") {
        return event(
            27, "{" + kInputCommon + R"(,"input":")" + input + R"(","preedit":"")" + more + "}");
    };
    const auto show = [&](const std::string& list, const std::string& snapshot = "p-1") {
        return event(28, "{" + kInputCommon + R"(,"snapshot_id":")" + snapshot +
                             R"(","first_index":0,"candidates":)" + list + "}");
    };
    const Case cases[] = {
        {"empty input and preedit", input_update(""),
         input_record(
             {.before_input_revision = R"("input":"",)", .before_purpose = R"("preedit":"",)"})},
        {"1024-byte input", input_update(text_1024),
         input_record({.before_input_revision = R"("input":")" + text_1024 + R"(",)",
                       .before_purpose = R"("preedit":"",)"})},
        {"1025-byte input", input_update(text_1025), std::nullopt},
        {"Chinese input", input_update("你好"),
         input_record({.before_input_revision = R"("input":"你好",)",
                       .before_purpose = R"("preedit":"",)"})},
        {"overlong sequence", input_update("\xc0\xaf"), std::nullopt},
        {"encoded surrogate", input_update("\xed\xa0\x80"), std::nullopt},
        {"escaped lone surrogate", input_update("\\ud800"), std::nullopt},
        {"escaped NUL", input_update("a\\u0000b"), std::nullopt},
        {"one member too many", input_update("", R"(,"extra":"")"), std::nullopt},
        {"one member too few", event(27, "{" + kInputCommon + R"(,"input":""})"), std::nullopt},
        {"a stranger for a member", event(27, "{" + kInputCommon + R"(,"input":"","extra":""})"),
         std::nullopt},
        {"wrong purpose",
         event(27, R"({"source_component":"input_method","purpose":"usage","session_id":"s-1",)"
                   R"("composition_id":"7","sequence":"1","input_revision":"3",)"
                   R"("timestamp_ms":"1700000000000","input":"","preedit":""})"),
         std::nullopt},
        {"16 candidates", show(candidates(16)),
         input_record({.before_composition = R"("candidates":)" + candidates(16) + ",",
                       .before_input_revision = R"("first_index":0,)",
                       .before_source = R"("snapshot_id":"p-1",)"})},
        {"17 candidates", show(candidates(17)), std::nullopt},
        {"no candidates", show("[]"), std::nullopt},
        {"empty candidate", show(R"(["a",""])"), std::nullopt},
        {"candidate not text", show(R"(["a",1])"), std::nullopt},
        {"empty snapshot on show", show(candidates(1), ""), std::nullopt},
        {"192-character snapshot", show(candidates(1), token_192),
         input_record({.before_composition = R"("candidates":["词"],)",
                       .before_input_revision = R"("first_index":0,)",
                       .before_source = R"("snapshot_id":")" + token_192 + R"(",)"})},
        {"193-character snapshot", show(candidates(1), token_193), std::nullopt},
        {"snapshot with a space", show(candidates(1), "p 1"), std::nullopt},
        {"snapshot with a slash", show(candidates(1), "p/1"), std::nullopt},
        {"select",
         event(29, "{" + kInputCommon +
                       R"(,"snapshot_id":"p-1","index":2,"selected_text":"词","method":"mouse"})"),
         input_record({.before_input_revision = R"("index":2,)",
                       .before_platform = R"("method":"mouse",)",
                       .before_sequence = R"("selected_text":"词",)",
                       .before_source = R"("snapshot_id":"p-1",)"})},
        {"empty snapshot on select",
         event(29, "{" + kInputCommon +
                       R"(,"snapshot_id":"","index":2,"selected_text":"词","method":"mouse"})"),
         std::nullopt},
        {"index beyond a million",
         event(29,
               "{" + kInputCommon +
                   R"(,"snapshot_id":"p","index":1000001,"selected_text":"词","method":"mouse"})"),
         std::nullopt},
        {"commit without snapshot",
         event(30, "{" + kInputCommon + R"(,"snapshot_id":"","commit_id":"c-1","text":"词"})"),
         input_record({.before_composition = R"("commit_id":"c-1",)",
                       .before_source = R"("snapshot_id":"",)",
                       .before_timestamp = R"("text":"词",)"})},
        {"empty commit text",
         event(30, "{" + kInputCommon + R"(,"snapshot_id":"","commit_id":"c-1","text":""})"),
         std::nullopt},
        {"193-character session",
         event(
             30,
             R"({"source_component":"input_method","purpose":"input_evaluation","session_id":")" +
                 token_193 +
                 R"(","composition_id":"7","sequence":"1","input_revision":"3","timestamp_ms":"1","snapshot_id":"","commit_id":"c","text":"t"})"),
         std::nullopt},
        {"21-digit sequence",
         event(
             30,
             R"({"source_component":"input_method","purpose":"input_evaluation","session_id":"s","composition_id":"7","sequence":"123456789012345678901","input_revision":"3","timestamp_ms":"1","snapshot_id":"","commit_id":"c","text":"t"})"),
         std::nullopt},
    };
    for (const auto& c : cases) check(c);
}

}  // namespace
}  // namespace Tesselink::Vemo
