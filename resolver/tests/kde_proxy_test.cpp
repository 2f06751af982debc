// KDE's proxy settings: "kioslaverc" trees written below a temporary home and
// read by the real program.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resolver/kde_proxy.h"
#include "resolver/tests/resolver_support.h"

namespace Tesselink::Linux::Resolver {
namespace {

using namespace Testing;

struct File {
    std::string path;  // below the home; a path ending in "/" is made a directory
    std::string text;
};

std::string proxy_reply(const std::string& entry) {
    return "PIP1\n" + entry + "\n.\n";
}

std::string settings(const std::string& lines) {
    return "[Proxy Settings]\n" + lines;
}

TEST(KdeProxy, MergesTheTreesAndDecides) {
    const std::vector<std::string> dirs = {"XDG_CONFIG_HOME={home}/user",
                                           "XDG_CONFIG_DIRS={home}/a:{home}/b"};
    struct Case {
        const char* name;
        std::vector<File> files;
        std::vector<std::string> environment;  // besides KDE_FULL_SESSION
        int want_exit;
        std::string want_out;
    };
    const std::vector<Case> cases = {
        {"no file anywhere", {}, dirs, 0, kDirectBlock},
        {"relative XDG_CONFIG_HOME falls back to HOME",
         {{"rel/kioslaverc", settings("ProxyType=3\n")},
          {".config/kioslaverc", settings("ProxyType=1\nhttpsProxy=http://home.test 8080\n")}},
         {"XDG_CONFIG_HOME=rel", "XDG_CONFIG_DIRS={home}/none"},
         0,
         proxy_reply("http://home.test:8080")},
        {"empty and relative dirs are passed over",
         {{"a/kioslaverc", settings("ProxyType=1\nhttpProxy=http://a.test 1\n")},
          {"b/kioslaverc", settings("httpsProxy=http://b.test 2\n")}},
         {"XDG_CONFIG_HOME={home}/user", "XDG_CONFIG_DIRS=:rel:{home}/a::{home}/b"},
         0,
         proxy_reply("http://b.test:2")},
        {"user file wins",
         {{"user/kioslaverc", settings("httpsProxy=http://user.test 1\n")},
          {"a/kioslaverc", settings("ProxyType=1\nhttpsProxy=http://system.test 2\n")}},
         dirs,
         0,
         proxy_reply("http://user.test:1")},
        {"immutable marker",
         {{"user/kioslaverc", settings("ProxyType=1\nhttpProxy[$i]=http://i.test 3\n")}},
         dirs,
         0,
         proxy_reply("http://i.test:3")},
        {"another suffix",
         {{"user/kioslaverc", settings("ProxyType=1\nhttpProxy[en]=http://i.test 3\n")}},
         dirs,
         3,
         kConfigurationUnavailable},
        {"other groups are not read",
         {{"user/kioslaverc", "[Other]\nProxyType=3\nx[en]=1\n" + settings("ProxyType=0\n")}},
         dirs,
         0,
         kDirectBlock},
        {"blank https falls to http",
         {{"user/kioslaverc",
           settings("ProxyType=1\nhttpsProxy=\nhttpProxy=http://h.test 8080\n")}},
         dirs,
         0,
         proxy_reply("http://h.test:8080")},
        {"socks last",
         {{"user/kioslaverc", settings("ProxyType=1\nsocksProxy=socks://s.test 1080\n")}},
         dirs,
         0,
         proxy_reply("socks://s.test:1080")},
        {"manual without any proxy",
         {{"user/kioslaverc", settings("ProxyType=1\n")}},
         dirs,
         0,
         kDirectBlock},
        {"exception matches",
         {{"user/kioslaverc",
           settings("ProxyType=1\nNoProxyFor=a.test,localhost\nhttpsProxy=http://p.test 1\n")}},
         dirs,
         0,
         kDirectBlock},
        {"exception does not match",
         {{"user/kioslaverc",
           settings("ProxyType=1\nNoProxyFor=a.test\nhttpsProxy=http://p.test 1\n")}},
         dirs,
         0,
         proxy_reply("http://p.test:1")},
        {"reversed, not listed",
         {{"user/kioslaverc", settings("ProxyType=1\nReversedException=true\nNoProxyFor=a.test\n"
                                       "httpsProxy=http://p.test 1\n")}},
         dirs,
         0,
         kDirectBlock},
        {"reversed, listed",
         {{"user/kioslaverc",
           settings("ProxyType=1\nReversedException=true\nNoProxyFor=a.test,localhost\n"
                    "httpsProxy=http://p.test 1\n")}},
         dirs,
         0,
         proxy_reply("http://p.test:1")},
        {"reversed only when exactly true",
         {{"user/kioslaverc", settings("ProxyType=1\nReversedException=True\nNoProxyFor=a.test\n"
                                       "httpsProxy=http://p.test 1\n")}},
         dirs,
         0,
         proxy_reply("http://p.test:1")},
        {"pac text in a proxy entry",
         {{"user/kioslaverc", settings("ProxyType=1\nhttpsProxy=pac+file:///nonexistent.pac\n")}},
         dirs,
         3,
         kPacUnavailable},
        {"script",
         {{"user/kioslaverc", settings("ProxyType=2\nProxy Config Script=file:///none.pac\n")}},
         dirs,
         3,
         kPacUnavailable},
        {"script empty",
         {{"user/kioslaverc", settings("ProxyType=2\nProxy Config Script=\n")}},
         dirs,
         3,
         kConfigurationUnavailable},
        {"type 3",
         {{"user/kioslaverc", settings("ProxyType=3\n")}},
         dirs,
         3,
         kConfigurationUnavailable},
        {"type 4",
         {{"user/kioslaverc", settings("ProxyType=4\nhttpsProxy=http://p.test 1\n")}},
         dirs,
         0,
         kDirectBlock},
        {"type 7",
         {{"user/kioslaverc", settings("ProxyType=7\n")}},
         dirs,
         3,
         kConfigurationUnavailable},
        {"a directory named kioslaverc",
         {{"user/kioslaverc/", ""}},
         dirs,
         3,
         kConfigurationUnavailable},
        {"a system file that cannot be parsed",
         {{"b/kioslaverc", std::string("[Proxy Settings]\nProxyType=\xff\n")}},
         dirs,
         3,
         kConfigurationUnavailable},
        {"no user directory",
         {},
         {"HOME=rel", "XDG_CONFIG_HOME=rel"},
         3,
         kConfigurationUnavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ResolverHome home;
        for (const auto& file : c.files) {
            const auto path = home.path() / file.path;
            if (file.path.ends_with("/")) {
                std::filesystem::create_directories(path);
            } else {
                ASSERT_TRUE(Tesselink::Testing::write_file(path, file.text));
            }
        }
        std::vector<std::string> environment = {"KDE_FULL_SESSION=true"};
        environment.insert(environment.end(), c.environment.begin(), c.environment.end());
        const auto run =
            ask_proxy(Variant::shipped, "https://localhost/", home.environment(environment));
        EXPECT_EQ(run.exit_code, c.want_exit);
        EXPECT_EQ(run.out, c.want_out);
        EXPECT_EQ(run.err, "");
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Resolver
