// The link thread against the extension double on a private session bus.

#include <gtest/gtest.h>

#include <dirent.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <systemd/sd-bus.h>

#include "display/shell/tests/shell_link_fixture.h"
#include "skin/native_skin_wake.h"

namespace Tesselink::Linux {
namespace {

using namespace ShellTest;

// The hello names DP-1 for the toolbar, and the two published keys differ just in their tail:
// "gnome-shell:", the instance, then ":gnome" for the candidate and ":DP-1" for the toolbar.
TEST_F(ShellLink, LinksOnAnAcceptedHelloAndPublishesTheDisplay) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    shell.set_hello(Answer::reply, hello({{"toolbar_output", "DP-1"}}));
    start_backend();
    const auto display = wait_linked();
    ASSERT_TRUE(display);
    EXPECT_EQ(
        display->candidate_target,
        (NativeSurfaceTarget{std::string("gnome-shell:") + kInstance + ":gnome", 1.25, 1, 1, 32}));
    EXPECT_EQ(
        display->toolbar_target,
        (NativeSurfaceTarget{std::string("gnome-shell:") + kInstance + ":DP-1", 1.25, 1, 1, 32}));
    // A second Hello here would mean that the link was dropped or retried after the accepted
    // reply.
    EXPECT_EQ(shell.hello_count(), 1u);
}

TEST_F(ShellLink, SaysHelloAgainTwoSecondsAfterAnErrorAnswer) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    shell.set_hello(Answer::error, "");
    start_backend();
    ASSERT_TRUE(shell.wait_for_hellos(1, kWait));
    // Read after the wait returns, so a little later than the Hello itself. The measured gap can
    // come out shorter than the real one, which is why the bound below is 1900 ms and not 2000.
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(shell.wait_for_hellos(2, kWait));
    EXPECT_GE(std::chrono::steady_clock::now() - first, 1900ms);
    // An error answer must leave no trace for the controller: no display, and no failure either.
    EXPECT_EQ(recorder_.size(), 0u);
}

// Counts the Hello calls on the bus, as dbus-monitor sees them.
class HelloMonitor {
public:
    // Sets up a bus connection of its own and turns it into a monitor. A step that fails returns
    // with ok_ still false and no thread started, so a test must check ok() before it relies on
    // wait_for().
    explicit HelloMonitor(const std::string& address) {
        if (sd_bus_new(&bus_) < 0) return;
        // The address, client and monitor settings have to be in place before sd_bus_start, since
        // sd-bus refuses to change them on a started connection.
        if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
            sd_bus_set_monitor(bus_, 1) < 0 || sd_bus_start(bus_) < 0) {
            return;
        }
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // The arguments are an array of one match rule and a uint32 of flags. The rule names the
        // interface because the bus daemon has a Hello method too, which clients call when they
        // connect; without the interface those calls would match.
        const int r = sd_bus_call_method(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus.Monitoring", "BecomeMonitor", &error, nullptr, "asu", 1,
            "type='method_call',interface='org.tesselink.Shell1',member='Hello'", 0u);
        sd_bus_error_free(&error);
        // The filter is installed before the thread first processes the connection, so a Hello
        // that was queued during setup still reaches on_message.
        if (r < 0 || sd_bus_add_filter(bus_, nullptr, &HelloMonitor::on_message, this) < 0) return;
        ok_ = true;
        // From here until the join in the destructor this thread alone uses bus_; an sd-bus
        // connection must not be used from two threads at once.
        thread_ = std::thread([this] {
            while (!stopping_.load()) {
                // A positive result means a message was handled and more may be queued, so the
                // loop goes round again before it sleeps. The wait is 50000 microseconds, so a
                // stop request is noticed about 50 ms later at most on a quiet bus.
                if (sd_bus_process(bus_, nullptr) > 0) continue;
                (void)sd_bus_wait(bus_, 50000);
            }
        });
    }
    // The thread has to be joined before the connection is closed, as it uses bus_ up to its last
    // round. After a failed setup the thread was never started, and bus_ may still be null.
    ~HelloMonitor() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
    }
    [[nodiscard]] bool ok() const { return ok_; }
    // The moments the Hello calls were seen, once `count` have come.
    std::vector<std::chrono::steady_clock::time_point> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        // After 20 seconds this gives up and the list returned may be shorter than count, so
        // callers check its size. It can also be longer: a count already reached returns at once
        // with everything seen so far.
        changed_.wait_for(lock, 20s, [&] { return seen_.size() >= count; });
        return seen_;
    }

