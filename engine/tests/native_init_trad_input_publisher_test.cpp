/*
 * Drives NativeInitTradInputPublisher against a real settings file in a temporary directory and
 * checks the exact bytes left behind. A publish call hands the work to a serial worker, the save
 * runs there, a completion callback raises a counter guarded by a mutex, and the test then
 * collects the merged result with take_outcomes. Tests therefore wait for the counter before they
 * look at the file or the outcome. Holding the worker with a blocking task makes the order of
 * publish, write and destruction deterministic. The last two tests also cover the one-shot write,
 * which takes no worker.
 */
#include "engine/native_init_trad_input_publisher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>

#include "common/atomic_file.h"
#include "common/lock_file.h"
#include "common/native_serial_worker.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = NativeInitTradInputPublisher::Outcome;

class PublisherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/tl-modes-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        file_ = dir_ / "Tesselink-config.ini";
        publisher_ = make_publisher();
    }
    void TearDown() override {
        // The publisher goes first, then the worker is drained, and the directory is removed last.
        // With another order a late save could still be working in the directory while it is
        // deleted.
        publisher_.reset();
        block_worker().set_value();  // every task has ended
        fs::remove_all(dir_);
    }

    std::unique_ptr<NativeInitTradInputPublisher> make_publisher() {
        return std::make_unique<NativeInitTradInputPublisher>(
            file_, [this](std::function<void()> task) { return worker_.post(std::move(task)); },
            [this] {
                // Counting under the mutex that wait_completed uses means a completion cannot slip
                // in between its check of the count and its sleep.
                std::lock_guard lock(mutex_);
                ++completed_;
                changed_.notify_all();
            });
    }
    // Returns the real count and not a success flag. After 10 seconds without enough completions
    // the result is too small, and surplus completions that have already arrived make it too
    // large, so comparing for equality catches both.
    int wait_completed(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return completed_ >= count; });
        return completed_;
    }
    // Holds the worker until the returned promise is set.
    std::promise<void> block_worker() {
        // A test that returns early does not leave the worker stuck: destroying an unset promise
        // also makes its future ready, which ends the wait.
        std::promise<void> release;
        // Shared ownership keeps this promise alive while the worker is still inside set_value,
        // even if this function has already returned.
        auto started = std::make_shared<std::promise<void>>();
        // The task is stored in a std::function, which needs a copyable callable. A plain future
        // cannot be copied, a shared one can.
        auto wait = release.get_future().share();
        EXPECT_TRUE(worker_.post([wait, started] {
            started->set_value();
            wait.wait();
        }));
        started->get_future().wait();
        return release;
    }
    void write_file(const std::string& bytes) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the bytes are on file before the publisher looks.
        std::ofstream(file_, std::ios::binary) << bytes;
    }
    std::string read_file() const {
        std::ifstream in(file_, std::ios::binary);
        std::stringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Atomic saves go through a temporary file in the same directory. Finding one afterwards means
    // that a save, successful or not, did not tidy up.
    bool temporary_files_left() const {
        for (const auto& entry : fs::directory_iterator(dir_))
            if (Storage::is_atomic_temporary(entry.path().filename().string())) return true;
        return false;
    }

    fs::path dir_;
    fs::path file_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int completed_ = 0;
    Ohos::NativeSerialWorker worker_;
    // Declared after the worker, mutex and counter that its callbacks use, so it is destroyed
    // before them.
    std::unique_ptr<NativeInitTradInputPublisher> publisher_;
};

