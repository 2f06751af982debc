/*
 * Checks how NativeDnsResolver answers address and proxy questions by starting a separate program
 * and reading its reply. Most tests put a fake program into a directory of their own, and
 * FakeResolver picks its reply through environment variables and reads back the log of its runs. A
 * request reports through a callback into an Outcome, while run_until takes the io_context and the
 * condition to wait for. Refused requests call back before resolve or find_proxy returns, so a
 * test can tell them from started ones without running the context. The environment, the service
 * hosts, the SIGCHLD action and the child reaper belong to the whole process, so a fake reply has
 * to be set before the request that should see it, and changed settings are put back afterwards.
 */
#include "speech/resolver_client/native_dns_resolver.h"
#include "speech/resolver_client/child_reaper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <boost/asio/error.hpp>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/native_config_path.h"
#include "speech/tests/resolver_client_support.h"

namespace Tesselink::Linux::Asr {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;
using Testing::fake_runs;
using Testing::own_directory;
using Testing::process_exists;
using Testing::ResolverFile;
using Testing::run_in_own_directory;
using Testing::run_until;
using Mode = NativeDnsResolver::Mode;

// Comparing error codes compares the category as well as the number, so these are built in the
// system category and match only errors the resolver reports there.
const boost::system::error_code kInvalid(EINVAL, boost::system::system_category());
// Expected in two situations: SIGCHLD is set so that children cannot be collected, or the program
// names an unavailable proxy script or configuration as its reason.
const boost::system::error_code kUnsupported(EOPNOTSUPP, boost::system::system_category());
// Expected both when sixteen programs are already running and when the program file is refused, so
// a caller cannot tell these two apart by the code.
const boost::system::error_code kNoSlot(EMFILE, boost::system::system_category());
// Expected when the reply grows past the size limit, as opposed to host_not_found for a reply that
// is complete but malformed.
const boost::system::error_code kNoBuffer(ENOBUFS, boost::system::system_category());

// What one request's callback received, and how often it was called.
struct Outcome {
    // Still 0 right after a request means it was accepted and is pending; 1 at that point means it
    // was refused at once. More than 1 would be a callback delivered twice.
    int calls = 0;
    boost::system::error_code error;
    std::vector<tcp::endpoint> endpoints;
    std::vector<std::string> entries;
};

// The callback keeps a reference, so the Outcome must stay at the same address until the callback
// has run or the request has been dropped.
NativeDnsResolver::AddressCallback record(Outcome& outcome) {
    return [&outcome](const boost::system::error_code& error, std::vector<tcp::endpoint> list) {
        ++outcome.calls;
        outcome.error = error;
        outcome.endpoints = std::move(list);
    };
}

// Counterpart of record for find_proxy: the list goes into entries and endpoints stays empty. The
// same lifetime rule holds for the Outcome.
NativeDnsResolver::ProxyCallback record_proxy(Outcome& outcome) {
    return [&outcome](const boost::system::error_code& error, std::vector<std::string> list) {
        ++outcome.calls;
        outcome.error = error;
        outcome.entries = std::move(list);
    };
}

// The fake resolver's choice for the next runs, and the directory it logs into.
class FakeResolver {
public:
    // Needs the test's own directory to be set up already, which is why the tests call
    // run_in_own_directory first. The log directory is created before its path is published in the
    // environment.
    FakeResolver() : log_(own_directory() / "runs") {
        std::filesystem::create_directories(log_);
        ::setenv("TESSELINK_FAKE_RESOLVER_LOG", log_.c_str(), 1);
        answer_default();
    }
    // Clears the three variables, so a later test in the same process does not inherit a reply or
    // a log path. The log directory itself is left in place.
    ~FakeResolver() {
        ::unsetenv("TESSELINK_FAKE_RESOLVER_LOG");
        answer_default();
    }
    // A copy would clear the shared environment variables when destroyed, while the first object
    // still relied on them.
    FakeResolver(const FakeResolver&) = delete;
    FakeResolver& operator=(const FakeResolver&) = delete;

