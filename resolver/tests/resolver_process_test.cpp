// The real program asked questions through its command line: argument checks,
// address blocks, and proxy decisions from the environment, each row the exact
// exit code and reply, and nothing on standard error.

#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/mount.h>

#include <string>
#include <vector>

#include "resolver/reply_blocks.h"
#include "resolver/tests/resolver_support.h"
#include "tests/support/disk_faults.h"

namespace Tesselink::Linux::Resolver {
namespace {

using namespace Testing;

const std::string kLoopbackLine = "4|443|0|7f000001\n";
// The IPv6 loopback ::1 written out in full: 16 bytes as 32 hex digits, without colons or
// shortening.
const std::string kIpv6LoopbackDigits = "00000000000000000000000000000001";

// Each line passed in must bring its own newline, because only the header and the closing dot are
// added here. One loopback line gives "PIR1\n4|443|0|7f000001\n.\n".
std::string address_reply(const std::string& lines) {
    return "PIR1\n" + lines + ".\n";
}

// Unlike address_reply, this adds the newline after each entry itself, so entries are passed bare
// and their order is the order in the block.
std::string proxy_reply(const std::vector<std::string>& entries) {
    std::string block = "PIP1\n";
    for (const auto& entry : entries) block += entry + "\n";
    return block + ".\n";
}

// What getaddrinfo answers in this process, as the program must write it.
std::string resolved_here(const std::string& host, int port) {
    addrinfo hints{};
    // The port is passed as digits, and this flag keeps getaddrinfo from looking it up as a
    // service name.
    hints.ai_flags = AI_NUMERICSERV;
    // Fixing the socket type and protocol gives one result per address; left open, the same
    // address could come back once for each socket type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    // A failed lookup gives an empty string, which is also the output expected of a program that
    // could not resolve the name. The result list is not set in that case, so there is nothing to
    // free.
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &results) != 0) return {};
    // The block must be built before the list is freed. It is formatted by the function from
    // reply_blocks.h, so the comparison is about which addresses were found and in what order, not
    // about the text format, which the literal rows check.
    const auto block = address_block(results, port);
    ::freeaddrinfo(results);
    return block.value_or("");
}

struct ArgumentCase {
    const char* name;
    std::vector<std::string> entries;  // after the program path; "{parent}" is this process
    int want_exit;
    std::string want_out;
};

// The rows share one home and differ only in their command line. The expected standard error is
// empty for refusals too, so a caller learns of them through the exit code alone.
void expect_runs(const std::vector<ArgumentCase>& cases, const ResolverHome& home) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = ask(Variant::shipped, c.entries, home.environment());
        EXPECT_EQ(run.exit_code, c.want_exit);
        EXPECT_EQ(run.out, c.want_out);
        EXPECT_EQ(run.err, "");
    }
}

