/*
 * Drives the typing counter and its status socket in one thread, with a hand-run task queue and a
 * settable clock. Recorded text becomes a queued task that writes statistics.json, while a
 * repeating 100 ms task rereads preferences.json and answers clients waiting on the socket. A
 * changed preferences file therefore takes effect only after a tick, and a client must connect
 * before the tick that is to serve it. The last tests use the endpoint alone, without the counter.
 */
#include "host/native_typing_statistics.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/runtime_endpoint.h"
#include "host/statistics_status_endpoint.h"
#include "host/tests/statistics_test_support.h"
#include "host/typing_statistics_file.h"

namespace Tesselink::Linux {
namespace {

using namespace StatisticsTesting;

// The worker as the statistics see it: tasks run when the test says so, and a
// tick is what 100 ms would be.
class ManualWorker {
public:
    // The clock is read through the pointer at each call, so a test moves time by changing its own
    // variable. Milliseconds become nanoseconds: 1782822896789 turns into 1782822896789000000,
    // which still fits 64 bits.
    NativeTypingStatistics::Ports ports(std::int64_t* now_ms) {
        return {[this](NativeTypingStatistics::Task task) {
                    soon_.push_back(std::move(task));
                    return true;
                },
                [this](std::int64_t delay_ms, NativeTypingStatistics::Task task) {
                    EXPECT_EQ(delay_ms, 100);
                    later_.push_back(std::move(task));
                    return true;
                },
                [now_ms] { return *now_ms * 1000000; }};
    }
    // Each task leaves the queue before it runs, so it may post others; those run in the same
    // call.
    void run_soon() {
        while (!soon_.empty()) {
            auto task = std::move(soon_.front());
            soon_.pop_front();
            task();
        }
    }
    // Queued work runs before the delayed tasks, so a record made just before a tick is written
    // before the status is served. Emptying later_ first puts a task that schedules itself again
    // into the next tick, not this one.
    void tick() {
        run_soon();
        for (auto& task : std::exchange(later_, {})) soon_.push_back(std::move(task));
        run_soon();
    }
    std::size_t queued() const { return soon_.size(); }
    std::size_t waiting() const { return later_.size(); }
    // Drops the tasks unrun, and with them whatever they keep alive.
    void clear() {
        soon_.clear();
        later_.clear();
    }

private:
    std::deque<NativeTypingStatistics::Task> soon_;
    std::vector<NativeTypingStatistics::Task> later_;
};

// The caller closes the descriptor. A connect succeeds once the listener has queued it, before any
// accept, which is what lets one thread play both client and server.
int connect_to(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What the endpoint sent before closing; none while the connection waits.
std::optional<std::string> answer_of(int fd) {
    std::string text;
    char buffer[256];
    for (;;) {
        // Must not block: the test thread is also the one that would have to send the answer.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return text;
        } else {
            // An open connection with nothing more to read lands here as well, and a partial
            // answer is thrown away; only a close makes an answer complete.
            return std::nullopt;
        }
    }
}

// Gives each test a runtime directory of its own, so its socket cannot meet that of a running
// host.
class NativeTypingStatisticsTest : public StatisticsDirectory {
protected:
    void SetUp() override {
        StatisticsDirectory::SetUp();
        runtime_ = root_ / "run";
        std::filesystem::create_directory(runtime_);
        ::chmod(runtime_.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override {
        // Tasks can outlive the statistics object, so the queue is emptied too, before the
        // directories are removed.
        statistics_.reset();
        worker_.clear();
        ::unsetenv("XDG_RUNTIME_DIR");
        StatisticsDirectory::TearDown();
    }
    void start() {
        // Construction only queues the first work; running it opens the endpoint and reads
        // preferences that are already there.
        statistics_ = std::make_unique<NativeTypingStatistics>(directory_, worker_.ports(&now_ms_));
        worker_.run_soon();
    }
    std::string socket_path() const {
        return runtime_endpoint_path(statistics_endpoint_name(directory_)).value_or("");
    }
    // Connects, ticks, then reads, in that order, because waiting clients are answered during the
    // tick. The result is empty both when nobody listens and when no complete answer came.
    std::optional<std::string> status() {
        const int fd = connect_to(socket_path());
        if (fd < 0) return std::nullopt;
        worker_.tick();
        auto answer = answer_of(fd);
        ::close(fd);
        return answer;
    }
    // The default text has five characters, two of them Chinese, as the totals in statistics.json
    // must show.
    void record(const char* text = "中文abc") { statistics_->record(text, "luna_pinyin", "ctx"); }

    std::filesystem::path runtime_;
    std::int64_t now_ms_ = 1782822896789;  // 2026-06-30T12:34:56.789Z
    ManualWorker worker_;
    std::unique_ptr<NativeTypingStatistics> statistics_;
};

const std::string kIdle = "{\"last_accepted\":0,\"version\":1,\"writer_failed\":false}\n";

TEST_F(NativeTypingStatisticsTest, CountsNothingWithoutTheOptIn) {
    start();
    record();
    // Without the opt-in the text is dropped in record itself and never reaches the worker.
    EXPECT_EQ(worker_.queued(), 0u);
    EXPECT_EQ(status(), kIdle);
    EXPECT_EQ(entries_of(directory_), std::vector<std::string>{});
}

TEST_F(NativeTypingStatisticsTest, CountsOnceOptedInAndReportsTheWrite) {
    start();
    write_file(directory_ / "preferences.json", preferences_text(kGenerationA));
    worker_.tick();
    record("");
    // These bytes are a lone byte order mark, which counts as no text, just like the empty string.
    record("\xEF\xBB\xBF");
    EXPECT_EQ(worker_.queued(), 0u);  // nothing to count
    record();
    EXPECT_EQ(status(),
              "{\"last_accepted\":1782822896789,\"version\":1,\"writer_failed\":false}\n");
    auto document = read_object(directory_ / "statistics.json", kStatisticsFileLimit);
    ASSERT_TRUE(document);
    EXPECT_EQ((*document)["days"]["2026-06-30"]["characters"], 5.0);
    EXPECT_EQ((*document)["days"]["2026-06-30"]["chinese"], 2.0);
    EXPECT_EQ((*document)["sessions"][0]["id"], "ctx");

    // Switched off again: nothing more is counted.
    write_file(
        directory_ / "preferences.json",
        "{\"version\":1,\"enabled\":true,\"paused\":true,\"generation\":\"" + kGenerationA + "\"}");
    worker_.tick();
    record();
    EXPECT_EQ(worker_.queued(), 0u);
    // Pausing also takes the last accepted time out of the status, although the write itself
    // succeeded.
    EXPECT_EQ(status(), kIdle);
}

TEST_F(NativeTypingStatisticsTest, AFailedWriteIsReportedUntilOneSucceeds) {
    write_file(directory_ / "preferences.json", preferences_text(kGenerationA));
    start();
    record();
    worker_.run_soon();
    const std::string first =
        "{\"last_accepted\":1782822896789,\"version\":1,\"writer_failed\":false}\n";
    EXPECT_EQ(status(), first);

    // A torn document must not be replaced by a fresh one: the write fails, the bytes stay as they
    // are, and the last accepted time remains that of the first record.
    write_file(directory_ / "statistics.json", "{\"version\":1,\"days\":{\"tor");
    now_ms_ += 5000;
    record();
    EXPECT_EQ(status(), "{\"last_accepted\":1782822896789,\"version\":1,\"writer_failed\":true}\n");
    EXPECT_EQ(read_file(directory_ / "statistics.json"), "{\"version\":1,\"days\":{\"tor");

    std::filesystem::remove(directory_ / "statistics.json");
    now_ms_ += 5000;
    record();
    // Two steps of 5000 ms after the first record: 1782822896789 + 10000 = 1782822906789.
    EXPECT_EQ(status(),
              "{\"last_accepted\":1782822906789,\"version\":1,\"writer_failed\":false}\n");
}

// A record whose period ends while it waits for the lock was never written, and
// the status says so.
TEST_F(NativeTypingStatisticsTest, ARecordWithdrawnUnderTheLockIsNotReportedAsAccepted) {
    write_file(directory_ / "preferences.json", preferences_text(kGenerationA));
    start();
    record();
    // The file changes while the record is queued, and no tick follows, so the task has to notice
    // the new generation by itself when it writes.
    write_file(directory_ / "preferences.json", preferences_text(kGenerationB));
    worker_.run_soon();  // the task still sees generation A published
    EXPECT_FALSE(std::filesystem::exists(directory_ / "statistics.json"));
    EXPECT_EQ(status(), kIdle);

    // That tick published B; counting goes on under it.
    record();
    EXPECT_EQ(status(),
              "{\"last_accepted\":1782822896789,\"version\":1,\"writer_failed\":false}\n");
}

TEST_F(NativeTypingStatisticsTest, ANewGenerationResetsTheStatus) {
    write_file(directory_ / "preferences.json", preferences_text(kGenerationA));
    start();
    record();
    worker_.run_soon();
    write_file(directory_ / "preferences.json", preferences_text(kGenerationB));
    // Unlike in the test before, the record was written; its time still disappears, because the
    // status covers the current generation only.
    EXPECT_EQ(status(), kIdle);
}

TEST_F(NativeTypingStatisticsTest, StopsTickingAndClosesTheEndpointAfterTheLastTask) {
    write_file(directory_ / "preferences.json", preferences_text(kGenerationA));
    start();
    ASSERT_TRUE(std::filesystem::exists(socket_path()));
    record();
    // Dropping the handle does not cancel queued work; the tasks hold what they need themselves.
    statistics_.reset();
    worker_.run_soon();  // the queued record still runs
    EXPECT_TRUE(std::filesystem::exists(directory_ / "statistics.json"));
    EXPECT_EQ(worker_.waiting(), 1u);
    worker_.tick();  // the refresh sees the handle gone and stops
    EXPECT_EQ(worker_.waiting(), 0u);
    EXPECT_FALSE(std::filesystem::exists(socket_path()));
    EXPECT_FALSE(std::filesystem::exists(socket_path() + ".lease"));
}

// A separate suite on the same directories. Its tests never call start, so no statistics object
// competes for the socket.
class StatisticsStatusEndpointTest : public NativeTypingStatisticsTest {};

TEST_F(StatisticsStatusEndpointTest, AnswersEightConnectionsPerServe) {
    StatisticsStatusEndpoint endpoint;
    endpoint.open(directory_);
    ASSERT_TRUE(endpoint.listening());
    EXPECT_EQ(endpoint.socket_path(), socket_path());
    EXPECT_EQ(statistics_endpoint_name(directory_).size(), 56u);
    // The detour leads back to the same directory, so the name must come from the normalised path.
    EXPECT_EQ(statistics_endpoint_name(directory_ / "." / ".." / "statistics"),
              statistics_endpoint_name(directory_));
    std::vector<int> clients;
    // One client more than a single serve answers.
    for (int i = 0; i < 9; ++i) {
        clients.push_back(connect_to(socket_path()));
        ASSERT_GE(clients.back(), 0);
    }
    endpoint.serve("line\n");
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        // The ninth client is neither answered nor closed; it stays queued and gets the text of
        // the next serve.
        EXPECT_EQ(answer_of(clients[i]),
                  i < 8 ? std::optional<std::string>("line\n") : std::nullopt);
    }
    endpoint.serve("next\n");
    EXPECT_EQ(answer_of(clients[8]), "next\n");
    for (int fd : clients) ::close(fd);
}

TEST_F(StatisticsStatusEndpointTest, OneHostPerDirectoryAndStaleSocketsReplaced) {
    auto first = std::make_unique<StatisticsStatusEndpoint>();
    first->open(directory_);
    ASSERT_TRUE(first->listening());
    StatisticsStatusEndpoint second;
    // The second open must fail without disturbing the first, which goes on answering on the same
    // path.
    second.open(directory_);
    EXPECT_FALSE(second.listening());
    const int client = connect_to(socket_path());
    first->serve("first\n");
    EXPECT_EQ(answer_of(client), "first\n");
    ::close(client);
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(socket_path()));