    // The echo reply: 127.0.0.1 on the requested port, or "direct://".
    void answer_default() {
        ::unsetenv("TESSELINK_FAKE_RESOLVER_REPLY");
        ::unsetenv("TESSELINK_FAKE_RESOLVER_AFTER");
    }
    // Replaces the whole choice: leaving out after also removes an "exit2" or "sleep" set by an
    // earlier call, so one table row does not leak into the next. Programs that are already
    // running keep what they were started with.
    void answer(const std::string& reply, const char* after = nullptr) {
        ::setenv("TESSELINK_FAKE_RESOLVER_REPLY", reply.c_str(), 1);
        if (after != nullptr) {
            ::setenv("TESSELINK_FAKE_RESOLVER_AFTER", after, 1);
        } else {
            ::unsetenv("TESSELINK_FAKE_RESOLVER_AFTER");
        }
    }
    // Reads the log directory anew on each call, so tests can use it as a wait condition. The
    // outer list has one item per run and the inner one holds that run's lines.
    [[nodiscard]] std::vector<std::vector<std::string>> runs() const { return fake_runs(log_); }
    // The process id of every run so far.
    [[nodiscard]] std::vector<int> pids() const {
        std::vector<int> list;
        // A line "pid:1234" gives 1234, because substr(4) drops the four bytes of the prefix. A
        // run that has not logged its id yet adds nothing, so waiting for a number of pids waits
        // until that many programs have really started.
        for (const auto& run : runs())
            for (const auto& line : run)
                if (line.starts_with("pid:")) list.push_back(std::stoi(line.substr(4)));
        return list;
    }

private:
    std::filesystem::path log_;
};

// What the program must have been started with for one question.
std::vector<std::string> expected_start(const char* mode, const std::string& host,
                                        const std::string& port) {
    // The program is started through descriptor 3, an already open file, and not by its path. The
    // fifth item is the id of the requesting process, and the last one proves that no descriptor
    // beyond 0 to 3 leaked into the child.
    return {"/proc/self/fd/3", mode, host, port, std::to_string(::getpid()), "fds: 0 1 2 3"};
}

// Cuts a log down to the six lines that expected_start describes, which leaves out later ones such
// as the process id. The min keeps a shorter, half-written log from being read past its end.
std::vector<std::string> start_of(const std::vector<std::string>& run) {
    return {run.begin(), run.begin() + std::min<std::size_t>(run.size(), 6)};
}

// Sets the two configured host names for one scope and drops the override in its destructor, even
// if an assertion leaves the test early. It must be alive while a request is made.
class ServiceHosts {
public:
    ServiceHosts() {
        set_speech_service_hosts_for_testing(SpeechServiceHosts{"asr.test", "unified.test"});
    }
    ~ServiceHosts() { set_speech_service_hosts_for_testing(std::nullopt); }
    ServiceHosts(const ServiceHosts&) = delete;
    ServiceHosts& operator=(const ServiceHosts&) = delete;
};

struct AddressCase {
    const char* name;
    Mode mode;
    // Host and port are std::string and not char pointers, so that a row can carry a NUL byte in
    // the middle.
    std::string host;
    std::string port;
    const char* started;  // the mode argument, or nullptr: EINVAL before any start
};

// Runs each row with a fresh resolver but one shared log, so it counts runs before and after. A
// refused row must call back inside resolve and start nothing; an accepted row must start exactly
// one program with the unchanged arguments.
void check_address_questions(const std::vector<AddressCase>& cases) {
    const ServiceHosts hosts;
    const FakeResolver fake;
    boost::asio::io_context io;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = fake.runs().size();
        NativeDnsResolver resolver(io, c.mode);
        Outcome outcome;
        resolver.resolve(c.host, c.port, record(outcome));
        if (c.started == nullptr) {
            EXPECT_EQ(outcome.calls, 1);
            EXPECT_EQ(outcome.error, kInvalid);
            EXPECT_TRUE(outcome.endpoints.empty());
            EXPECT_EQ(fake.runs().size(), before);
            continue;
        }
        // An accepted request must not call back from inside resolve, so nothing may have arrived
        // before the context has run.
        EXPECT_EQ(outcome.calls, 0);
        ASSERT_TRUE(run_until(io, [&] { return outcome.calls > 0; }));
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.error) << outcome.error.message();
        // Reached only by rows whose port was accepted, so the number fits. For "0443" the
        // endpoint must have port 443, while the program must still have been given the text
        // "0443".
        const auto port = static_cast<unsigned short>(std::stoul(c.port));
        EXPECT_EQ(outcome.endpoints,
                  std::vector<tcp::endpoint>{tcp::endpoint(make_address("127.0.0.1"), port)});
        const auto runs = fake.runs();
        // A failure here returns from this helper and skips the remaining rows, but the calling
        // test goes on.
        ASSERT_EQ(runs.size(), before + 1);
        // Only one new log: find it among the sorted names.
        bool found = false;
        for (const auto& run : runs)
            found = found || start_of(run) == expected_start(c.started, c.host, c.port);
        EXPECT_TRUE(found);
    }
}