private:
    // Runs on the monitor's thread, inside sd_bus_process. userdata is the HelloMonitor given to
    // sd_bus_add_filter.
    static int on_message(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& self = *static_cast<HelloMonitor*>(userdata);
        const char* member = sd_bus_message_get_member(message);
        // The member is compared here and the interface in the next condition, where the null
        // member means that any method name would match.
        if (member != nullptr && std::string_view(member) == "Hello" &&
            sd_bus_message_is_method_call(message, "org.tesselink.Shell1", nullptr) > 0) {
            std::lock_guard lock(self.mutex_);
            // The time is when the monitor handled the message, not when it was sent, so gaps
            // between entries carry a little scheduling noise.
            self.seen_.push_back(std::chrono::steady_clock::now());
            self.changed_.notify_all();
        }
        return 1;  // a monitor only watches: nothing else may answer
    }

    sd_bus* bus_ = nullptr;
    bool ok_ = false;
    // Written by the destructor and read by the thread without the mutex, hence atomic.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    // Guards seen_, which the monitor's thread fills and the test's thread copies.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::chrono::steady_clock::time_point> seen_;
};

TEST_F(ShellLink, WithoutAnExtensionSaysHelloEveryTwoSeconds) {
    // With no extension on the bus there is no receiver to count the calls, so a monitor does. It
    // must be watching before the backend starts, or the first Hello could be missed.
    HelloMonitor monitor(address_);
    ASSERT_TRUE(monitor.ok());
    start_backend();
    const auto seen = monitor.wait_for(3);
    ASSERT_GE(seen.size(), 3u);
    // Three Hellos give two gaps. Seen at 0, 2.0 and 4.1 seconds they are 2.0 and 2.1, both inside
    // the range; the upper bound leaves room for a slow host.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_GE(seen[i] - seen[i - 1], 1900ms);
        EXPECT_LE(seen[i] - seen[i - 1], 3500ms);
    }
    EXPECT_EQ(recorder_.size(), 0u);
}

// Counts the backend's wakes of the host.
class CountingWake : public NativeSkinWake {
public:
    bool wake() noexcept override {
        ++count;
        return true;
    }
    // Atomic because the test reads it while the backend's thread may still be calling wake().
    std::atomic<std::uint64_t> count{0};
};

TEST_F(ShellLink, WakesTheHostOnlyWhenItHandsOverEvents) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    auto wake = std::make_shared<CountingWake>();
    NativeShellSurfaces::Options options;
    options.skin_wake = wake;
    start_backend(std::move(options));
    ASSERT_TRUE(wait_linked());
    // Wakes that belong to linking may trail the display, so they get 100 ms to arrive before the
    // baseline is read.
    std::this_thread::sleep_for(100ms);
    const std::uint64_t linked = wake->count.load();
    EXPECT_GE(linked, 1u);
    // The controller's tick wakes the backend; the backend must not wake it back.
    for (int i = 0; i < 20; ++i) {
        // Were each of these answered with a wake of the host, the count would end 20 above the
        // baseline; the check below allows no increase at all.
        backend_->wake();
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(wake->count.load(), linked);
}

TEST_F(ShellLink, GreetsAnExtensionThatAppearsLater) {
    HelloMonitor monitor(address_);
    ASSERT_TRUE(monitor.ok());
    // With the clock stopped the 2-second retry never comes: only the name's new owner
    // can bring the next Hello, a relink after the last one.
    StoppableClock clock;
    // Frozen before the backend starts, so that it never sees this clock run.
    clock.freeze();
    ShellTestSeam seam;
    seam.clock = clock.clock();
    start_backend({}, std::move(seam));
    // This wait has to come before the double is created. Otherwise the double could already own
    // the name when the first Hello goes out, and the link would come up without the owner change
    // that is being tested.
    ASSERT_EQ(monitor.wait_for(1).size(), 1u);  // the first Hello finds nobody
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    // Enough for the 250 ms relink and far short of the 2-second retry, so the Hello that follows
    // can only be due to the new owner.
    clock.advance(250ms);
    ASSERT_TRUE(wait_linked());
    // The double counts one although two were sent: the first went out before it was there.
    EXPECT_EQ(shell.hello_count(), 1u);
}

