/*
 * Checks how lines are read from a local stream socket and how requests are written to one. For
 * reading, read_all sends chosen pieces from a writer thread while the test thread calls read_line
 * with one shared buffer. Requests are tried against paths that cannot work and against a real
 * listener in a temporary directory. A read that yields no line shows as std::nullopt, a refused
 * request as false.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/daily_phrase_channel.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux::DailyPhraseIpc {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 20s;

// Writes `pieces` into one end of a socketpair from a thread, closing it after,
// while the test reads lines off the other end.
std::vector<std::optional<std::string>> read_all(const std::vector<std::string>& pieces,
                                                 std::size_t reads) {
    // Each end has one owner: UniqueFd closes the reading end, and the writer thread closes fds[1]
    // itself, which is how the reader sees the stream end.
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd reading(fds[0]);
    // The descriptor is copied into the lambda but pieces is captured by reference, so the join
    // must come before this function returns.
    std::thread writer([fd = fds[1], &pieces] {
        for (const auto& piece : pieces) {
            std::size_t sent = 0;
            while (sent < piece.size()) {
                // MSG_NOSIGNAL turns a write after the reader has closed into an error return;
                // without it SIGPIPE would end the test process.
                const ssize_t n =
                    ::send(fd, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
        }
        ::close(fd);
    });
    Cancel cancel;
    // Kept across the reads, because one receive can also bring in bytes of the lines that follow.
    LineBuffer buffer;
    std::vector<std::optional<std::string>> lines;
    for (std::size_t i = 0; i < reads; ++i)
        lines.push_back(read_line(cancel, reading.get(), buffer, Clock::now() + kPatience));
    reading.reset();  // a writer still sending gives up
    writer.join();
    return lines;
}

TEST(DailyPhraseChannel, ReadsLinesHoweverTheyArrive) {
    // With its line feed this makes exactly kMaxUnreadBytes and is accepted; with "yy" it is one
    // byte past that.
    const std::string big(kMaxUnreadBytes - 1, 'x');
    using Lines = std::vector<std::optional<std::string>>;
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        Lines want;
    };
    const Case cases[] = {
        {"two lines in one piece", {"a\nb\n"}, {"a", "b", std::nullopt}},
        {"one line in many pieces",
         {"{\"o", "k\":", "true}", "\n"},
         {"{\"ok\":true}", std::nullopt}},
        {"empty lines", {"\n\n"}, {"", "", std::nullopt}},
        {"data after the last line feed is dropped", {"a\npartial"}, {"a", std::nullopt}},
        {"closed before any line feed", {"partial"}, {std::nullopt}},
        {"just under the limit, then its line feed", {big, "\n"}, {big, std::nullopt}},
        {"over the limit without a line feed", {big, "yy"}, {std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_all(c.pieces, c.want.size()), c.want);
    }
}

TEST(DailyPhraseChannel, ManyShortLinesAfterALongOneComeBackInOrder) {
    std::string stream(1 << 20, 'l');
    stream += '\n';
    for (int i = 0; i < 20000; ++i) stream += std::to_string(i) + "\n";
    // The long line, the 20,000 numbers and one read after the end make 20,002 reads.
    const auto lines = read_all({stream}, 20002);
    ASSERT_EQ(lines.size(), 20002u);
    EXPECT_EQ(lines[0]->size(), std::size_t{1} << 20);
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ(lines[static_cast<std::size_t>(i) + 1], std::to_string(i));
    EXPECT_EQ(lines.back(), std::nullopt);
}

TEST(DailyPhraseChannel, RequestsThatCannotBeSentAreRefusedBeforeConnecting) {
    Testing::TempDir dir("tl-dp");
    // The slash and 107 letters make 108 bytes, which fills sun_path on Linux and leaves no room
    // for a terminating null.
    const std::string long_path = "/" + std::string(107, 'p');
    struct Case {
        const char* name;
        std::string path;
        nlohmann::json request;
    };
    const Case cases[] = {
        {"empty path", "", {{"operation", "context"}}},
        {"path of 108 bytes", long_path, {{"operation", "context"}}},
        {"request over 512 KiB",
         (dir.path() / "s").string(),
         {{"operation", "query"}, {"search", std::string(kMaxRequestBytes, 'q')}}},
        {"nobody listening", (dir.path() / "none").string(), {{"operation", "context"}}},
    };
    const std::atomic<bool> stop{false};
    const Cancel cancel{&stop, -1};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UniqueFd socket;
        EXPECT_FALSE(send_request(cancel, c.path, c.request, Clock::now() + kPatience, socket));
    }
}

TEST(DailyPhraseChannel, ARequestGoesOutAsOneCompactLineWithTheVersion) {
    Testing::TempDir dir("tl-dp");
    const std::string path = (dir.path() / "s").string();
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy adds no terminator; the null after the path comes from the zero-initialised address.
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    const std::atomic<bool> stop{false};
    const Cancel cancel{&stop, -1};
    UniqueFd socket;
    // The caller's version 7 must go out as 1, with the keys sorted and the Han character
    // unescaped.
    ASSERT_TRUE(send_request(cancel, path, {{"version", 7}, {"operation", "context"}, {"z", "中"}},
                             Clock::now() + kPatience, socket));
    // Accepting this late works on one thread because the kernel completes the connection in the
    // listen queue and holds the sent line.
    UniqueFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    LineBuffer buffer;
    EXPECT_EQ(read_line(cancel, peer.get(), buffer, Clock::now() + kPatience),
              R"({"operation":"context","version":1,"z":"中"})");
}

}  // namespace
}  // namespace Tesselink::Linux::DailyPhraseIpc