TEST(NativeDnsResolver, ServiceModeAdmitsTheServiceHostsOn443AndLoopback) {
    if (run_in_own_directory(ResolverFile::fake)) return;
    const char* start = "--resolve-v1";
    // Host names must match exactly, case included, and the service hosts are bound to port 443
    // while loopback takes ports 1 to 65535. The port 4294967739 is 2^32 + 443, so a parser that
    // wrapped at 32 bits would read it as 443. The explicit length 11 counts nine letters, the NUL
    // and the x; without it the string would end at "localhost" and be accepted.
    check_address_questions({
        {"recognition host on 443", Mode::service, "asr.test", "443", start},
        {"unified host on 443", Mode::service, "unified.test", "443", start},
        {"recognition host on 8443", Mode::service, "asr.test", "8443", nullptr},
        {"leading zero before 443", Mode::service, "asr.test", "0443", start},
        {"localhost on 8080", Mode::service, "localhost", "8080", start},
        {"127.0.0.1 on 1", Mode::service, "127.0.0.1", "1", start},
        {"LOCALHOST", Mode::service, "LOCALHOST", "8080", nullptr},
        {"recognition host in capitals", Mode::service, "ASR.test", "443", nullptr},
        {"another host", Mode::service, "example.test", "443", nullptr},
        {"::1", Mode::service, "::1", "443", nullptr},
        {"plus sign", Mode::service, "localhost", "+443", nullptr},
        {"empty port", Mode::service, "localhost", "", nullptr},
        {"trailing blank", Mode::service, "localhost", "443 ", nullptr},
        {"65536", Mode::service, "localhost", "65536", nullptr},
        {"65535", Mode::service, "localhost", "65535", start},
        {"0", Mode::service, "localhost", "0", nullptr},
        {"port past 32 bits", Mode::service, "localhost", "4294967739", nullptr},
        {"NUL inside the host", Mode::service, std::string("localhost\0x", 11), "443", nullptr},
    });
}

TEST(NativeDnsResolver, DisplayAndProxyModesTakeAnyValidHost) {
    if (run_in_own_directory(ResolverFile::fake)) return;
    const char* display = "--resolve-display-v1";
    const char* proxy = "--resolve-proxy-v1";
    // The long names test the length limit: 63 + 1 + 63 + 1 + 63 + 1 + 61 makes 253 bytes and
    // passes, one more byte fails. Their labels stay within 63 bytes, so the total alone decides,
    // and the 64-byte label gets a row of its own. Display mode takes ports from 6000 on, proxy
    // mode from 1 on.
    check_address_questions({
        {"display port 5999", Mode::display, "display.test", "5999", nullptr},
        {"display port 6000", Mode::display, "display.test", "6000", display},
        {"two dots in a row", Mode::display, "a..b", "6000", nullptr},
        {"leading hyphen", Mode::display, "-a.test", "6000", nullptr},
        {"trailing hyphen", Mode::display, "a.test-", "6000", nullptr},
        {"one trailing dot", Mode::display, "display.test.", "6000", display},
        {"253 bytes", Mode::display,
         std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
             std::string(61, 'd'),
         "6000", display},
        {"254 bytes", Mode::display,
         std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
             std::string(62, 'd'),
         "6000", nullptr},
        {"IPv6 loopback", Mode::display, "::1", "6001", display},
        {"NUL inside the host", Mode::display, std::string("a\0b", 3), "6000", nullptr},
        {"proxy host on 1", Mode::proxy, "proxy.test", "1", proxy},
        {"proxy host on 0", Mode::proxy, "proxy.test", "0", nullptr},
        {"proxy host with a blank", Mode::proxy, "proxy test", "3128", nullptr},
        {"proxy host with a 64-byte label", Mode::proxy, std::string(64, 'a') + ".test", "3128",
         nullptr},
    });
}

