#include "speech/service_messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "tests/peers/service_peer.h"
#include "tests/support/private_runtime_dir.h"

namespace Tesselink::Asr {
namespace {

using Peers::ServicePeer;

TEST(ServiceMessages, SendsEachMessageByteForByteOnAConnectionOfItsOwn) {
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
