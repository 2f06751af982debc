#include "skin/skin_application_request.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <string>

#include "common/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::string request_with(std::string_view members) {
    return std::string(R"({"guid":"g","hash":"")") + (members.empty() ? "" : ",") +
           std::string(members) + "}";
}

TEST(SkinApplicationRequestReader, RefusesWhatIsNoRequest) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"one byte", "{"},
        {"4097 bytes", request_with(R"("pad":")" + std::string(4096, 'x') + "\"")},
        {"not JSON", "guid=hash"},
        {"an array", R"([{"guid":"","hash":""}])"},
        {"no guid", R"({"hash":""})"},
        {"guid not a string", R"({"guid":1,"hash":""})"},
        {"no hash", R"({"guid":""})"},
        {"hash null", R"({"guid":"","hash":null})"},
        {"NaN token", request_with(R"("expires_at_ms":NaN)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_skin_application_request(c.bytes), std::nullopt);
    }
}

TEST(SkinApplicationRequestReader, ReadsEveryMember) {
    const std::string bytes =
        "\xEF\xBB\xBF"
        R"({"version":1,"nonce":"0123456789abcdef0123456789abcdef","config_sha256":"scope",)"
        R"("guid":"皮肤","hash":"h","persisted":true,"expires_at_ms":"  1700000000000 ",)"
        R"("consumers":["toolbar",7,"candidate"],"extra":{"ignored":[1,2]}})";
    const auto request = read_skin_application_request(bytes);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->version, 1.0);
    EXPECT_EQ(request->nonce, u"0123456789abcdef0123456789abcdef");
    EXPECT_EQ(request->config_sha256, u"scope");
    EXPECT_EQ(request->guid, u"皮肤");
    EXPECT_EQ(request->hash, u"h");
    EXPECT_EQ(request->persisted, true);
    EXPECT_EQ(request->expires_at_ms, 1700000000000);
    EXPECT_TRUE(request->expires_at_ms_valid);
    EXPECT_EQ(request->consumer_count, 3u);
    EXPECT_EQ(request->consumers[0], u"toolbar");
    EXPECT_TRUE(request->consumer_is_string[0]);
    EXPECT_EQ(request->consumers[1], u"");
    EXPECT_FALSE(request->consumer_is_string[1]);

    const auto view = request->view();
    EXPECT_EQ(view.guid, u"皮肤");
    EXPECT_TRUE(view.persisted_present);
    EXPECT_EQ(view.consumer_count, 3u);
}