TEST(NativeDnsResolver, AsksTheProxyOnlyForHttpsUrlsOfItsHosts) {
    if (run_in_own_directory(ResolverFile::fake)) return;
    const ServiceHosts hosts;
    const FakeResolver fake;
    boost::asio::io_context io;
    {
        // The same URL is accepted by the proxy-mode resolver in the first row below, so the
        // refusal here comes from the mode alone.
        NativeDnsResolver service(io, Mode::service);
        Outcome outcome;
        service.find_proxy("https://localhost:8443/x", record_proxy(outcome));
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error, kInvalid);
        EXPECT_TRUE(fake.runs().empty());
    }
    struct Case {
        const char* name;
        std::string url;
        bool started;
    };
    const Case cases[] = {
        {"localhost on 8443 with a path", "https://localhost:8443/x", true},
        {"127.0.0.1 without a port", "https://127.0.0.1", true},
        {"unified host", "https://unified.test/v1", true},
        {"unified host on 443", "https://unified.test:443/", true},
        {"unified host on 8443", "https://unified.test:8443/", false},
        {"recognition host", "https://asr.test/", false},
        {"plain http", "http://localhost/x", false},
        {"user part", "https://user@localhost/", false},
        {"fragment", "https://localhost/x#top", false},
        {"blank", "https://localhost/a b", false},
        {"7 bytes", "https:/", false},
        {"4097 bytes", "https://localhost/" + std::string(4097 - 18, 'a'), false},
        {"4096 bytes", "https://localhost/" + std::string(4096 - 18, 'a'), true},
        {"empty port", "https://localhost:/", false},
        {"port 0", "https://localhost:0/", false},
        {"another host", "https://example.test/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = fake.runs().size();
        NativeDnsResolver resolver(io, Mode::proxy);
        Outcome outcome;
        resolver.find_proxy(c.url, record_proxy(outcome));
        if (!c.started) {
            EXPECT_EQ(outcome.calls, 1);
            EXPECT_EQ(outcome.error, kInvalid);
            EXPECT_EQ(fake.runs().size(), before);
            continue;
        }
        ASSERT_TRUE(run_until(io, [&] { return outcome.calls > 0; }));
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.error) << outcome.error.message();
        EXPECT_EQ(outcome.entries, std::vector<std::string>{"direct://"});
        bool found = false;
        // A proxy question passes the full URL where an address question passes the host, and a
        // fixed "0" in place of the port.
        for (const auto& run : fake.runs())
            found = found || start_of(run) == expected_start("--proxy-v1", c.url, "0");
        EXPECT_TRUE(found);
    }
}

// Uses neither the fake program nor a directory of its own, so this covers the real exchange
// between resolver and program. The second request also shows that a resolver can be used again
// after an answer.
TEST(NativeDnsResolver, TheRealProgramAnswersWithEndpointsOfTheRequestedPort) {
    boost::asio::io_context io;
    NativeDnsResolver resolver(io, Mode::service);
    Outcome outcome;
    resolver.resolve("127.0.0.1", "443", record(outcome));
    ASSERT_TRUE(run_until(io, [&] { return outcome.calls > 0; }));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.error) << outcome.error.message();
    EXPECT_EQ(outcome.endpoints,
              std::vector<tcp::endpoint>{tcp::endpoint(make_address("127.0.0.1"), 443)});

    Outcome loopback;
    resolver.resolve("localhost", "8080", record(loopback));
    ASSERT_TRUE(run_until(io, [&] { return loopback.calls > 0; }));
    EXPECT_FALSE(loopback.error) << loopback.error.message();
    ASSERT_FALSE(loopback.endpoints.empty());
    // The name localhost may map to IPv4, IPv6 or both, depending on the machine, so each endpoint
    // is checked for its properties and not against a fixed list.
    for (const auto& endpoint : loopback.endpoints) {
        EXPECT_EQ(endpoint.port(), 8080);
        EXPECT_TRUE(endpoint.address().is_loopback()) << endpoint.address().to_string();
    }
}

