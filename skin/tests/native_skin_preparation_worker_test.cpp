/*
 * Drives the preparation worker through a fake port, so that each test decides when a capture
 * starts, stalls, fails or ends. A test submits a token with a request, the worker has the port
 * capture it, and the port's wake tells the test that a result can be taken; the test then closes
 * that result with a transition. The port's mutex guards what the test thread and the worker's
 * thread share, and its condition variable lets tests wait for recorded events. Tests that need
 * overlapping requests hold one capture open, submit more work and then release it.
 */
#include "skin/native_skin_preparation_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/ini_document.h"
#include "common/utf8.h"
#include "skin/resource_admission.h"

namespace Tesselink::Linux {
namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 60s;  // only a failure ever waits this long

// A capture port that records what it is asked, and can hold a capture until
// released, throw, or take longer than the deadline.
class CapturePort final : public NativeSkinSourceCapture {
public:
    NativeSkinCapture capture(const NativeSkinCaptureRequest& request) override {
        std::function<void()> during;
        std::chrono::milliseconds delay{};
        std::string failure;
        {
            std::unique_lock lock(mutex_);
            // The token is recorded and announced before the hold is checked, so a test can wait
            // until a capture has begun while it is still blocked.
            captured_.push_back(request.token);
            changed_.notify_all();
            changed_.wait(lock, [&] { return !hold_; });
            // These settings are copied under the lock and used after it is dropped. The callback
            // and the sleep may take long, and the test thread must still be able to reach the
            // port meanwhile.
            during = during_;
            delay = delay_;
            failure = failure_;
        }
        if (during) during();
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        if (!failure.empty()) throw std::runtime_error(failure);
        NativeSkinCapture made;
        made.preferences =
            std::make_shared<Storage::IniDocument>("", Storage::IniUtf8Mode::replace);
        made.dark = request.dark;
        made.candidate = request.candidate;
        made.toolbar = request.toolbar;
        made.stamp = request.stamp;
        made.admission = admission_;
        return made;
    }
    void wake_owner() override {
        // The count changes under the mutex that wait() holds while it checks its condition, so a
        // wake cannot slip in unseen between that check and the sleep.
        std::lock_guard lock(mutex_);
        ++wakes_;
        changed_.notify_all();
    }
    // Unlike a wake, this does not notify. A test that waits for a flush therefore also waits for
    // the wake that follows it, which makes the condition be checked again.
    void flush_receipts() override {
        std::lock_guard lock(mutex_);
        ++flushes_;
    }

    void hold(bool on) {
        std::lock_guard lock(mutex_);
        hold_ = on;
        changed_.notify_all();
    }
    // The text stays in force for later captures until it is replaced.
    void fail_with(std::string text) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(text);
    }
    void delay(std::chrono::milliseconds value) {
        std::lock_guard lock(mutex_);
        delay_ = value;
    }
    // The call runs on the thread that called capture, without the mutex held, so it may itself
    // use the port or the worker.
    void during_capture(std::function<void()> call) {
        std::lock_guard lock(mutex_);
        during_ = std::move(call);
    }
    // Waits until `done` holds over (captured tokens, wakes, flushes).
    bool wait(const std::function<bool(const std::vector<std::uint64_t>&, int, int)>& done) {
        // Returns false on a timeout. `done` runs with the mutex held, so it must look only at its
        // arguments: calling captured(), wakes() or flushes() from it would lock the same mutex
        // twice.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience,
                                 [&] { return done(captured_, wakes_, flushes_); });
    }
    std::vector<std::uint64_t> captured() {
        std::lock_guard lock(mutex_);
        return captured_;
    }
    int wakes() {
        std::lock_guard lock(mutex_);
        return wakes_;
    }
    int flushes() {
        std::lock_guard lock(mutex_);
        return flushes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Tokens in the order their captures began. One that is replaced while still waiting never
    // appears here.
    std::vector<std::uint64_t> captured_;
    int wakes_ = 0;
    int flushes_ = 0;
    bool hold_ = false;
    std::chrono::milliseconds delay_{};
    std::string failure_;
    std::function<void()> during_;
    std::shared_ptr<Skin::ResourceAdmission> admission_ =
        std::make_shared<Skin::ResourceAdmission>(1u << 30);
};

