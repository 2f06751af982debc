/*
 * Checks how a text becomes a web search in the default browser. The URL tests call
 * candidate_search_url directly. The others run open_candidate_search in a forked child pointed at
 * a BrowserDoubleHome, then compare what the child wrote on stderr and which addresses the browser
 * double recorded. Because the environment is set in the child, the test process keeps its own.
 */
#include "host/candidate_search.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "host/tests/browser_double_home.h"

namespace Tesselink::Linux {
namespace {

using namespace std::chrono_literals;

TEST(CandidateSearchUrl, PercentEncodesEverythingButTheUnreservedBytes) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> want;
    };
    const std::string prefix(candidate_search_url_prefix());
    // A refused text gives nullopt, not the bare prefix. The NUL row passes its length, 3, since a
    // plain literal would end at the NUL and test only the a.
    const Case cases[] = {
        {"unreserved bytes stay", "Az09-._~", prefix + "Az09-._~"},
        {"space and ampersand", "a b&c=d", prefix + "a%20b%26c%3Dd"},
        {"CJK as UTF-8 bytes", "你好", prefix + "%E4%BD%A0%E5%A5%BD"},
        {"query and fragment", "?x#y", prefix + "%3Fx%23y"},
        // Nothing the text holds can leave the query for another host or path.
        {"another host", "@evil.example/", prefix + "%40evil.example%2F"},
        {"another scheme", "javascript:alert(1)", prefix + "javascript%3Aalert%281%29"},
        {"percent and plus", "100%+", prefix + "100%25%2B"},
        {"control bytes", "a\r\nb\t", prefix + "a%0D%0Ab%09"},
        {"invalid UTF-8 bytes", "\xff\xfe", prefix + "%FF%FE"},
        {"empty", "", std::nullopt},
        {"NUL inside", std::string("a\0b", 3), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(candidate_search_url(c.text), c.want);
    }
}

TEST(CandidateSearchUrl, PrefixIsAnHttpsQueryKey) {
    const std::string_view prefix = candidate_search_url_prefix();
    EXPECT_TRUE(prefix.starts_with("https://")) << prefix;
    EXPECT_TRUE(prefix.ends_with("/s?wd=")) << prefix;
}

// Runs open_candidate_search in a child, whose GIO reads the environment
// afresh; returns what it wrote on stderr.
std::string search_in_child(const BrowserDoubleHome& home, const std::string& text) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "pipe failed";
    const pid_t child = ::fork();
    // dup2 makes stderr a copy of the pipe's write end without the close-on-exec flag, so a
    // program started from here can still write into it. Leaving by _exit skips the exit handlers
    // and the buffers inherited from the test process.
    if (child == 0) {
        ::dup2(pipe_fds[1], STDERR_FILENO);
        home.apply_environment();
        open_candidate_search(text);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string written;
    char buffer[256];
    ssize_t got = 0;
    // read returns 0 only once no process holds the write end, which is why the parent has closed
    // its own copy. Draining the pipe before waitpid keeps a child with a long message from
    // blocking on a full pipe while the parent waits for it.
    while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        written.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return written;
}

TEST(OpenCandidateSearch, OpensTheEscapedAddressInTheDefaultBrowser) {
    const BrowserDoubleHome home(true);
    ASSERT_TRUE(home.ok());
    EXPECT_EQ(search_in_child(home, "中 文&"), "");
    // The browser may record the address after the child has exited, so the test waits for one
    // entry.
    EXPECT_EQ(home.wait_for_uris(1),
              std::vector<std::string>{std::string(candidate_search_url_prefix()) +
                                       "%E4%B8%AD%20%E6%96%87%26"});
}

TEST(OpenCandidateSearch, ReportsABrowserThatCannotBeStarted) {
    const BrowserDoubleHome home(false);
    ASSERT_TRUE(home.ok());
    EXPECT_EQ(search_in_child(home, "abc"),
              "Native Host: could not open candidate search in the default browser\n");
    // Empty text has nothing to search for: no browser and no message.
    const BrowserDoubleHome registered(true);
    // This home has a working browser, so the empty list comes from the empty text and not from a
    // browser that could not start.
    EXPECT_EQ(search_in_child(registered, ""), "");
    EXPECT_EQ(registered.uris(), std::vector<std::string>{});
}

}  // namespace
}  // namespace Tesselink::Linux
