#include "speech/polish_wait_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "speech/usage_event.h"
#include "tests/peers/service_peer.h"
#include "tests/support/private_runtime_dir.h"

namespace Tesselink::Vemo {
namespace {

using Peers::ServicePeer;

void set_disabled(const char* value) {
    if (value == nullptr)
        ::unsetenv(kVemoDisabledVariable);
    else
        ::setenv(kVemoDisabledVariable, value, 1);
}

// The process-wide queue lives until exit, so these cases need a process whose
// queue does not exist yet: ctest gives every case one of its own.
class PolishWaitReport : public ::testing::Test {
protected:
    void SetUp() override {
        if (polish_wait_queue_created())
            GTEST_SKIP() << "an earlier case in this process created the queue";
    }
    void TearDown() override { set_disabled(nullptr); }
};

TEST_F(PolishWaitReport, ExactlyOneDisablesAndOtherValuesDoNot) {
    const Testing::PrivateRuntimeDir runtime;
    const ServicePeer peer({runtime.path()});
    ASSERT_TRUE(peer.started());

    set_disabled("1");
    report_native_asr_polish_wait_duration(1500);
    EXPECT_FALSE(polish_wait_queue_created());
    set_disabled(nullptr);
    report_native_asr_polish_wait_duration(-1);
    EXPECT_FALSE(polish_wait_queue_created());

    struct Case {
        const char* value;  // of TESSELINK_VEMO_DISABLED; null: unset
        std::int64_t milliseconds;
    };
    const Case cases[] = {{"true", 1500}, {"01", 2000}, {"", 0}, {nullptr, 250}};
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        set_disabled(c.value);
        report_native_asr_polish_wait_duration(c.milliseconds);
        EXPECT_TRUE(polish_wait_queue_created());
        // Waiting for each message leaves the queue's thread idle before the next
        // report, so no report meets its lock.
        const auto messages = peer.wait_for_messages(++sent);
        ASSERT_TRUE(messages);
        EXPECT_EQ(messages->back().bytes,
                  "VEMO_EVENT:" + asr_polish_duration_event(c.milliseconds));
    }
    set_disabled("1");
    report_native_asr_polish_wait_duration(3000);
    EXPECT_FALSE(peer.wait_for_messages(sent + 1, std::chrono::milliseconds(300)));
    EXPECT_EQ(peer.messages().size(), sent);
}

TEST_F(PolishWaitReport, QuickReportsWithoutAServiceNeverBlockTheirCaller) {
    const Testing::PrivateRuntimeDir runtime;
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 65; ++i) report_native_asr_polish_wait_duration(i);
    // Queued, not sent: the caller does no socket work of its own.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    EXPECT_TRUE(polish_wait_queue_created());
}

}  // namespace
}  // namespace Tesselink::Vemo