    // A socket file left by a crashed host.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socket_path().data(), socket_path().size());
        // Closing a bound socket leaves its file behind, and connecting to that file is refused.
        // This is how a stale socket is told from a live one.
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    StatisticsStatusEndpoint third;
    third.open(directory_);
    EXPECT_TRUE(third.listening());
}

TEST_F(StatisticsStatusEndpointTest, LeavesALiveSocketAndAReplacedFileAlone) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // The socket lies in this folder, and no endpoint has been opened yet that could have made it.
    std::filesystem::create_directories(runtime_ / "tesselink");
    ::chmod((runtime_ / "tesselink").c_str(), 0700);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_path().data(), socket_path().size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Listening makes the socket live, so the endpoint must neither take the path over nor remove
    // it when it is destroyed.
    ASSERT_EQ(::listen(fd, 1), 0);
    {
        StatisticsStatusEndpoint endpoint;
        endpoint.open(directory_);
        EXPECT_FALSE(endpoint.listening());
    }
    EXPECT_TRUE(std::filesystem::exists(socket_path()));
    ::close(fd);
    ::unlink(socket_path().c_str());

    {
        StatisticsStatusEndpoint endpoint;
        endpoint.open(directory_);
        ASSERT_TRUE(endpoint.listening());
        ::unlink(socket_path().c_str());
        // The path now holds a foreign file while the endpoint still listens on its unlinked
        // socket; its destructor has to see the difference before removing anything.
        write_file(socket_path(), "not ours");
    }
    EXPECT_EQ(read_file(socket_path()), "not ours");
}

}  // namespace
}  // namespace Tesselink::Linux
