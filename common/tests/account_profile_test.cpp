#include "common/account_profile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Tesselink::Linux::AccountProfile;
using Tesselink::Linux::read_account_profile;

constexpr std::string_view kComplete =
    R"({"version":1,"cookieZ":"z","cookieT":"t","profile":{"zid":12345}})";

std::string with_id(std::string_view id) {
    return R"({"version":1,"cookieZ":"z\u4e2d","cookieT":"t","profile":{"zid":)" + std::string(id) +
           "}}";
}

TEST(AccountProfile, ReadsACompleteDocument) {
    const AccountProfile got = read_account_profile(kComplete);
    EXPECT_EQ(got.account_key, u"account:12345");
    EXPECT_EQ(got.cookie_z, u"z");
    EXPECT_EQ(got.cookie_t, u"t");
    EXPECT_EQ(got.document_digest,
              "825c7636fa13e2bb087f67811f3d2093d2ccd5b17850e4c51d2ff8411f04defd");
    EXPECT_TRUE(got.version_ok);

    // The digest covers the byte-order mark exactly as received.
    const AccountProfile marked = read_account_profile("\xEF\xBB\xBF" + std::string(kComplete));
    EXPECT_EQ(marked.account_key, u"account:12345");
    EXPECT_EQ(marked.document_digest,
              "ce9bf75f162b933b823ccb0670f790fbdc7007588333bf716fb9cc624f362998");

    // Whitespace changes the digest, not the key; unknown members are ignored.
    const AccountProfile spaced = read_account_profile(
        R"( { "version" : 1.0 , "cookieZ":"z", "cookieT":"t", "extra":[1,{}], "profile":{"zid":12345,"name":"x"} } )");
    EXPECT_EQ(spaced.account_key, u"account:12345");
    EXPECT_NE(spaced.document_digest, got.document_digest);
    EXPECT_EQ(spaced.document_digest.size(), 64u);
}

TEST(AccountProfile, IdentifierForms) {
    struct Case {
        const char* name;
        std::string_view id;
        std::u16string want;
    };
    const Case cases[] = {
        {"number", "12345", u"account:12345"},
        {"string", R"("12345")", u"account:12345"},
        {"string zero", R"("0")", u""},
        {"number zero", "0", u""},
        {"fraction", "1.5", u""},
        {"string double zero", R"("00")", u"account:00"},
        {"negative", "-7", u"account:-7"},
        {"integral double", "2.0", u"account:2"},
        {"non-ASCII string", R"("\u7528\u6237")", u"account:\u7528\u6237"},
        {"empty string", R"("")", u""},
        {"true", "true", u""},
        {"null", "null", u""},
        {"object", "{}", u""},
        {"beyond 64 bits", "18446744073709551615", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string document = with_id(c.id);
        const AccountProfile got = read_account_profile(document);
        EXPECT_TRUE(got.version_ok);
        EXPECT_EQ(got.cookie_z, u"z\u4e2d");
        EXPECT_EQ(got.account_key, c.want);
        EXPECT_EQ(got.document_digest.empty(), c.want.empty());
    }
    const AccountProfile missing =
        read_account_profile(R"({"version":1,"cookieZ":"z","cookieT":"t","profile":{}})");
    EXPECT_EQ(missing, (AccountProfile{u"", u"z", u"t", "", true}));
}

TEST(AccountProfile, RefusalsLeaveTheKeyEmpty) {
    struct Case {
        const char* name;
        std::string document;
        AccountProfile want;
    };
    const AccountProfile nothing;
    const AccountProfile cookies_only{u"", u"z", u"t", "", true};
    const Case cases[] = {
        {"empty", "", nothing},
        {"malformed", R"({"version":1,)", nothing},
        {"array root", R"([{"version":1}])", nothing},
        {"invalid UTF-8",
         "{\"version\":1,\"cookieZ\":\"\xC0\xAF\",\"cookieT\":\"t\",\"profile\":{\"zid\":1}}",
         nothing},
        {"version 2", R"({"version":2,"cookieZ":"z","cookieT":"t","profile":{"zid":1}})", nothing},
        {"version as string", R"({"version":"1","cookieZ":"z","cookieT":"t","profile":{"zid":1}})",
         nothing},
        {"version missing", R"({"cookieZ":"z","cookieT":"t","profile":{"zid":1}})", nothing},
        {"profile missing", R"({"version":1,"cookieZ":"z","cookieT":"t"})", cookies_only},
        {"profile not an object", R"({"version":1,"cookieZ":"z","cookieT":"t","profile":"p"})",
         cookies_only},
        {"cookie empty", R"({"version":1,"cookieZ":"","cookieT":"t","profile":{"zid":1}})",
         AccountProfile{u"", u"", u"t", "", true}},
        {"cookie missing", R"({"version":1,"cookieZ":"z","profile":{"zid":1}})",
         AccountProfile{u"", u"z", u"", "", true}},
        {"cookie not a string", R"({"version":1,"cookieZ":"z","cookieT":7,"profile":{"zid":1}})",
         AccountProfile{u"", u"z", u"", "", true}},
        {"nesting too deep",
         R"({"version":1,"x":)" + std::string(1100, '[') + std::string(1100, ']') + "}", nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_account_profile(c.document), c.want);
    }
}

}  // namespace
