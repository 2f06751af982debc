// GNOME's proxy settings through real GSettings: keys set with gsettings in a
// keyfile backend below a temporary XDG_CONFIG_HOME, then read by the program.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resolver/tests/resolver_support.h"

namespace Tesselink::Linux::Resolver {
namespace {

using namespace Testing;

constexpr const char* kGsettings = "/usr/bin/gsettings";
constexpr const char* kProxy = "org.gnome.system.proxy";
constexpr const char* kHttps = "org.gnome.system.proxy.https";
constexpr const char* kHttp = "org.gnome.system.proxy.http";
constexpr const char* kSocks = "org.gnome.system.proxy.socks";
// Not on GNOME's default ignore list, which holds localhost.
const std::string kUrl = std::string("https://") + kUnifiedHost + "/v1";

struct Setting {
    const char* schema;
    const char* key;
    std::string value;
};

std::vector<std::string> gnome_environment(const ResolverHome& home) {
    return home.environment({"GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME={home}/config",
                             "XDG_CURRENT_DESKTOP=GNOME"});
}

// Sets a key as a user would; false when gsettings refused the value.
bool set(const ResolverHome& home, const Setting& setting) {
    Peers::CapturedRunOptions options;
    options.environment = gnome_environment(home);
    const auto run = Peers::run_captured(
        {kGsettings, "set", setting.schema, setting.key, setting.value}, options);
    return run.exit_code == 0;
}

std::string ignore_list(int entries, const std::string& first) {
    std::string list = "['" + first + "'";
    for (int i = 1; i < entries; ++i) list += ", 'h" + std::to_string(i) + ".test'";
    return list + "]";
}

std::string proxy_reply(const std::string& entry) {
    return "PIP1\n" + entry + "\n.\n";
}

TEST(GnomeProxy, DecidesFromTheSystemProxySettings) {
    if (::access(kGsettings, X_OK) != 0) GTEST_SKIP() << "gsettings is not installed";
    const std::vector<Setting> manual = {{kProxy, "mode", "'manual'"},
                                         {kHttps, "host", "'proxy.tesselink.test'"},
                                         {kHttps, "port", "3128"}};
    auto with = [&](std::vector<Setting> more) {
        std::vector<Setting> all = manual;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    struct Case {
        const char* name;
        std::vector<Setting> settings;
        int want_exit;
        std::string want_out;
    };
    const std::vector<Case> cases = {
        {"nothing set", {}, 0, kDirectBlock},
        {"none",
         {{kProxy, "mode", "'none'"}, {kHttps, "host", "'proxy.tesselink.test'"}},
         0,
         kDirectBlock},
        {"auto with a script",
         {{kProxy, "mode", "'auto'"},
          {kProxy, "autoconfig-url", "'file:///nonexistent/proxy.pac'"}},
         3,
         kPacUnavailable},
        {"auto without a script", {{kProxy, "mode", "'auto'"}}, 3, kConfigurationUnavailable},
        {"manual https host", manual, 0, proxy_reply("http://proxy.tesselink.test:3128")},
        {"use same proxy",
         {{kProxy, "mode", "'manual'"},
          {kProxy, "use-same-proxy", "true"},
          {kHttp, "host", "'web.tesselink.test'"},
          {kHttp, "port", "8080"},
          {kHttps, "port", "3128"}},
         0,
         proxy_reply("http://web.tesselink.test:8080")},
        {"socks when the others are empty",
         {{kProxy, "mode", "'manual'"},
          {kProxy, "use-same-proxy", "false"},
          {kHttp, "host", "'web.tesselink.test'"},
          {kSocks, "host", "'socks.tesselink.test'"},
          {kSocks, "port", "1080"}},
         0,
         proxy_reply("socks5://socks.tesselink.test:1080")},
        {"all hosts empty",
         {{kProxy, "mode", "'manual'"}, {kSocks, "port", "1080"}},
         0,
         kDirectBlock},
        {"ipv6 host",
         {{kProxy, "mode", "'manual'"},
          {kHttps, "host", "'2001:db8::1'"},
          {kHttps, "port", "8080"}},
         0,
         proxy_reply("http://[2001:db8::1]:8080")},
        {"authentication encoded",
         with({{kHttp, "use-authentication", "true"},
               {kHttp, "authentication-user", "'a user'"},
               {kHttp, "authentication-password", "'p@ss:w'"}}),
         0, proxy_reply("http://a%20user:p%40ss%3Aw@proxy.tesselink.test:3128")},
        {"authentication empty", with({{kHttp, "use-authentication", "true"}}), 0,
         proxy_reply("http://:@proxy.tesselink.test:3128")},
        {"no authentication for socks",
         {{kProxy, "mode", "'manual'"},
          {kSocks, "host", "'socks.tesselink.test'"},
          {kSocks, "port", "1080"},
          {kHttp, "use-authentication", "true"},
          {kHttp, "authentication-user", "'u'"}},
         0,
         proxy_reply("socks5://socks.tesselink.test:1080")},
        {"port 0",
         {{kProxy, "mode", "'manual'"},
          {kHttps, "host", "'proxy.tesselink.test'"},
          {kHttps, "port", "0"}},
         3,
         kConfigurationUnavailable},
        {"invalid host",
         {{kProxy, "mode", "'manual'"}, {kHttps, "host", "'bad host'"}, {kHttps, "port", "3128"}},
         3,
         kConfigurationUnavailable},
        {"ignored host", with({{kProxy, "ignore-hosts", "['a.test', '.Tesselink.Test']"}}), 0,
         kDirectBlock},
        {"entry holding two items",
         with({{kProxy, "ignore-hosts", "['a.test,api.tesselink.test:443']"}}), 0, kDirectBlock},
        {"ignore list without the host", with({{kProxy, "ignore-hosts", "['a.test']"}}), 0,
         proxy_reply("http://proxy.tesselink.test:3128")},
        {"128 ignore entries", with({{kProxy, "ignore-hosts", ignore_list(128, kUnifiedHost)}}), 0,
         kDirectBlock},
        {"129 ignore entries", with({{kProxy, "ignore-hosts", ignore_list(129, kUnifiedHost)}}), 3,
         kConfigurationUnavailable},
        {"ignore entry of 2049 bytes",
         with({{kProxy, "ignore-hosts", "['" + std::string(2049, 'a') + "']"}}), 3,
         kConfigurationUnavailable},
        {"ignore list in auto mode",
         {{kProxy, "mode", "'auto'"}, {kProxy, "ignore-hosts", "['tesselink.test']"}},
         0,
         kDirectBlock},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ResolverHome home;
        for (const auto& setting : c.settings) {
            ASSERT_TRUE(set(home, setting)) << setting.schema << " " << setting.key;
        }
        const auto run = ask_proxy(Variant::shipped, kUrl, gnome_environment(home));
        EXPECT_EQ(run.exit_code, c.want_exit);
        EXPECT_EQ(run.out, c.want_out);
        EXPECT_EQ(run.err, "");
    }
}

TEST(GnomeProxy, LoopbackIsNeverProxied) {
    if (::access(kGsettings, X_OK) != 0) GTEST_SKIP() << "gsettings is not installed";
    const std::string proxied = proxy_reply("http://proxy.tesselink.test:3128");
    struct Case {
        const char* name;
        const char* ignore_hosts;  // null: GNOME's default, localhost, 127.0.0.0/8 and ::1
        std::string url;
        std::string want_out;
    };
    const Case cases[] = {
        {"127.0.0.1", nullptr, "https://127.0.0.1/", kDirectBlock},
        {"[::1]", nullptr, "https://[::1]/", kDirectBlock},
        {"[::1] with a port", nullptr, "https://[::1]:8443/v1", kDirectBlock},
        {"localhost", nullptr, "https://localhost/", kDirectBlock},
        {"another host", nullptr, kUrl, proxied},
        {"127.0.0.1, empty list", "@as []", "https://127.0.0.1/", kDirectBlock},
        {"[::1], empty list", "@as []", "https://[::1]/", kDirectBlock},
        {"another host, empty list", "@as []", kUrl, proxied},
        {"another host, a range that holds no name", "['0.0.0.0/0', '::/0']", kUrl, proxied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ResolverHome home;
        ASSERT_TRUE(set(home, {kProxy, "mode", "'manual'"}));
        ASSERT_TRUE(set(home, {kHttps, "host", "'proxy.tesselink.test'"}));
        ASSERT_TRUE(set(home, {kHttps, "port", "3128"}));
        if (c.ignore_hosts != nullptr) {
            ASSERT_TRUE(set(home, {kProxy, "ignore-hosts", c.ignore_hosts}));
        }
        const auto run = ask_proxy(Variant::shipped, c.url, gnome_environment(home));
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out, c.want_out);
        EXPECT_EQ(run.err, "");
    }
}

TEST(GnomeProxy, APortBeyondTheSchemaIsNotUsed) {
    if (::access(kGsettings, X_OK) != 0) GTEST_SKIP() << "gsettings is not installed";
    const ResolverHome home;
    ASSERT_TRUE(set(home, {kProxy, "mode", "'manual'"}));
    ASSERT_TRUE(set(home, {kHttps, "host", "'proxy.tesselink.test'"}));
    EXPECT_FALSE(set(home, {kHttps, "port", "65536"})) << "the schema's range ends at 65535";
    const auto run = ask_proxy(Variant::shipped, kUrl, gnome_environment(home));
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(run.out, kConfigurationUnavailable);
}

TEST(GnomeProxy, WithoutGioTheSettingsAreUnavailable) {
    if (::access(kGsettings, X_OK) != 0) GTEST_SKIP() << "gsettings is not installed";
    const ResolverHome home;
    ASSERT_TRUE(set(home, {kProxy, "mode", "'none'"}));
    auto environment = gnome_environment(home);
    environment.push_back("TESSELINK_RESOLVER_TEST_LOG=" + (home.path() / "log").string());
    const auto present = ask_proxy(Variant::test, kUrl, environment);
    EXPECT_EQ(present.out, kDirectBlock);
    EXPECT_EQ(Tesselink::Testing::read_file(home.path() / "log"),
              "load libgio-2.0.so.0\nopen 0\nmapped libgio-2.0.so.0\n")
        << "GIO cannot be unloaded, but its handle is closed before the reply";

    environment.push_back("TESSELINK_RESOLVER_TEST_REFUSE=libgio-2.0.so.0");
    const auto absent = ask_proxy(Variant::test, kUrl, environment);
    EXPECT_EQ(absent.exit_code, 3);
    EXPECT_EQ(absent.out, kConfigurationUnavailable);
    EXPECT_EQ(absent.err, "");
}

}  // namespace
}  // namespace Tesselink::Linux::Resolver
