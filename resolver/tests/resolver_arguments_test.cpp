#include "resolver/resolver_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tesselink::Linux::Resolver {
namespace {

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

TEST(ResolverArguments, AnEmptyServiceHostMatchesNothing) {
    const SpeechServiceHosts none;
    EXPECT_FALSE(check({"--resolve-v1", "", "443", "7"}, none));
    EXPECT_FALSE(check({"--proxy-v1", "https://:443/", "0", "7"}, none));
    EXPECT_FALSE(check({"--proxy-v1", "https:///", "0", "7"}, none));
    const auto loopback = check({"--resolve-v1", "localhost", "443", "7"}, none);
    ASSERT_TRUE(loopback);
    EXPECT_FALSE(loopback->service_host);
}

TEST(ResolverArguments, NullEntriesAreRefused) {
    const char* argv[] = {"r", "--resolve-v1", nullptr, "443", "7", nullptr};
    EXPECT_FALSE(check_arguments(5, argv, {}));
    EXPECT_FALSE(check_arguments(5, nullptr, {}));
}

}  // namespace
}  // namespace Tesselink::Linux::Resolver
