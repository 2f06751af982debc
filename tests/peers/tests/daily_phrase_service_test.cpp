/*
 * Checks the test double of the daily phrase service over its Unix socket. The fixture starts it
 * with two rows and one group; its ask() opens a new connection, sends one JSON line and parses
 * the reply. The tests compare the replies and the recorded requests, or use command() to script
 * events and faults that clients then receive. A subscriber keeps its Client open, because events
 * arrive on the connection that subscribed.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <string>

#include "common/unique_fd.h"
#include "tests/peers/daily_phrase_service.h"
#include "tests/support/private_runtime_dir.h"

namespace Tesselink::Peers {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 20s;

// One blocking connection to the double: a request line out, lines back.
class Client {
public:
    // A failed connection does not throw; connected() tells the test about it.
    explicit Client(const std::string& path)
        : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Only the characters are copied; the terminating zero comes from the zeroed address.
        std::memcpy(address.sun_path, path.data(), path.size());
        // With a silent peer recv fails after 20 seconds, so line() returns and the test fails
        // instead of hanging.
        timeval timeout{20, 0};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        connected_ =
            ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    [[nodiscard]] bool connected() const { return connected_; }
    // Takes a copy in order to append the line feed. A short write counts as failure, and
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a signal.
    bool send(std::string line) {
        line.push_back('\n');
        return ::send(fd_.get(), line.data(), line.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(line.size());
    }
    // The next line; what came before the peer closed when it sent no line feed.
    std::string line() {
        // The buffer is searched before reading, since one recv can bring several lines. If
        // "a\nb\n" arrives, this call returns "a" and the next returns "b" without touching the
        // socket.
        for (;;) {
            if (const auto at = buffer_.find('\n'); at != std::string::npos) {
                std::string out = buffer_.substr(0, at);
                buffer_.erase(0, at + 1);
                return out;
            }
            char chunk[65536];
            const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
            // End of stream, error and timeout all hand out what is left and empty the buffer, so
            // the same bytes are not returned twice.
            if (n <= 0) return std::exchange(buffer_, {});
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    std::string ask(const std::string& request) { return send(request) ? line() : ""; }

private:
    Linux::UniqueFd fd_;
    bool connected_ = false;
    std::string buffer_;
};

class DailyPhraseServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        DailyPhraseService::Options options;
        options.text = "/data/root";
        service = std::make_unique<DailyPhraseService>(options);
        ASSERT_TRUE(service->started());
        DailyPhraseService::Row first;
        first.id = "a";
        first.content = "早上好";
        first.input_code = "zsh";
        first.group_id = "g1";
        // The copy gives both rows the same input code; they differ in id, content and group.
        DailyPhraseService::Row second = first;
        second.id = "b";
        second.content = "晚上好";
        second.group_id = "g2";
        service->set_rows({first, second});
        service->set_groups(nlohmann::json::parse(R"([{"id":"g1","name":"问候"}])"));
    }
    nlohmann::json ask(const std::string& request) {
        Client client(service->path());
        EXPECT_TRUE(client.connected());
        // Parsing without exceptions turns a malformed reply into a discarded value, which the
        // comparisons in the tests then reject.
        return nlohmann::json::parse(client.ask(request), nullptr, false);
    }

    // Declared before `service`, so the directory is there when the service starts and is removed
    // only after the service is destroyed.
    Testing::PrivateRuntimeDir runtime;
    std::unique_ptr<DailyPhraseService> service;
};

TEST_F(DailyPhraseServiceTest, AnswersBothDialectsAndRecordsEveryRequest) {
    EXPECT_EQ(ask(R"({"operation":"context","version":1})"),
              nlohmann::json::parse(R"({"ok":true,"scope":"guest","epoch":"e1","message":""})"));
    // Offset 1 skips row "a", so the page holds only "b", while the total still counts both.
    const auto page = ask(R"({"operation":"query","offset":1,"limit":100})");
    EXPECT_EQ(page["total"], 2);
    ASSERT_EQ(page["phrases"].size(), 1u);
    EXPECT_EQ(page["phrases"][0]["id"], "b");
    EXPECT_EQ(page["phrases"][0]["code_mode"], "manual");
    EXPECT_EQ(page["hints_enabled"], true);
    EXPECT_EQ(page["groups"][0]["name"], "问候");
    // Here the total is 1: it counts the rows left after the group filter, not the whole table.
    const auto group = ask(R"({"operation":"query","group_id":"g2","offset":0,"limit":20})");
    ASSERT_EQ(group["phrases"].size(), 1u);
    EXPECT_EQ(group["total"], 1);
    EXPECT_EQ(ask(R"({"operation":"resolve","entity_id":"a","expected_revision":1})")["content"],
              "早上好");
    // Row "a" is at revision 1, so an expected revision of 2 is refused.
    EXPECT_EQ(ask(R"({"operation":"resolve","entity_id":"a","expected_revision":2})")["ok"], false);
    const auto created = ask(
        R"({"operation":"create_phrase","fields":{"content":"新的","input_code":"xd"},"ids":[]})");
    EXPECT_EQ(created["ok"], true);
    // The update names the current revision 1 and moves the row on to 2.
    EXPECT_EQ(
        ask(R"({"operation":"update_phrase","entity_id":"a","expected_revision":1,"fields":{"content":"改了"}})")
            ["revision"],
        2);
    // Creating and updating phrases leaves the epoch as it was.
    EXPECT_EQ(ask(R"({"operation":"context"})")["epoch"], "e1");
    // One context, two queries, two resolves, one create, one update and the last context make
    // eight. Refused requests are recorded as well.
    EXPECT_EQ(service->requests().size(), 8u);
    EXPECT_EQ(service->requests()[0], R"({"operation":"context","version":1})");
}

TEST_F(DailyPhraseServiceTest, SubscribersGetChangedEventsAndScriptedLines) {
    Client subscriber(service->path());
    EXPECT_EQ(
        nlohmann::json::parse(subscriber.ask(R"({"operation":"subscribe","epoch":"e1"})")),
        nlohmann::json::parse(R"({"ok":true,"subscribed":true,"epoch":"e1","scope":"guest"})"));
    // An event sent before the service counts this subscriber could miss it.
    ASSERT_TRUE(service->wait_for_subscribers(1, kPatience));
    // This sends nothing by itself: the next line the subscriber reads is the changed event, which
    // carries the 9.
    EXPECT_TRUE(service->command("revision 9"));
    EXPECT_TRUE(service->command("changed"));
    EXPECT_EQ(subscriber.line(), R"({"epoch":"e1","event":"changed","revision":9})");
    // The text after "event" reaches the subscriber unchanged.
    EXPECT_TRUE(service->command(R"(event {"event":"other"})"));
    EXPECT_EQ(subscriber.line(), R"({"event":"other"})");
    EXPECT_FALSE(service->command("unknown"));
    EXPECT_FALSE(service->command("hints maybe"));
}

TEST_F(DailyPhraseServiceTest, FaultsSpoilOnlyTheNextReply) {
    struct Case {
        const char* name;
        const char* command;
        std::size_t length;  // of what arrives before the double closes
    };
    const std::string context = R"({"operation":"context"})";
    // The length of an intact reply without its line feed, 53 bytes.
    const std::size_t whole =
        nlohmann::json::parse(R"({"ok":true,"scope":"guest","epoch":"e1","message":""})")
            .dump()
            .size();
    // The cut reply is half of the line counted with its line feed: (53 + 1) / 2 = 27 bytes. The
    // flood is 17 * 1048576 = 17825792 bytes.
    const Case cases[] = {
        {"cut before the line feed", "cut context", (whole + 1) / 2},
        {"17 MiB without a line feed", "flood *", std::size_t{17} << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(service->command(c.command));
        Client client(service->path());
        // Neither faulty reply has a line feed, so line() returns everything received once the
        // service closes the connection.
        EXPECT_EQ(client.ask(context).size(), c.length);
        EXPECT_EQ(ask(context)["ok"], true);  // the next one is whole again
    }
    ASSERT_TRUE(service->command("bad-page"));
    // The page should hold two rows; the fault leaves out one, and the same query below gets both
    // again.
    EXPECT_EQ(ask(R"({"operation":"query","offset":0,"limit":100})")["phrases"].size(), 1u);
    ASSERT_TRUE(service->command("delay query 200"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ask(R"({"operation":"query","offset":0,"limit":100})")["phrases"].size(), 2u);
    // Only the lower bound is checked, so a slow machine cannot fail this.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
}

}  // namespace
}  // namespace Tesselink::Peers
