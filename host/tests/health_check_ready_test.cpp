/*
 * Runs health_check_ready() against a host endpoint in the same process and compares its return
 * value with the exit status each case expects. Both sides take their settings from environment
 * variables, which the whole process shares, so the order of steps matters: a fresh runtime
 * directory clears them, the host's set is written, the host starts, and only then does a case
 * alter what the check will see. The remaining tests pin the encoding of runtime ids and the
 * layout of a health line.
 */
#include "host/health_check_ready.h"

#include "host/health_lines.h"
#include "host/native_host_health.h"
#include "host/tests/health_test_loop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace Tesselink::Linux {
namespace {

using Testing::HealthTestLoop;
using Testing::ScopedRuntimeDirectory;

constexpr Id128 kGeneration{7, 9};

// Overwrites whatever is there, since the cases call this after set_host_variables() has already
// filled the same variables. An empty argument leaves the variable set but empty, which is a
// different case from unsetenv().
void set_candidate(const std::string& endpoint, const std::string& challenge,
                   const std::string& runtime_id) {
    setenv("TESSELINK_CANDIDATE_HEALTH_ENDPOINT", endpoint.c_str(), 1);
    setenv("TESSELINK_CANDIDATE_HEALTH_CHALLENGE", challenge.c_str(), 1);
    setenv("TESSELINK_CANDIDATE_RUNTIME_ID", runtime_id.c_str(), 1);
}

// Gives both groups of variables the same runtime id, so a case that expects other_installation
// has to replace the candidate's id itself. Call it after ScopedRuntimeDirectory is constructed,
// because that constructor unsets all of these.
void set_host_variables() {
    const std::string id = installation_runtime_id();
    set_candidate("tesselink_ch_ready", "ready-challenge", id);
    setenv("TESSELINK_ENGINE_HOST_HEALTH_ENDPOINT", "tesselink_eh_ready", 1);
    setenv("TESSELINK_ENGINE_HOST_HEALTH_CHALLENGE", "engine-challenge", 1);
    setenv("TESSELINK_ENGINE_HOST_RUNTIME_ID", id.c_str(), 1);
}

enum class Host {
    none,         // nobody listens
    unconfirmed,  // listening, but the loop has not published the lease yet
    ready,        // listening and published
};

// A host's health endpoint served by a loop thread of the test.
class RunningHost {
public:
    explicit RunningHost(Host state) {
        if (state == Host::none) return;
        // A line from the endpoint goes through post() to the loop thread, which passes it to
        // handle_confirm_line(). The result of post() is handed back, so the endpoint learns when
        // the loop refuses a line.
        health_ = std::make_unique<NativeHostHealth>(
            kGeneration, NativeHostHealth::Ports{[this](std::u16string line) {
                return loop_.post(std::move(line));
            }},
            nullptr);
        // Must come before start(): the loop also counts lines it takes while no handler is set,
        // so a late handler could miss the confirm line and wait_handled(1) would still succeed.
        loop_.set_handler(
            [this](const std::u16string& line) { (void)health_->handle_confirm_line(line); });
        // Holding before start() keeps the confirm line in the queue, so the unconfirmed state
        // doesn't depend on thread timing. Waiting for a handled line here would only run into the
        // timeout.
        if (state == Host::unconfirmed) loop_.hold();
        started_ = health_->start() && (state == Host::unconfirmed || loop_.wait_handled(1));
    }
    // Clearing the handler first waits for a running call and keeps the loop thread away from
    // health_. Posts are refused next, so that lines sent during shutdown get false, and health_
    // goes while loop_ is still alive to answer it.
    ~RunningHost() {
        loop_.set_handler({});
        loop_.refuse_posts();
        health_.reset();
    }
    // With Host::none there is no health_ and nothing to start, which counts as success so the
    // case can go on.
    [[nodiscard]] bool started() const { return started_ || !health_; }

private:
    HealthTestLoop loop_;
    std::unique_ptr<NativeHostHealth> health_;
    bool started_ = false;
};

TEST(HealthCheckReady, ExitsWithTheStatusThatSaysWhy) {
    struct Case {
        const char* name;
        Host host;
        std::function<void()> client_environment;  // runs after the host started
        HealthCheckExit want;
    };
    const auto id = [] { return installation_runtime_id(); };
    // The runtime id cases separate two outcomes: a line feed makes the variable itself bad, while
    // a trailing space or a different id of ordinary characters is expected to be read and then
    // found not to match this installation.
    const Case cases[] = {
        {"ready", Host::ready, [] {}, HealthCheckExit::ready},
        {"not ready: the host has not published its lease", Host::unconfirmed, [] {},
         HealthCheckExit::not_ready},
        {"refused: no host listens", Host::none, set_host_variables, HealthCheckExit::not_ready},
        {"a wrong challenge", Host::ready,
         [&] { set_candidate("tesselink_ch_ready", "wrong-challenge", id()); },
         HealthCheckExit::not_ready},
        {"names a host that uses other names", Host::ready,
         [&] { set_candidate("tesselink_ch_other", "ready-challenge", id()); },
         HealthCheckExit::not_ready},
        {"missing variables, even with a host running", Host::ready,
         [] {
             unsetenv("TESSELINK_CANDIDATE_HEALTH_ENDPOINT");
             unsetenv("TESSELINK_CANDIDATE_HEALTH_CHALLENGE");
             unsetenv("TESSELINK_CANDIDATE_RUNTIME_ID");
         },
         HealthCheckExit::bad_variables},
        {"no endpoint variable", Host::ready,
         [] { unsetenv("TESSELINK_CANDIDATE_HEALTH_ENDPOINT"); }, HealthCheckExit::bad_variables},
        {"empty challenge", Host::ready, [&] { set_candidate("tesselink_ch_ready", "", id()); },
         HealthCheckExit::bad_variables},
        {"challenge of 193 bytes", Host::ready,
         [&] { set_candidate("tesselink_ch_ready", std::string(193, 'c'), id()); },
         HealthCheckExit::bad_variables},
        {"challenge with a space", Host::ready,
         [&] { set_candidate("tesselink_ch_ready", "ready challenge", id()); },
         HealthCheckExit::bad_variables},
        {"endpoint with a space", Host::ready,
         [&] { set_candidate("tesselink ch", "ready-challenge", id()); },
         HealthCheckExit::bad_variables},
        {"runtime id with LF", Host::ready,
         [&] { set_candidate("tesselink_ch_ready", "ready-challenge", id() + "\n"); },
         HealthCheckExit::bad_variables},
        {"runtime id with a trailing space", Host::ready,
         [&] { set_candidate("tesselink_ch_ready", "ready-challenge", id() + " "); },
         HealthCheckExit::other_installation},
        {"runtime id of another installation", Host::ready,
         [&] {
             set_candidate("tesselink_ch_ready", "ready-challenge", "0123456789abcdef01234567");
         },
         HealthCheckExit::other_installation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the host so that it is destroyed after it: the host shuts down while its
        // directory and variables still exist.
        const ScopedRuntimeDirectory runtime;
        set_host_variables();
        RunningHost host(c.host);
        ASSERT_TRUE(host.started());
        c.client_environment();
        EXPECT_EQ(health_check_ready(), static_cast<int>(c.want));
    }
}

// The bytes fb ff fe split into the six-bit values 62, 63, 63, 62, which gives "-__-" and covers
// both characters that differ from plain base64. One and two byte inputs show that no "=" is
// added.
TEST(HealthLines, EncodeRuntimeIdsUrlSafeWithoutPadding) {
    struct Case {
        std::string_view bytes;
        std::string_view want;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"\xfb\xff\xfe", "-__-"},
        {"0123456789abcdef01234567", "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(base64url_encode(c.bytes), c.want);
    }
    // Without padding, 32 characters stand for exactly 24 bytes, as 24 * 8 / 6 = 32; an id of 23
    // or 25 bytes would give 31 or 34.
    EXPECT_EQ(base64url_encode(installation_runtime_id()).size(), 32u);
}

// The prefix brings its own space. An empty second field drops its separator too, so no space is
// left before the line feed.
TEST(HealthLines, FormatsOneLineWithAnOptionalSecondField) {
    EXPECT_EQ(format_health_line("P ", "a", ""), "P a\n");
    EXPECT_EQ(format_health_line("P ", "a", "b"), "P a b\n");
}

}  // namespace
}  // namespace Tesselink::Linux