TEST(ResolverProgram, ChecksItsArgumentsBeforeAnswering) {
    const ResolverHome home;
    const std::string label64(64, 'a');
    // Each label stays within the 63 bytes DNS allows, so only the total can be at fault: 63 + 63
    // + 63 + 62 letters and 3 dots make 254, one more than the 253 a name may have in text form.
    const std::string name254 = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                std::string(63, 'c') + "." + std::string(62, 'd');
    const std::string long_url = "https://localhost/" + std::string(4096 - 18, 'p');
    const std::string online = kOnlineHost;
    // The two configured hosts are not interchangeable: in proxy mode a URL on the unified host is
    // answered, on port 443 or with no port, while one on the recognition host is refused.
    const std::string unified = kUnifiedHost;
    const std::string direct = kDirectBlock;
    // A refusal is code 64 with no output. Rows come in pairs around a limit: port 65535 passes
    // and 65536 does not, display port 6000 passes and 5999 does not, and parent 2147483648 is one
    // above the largest int. Loopback may use other ports, while the configured hosts are refused
    // on 8443 and 80. In proxy mode the port belongs in the URL, and the port entry has to be 0.
    const std::vector<ArgumentCase> cases = {
        {"loopback literal", {"--resolve-v1", "127.0.0.1", "443"}, 0, address_reply(kLoopbackLine)},
        {"loopback any port",
         {"--resolve-v1", "127.0.0.1", "8080"},
         0,
         address_reply("4|8080|0|7f000001\n")},
        {"capital localhost", {"--resolve-v1", "LOCALHOST", "8080"}, 64, ""},
        {"other name in resolve mode", {"--resolve-v1", "example.org", "443"}, 64, ""},
        {"ipv6 literal in resolve mode", {"--resolve-v1", "::1", "443"}, 64, ""},
        {"online host on 8443", {"--resolve-v1", online, "8443"}, 64, ""},
        {"unified host on 80", {"--resolve-v1", unified, "80"}, 64, ""},
        {"empty host", {"--resolve-v1", "", "443"}, 64, ""},
        {"display port 5999", {"--resolve-display-v1", "127.0.0.1", "5999"}, 64, ""},
        {"display port 6000",
         {"--resolve-display-v1", "127.0.0.1", "6000"},
         0,
         address_reply("4|6000|0|7f000001\n")},
        {"ipv6 literal",
         {"--resolve-proxy-v1", "::1", "443"},
         0,
         address_reply("6|443|0|" + kIpv6LoopbackDigits + "\n")},
        {"two dots", {"--resolve-proxy-v1", "a..b", "80"}, 64, ""},
        {"leading hyphen", {"--resolve-proxy-v1", "-a.test", "80"}, 64, ""},
        {"trailing hyphen", {"--resolve-proxy-v1", "a.test-", "80"}, 64, ""},
        {"64-byte label", {"--resolve-proxy-v1", label64 + ".test", "80"}, 64, ""},
        {"254 bytes", {"--resolve-proxy-v1", name254, "80"}, 64, ""},
        {"display host checked", {"--resolve-display-v1", "a b", "6000"}, 64, ""},
        {"port with letters", {"--resolve-v1", "127.0.0.1", "8x"}, 64, ""},
        {"lone sign", {"--resolve-v1", "127.0.0.1", "+"}, 64, ""},
        {"empty port", {"--resolve-v1", "127.0.0.1", ""}, 64, ""},
        {"port 0", {"--resolve-v1", "127.0.0.1", "0"}, 64, ""},
        {"port 65536", {"--resolve-v1", "127.0.0.1", "65536"}, 64, ""},
        {"port 65535",
         {"--resolve-v1", "127.0.0.1", "65535"},
         0,
         address_reply("4|65535|0|7f000001\n")},
        {"huge port", {"--resolve-v1", "127.0.0.1", "99999999999999999999"}, 64, ""},
        {"three entries", {"--resolve-v1", "127.0.0.1", "443", "{parent}", "extra"}, 64, ""},
        {"two entries", {"--resolve-v1", "127.0.0.1"}, 64, ""},
        {"unknown mode", {"--resolve-v2", "127.0.0.1", "443"}, 64, ""},
        {"parent 0", {"--resolve-v1", "127.0.0.1", "443", "0"}, 64, ""},
        {"parent text", {"--resolve-v1", "127.0.0.1", "443", "me"}, 64, ""},
        {"parent beyond int", {"--resolve-v1", "127.0.0.1", "443", "2147483648"}, 64, ""},
        {"proxy url with port and path",
         {"--proxy-v1", "https://localhost:8443/v1/x", "0"},
         0,
         direct},
        {"proxy url with port entry 443",
         {"--proxy-v1", "https://localhost:8443/v1/x", "443"},
         64,
         ""},
        {"proxy loopback literal", {"--proxy-v1", "https://127.0.0.1/", "0"}, 0, direct},
        {"proxy http url", {"--proxy-v1", "http://localhost/", "0"}, 64, ""},
        {"proxy user part", {"--proxy-v1", "https://me@localhost/", "0"}, 64, ""},
        {"proxy at sign in path", {"--proxy-v1", "https://localhost/a@b", "0"}, 0, direct},
        {"proxy fragment", {"--proxy-v1", "https://localhost/#top", "0"}, 64, ""},
        {"proxy space", {"--proxy-v1", "https://localhost/a b", "0"}, 64, ""},
        {"proxy 4096 bytes", {"--proxy-v1", long_url, "0"}, 0, direct},
        {"proxy 4097 bytes", {"--proxy-v1", long_url + "p", "0"}, 64, ""},
        {"proxy recognition host", {"--proxy-v1", "https://" + online + "/", "0"}, 64, ""},
        {"proxy unified host", {"--proxy-v1", "https://" + unified + "/v1", "0"}, 0, direct},
        {"proxy unified host on 443",
         {"--proxy-v1", "https://" + unified + ":443/", "0"},
         0,
         direct},
        {"proxy unified host on 8443",
         {"--proxy-v1", "https://" + unified + ":8443/", "0"},
         64,
         ""},
        {"proxy other host", {"--proxy-v1", "https://example.org/", "0"}, 64, ""},
        {"proxy empty port", {"--proxy-v1", "https://localhost:/", "0"}, 64, ""},
        {"proxy port 65536", {"--proxy-v1", "https://localhost:65536/", "0"}, 64, ""},
    };
    expect_runs(cases, home);
}

