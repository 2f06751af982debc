/*
 * Checks that saved profile text becomes either an account or an empty one, and that preparation
 * keys are SHA-256 digests of a compact JSON array. The profile cases run two readers over the
 * same text, and their answers have to agree. The key cases pass the hash function in, so the
 * expected value can be computed with it from array text written out by hand. The last test hands
 * in unusable hash functions and expects an exception.
 */
#include "speech/preparation/speech_account.h"

#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>
#include <string>

#include "common/sha256.h"

namespace Tesselink::Asr {
namespace {

const PreparationSha256 kSha256 = [](std::string_view bytes) { return Linux::sha256_hex(bytes); };

// The version must be the number 1 (1.0 counts), the profile a non-empty object, and both cookies
// text that isn't blank after trimming; otherwise the whole account is empty. A missing or numeric
// zid merely leaves its field empty. Trimming covers U+3000, the bytes E3 80 80. In the trimmed
// cookie case the JSON escapes yield a tab, tt and a line feed, hence tt.
TEST(SpeechAccount, ProfilesGiveAnAccountOrNothing) {
    const SpeechAccount none;
    const SpeechAccount full{u"42", u"Z=zz; T=tt", u"zz", u"tt"};
    const struct {
        const char* name;
        std::string text;
        SpeechAccount want;
    } cases[] = {
        {"valid", R"({"version": 1, "profile": {"zid": " 42 "}, "cookieZ": "zz", "cookieT": "tt"})",
         full},
        {"version 1.0",
         R"({"version": 1.0, "profile": {"zid": "42"}, "cookieZ": "zz", "cookieT": "tt"})", full},
        {"byte order mark",
         "\xEF\xBB\xBF{\"version\": 1, \"profile\": {\"zid\": \"42\"}, \"cookieZ\": \"zz\", "
         "\"cookieT\": \"tt\"}",
         full},
        {"trimmed cookie",
         "{\"version\": 1, \"profile\": {\"zid\": \"42\"}, \"cookieZ\": \"  zz\xE3\x80\x80\", "
         "\"cookieT\": \"\\ttt\\n\"}",
         full},
        {"no zid",
         R"({"version": 1, "profile": {"name": "n"}, "cookieZ": "zz", "cookieT": "tt"})",
         {u"", u"Z=zz; T=tt", u"zz", u"tt"}},
        {"numeric zid",
         R"({"version": 1, "profile": {"zid": 42}, "cookieZ": "zz", "cookieT": "tt"})",
         {u"", u"Z=zz; T=tt", u"zz", u"tt"}},
        {"empty profile", R"({"version": 1, "profile": {}, "cookieZ": "zz", "cookieT": "tt"})",
         none},
        {"profile array", R"({"version": 1, "profile": [1], "cookieZ": "zz", "cookieT": "tt"})",
         none},
        {"version text",
         R"({"version": "1", "profile": {"zid": "4"}, "cookieZ": "zz", "cookieT": "tt"})", none},
        {"version 2",
         R"({"version": 2, "profile": {"zid": "4"}, "cookieZ": "zz", "cookieT": "tt"})", none},
        {"blank cookie",
         "{\"version\": 1, \"profile\": {\"zid\": \"4\"}, \"cookieZ\": \" \xE3\x80\x80\", "
         "\"cookieT\": \"tt\"}",
         none},
        {"missing cookie", R"({"version": 1, "profile": {"zid": "4"}, "cookieZ": "zz"})", none},
        {"cookie number",
         R"({"version": 1, "profile": {"zid": "4"}, "cookieZ": 1, "cookieT": "t"})", none},
        {"not json", "{", none},
        {"empty", "", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(make_speech_account(c.text), c.want);
        const SpeechAccountProfile profile = read_speech_account_profile(c.text);
        // The cookie header marks an accepted profile, because the cases without a usable zid are
        // valid although their first field is empty.
        EXPECT_EQ(profile.valid, !c.want.cookie_header.empty());
        EXPECT_EQ(profile.cookie_z, c.want.cookie_z);
    }
}

// Quotes, backslashes and control characters are escaped as in JSON, while Chinese stays raw
// UTF-8. Another way of escaping would change the digest and so the key.
TEST(SpeechAccount, KeysHashTheCompactArrayText) {
    const struct {
        const char* name;
        std::vector<std::u16string> texts;
        std::string array_text;
    } cases[] = {
        {"two texts", {u"x", u"y"}, R"(["x","y"])"},
        {"quote and backslash", {u"a\"b\\"}, R"(["a\"b\\"])"},
        {"control character", {u"\n\u0001"}, R"(["\n\u0001"])"},
        {"Chinese", {u"中文"}, "[\"\xE4\xB8\xAD\xE6\x96\x87\"]"},
        {"empty list", {}, "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(preparation_key(c.texts, kSha256), Linux::sha256_hex(c.array_text));
    }
    EXPECT_EQ(preparation_key(u"x", u"y", kSha256), Linux::sha256_hex(R"(["x","y"])"));
    EXPECT_EQ(Linux::sha256_hex(R"(["x","y"])").size(), 64u);
    // In this overload the third argument is hashed first, and its hex digest, not the text bytes,
    // becomes the third array element.
    const std::string digest = Linux::sha256_hex("bytes");
    EXPECT_EQ(preparation_key(u"endpoint", kSpeechProductId, "bytes", kSha256),
              Linux::sha256_hex(R"(["endpoint","tesselink_input",")" + digest + "\"]"));
    // The key length doesn't grow with the input: 100,001 characters still give 64 hex digits.
    EXPECT_EQ(
        preparation_key(std::vector<std::u16string>{u"a", std::u16string(100000, u'b')}, kSha256)
            .size(),
        64u);
}

// A result has to be 64 lower-case hex digits. The second facility returns the right digest in
// capitals and the third returns 63 digits, one short; both get the same message.
TEST(SpeechAccount, DigestFacilityIsChecked) {
    const struct {
        const char* name;
        PreparationSha256 facility;
        const char* message;
    } cases[] = {
        {"missing", {}, "preparation SHA256 facility required"},
        {"upper case",
         [](std::string_view bytes) {
             std::string digest = Linux::sha256_hex(bytes);
             for (char& c : digest)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return digest;
         },
         "preparation SHA256 hex result invalid"},
        {"short", [](std::string_view) { return std::string(63, 'a'); },
         "preparation SHA256 hex result invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)preparation_key(u"x", u"y", c.facility);
            FAIL() << "no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace Tesselink::Asr