TEST(SkinApplicationRequestReader, VersionPersistedAndConsumers) {
    struct Case {
        const char* name;
        std::string members;
        double version;
        std::optional<bool> persisted;
        std::uint64_t consumer_count;
    };
    const Case cases[] = {
        {"nothing", "", 0, std::nullopt, 0},
        {"version 1.0", R"("version":1.0)", 1, std::nullopt, 0},
        {"version 1.5", R"("version":1.5)", 0, std::nullopt, 0},
        {"version past 32 bits", R"("version":4294967297)", 0, std::nullopt, 0},
        {"version as text", R"("version":"1")", 0, std::nullopt, 0},
        {"persisted false", R"("persisted":false)", 0, false, 0},
        {"persisted as a number", R"("persisted":1)", 0, std::nullopt, 0},
        {"consumers not an array", R"("consumers":"toolbar")", 0, std::nullopt, 0},
        {"empty consumers", R"("consumers":[])", 0, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto request = read_skin_application_request(request_with(c.members));
        ASSERT_TRUE(request);
        EXPECT_EQ(request->version, c.version);
        EXPECT_EQ(request->persisted, c.persisted);
        EXPECT_EQ(request->consumer_count, c.consumer_count);
    }
}

TEST(SkinApplicationRequestReader, ExpiryForms) {
    struct Case {
        const char* name;
        std::string value;  // JSON text of "expires_at_ms"; empty: member absent
        std::int64_t want;
        bool valid;
    };
    const Case cases[] = {
        {"absent", "", 0, false},
        {"integer", "1700000000000", 1700000000000, true},
        {"negative integer", "-5", -5, true},
        {"unsigned beyond 63 bits", "18446744073709551615", kMax, true},
        {"float rounded half away from zero", "2.5", 3, true},
        {"negative float rounded", "-2.5", -3, true},
        {"huge float", "1e300", kMax, true},
        {"huge negative float", "-1e300", kMin, true},
        {"exactly 2^63 as float", "9223372036854775808.0", kMax, true},
        {"true", "true", 1, true},
        {"false", "false", 0, true},
        {"digits in spaces", R"("  1700000000000 ")", 1700000000000, true},
        {"tabs and line feeds", "\"\\t\\n42\\r\"", 42, true},
        {"plus sign", R"("+42")", 42, true},
        {"minus sign", R"("-42")", -42, true},
        {"cut at U+0000", R"("42\u0000junk")", 42, true},
        {"plus then minus", R"("+-5")", 0, false},
        {"plus twice", R"("++5")", 0, false},
        {"lone plus", R"("+")", 0, false},
        {"lone minus", R"("-")", 0, false},
        {"digits then a letter", R"("12a")", 0, false},
        {"inner space", R"("1 2")", 0, false},
        {"full-width digits", R"("４２")", 0, false},
        {"ideographic space around", "\"\u30004\u3000\"", 0, false},
        {"empty text", R"("")", 0, false},
        {"NaN as text", R"("NaN")", 0, false},
        {"largest", R"("9223372036854775807")", kMax, true},
        {"one past the largest", R"("9223372036854775808")", 0, false},
        {"smallest", R"("-9223372036854775808")", kMin, true},
        {"one past the smallest", R"("-9223372036854775809")", 0, false},
        {"null", "null", 0, false},
        {"object", "{}", 0, false},
        {"array", "[1]", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto request = read_skin_application_request(
            request_with(c.value.empty() ? "" : R"("expires_at_ms":)" + c.value));
        ASSERT_TRUE(request);
        EXPECT_EQ(request->expires_at_ms, c.want);
        EXPECT_EQ(request->expires_at_ms_valid, c.valid);
    }
}

TEST(NormaliseSkinText, TrimsAndLowerCases) {
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string want;
    };
    const Case cases[] = {
        {"upper-case hex", "0123456789ABCDEF", u"0123456789abcdef"},
        {"white space of every kind around",
         "\xEF\xBB\xBF\t\xC2\xA0\xE3\x80\x80 Builtin.Glass.Portable\xE2\x80\xA8\xC2\x85\n",
         u"builtin.glass.portable"},
        {"space inside kept", "A B", u"a b"},
        {"non-ASCII letters", "ÄÖ", u"äö"},
        {"invalid UTF-8", "A\xFF", u"a\uFFFD"},
        {"empty", "", u""},
        {"only space", " \t ", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalise_skin_text(c.utf8), c.want);
    }
}

TEST(CheckPrivateDirectory, AcceptsOnlyTheUsersOwnClosedDirectory) {
    Testing::TempDir temp("private-directory");
    const std::filesystem::path dir = temp.path() / "d";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    EXPECT_TRUE(check_private_directory(fd.get(), dir.string()));
    EXPECT_FALSE(check_private_directory(-1, dir.string()));

    const std::filesystem::path link = temp.path() / "link";
    std::filesystem::create_directory_symlink(dir, link);
    EXPECT_FALSE(check_private_directory(fd.get(), link.string()));

    const std::filesystem::path other = temp.path() / "other";
    ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
    EXPECT_FALSE(check_private_directory(fd.get(), other.string()));

    for (const mode_t mode : {0750, 0701, 0600, 0500}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
        EXPECT_FALSE(check_private_directory(fd.get(), dir.string()));
    }
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(check_private_directory(fd.get(), dir.string()));
    }
}

}  // namespace
}  // namespace Tesselink::Linux