// The configured names are refused with 64 here, though the resolve rows on port 443 succeed in
// the hosts-file test below. Loopback needs no configuration and still answers.
TEST(ResolverProgram, WithoutConfiguredHostsAnswersLoopbackOnly) {
    const ResolverHome home(false);
    const std::vector<ArgumentCase> cases = {
        {"online host", {"--resolve-v1", kOnlineHost, "443"}, 64, ""},
        {"unified host", {"--resolve-v1", kUnifiedHost, "443"}, 64, ""},
        {"empty host", {"--resolve-v1", "", "443"}, 64, ""},
        {"proxy on the unified host",
         {"--proxy-v1", std::string("https://") + kUnifiedHost, "0"},
         64,
         ""},
        {"proxy on an empty host", {"--proxy-v1", "https://:443/", "0"}, 64, ""},
        {"loopback", {"--resolve-v1", "127.0.0.1", "443"}, 0, address_reply(kLoopbackLine)},
    };
    expect_runs(cases, home);
}

// Names resolved from a hosts file of the test's own, in a mount namespace of
// its own, so that no question leaves the machine.
class PrivateHosts : public ::testing::Test {
protected:
    void SetUp() override {
        // This has to come first: the bind mounts below would otherwise change /etc for the whole
        // machine. Programs started later inherit the mount namespace and so see the same files.
        // Where it cannot be set up, the test is skipped rather than failed.
        if (const auto why = Tesselink::Testing::enter_private_mounts(); !why.empty()) {
            GTEST_SKIP() << "no private /etc/hosts: " << why;
        }
        const auto hosts = files_.path() / "hosts";
        const auto nsswitch = files_.path() / "nsswitch.conf";
        ASSERT_TRUE(Tesselink::Testing::write_file(
            hosts, std::string("127.0.0.1 localhost\n::1 localhost\n127.0.0.2 ") + kOnlineHost +
                       "\n127.0.0.3 " + kUnifiedHost +
                       "\n127.0.0.4 display.tesselink.test\n127.0.0.5 proxy-1.tesselink.test\n"));
        // Naming only "files" as the source keeps a name missing from the hosts file from being
        // asked of a DNS server.
        ASSERT_TRUE(Tesselink::Testing::write_file(nsswitch, "hosts: files\n"));
        // The sources must exist by now, since a bind mount needs both a source and a target.
        bind(hosts, "/etc/hosts");
        bind(nsswitch, "/etc/nsswitch.conf");
    }
    // The skip leaves only this function, so SetUp goes on to its next line. The test is marked as
    // skipped all the same, and its body does not run.
    void bind(const std::filesystem::path& from, const char* onto) {
        if (::mount(from.c_str(), onto, nullptr, MS_BIND, nullptr) != 0) {
            GTEST_SKIP() << "cannot bind over " << onto;
        }
    }
    Tesselink::Testing::TempDir files_{"resolver-hosts"};
};

