/*
 * Checks how the proxy decision is reached without starting the program: matching a host against a
 * no_proxy list, turning a setting's text into a decision, finding KDE's configuration
 * directories, and choosing the source. The environment is passed in as a lookup function, so the
 * tests hand over tables and do not touch the variables of the process. The last test also
 * replaces the library opener, which is shared state and has to be put back before other tests
 * run.
 */
#include "resolver/proxy_discovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "resolver/kde_proxy.h"
#include "resolver/library_loader.h"

namespace Tesselink::Linux::Resolver {
namespace {

using Kind = ProxyDecision::Kind;

TEST(NoProxy, MatchesTheHostAndTheDomainsAboveIt) {
    // A star and 32768 commas make 32769 bytes, one over the limit, so the list is ignored
    // although its star would match. Without the first byte it has 32768 commas and no star;
    // without the last it is 32768 bytes with the star, and matches.
    const std::string long_list = "*" + std::string(32768, ',');
    struct Case {
        const char* name;
        std::string list;
        const char* host;
        bool want;
    };
    // A name matches only at a dot, so selink.test does not cover api.tesselink.test, and just one
    // leading dot is dropped. Addresses are compared by value, so 0:0::1 equals [::1], and 0.0.1
    // is not taken for a domain above 127.0.0.1. For fe80::/10 the first ten bits count: fec0
    // differs from fe80 in the tenth and is outside. A malformed range matches nothing.
    const Case cases[] = {
        {"star", "*", "api.tesselink.test", true},
        {"star among others", "a.test, * ;b.test", "localhost", true},
        {"star with blanks", " \t* ", "localhost", true},
        {"star prefix is no star", "*.test", "a.test", false},
        {"the host itself", "localhost", "localhost", true},
        {"case folded", "LocalHost", "localhost", true},
        {"domain above", "tesselink.test", "api.tesselink.test", true},
        {"leading dot", ".tesselink.test", "api.tesselink.test", true},
        {"leading dot, the domain itself", ".tesselink.test", "tesselink.test", true},
        {"two leading dots", "..tesselink.test", "api.tesselink.test", false},
        {"same ending only", "selink.test", "api.tesselink.test", false},
        {"longer than the host", "xapi.tesselink.test", "api.tesselink.test", false},
        {"port ignored", "localhost:8443", "localhost", true},
        {"port only", ":8443", "localhost", false},
        {"dot only", ".", "localhost", false},
        {"semicolons", "a.test;localhost", "localhost", true},
        {"empty items", ",,;;localhost,", "localhost", true},
        {"blanks and port", "  .LocalHost:443\t", "localhost", true},
        {"empty", "", "localhost", false},
        {"no match", "a.test,b.test", "localhost", false},
        {"32769 bytes", long_list, "localhost", false},
        {"32768 bytes", long_list.substr(1), "localhost", false},
        {"32768 bytes with star", long_list.substr(0, 32768), "localhost", true},
        // GNOME's default list, and address ranges.
        {"gnome default, 127.0.0.1", "localhost,127.0.0.0/8,::1", "127.0.0.1", true},
        {"gnome default, [::1]", "localhost,127.0.0.0/8,::1", "[::1]", true},
        {"gnome default, ::1 bare", "localhost,127.0.0.0/8,::1", "::1", true},
        {"gnome default, 127.9.8.7", "127.0.0.0/8", "127.9.8.7", true},
        {"/8 ends at 128.0.0.0", "127.0.0.0/8", "128.0.0.1", false},
        {"/24", "192.168.1.0/24", "192.168.1.77", true},
        {"/24, next network", "192.168.1.0/24", "192.168.2.1", false},
        {"/0 holds every address", "0.0.0.0/0", "203.0.113.9", true},
        {"/32 is one address", "10.0.0.1/32", "10.0.0.1", true},
        {"/33 is no range", "10.0.0.1/33", "10.0.0.1", false},
        {"range without bits", "10.0.0.0/", "10.0.0.1", false},
        {"signed bits", "10.0.0.0/+8", "10.0.0.1", false},
        {"ipv6 range", "fe80::/10", "[fe80::1:2]", true},
        {"ipv6 range, outside", "fe80::/10", "[fec0::1]", false},
        {"ipv6 range in brackets", "[fe80::]/10", "[fe80::1]", true},
        {"ipv4 range, ipv6 host", "0.0.0.0/0", "[::1]", false},
        {"a range holds no name", "0.0.0.0/0", "localhost", false},
        {"ipv6 written another way", "0:0::1", "[::1]", true},
        {"ipv6 in brackets with a port", "[::1]:8443", "[::1]", true},
        {"ipv4 with a port", "127.0.0.1:8443", "127.0.0.1", true},
        {"an address is no domain", "0.0.1", "127.0.0.1", false},
        {"another address", "127.0.0.2", "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is passed as pointer and length, so its size is known without searching for a
        // terminator.
        EXPECT_EQ(no_proxy_matches(c.list.data(), c.list.size(), c.host), c.want);
    }
}

TEST(NoProxy, LoopbackIsKnownInEveryForm) {
    for (const char* host : {"localhost", "127.0.0.1", "127.255.0.9", "::1", "[::1]", "[0::1]"}) {
        SCOPED_TRACE(host);
        EXPECT_TRUE(is_loopback_host(host));
    }
    // The refused forms include a bracket that is never closed, a domain that only begins with
    // localhost, and an IPv4-mapped address outside the loopback range.
    for (const char* host :
         {"128.0.0.1", "[::2]", "localhost.test", "[::1", "", "::ffff:10.0.0.1"}) {
        SCOPED_TRACE(host);
        EXPECT_FALSE(is_loopback_host(host));
    }
}

TEST(ProxyText, BecomesADecision) {
    struct Case {
        const char* name;
        std::string text;
        ProxyDecision want;
    };
    // Only the exact lower-case prefix pac+ marks a script, and it is removed. Other text is kept
    // byte for byte, even its outer blanks, and a script without a location stays a script
    // decision rather than becoming direct.
    const Case cases[] = {
        {"empty", "", {Kind::direct, ""}},
        {"pac", "pac+file:///etc/proxy.pac", {Kind::pac, "file:///etc/proxy.pac"}},
        {"pac without location", "pac+", {Kind::pac, ""}},
        {"upper-case pac is a proxy", "PAC+file:///x", {Kind::proxy, "PAC+file:///x"}},
        {"proxy unchanged", " http://p:1 ", {Kind::proxy, " http://p:1 "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(proxy_decision_from_text(c.text), c.want);
    }
}

TEST(ProxyText, PercentEncodingAndUrlHost) {
    EXPECT_EQ(percent_encode("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(percent_encode("a b@c:d/%\xff"), "a%20b%40c%3Ad%2F%25%FF");
    // The length is given because a string built from the bare literal would stop at the zero byte
    // and be empty.
    EXPECT_EQ(percent_encode(std::string("\0", 1)), "%00");
    EXPECT_EQ(url_host("https://API.Tesselink.test:443/v1"), "api.tesselink.test");
    // A colon in the path is no port separator, so the host has to end at the first slash.
    EXPECT_EQ(url_host("https://localhost/x:1"), "localhost");
    EXPECT_EQ(url_host("https://127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(url_host("https://[::1]/"), "[::1]");
    // Brackets stay part of an IPv6 host, so its inner colons are not mistaken for the port.
    // Letters are lowered there too.
    EXPECT_EQ(url_host("https://[FE80::1]:8443/x"), "[fe80::1]");
    EXPECT_EQ(url_host("https:/"), "");
}

// An environment table instead of the process's.
Environment table(std::map<std::string, std::string> values) {
    // The function owns the map, so the returned pointers stay valid as long as that copy of the
    // function lives. An unset name gives null and an empty value gives "", a difference code
    // under test may depend on.
    return [values = std::move(values)](const char* name) -> const char* {
        const auto found = values.find(name);
        return found != values.end() ? found->second.c_str() : nullptr;
    };
}

TEST(KdeDirectories, ComeFromTheEnvironmentInOrder) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        std::vector<std::string> want;
    };
    // Relative paths are dropped wherever they appear. An empty XDG_CONFIG_DIRS counts as unset
    // and gives /etc/xdg, and without a usable HOME the result is empty even though /a was listed.
    const Case cases[] = {
        {"defaults", {{"HOME", "/home/u"}}, {"/home/u/.config", "/etc/xdg"}},
        {"config home", {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}}, {"/c", "/etc/xdg"}},
        {"relative config home",
         {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "c"}},
         {"/home/u/.config", "/etc/xdg"}},
        {"no home", {{"XDG_CONFIG_DIRS", "/a"}}, {}},
        {"relative home", {{"HOME", "home"}}, {}},
        {"empty dirs", {{"HOME", "/h"}, {"XDG_CONFIG_DIRS", ""}}, {"/h/.config", "/etc/xdg"}},
        {"empty and relative entries",
         {{"HOME", "/h"}, {"XDG_CONFIG_DIRS", ":rel:/a::/b:"}},
         {"/h/.config", "/a", "/b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kde_config_directories(table(c.environment)), c.want);
    }
    // The cap of 16 includes the user's own directory, so /h/.config is followed by /d0 to /d14
    // and the last five entries are left out.
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += "/d" + std::to_string(i) + ":";
    const auto capped =
        kde_config_directories(table({{"HOME", "/h"}, {"XDG_CONFIG_DIRS", twenty}}));
    ASSERT_EQ(capped.size(), 16u);
    EXPECT_EQ(capped.back(), "/d14");
}

TEST(ProxyDiscovery, OpensGioOnlyForGnomeAndClosesIt) {
    // The variable is static so that the lambda can use it without a capture. It is cleared
    // because a repeated run in the same process would find the earlier names.
    static std::vector<std::string> asked;
    asked.clear();
    set_library_opener([](const char* name) -> void* {
        asked.emplace_back(name);
        return nullptr;
    });
    const std::string url = "https://localhost/";
    // A proxy in the environment decides before the desktop is looked at, so the opener must not
    // have been called at all.
    EXPECT_EQ(discover_proxy(
                  url, table({{"https_proxy", "http://p:1"}, {"XDG_CURRENT_DESKTOP", "GNOME"}})),
              (ProxyDecision{Kind::proxy, "http://p:1"}));
    EXPECT_TRUE(asked.empty());
    // With the library missing, GNOME's settings cannot be read. The result is unavailable and not
    // direct, so an unknown setting is not mistaken for having no proxy.
    EXPECT_EQ(discover_proxy(url, table({{"XDG_CURRENT_DESKTOP", "GNOME"}})).kind,
              Kind::unavailable);
    EXPECT_EQ(asked, std::vector<std::string>{"libgio-2.0.so.0"});
    EXPECT_EQ(open_library_count(), 0);
    // Null removes the test's opener, which would otherwise make libraries look missing in later
    // tests of this process.
    set_library_opener(nullptr);
}

}  // namespace
}  // namespace Tesselink::Linux::Resolver