TEST_F(ShellLink, ANameTakenAndGivenUpInALoopDrawsOneHelloPerRelink) {
    HelloMonitor monitor(address_);
    ASSERT_TRUE(monitor.ok());
    // A bare connection that takes and drops the name but never answers a call, so no link can
    // come up through it.
    sd_bus* flapper = nullptr;
    ASSERT_GE(sd_bus_new(&flapper), 0);
    ASSERT_GE(sd_bus_set_address(flapper, address_.c_str()), 0);
    ASSERT_GE(sd_bus_set_bus_client(flapper, 1), 0);
    ASSERT_GE(sd_bus_start(flapper), 0);
    StoppableClock clock;
    clock.freeze();
    TurnGate gate;
    // Locals are destroyed in reverse order, so this one goes before the gate and the clock that
    // the backend's hooks use. Keep it declared after them.
    BackendStopsFirst stop_first{backend_};
    ShellTestSeam seam;
    seam.clock = clock.clock();
    seam.turn_hook = gate.hook();
    start_backend({}, std::move(seam));
    ASSERT_EQ(monitor.wait_for(1).size(), 1u);  // the first Hello finds nobody
    // Every take is a new owner; with the clock stopped no relink comes due.
    for (int i = 0; i < 50; ++i) {
        // Both calls wait for the bus's answer, so when the loop ends all 50 takes and 50 releases
        // have really happened, in order.
        ASSERT_GE(sd_bus_request_name(flapper, "org.tesselink.Shell1", 0), 0);
        ASSERT_GE(sd_bus_release_name(flapper, "org.tesselink.Shell1"), 0);
    }
    // Several settled turns give the backend the chance to work through the queued owner changes.
    // They are what gives the next check its meaning: the first Hello is already counted, so
    // wait_for(1) returns at once with the present total.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(gate.settle(*backend_));
    EXPECT_EQ(monitor.wait_for(1).size(), 1u);
    // A relink later the next Hello goes out, and only that one.
    clock.advance(250ms);
    // One relink interval lets one Hello out, however many owner changes came before it.
    ASSERT_EQ(monitor.wait_for(2).size(), 2u);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(gate.settle(*backend_));
    // Again a look at the present total, not a wait: a Hello too many would make it 3.
    EXPECT_EQ(monitor.wait_for(2).size(), 2u);
    sd_bus_flush_close_unref(flapper);
}

struct HelloCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and hold only
    // letters, digits and underscores.
    const char* name;
    std::string reply;
    // Whether the reply brings the link up. A refused one is recognised by the Hello that follows
    // it.
    bool accepted;
};

class ShellHelloReply : public ShellLink, public ::testing::WithParamInterface<HelloCase> {};

TEST_P(ShellHelloReply, IsCheckedBeforeTheLinkComesUp) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    shell.set_hello(Answer::reply, GetParam().reply);
    start_backend();
    if (GetParam().accepted) {
        ASSERT_TRUE(wait_linked());
        return;
    }
    // A refused reply leaves the link down: the next Hello follows.
    ASSERT_TRUE(shell.wait_for_hellos(2, kWait));
    // The second Hello went out after the first reply was turned down, so an empty count here is a
    // result and not just a display that has yet to arrive.
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kDisplay), 0u);
}