// The request the controller makes for `token`; the port records the token.
NativeSkinCaptureRequest capture_request(std::uint64_t token = 0, bool dark = false) {
    NativeSkinCaptureRequest made;
    made.token = token;
    made.stamp = token;
    made.dark = dark;
    made.candidate = {"output-1", 1.0, 1, 1, 32};
    made.toolbar = {"output-1", 1.0, 1, 1, 32};
    return made;
}

// Gives each test a new port and worker. A derived fixture can pass another policy through the
// constructor.
class WorkerTest : public ::testing::Test {
protected:
    explicit WorkerTest(NativeSkinResourcePolicy policy = kHostSkinResourcePolicy)
        : worker_(std::make_unique<NativeSkinPreparationWorker>(policy, port_)) {}

    bool wait_wakes(int count) {
        // Wakes are counted from the port's creation, so `count` is a total and not a number of
        // further wakes.
        return port_->wait([&](const auto&, int wakes, int) { return wakes >= count; });
    }
    // Submits, waits for the result's wake and takes it.
    NativeSkinPreparationResult prepare(std::uint64_t token, bool dark = false) {
        // Read before submitting, because the wake may come before submit returns. The result is
        // left taken but undecided, so the caller has to request a transition before a later
        // submission gets captured.
        const int before = port_->wakes();
        EXPECT_TRUE(worker_->submit(token, capture_request(token, dark)));
        EXPECT_TRUE(wait_wakes(before + 1));
        auto result = worker_->take_result();
        EXPECT_TRUE(result.has_value());
        return result.value_or(NativeSkinPreparationResult{});
    }

    // Declared before the worker, so the port exists when the constructor hands it over, and the
    // worker is destroyed while the fixture still holds the port.
    std::shared_ptr<CapturePort> port_ = std::make_shared<CapturePort>();
    std::unique_ptr<NativeSkinPreparationWorker> worker_;
};

TEST(NativeSkinPreparationWorker, ConstructionChecksThePolicyThenThePort) {
    struct Case {
        const char* name;
        NativeSkinResourcePolicy policy;
        bool port;
        const char* error;
    };
    // The first case breaks both rules and expects the policy's error, which fixes the order of
    // the two checks.
    const Case cases[] = {
        {"bad policy and no port", {1, 0, 1}, false, kSkinPolicyRequired},
        {"bad policy", {2, 1, 1}, true, kSkinPolicyRequired},
        {"no port", kHostSkinResourcePolicy, false, kPreparationPortRequired},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            NativeSkinPreparationWorker worker(c.policy,
                                               c.port ? std::make_shared<CapturePort>() : nullptr);
            ADD_FAILURE() << "built";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}

TEST_F(WorkerTest, SubmitRefusesBadRequestsAndLeavesThemIntact) {
    NativeSkinCaptureRequest request = capture_request();
    request.selection_hint = "hint";
    // Reading the request after std::move is deliberate: a refused submit must not have moved
    // anything out, so the caller still has it whole.
    EXPECT_FALSE(worker_->submit(0, std::move(request)));
    EXPECT_EQ(request.selection_hint, "hint");
    for (auto field :
         {&NativeSkinCaptureRequest::selection_hint, &NativeSkinCaptureRequest::variant_hint}) {
        NativeSkinCaptureRequest long_text = capture_request();
        // One byte over the limit: 4097 is refused here, while 4096 is accepted further down.
        long_text.*field = std::string(4097, 'x');
        EXPECT_FALSE(worker_->submit(3, std::move(long_text)));
        EXPECT_EQ((long_text.*field).size(), 4097u);
    }
    NativeSkinCaptureRequest long_key = capture_request();
    long_key.toolbar.key = std::string(4097, 'k');
    EXPECT_FALSE(worker_->submit(3, std::move(long_key)));
    EXPECT_EQ(long_key.toolbar.key.size(), 4097u);

    port_->hold(true);
    NativeSkinCaptureRequest longest = capture_request(7);
    longest.variant_hint = std::string(4096, 'x');
    EXPECT_TRUE(worker_->submit(7, std::move(longest)));
    // Tokens must rise. With 7 submitted, 5 is older and a second 7 is a repeat, so both are
    // refused, and the list of captures below shows that neither reached the port.
    EXPECT_FALSE(worker_->submit(5, capture_request(5)));
    EXPECT_FALSE(worker_->submit(7, capture_request(7)));
    port_->hold(false);
    ASSERT_TRUE(wait_wakes(1));
    const auto result = worker_->take_result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->token, 7u);
    EXPECT_EQ(port_->captured(), (std::vector<std::uint64_t>{7}));
}

