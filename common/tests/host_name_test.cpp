#include "common/host_name.h"

#include <gtest/gtest.h>

#include <string>

namespace Tesselink::Linux {
namespace {

TEST(HostName, AcceptsNamesAndLiteralsAndRefusesTheRest) {
    const std::string label63(63, 'a');
    const std::string name253 =
        label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    struct Case {
        const char* name;
        std::string text;
        bool want;
    };
    const Case cases[] = {
        {"plain", "proxy.example.org", true},
        {"one label", "localhost", true},
        {"capitals and digits", "Proxy-2.Example.ORG", true},
        {"trailing dot", "proxy.example.org.", true},
        {"ipv4", "192.0.2.1", true},
        {"ipv6", "2001:db8::1", true},
        {"ipv6 loopback", "::1", true},
        {"63-byte label", label63 + ".org", true},
        {"253 bytes", name253, true},
        {"254 bytes", name253 + "b", false},
        {"64-byte label", label63 + "a.org", false},
        {"empty", "", false},
        {"two dots", "a..b", false},
        {"two trailing dots", "a..", false},
        {"leading dot", ".a", false},
        {"lone dot", ".", false},
        {"leading hyphen", "-a.org", false},
        {"trailing hyphen", "a.org-", false},
        {"hyphen before dot", "a-.org", true},
        {"underscore", "a_b.org", false},
        {"space", "a b", false},
        {"port", "a.org:80", false},
        {"bracketed ipv6", "[::1]", false},
        {"non-ascii", "\xe4\xbe\x8b.org", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(valid_host_name(c.text.c_str()), c.want);
    }
    EXPECT_FALSE(valid_host_name(nullptr));
}

}  // namespace
}  // namespace Tesselink::Linux