std::string address_lines(std::size_t count) {
    std::string block = "PIR1\n";
    for (std::size_t i = 0; i < count; ++i) block += "4|443|0|7f000001\n";
    return block + ".\n";
}

// Shows that a reply is accepted or rejected as a whole: one bad line discards the good ones
// before it, and a missing dot line discards everything.
TEST(NativeDnsResolver, JudgesTheWholeReplyOfTheProgram) {
    if (run_in_own_directory(ResolverFile::fake)) return;
    FakeResolver fake;
    boost::asio::io_context io;
    auto scoped = make_address("::1").to_v6();
    // Endpoint comparison includes the scope id, so this row fails if the resolver drops the third
    // field of the line.
    scoped.scope_id(3);
    const tcp::endpoint loopback4(make_address("127.0.0.1"), 443);
    struct Case {
        const char* name;
        std::string reply;
        const char* after;
        boost::system::error_code error;
        std::vector<tcp::endpoint> endpoints;
    };
    const Case cases[] = {
        {"IPv6 with scope 3",
         "PIR1\n6|443|3|00000000000000000000000000000001\n.\n",
         nullptr,
         {},
         {tcp::endpoint(scoped, 443)}},
        {"IPv4 with a scope",
         "PIR1\n4|443|2|7f000001\n.\n",
         nullptr,
         boost::asio::error::host_not_found,
         {}},
        {"upper-case hex",
         "PIR1\n4|443|0|7F000001\n.\n",
         nullptr,
         boost::asio::error::host_not_found,
         {}},
        {"a bad line after good ones",
         "PIR1\n4|443|0|7f000001\n4|443|0|7f000001\n4|443|0|zz\n.\n",
         nullptr,
         boost::asio::error::host_not_found,
         {}},
        {"64 lines", address_lines(64), nullptr, {}, std::vector<tcp::endpoint>(64, loopback4)},
        {"65 lines", address_lines(65), nullptr, boost::asio::error::host_not_found, {}},
        {"no address line", "PIR1\n.\n", nullptr, boost::asio::error::host_not_found, {}},
        {"no final dot line",
         "PIR1\n4|443|0|7f000001\n",
         nullptr,
         boost::asio::error::host_not_found,
         {}},
        {"nothing, exit 2", "", "exit2", boost::asio::error::host_not_found, {}},
        {"a good block, exit 2", "PIR1\n4|443|0|7f000001\n.\n", "exit2", {}, {loopback4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.answer(c.reply, c.after);
        NativeDnsResolver resolver(io, Mode::service);
        Outcome outcome;
        resolver.resolve("localhost", "443", record(outcome));
        ASSERT_TRUE(run_until(io, [&] { return outcome.calls > 0; }));
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error, c.error) << outcome.error.message();
        EXPECT_EQ(outcome.endpoints, c.endpoints);
    }

    struct ProxyCase {
        const char* name;
        std::string reply;
        boost::system::error_code error;
        std::size_t entries;
    };
    std::string sixteen = "PIP1\n";
    for (int i = 0; i < 16; ++i) sixteen += "socks5://proxy" + std::to_string(i) + ".test:1080\n";
    const ProxyCase proxy_cases[] = {
        {"direct", "PIP1\ndirect://\n.\n", {}, 1},
        {"16 entries", sixteen + ".\n", {}, 16},
        {"17 entries", sixteen + "direct://\n.\n", boost::asio::error::host_not_found, 0},
        {"script unavailable", "PIE1\npac_unavailable\n.\n", kUnsupported, 0},
        {"configuration unavailable", "PIE1\nconfiguration_unavailable\n.\n", kUnsupported, 0},
        {"another failure", "PIE1\nno_reason\n.\n", boost::asio::error::host_not_found, 0},
        {"nothing", "", boost::asio::error::host_not_found, 0},
    };
    const ServiceHosts hosts;
    for (const auto& c : proxy_cases) {
        SCOPED_TRACE(c.name);
        // Called without after, which also clears the "exit2" that the last address row left
        // behind.
        fake.answer(c.reply);
        NativeDnsResolver resolver(io, Mode::proxy);
        Outcome outcome;
        resolver.find_proxy("https://localhost/", record_proxy(outcome));
        ASSERT_TRUE(run_until(io, [&] { return outcome.calls > 0; }));
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error, c.error) << outcome.error.message();
        EXPECT_EQ(outcome.entries.size(), c.entries);
    }
    // The ten address rows and seven proxy rows must add up to 17 runs: no row was refused before
    // its start, and none started the program twice.
    EXPECT_EQ(fake.runs().size(), std::size(cases) + std::size(proxy_cases));
}