TEST_F(WorkerTest, AResultIsTakenOnceAndClosedOnce) {
    EXPECT_FALSE(worker_->take_result());
    EXPECT_FALSE(worker_->request_transition(1, false));
    const NativeSkinPreparationResult result = prepare(1);
    EXPECT_EQ(result.token, 1u);
    ASSERT_TRUE(result.generation);
    EXPECT_EQ(result.error, "");
    EXPECT_FALSE(worker_->take_result());
    // Only token 1 is open. The calls for 0 and 2 must fail without closing it, so that the accept
    // for 1 still succeeds, once.
    EXPECT_FALSE(worker_->request_transition(0, true));
    EXPECT_FALSE(worker_->request_transition(2, true));
    EXPECT_TRUE(worker_->request_transition(1, true));
    EXPECT_FALSE(worker_->request_transition(1, true));

    // The accepted generation is active: the same skin is shared by the next.
    const NativeSkinPreparationResult next = prepare(2);
    ASSERT_TRUE(next.generation);
    EXPECT_EQ(next.generation->skin, result.generation->skin);
    EXPECT_TRUE(worker_->request_transition(2, false));
}

TEST_F(WorkerTest, ATransitionCannotBeRequestedBeforeTheResultIsTaken) {
    ASSERT_TRUE(worker_->submit(1, capture_request(1)));
    ASSERT_TRUE(wait_wakes(1));
    // These early refusals must not use up the token, since the same transition has to succeed
    // after the result is taken.
    EXPECT_FALSE(worker_->request_transition(1, true));
    EXPECT_FALSE(worker_->request_transition(1, false));
    ASSERT_TRUE(worker_->take_result());
    EXPECT_TRUE(worker_->request_transition(1, true));
}

TEST_F(WorkerTest, NewerRequestsOvertakeAndCollapse) {
    port_->hold(true);
    ASSERT_TRUE(worker_->submit(1, capture_request(1)));
    // Token 1 must be inside its capture before the others arrive; otherwise they could replace it
    // while it waited, and it would never be captured.
    ASSERT_TRUE(port_->wait([](const auto& captured, int, int) { return captured.size() == 1; }));
    ASSERT_TRUE(worker_->submit(2, capture_request(2)));
    // One request waits at a time: 3 takes the place of 2, which is never captured, and the
    // finished capture of 1 is dropped as outdated.
    ASSERT_TRUE(worker_->submit(3, capture_request(3)));
    port_->hold(false);
    ASSERT_TRUE(wait_wakes(1));
    const auto result = worker_->take_result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->token, 3u);
    EXPECT_EQ(port_->captured(), (std::vector<std::uint64_t>{1, 3}));
    // Token 1's result woke nobody.
    EXPECT_EQ(port_->wakes(), 1);
}

