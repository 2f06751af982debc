/*
 * Checks how CommitStager holds one pending request, numbers it, times its resends and hands out
 * reserved identifiers. Time is passed in as plain nanosecond counts, so the tests need no
 * sleeping. A request is staged, then marked delivered, which starts the resend clock, and is then
 * polled through due until it expires or clear drops it.
 */
#include "host/commit_stager.h"

#include <gtest/gtest.h>

#include <vector>

namespace Tesselink::Linux {
namespace {

constexpr std::int64_t kMs = 1'000'000;

TEST(CommitStager, StagesOneRequestAtATimeAndNumbersThemForGood) {
    CommitStager commits;
    EXPECT_FALSE(commits.pending());
    EXPECT_EQ(commits.next_revision(), 1u);
    ASSERT_TRUE(commits.stage("COMMIT_REQUEST:one"));
    EXPECT_EQ(commits.line(), "COMMIT_REQUEST:one");
    EXPECT_FALSE(commits.stage("COMMIT_REQUEST:two"));  // one is pending
    EXPECT_EQ(commits.line(), "COMMIT_REQUEST:one");
    EXPECT_EQ(commits.next_revision(), 2u);
    commits.clear();
    EXPECT_FALSE(commits.stage(""));
    EXPECT_EQ(commits.next_revision(), 2u);  // a refused line spends no revision
    ASSERT_TRUE(commits.stage("COMMIT_REQUEST:two"));
    EXPECT_EQ(commits.next_revision(), 3u);
}

TEST(CommitStager, ResendsElevenTimesWithinTheWindow) {
    CommitStager commits;
    ASSERT_TRUE(commits.stage("COMMIT_REQUEST:x"));
    commits.delivered(0);
    EXPECT_EQ(commits.next_resend_ns(), 80 * kMs);
    std::vector<std::int64_t> resent;
    std::int64_t expired = 0;
    // Polling starts before the first deadline, so an early resend would show up in the list. With
    // delivery at 0, resends fall on each multiple of 80 ms up to 880, and the twelfth multiple,
    // 960, reports expiry instead.
    for (std::int64_t t = 10 * kMs; t <= 1100 * kMs && expired == 0; t += 10 * kMs) {
        switch (commits.due(t)) {
            case CommitStager::Due::resend:
                resent.push_back(t / kMs);
                break;
            case CommitStager::Due::expired:
                expired = t / kMs;
                break;
            case CommitStager::Due::none:
                break;
        }
    }
    EXPECT_EQ(resent,
              (std::vector<std::int64_t>{80, 160, 240, 320, 400, 480, 560, 640, 720, 800, 880}));
    EXPECT_EQ(expired, 960);
}

TEST(CommitStager, NothingIsDueOnceTheRequestIsCleared) {
    CommitStager commits;
    EXPECT_EQ(commits.due(100 * kMs), CommitStager::Due::none);
    ASSERT_TRUE(commits.stage("COMMIT_REQUEST:x"));
    commits.delivered(0);
    ASSERT_EQ(commits.due(80 * kMs), CommitStager::Due::resend);
    commits.clear();
    // 2000 ms lies past both the resend times and the 960 ms expiry, so only the clear explains a
    // result of none.
    EXPECT_EQ(commits.due(2000 * kMs), CommitStager::Due::none);
    EXPECT_EQ(commits.next_resend_ns(), std::nullopt);
}

TEST(CommitStager, ReservedIdsServeOneRequest) {
    CommitStager commits;
    EXPECT_FALSE(commits.take_reserved().has_value());
    commits.reserve({{0, 1}, {0, 2}, {0, 3}});
    const auto ids = commits.take_reserved();
    ASSERT_TRUE(ids.has_value());
    // The third identifier of the set is the one for the request.
    EXPECT_EQ(ids->request, (Id128{0, 3}));
    EXPECT_FALSE(commits.take_reserved().has_value());
    commits.reserve({{0, 1}, {0, 2}, {0, 3}});
    commits.drop_reserved();
    EXPECT_FALSE(commits.take_reserved().has_value());
}

}  // namespace
}  // namespace Tesselink::Linux