TEST_F(PrivateHosts, ResolvesConfiguredAndDisplayNames) {
    const ResolverHome home;
    // The localhost row takes its expected reply from a lookup in this process, because the order
    // of the IPv4 and IPv6 results is up to the system. The last row is a well-formed name that no
    // line lists, so it ends with 2, a failed lookup, and not with 64.
    const std::vector<ArgumentCase> cases = {
        {"online host on 443",
         {"--resolve-v1", kOnlineHost, "443"},
         0,
         address_reply("4|443|0|7f000002\n")},
        {"unified host on 443",
         {"--resolve-v1", kUnifiedHost, "443"},
         0,
         address_reply("4|443|0|7f000003\n")},
        {"display name",
         {"--resolve-display-v1", "display.tesselink.test", "6001"},
         0,
         address_reply("4|6001|0|7f000004\n")},
        {"hyphenated proxy name",
         {"--resolve-proxy-v1", "proxy-1.tesselink.test", "3128"},
         0,
         address_reply("4|3128|0|7f000005\n")},
        {"localhost", {"--resolve-v1", "localhost", "8080"}, 0, resolved_here("localhost", 8080)},
        {"unknown name", {"--resolve-proxy-v1", "nowhere.tesselink.test", "3128"}, 2, ""},
    };
    expect_runs(cases, home);
    // Kept out of the table because the exit code is not fixed: whether a hosts file entry matches
    // a name with a trailing dot is up to the system's resolver.
    const auto trailing =
        ask(Variant::shipped, {"--resolve-proxy-v1", "proxy-1.tesselink.test.", "3128"},
            home.environment());
    EXPECT_NE(trailing.exit_code, 64) << "a single trailing dot is a valid name";
    // Holds in both cases: the same address block if the lookup works, or an empty string on both
    // sides if it fails.
    EXPECT_EQ(trailing.out, resolved_here("proxy-1.tesselink.test.", 3128));
    EXPECT_EQ(trailing.err, "");
}

// One row of a proxy question: the variables to set, the URL asked about, and the exact outcome.
// The environment varies here, where ArgumentCase varies the command line.
struct EnvironmentCase {
    const char* name;
    std::vector<std::string> environment;
    std::string url;
    int want_exit;
    std::string want_out;
};

void expect_proxy_runs(const std::vector<EnvironmentCase>& cases,
                       Variant variant = Variant::shipped) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created inside the loop, so each row starts from a fresh home and no settings carry over
        // from the row before.
        const ResolverHome home;
        const auto run = ask_proxy(variant, c.url, home.environment(c.environment));
        EXPECT_EQ(run.exit_code, c.want_exit);
        EXPECT_EQ(run.out, c.want_out);
        EXPECT_EQ(run.err, "");
    }
}

TEST(ResolverProgram, DecidesTheProxyFromTheEnvironment) {
    const std::string url = "https://localhost:8443/v1";
    // "*," is 2 bytes, so the list is 32769 bytes long. Its leading star would match the host if
    // the list were read; the row expects the proxy instead, which shows that a list of this
    // length exempts nothing.
    const std::string long_list = "*," + std::string(32769 - 2, 'x');
    const std::string proxy = "http://proxy.test:3128";
    const std::vector<EnvironmentCase> cases = {
        {"nothing", {}, url, 0, kDirectBlock},
        {"no_proxy star", {"no_proxy=*", "https_proxy=" + proxy}, url, 0, kDirectBlock},
        {"NO_PROXY names the host",
         {"NO_PROXY=localhost", "https_proxy=" + proxy},
         url,
         0,
         kDirectBlock},
        {"empty no_proxy hides NO_PROXY",
         {"no_proxy=", "NO_PROXY=localhost", "https_proxy=" + proxy},
         url,
         0,
         proxy_reply({proxy})},
        {"upper case beside an empty lower case",
         {"https_proxy=", "HTTPS_PROXY=http://upper.test:1"},
         url,
         0,
         proxy_reply({"http://upper.test:1"})},
        {"https before all and http",
         {"HTTP_PROXY=http://h.test:1", "all_proxy=socks5://a.test:2", "https_proxy=" + proxy},
         url,
         0,
         proxy_reply({proxy})},
        {"all_proxy before http",
         {"HTTP_PROXY=http://h.test:1", "ALL_PROXY=socks5://a.test:2"},
         url,
         0,
         proxy_reply({"socks5://a.test:2"})},
        {"http_proxy last",
         {"HTTP_PROXY=http://h.test:1"},
         url,
         0,
         proxy_reply({"http://h.test:1"})},
        {"host and port without scheme",
         {"https_proxy=proxy.test:3128"},
         url,
         0,
         proxy_reply({"proxy.test:3128"})},
        {"pac location",
         {"https_proxy=pac+file:///nonexistent/proxy.pac"},
         url,
         3,
         kPacUnavailable},
        {"4097 bytes",
         {"https_proxy=http://" + std::string(4097 - 7, 'p')},
         url,
         3,
         kConfigurationUnavailable},
        {"entry over 2048 bytes", {"https_proxy=http://" + std::string(2049 - 7, 'p')}, url, 3, ""},
        {"entry of 2048 bytes",
         {"https_proxy=http://" + std::string(2048 - 7, 'p')},
         url,
         0,
         proxy_reply({"http://" + std::string(2048 - 7, 'p')})},
        {"blank in the value", {"https_proxy=http://proxy.test 3128"}, url, 3, ""},
        {"control byte in the value", {"https_proxy=http://proxy.test\x01:3128"}, url, 3, ""},
        {"leading dot, blanks and port",
         {"no_proxy=other.test; .LocalHost:8443 ,", "https_proxy=" + proxy},
         url,
         0,
         kDirectBlock},
        {"domain below an item",
         {"no_proxy=.tesselink.test", "https_proxy=" + proxy},
         std::string("https://") + kUnifiedHost + "/",
         0,
         kDirectBlock},
        {"same ending is not a domain",
         {"no_proxy=host", "https_proxy=" + proxy},
         url,
         0,
         proxy_reply({proxy})},
        {"list of 32769 bytes",
         {"no_proxy=" + long_list, "https_proxy=" + proxy},
         url,
         0,
         proxy_reply({proxy})},
        {"loopback literal",
         {"no_proxy=127.0.0.1", "https_proxy=" + proxy},
         "https://127.0.0.1/",
         0,
         kDirectBlock},
        {"unknown desktop", {"XDG_CURRENT_DESKTOP=XFCE"}, url, 3, kConfigurationUnavailable},
        {"proxy variable before the desktop",
         {"XDG_CURRENT_DESKTOP=XFCE", "https_proxy=" + proxy},
         url,
         0,
         proxy_reply({proxy})},
    };
    expect_proxy_runs(cases);
}

