#include "tests/peers/xvfb_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "tests/peers/x_client_double.h"

namespace Tesselink::Peers {
namespace {

using namespace std::chrono_literals;

// The big-endian 100-byte header of an xwd dump of a 2 x 1 TrueColor screen,
// then its pixels.
std::string xwd_bytes(std::uint32_t version, std::uint32_t format, std::uint32_t bits,
                      std::size_t pixel_bytes) {
    std::string bytes(100, '\0');
    const auto put = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
    };
    put(0, 100);      // header size, no window name
    put(4, version);  // file version
    put(8, format);
    put(16, 2);  // width
    put(20, 1);  // height
    put(28, 0);  // LSBFirst
    put(44, bits);
    put(48, 8);  // bytes per line
    put(56, 0xff0000);
    put(60, 0x00ff00);
    put(64, 0x0000ff);
    put(76, 0);  // no colours
    const unsigned char pixels[8] = {0x30, 0x20, 0x10, 0, 0xcc, 0xbb, 0xaa, 0};
    bytes.append(reinterpret_cast<const char*>(pixels), std::min<std::size_t>(pixel_bytes, 8));
    return bytes;
}

TEST(ParseXwd, ReadsTrueColorPixelsAndRefusesAnythingElse) {
    const auto image = parse_xwd(xwd_bytes(7, 2, 32, 8));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->rgb(0, 0), 0x102030u);
    EXPECT_EQ(image->rgb(1, 0), 0xaabbccu);
    EXPECT_EQ(image->rgb(2, 0), std::nullopt);
    EXPECT_EQ(image->rgb(0, -1), std::nullopt);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"short header", std::string(99, '\0')},      {"other version", xwd_bytes(6, 2, 32, 8)},
        {"XY pixmap", xwd_bytes(7, 1, 32, 8)},        {"16 bits a pixel", xwd_bytes(7, 2, 16, 8)},
        {"pixels cut short", xwd_bytes(7, 2, 32, 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_xwd(c.bytes), std::nullopt);
    }
}

TEST(ParseXwd, ReadsPacked24BitPixels) {
    // As xwd writes a screen that shows windows of another depth: three bytes a pixel.
    std::string bytes = xwd_bytes(7, 2, 24, 0);
    bytes[48] = bytes[49] = bytes[50] = 0;
    bytes[51] = 6;  // bytes per line
    const unsigned char pixels[6] = {0x30, 0x20, 0x10, 0xcc, 0xbb, 0xaa};
    bytes.append(reinterpret_cast<const char*>(pixels), 6);
    const auto image = parse_xwd(bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->rgb(0, 0), 0x102030u);
    EXPECT_EQ(image->rgb(1, 0), 0xaabbccu);
    // Rows shorter than three bytes a pixel are refused.
    bytes[51] = 5;
    EXPECT_EQ(parse_xwd(bytes), std::nullopt);
}

// True when a client can open the server's socket and the server answers a
// byte of setup within `wait` (a frozen server accepts but stays silent).
bool answers(int number, std::chrono::milliseconds wait) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    std::memcpy(address.sun_path, path.data(), path.size());
    bool answered = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // A little-endian setup request for protocol 11.0 without authorisation.
        const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        if (::write(fd, setup, sizeof setup) == sizeof setup) {
            pollfd p{fd, POLLIN, 0};
            answered = ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
        }
    }
    ::close(fd);
    return answered;
}

TEST(XvfbServer, FreezesThawsAndRestartsOnTheSameNumber) {
    XvfbServer server;
    ASSERT_TRUE(server.start());
    const int number = server.number();
    EXPECT_TRUE(answers(number, 5s));
    ASSERT_TRUE(server.freeze());
    EXPECT_FALSE(answers(number, 200ms));
    ASSERT_TRUE(server.thaw());
    EXPECT_TRUE(answers(number, 5s));
    ASSERT_TRUE(server.restart());
    EXPECT_EQ(server.number(), number);
    EXPECT_TRUE(answers(number, 5s));
}

TEST(XClientDouble, AnswersEachCommandWithOneLine) {
    XvfbServer server;
    ASSERT_TRUE(server.start());
    server.export_environment();
    XClientDouble client;
    ASSERT_TRUE(client.start(TESSELINK_X_CLIENT_DOUBLE));
    const auto made = client.command("window 5 5 40 30");
    ASSERT_TRUE(made && made->starts_with("window 0x")) << made.value_or("none");
    const std::string id = made->substr(7);
    EXPECT_EQ(client.command("property " + id + " WM_NAME STRING double"), "ok");
    EXPECT_EQ(program_output({"xprop", "-id", id, "WM_NAME"}), "WM_NAME(STRING) = \"double\"\n");
    EXPECT_EQ(client.command("focus " + id), "ok");
    EXPECT_EQ(client.command("grab-pointer " + id), "ok");
    EXPECT_EQ(client.command("ungrab-pointer"), "ok");
    EXPECT_EQ(client.command("client-message " + id + " _NET_WM_STATE 1 0 0 1 0"), "ok");
    EXPECT_EQ(client.command("destroy " + id), "ok");
    EXPECT_EQ(client.command("destroy " + id), "failed error 3");
    EXPECT_EQ(client.command("window x"), "failed bad argument");
    EXPECT_EQ(client.command("sync"), "ok");
}

// An X server that takes SIGTERM just before it sleeps misses it; such a program
// is still ended, so no test waits for ever on its server.
TEST(ChildProcess, AProgramThatMissesTheFirstSigtermIsStillEnded) {
    ChildProcess child;
    // The first SIGTERM only restores the default action.
    const auto ready = start_and_read(
        child,
        {"sh", "-c", "trap 'trap - TERM' TERM; echo ready >&{fd}; while :; do sleep 0.05; done"});
    ASSERT_EQ(ready, "ready");
    const pid_t pid = child.pid();
    child.stop();
    EXPECT_FALSE(child.running());
    EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace Tesselink::Peers
