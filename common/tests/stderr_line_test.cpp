/*
 * Checks what write_stderr_line puts on standard error, from one thread and from several at once.
 * Each test redirects the descriptor into a pipe, writes, then calls finish() to restore it and
 * collect the text. Call finish() before the capture is destroyed, because destroying a
 * std::thread that is still joinable ends the process.
 */
#include "common/stderr_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Tesselink {
namespace {

// Standard error redirected into a pipe for the life of the object; a reader
// thread drains it so that writers never block.
class CapturedStderr {
public:
    CapturedStderr() {
        int fds[2];
        if (::pipe(fds) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        read_end_ = fds[0];
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(fds[1], STDERR_FILENO);
        ::close(fds[1]);
        // The 100001 bytes of the long case exceed the usual pipe capacity, so reading only after
        // the write would deadlock. The loop ends when read reports end of file.
        reader_ = std::thread([this] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(read_end_, buffer, sizeof buffer)) > 0) text_.append(buffer, n);
        });
    }
    // Restores standard error and returns everything written meanwhile.
    std::string finish() {
        ::dup2(saved_, STDERR_FILENO);  // closes the pipe's last write end
        ::close(saved_);
        // The join must follow the restore, which brings the end of file, and precede the use of
        // text_, which the reader fills without a lock.
        reader_.join();
        ::close(read_end_);
        return text_;
    }

private:
    int read_end_ = -1;
    int saved_ = -1;
    std::thread reader_;
    std::string text_;
};

TEST(StderrLine, WritesTheLineAndOneNewline) {
    struct Case {
        const char* name;
        std::string line;
        std::string want;
    };
    const Case cases[] = {
        {"text", "Native Host: crash collection unavailable",
         "Native Host: crash collection unavailable\n"},
        {"empty", "", "\n"},
        {"long", std::string(100000, 'x'), std::string(100000, 'x') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedStderr captured;
        write_stderr_line(c.line);
        EXPECT_EQ(captured.finish(), c.want);
    }
}

TEST(StderrLine, LinesOfThreadsNeverInterleave) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    CapturedStderr captured;
    {
        // The jthread destructors join at the end of this block, so all writers are done before
        // standard error is restored.
        std::vector<std::jthread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([t] {
                const std::string line =
                    "writer " + std::to_string(t) + " " + std::string(300, 'a' + t);
                for (int i = 0; i < kLines; ++i) write_stderr_line(line);
            });
        }
    }
    std::istringstream lines(captured.finish());
    // Each writer repeats one line of its own, so a mixed line would show up as an additional
    // distinct string. Intact output is 8 * 200 = 1600 lines with 8 distinct values.
    std::set<std::string> distinct;
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) distinct.insert(line);
    EXPECT_EQ(count, kThreads * kLines);
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads));
}

}  // namespace
}  // namespace Tesselink