// Where a field has a limit, the cases sit close on either side of it: a scale of 0.49 is refused
// and 0.5 taken, 4 is taken and 4.01 refused, an instance of 31 or 33 characters is refused, and
// an output name of 256 is taken where 257 is not. Types count too: a version of 1.0 is not the
// integer 1.
INSTANTIATE_TEST_SUITE_P(
    Replies, ShellHelloReply,
    ::testing::Values(HelloCase{"v_2", hello({{"v", 2}}), false},
                      HelloCase{"v_missing", hello({{"v", nullptr}}), false},
                      HelloCase{"v_1_0", hello({{"v", 1.0}}), false},
                      HelloCase{"instance_31", hello({{"instance", std::string(31, 'a')}}), false},
                      HelloCase{"instance_33", hello({{"instance", std::string(33, 'a')}}), false},
                      HelloCase{"scale_0_49", hello({{"scale", 0.49}}), false},
                      HelloCase{"scale_4_01", hello({{"scale", 4.01}}), false},
                      HelloCase{"scale_0_5", hello({{"scale", 0.5}}), true},
                      HelloCase{"scale_4", hello({{"scale", 4}}), true},
                      HelloCase{"scale_a_string", hello({{"scale", "1"}}), false},
                      HelloCase{"candidate_output_257",
                                hello({{"candidate_output", std::string(257, 'o')}}), false},
                      HelloCase{"candidate_output_256",
                                hello({{"candidate_output", std::string(256, 'o')}}), true},
                      HelloCase{"toolbar_scale_5", hello({{"toolbar_scale", 5}}), false},
                      HelloCase{"not_an_object", "[1]", false}, HelloCase{"not_json", "{", false},
                      HelloCase{"comment", "/*x*/" + hello(), false},
                      HelloCase{"reply_8193_bytes",
                                [] {
                                    std::string text = hello();
                                    // The spaces go in just after the opening brace, where JSON
                                    // allows them, so the text still parses to the same object and
                                    // its length alone decides. A hello of 200 bytes would get
                                    // 7993 spaces.
                                    text.insert(1, 8193 - text.size(), ' ');
                                    return text;
                                }(),
                                false},
                      HelloCase{"reply_8192_bytes",
                                [] {
                                    std::string text = hello();
                                    // The same padding with one byte less, which is exactly the
                                    // largest reply that is accepted.
                                    text.insert(1, 8192 - text.size(), ' ');
                                    return text;
                                }(),
                                true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellLink, IgnoresEventsFromAnotherSender) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    shell.set_hello(Answer::reply, hello());
    start_backend();
    ASSERT_TRUE(wait_linked());
    const std::string change =
        nlohmann::json{{"kind", "display"}, {"instance", kInstance}, {"toolbar_scale", 2.0}}.dump();
    shell.emit_event_from_other_connection(change);
    shell.emit_event(change);
    // The search starts at index 1 because event 0 is the display published when the link came up.
    const auto at = recorder_.wait_for(NativeSkinBackendEvent::kDisplay, 1);
    ASSERT_TRUE(at);
    const auto display = recorder_.events()[*at];
    EXPECT_EQ(display.toolbar_target.scale, 2.0);
    EXPECT_EQ(display.toolbar_target.revision, 2u);  // advanced once, not twice
    // The two targets keep separate revisions, so a change to the toolbar leaves the candidate's
    // at 1.
    EXPECT_EQ(display.candidate_target.revision, 1u);
}

// The moment the backend's first pause of Event signals began, as it tells it. The
// hook keeps what it writes alive, since the backend outlives the test's body.
class PauseMark {
public:
    std::function<void(std::uint64_t)> hook() const {
        // The lambda holds its own reference to the state, not to the PauseMark, so it can still
        // be called after the PauseMark is gone.
        return [state = state_](std::uint64_t at) {
            std::lock_guard lock(state->mutex);
            // Only the first pause is kept. A later one must not move the mark that the test
            // measures from.
            if (!state->at) {
                // The hook's number is read as nanoseconds on the steady clock, which makes it
                // comparable with the test's own steady_clock::now().
                state->at = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(at));
            }
            state->changed.notify_all();
        };
    }
    std::optional<std::chrono::steady_clock::time_point> wait_for(
        std::chrono::milliseconds timeout) const {
        std::unique_lock lock(state_->mutex);
        // On a timeout the optional returned is empty, and the caller can simply wait again.
        state_->changed.wait_for(lock, timeout, [&] { return state_->at.has_value(); });
        return state_->at;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<std::chrono::steady_clock::time_point> at;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST_F(ShellLink, AFloodPastTheRateStopsEventsForASecondAndTheyAreHeardAgainAfter) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    shell.set_hello(Answer::reply, hello());
    PauseMark pause;
    ShellTestSeam seam;
    seam.events_paused = pause.hook();
    start_backend({}, std::move(seam));
    ASSERT_TRUE(wait_linked());
    const auto report = [](double scale) {
        return nlohmann::json{
            {"kind", "display"}, {"instance", kInstance}, {"toolbar_scale", scale}}
            .dump();
    };
    // Past the burst of 400 the match goes. A host that keeps pace with the first
    // flood only pauses in a later one; the pause counts from its own start.
    std::optional<std::chrono::steady_clock::time_point> paused;
    const auto flooding_until = std::chrono::steady_clock::now() + kWait;
    while (!paused && std::chrono::steady_clock::now() < flooding_until) {
        // The scale alternates between 1.0 and 2.0, so each report differs from the one before it.
        // 450 is 50 more than the burst, but a backend that reads while they are being sent may
        // stay within the rate, hence the outer loop.
        for (int i = 0; i < 450; ++i) shell.emit_event(report(1.0 + (i % 2)));
        paused = pause.wait_for(1s);
    }
    ASSERT_TRUE(paused) << "no flood went past the rate";
    // A report sent again until it is heard: not within the pause, and then soon.
    std::optional<std::size_t> heard;
    std::chrono::steady_clock::duration after{};
    while (!heard && std::chrono::steady_clock::now() - *paused < kWait) {
        const std::size_t from = recorder_.events().size();
        // 1.75 is neither of the flood's two values, so a display that carries it cannot be a
        // leftover of the flood.
        shell.emit_event(report(1.75));
        if (const auto at = recorder_.wait_for(NativeSkinBackendEvent::kDisplay, from, 100ms);
            at && recorder_.events()[*at].toolbar_target.scale == 1.75) {
            heard = at;
            // Measured from the pause's own start as the backend told it, not from when the test
            // learned of it, which may be up to a second later.
            after = std::chrono::steady_clock::now() - *paused;
        }
    }
    ASSERT_TRUE(heard);
    EXPECT_GE(after, 1s) << "heard within the pause";
}

TEST_F(ShellLink, PublishesOnlyChangedDisplays) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    shell.set_hello(Answer::reply, hello());
    start_backend();
    ASSERT_TRUE(wait_linked());
    // Builds a valid report for the linked instance. The extra fields overwrite, so a case can
    // replace even the instance.
    const auto report = [](nlohmann::json extra) {
        nlohmann::json doc = {{"kind", "display"}, {"instance", kInstance}};
        doc.update(extra);
        return doc.dump();
    };
    shell.emit_event(report({{"candidate_scale", 1.25}}));  // the held value: no change
    shell.emit_event(report({{"toolbar_scale", 9.0}}));     // out of range: dropped
    // An instance of the right length that is not the linked one: the report is not for this link,
    // and its scale of 3.0 must not show up.
    shell.emit_event(report({{"instance", std::string(32, 'f')}, {"toolbar_scale", 3.0}}));
    // This report and the next name the same output, and just one display may come of the two.
    shell.emit_event(report({{"selection_motion", "yes"}, {"toolbar_output", "HDMI-1"}}));
    shell.emit_event(report({{"toolbar_output", "HDMI-1"}}));  // stored already: nothing
    shell.emit_event(report({{"candidate_output", "DP-2"}}));
    const auto first = recorder_.wait_for(NativeSkinBackendEvent::kDisplay, 1);
    ASSERT_TRUE(first);
    // Searching from just past the first hit keeps the same event from being found twice.
    const auto second = recorder_.wait_for(NativeSkinBackendEvent::kDisplay, *first + 1);
    ASSERT_TRUE(second);
    const auto events = recorder_.events();
    EXPECT_EQ(events[*first].toolbar_target.key,
              std::string("gnome-shell:") + kInstance + ":HDMI-1");
    // Revisions move one target at a time: the toolbar goes from 1 to 2 with HDMI-1 while the
    // candidate stays at 1, then the candidate goes to 2 with DP-2 while the toolbar stays at 2.
    EXPECT_EQ(events[*first].toolbar_target.revision, 2u);
    EXPECT_EQ(events[*first].candidate_target.revision, 1u);
    EXPECT_EQ(events[*second].candidate_target.key,
              std::string("gnome-shell:") + kInstance + ":DP-2");
    EXPECT_EQ(events[*second].candidate_target.revision, 2u);
    EXPECT_EQ(events[*second].toolbar_target.revision, 2u);
    // Three in all: the link's first display, HDMI-1 and DP-2. DP-2 was sent last, so the reports
    // before it have been dealt with by the time it shows.
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kDisplay), 3u);
}

