/*
 * Exercises the panel's `Impl` directly, with a real history file and, for the phrase tab, a
 * transport function in place of the service. A job takes one of two routes: `submit` hands it
 * over to run in the background, and its result is fetched with `take_result` after a wake, while
 * `execute` runs it at once and returns the result to the test. The first route is for tests of
 * superseding, closing and waking, the second for tests of what a job computes. File changes reach
 * the test through the same wake callback as finished jobs, so tests that count wakes must know
 * which ones came before.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/daily_phrase_snapshot.h"
#include "panels/clipboard/clipboard_ui_preferences.h"
#include "panels/clipboard/native_clipboard_panel_impl.h"
#include "panels/clipboard/tests/clipboard_test_support.h"
#include "tests/peers/daily_phrase_service.h"
#include "tests/support/deadline_factor.h"
#include "tests/support/private_runtime_dir.h"

namespace Tesselink::Linux {
namespace {

using ClipboardTesting::TempDir;
using Clock = std::chrono::steady_clock;
using Impl = NativeClipboardPanel::Impl;
using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Only an upper bound: the waits that use it return as soon as their condition holds, so a
// generous value costs time only when a test fails.
const auto kPatience = ::Tesselink::Testing::scaled_deadline(20s);

// Counts wake calls and lets a test wait for them.
struct WakeCounter {
    // Guards `times`, because the callback runs on the threads of `Impl` while the test reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Clock::time_point> times;

    // The function keeps a pointer to this counter, so the counter must outlive every `Impl` that
    // was given it.
    std::function<void()> callback() {
        return [this] {
            std::lock_guard lock(mutex);
            times.push_back(Clock::now());
            changed.notify_all();
        };
    }
    // `count` is the total since the counter was made, not the number of further wakes: a test
    // that has already seen one wake waits for 2. It returns at once when the total is already
    // reached, and false on timeout.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = kPatience) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return times.size() >= count; });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return times.size();
    }
};

// The slots as the panel's submit, close and poll use them.
void submit(Impl& impl, Impl::Job job) {
    impl.hand_over(std::move(job));
}

void close_panel(Impl& impl) {
    impl.drop_jobs();
}

// Empty when no job has finished or when its result was dropped.
std::optional<Impl::Result> take_result(Impl& impl) {
    return impl.take_finished();
}

// The same numbers stand for the tabs in a job and in `preference_tab` of a result.
constexpr std::int32_t kClipboardTab = 0;
constexpr std::int32_t kPhraseTab = 1;

// A job of the tab, wanted for the test's whole length.
Impl::Job job_for(JobKind kind, std::int32_t tab) {
    return Impl::job_for(kind, tab, make_shared_flag(true));
}

// A job of the tab, current for the IO thread when run through execute.
Impl::Job job_of(Impl& impl, JobKind kind, std::int32_t tab) {
    Impl::Job job = job_for(kind, tab);
    // `execute` is called without `hand_over`, so nothing else gives the job the current
    // generation.
    job.generation = impl.generation.load();
    return job;
}

// Replies by operation, for the transport option; records every request.
struct ScriptedService {
    // Guards the recorded requests, which the transport adds to from the job's thread. Tests fill
    // `replies` before they make the `Impl`.
    std::mutex mutex;
    std::vector<json> requests;
    // Jobs of the phrase tab ask for the context first, so it has an answer from the start; a test
    // adds replies for the other operations it expects.
    std::map<std::string, std::string> replies{
        {"context", R"({"ok":true,"scope":"guest","epoch":"e1"})"}};

    auto transport() {
        // An operation without a scripted reply gets an empty string, but is recorded all the
        // same, so a test can still see that it was sent.
        return [this](const std::string& line, const std::function<bool()>&) {
            const json request = json::parse(line);
            std::lock_guard lock(mutex);
            requests.push_back(request);
            const auto it = replies.find(request.value("operation", ""));
            return it == replies.end() ? std::string() : it->second;
        };
    }
    std::vector<std::string> operations() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& r : requests) out.push_back(r.value("operation", ""));
        return out;
    }
};

// Gives each test its own history file and a set of options. Tests copy `options_` before changing
// it, and keep their `Impl` as a local, so it is destroyed before the directory and the wake
// counter it uses.
class ClipboardPanelWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = ClipboardTesting::make_history(dir_);
        options_.database_path = db_;
        options_.account_session_path = dir_.path() / "account_session.json";
        options_.on_wake = wakes_.callback();
    }

    std::unique_ptr<Impl> make(NativeClipboardPanel::Options options) {
        return std::make_unique<Impl>(std::move(options));
    }
    std::unique_ptr<Impl> make() { return make(options_); }

    TempDir dir_;
    fs::path db_;
    WakeCounter wakes_;
    NativeClipboardPanel::Options options_;
};

TEST_F(ClipboardPanelWorkerTest, PreferencePathDefaultsBesideTheAccountSession) {
    auto impl = make();
    // The default takes the directory of the account session file: `account_session.json` in the
    // test directory gives `daily_phrase_ui.ini` next to it.
    EXPECT_EQ(impl->options.ui_preference_path, dir_.path() / "daily_phrase_ui.ini");
    auto options = options_;
    options.ui_preference_path = dir_.path() / "mine.ini";
    EXPECT_EQ(make(options)->options.ui_preference_path, dir_.path() / "mine.ini");
    // With neither path set there is no directory to derive one from, so the path must stay empty
    // instead of becoming a bare file name.
    options.ui_preference_path.clear();
    options.account_session_path.clear();
    EXPECT_TRUE(make(options)->options.ui_preference_path.empty());
}

TEST_F(ClipboardPanelWorkerTest, AMissingPreferenceFileOpensTheCommonPhraseTab) {
    ScriptedService service;
    service.replies["query"] = R"({"ok":true,"total":0,"phrases":[]})";
    auto options = options_;
    options.transport = service.transport();
    auto impl = make(options);
    Impl::Job job = job_for(JobKind::load, kClipboardTab);
    // The job names the clipboard tab, but reading the preferences lets the stored tab win. A
    // missing file counts as tab 1 and no continuous mode, and not as a fault, so the message
    // stays empty.
    job.read_preferences = true;
    EXPECT_FALSE(job.phrases_tab);
    submit(*impl, job);
    ASSERT_TRUE(wakes_.wait_for(1));
    const auto result = take_result(*impl);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->tab_loaded);
    EXPECT_EQ(result->preference_tab, 1u);
    EXPECT_TRUE(result->continuous_loaded);
    EXPECT_FALSE(result->preference_continuous);
    EXPECT_EQ(result->message, "");
    EXPECT_EQ(result->status, ClipboardStatus::ok);
    // Both requests belong to the phrase tab, which shows that the job loaded that page and did
    // not merely report the tab.
    EXPECT_EQ(service.operations(), (std::vector<std::string>{"context", "query"}));
}

TEST_F(ClipboardPanelWorkerTest, PreferenceFaultsOnlySetTheMessage) {
    auto impl = make();
    const fs::path prefs = impl->options.ui_preference_path;
    // 524289 bytes is 512 KiB plus one. The content is nothing but semicolons, so the size is what
    // sets this file apart.
    std::ofstream(prefs) << std::string(524289, ';');
    Impl::Job job = job_of(*impl, JobKind::load, kClipboardTab);
    job.read_preferences = true;
    auto result = impl->execute(job);
    EXPECT_EQ(result.message, "界面偏好读取失败，原文件已保留");
    // After a failed read no tab is reported, so the panel has nothing to switch to and the job
    // stays on the tab it was made for.
    EXPECT_FALSE(result.tab_loaded);
    EXPECT_EQ(result.status, ClipboardStatus::ok) << "the clipboard page still loads";
    EXPECT_TRUE(result.listing_ready);

    // Now the job both saves and reads, and the message that remains is the one about saving.
    job.write_preferences = true;
    result = impl->execute(job);
    EXPECT_EQ(result.message, "界面偏好保存失败，请重试；原文件已保留");
    // The size is as before, so the failed save did not replace or cut the file.
    EXPECT_EQ(fs::file_size(prefs), 524289u);

    // Without the file the save can succeed. The first run only writes; the second has both flags
    // set.
    fs::remove(prefs);
    job.read_preferences = false;
    job.preference_tab = 0;
    job.preference_continuous = true;
    result = impl->execute(job);
    EXPECT_EQ(result.message, "");
    job.read_preferences = true;
    result = impl->execute(job);
    // Tab 0 and continuous mode both differ from what a missing file gives, 1 and false, so
    // defaults could not pass here.
    EXPECT_EQ(result.preference_tab, 0u);
    EXPECT_TRUE(result.preference_continuous);
}

TEST_F(ClipboardPanelWorkerTest, ClipboardActionsSayWhetherAWholeRecordIsCopied) {
    ASSERT_EQ(
        ClipboardTesting::run_writer(db_, {"insert", "content=see www.example.com now", "time=5"})
            .status,
        0);
    auto options = options_;
    options.account_source = [] { return ClipboardTesting::guest(); };
    auto impl = make(options);
    const auto page = impl->execute(job_of(*impl, JobKind::load, kClipboardTab));
    ASSERT_EQ(page.status, ClipboardStatus::ok);
    ASSERT_EQ(page.listing.items.size(), 1u);
    const ClipboardItem item = page.listing.items.front();

    struct Case {
        const char* name;
        bool copy;
        std::string link;
        std::uint32_t type;
        std::string text;
        bool copy_flag;
    };
    const Case cases[] = {
        {"whole record copied", true, "", NativePanelAction::kCopyText, "see www.example.com now",
         true},
        {"link copied", true, "www.example.com", NativePanelAction::kCopyText, "www.example.com",
         false},
        {"committed", false, "", NativePanelAction::kCommitText, "see www.example.com now", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Impl::Job job = job_of(*impl, JobKind::activate, kClipboardTab);
        job.item = item;
        job.copy = c.copy;
        job.link = c.link;
        const auto result = impl->execute(job);
        ASSERT_EQ(result.status, ClipboardStatus::ok);
        ASSERT_TRUE(result.action);
        NativePanelAction want;
        want.type = c.type;
        want.text = c.text;
        want.copy_flag = c.copy_flag;
        EXPECT_EQ(*result.action, want);
    }
}

TEST_F(ClipboardPanelWorkerTest, ACommittedChangeStaysSavedWhenTheReloadFails) {
    ASSERT_EQ(ClipboardTesting::run_writer(db_, {"insert", "content=pin me", "time=5"}).status, 0);
    // The store asks for the account twice per operation; from the third question on
    // (the reload after the change) the account is gone.
    auto questions = std::make_shared<std::atomic<int>>(0);
    auto options = options_;
    options.account_source = [questions]() -> std::optional<ClipboardAccountScope> {
        // `fetch_add` returns the old value, so the questions numbered 0 and 1, those of the
        // change itself, are answered, and number 2 is the first to get no account.
        if (questions->fetch_add(1) < 2) return ClipboardTesting::guest();
        return std::nullopt;
    };
    auto impl = make(options);
    ClipboardItem item;
    {
        // The item comes from a second `Impl` with its own account source; listing it through the
        // first would use up the two answers meant for the change.
        auto listing_options = options_;
        listing_options.account_source = [] { return ClipboardTesting::guest(); };
        auto lister = make(listing_options);
        const auto page = lister->execute(job_of(*lister, JobKind::load, kClipboardTab));
        ASSERT_EQ(page.listing.items.size(), 1u);
        item = page.listing.items.front();
    }
    Impl::Job job = job_of(*impl, JobKind::change, kClipboardTab);
    job.item = item;
    job.item_action = static_cast<std::int32_t>(ClipboardChange::move_to_top);
    const auto result = impl->execute(job);
    EXPECT_EQ(result.status, ClipboardStatus::ok);
    EXPECT_TRUE(result.saved);
    EXPECT_FALSE(result.listing_ready) << "the panel refreshes instead";
    // A third question proves that the reload was tried and failed, and was not simply left out.
    EXPECT_GE(questions->load(), 3);
    EXPECT_EQ(ClipboardTesting::query_one(db_, "SELECT top_order > 0 FROM clipboard"), "1");
}

TEST_F(ClipboardPanelWorkerTest, AChangeOnTheCommonPhraseTabSendsNothing) {
    ScriptedService service;
    auto options = options_;
    options.transport = service.transport();
    auto impl = make(options);
    Impl::Job job = job_of(*impl, JobKind::change, kPhraseTab);
    // Scope and epoch equal those of the scripted context reply, so a mismatch between them cannot
    // be what fails the job.
    job.listed_scope = "guest";
    job.listed_epoch = "e1";
    job.account_digest = "guest";
    const auto result = impl->execute(job);
    EXPECT_EQ(result.status, ClipboardStatus::failed);
    EXPECT_EQ(service.operations(), (std::vector<std::string>{"context"}))
        << "only the context question, which every job of the tab asks";
}

TEST_F(ClipboardPanelWorkerTest, OnlyTheLastOfThreeSubmitsRunsAfterTheCurrentJob) {
    std::mutex mutex;
    std::vector<std::string> searches;
    std::atomic<bool> first_started{false};
    auto options = options_;
    options.transport = [&](const std::string& line, const std::function<bool()>& keep_going) {
        const json request = json::parse(line);
        if (request["operation"] == "context")
            return std::string(R"({"ok":true,"scope":"guest","epoch":"e"})");
        {
            std::lock_guard lock(mutex);
            searches.push_back(request["search"]);
        }
        if (request["search"] == "first") {
            // Set after the search was recorded, so a test that sees the flag also finds "first"
            // in the list.
            first_started = true;
            while (keep_going()) std::this_thread::sleep_for(1ms);
            return std::string();
        }
        return std::string(R"({"ok":true,"total":0,"phrases":[]})");
    };
    // Made after the locals that the transport captures by reference. Locals are destroyed in
    // reverse order, so the `Impl` goes before them.
    auto impl = make(options);
    Impl::Job job = job_for(JobKind::load, kPhraseTab);
    job.query = "first";
    submit(*impl, job);
    // Without this wait "first" might be replaced before it started, and the test would not cover
    // a running job at all.
    for (auto start = Clock::now(); !first_started && Clock::now() - start < kPatience;)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(first_started);
    std::uint64_t last = 0;
    for (const char* query : {"second", "third", "fourth"}) {
        job.query = query;
        submit(*impl, job);
        // Read after each submit, it ends as the generation of "fourth", which the delivered
        // result must carry.
        last = impl->generation.load();
    }
    ASSERT_TRUE(wakes_.wait_for(1));
    const auto result = take_result(*impl);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->generation, last);
    EXPECT_EQ(result->status, ClipboardStatus::ok);
    // Leaves time for a late second wake, which the count would otherwise miss.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(wakes_.count(), 1u) << "the superseded result woke nobody";
    std::lock_guard lock(mutex);
    // "second" and "third" were each replaced while they waited behind the running job, so they
    // never reached the transport.
    EXPECT_EQ(searches, (std::vector<std::string>{"first", "fourth"}));
}

TEST_F(ClipboardPanelWorkerTest, CloseWhileAJobRunsDropsItsResultWithoutAWake) {
    std::atomic<bool> started{false};
    std::atomic<bool> saw_stop{false};
    auto options = options_;
    options.transport = [&](const std::string&, const std::function<bool()>& keep_going) {
        started = true;
        while (keep_going()) std::this_thread::sleep_for(1ms);
        // The reply after the stop is well formed, so a missing result comes from the closing and
        // not from a bad answer.
        saw_stop = true;
        return std::string(R"({"ok":true,"scope":"guest","epoch":"e"})");
    };
    auto impl = make(options);
    submit(*impl, job_for(JobKind::load, kPhraseTab));
    for (auto start = Clock::now(); !started && Clock::now() - start < kPatience;)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(started);
    // Dropping the jobs also turns `keep_going` false for the running one, which is what ends the
    // loop in the transport.
    close_panel(*impl);
    for (auto start = Clock::now(); !saw_stop && Clock::now() - start < kPatience;)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(saw_stop);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(wakes_.count(), 0u);
    EXPECT_FALSE(take_result(*impl));
}

TEST_F(ClipboardPanelWorkerTest, WritesToTheDatabaseAndItsLogWakeOnceAfter80Ms) {
    // The journal mode is stored in the database file, so the writer process uses the log as well.
    ClipboardTesting::exec_sql(db_, "PRAGMA journal_mode=WAL");
    auto impl = make();
    // A finished job shows that the watches are in place before the writer starts.
    submit(*impl, job_for(JobKind::load, kClipboardTab));
    ASSERT_TRUE(wakes_.wait_for(1));
    (void)take_result(*impl);
    // Opening the history in WAL mode touches its files too: wait until that is quiet.
    std::size_t settled = 0;
    // Repeats until 250 ms pass without a new wake. That count is the base for the checks below.
    do {
        settled = wakes_.count();
        std::this_thread::sleep_for(250ms);
    } while (wakes_.count() != settled);
    (void)impl->take_watch_news();
    const auto before = Clock::now();
    // The writer changes the log with each commit and the database when its last
    // connection checkpoints on closing.
    ASSERT_EQ(ClipboardTesting::run_writer(
                  db_, {"insert", "content=a", "time=1", "insert", "content=b", "time=2"})
                  .status,
              0);
    const auto writer_time = Clock::now() - before;
    ASSERT_TRUE(wakes_.wait_for(settled + 1));
    std::this_thread::sleep_for(300ms);
    // A burst under 50 ms fits inside one 80 ms delay, so its changes must be merged into a single
    // wake.
    if (writer_time < 50ms) {
        EXPECT_EQ(wakes_.count(), settled + 1) << "one wake for the burst";
    } else {
        // A machine too busy to write within 50 ms may spread the writes over more
        // than one delay; still never more than one wake per delay.
        EXPECT_LE(wakes_.count(), settled + 2 + static_cast<std::size_t>(writer_time / 80ms));
    }
    // The database alone changed: the panel compares stamps before it reloads.
    const Impl::WatchNews news = impl->take_watch_news();
    EXPECT_TRUE(news.database_touched);
    EXPECT_FALSE(news.store_changed);
    std::lock_guard lock(wakes_.mutex);
    // Indexes start at 0, so `times[settled]` is the first wake after the quiet period. `before`
    // was taken ahead of the first write, so the full delay must lie between the two.
    EXPECT_GE(wakes_.times[settled] - before, 80ms);
}

TEST_F(ClipboardPanelWorkerTest, CreatingThePreferenceFileIsNoticed) {
    auto impl = make();
    const fs::path prefs = impl->options.ui_preference_path;
    // A finished job shows that the watches are in place.
    submit(*impl, job_for(JobKind::load, kClipboardTab));
    ASSERT_TRUE(wakes_.wait_for(1));
    EXPECT_FALSE(impl->take_watch_news().store_changed);
    // The file does not exist until now, so the watch has to notice a new name in the directory.
    // Unlike a write to the database, this counts as a changed store at once.
    ASSERT_TRUE(write_ui_preferences(prefs, 1, false, {}, {}, {}, false));
    ASSERT_TRUE(wakes_.wait_for(2));
    EXPECT_TRUE(impl->take_watch_news().store_changed);
}

}  // namespace
}  // namespace Tesselink::Linux
