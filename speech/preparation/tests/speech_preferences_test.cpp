/*
 * Checks that the speech settings in an INI document are read into one preferences value, or that
 * the read fails as a whole and names the first key it could not use. The main cases build a small
 * Speech group, read it and compare the full result with the defaults plus one change. Later tests
 * call the single-value readers directly, because these differ in how they answer missing, list
 * and malformed values. A snapshot filled by hand replaces the document for values at the exact
 * size limits.
 */
#include "speech/preparation/speech_preferences.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/ini_document.h"

namespace Tesselink::Linux::Asr {
namespace {

using Storage::IniDocument;

// A QVariant int32 65 and a bool true, as the settings application writes them.
constexpr const char* kInt32Of1 = "@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1)";
// The doubled backslashes leave single ones in the INI text, so the escapes are decoded by the INI
// reader and not by C++.
constexpr const char* kBoolTrue = "@Variant(\\0\\0\\0\\x1\\x1)";

// Puts the lines under the Speech heading, which is why errors name keys such as Speech/Language.
NativeSpeechPreferencesResult read(const std::string& lines) {
    const IniDocument document("[Speech]\n" + lines, IniDocument::Utf8Mode::strict);
    return read_native_speech_preferences(document);
}

// Joins the elements with commas: 3 gives a,a,a and 0 gives an empty text. The tests use 16383 and
// 16384 to stand on either side of the list limit.
std::string list_of(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += i ? ",a" : "a";
    return text;
}

// What reading an empty Speech group should give. The cases change a fresh copy, so fields they
// don't mention are still checked.
NativeSpeechPreferences defaults() {
    NativeSpeechPreferences p;
    p.language = u"zh-Hans";
    p.requested_language = u"zh-Hans";
    p.recognition_mode = 2;
    return p;
}

// Keys differ in how strictly they read. NonVoiceContextEnabled takes 1 and true exactly, so True
// stays off, whereas a scene switch turns on for yes and stays off for 0, false and FALSE. An
// absent or negative RecognitionMode gives 2, but a non-number gives 0. DeliveryMode becomes 1 for
// a plain or typed 1; a 2, a list or even an unreadable value leaves the default without failing
// the read.
TEST(SpeechPreferences, ReadsTheSpeechGroup) {
    struct Case {
        const char* name;
        std::string lines;
        // Lambdas without captures convert to this plain function pointer.
        void (*change)(NativeSpeechPreferences&);
    };
    // An unknown language stays in requested_language while language and its index keep the
    // default: fr-CA is requested, zh-Hans is used. Format 2 maps Language=3 to ja at index 7 and
    // ignores LanguageId.
    const Case cases[] = {
        {"empty document", "", [](NativeSpeechPreferences&) {}},
        {"format 4 without an id", "LanguageFormat=4\nLanguage=3\n",
         [](NativeSpeechPreferences&) {}},
        {"format 4, ko", "LanguageFormat=4\nLanguageId=ko\n",
         [](NativeSpeechPreferences& p) {
             p.requested_language = u"ko";
             p.language = u"ko";
             p.language_index = 8;
         }},
        {"format 4, unknown tag kept as requested", "LanguageFormat=4\nLanguageId=fr-CA\n",
         [](NativeSpeechPreferences& p) { p.requested_language = u"fr-CA"; }},
        {"format 4, empty id stays empty", "LanguageFormat=4\nLanguageId=\n",
         [](NativeSpeechPreferences& p) { p.requested_language = u""; }},
        {"format 2, language 3", "LanguageFormat=2\nLanguage=3\n",
         [](NativeSpeechPreferences& p) {
             p.requested_language = u"ja";
             p.language = u"ja";
             p.language_index = 7;
         }},
        {"format 2, language 5", "LanguageFormat=2\nLanguage=5\n",
         [](NativeSpeechPreferences& p) { p.requested_language = u"zh-Hans-Northeast"; }},
        {"format 2, language 9", "LanguageFormat=2\nLanguage=9\n", [](NativeSpeechPreferences&) {}},
        {"format 2 ignores the id", "LanguageFormat=2\nLanguageId=ko\nLanguage=1\n",
         [](NativeSpeechPreferences& p) {
             p.requested_language = u"en";
             p.language = u"en";
             p.language_index = 1;
         }},
        {"format not a number reads the index", "LanguageFormat=x\nLanguage=4\n",
         [](NativeSpeechPreferences& p) {
             p.requested_language = u"zh-Hans-Sichuan";
             p.language = u"zh-Hans-Sichuan";
             p.language_index = 3;
         }},
        {"recognition mode -1", "RecognitionMode=-1\n",
         [](NativeSpeechPreferences& p) { p.recognition_mode = 2; }},
        {"recognition mode not a number", "RecognitionMode=x\n",
         [](NativeSpeechPreferences& p) { p.recognition_mode = 0; }},
        {"recognition mode 1", "RecognitionMode=1\n",
         [](NativeSpeechPreferences& p) { p.recognition_mode = 1; }},
        {"punctuation 2", "PunctuationMode=2\n", [](NativeSpeechPreferences&) {}},
        {"punctuation 4", "PunctuationMode=4\n",
         [](NativeSpeechPreferences& p) { p.punctuation_mode = 4; }},
        {"non-voice context 1", "NonVoiceContextEnabled=1\n",
         [](NativeSpeechPreferences& p) { p.non_voice_context_enabled = true; }},
        {"non-voice context true", "NonVoiceContextEnabled=true\n",
         [](NativeSpeechPreferences& p) { p.non_voice_context_enabled = true; }},
        {"non-voice context True", "NonVoiceContextEnabled=True\n",
         [](NativeSpeechPreferences&) {}},
        {"scene switches 0 and false",
         "InputSceneSourcesEnabled=0\nInputSceneContentEnabled=false\n",
         [](NativeSpeechPreferences&) {}},
        {"scene switch yes", "InputSceneSourcesEnabled=yes\nInputSceneContentEnabled=FALSE\n",
         [](NativeSpeechPreferences& p) { p.input_scene_sources_enabled = true; }},
        {"scene switch typed bool", std::string("InputSceneContentEnabled=") + kBoolTrue + "\n",
         [](NativeSpeechPreferences& p) { p.input_scene_content_enabled = true; }},
        {"delivery mode 1", "DeliveryMode=1\n",
         [](NativeSpeechPreferences& p) { p.delivery_mode = 1; }},
        {"delivery mode typed 1", std::string("DeliveryMode=") + kInt32Of1 + "\n",
         [](NativeSpeechPreferences& p) { p.delivery_mode = 1; }},
        {"delivery mode 2", "DeliveryMode=2\n", [](NativeSpeechPreferences&) {}},
        {"delivery mode x", "DeliveryMode=x\n", [](NativeSpeechPreferences&) {}},
        {"delivery mode as a list", "DeliveryMode=1, 1\n", [](NativeSpeechPreferences&) {}},
        {"delivery mode unreadable", "DeliveryMode=@Variant(\\0\\0)\n",
         [](NativeSpeechPreferences&) {}},
        {"delivery mode too long a list", "DeliveryMode=" + list_of(16384) + "\n",
         [](NativeSpeechPreferences&) {}},
        {"texts", "OfflineModelDirectory=/opt/model\nMicrophoneId=hw:1\nMicrophoneName=麦克风\n",
         [](NativeSpeechPreferences& p) {
             p.offline_model_directory = u"/opt/model";
             p.microphone_id = u"hw:1";
             p.microphone_name = u"麦克风";
         }},
        {"a typed invalid value reads as empty", "MicrophoneName=@Invalid()\n",
         [](NativeSpeechPreferences&) {}},
        {"one-text list", "InputSceneApps=wechat\n",
         [](NativeSpeechPreferences& p) { p.input_scene_apps = {u"wechat"}; }},
        {"two-text lists", "InputSceneApps=a, b\nInputSceneScopeIds=x,y\n",
         [](NativeSpeechPreferences& p) {
             p.input_scene_apps = {u"a", u"b"};
             p.input_scene_scope_ids = {u"x", u"y"};
         }},
        {"a list at the element limit", "InputSceneScopeIds=" + list_of(16383) + "\n",
         [](NativeSpeechPreferences& p) {
             p.input_scene_scope_ids = std::vector<std::u16string>(16383, u"a");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NativeSpeechPreferencesResult result = read(c.lines);
        // The comparison below has no meaning after a failed read, so the test stops here and
        // shows the key.
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.error, "");
        NativeSpeechPreferences want = defaults();
        c.change(want);
        EXPECT_EQ(result.preferences, want);
    }
}

// The reported key depends on reading order, not on the place in the text: MicrophoneName is
// written first, yet PunctuationMode is named. The format also decides what gets read: with 2 the
// malformed LanguageId is passed over, and the equally malformed Language is the first failure.
TEST(SpeechPreferences, ReportsTheFirstUnreadableKey) {
    struct Case {
        const char* name;
        std::string lines;
        std::string error;
    };
    const Case cases[] = {
        {"malformed variant", "MicrophoneId=@Variant(\\0\\0)\n", "Speech/MicrophoneId"},
        {"a list one past the element limit", "InputSceneApps=" + list_of(16384) + "\n",
         "Speech/InputSceneApps"},
        {"a typed list past the limit", "LanguageFormat=" + list_of(16384) + "\n",
         "Speech/LanguageFormat"},
        {"first in reading order",
         "MicrophoneName=@Variant(\\0\\0)\nPunctuationMode=@Variant(\\0\\0)\n",
         "Speech/PunctuationMode"},
        {"format 4 reads the id", "LanguageFormat=4\nLanguageId=@Variant(\\0\\0)\n",
         "Speech/LanguageId"},
        {"format 2 never reads the id",
         "LanguageFormat=2\nLanguageId=@Variant(\\0\\0)\nLanguage=@Variant(\\0\\0)\n",
         "Speech/Language"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NativeSpeechPreferencesResult result = read(c.lines);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error);
        // Values read before the failure must not show up in the result.
        EXPECT_EQ(result.preferences, NativeSpeechPreferences{});
    }
}

TEST(SpeechPreferences, RefusesAnInvalidDocument) {
    // The byte FF never occurs in UTF-8. If the strict reader takes it anyway, there is no invalid
    // document to test and the case is skipped.
    const IniDocument document(std::string("[Speech]\nLanguage=\xFF\n"),
                               IniDocument::Utf8Mode::strict);
    if (document.valid()) GTEST_SKIP() << "the strict reader accepted the bytes";
    const NativeSpeechPreferencesResult result = read_native_speech_preferences(document);
    EXPECT_FALSE(result.ok);
    // The document as a whole is refused, so a fixed marker stands where a key would be.
    EXPECT_EQ(result.error, "$snapshot");
    EXPECT_EQ(result.preferences, NativeSpeechPreferences{});
}

// The text reader gives an empty text for a missing key or a short list, but throws Error for a
// malformed value and for a list of 16384 elements.
TEST(SpeechPreferences, ReadersAnswerEachForm) {
    const IniDocument document(
        "[G]\nplain=中文\nlist=a, b\nbad=@Variant(\\0\\0)\nbytes=@ByteArray(xyz)\nnum=42\n"
        "long=" +
            list_of(16384) + "\n",
        IniDocument::Utf8Mode::strict);
    ASSERT_TRUE(document.valid());
    EXPECT_EQ(read_text_preference(document, "G/plain"), "中文");
    EXPECT_EQ(read_text_preference(document, "G/list"), "");
    EXPECT_EQ(read_text_preference(document, "G/missing"), "");
    EXPECT_EQ(read_text_preference(document, "G/bytes"), "xyz");
    EXPECT_THROW((void)read_text_preference(document, "G/bad"), Error);
    EXPECT_THROW((void)read_text_preference(document, "G/long"), Error);

    // The list reader answers without throwing: missing, malformed and too long all give nothing,
    // so the result alone can't tell them apart. A plain value becomes a list of one.
    EXPECT_EQ(read_list_preference(document, "G/plain"), std::vector<std::u16string>{u"中文"});
    EXPECT_EQ(read_list_preference(document, "G/list"), (std::vector<std::u16string>{u"a", u"b"}));
    EXPECT_EQ(read_list_preference(document, "G/missing"), std::nullopt);
    EXPECT_EQ(read_list_preference(document, "G/bad"), std::nullopt);
    EXPECT_EQ(read_list_preference(document, "G/long"), std::nullopt);

    // Here the cases are kept apart: a missing key gives nothing, a list gives an empty
    // PreferenceText, and a malformed value throws.
    EXPECT_EQ(read_typed_preference(document, "G/missing"), std::nullopt);
    EXPECT_EQ(read_typed_preference(document, "G/num"), (PreferenceText{u"42", 42, true, true}));
    EXPECT_EQ(read_typed_preference(document, "G/list"), PreferenceText{});
    try {
        (void)read_typed_preference(document, "G/bad");
        ADD_FAILURE() << "no Error";
    } catch (const Error& error) {
        EXPECT_EQ(error.code, "unsupported-preference");
    }
    // This reader puts the given fallback, 7, in place of a missing key, and reports a malformed
    // value as Invalid, which carries the key.
    EXPECT_EQ(read_speech_preference(document, "G/missing", 7),
              (PreferenceText{u"", 7, false, true}));
    try {
        (void)read_speech_preference(document, "G/bad", 0);
        ADD_FAILURE() << "no Invalid";
    } catch (const Invalid& invalid) {
        EXPECT_EQ(invalid.key, "G/bad");
    }
}

// Values the INI text reader never makes (a plain value of two parts, lists beyond the
// document size limit) reach the readers through other snapshots.
class ValueSnapshot : public Storage::PreferenceSnapshot {
public:
    // std::less<> lets find look up a string_view without building a std::string.
    std::map<std::string, Storage::IniValue, std::less<>> values;
    bool valid() const override { return true; }
    // The pointer leads into the map, so it lasts only as long as the entry does; null means the
    // key is absent.
    const Storage::IniValue* find(std::string_view key) const override {
        const auto it = values.find(key);
        return it == values.end() ? nullptr : &it->second;
    }
    std::vector<std::string> keys() const override {
        std::vector<std::string> out;
        for (const auto& [key, value] : values) out.push_back(key);
        return out;
    }
};

// Fills both forms of a value, bytes in parts and UTF-16 in texts, to the same length, so that the
// two agree.
Storage::IniValue value_of(bool list, std::size_t parts, std::size_t bytes_each) {
    Storage::IniValue value;
    value.list = list;
    for (std::size_t i = 0; i < parts; ++i) {
        value.parts.push_back({Storage::IniValue::Kind::text, std::string(bytes_each, 'a')});
        value.texts.push_back(std::u16string(bytes_each, u'a'));
    }
    return value;
}

// The element count and the byte total are limited separately. Sixteen parts of 524288 / 16 =
// 32768 bytes add up to exactly 524288 and pass; one byte more fails, although 16 elements are far
// below 16383.
TEST(SpeechPreferences, RefusesValuesBeyondTheReadersLimits) {
    struct Case {
        const char* name;
        Storage::IniValue value;
        bool accepted;
    };
    const Case cases[] = {
        {"plain value of one part", value_of(false, 1, 3), true},
        {"plain value of two parts", value_of(false, 2, 3), false},
        {"list of 16383 elements", value_of(true, 16383, 1), true},
        {"list of 16384 elements", value_of(true, 16384, 1), false},
        {"list of 524288 bytes", value_of(true, 16, 524288 / 16), true},
        {"list of 524289 bytes",
         [] {
             // Both forms grow by one character, so the value stays consistent and just its size
             // differs.
             Storage::IniValue v = value_of(true, 16, 524288 / 16);
             v.parts.back().bytes.push_back('a');
             v.texts.back().push_back(u'a');
             return v;
         }(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ValueSnapshot snapshot;
        // The value goes under a list key and a text key, so both kinds of reading meet the same
        // limits.
        snapshot.values["Speech/InputSceneApps"] = c.value;
        snapshot.values["Speech/MicrophoneId"] = c.value;
        const NativeSpeechPreferencesResult result = read_native_speech_preferences(snapshot);
        EXPECT_EQ(result.ok, c.accepted);
        // Reading order: the microphone comes before the scene lists.
        EXPECT_EQ(result.error, c.accepted ? "" : "Speech/MicrophoneId");
        EXPECT_EQ(read_list_preference(snapshot, "Speech/InputSceneApps").has_value(), c.accepted);
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
