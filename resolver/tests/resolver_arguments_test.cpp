/*
 * Calls check_arguments inside the test process, without starting the program, and compares what
 * it returns for accepted and refused command lines. An accepted line yields a Request whose
 * fields are then checked one by one; a refused line yields an empty optional. String entries go
 * through a small helper that puts a program name in front, while the null-pointer test builds its
 * array by hand, because a std::string cannot stand for a null entry.
 */
#include "resolver/resolver_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tesselink::Linux::Resolver {
namespace {

// Taking entries by value keeps the strings alive while argv points into them. The count includes
// the program name, so four entries are passed as 5, and no null pointer ends the array.
std::optional<Request> check(std::vector<std::string> entries, const SpeechServiceHosts& hosts) {
    std::vector<const char*> argv = {"TesselinkASRResolver"};
    for (const auto& entry : entries) argv.push_back(entry.c_str());
    return check_arguments(static_cast<int>(argv.size()), argv.data(), hosts);
}

TEST(ResolverArguments, AcceptedQuestionsCarryWhatWasAsked) {
    const SpeechServiceHosts hosts{"asr.test", "api.test"};
    const auto service = check({"--resolve-v1", "asr.test", "443", "4242"}, hosts);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->mode, Mode::resolve);
    EXPECT_TRUE(service->service_host);
    EXPECT_EQ(service->port, 443);
    EXPECT_EQ(service->parent, 4242);
    EXPECT_FALSE(runs_limited(service->mode));

    // In proxy mode the host field holds the whole URL, not the host cut out of it, and a port
    // entry of 0 is accepted.
    const auto proxy = check({"--proxy-v1", "https://api.test/v1", "0", "7"}, hosts);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->mode, Mode::proxy);
    EXPECT_EQ(proxy->host, "https://api.test/v1");
    EXPECT_EQ(proxy->port, 0);
    EXPECT_TRUE(runs_limited(proxy->mode));

    const auto display = check({"--resolve-display-v1", "api.test", "6000", "7"}, hosts);
    ASSERT_TRUE(display);
    EXPECT_TRUE(display->service_host) << "a service host is marked in every mode";
    EXPECT_EQ(display->port, 6000);
}

// With default-constructed hosts, an empty host is refused both as a plain entry and inside a URL.
// Loopback still passes, but without the service mark.
TEST(ResolverArguments, AnEmptyServiceHostMatchesNothing) {
    const SpeechServiceHosts none;
    EXPECT_FALSE(check({"--resolve-v1", "", "443", "7"}, none));
    EXPECT_FALSE(check({"--proxy-v1", "https://:443/", "0", "7"}, none));
    EXPECT_FALSE(check({"--proxy-v1", "https:///", "0", "7"}, none));
    const auto loopback = check({"--resolve-v1", "localhost", "443", "7"}, none);
    ASSERT_TRUE(loopback);
    EXPECT_FALSE(loopback->service_host);
}

TEST(ResolverArguments, NumbersAreDigitsOnly) {
    const SpeechServiceHosts hosts{"asr.test", "api.test"};
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        bool accepted;
    };
    const Case cases[] = {
        {"url port", {"--proxy-v1", "https://localhost:8443/", "0", "7"}, true},
        {"signed url port", {"--proxy-v1", "https://localhost:+8443/", "0", "7"}, false},
        {"negative url port", {"--proxy-v1", "https://localhost:-1/", "0", "7"}, false},
        {"empty url port", {"--proxy-v1", "https://localhost:/", "0", "7"}, false},
        {"signed port", {"--resolve-v1", "localhost", "+443", "7"}, false},
        {"signed parent", {"--resolve-v1", "localhost", "443", "+7"}, false},
        {"ipv6 loopback", {"--proxy-v1", "https://[::1]/", "0", "7"}, true},
        {"ipv6 loopback with a port", {"--proxy-v1", "https://[::1]:8443/x", "0", "7"}, true},
        {"ipv6 loopback with a signed port",
         {"--proxy-v1", "https://[::1]:+8443/", "0", "7"},
         false},
        {"another ipv6 address", {"--proxy-v1", "https://[::2]/", "0", "7"}, false},
        {"unclosed bracket", {"--proxy-v1", "https://[::1/", "0", "7"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(c.entries, hosts).has_value(), c.accepted);
    }
}

TEST(ResolverArguments, NullEntriesAreRefused) {
    // The count of 5 covers indexes 0 to 4, so the null at index 2 is an entry to be refused,
    // while the one at index 5 is only the usual end of the array.
    const char* argv[] = {"r", "--resolve-v1", nullptr, "443", "7", nullptr};
    EXPECT_FALSE(check_arguments(5, argv, {}));
    EXPECT_FALSE(check_arguments(5, nullptr, {}));
}

}  // namespace
}  // namespace Tesselink::Linux::Resolver