TEST_F(ShellLink, StagesPresentsAndRetiresAPair) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    start_backend();
    ASSERT_TRUE(wait_linked());
    show_pair(shell, 7, 1);
    auto calls = shell.calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0].method, "Stage");
    EXPECT_EQ(calls[1].method, "Stage");
    EXPECT_EQ(calls[2].method, "Present");
    EXPECT_EQ(calls[3].method, "Present");
    // Straight RGBA of the premultiplied (red 0x80, alpha 0x80) pixel.
    EXPECT_EQ(calls[0].pixels, (std::vector<std::uint8_t>{0xFF, 0, 0, 0x80, 0, 0, 0, 0}));
    const auto doc = nlohmann::json::parse(calls[0].description);
    EXPECT_EQ(doc.at("session"), backend_->session_id());
    EXPECT_EQ(doc.at("role"), "candidate");
    // The generation crosses the bus as a JSON string, while the width is a plain number.
    EXPECT_EQ(doc.at("generation"), "7");
    EXPECT_EQ(doc.at("width"), 2);

    const auto events = recorder_.events();
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kStaged), 2u);
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kApplied), 2u);

    // Read before the retire, so that the waits below count only what the retire brings.
    const std::size_t before = recorder_.size();
    backend_->retire(1007, 0, 0, false);
    ASSERT_TRUE(recorder_.wait_count(before + 3));
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kRetired), 1u);
    ASSERT_TRUE(recorder_.wait_for(NativeSkinBackendEvent::kSurfaceReleased, before));
    // Two Stage and two Present calls came before, so the fifth call, at index 4, is the first
    // that the retire made.
    ASSERT_TRUE(shell.wait_for_calls(6, kWait));
    EXPECT_EQ(shell.calls()[4].method, "Retire");
}

TEST_F(ShellLink, AcceptsEachReportOnceAndOnlyForItsSurface) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    start_backend();
    ASSERT_TRUE(wait_linked());
    auto made = publication(7, 1);
    store_.store(made);
    ASSERT_TRUE(backend_->stage(made, shown_frame(), true, {}));
    ASSERT_TRUE(shell.wait_for_calls(2, kWait));
    // The reports must echo the identity the backend gave this surface, so it is read back from
    // the Stage call itself.
    const auto stage = nlohmann::json::parse(shell.calls()[0].description);
    // Starts from a correct "staged" report for the first surface and overwrites what the case
    // changes, so that each bad report is wrong in one field.
    const auto report = [&](nlohmann::json change) {
        nlohmann::json doc = {{"v", 1}, {"kind", "staged"}};
        for (const char* key : {"session", "epoch", "role", "ticket", "generation", "revision"}) {
            doc[key] = stage[key];
        }
        // An empty {} arrives here as a JSON null, which update() would reject with an exception;
        // it stands for the unchanged report.
        if (change.is_object()) doc.update(change);
        return doc.dump();
    };
    shell.emit_event(report({{"session", std::string(32, 'e')}}));
    shell.emit_event(report({{"epoch", "2"}}));
    shell.emit_event(report({{"generation", "8"}}));
    shell.emit_event(report({{"role", "toolbar"}}));
    shell.emit_event(report({{"revision", "99"}}));
    // Correct in its identity but too early: the surface has not been reported staged yet, so it
    // cannot be applied.
    shell.emit_event(report({{"kind", "applied"}}));
    shell.emit_event(report({}));
    // An exact repeat. Taken twice, it would make the kStaged count below 2.
    shell.emit_event(report({}));
    ASSERT_TRUE(recorder_.wait_for(NativeSkinBackendEvent::kStaged, 1));
    // A failure report that follows must be the next event: nothing in between.
    shell.emit_event(report({{"kind", "failed"}}));
    const auto failed = recorder_.wait_for(NativeSkinBackendEvent::kFailed, 1);
    ASSERT_TRUE(failed);
    ASSERT_TRUE(recorder_.wait_count(*failed + 2));  // the loss, then the displays again
    const auto events = recorder_.events();
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kStaged), 1u);
    EXPECT_EQ(events[*failed].role, 0u);
    EXPECT_FALSE(flag_set(events[*failed].resource));
    EXPECT_EQ(events[*failed + 1].kind, NativeSkinBackendEvent::kDisplay);
    // Losing the surface moves the candidate's target from revision 1 to 2, and the display is
    // published again to say so.
    EXPECT_EQ(events[*failed + 1].candidate_target.revision, 2u);
    ASSERT_TRUE(shell.wait_for_calls(3, kWait));
    EXPECT_EQ(shell.calls()[2].method, "Retire");
}