// Uses a file with a byte order mark, comments, a foreign section and mixed line endings, so that
// a rewrite which normalises anything shows up as a difference in bytes.
TEST_F(PublisherTest, EditsOnlyItsKeysAndKeepsEveryOtherByte) {
    const std::string before =
        "\xEF\xBB\xBF; written by the settings application\n"
        "[General]\nlast=\"x y\"\n\n"
        "[Base]\n; the next key is ours\nInitTradInput=1\nOther=7\r\nPinyinType=0\n"
        "[Key]\nTurnPage=7\n";
    write_file(before);
    // 0640 differs from the 0600 that a newly created file gets, so finding it again later proves
    // that the mode was carried over from the old file.
    ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);

    // The stored value is the inverse of the argument: true turns InitTradInput=1 into 0. Waiting
    // after each publish keeps the four changes from being merged, which gives four writes and
    // four completions.
    ASSERT_TRUE(publisher_->publish_trad_input(1, true));
    ASSERT_EQ(wait_completed(1), 1);
    // The first number lands in InputMethodType and the second in PinyinType. The third one does
    // not appear in the file.
    ASSERT_TRUE(publisher_->publish_input_mode(2, {0, 1, 2}));
    ASSERT_EQ(wait_completed(2), 2);
    ASSERT_TRUE(publisher_->publish_full_width_symbol(3, true));
    ASSERT_EQ(wait_completed(3), 3);
    ASSERT_TRUE(publisher_->publish_english_symbols(4, false));
    ASSERT_EQ(wait_completed(4), 4);

    // Edited lines stay in place and keep their own ending. The three keys that were absent are
    // added at the end of [Base], ahead of [Key], and end in CR LF.
    EXPECT_EQ(read_file(),
              "\xEF\xBB\xBF; written by the settings application\n"
              "[General]\nlast=\"x y\"\n\n"
              "[Base]\n; the next key is ours\nInitTradInput=0\nOther=7\r\nPinyinType=1\n"
              // New lines take the line ending of the section's last line.
              "InputMethodType=0\r\nInitFullWidthSymbol=1\r\nUseEngSymbolUnderChi=0\r\n"
              "[Key]\nTurnPage=7\n");
    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_FALSE(temporary_files_left());

    // Outcomes add up until they are taken. One result carries the newest sequence overall, 4, and
    // beside it the sequence and success of each kind.
    Outcome want;
    want.sequence = 4;
    want.ok = true;
    want.trad_input_sequence = 1;
    want.trad_input_ok = true;
    want.input_mode_sequence = 2;
    want.input_mode_ok = true;
    want.full_width_symbol_sequence = 3;
    want.full_width_symbol_ok = true;
    want.english_symbols_sequence = 4;
    want.english_symbols_ok = true;
    EXPECT_EQ(publisher_->take_outcomes(), want);
    // Taking empties the store, so a second call without a new save has nothing to give.
    EXPECT_EQ(publisher_->take_outcomes(), std::nullopt);
}

TEST_F(PublisherTest, AnAbsentFileIsCreatedPrivateWithOnlyItsKeys) {
    ASSERT_TRUE(publisher_->publish_trad_input(1, false));
    ASSERT_EQ(wait_completed(1), 1);
    EXPECT_EQ(read_file(), "[Base]\nInitTradInput=1\n");
    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The worker is held while four publishes are accepted. They cost two writes and not four, and the
// file ends with the newest value of each kind.
TEST_F(PublisherTest, ChangesDuringAWriteAreCoalescedIntoOneMore) {
    write_file("[Base]\n");
    std::promise<void> release = block_worker();
    ASSERT_TRUE(publisher_->publish_full_width_symbol(1, true));
    ASSERT_TRUE(publisher_->publish_full_width_symbol(2, false));
    ASSERT_TRUE(publisher_->publish_full_width_symbol(3, true));
    ASSERT_TRUE(publisher_->publish_english_symbols(4, true));
    release.set_value();
    ASSERT_EQ(wait_completed(2), 2);
    block_worker().set_value();  // the worker ran dry: no third write came
    {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(completed_, 2);
    }
    // For the full-width key the values were true, false, true under sequences 1 to 3. The last
    // one wins, hence 1 in the file and 3 in the outcome.
    EXPECT_EQ(read_file(), "[Base]\nInitFullWidthSymbol=1\nUseEngSymbolUnderChi=1\n");
    const auto outcome = publisher_->take_outcomes();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->sequence, 4u);
    EXPECT_EQ(outcome->full_width_symbol_sequence, 3u);
    EXPECT_EQ(outcome->english_symbols_sequence, 4u);
    // Sequence 0 stands for a kind that was not published, which fits with publish refusing 0 as a
    // sequence.
    EXPECT_EQ(outcome->trad_input_sequence, 0u);
}

TEST_F(PublisherTest, RefusedPublishesLeaveNoTrace) {
    EXPECT_FALSE(publisher_->publish_trad_input(0, true));
    // The first two triples differ in a single field from {1, 0, 3}, which is accepted below, so a
    // combination is checked as well as the range of each number.
    for (const InputModeCycleState bad :
         {InputModeCycleState{1, 1, 3}, InputModeCycleState{2, 0, 3},
          InputModeCycleState{0, -1, 1}})
        EXPECT_FALSE(publisher_->publish_input_mode(5, bad));
    ASSERT_TRUE(publisher_->publish_input_mode(5, {1, 0, 3}));  // 5 was never taken
    // The kinds share one rising sequence: after 5 was taken for the input mode, neither 5 nor 4
    // is accepted for any other kind tried here.
    EXPECT_FALSE(publisher_->publish_trad_input(5, true));
    EXPECT_FALSE(publisher_->publish_english_symbols(4, true));
    ASSERT_EQ(wait_completed(1), 1);
    EXPECT_EQ(read_file(), "[Base]\nInputMethodType=1\nPinyinType=0\n");
    EXPECT_EQ(mode_save_unavailable_message("input mode"),
              "Native Host: input mode save unavailable; live mode retained");

    // When the task cannot be posted, publish itself reports it by returning false, and no outcome
    // is recorded for the lost request.
    NativeInitTradInputPublisher refusing(file_, [](std::function<void()>) { return false; }, {});
    EXPECT_FALSE(refusing.publish_trad_input(1, true));
    EXPECT_EQ(refusing.take_outcomes(), std::nullopt);
}

