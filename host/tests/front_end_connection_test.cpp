/*
 * Checks the state that one front-end connection keeps: the token from its hello, whether it is
 * ready, the capabilities granted to it and the time of its last line. The steps are separate:
 * hello() builds a reply without making the connection ready, and announcement() reads a
 * capability without granting it, so the caller follows up with set_ready() and grant(). An
 * announcement counts only if it carries the token that the hello brought.
 */
#include "host/front_end_connection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Tesselink::Linux {
namespace {

using Capability = FrontEndConnection::Capability;

// Each half prints as 16 hexadecimal digits, high half first, so {0, 7} becomes 31 zeros and a 7
// in the ready line.
constexpr Id128 kGeneration{0x1234, 0x5678};
constexpr Id128 kInstance{0, 7};
const std::string kToken = "0123456789abcdef00000000000000ff";

// Widens char by char, which is right for ASCII text alone.
std::u16string wide(std::string_view ascii) {
    return {ascii.begin(), ascii.end()};
}

TEST(FrontEndConnection, AHelloNamesItsTokenAndGetsTheReadyLine) {
    FrontEndConnection connection;
    const auto reply = connection.hello(wide("NATIVE_HELLO:1:" + kToken), kGeneration, kInstance);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, wide("NATIVE_READY:1:00000000000012340000000000005678:"
                           "00000000000000000000000000000007:" +
                           kToken));
    EXPECT_EQ(connection.token(), wide(kToken));
    EXPECT_FALSE(connection.ready());  // until the reply went out
    connection.set_ready(true);
    EXPECT_TRUE(connection.ready());
}

TEST(FrontEndConnection, RefusesABrokenHelloAndKeepsNothing) {
    struct Case {
        const char* name;
        std::string line;
    };
    const Case cases[] = {
        {"zero token", "NATIVE_HELLO:1:" + std::string(32, '0')},
        {"short token", "NATIVE_HELLO:1:" + kToken.substr(1)},
        {"long token", "NATIVE_HELLO:1:" + kToken + "0"},
        {"other version", "NATIVE_HELLO:2:" + kToken},
        {"not hexadecimal", "NATIVE_HELLO:1:0123456789abcdefg0000000000000ff"},
        {"lower half overflows", "NATIVE_HELLO:1:0000000000000000ffffffffffffffff0"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection per row, so an empty token shows that this line left nothing behind.
        FrontEndConnection connection;
        EXPECT_EQ(connection.hello(wide(c.line), kGeneration, kInstance), std::nullopt);
        EXPECT_TRUE(connection.token().empty());
    }
}

TEST(FrontEndConnection, CapabilitiesNeedTheTokenAndTwoAreAcknowledged) {
    FrontEndConnection connection;
    ASSERT_TRUE(connection.hello(wide("NATIVE_HELLO:1:" + kToken), kGeneration, kInstance));
    struct Case {
        std::string name;
        Capability capability;
        bool acknowledged;
    };
    const Case cases[] = {
        {"TYPED_COMMIT_20K:", Capability::typed_commit_20k, true},
        {"PANEL_KEY_ORDERED_1:", Capability::ordered_panel_keys, true},
        {"CANDIDATE_MODE_1:", Capability::candidate_mode, false},
        {"CANDIDATE_LETTERS_1:", Capability::candidate_letters, false},
        {"CANDIDATE_CORRECTION_1:", Capability::candidate_correction, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto announced = connection.announcement(wide(c.name + kToken));
        ASSERT_TRUE(announced.has_value());
        EXPECT_EQ(announced->capability, c.capability);
        // An empty acknowledgement means the capability is known but has no reply, unlike nullopt,
        // which refuses the line.
        EXPECT_EQ(announced->acknowledgement,
                  c.acknowledged ? wide("NATIVE_CAPS_ACK:" + c.name + kToken) : u"");
        EXPECT_FALSE(connection.has(c.capability));
        connection.grant(c.capability);
        EXPECT_TRUE(connection.has(c.capability));

        // Even with the capability granted, a missing, overlong or different token is still
        // refused.
        EXPECT_EQ(connection.announcement(wide(c.name)), std::nullopt);
        EXPECT_EQ(connection.announcement(wide(c.name + kToken + "0")), std::nullopt);
        EXPECT_EQ(connection.announcement(wide(c.name + std::string(32, 'f'))), std::nullopt);
    }
    // The token is right here, so the refusal is for the unknown name.
    EXPECT_EQ(connection.announcement(wide("TYPED_COMMIT_40K:" + kToken)), std::nullopt);
}

TEST(FrontEndConnection, AResetForgetsAllButTheLastLineTime) {
    FrontEndConnection connection;
    ASSERT_TRUE(connection.hello(wide("NATIVE_HELLO:1:" + kToken), kGeneration, kInstance));
    connection.set_ready(true);
    connection.grant(Capability::typed_commit_20k);
    connection.saw_line(42);
    connection.reset();
    EXPECT_FALSE(connection.ready());
    EXPECT_TRUE(connection.token().empty());
    EXPECT_FALSE(connection.has(Capability::typed_commit_20k));
    EXPECT_EQ(connection.last_line_ns(), 42);
}

}  // namespace
}  // namespace Tesselink::Linux
