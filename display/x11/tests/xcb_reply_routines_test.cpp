/*
 * Tests the reply and wake routines at three levels. Hand-built reply bytes go straight to
 * text_property_value, without a server. The fixture's tests send real requests to an Xvfb server
 * and tell a failed resource from a lost connection. The last test drives wait_for_wake with an
 * eventfd and a signalfd of its own.
 */
#include "display/x11/xcb_reply_routines.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "display/x11/tests/xcb_test_support.h"
#include "tests/peers/x_client_double.h"
#include "tests/peers/xvfb_server.h"

namespace Tesselink::X11 {
namespace {

// A GetProperty reply as the server sends it: the 32-byte header, then the value.
std::vector<std::uint8_t> property_reply(std::uint8_t format, xcb_atom_t type,
                                         std::uint32_t bytes_after, std::uint32_t value_len,
                                         std::uint32_t length_words, std::string_view value) {
    // The stated lengths are taken from the arguments and not from `value`, so that a case can
    // claim more than the bytes hold.
    xcb_get_property_reply_t header{};
    header.response_type = 1;
    header.format = format;
    // Counts 32-bit words after the header: "hello..." is five bytes of text and three of padding,
    // 2 words.
    header.length = length_words;
    header.type = type;
    header.bytes_after = bytes_after;
    header.value_len = value_len;
    std::vector<std::uint8_t> bytes(sizeof header + value.size());
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, value.data(), value.size());
    return bytes;
}

TEST(TextPropertyValue, TakesOnlyAWholeTextOfTheAskedType) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> reply;
        std::string want;
    };
    // The 64-byte value agrees with its 16 stated words, 16 * 4 = 64, so only the check against
    // the two bytes really present rejects it. The 31-byte reply is one short of a header.
    const Case cases[] = {
        {"whole text", property_reply(8, XCB_ATOM_STRING, 0, 5, 2, "hello..."), "hello"},
        {"empty value", property_reply(8, XCB_ATOM_STRING, 0, 0, 0, ""), ""},
        {"other type", property_reply(8, XCB_ATOM_ATOM, 0, 5, 2, "hello..."), ""},
        {"format 32", property_reply(32, XCB_ATOM_STRING, 0, 2, 2, "hello..."), ""},
        {"more after it", property_reply(8, XCB_ATOM_STRING, 4, 5, 2, "hello..."), ""},
        {"value longer than the reply states",
         property_reply(8, XCB_ATOM_STRING, 0, 9, 1, "hello..."), ""},
        {"value longer than the bytes", property_reply(8, XCB_ATOM_STRING, 0, 64, 16, "hi"), ""},
        {"short header", std::vector<std::uint8_t>(31, 0), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_property_value(c.reply, XCB_ATOM_STRING), c.want);
    }
}

class Replies : public ::testing::Test {
protected:
    void SetUp() override {
        // The connection goes to DISPLAY, so the server has to run and its environment be exported
        // before connecting.
        ASSERT_TRUE(server_.start());
        server_.export_environment();
        connection_ = Testing::connect_watched(watchdog_);
        ASSERT_TRUE(connection_->is_connected());
    }
    // Members are destroyed in reverse order: the connection goes first, then the watchdog that
    // follows its interrupt, and the server last.
    Peers::XvfbServer server_;
    NativeXcbIoWatchdog watchdog_{Testing::io_deadline_ms(), nullptr};
    std::unique_ptr<NativeXcbConnection> connection_;
};

TEST_F(Replies, ReadsATextPropertyOfTheAskedType) {
    xcb_connection_t* c = connection_->connection();
    const xcb_window_t root = connection_->root();
    const std::string text = "Xft.dpi:\t96\n";
    check_request(*connection_, xcb_change_property_checked(
                                    c, XCB_PROP_MODE_REPLACE, root, XCB_ATOM_RESOURCE_MANAGER,
                                    XCB_ATOM_STRING, 8, text.size(), text.data())
                                    .sequence);
    connection_->flush_checked();
    EXPECT_EQ(read_text_property(*connection_, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING),
              text);
    // For another type the server answers with the actual type and no value, which reads as empty
    // and not as an error.
    const xcb_atom_t utf8 = connection_->intern_atom("UTF8_STRING");
    EXPECT_EQ(read_text_property(*connection_, root, XCB_ATOM_RESOURCE_MANAGER, utf8), "");
    // A property that is not set reads as empty too.
    EXPECT_EQ(read_text_property(*connection_, root, XCB_ATOM_CUT_BUFFER7, XCB_ATOM_STRING), "");
}

