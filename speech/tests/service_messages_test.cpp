/*
 * Checks the exact bytes that the activity and usage senders deliver to the service's socket, and
 * what they do when nobody listens, when one activity change overtakes another and when usage
 * reports are disabled. A private runtime directory comes first in each run, and where messages
 * are expected a ServicePeer is started in it before anything is sent. The texts are read back
 * through the peer, so the tests judge what arrived.
 */
#include "speech/service_messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "speech/native_asr_resources.h"
#include "speech/polish_wait_report.h"

#include "tests/peers/service_peer.h"
#include "tests/support/private_runtime_dir.h"

namespace Tesselink::Asr {
namespace {

using Peers::ServicePeer;

TEST(ServiceMessages, SendsEachMessageByteForByteOnAConnectionOfItsOwn) {
    // 2046 blanks between two braces make 2048 bytes; with the 11 of "VEMO_EVENT:" in front the
    // message has 2059, the size checked at the end.
    const std::string largest_event = "{" + std::string(2046, ' ') + "}";
    struct Case {
        const char* name;
        std::function<void()> send;
        std::string bytes;
    };
    const Case cases[] = {
        {"active", [] { send_session_activity(true); }, "ASR_SESSION_ACTIVE:1\n"},
        {"inactive", [] { send_session_activity(false); }, "ASR_SESSION_ACTIVE:0\n"},
        {"usage event", [] { send_usage_event(R"({"kind":15})"); }, R"(VEMO_EVENT:{"kind":15})"},
        {"largest usage event", [&] { send_usage_event(largest_event); },
         "VEMO_EVENT:" + largest_event},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Directory and peer are made anew for each case, so the front message cannot be left over
        // from an earlier one.
        const Testing::PrivateRuntimeDir runtime;
        const ServicePeer peer({runtime.path()});
        ASSERT_TRUE(peer.started());
        c.send();
        const auto messages = peer.wait_for_messages(1);
        ASSERT_TRUE(messages);
        EXPECT_EQ(messages->front().bytes, c.bytes);
    }
    EXPECT_EQ(kSessionActiveLine.size(), 21u);
    EXPECT_EQ(("VEMO_EVENT:" + largest_event).size(), 2059u);
}

TEST(ServiceMessages, ReturnAtOnceWhenNoServiceListens) {
    const Testing::PrivateRuntimeDir runtime;
    const auto began = std::chrono::steady_clock::now();
    send_session_activity(true);
    send_usage_event("{}");
    send_session_activity(false);
    // Each fails on a missing socket file; nothing waits for a budget.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
}

}  // namespace
}  // namespace Tesselink::Asr

namespace Tesselink::Asr {
namespace {

TEST(ServiceMessages, AnActivityChangeBeforeTheWorkerWakesSendsOnlyTheLatest) {
    const Testing::PrivateRuntimeDir runtime;
    const Peers::ServicePeer peer({runtime.path()});
    ASSERT_TRUE(peer.started());
    // A session whose join waits keeps the release worker away from the reports.
    struct HeldSession : Linux::Asr::NativeRecognitionSession {
        std::mutex mutex;
        std::condition_variable changed;
        bool let_go = false;
        void start() override {}
        bool append_audio(const char*, std::size_t) override { return false; }
        int submit_audio(const char*, std::size_t) override { return 0; }
        void finish() override {}
        void cancel() override {}
        void join() override {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return let_go; });
        }
    };
    auto session = std::make_shared<HeldSession>();
    {
        Linux::Asr::NativeAsrResources resources(send_session_activity);
        ASSERT_TRUE(resources.start([&] { return session; }));
        resources.release();
        // Both reports are made while join() still waits for let_go, so the second replaces the
        // first before either is sent.
        ASSERT_TRUE(resources.report_active(true));
        ASSERT_TRUE(resources.report_active(false));
        {
            // let_go changes under the mutex that join() waits with; otherwise the wake-up could
            // fall between its check and its wait and be lost.
            const std::lock_guard lock(session->mutex);
            session->let_go = true;
        }
        session->changed.notify_all();
        const auto messages = peer.wait_for_messages(1);
        ASSERT_TRUE(messages);
        EXPECT_EQ(messages->front().bytes, kSessionInactiveLine);
    }
    // Counted after the block has destroyed `resources`, which gives a second line the chance to
    // show up.
    EXPECT_EQ(peer.messages().size(), 1u);
}

TEST(ServiceMessages, DisabledUsageReportsLeaveTheActivityLinesAlone) {
    const Testing::PrivateRuntimeDir runtime;
    const Peers::ServicePeer peer({runtime.path()});
    ASSERT_TRUE(peer.started());
    ::setenv(Vemo::kVemoDisabledVariable, "1", 1);
    Vemo::report_native_asr_polish_wait_duration(1500);
    send_session_activity(true);
    ::unsetenv(Vemo::kVemoDisabledVariable);
    const auto messages = peer.wait_for_messages(1);
    ASSERT_TRUE(messages);
    EXPECT_EQ(messages->front().bytes, kSessionActiveLine);
    // A missing message can only be shown by waiting: none within 300 ms counts as none.
    EXPECT_FALSE(peer.wait_for_messages(2, std::chrono::milliseconds(300)));
}

}  // namespace
}  // namespace Tesselink::Asr