TEST(ResolverProgram, ChoosesTheDesktopsSettings) {
    // GIO refused: a GNOME choice shows as configuration_unavailable, while a
    // KDE choice reads the files (none here: direct).
    const std::vector<std::string> no_gio = {"TESSELINK_RESOLVER_TEST_REFUSE=libgio-2.0.so.0",
                                             "XDG_CONFIG_HOME={home}/config",
                                             "XDG_CONFIG_DIRS={home}/system"};
    // Puts the shared variables in front of the row's own. Taking the row's list by value lets it
    // be extended in place and returned.
    auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.begin(), no_gio.begin(), no_gio.end());
        return extra;
    };
    const std::string url = "https://localhost/";
    // Because GIO is refused, the two outcomes tell the choices apart: code 3 means the GNOME way
    // was taken, 0 with a direct block that it was not. XDG_CURRENT_DESKTOP is a list split at
    // colons, so GNOME counts in second place too, and it wins over KDE_FULL_SESSION. A proxy
    // variable settles the answer before the desktop matters, so its row succeeds even without
    // GIO.
    const std::vector<EnvironmentCase> cases = {
        {"GNOME second of two", with({"XDG_CURRENT_DESKTOP=ubuntu:GNOME"}), url, 3,
         kConfigurationUnavailable},
        {"Unity", with({"XDG_CURRENT_DESKTOP=Unity"}), url, 3, kConfigurationUnavailable},
        {"KDE", with({"XDG_CURRENT_DESKTOP=KDE"}), url, 0, kDirectBlock},
        {"KDE_FULL_SESSION alone", with({"KDE_FULL_SESSION=true"}), url, 0, kDirectBlock},
        {"GNOME before KDE_FULL_SESSION", with({"XDG_CURRENT_DESKTOP=GNOME", "KDE_FULL_SESSION=1"}),
         url, 3, kConfigurationUnavailable},
        {"no desktop", with({}), url, 0, kDirectBlock},
        {"environment proxy without GIO",
         with({"XDG_CURRENT_DESKTOP=GNOME", "https_proxy=http://p.test:1"}), url, 0,
         proxy_reply({"http://p.test:1"})},
    };
    // This table runs against Variant::test, while the other tests in this file ask
    // Variant::shipped.
    expect_proxy_runs(cases, Variant::test);
}

}  // namespace
}  // namespace Tesselink::Linux::Resolver