TEST_F(Replies, ReadsWhatAnotherClientWrote) {
    Peers::XClientDouble other;
    ASSERT_TRUE(other.start(TESSELINK_X_CLIENT_DOUBLE));
    const auto made = other.command("window 10 10 50 40");
    ASSERT_TRUE(made && made->starts_with("window 0x")) << made.value_or("none");
    // substr(7) drops "window " and leaves the 0x number, whose prefix stoul accepts in base 16.
    const auto window = static_cast<xcb_window_t>(std::stoul(made->substr(7), nullptr, 16));
    EXPECT_EQ(
        other.command("property " + made->substr(7) + " _XSETTINGS_TEST UTF8_STRING 拼音 input"),
        "ok");
    const xcb_atom_t property = connection_->intern_atom("_XSETTINGS_TEST");
    const xcb_atom_t utf8 = connection_->intern_atom("UTF8_STRING");
    EXPECT_EQ(read_text_property(*connection_, window, property, utf8), "拼音 input");
    EXPECT_EQ(other.command("destroy " + made->substr(7)), "ok");
    // A destroyed window is an error reply, so it throws, unlike a property that is merely absent.
    EXPECT_THROW((void)read_text_property(*connection_, window, property, utf8),
                 NativeXcbResourceFailed);
    EXPECT_EQ(other.command("no-such-command"), "failed unknown command");
}

TEST_F(Replies, AnErrorReplyFailsTheResourceWhileConnected) {
    xcb_connection_t* c = connection_->connection();
    // An id reserved on the client side with no window created for it, so the server answers
    // requests on it with an error.
    const xcb_window_t missing = xcb_generate_id(c);
    EXPECT_THROW((void)checked_reply<xcb_get_geometry_reply_t>(
                     *connection_, xcb_get_geometry(c, missing).sequence),
                 NativeXcbResourceFailed);
    // The error must cost only that request: the connection stays up and the next reply arrives.
    EXPECT_TRUE(connection_->is_connected());
    const auto geometry = checked_reply<xcb_get_geometry_reply_t>(
        *connection_, xcb_get_geometry(c, connection_->root()).sequence);
    EXPECT_EQ(geometry->width, 1280);

    // After the interrupt the same request has to report the connection as lost, no longer the
    // resource as failed.
    connection_->interrupt()->interrupt();
    EXPECT_THROW((void)checked_reply<xcb_get_geometry_reply_t>(
                     *connection_, xcb_get_geometry(c, missing).sequence),
                 NativeXcbConnectionLost);
    EXPECT_THROW(check_request(*connection_, xcb_map_window_checked(c, missing).sequence),
                 NativeXcbConnectionLost);
}

TEST(WakeRoutines, OneWaitTakesEveryWake) {
    // Non-blocking, because wait_for_wake reads until a read fails, and the direct read below must
    // fail and not hang.
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(wake, 0);
    // The three writes add up in the eventfd's counter, and a single read takes the whole sum.
    for (int i = 0; i < 3; ++i) wake_thread(wake);
    // False says only that no signal descriptor is readable; it does not tell a wake from a
    // timeout.
    EXPECT_FALSE(wait_for_wake(wake, -1, 1000));
    std::uint64_t value = 0;
    EXPECT_LT(::read(wake, &value, sizeof value), 0);  // emptied
    EXPECT_FALSE(wait_for_wake(wake, -1, 0));          // returns at once
    wake_thread(-1);                                   // no descriptor: nothing

    // A signal descriptor that is readable is reported and left to its owner.
    sigset_t set;
    // SIGUSR2 is blocked before it is raised: a signalfd reports only pending signals, and the
    // default action would end the process.
    sigemptyset(&set);
    sigaddset(&set, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    const int signals = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    ASSERT_GE(signals, 0);
    ::pthread_kill(::pthread_self(), SIGUSR2);
    EXPECT_TRUE(wait_for_wake(wake, signals, 1000));
    signalfd_siginfo info;
    // Shows that the wait left the signal unread, and consumes it, so that unblocking SIGUSR2
    // below does not deliver it.
    EXPECT_EQ(::read(signals, &info, sizeof info), static_cast<ssize_t>(sizeof info));
    ::close(signals);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::close(wake);
}

}  // namespace
}  // namespace Tesselink::X11