TEST(NativeDnsResolver, AnOversizedReplyFailsAtOnceAndKillsTheProgram) {
    if (run_in_own_directory(ResolverFile::fake)) return;
    FakeResolver fake;
    boost::asio::io_context io;
    struct Case {
        const char* name;
        Mode mode;
        std::string reply;
    };
    // The header takes 5 bytes, so 5 + 4995 = 5000 and 5 + 16380 = 16385. Addresses and proxy
    // lists have different limits, and the second and third rows are each one byte above a power
    // of two.
    const Case cases[] = {
        {"5000-byte address block", Mode::service, "PIR1\n" + std::string(4995, '4')},
        {"4097-byte address block", Mode::service, std::string(4097, 'P')},
        {"16385-byte proxy block", Mode::proxy, "PIP1\n" + std::string(16380, 'd')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.answer(c.reply, "sleep");
        NativeDnsResolver resolver(io, c.mode);
        Outcome outcome;
        if (c.mode == Mode::proxy) {
            resolver.find_proxy("https://localhost/", record_proxy(outcome));
        } else {
            resolver.resolve("localhost", "443", record(outcome));
        }
        // The program sleeps after writing: only the limit can end the request.
        ASSERT_TRUE(run_until(io, [&] { return outcome.calls > 0; }));
        EXPECT_EQ(outcome.error, kNoBuffer) << outcome.error.message();
        EXPECT_TRUE(outcome.endpoints.empty());
        // The log covers all rows so far, so earlier programs are checked again. A process
        // disappears from /proc only once it has been killed and collected, hence the wait.
        const auto pids = fake.pids();
        ASSERT_FALSE(pids.empty());
        for (const int pid : pids)
            EXPECT_TRUE(run_until(io, [&] { return !process_exists(pid); })) << pid;
    }
}

TEST(NativeDnsResolver, CancelKillsTheProgramWithoutACallback) {
    if (run_in_own_directory(ResolverFile::fake)) return;
    FakeResolver fake;
    boost::asio::io_context io;
    fake.answer("", "sleep");
    NativeDnsResolver resolver(io, Mode::service);
    Outcome outcome;
    resolver.resolve("localhost", "443", record(outcome));
    // Waits for the program to log its id before cancelling; otherwise there would be no process
    // whose end could be observed.
    ASSERT_TRUE(run_until(io, [&] { return fake.pids().size() == 1; }));
    const int pid = fake.pids().front();
    resolver.cancel();
    // Gone from /proc: killed and collected, no zombie left.
    EXPECT_TRUE(run_until(io, [&] { return !process_exists(pid); }));
    // A context that ran out of work stays stopped and poll would return at once, so it is
    // restarted first. The poll then runs handlers that are still queued, and a late callback
    // would show in calls.
    io.restart();
    io.poll();
    EXPECT_EQ(outcome.calls, 0);
}

TEST(NativeDnsResolver, ALaterRequestSupersedesTheRunningOne) {
    if (run_in_own_directory(ResolverFile::fake)) return;
    FakeResolver fake;
    boost::asio::io_context io;
    fake.answer("PIR1\n4|443|0|7f000002\n.\n", "sleep");
    NativeDnsResolver resolver(io, Mode::service);
    Outcome first;
    resolver.resolve("localhost", "443", record(first));
    ASSERT_TRUE(run_until(io, [&] { return fake.pids().size() == 1; }));
    const int first_pid = fake.pids().front();
    // Has to come before the second resolve, or the second program would sleep as well and the
    // wait below would not end with an answer.
    fake.answer_default();
    Outcome second;
    resolver.resolve("localhost", "443", record(second));
    ASSERT_TRUE(run_until(io, [&] { return second.calls > 0; }));
    EXPECT_TRUE(run_until(io, [&] { return !process_exists(first_pid); }));
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(second.endpoints,
              std::vector<tcp::endpoint>{tcp::endpoint(make_address("127.0.0.1"), 443)});
}

TEST(NativeDnsResolver, ACallbackMayDestroyTheResolver) {
    boost::asio::io_context io;
    struct Case {
        const char* name;
        std::string host;
        bool at_once;
    };
    // The refused host calls back while resolve is still on the stack, the other one from the
    // context. In both cases the resolver must not touch its members after the callback returns.
    const Case cases[] = {
        {"refused argument", "example.test", true},
        {"reply", "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto resolver = std::make_unique<NativeDnsResolver>(io, Mode::service);
        int calls = 0;
        resolver->resolve(c.host, "443",
                          [&](const boost::system::error_code&, std::vector<tcp::endpoint>) {
                              ++calls;
                              resolver.reset();
                          });
        EXPECT_EQ(calls, c.at_once ? 1 : 0);
        ASSERT_TRUE(run_until(io, [&] { return calls > 0; }));
        EXPECT_EQ(resolver, nullptr);
        // Gives leftover handlers of the destroyed resolver a chance to run, which would show up
        // as a second call.
        io.restart();
        io.poll();
        EXPECT_EQ(calls, 1);
    }
}

// Does nothing, and despite its name it is not SIG_DFL: it stands for a program that has installed
// its own SIGCHLD handler.
void default_action(int) {}

TEST(NativeDnsResolver, StartsNothingUnlessChildrenCanBeCollected) {
    if (run_in_own_directory(ResolverFile::fake)) return;
    const FakeResolver fake;
    boost::asio::io_context io;
    struct Case {
        const char* name;
        void (*handler)(int);
        int flags;
    };
    // With SIG_IGN or SA_NOCLDWAIT the kernel discards ended children, so their exit can no longer
    // be collected. A foreign handler is refused too.
    const Case cases[] = {
        {"ignored", SIG_IGN, 0},
        {"handled", default_action, 0},
        {"no zombies kept", SIG_DFL, SA_NOCLDWAIT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The keyword struct is needed because sigaction is also the name of a function. The
        // braces zero the signal mask and the other fields.
        struct sigaction changed {};
        changed.sa_handler = c.handler;
        changed.sa_flags = c.flags;
        ASSERT_EQ(::sigaction(SIGCHLD, &changed, nullptr), 0);
        NativeDnsResolver resolver(io, Mode::service);
        Outcome outcome;
        resolver.resolve("localhost", "443", record(outcome));
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error, kUnsupported);
        // The action applies to the whole process, so it is put back after each row. The checks
        // above are EXPECT and not ASSERT, so a failing one does not skip this.
        struct sigaction restored {};
        restored.sa_handler = SIG_DFL;
        ASSERT_EQ(::sigaction(SIGCHLD, &restored, nullptr), 0);
    }
    EXPECT_TRUE(fake.runs().empty());
}

TEST(NativeDnsResolver, SharesTheOneReaperOfTheProcess) {
    if (run_in_own_directory(ResolverFile::fake)) return;
    FakeResolver fake;
    boost::asio::io_context io;
    fake.answer("", "sleep");
    NativeDnsResolver resolver(io, Mode::service);
    Outcome outcome;
    resolver.resolve("localhost", "443", record(outcome));
    ASSERT_TRUE(run_until(io, [&] { return fake.pids().size() == 1; }));
    // The reaper this file reaches holds the resolver's program: there is one, and
    // its cap of 16 counts every program of the process.
    EXPECT_EQ(shared_reaper()->registered(), 1U);
    resolver.cancel();
    // Cancelling does not free the place at once: the count drops when the ended program has been
    // collected.
    EXPECT_TRUE(run_until(io, [&] { return shared_reaper()->registered() == 0; }));
}

TEST(NativeDnsResolver, RunsAtMostSixteenProgramsAtOnce) {
    if (run_in_own_directory(ResolverFile::fake)) return;
    FakeResolver fake;
    boost::asio::io_context io;
    fake.answer("", "sleep");
    std::vector<std::unique_ptr<NativeDnsResolver>> running;
    // Sized for all 17 requests in advance, because the callbacks hold references to the elements
    // and a growing vector would move them.
    std::vector<Outcome> outcomes(17);
    for (int i = 0; i < 16; ++i) {
        running.push_back(std::make_unique<NativeDnsResolver>(io, Mode::service));
        running.back()->resolve("localhost", "443", record(outcomes[i]));
    }
    // Ensures that all sixteen programs are running before the next request, whose refusal must
    // then come from the limit.
    ASSERT_TRUE(run_until(io, [&] { return fake.pids().size() == 16; }));
    NativeDnsResolver extra(io, Mode::service);
    extra.resolve("localhost", "443", record(outcomes[16]));
    EXPECT_EQ(outcomes[16].calls, 1);
    EXPECT_EQ(outcomes[16].error, kNoSlot);

    const int ended = fake.pids().front();
    running.front()->cancel();
    // Once the reaper has collected a program its slot is free again.
    Outcome next;
    // Tries again on every check, since a slot may not be free yet. A refusal sets calls to 1
    // inside resolve, so 0 means the program was started; next is reset first so that an earlier
    // refusal does not count.
    const bool started = run_until(io, [&] {
        if (process_exists(ended)) return false;
        next = {};
        extra.resolve("localhost", "443", record(next));
        return next.calls == 0;
    });
    EXPECT_TRUE(started);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(outcomes[i].calls, 0) << i;
}

class ResolverFileChecks : public ::testing::TestWithParam<ResolverFile> {};

// The host and port are ones that service mode accepts, so the immediate error comes from the
// program file. Nothing may be started from a link, a file of another owner or one its group can
// write.
TEST_P(ResolverFileChecks, RefusesAFileItCannotTrust) {
    if (run_in_own_directory(GetParam())) return;
    boost::asio::io_context io;
    NativeDnsResolver resolver(io, Mode::service);
    Outcome outcome;
    resolver.resolve("127.0.0.1", "443", record(outcome));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, kNoSlot);
}

// The returned text becomes part of the test name, so it must be unique and limited to letters,
// digits and underscores. The default branch is not reached by the three values listed here.
INSTANTIATE_TEST_SUITE_P(Untrusted, ResolverFileChecks,
                         ::testing::Values(ResolverFile::symbolic_link, ResolverFile::foreign_owner,
                                           ResolverFile::group_writable),
                         [](const ::testing::TestParamInfo<ResolverFile>& info) -> std::string {
                             switch (info.param) {
                                 case ResolverFile::symbolic_link:
                                     return "SymbolicLink";
                                 case ResolverFile::foreign_owner:
                                     return "ForeignOwner";
                                 case ResolverFile::group_writable:
                                     return "GroupWritable";
                                 default:
                                     return "Other";
                             }
                         });

TEST(NativeDnsResolver, RefusesAFileReplacedBetweenItsCheckAndItsOpening) {
    if (run_in_own_directory(ResolverFile::fake)) return;
    const FakeResolver fake;
    const auto program = own_directory() / "TesselinkASRResolver";
    const auto replacement = own_directory() / "replacement";
    // The copy has the same content, so a refusal must rest on its being a different file and not
    // on what it contains.
    ASSERT_TRUE(std::filesystem::copy_file(program, replacement));
    // Runs inside resolve, after the file was checked and before it is opened. A rename within one
    // directory swaps the file in a single step, so the path is valid throughout.
    set_resolver_open_hook_for_testing([&] { std::filesystem::rename(replacement, program); });
    boost::asio::io_context io;
    NativeDnsResolver resolver(io, Mode::service);
    Outcome outcome;
    resolver.resolve("127.0.0.1", "443", record(outcome));
    // Removed before the second request: the replacement has been moved away by then, and the
    // rename would throw.
    set_resolver_open_hook_for_testing(nullptr);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, kNoSlot);
    EXPECT_TRUE(fake.runs().empty());

    // The file as it now stands is trusted again.
    Outcome again;
    resolver.resolve("127.0.0.1", "443", record(again));
    ASSERT_TRUE(run_until(io, [&] { return again.calls > 0; }));
    EXPECT_FALSE(again.error) << again.error.message();
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