// Acceptance and success are separate. The publish returns true because the work was queued, and
// the failed save is reported later through the completion and the outcome.
TEST_F(PublisherTest, ALockHeldByAnotherWriterFailsTheSaveAndTheWishWaits) {
    const std::string before = "[Base]\nInitTradInput=1\n";
    write_file(before);
    LockFile other;
    ASSERT_TRUE(other.try_acquire(file_.string() + ".lock"));

    ASSERT_TRUE(publisher_->publish_trad_input(1, true));
    // The completion arrives while the lock is still held, so the save gives up on a busy lock and
    // does not wait for its release.
    ASSERT_EQ(wait_completed(1), 1);
    EXPECT_EQ(read_file(), before);
    auto outcome = publisher_->take_outcomes();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->trad_input_sequence, 1u);
    EXPECT_FALSE(outcome->trad_input_ok);
    EXPECT_EQ(mode_save_failed_message("InitTradInput"),
              "Native Host: InitTradInput save failed; live mode retained, preference unsaved");

    // The failed wish goes out with the next accepted publish of another kind.
    other.release();
    ASSERT_TRUE(publisher_->publish_english_symbols(2, true));
    ASSERT_EQ(wait_completed(2), 2);
    // One write now holds both wishes: the 0 comes from sequence 1, which failed before, and the
    // second key from sequence 2.
    EXPECT_EQ(read_file(), "[Base]\nInitTradInput=0\nUseEngSymbolUnderChi=1\n");
    outcome = publisher_->take_outcomes();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->ok);
    EXPECT_EQ(outcome->trad_input_sequence, 1u);  // the wish's own sequence
    EXPECT_TRUE(outcome->trad_input_ok);
    EXPECT_EQ(outcome->english_symbols_sequence, 2u);
    EXPECT_FALSE(temporary_files_left());
}

// Each case puts something at the path that the publisher has to refuse. The save must fail, leave
// the existing content as it was and leave no temporary file.
TEST_F(PublisherTest, FilesThatMayNotBeRewrittenStayAsTheyWere) {
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const std::string text = "[Base]\nInitTradInput=1\n";
    // C0 AF is an overlong form that UTF-8 forbids. The oversized file has 524291 bytes, two for
    // the prefix, 524288 for the filling and one for the newline, which is three above 512 KiB.
    const Case cases[] = {
        {"ill-formed UTF-8", [&] { write_file("[Base]\nName=\xC0\xAF\n"); }},
        {"a symbolic link",
         [&] {
             std::ofstream(dir_ / "real.ini") << text;
             fs::create_symlink(dir_ / "real.ini", file_);
         }},
        {"larger than 512 KiB", [&] { write_file("; " + std::string(524288, 'x') + "\n"); }},
        {"not a regular file", [&] { fs::create_directory(file_); }},
        {"owned by another user",
         [&] {
             write_file(text);
             // Giving a file to another user takes root rights. For other users the loop skips
             // this case.
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(file_.c_str(), 65534, 65534), 0);
             }
         }},
    };
    int sequence = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the path deletes a link but not its target, so real.ini needs its own removal.
        // remove_all is used because one case leaves a directory here.
        fs::remove_all(file_);
        fs::remove(dir_ / "real.ini");
        c.make();
        // Skipping comes before the sequence is raised, so the sequence and the completion counter
        // stay equal.
        if (std::string(c.name) == "owned by another user" && ::geteuid() != 0) continue;
        const std::string before = fs::is_regular_file(file_) ? read_file() : "";
        ASSERT_TRUE(publisher_->publish_trad_input(++sequence, true));
        ASSERT_EQ(wait_completed(sequence), sequence);
        if (fs::is_regular_file(file_)) {
            EXPECT_EQ(read_file(), before);
        }
        if (fs::exists(dir_ / "real.ini")) {
            EXPECT_TRUE(fs::is_symlink(file_));  // not replaced
        }
        const auto outcome = publisher_->take_outcomes();
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(outcome->ok);
        EXPECT_FALSE(temporary_files_left());
    }
}