TEST_F(ShellLink, FailsASurfaceWhoseAnswerNeverComes) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    start_backend();
    ASSERT_TRUE(wait_linked());
    // Set after the link is up and apart from the Hello's answer, so only the surface calls are
    // left hanging.
    shell.set_call_answer(Answer::hold);
    auto made = publication(7, 1);
    store_.store(made);
    ASSERT_TRUE(backend_->stage(made, shown_frame(), true, {}));
    const auto failed = recorder_.wait_for(NativeSkinBackendEvent::kFailed, 1);
    ASSERT_TRUE(failed);
    ASSERT_TRUE(recorder_.wait_for(NativeSkinBackendEvent::kDisplay, *failed));
    // Each surface gets its Retire three times in all, never a fourth.
    ASSERT_TRUE(shell.wait_for_calls(8, kWait));
    // Two Stage calls and three Retires for each of two surfaces make 8. The pause leaves time for
    // a ninth call to show up, if there were one.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(shell.calls().size(), 8u);
}

TEST_F(ShellLink, ReportsSurfacesLostWhenTheNameMovesAndGreetsTheNewOwner) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    StoppableClock clock;
    ShellTestSeam seam;
    seam.clock = clock.clock();
    start_backend({}, std::move(seam));
    ASSERT_TRUE(wait_linked());
    show_pair(shell, 7, 1);
    const std::size_t before = recorder_.size();
    // The 250 ms relink of a dropped link never comes now: the Hello that follows is
    // the one the new owner brings, a relink after the last Hello.
    clock.freeze();
    // Puts the clock a full relink interval past the last Hello, so the new owner can be greeted
    // at once although the clock stands still.
    clock.advance(250ms);
    shell.move_name_to_new_connection();
    ASSERT_TRUE(recorder_.wait_for(NativeSkinBackendEvent::kFailed, before));
    ASSERT_TRUE(shell.wait_for_hellos(2, kWait));
    const auto display = wait_linked(before);
    ASSERT_TRUE(display);
    // Each link that comes up takes the next epoch, which tells the new link's targets from those
    // of the old.
    EXPECT_EQ(display->candidate_target.epoch, 2u);
    // One failure for the candidate and one for the toolbar of the pair that was shown.
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kFailed), 2u);
    // The surfaces of the old link are forgotten: reported hidden.
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kSurfaceReleased), 2u);
}

struct RejectedHelloCase {
    const char* name;
    std::string reply;
    bool forgets;  // the surfaces of the old link are forgotten before the rejection
};

class ShellRejectedHello : public ShellLink,
                           public ::testing::WithParamInterface<RejectedHelloCase> {};

