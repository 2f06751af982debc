#include "tests/peers/service_peer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "tests/peers/service_peer_record.h"
#include "tests/support/private_runtime_dir.h"

namespace Tesselink::Peers {
namespace {

TEST(ServicePeerRecord, TakesWholeRecordsOnly) {
    const std::string whole = ServicePeerRecord::message_record(12, "a\nb");
    EXPECT_EQ(whole, "message 12 3\na\nb\n");
    struct Case {
        const char* name;
        std::string stream;
        std::optional<std::string> bytes;
        bool bad;
        std::string left;
    };
    const Case cases[] = {
        {"whole", whole + "more", "a\nb", false, "more"},
        {"empty message", "message 5 0\n\n", "", false, ""},
        {"header only", "message 12 3\n", std::nullopt, false, "message 12 3\n"},
        {"body short", "message 12 3\na\n", std::nullopt, false, "message 12 3\na\n"},
        {"no end after the body", "message 12 1\nab", std::nullopt, true, "message 12 1\nab"},
        {"not a record", "ready /x\n", std::nullopt, true, "ready /x\n"},
        {"bad length", "message 12 x\n", std::nullopt, true, "message 12 x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stream = c.stream;
        bool bad = false;
        const auto message = ServicePeerRecord::take_message(stream, bad);
        EXPECT_EQ(message.has_value(), c.bytes.has_value());
        if (message && c.bytes) {
            EXPECT_EQ(message->bytes, *c.bytes);
        }
        EXPECT_EQ(bad, c.bad);
        EXPECT_EQ(stream, c.left);
    }
}

TEST(ServicePeer, ListensOnTheServiceEndpointOnlyForItsUser) {
    const Testing::PrivateRuntimeDir runtime;
    const ServicePeer peer({runtime.path()});
    ASSERT_TRUE(peer.started());
    struct stat status {};
    ASSERT_EQ(::stat(peer.path().c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // The first 32 hexadecimal digits of the SHA-256 of "tesselink_service".
    EXPECT_EQ(peer.path(),
              runtime.path().string() + "/tesselink/e-338c7c950ebd46055f605efeb285236d");
}

}  // namespace
}  // namespace Tesselink::Peers