TEST_F(WorkerTest, ARequestWaitsForTheDecisionOnTheTakenResult) {
    (void)prepare(1);
    ASSERT_TRUE(worker_->submit(2, capture_request(2)));
    // The flush runs on the thread after it has seen the submission.
    ASSERT_TRUE(worker_->request());
    ASSERT_TRUE(port_->wait(
        [](const auto&, int wakes, int flushes) { return flushes == 1 && wakes == 2; }));
    EXPECT_EQ(port_->captured(), (std::vector<std::uint64_t>{1}));
    // Rejecting is a decision too and frees the worker to start token 2. The first wake was for
    // result 1, the second for the flush, and the third is for result 2.
    ASSERT_TRUE(worker_->request_transition(1, false));
    ASSERT_TRUE(wait_wakes(3));
    const auto result = worker_->take_result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->token, 2u);
    EXPECT_EQ(port_->captured(), (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(WorkerTest, FailuresComeBackAsTextsAndCloseOnlyWithoutAccepting) {
    struct Case {
        const char* name;
        std::string thrown;
        std::string error;
    };
    // Each of these characters takes three bytes in UTF-8. A limit of 512 leaves room for 170 of
    // them, 510 bytes, and the two bytes left over cannot hold another.
    std::string chinese;
    for (int i = 0; i < 200; ++i) chinese += "字";  // 600 bytes
    const Case cases[] = {
        {"a capture that throws", "skin source changed during capture",
         "skin source changed during capture"},
        {"512 bytes kept whole", std::string(512, 'e'), std::string(512, 'e')},
        {"513 bytes cut to 512", std::string(513, 'e'), std::string(512, 'e')},
        {"600 bytes of Chinese cut at a character", chinese, chinese.substr(0, 510)},
    };
    std::uint64_t token = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        port_->fail_with(c.thrown);
        const auto result = prepare(++token);
        EXPECT_EQ(result.token, token);
        EXPECT_FALSE(result.generation);
        EXPECT_EQ(result.error, c.error);
        // Decoding and encoding again must give back the same bytes, which checks that the cut did
        // not split a character.
        EXPECT_EQ(Storage::encode_utf8(Storage::decode_utf8_lossy(result.error, false)),
                  result.error);
        // There is no generation to accept, so accepting is refused and leaves the result open. It
        // still has to be closed with false before the next round can prepare anything.
        EXPECT_FALSE(worker_->request_transition(token, true));
        EXPECT_TRUE(worker_->request_transition(token, false));
    }
}

class SlowWorkerTest : public WorkerTest {
protected:
    // The last value is the deadline in milliseconds. The 80 ms delay set in the test below
    // overruns it by 30.
    SlowWorkerTest() : WorkerTest({0x18000000, 0x30000000, 50}) {}
};

TEST_F(SlowWorkerTest, APreparationPastTheDeadlineIsDropped) {
    port_->delay(80ms);
    const auto late = prepare(1);
    EXPECT_FALSE(late.generation);
    EXPECT_EQ(late.error, kPreparationDeadlineExceeded);
    ASSERT_TRUE(worker_->request_transition(1, false));
    port_->delay(0ms);
    // Under load a quick one may still miss 50 ms; it must at least not hang.
    const auto quick = prepare(2);
    EXPECT_TRUE(quick.generation || quick.error == kPreparationDeadlineExceeded);
}

TEST_F(WorkerTest, FlushingRunsOnTheThreadAndWakesTheOwner) {
    // No request was submitted, so the flush must happen without any capture.
    ASSERT_TRUE(worker_->request());
    ASSERT_TRUE(port_->wait(
        [](const auto&, int wakes, int flushes) { return flushes == 1 && wakes == 1; }));
    EXPECT_TRUE(port_->captured().empty());
}

TEST_F(WorkerTest, DestructionWaitsForTheRunningPreparationAndDropsIt) {
    bool refused_while_stopping = false;
    std::atomic<bool> capture_done{false};
    // The callback runs while worker_ is being reset, so it uses a plain pointer and does not
    // touch the unique_ptr that the test thread is changing.
    NativeSkinPreparationWorker* worker = worker_.get();
    port_->during_capture([&] {
        // Spins until the destructor has begun; only then does the capture end.
        while (worker->request()) std::this_thread::yield();
        // Written before the atomic flag and read after it, so the test thread sees this plain
        // bool once the flag reads true.
        refused_while_stopping = true;
        capture_done = true;
    });
    ASSERT_TRUE(worker_->submit(1, capture_request(1)));
    // The capture must be running before the reset, or the destructor might find the request still
    // waiting and the callback would never run.
    ASSERT_TRUE(port_->wait([](const auto& captured, int, int) { return captured.size() == 1; }));
    worker_.reset();
    EXPECT_TRUE(capture_done);
    EXPECT_TRUE(refused_while_stopping);
    EXPECT_EQ(port_->wakes(), 0);
}

}  // namespace
}  // namespace Tesselink::Linux