TEST_P(ShellRejectedHello, KeepsTheLinkDownAndSaysHelloAgainTwoSecondsLater) {
    const RejectedHelloCase& c = GetParam();
    HelloMonitor monitor(address_);
    ASSERT_TRUE(monitor.ok());
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    shell.set_hello(Answer::reply, hello());
    start_backend();
    ASSERT_TRUE(wait_linked());
    show_pair(shell, 7, 1);
    const std::size_t before = recorder_.size();
    // The shell restarts with surfaces on screen and answers the next Hello badly.
    shell.set_hello(Answer::reply, c.reply);
    shell.move_name_to_new_connection();
    // The first Hello made the link, the second greets the new owner and gets the bad reply, and
    // the third is the retry. The gap that matters is therefore between the last two.
    const auto seen = monitor.wait_for(3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_GE(seen[2] - seen[1], 1900ms);
    // The third Hello went out after the second's reply was handled: what it did is
    // all recorded.
    auto events = recorder_.events();
    // Either way both surfaces are reported failed, which makes 2. Where the old link was also
    // forgotten before the refusal, two releases follow and make 4.
    ASSERT_EQ(events.size(), before + (c.forgets ? 4u : 2u));
    for (std::size_t i = 0; i < events.size() - before; ++i) {
        SCOPED_TRACE(i);
        const NativeSkinBackendEvent& event = events[before + i];
        EXPECT_EQ(event.kind, i < 2 ? NativeSkinBackendEvent::kFailed
                                    : NativeSkinBackendEvent::kSurfaceReleased);
        EXPECT_EQ(event.generation, 7u);
        // Within the failures, and again within the releases, role 0 comes before role 1: the
        // roles run 0, 1, 0, 1.
        EXPECT_EQ(event.role, i % 2);
    }

    // An accepted reply at last: the link comes up with the next epoch, and what the
    // old link left on the books is forgotten by then either way.
    shell.set_hello(Answer::reply, hello());
    const auto display = wait_linked(before);
    ASSERT_TRUE(display);
    EXPECT_EQ(display->candidate_target.epoch, 2u);
    // In the case that did not forget, the two releases come with this accepted reply; in the
    // other they were already there and must not be repeated.
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kSurfaceReleased), 2u);
}

// One case for each side of the forgetting: the overlong output is refused after the old surfaces
// were let go, the bad scale before.
INSTANTIATE_TEST_SUITE_P(
    Replies, ShellRejectedHello,
    ::testing::Values(RejectedHelloCase{"candidate_output_257",
                                        hello({{"candidate_output", std::string(257, 'o')}}), true},
                      RejectedHelloCase{"scale_0_49", hello({{"scale", 0.49}}), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellLink, KeepsMenuAndClipboardAnswersWhileTheControllerRefuses) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    TurnGate gate;
    BackendStopsFirst stop_first{backend_};
    ShellTestSeam seam;
    seam.turn_hook = gate.hook();
    start_backend({}, std::move(seam));
    ASSERT_TRUE(wait_linked());
    // Refusing starts once the link is up, so the first display is already recorded and takes
    // index 0 below.
    recorder_.refuse(true);
    const auto menu = [](std::uint64_t ticket) {
        NativeMenuFrame frame;
        frame.alive = make_shared_flag(true);
        frame.request.items.resize(1);
        frame.request.ticket = ticket;
        return frame;
    };
    // Each menu is settled before the next is shown, so its answer is waiting in the queue by
    // then. The tickets run from 100 to 106.
    for (std::uint64_t i = 0; i < 7; ++i) {
        ASSERT_TRUE(backend_->show_menu(menu(100 + i)));
        ASSERT_TRUE(gate.settle(*backend_));
    }
    // Seven wait; one turn now brings three more answers, beyond the eight the queue
    // keeps of other events. The menus have no owner on screen: each ends at once.
    ASSERT_TRUE(gate.close(*backend_));
    // These three requests are made while the gate is closed, so the backend meets them together
    // in one turn: 7 answers waiting and 3 more make 10.
    ASSERT_TRUE(backend_->show_menu(menu(107)));
    ASSERT_TRUE(backend_->copy_text("复制", 5, 2, false));
    ASSERT_TRUE(backend_->request_paste(5, 2));
    gate.open();
    ASSERT_TRUE(gate.settle(*backend_));
    recorder_.refuse(false);
    // Accepting again does not by itself start a turn; the wake makes the backend offer its queue
    // once more.
    backend_->wake();
    ASSERT_TRUE(recorder_.wait_count(1 + 10));
    const auto events = recorder_.events();
    ASSERT_EQ(events.size(), 11u);
    // The answers keep the order of the requests: the eight menus, tickets 100 to 107, then the
    // copy and the paste.
    for (std::uint64_t i = 0; i < 8; ++i) {
        EXPECT_EQ(events[1 + i].kind, NativeSkinBackendEvent::kMenuResult);
        EXPECT_EQ(events[1 + i].menu_ticket, 100u + i);
        EXPECT_EQ(events[1 + i].menu_command, 0u);
    }
    const std::uint32_t codes[] = {NativePanelEvent::kCopyFinished,
                                   NativePanelEvent::kPasteFinished};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(events[9 + i].kind, NativeSkinBackendEvent::kPanel);
        EXPECT_EQ(events[9 + i].panel.kind, codes[i]);
        EXPECT_EQ(events[9 + i].panel.panel_generation, 5u);
        EXPECT_EQ(events[9 + i].panel.value, 0u);
    }
}

