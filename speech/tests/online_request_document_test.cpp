/*
 * Checks the JSON document that opens an online speech request, and the small helpers that supply
 * its UUID and string arrays. Most tests start from one fixed session, change a single input,
 * build the document and look at the fields that depend on it. One test compares the whole text
 * byte for byte, so any change of a field, its order or its format shows there first. The
 * remaining tests cover inputs that must be refused and the form of the random UUIDs.
 */
#include "speech/online/online_request_document.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace Tesselink::Linux::Asr {
namespace {

using nlohmann::json;

// Sets seven fields of "common". The others, such as "channel" and "oaid", come from the builder's
// own defaults, which lets the tests tell the two sources apart.
constexpr char kDevice[] =
    R"({"os":"linux","model":"pc","mid":"m1","maker":"acme","m2":"x","brand":"b","os_version":"6.1"})";
constexpr char kUuid[] = "00000000-0000-4000-8000-000000000000";

NativePreparationSnapshot fixed_snapshot() {
    NativePreparationSnapshot snapshot;
    snapshot.account_key = u"user42";
    snapshot.account_cookie_header = u"sid=1";
    snapshot.client_version = "3.2.1.57";
    snapshot.client_name = "tesselink-fcitx5";
    snapshot.device_description = kDevice;
    return snapshot;
}

// The snapshot is shared and const, so a test that needs another one passes it in here or replaces
// the pointer; it cannot edit the snapshot in place.
NativePreparedSpeechSession fixed_session(NativePreparationSnapshot snapshot = fixed_snapshot()) {
    NativePreparedSpeechSession session;
    session.snapshot = std::make_shared<const NativePreparationSnapshot>(std::move(snapshot));
    session.target_app_id = u"/usr/bin/gedit";
    session.vendor_tag = u"vaxel";
    session.dialect = u"zh";
    session.skills = {u"polish"};
    session.skills_app_name = u"Gedit";
    session.hotwords = {u"中文", u"b"};
    session.voice_context = R"({"a":1})";
    return session;
}

// Parses the text back for tests that care about values and not layout. UUID and timestamp are
// fixed, so the result depends on the session alone.
json document_of(const NativePreparedSpeechSession& session) {
    return json::parse(online_request_json(session, kUuid, 1700000000000).text);
}

TEST(OnlineRequestJson, WritesTheDocumentSortedAndCompact) {
    const OnlineRequestDocument document =
        online_request_json(fixed_session(), kUuid, 1700000000000);
    EXPECT_TRUE(document.rewrite_requested);
    EXPECT_EQ(
        document.text,
        R"({"common":{"android_id":"","brand":"b","channel":"17800001","cia":"cobalt",)"
        R"("client_code":57,"client_version":"3.2.1.57","cookie":"sid=1",)"
        R"("func_info":{"list":[],"scene":"input"},"idfa":"","idfv":"","m2":"x","maker":"acme",)"
        R"("mem":"cobalt","member_type":"","mid":"m1","model":"pc","oaid":"","os":"linux",)"
        R"("os_version":"6.1","package_name":"","plugin_name":"tesselink-fcitx5","plugin_ver":1,)"
        R"("product":"tesselink_input"},"input":{"asr_hotword":["中文","b"],"asr_model":"vaxel",)"
        R"("audio_format":"pcm","business":"tesselink_input","context":"{\"a\":1}",)"
        R"("disable_translate":true,"disable_tts":true,"dst":"zh","enable_asr_rewrite":false,)"
        R"("enable_asr_rewrite3":true,"enable_twice_reco":true,"extra":{"ptt":"0"},"func":"input",)"
        R"("host_app":"gedit","member_verify_type":0,"scene_app_name":"Gedit",)"
        R"("skill_names":["polish"],"src":"zh","user_id":"user42"},"product":"tesselink_input",)"
        R"("session":"","timestamp":1700000000000,)"
        R"("uuid":"00000000-0000-4000-8000-000000000000","zid":"user42"})");
}

// Skills decide everything here: without them the scene name is dropped even if it is set, and
// enable_asr_rewrite3 is false. An empty scene is left out even when there are skills. The
// older-looking flag enable_asr_rewrite stays false in each case.
TEST(OnlineRequestJson, AsksForRewritingOnlyWithSkills) {
    struct Case {
        const char* name;
        std::vector<std::u16string> skills;
        std::u16string scene;
        std::optional<json> skill_names;
        std::optional<std::string> scene_app_name;
    };
    const Case cases[] = {
        {"no skills, scene set", {}, u"Gedit", std::nullopt, std::nullopt},
        {"no skills, no scene", {}, u"", std::nullopt, std::nullopt},
        {"one skill, no scene", {u"polish"}, u"", json::array({"polish"}), std::nullopt},
        {"two skills and a scene",
         {u"polish", u"中文"},
         u"编辑器",
         json::array({"polish", "中文"}),
         "编辑器"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativePreparedSpeechSession session = fixed_session();
        session.skills = c.skills;
        session.skills_app_name = c.scene;
        const OnlineRequestDocument document = online_request_json(session, kUuid, 5);
        EXPECT_EQ(document.rewrite_requested, !c.skills.empty());
        const json input = json::parse(document.text)["input"];
        EXPECT_EQ(input["enable_asr_rewrite3"], !c.skills.empty());
        EXPECT_EQ(input["enable_asr_rewrite"], false);
        // Presence is tested apart from the value, so that a field sent as null or as an empty
        // array is not taken for one that was left out.
        EXPECT_EQ(input.contains("skill_names"), c.skill_names.has_value());
        if (c.skill_names) {
            EXPECT_EQ(input["skill_names"], *c.skill_names);
        }
        EXPECT_EQ(input.contains("scene_app_name"), c.scene_app_name.has_value());
        if (c.scene_app_name) {
            EXPECT_EQ(input["scene_app_name"], *c.scene_app_name);
        }
    }
}

// Both kinds of slash separate components, and white space around the name is trimmed while a
// space inside it is kept. If the last component is empty, "." or "..", the field is left out:
// "/usr/bin/" does not fall back to "bin".
TEST(OnlineRequestJson, NamesTheHostApplicationByItsLastComponent) {
    struct Case {
        std::u16string target;
        std::optional<std::string> host_app;
    };
    // In the fourth case the escape is U+3000, the ideographic space, so trimming has to go beyond
    // ASCII. The escape ends before the "g" because that is not a hexadecimal digit.
    const Case cases[] = {
        {u"/usr/bin/gedit", "gedit"},
        {u"C:\\Program Files\\Editor\\Editor.exe", "Editor.exe"},
        {u"gedit", "gedit"},
        {u"  \x3000gedit\t", "gedit"},
        {u"/usr/bin/my editor", "my editor"},
        {u"/usr/bin/", std::nullopt},
        {u"/usr/bin/..", std::nullopt},
        {u"/usr/bin/.", std::nullopt},
        {u"..", std::nullopt},
        {u"   ", std::nullopt},
        {u"", std::nullopt},
        {u"/opt/编辑器", "编辑器"},
    };
    for (const Case& c : cases) {
        // Narrowing each UTF-16 unit to a char garbles the last target, but this text is only a
        // label in failure messages.
        SCOPED_TRACE(std::string(c.target.begin(), c.target.end()));
        NativePreparedSpeechSession session = fixed_session();
        session.target_app_id = c.target;
        const json input = document_of(session)["input"];
        EXPECT_EQ(input.contains("host_app"), c.host_app.has_value());
        if (c.host_app) {
            EXPECT_EQ(input["host_app"], *c.host_app);
        }
    }
}

// Empty values are treated in two ways: "zid" and "cookie" stay as empty strings, while the
// optional fields of "input" disappear. Clearing account_key shows both, as it feeds "zid" and
// "user_id".
TEST(OnlineRequestJson, LeavesOutWhatIsEmpty) {
    NativePreparationSnapshot snapshot = fixed_snapshot();
    snapshot.account_key.clear();
    snapshot.account_cookie_header.clear();
    NativePreparedSpeechSession session = fixed_session(std::move(snapshot));
    session.hotwords.clear();
    session.voice_context.clear();
    const json document = document_of(session);
    EXPECT_EQ(document["zid"], "");
    EXPECT_EQ(document["common"]["cookie"], "");
    for (const char* name : {"user_id", "asr_hotword", "context"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(document["input"].contains(name));
    }
}

// The description is laid over the defaults, so it can replace "channel" and add unknown keys with
// nested values intact. The product and the account's cookie have to win over it. "model" falls
// back to an empty string because this description does not name one.
TEST(OnlineRequestJson, DeviceDescriptionOverridesAllButProductAndCookie) {
    NativePreparationSnapshot snapshot = fixed_snapshot();
    snapshot.device_description =
        R"({"os":"plan9","channel":"99","product":"other","cookie":"stolen","extra":[1,{"k":null}]})";
    const json common = document_of(fixed_session(std::move(snapshot)))["common"];
    EXPECT_EQ(common["os"], "plan9");
    EXPECT_EQ(common["channel"], "99");
    EXPECT_EQ(common["product"], "tesselink_input");
    EXPECT_EQ(common["cookie"], "sid=1");
    EXPECT_EQ(common["extra"], json::parse(R"([1,{"k":null}])"));
    EXPECT_EQ(common["model"], "");
}

TEST(OnlineRequestJson, RefusesWhatCannotBeBuilt) {
    // Each value stands for one kind of exception that the builder lets out; Preparation and
    // Metadata share a type and differ in their message.
    enum class Fault { Preparation, Metadata, Parse, Utf8 };
    struct Case {
        const char* name;
        std::function<void(NativePreparedSpeechSession&, std::string&)> change;
        Fault fault;
    };
    const auto device = [](std::string text) {
        // The text is captured by value because the returned function runs after device() has
        // ended. The snapshot is copied, changed and wrapped again, as the session only holds a
        // pointer to a const one.
        return [text](NativePreparedSpeechSession& session, std::string&) {
            NativePreparationSnapshot snapshot = *session.snapshot;
            snapshot.device_description = text;
            session.snapshot = std::make_shared<const NativePreparationSnapshot>(snapshot);
        };
    };
    // A description that is valid JSON but not an object is a metadata error, whereas one that
    // does not parse, the empty string included, lets the parser's own exception through. Invalid
    // UTF-8 surfaces as a type_error, which nlohmann's json throws when it writes out such a
    // string: 0xff never occurs in UTF-8, and 0xc3 lacks the byte that must follow it.
    const Case cases[] = {
        {"no snapshot", [](auto& session, auto&) { session.snapshot.reset(); }, Fault::Preparation},
        {"empty uuid", [](auto&, auto& uuid) { uuid.clear(); }, Fault::Preparation},
        {"array description", device("[1,2]"), Fault::Metadata},
        {"string description", device(R"("os")"), Fault::Metadata},
        {"empty description", device(""), Fault::Parse},
        {"truncated description", device(R"({"os":)"), Fault::Parse},
        {"description with a comment", device(R"({/* c */})"), Fault::Parse},
        {"text after the description", device(R"({} {})"), Fault::Parse},
        {"invalid UTF-8 in the version",
         [](auto& session, auto&) {
             NativePreparationSnapshot snapshot = *session.snapshot;
             snapshot.client_version = "3.2.1.\xff";
             session.snapshot = std::make_shared<const NativePreparationSnapshot>(snapshot);
         },
         Fault::Utf8},
        {"invalid UTF-8 in the context",
         [](auto& session, auto&) { session.voice_context = "\xc3"; }, Fault::Utf8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativePreparedSpeechSession session = fixed_session();
        std::string uuid = kUuid;
        c.change(session, uuid);
        try {
            (void)online_request_json(session, uuid, 0);
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), c.fault == Fault::Preparation
                                                     ? "captured online preparation required"
                                                     : "captured online metadata required");
            // The message check above treats each fault other than Preparation as Metadata, so
            // this line catches a Parse or Utf8 case that arrives as invalid_argument.
            EXPECT_TRUE(c.fault == Fault::Preparation || c.fault == Fault::Metadata);
        } catch (const json::parse_error&) {
            EXPECT_EQ(c.fault, Fault::Parse);
        } catch (const json::type_error&) {
            EXPECT_EQ(c.fault, Fault::Utf8);
        }
    }
}

// 32 hexadecimal digits and 4 dashes make 36 characters. The digit at index 14 is the version. The
// one at 19 starts with the variant bits 10, which leaves 8, 9, a and b. Only lower case is
// accepted.
TEST(OnlineRandomUuid, IsAVersionFourUuidInCanonicalForm) {
    std::set<std::string> seen;
    for (int round = 0; round < 32; ++round) {
        const std::string uuid = random_uuid();
        ASSERT_EQ(uuid.size(), 36u);
        for (const std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(uuid[dash], '-');
        EXPECT_EQ(uuid[14], '4');
        EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos);
        for (const char c : uuid)
            EXPECT_NE(std::string("0123456789abcdef-").find(c), std::string::npos);
        seen.insert(uuid);
    }
    // With 122 random bits in each UUID a chance repeat among 32 is out of the question, so a
    // smaller set means that the generator repeats itself.
    EXPECT_EQ(seen.size(), 32u);
}

TEST(Utf8StringArray, KeepsOrderAndDropsUnpairedSurrogates) {
    EXPECT_EQ(utf8_string_array({}), json::array());
    // Empty strings keep their place in the array. A high surrogate without its partner has no
    // UTF-8 form, so it alone is removed and the rest of its string stays.
    EXPECT_EQ(utf8_string_array({u"b", u"a", u"", u"中\xD800"}), json::array({"b", "a", "", "中"}));
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
