/*
 * Runs the real CandidateReader against a scripted phrase service in a private runtime directory.
 * The reader loads a snapshot in pages, publishes it as a shared index, subscribes, and reloads
 * when the service reports a change; each time the index is cleared or replaced it calls back into
 * Changes. Tests wait on those callbacks or on the requests and connections the service has
 * recorded, then compare exact request lines, callback counts and timings. Faults and refusals are
 * scripted before the reader starts, so that its first attempt meets them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "dictionary/daily_phrase_reader.h"
#include "tests/peers/child_process.h"
#include "tests/peers/daily_phrase_service.h"
#include "tests/support/deadline_factor.h"
#include "tests/support/idle_threads.h"
#include "tests/support/private_runtime_dir.h"

namespace Tesselink::Linux::DailyPhraseIpc {
namespace {

using namespace std::chrono_literals;
using Peers::DailyPhraseService;

// Given to both the service and the reader, so that the two sides agree on it.
constexpr const char* kText = "/home/user/.local/share/Tesselink";
// Reached only when something is broken.
const auto kPatience = Tesselink::Testing::scaled_deadline(20s);

// Requests are compared as whole strings, so these helpers spell the keys in sorted order and
// without blanks, as the reader sends them.
const std::string kContext = R"({"operation":"context","version":1})";
// One page request. The limit is 100 rows, so offsets move in hundreds.
std::string query(int offset, const std::string& scope = "guest") {
    return R"({"epoch":"e1","group_id":"","limit":100,"offset":)" + std::to_string(offset) +
           R"(,"operation":"query","scope":")" + scope + R"(","search":"","version":1})";
}
std::string subscribe(const std::string& scope = "guest") {
    return R"({"epoch":"e1","operation":"subscribe","scope":")" + scope + R"(","version":1})";
}

// The prefix goes into both id and content, so a test can tell a replaced set of rows from the one
// before it.
std::vector<DailyPhraseService::Row> rows(int count, const std::string& prefix = "r") {
    std::vector<DailyPhraseService::Row> out;
    for (int i = 0; i < count; ++i) {
        DailyPhraseService::Row row;
        row.id = prefix + std::to_string(i);
        row.content = prefix + "句" + std::to_string(i);
        row.input_code = "c" + std::to_string(i);
        out.push_back(row);
    }
    return out;
}

// Counts the reader's change callbacks and waits for conditions they make true.
class Changes {
public:
    // The returned function holds a pointer to this object, so the object must outlive the reader
    // that calls it.
    std::function<void()> callback() {
        return [this] {
            {
                std::lock_guard lock(mutex_);
                ++count_;
            }
            changed_.notify_all();
        };
    }
    void reset() {
        std::lock_guard lock(mutex_);
        count_ = 0;
    }
    [[nodiscard]] int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // Checks the condition at once and again when a callback arrives, and returns its last value,
    // so false means it still did not hold after kPatience.
    template <typename Predicate>
    bool wait(Predicate ready) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] {
            // The condition runs without the lock because it may call count(), which takes the
            // same non-recursive mutex and would deadlock. The lock must be held again before
            // returning to wait_for.
            lock.unlock();
            const bool done = ready();
            lock.lock();
            return done;
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

class DailyPhraseReaderTest : public ::testing::Test {
protected:
    std::unique_ptr<DailyPhraseService> start_service() {
        DailyPhraseService::Options options;
        options.text = kText;
        auto service = std::make_unique<DailyPhraseService>(options);
        // An EXPECT and not an ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(service->started());
        return service;
    }
    std::unique_ptr<CandidateReader> start_reader() {
        // The product's five seconds a request, as long as a slowed service needs.
        return std::make_unique<CandidateReader>(kText, changes.callback(),
                                                 Tesselink::Testing::scaled_deadline(5s));
    }
    // An index with no rows differs from having no index: waiting for 0 rows still needs a loaded
    // snapshot.
    bool wait_for_rows(const CandidateReader& reader, std::size_t count) {
        return changes.wait([&] {
            const auto index = reader.index();
            return index && index->phrases.size() == count;
        });
    }

    // Readers are locals of the test bodies, so they are destroyed before these members, and their
    // callback never outlives changes.
    Testing::PrivateRuntimeDir runtime;
    Changes changes;
};

TEST_F(DailyPhraseReaderTest, LoadsInPagesSubscribesAndFollowsChanges) {
    auto service = start_service();
    // 150 rows at 100 a page need two queries, at offsets 0 and 100.
    service->set_rows(rows(150));
    auto reader = start_reader();
    ASSERT_TRUE(wait_for_rows(*reader, 150));
    ASSERT_TRUE(service->wait_for_requests(6, kPatience));
    // The load, the subscription, and the reload after the acknowledgement, which
    // finds the index unchanged after one page.
    EXPECT_EQ(service->requests(), (std::vector<std::string>{kContext, query(0), query(100),
                                                             subscribe(), kContext, query(0)}));
    const auto first = reader->index();
    EXPECT_EQ(first->epoch, "e1");
    EXPECT_EQ(first->revision, 1);
    // One callback for the first load; the reload after the subscription found the same revision
    // and made none.
    EXPECT_EQ(changes.count(), 1);

    // The same epoch and revision: reloaded, kept, no callback.
    service->emit_changed();
    // An unchanged revision costs one context request and one page, which takes the total from 6
    // to 8.
    ASSERT_TRUE(service->wait_for_requests(8, kPatience));
    EXPECT_EQ(service->requests().back(), query(0));
    // Compares the shared pointers, so a rebuilt index with equal rows would fail here.
    EXPECT_EQ(reader->index(), first);

    // Another revision: cleared first, then replaced.
    service->set_revision(2);
    service->set_rows(rows(3, "n"));
    service->emit_changed();
    ASSERT_TRUE(wait_for_rows(*reader, 3));
    // One for the first load, one for clearing and one for the replacement.
    EXPECT_EQ(changes.count(), 3);
    EXPECT_EQ(reader->index()->revision, 2);
    EXPECT_EQ(reader->index()->phrases[0].id, "n0");
    // Three rows fit in one page, so this reload also adds two requests.
    EXPECT_EQ(service->requests().size(), 10u);

    // Any other event ends the connection: cleared, then loaded again after the back-off.
    const auto before = service->connection_times().size();
    // The epoch and revision match what the reader holds, so the event name alone causes the
    // disconnect.
    service->emit_line(R"({"event":"renamed","epoch":"e1","revision":2})");
    // Clearing and loading again bring the callbacks from 3 to 5. The index is checked too, so
    // that the wait ends on a loaded state.
    ASSERT_TRUE(changes.wait([&] { return changes.count() == 5 && reader->index(); }));
    EXPECT_GT(service->connection_times().size(), before);
    EXPECT_EQ(reader->index()->phrases.size(), 3u);
}

TEST_F(DailyPhraseReaderTest, ChangesSentBackToBackShareTheirReloads) {
    auto service = start_service();
    service->set_rows(rows(150));
    auto reader = start_reader();
    ASSERT_TRUE(wait_for_rows(*reader, 150));
    ASSERT_TRUE(service->wait_for_requests(6, kPatience));
    // A load or reload begins with one context request, so counting those counts the reloads.
    const auto contexts = [&] {
        const auto requests = service->requests();
        return std::count(requests.begin(), requests.end(), kContext);
    };
    const auto before = contexts();
    const auto start = std::chrono::steady_clock::now();
    // These events all announce the revision the reader already has; the new rows come with the
    // last event, which must not be lost among them.
    for (int i = 0; i < 2000; ++i) service->emit_changed();
    service->set_revision(2);
    service->set_rows(rows(3, "n"));
    service->emit_changed();
    ASSERT_TRUE(wait_for_rows(*reader, 3));
    // One reload per 250 ms at most, and the one after the last change: on any
    // machine far fewer than one per change.
    const auto quarters = (std::chrono::steady_clock::now() - start) / 250ms;
    // The allowance grows with the time taken: if a second passes, four quarters plus two allow
    // six reloads.
    EXPECT_LE(contexts() - before, quarters + 2);
    EXPECT_LT(contexts() - before, 100);
}

TEST_F(DailyPhraseReaderTest, AFailedLoadIsRetriedAfterTheBackOff) {
    struct Case {
        const char* name;
        std::function<void(DailyPhraseService&)> fault;
    };
    const Case cases[] = {
        {"context cut before the line feed", [](auto& s) { s.cut_next("context"); }},
        {"17 MiB without a line feed", [](auto& s) { s.flood_next("query"); }},
        {"a page one row short", [](auto& s) { s.bad_page_next(); }},
        {"revision changes between pages", [](auto& s) { s.revision_after_next_page(2); }},
        {"a query page cut before the line feed", [](auto& s) { s.cut_next("query"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = start_service();
        // Enough rows for two pages, which the case that changes the revision between pages
        // depends on.
        service->set_rows(rows(150));
        c.fault(*service);
        auto reader = start_reader();
        ASSERT_TRUE(wait_for_rows(*reader, 150));
        const auto requests = service->requests();
        // One context request from the failed attempt and at least one from the retry.
        EXPECT_EQ(std::count(requests.begin(), requests.end(), kContext) >= 2, true);
        EXPECT_EQ(changes.count(), 1);  // the failed attempt published nothing new
        // The reader goes first, so that no late callback is counted after the reset and carried
        // into the next case.
        reader.reset();
        changes.reset();
    }
}

TEST_F(DailyPhraseReaderTest, EmptyAndRefusedSnapshots) {
    struct Case {
        const char* name;
        std::function<void(DailyPhraseService&)> script;
        bool loads;
        bool hints = true;
    };
    // A valid snapshot may be empty, and hints being off is still published. A scope of "account:"
    // with no id is refused, and so is a snapshot holding one row whose input code is a number and
    // not a string.
    const Case cases[] = {
        {"total 0 with hints off", [](auto& s) { s.set_hints(false); }, true, false},
        {"account scope", [](auto& s) { s.set_scope("account:42"); }, true},
        {"account: alone", [](auto& s) { s.set_scope("account:"); }, false},
        {"numeric input code",
         [](auto& s) {
             s.set_raw_rows(nlohmann::json::parse(
                 R"([{"id":"a","content":"好","input_code":5,"pinyin":"","revision":1}])"));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = start_service();
        c.script(*service);
        auto reader = start_reader();
        if (c.loads) {
            ASSERT_TRUE(wait_for_rows(*reader, 0));
            EXPECT_EQ(reader->index()->hints_enabled, c.hints);
        } else {
            // By the third connection the reader has given up on earlier attempts, so the missing
            // index is a refusal and not a slow load. It must not have subscribed either.
            ASSERT_TRUE(service->wait_for_connections(3, kPatience));
            EXPECT_FALSE(reader->index());
            EXPECT_EQ(service->subscribers(), 0u);
        }
        reader.reset();
        changes.reset();
    }
}

TEST_F(DailyPhraseReaderTest, AnotherScopeClearsTheIndexAtOnce) {
    auto service = start_service();
    service->set_rows(rows(2));
    auto reader = start_reader();
    ASSERT_TRUE(wait_for_rows(*reader, 2));
    // Two rows take one page, so a settled reader has sent five requests: context, query,
    // subscribe, and the context and query of the reload. Changing the scope sooner could alter
    // the first load itself.
    ASSERT_TRUE(service->wait_for_requests(5, kPatience));
    const auto guest = reader->index();
    service->set_scope("account:7");
    service->set_rows(rows(1, "a"));
    service->emit_changed();
    ASSERT_TRUE(wait_for_rows(*reader, 1));
    // Holding the guest index keeps its address in use, so the new index cannot happen to compare
    // equal.
    EXPECT_NE(reader->index(), guest);
    // The subscription of the guest scope ends; the next one is the account's.
    ASSERT_TRUE(service->wait_for_request(subscribe("account:7"), kPatience));
    EXPECT_EQ(reader->index()->phrases[0].id, "a0");
}

TEST_F(DailyPhraseReaderTest, AttemptsWithoutAServiceAreSpacedByTheBackOff) {
    auto service = start_service();
    service->refuse(true);
    auto reader = start_reader();
    ASSERT_TRUE(service->wait_for_connections(8, kPatience));
    EXPECT_FALSE(reader->index());
    const auto times = service->connection_times();
    // The wait doubles from 100 ms and is capped at 2,000, so 1,600 is followed by 2,000 and not
    // 3,200. Eight connections give these seven gaps.
    const int expected[] = {100, 200, 400, 800, 1600, 2000, 2000};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const auto gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(times[i + 1] - times[i]);
        // The small allowance covers truncation to whole milliseconds and the moment at which the
        // service notes a connection.
        EXPECT_GE(gap.count(), expected[i] - 5);
        EXPECT_LE(gap.count(), expected[i] + 500);  // generous: the machine is shared
    }
    // There was no index to clear, so failed attempts make no callback.
    EXPECT_EQ(changes.count(), 0);
}

// With no service socket at all there is nothing to retry: the reader sleeps
// without a timer (none of two windows of 2.5 s sees it wake, where the back-off
// would try every 2 s at most) and loads as soon as the service comes.
TEST_F(DailyPhraseReaderTest, WithoutAServiceSocketItSleepsUntilOneAppears) {
    auto reader = start_reader();
    const auto reader_thread = [] {
        for (const auto& [tid, thread] : Testing::thread_switches(::getpid())) {
            if (thread.name == "tl-daily-phrase") return std::optional(tid);
        }
        return std::optional<pid_t>();
    };
    // Voluntary context switches rise when a thread blocks again after waking, so an unchanged
    // count over a window means it slept throughout. Empty if the thread is gone.
    const auto switches = [](pid_t tid) {
        const auto threads = Testing::thread_switches(::getpid());
        const auto found = threads.find(tid);
        return found == threads.end() ? std::optional<std::uint64_t>()
                                      : std::optional(found->second.voluntary);
    };
    std::optional<pid_t> tid;
    const auto until = std::chrono::steady_clock::now() + kPatience;
    // The thread may not have started or taken its name yet, so it is looked for until it appears.
    while (!(tid = reader_thread()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(tid);
    std::optional<std::uint64_t> fewest;
    // The lower count of the two windows decides, and a first window without a wake-up ends the
    // loop early. An empty optional is unequal to 0, so the first window does run.
    for (int window = 0; window < 2 && fewest != 0u; ++window) {
        const auto before = switches(*tid);
        std::this_thread::sleep_for(2500ms);
        const auto after = switches(*tid);
        ASSERT_TRUE(before && after);
        if (!fewest || *after - *before < *fewest) fewest = *after - *before;
    }
    EXPECT_EQ(fewest, 0u) << "the reader woke in every window";

    // The socket appears only now, so the reader has to notice it without a retry timer.
    auto service = start_service();
    service->set_rows(rows(3));
    EXPECT_TRUE(wait_for_rows(*reader, 3));
}

TEST_F(DailyPhraseReaderTest, AServiceOfAnotherUserReceivesNothing) {
    // The double binds as root, drops to uid 65534 and then listens; it reports each
    // connection it closes with the bytes it received.
    ASSERT_EQ(::geteuid(), 0u) << "needs root to run a listener of another user";
    int fds[2];
    // Close-on-exec keeps both ends out of unrelated children; the write end is handed to this
    // child explicitly.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Peers::ChildProcess child;
    ASSERT_TRUE(child.start({TESSELINK_DAILY_PHRASE_SERVICE, "--text", kText, "--foreign-user",
                             "--report-fd", std::to_string(fds[1])},
                            fds[1]));
    ::close(fds[1]);
    Linux::UniqueFd report(fds[0]);
    // Waiting for this line means the socket is being listened on before the reader starts, so the
    // reader finds a service there to turn down.
    const auto ready = Peers::read_line(report.get(), kPatience);
    ASSERT_TRUE(ready && ready->starts_with("ready ")) << ready.value_or("no line");

    auto reader = start_reader();
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        // Zero bytes received shows that the reader checks who is listening before it sends its
        // first request. The second round shows that a retry does not skip the check.
        EXPECT_EQ(Peers::read_line(report.get(), kPatience), "closed 0");
    }
    EXPECT_FALSE(reader->index());
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(DailyPhraseReaderTest, DestructionDuringAWaitReturnsPromptly) {
    struct Case {
        const char* name;
        std::function<void(DailyPhraseService&)> script;
        std::function<bool(DailyPhraseService&)> waiting;
    };
    // Each case pairs a script with a sign that the reader has reached the wait. After the fifth
    // refused connection the back-off is 1,600 ms, and the delayed reply takes 10 s. With no rows
    // there is still one query per load, so five requests mean that the reload after subscribing
    // has been sent.
    const Case cases[] = {
        {"waiting for a reply", [](auto& s) { s.delay_next("context", 10s); },
         [](auto& s) { return s.wait_for_requests(1, kPatience); }},
        {"backing off", [](auto& s) { s.refuse(true); },
         [](auto& s) { return s.wait_for_connections(5, kPatience); }},
        {"listening", [](auto&) {}, [](auto& s) { return s.wait_for_requests(5, kPatience); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = start_service();
        c.script(*service);
        auto reader = start_reader();
        ASSERT_TRUE(c.waiting(*service));
        std::this_thread::sleep_for(20ms);  // into the wait itself
        const auto start = std::chrono::steady_clock::now();
        reader.reset();
        // Far shorter than the scripted delay or the back-off, so passing means the wait was
        // interrupted and not sat out.
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  Tesselink::Testing::scaled_deadline(100ms));
    }
}

}  // namespace
}  // namespace Tesselink::Linux::DailyPhraseIpc