TEST_F(ShellLink, ATurnThatThrowsCostsTheLinkNotTheThread) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    // Shared with the hook, because the backend holds the hook beyond the end of the test's body.
    auto fault = std::make_shared<std::atomic<bool>>(false);
    ShellTestSeam seam;
    seam.turn_hook = [fault] {
        // The exchange clears the flag as it reads it, so one turn throws. If later turns threw as
        // well, the link could not come back.
        if (fault->exchange(false)) throw std::runtime_error("injected");
    };
    start_backend({}, std::move(seam));
    ASSERT_TRUE(wait_linked());
    show_pair(shell, 7, 1);
    const std::size_t before = recorder_.size();
    *fault = true;
    backend_->wake();
    // The shown surfaces are reported lost with the link, and the thread then has to be alive to
    // link again.
    ASSERT_TRUE(recorder_.wait_for(NativeSkinBackendEvent::kFailed, before));
    const auto display = wait_linked(before);
    ASSERT_TRUE(display);
    EXPECT_EQ(display->candidate_target.epoch, 2u);
}

TEST_F(ShellLink, AnOtherErrorInAReportResetsTheLink) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    auto fault = std::make_shared<std::atomic<bool>>(false);
    ShellTestSeam seam;
    seam.event_hook = [fault] {
        if (fault->exchange(false)) throw std::logic_error("injected");
    };
    start_backend({}, std::move(seam));
    ASSERT_TRUE(wait_linked());
    *fault = true;
    // The content does not matter: the report is there to make the event hook run and throw.
    shell.emit_event("{}");
    // Searching from index 1 passes over the first link's display.
    const auto display = wait_linked(1);
    ASSERT_TRUE(display);
    EXPECT_EQ(display->candidate_target.epoch, 2u);
    // The name never changed hands, so the second Hello to this same double comes from the reset
    // alone.
    EXPECT_EQ(shell.hello_count(), 2u);
}

TEST_F(ShellLink, TheBudgetRefusesOneStagingAndTheLinkStaysUp) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    shell.set_hello(Answer::reply, hello());
    start_backend();
    ASSERT_TRUE(wait_linked());
    // Superseded pairs are retired but never reported retired: they stay on the books.
    show_pair(shell, 7, 1);
    // Together with generation 7 these make four pairs, eight surfaces, all still on the books.
    // The next staging brings the ninth surface.
    for (std::uint64_t generation = 8; generation <= 10; ++generation) {
        show_pair(shell, generation, 1, false);
    }
    const std::size_t before = recorder_.size();
    auto ninth = publication(11, 1);
    store_.store(ninth);
    ASSERT_TRUE(backend_->stage(ninth, shown_frame(), true, {}));
    const auto refused = recorder_.wait_for(NativeSkinBackendEvent::kFailed, before);
    ASSERT_TRUE(refused);
    const auto events = recorder_.events();
    EXPECT_EQ(events[*refused].generation, 11u);
    // Role 0 is the candidate, the surface that was over the budget.
    EXPECT_EQ(events[*refused].role, 0u);
    // The link is still up: a display report is still taken.
    shell.emit_event(
        nlohmann::json{{"kind", "display"}, {"instance", kInstance}, {"candidate_output", "DP-3"}}
            .dump());
    bool seen = false;
    // Other displays may come before the one with DP-3, so the search steps past each hit until
    // the key matches. It ends by assertion if no further display comes.
    for (std::size_t from = *refused; !seen;) {
        const auto at = recorder_.wait_for(NativeSkinBackendEvent::kDisplay, from);
        ASSERT_TRUE(at);
        seen = recorder_.events()[*at].candidate_target.key.ends_with(":DP-3");
        from = *at + 1;
    }
    EXPECT_EQ(shell.hello_count(), 1u);
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kFailed), 1u);
}

// The thread's involuntary and voluntary context switches.
std::optional<std::uint64_t> switches_of(const std::string& name) {
    // Each thread of the process has a directory here, and its comm file holds its name, which
    // Linux cuts to 15 characters. The result is empty if no thread has the name.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (line != name) continue;
        std::ifstream status(task.path() / "status");
        std::uint64_t total = 0;
        while (std::getline(status, line)) {
            // Both tests are for a prefix at position 0. A plain search for the first name would
            // also hit the second line, as "nonvoluntary_ctxt_switches:" contains it.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                // The two counters are added: 120 voluntary and 3 involuntary switches give 123.
                total += std::stoull(line.substr(line.find(':') + 1));
            }
        }
        return total;
    }
    return std::nullopt;
}

TEST_F(ShellLink, RestsWhileTheLinkIsUpAndNothingHappens) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    start_backend();
    ASSERT_TRUE(wait_linked());
    // Lets the work that follows linking die down before the first reading.
    std::this_thread::sleep_for(200ms);
    const auto before = switches_of("tl-shell");
    ASSERT_TRUE(before);
    // Longer than the 2-second Hello retry, so a timer left running after the link came up would
    // wake the thread within the window.
    std::this_thread::sleep_for(3s);
    // A thread that stays blocked makes no context switches, so even one wake in the three seconds
    // breaks the equality. A thread that had ended would fail it too, as the reading would be
    // empty.
    EXPECT_EQ(switches_of("tl-shell"), before);
}

}  // namespace
}  // namespace Tesselink::Linux
