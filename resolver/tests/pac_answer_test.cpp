#include "resolver/pac_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resolver/pac_script.h"

namespace Tesselink::Linux::Resolver {
namespace {

using Entries = std::vector<std::string>;

TEST(PacAnswer, ItemsBecomeEntriesOrTheAnswerFails) {
    struct Case {
        const char* name;
        std::string answer;
        std::optional<Entries> want;
    };
    const Case cases[] = {
        {"proxy and direct", "PROXY h:1; DIRECT", Entries{"http://h:1", "direct://"}},
        {"kinds", "http a;https b;socks5 c;socks4 d;socks e",
         Entries{"http://a", "https://b", "socks5://c", "socks4://d", "socks4://e"}},
        {"argument kept as it is", "PROXY [::1]:8080/x y", Entries{"http://[::1]:8080/x y"}},
        {"trailing semicolon", "DIRECT;", Entries{"direct://"}},
        {"blank before the trailing semicolon", "DIRECT ;", Entries{"direct://"}},
        {"two trailing semicolons", "DIRECT;;", std::nullopt},
        {"blank after the trailing semicolon", "DIRECT; ", std::nullopt},
        {"lone semicolon", ";", std::nullopt},
        {"empty", "", std::nullopt},
        {"blanks only", " \t", std::nullopt},
        {"direct with argument", "DIRECT x", std::nullopt},
        {"proxy without argument", "PROXY ", std::nullopt},
        {"unknown", "SOCKS6 h:1", std::nullopt},
        {"newline is not a blank", "DIRECT\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_pac_answer(c.answer), c.want);
    }
}

TEST(PacLocation, FilePathsAreDecodedStrictly) {
    struct Case {
        const char* name;
        std::string location;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"plain", "file:///etc/proxy.pac", "/etc/proxy.pac"},
        {"localhost", "file://localhost/etc/proxy.pac", "/etc/proxy.pac"},
        {"localhost without path", "file://localhost", std::nullopt},
        {"localhost root", "file://localhost/", "/"},
        {"upper and lower digits", "file:///a%2fb%2Fc", "/a/b/c"},
        {"high byte", "file:///%e4%BE%8b", "/\xe4\xbe\x8b"},
        {"bad digit", "file:///a%g0", std::nullopt},
        {"cut escape", "file:///a%4", std::nullopt},
        {"lone percent", "file:///a%", std::nullopt},
        {"zero", "file:///a%00b", std::nullopt},
        {"query", "file:///a?b", std::nullopt},
        {"encoded query is a name", "file:///a%3Fb", "/a?b"},
        {"fragment", "file:///a#b", std::nullopt},
        {"host", "file://host/a", std::nullopt},
        {"LOCALHOST", "file://LOCALHOST/a", std::nullopt},
        {"no scheme", "/etc/proxy.pac", std::nullopt},
        {"empty path", "file://", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pac_file_path(c.location), c.want);
    }
}

TEST(PacFetch, TheBodyStopsAtOneMebibyte) {
    std::string body;
    std::string chunk(kMaxPacScript - 1, 'a');
    EXPECT_EQ(curl_append_body(chunk.data(), 1, chunk.size(), &body), chunk.size());
    char two[] = "bc";
    EXPECT_EQ(curl_append_body(two, 1, 1, &body), 1u);
    EXPECT_EQ(body.size(), kMaxPacScript);
    EXPECT_EQ(curl_append_body(two, 1, 1, &body), 0u) << "one byte past 1 MiB aborts";
    EXPECT_EQ(curl_append_body(two, 0, 1, &body), 0u);
    std::string other;
    EXPECT_EQ(curl_append_body(two, static_cast<std::size_t>(-1), 2, &other), 0u)
        << "an overflowing size is refused";
    EXPECT_EQ(curl_append_body(two, 2, 1, nullptr), 0u);
}

}  // namespace
}  // namespace Tesselink::Linux::Resolver