// The request is still queued behind the blocked worker when the publisher goes away. Its
// destructor must not wait for that task, as the worker is released only afterwards and the test
// would hang.
TEST_F(PublisherTest, DestroyedPublisherWritesAndReportsNothing) {
    const std::string before = "[Base]\nInitTradInput=1\n";
    write_file(before);
    std::promise<void> release = block_worker();
    ASSERT_TRUE(publisher_->publish_trad_input(1, true));
    publisher_.reset();
    release.set_value();
    block_worker().set_value();
    EXPECT_EQ(read_file(), before);
    std::lock_guard lock(mutex_);
    EXPECT_EQ(completed_, 0);
}

// The one-shot function saves without a publisher and answers directly. It uses the same inverted
// value, false giving 1, keeps CR LF endings and refuses a path that is not absolute.
TEST_F(PublisherTest, OneShotWriteOfTheOutputScript) {
    write_file("[Base]\r\nInitTradInput=0\r\n");
    EXPECT_TRUE(persist_native_init_trad_input(file_, false));
    EXPECT_EQ(read_file(), "[Base]\r\nInitTradInput=1\r\n");
    EXPECT_FALSE(persist_native_init_trad_input("relative.ini", false));
}

// The hook given as the last argument plays another program that acts in the middle of a save. If
// the file is no longer the one that was read, the save must fail and the other program's state
// must stand.
TEST_F(PublisherTest, AFileChangedBetweenReadAndRenameIsLeftToItsWriter) {
    struct Case {
        const char* name;
        std::optional<std::string> before;  // none: no file at first
        std::function<void()> change;       // what another program does meanwhile
        std::optional<std::string> after;   // the file in the end; none: no file
        bool ok;
    };
    const std::string ours = "[Base]\nInitTradInput=1\n";
    const std::string theirs = "[Base]\nInitTradInput=1\nTheirs=1\n";
    const Case cases[] = {
        {"nobody touches it", ours, [] {}, "[Base]\nInitTradInput=0\n", true},
        {"it grows", ours, [&] { std::ofstream(file_, std::ios::app) << "Theirs=1\n"; }, theirs,
         false},
        {"only its modification time changes", ours,
         [&] {
             // The second entry is the modification time. The bytes stay identical, so a check
             // that compared content alone would miss this case.
             const timespec times[2] = {{1'000'000'000, 5}, {1'000'000'000, 5}};
             ASSERT_EQ(::utimensat(AT_FDCWD, file_.c_str(), times, 0), 0);
         },
         ours, false},
        {"another file is renamed over it", ours,
         [&] {
             // The replacement has the same bytes as the original, so what gives it away is that
             // it is a different file, not different text.
             std::ofstream(dir_ / "theirs.ini") << ours;
             fs::rename(dir_ / "theirs.ini", file_);
         },
         ours, false},
        {"it is removed", ours, [&] { fs::remove(file_); }, std::nullopt, false},
        {"it appears where there was none", std::nullopt, [&] { write_file(theirs); }, theirs,
         false},
    };
    int sequence = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file_);
        if (c.before) write_file(*c.before);
        const std::function<void()>& change = c.change;
        // The hook is a constructor argument, so each case needs its own publisher. The completion
        // counter belongs to the fixture and runs on, which is why the sequence is not restarted
        // either.
        NativeInitTradInputPublisher publisher(
            file_, [this](std::function<void()> task) { return worker_.post(std::move(task)); },
            [this] {
                std::lock_guard lock(mutex_);
                ++completed_;
                changed_.notify_all();
            },
            change);
        ASSERT_TRUE(publisher.publish_trad_input(++sequence, true));
        ASSERT_EQ(wait_completed(sequence), sequence);
        const auto outcome = publisher.take_outcomes();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->ok, c.ok);
        EXPECT_EQ(outcome->trad_input_ok, c.ok);
        if (c.after) {
            EXPECT_EQ(read_file(), *c.after);
        } else {
            // symlink_status does not follow links, so even a dangling link would count as
            // something left at the path.
            EXPECT_FALSE(fs::exists(fs::symlink_status(file_)));
        }
        EXPECT_FALSE(temporary_files_left());

        // The one-shot write makes the same check.
        fs::remove(file_);
        if (c.before) write_file(*c.before);
        EXPECT_EQ(persist_native_init_trad_input(file_, true, change), c.ok);
        if (c.after) {
            EXPECT_EQ(read_file(), *c.after);
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(file_)));
        }
        EXPECT_FALSE(temporary_files_left());
    }
}

}  // namespace
}  // namespace Tesselink::Linux
