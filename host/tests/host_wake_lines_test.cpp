/*
 * Checks that a wake does two things: it posts its line to the server's queue and leaves a mark
 * that take_owed() reads and clears. The tests run on one thread, so lines posted before run()
 * wait in the queue until run() hands them to the last handler. That handler must call
 * request_stop() for run() to return.
 */
#include "host/host_wake_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/native_line_server.h"
#include "common/utf8.h"
#include "engine/native_cloud_candidates.h"
#include "host/tests/health_test_loop.h"

namespace Tesselink::Linux {
namespace {

class HostWakeLinesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.start()); }

    // Declared before server_, so it is constructed first and destroyed last.
    Testing::ScopedRuntimeDirectory runtime_;
    NativeLineServer server_{
        NativeLineServer::Options{"tesselink_wake_lines_test", "", 0x20004, 256, 0, true}};
};

TEST_F(HostWakeLinesTest, WakeRefusedByAFullQueueIsOwedOnce) {
    HostWakeLines lines(server_);
    const auto wake = lines.notifier(kModelResultsLine);
    // Nothing drains the queue before run(), so 32 posts succeed, the 33rd is refused, and the
    // wake below meets a full queue.
    int queued = 0;
    while (server_.post(u"FILLER")) ++queued;
    ASSERT_EQ(queued, 32);

    wake();
    EXPECT_TRUE(lines.take_owed());
    EXPECT_FALSE(lines.take_owed());
}

TEST_F(HostWakeLinesTest, PostedWakesReachTheLoopAndAreOwedUntilTaken) {
    HostWakeLines lines(server_);
    const auto model_results = lines.notifier(kModelResultsLine);
    const auto cloud = lines.notifier(kNativeCloudReady);
    const auto again = lines.notifier(kModelResultsLine);
    EXPECT_FALSE(lines.take_owed());
    model_results();
    cloud();
    again();

    std::vector<std::string> posted;
    const bool ran =
        server_.run(NativeLineServer::Handlers{{}, {}, {}, {}, [&](std::u16string_view line) {
                                                   posted.push_back(Storage::encode_utf8(line));
                                                   if (posted.size() == 3) server_.request_stop();
                                               }});
    EXPECT_TRUE(ran);
    EXPECT_EQ(posted, (std::vector<std::string>{"NATIVE_MODEL_RESULTS", "NATIVE_CLOUD_READY",
                                                "NATIVE_MODEL_RESULTS"}));
    // Delivery does not clear the mark, and three wakes over two different lines leave just one:
    // the first take returns true, the second false.
    EXPECT_TRUE(lines.take_owed());
    EXPECT_FALSE(lines.take_owed());
}

TEST_F(HostWakeLinesTest, NotifierOutlivesTheLines) {
    std::function<void()> wake;
    {
        HostWakeLines lines(server_);
        wake = lines.notifier(kModeWakeLine);
    }
    // The HostWakeLines is already destroyed here, so a notifier must not depend on it; server_ is
    // still alive to take the line.
    wake();
    std::vector<std::string> posted;
    EXPECT_TRUE(
        server_.run(NativeLineServer::Handlers{{}, {}, {}, {}, [&](std::u16string_view line) {
                                                   posted.push_back(Storage::encode_utf8(line));
                                                   server_.request_stop();
                                               }}));
    EXPECT_EQ(posted, std::vector<std::string>{"NATIVE_MODE_WAKE"});
}

}  // namespace
}  // namespace Tesselink::Linux
