#include "skin/native_appearance_portal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/monotonic_clock.h"
#include "skin/portal_settings_reply.h"
#include "tests/peers/child_process.h"
#include "tests/peers/portal_settings_double.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux {
namespace {

using namespace std::chrono_literals;
using Peers::PortalSettingsDouble;
using Reports = std::vector<std::optional<bool>>;
constexpr auto kPatience = 20s;
constexpr std::uint32_t kDark = 1;
constexpr std::uint32_t kLight = 2;

TEST(PortalBusAddressTest, TheSessionVariableOrTheRuntimeDirectoryGivesAUnixAddress) {
    struct Case {
        const char* name;
        const char* session;
        const char* runtime_dir;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"runtime directory", nullptr, "/run/user/1000", "unix:path=/run/user/1000/bus"},
        {"a space escaped", nullptr, "/run/user/my dir", "unix:path=/run/user/my%20dir/bus"},
        {"bytes beyond ASCII escaped", nullptr, "/run/\xc3\xa9;x=y",
         "unix:path=/run/%c3%a9%3bx%3dy/bus"},
        {"kept punctuation", nullptr, "/r_u-n.d", "unix:path=/r_u-n.d/bus"},
        {"relative runtime directory", nullptr, "run/user", std::nullopt},
        {"empty runtime directory", nullptr, "", std::nullopt},
        {"neither", nullptr, nullptr, std::nullopt},
        {"session variable first", "unix:path=/s/bus", "/run/user/1000", "unix:path=/s/bus"},
        {"set but empty", "", "/run/user/1000", std::nullopt},
        {"unix then tcp", "unix:path=/a;tcp:host=localhost,port=1", nullptr, std::nullopt},
        {"tcp only", "tcp:host=localhost,port=1", nullptr, std::nullopt},
        {"two unix entries", "unix:path=/a;unix:abstract=b", nullptr,
         "unix:path=/a;unix:abstract=b"},
        {"a trailing semicolon", "unix:path=/a;", nullptr, "unix:path=/a;"},
        {"an empty entry between", "unix:path=/a;;unix:path=/b", nullptr, std::nullopt},
        {"only a semicolon", ";", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(portal_bus_address(c.session, c.runtime_dir), c.expected);
    }
}

TEST(PortalColourSchemeTest, OneIsDarkTwoIsLightAnythingElseNoPreference) {
    const std::pair<std::uint32_t, std::optional<bool>> cases[] = {
        {0, std::nullopt}, {1, true}, {2, false}, {3, std::nullopt}, {7, std::nullopt}};
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(colour_scheme_report(value), expected);
    }
}

// The portal on a bus the test starts, driven with the test's own clock.
class AppearancePortalTest : public ::testing::Test {
protected:
    AppearancePortalTest() {
        for (auto& [name, value] : saved_) {
            if (const char* now = std::getenv(name)) value = now;
        }
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    ~AppearancePortalTest() override {
        portal_.reset();
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }

    // A private dbus-daemon listening at "bus" in the temporary directory.
    void start_bus(bool export_address = true) {
        const std::string path = (temp_.path() / "bus").string();
        const auto address =
            Peers::start_and_read(daemon_, {"dbus-daemon", "--session", "--nofork",
                                            "--print-address={fd}", "--address=unix:path=" + path});
        ASSERT_TRUE(address) << "dbus-daemon did not start";
        address_ = *address;
        if (export_address) ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    void start_portal_double(std::vector<PortalSettingsDouble::Namespace> table) {
        double_ = std::make_unique<PortalSettingsDouble>(address_);
        ASSERT_TRUE(double_->ok());
        double_->set_table(std::move(table));
    }

    NativeAppearancePortal& portal() {
        if (!portal_) {
            portal_ = NativeAppearancePortal::create(
                [this](std::optional<bool> dark) { reports_.push_back(dark); });
        }
        return *portal_;
    }

    // Steps the portal at `now` until `done` holds; false when it never did.
    bool pump(std::uint64_t now, const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < until) {
            portal().connect(now);
            if (done()) return true;
            const auto request = portal().poll_request();
            pollfd entry{request.fd, request.events, 0};
            (void)::poll(&entry, 1, 5);
        }
        return done();
    }
    bool pump_reports(std::uint64_t now, std::size_t count) {
        return pump(now, [&] { return reports_.size() >= count; });
    }
    // A few steps at `now` in which nothing is expected to happen.
    void idle(std::uint64_t now) {
        for (int i = 0; i < 20; ++i) {
            portal().connect(now);
            const auto request = portal().poll_request();
            pollfd entry{request.fd, request.events, 0};
            (void)::poll(&entry, 1, 2);
        }
    }

    std::pair<const char*, std::optional<std::string>> saved_[2] = {
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", std::nullopt}};
    Testing::TempDir temp_{"portal"};
    Peers::ChildProcess daemon_;
    std::string address_;
    std::unique_ptr<PortalSettingsDouble> double_;
    std::unique_ptr<NativeAppearancePortal> portal_;
    Reports reports_;
};

TEST_F(AppearancePortalTest, TheBusInTheRuntimeDirectoryServesWithoutTheSessionVariable) {
    start_bus(false);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", temp_.path().c_str(), 1);
    start_portal_double({PortalSettingsDouble::appearance(kDark)});
    ASSERT_TRUE(pump_reports(1000, 1));
    EXPECT_EQ(reports_, Reports{true});
    const auto calls = double_->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].receiver, double_->owner());
    EXPECT_EQ(calls[0].namespaces, std::vector<std::string>{"org.freedesktop.appearance"});
    // Destroying the portal reports nothing.
    portal_.reset();
    EXPECT_EQ(reports_, Reports{true});
}

TEST_F(AppearancePortalTest, AListOfUnixAddressesReachesTheBusThatAnswers) {
    start_bus(false);
    const std::string list =
        "unix:path=" + (temp_.path() / "nobody").string() + ";" + address_ + ";";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", list.c_str(), 1);
    start_portal_double({PortalSettingsDouble::appearance(kLight)});
    ASSERT_TRUE(pump_reports(1000, 1));
    EXPECT_EQ(reports_, Reports{false});
}

TEST_F(AppearancePortalTest, AnAddressWithAnotherTransportWaitsThirtySecondsEachTime) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent;tcp:host=localhost,port=1", 1);
    // Refused at once, then again every thirty seconds: never doubled.
    portal().connect(1000);
    for (const std::uint64_t now : {31000u, 61000u, 91000u}) {
        SCOPED_TRACE(now);
        const auto request = portal().poll_request();
        EXPECT_EQ(request.fd, -1);
        EXPECT_TRUE(request.has_deadline);
        EXPECT_EQ(request.deadline_ms, now);
        const std::size_t before = reports_.size();
        portal().connect(now - 1);
        EXPECT_EQ(reports_.size(), before);
        portal().connect(now);
        EXPECT_EQ(reports_.size(), before + 1);
    }
    EXPECT_EQ(reports_, Reports(4, std::nullopt));
}

TEST_F(AppearancePortalTest, ABusThatNeverAnswersIsRetriedWithBackOff) {
    // Accepts connections (into its backlog) and never says a word.
    const std::string path = (temp_.path() / "silent").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 32), 0);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);

    std::uint64_t now = 1000;
    for (const std::uint64_t delay : {1000u, 2000u, 4000u, 8000u, 16000u, 30000u, 30000u}) {
        SCOPED_TRACE(delay);
        const std::size_t before = reports_.size();
        portal().connect(now);
        auto request = portal().poll_request();
        EXPECT_GE(request.fd, 0);
        EXPECT_EQ(request.deadline_ms, now + 500);
        idle(now + 499);
        EXPECT_EQ(reports_.size(), before);
        portal().connect(now + 500);
        ASSERT_EQ(reports_.size(), before + 1);
        EXPECT_EQ(reports_.back(), std::nullopt);
        request = portal().poll_request();
        EXPECT_EQ(request.fd, -1);
        EXPECT_EQ(request.deadline_ms, now + 500 + delay);
        idle(now + 500 + delay - 1);
        EXPECT_EQ(reports_.size(), before + 1);
        now += 500 + delay;
    }
    ::close(listener);
}

TEST_F(AppearancePortalTest, AMissingBusSocketIsAwaitedWithoutATimer) {
    // Not even its directory exists yet.
    const std::filesystem::path directory = temp_.path() / "later";
    const std::string path = (directory / "bus").string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
    portal().connect(1000);
    EXPECT_EQ(reports_, Reports{std::nullopt});
    auto request = portal().poll_request();
    EXPECT_FALSE(request.has_deadline) << "no timer while there is no socket to try";
    EXPECT_GE(request.fd, 0);
    // However late, nothing is tried or reported again until the socket is there.
    idle(1'000'000);
    EXPECT_EQ(reports_.size(), 1u);
    EXPECT_FALSE(portal().poll_request().has_deadline);

    std::filesystem::create_directory(directory);
    idle(1'000'000);
    EXPECT_EQ(reports_.size(), 1u);
    EXPECT_FALSE(portal().poll_request().has_deadline) << "the directory is no socket";
    const auto address =
        Peers::start_and_read(daemon_, {"dbus-daemon", "--session", "--nofork",
                                        "--print-address={fd}", "--address=unix:path=" + path});
    ASSERT_TRUE(address) << "dbus-daemon did not start";
    address_ = *address;
    start_portal_double({PortalSettingsDouble::appearance(kDark)});
    ASSERT_TRUE(pump_reports(1'000'000, 2));
    EXPECT_EQ(reports_, (Reports{std::nullopt, true}));
}

TEST_F(AppearancePortalTest, WithoutThePortalTheOwnerIsAskedAgainEveryThirtySeconds) {
    start_bus();
    ASSERT_TRUE(pump_reports(1000, 1));
    EXPECT_EQ(reports_, Reports{std::nullopt});
    auto request = portal().poll_request();
    EXPECT_GE(request.fd, 0);
    EXPECT_EQ(request.deadline_ms, 31000u);
    idle(30999);
    EXPECT_EQ(reports_.size(), 1u);
    ASSERT_TRUE(pump_reports(31000, 2));
    EXPECT_EQ(reports_, Reports(2, std::nullopt));

    // The portal appears: its owner change brings a reading at once.
    start_portal_double({PortalSettingsDouble::appearance(kLight)});
    ASSERT_TRUE(pump_reports(32000, 3));
    EXPECT_EQ(reports_.back(), false);
    // It goes away: nothing is read until the next attempt, which fails and
    // repeats the last reading.
    const std::string owner = double_->owner();
    double_.reset();
    idle(33000);
    EXPECT_EQ(reports_.size(), 3u);
    ASSERT_TRUE(pump_reports(63000, 4));
    EXPECT_EQ(reports_.back(), false);
}

TEST_F(AppearancePortalTest, ALostBusRepeatsTheLastReadingAndConnectsAgainASecondLater) {
    start_bus();
    start_portal_double({PortalSettingsDouble::appearance(kDark)});
    ASSERT_TRUE(pump_reports(1000, 1));
    double_.reset();
    idle(1000);
    daemon_.stop();
    ASSERT_TRUE(pump_reports(2000, 2));
    EXPECT_EQ(reports_, (Reports{true, true}));
    const auto request = portal().poll_request();
    EXPECT_EQ(request.fd, -1);
    // A reading puts the back-off back to its first step.
    EXPECT_EQ(request.deadline_ms, 3000u);
}

TEST_F(AppearancePortalTest, SettingChangedFromTheOwnerReportsAtOnce) {
    start_bus();
    start_portal_double({PortalSettingsDouble::appearance(0)});
    ASSERT_TRUE(pump_reports(1000, 1));
    EXPECT_EQ(reports_, Reports{std::nullopt});
    const std::string caller = double_->calls().at(0).caller;
    using Value = PortalSettingsDouble::Value;
    struct Signal {
        const char* name;
        bool from_owner;
        std::string space;
        std::string key;
        Value value;
        std::optional<std::optional<bool>> expected;  // none: ignored
    };
    const std::string appearance = "org.freedesktop.appearance";
    const Signal signals[] = {
        {"dark", true, appearance, "color-scheme", {'u', 1, {}}, std::optional<bool>(true)},
        {"light", true, appearance, "color-scheme", {'u', 2, {}}, std::optional<bool>(false)},
        {"no preference", true, appearance, "color-scheme", {'u', 0, {}}, std::optional<bool>()},
        {"dark again", true, appearance, "color-scheme", {'u', 1, {}}, std::optional<bool>(true)},
        {"an unknown value", true, appearance, "color-scheme", {'u', 7, {}}, std::optional<bool>()},
        {"another key", true, appearance, "accent-color", {'u', 1, {}}, std::nullopt},
        {"another namespace",
         true,
         "org.gnome.desktop.interface",
         "color-scheme",
         {'u', 1, {}},
         std::nullopt},
        {"not a u", true, appearance, "color-scheme", {'i', 1, {}}, std::nullopt},
        {"a stranger", false, appearance, "color-scheme", {'u', 1, {}}, std::nullopt},
        {"light from the owner",
         true,
         appearance,
         "color-scheme",
         {'u', 2, {}},
         std::optional<bool>(false)},
    };
    // An ignored signal leaves no report; the next report is the next signal's.
    Reports expected = reports_;
    std::uint64_t now = 2000;
    for (const auto& s : signals) {
        SCOPED_TRACE(s.name);
        if (s.from_owner) {
            double_->emit_setting_changed(s.space, s.key, s.value);
        } else {
            double_->emit_from_stranger(caller, s.space, s.key, s.value);
        }
        if (!s.expected) continue;
        expected.push_back(*s.expected);
        ASSERT_TRUE(pump_reports(now, expected.size()));
        EXPECT_EQ(reports_, expected);
        // A signal puts the next refresh thirty seconds off.
        EXPECT_EQ(portal().poll_request().deadline_ms, now + 30000);
        now += 1000;
    }
    EXPECT_EQ(double_->calls().size(), 1u);
}

TEST_F(AppearancePortalTest, AStepHandlesAtMostThirtyTwoMessagesThenAsksForTheNextAtOnce) {
    start_bus();
    start_portal_double({PortalSettingsDouble::appearance(0)});
    ASSERT_TRUE(pump_reports(1000, 1));
    const int fd = portal().poll_request().fd;
    ASSERT_GE(fd, 0);
    const auto waiting_bytes = [fd] {
        int bytes = 0;
        return ::ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : -1;
    };
    const auto wait_for_bytes = [&](int least) {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (waiting_bytes() < least && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
        return waiting_bytes() >= least;
    };
    // Forty signals of one size wait in the socket before the step.
    const auto emit = [&](std::uint32_t value) {
        double_->emit_setting_changed("org.freedesktop.appearance", "color-scheme",
                                      {'u', value, {}});
    };
    emit(1);
    ASSERT_TRUE(wait_for_bytes(1));
    const int one = waiting_bytes();
    for (int i = 1; i < 40; ++i) emit(1 + i % 2);
    ASSERT_TRUE(wait_for_bytes(40 * one));

    portal().connect(2000);
    EXPECT_EQ(reports_.size(), 33u);
    auto request = portal().poll_request();
    EXPECT_TRUE(request.has_deadline);
    EXPECT_LE(request.deadline_ms, monotonic_ms());
    portal().connect(2000);
    EXPECT_EQ(reports_.size(), 41u);
    request = portal().poll_request();
    EXPECT_EQ(request.deadline_ms, 32000u);
}

TEST_F(AppearancePortalTest, AReplyWithoutExactlyOneColourSchemeIsAFailure) {
    using Namespace = PortalSettingsDouble::Namespace;
    using Setting = PortalSettingsDouble::Setting;
    const auto filler = [](int count) {
        std::vector<Namespace> spaces;
        for (int i = 0; i < count; ++i) spaces.push_back({"org.example.n" + std::to_string(i), {}});
        return spaces;
    };
    const auto appearance_with_keys = [](std::uint32_t value, int count) {
        Namespace space = PortalSettingsDouble::appearance(value);
        for (int i = 1; i < count; ++i) space.settings.push_back({"k" + std::to_string(i), {}});
        return space;
    };
    auto light_63rd = filler(62);
    light_63rd.push_back(PortalSettingsDouble::appearance(kLight));
    auto light_of_64 = filler(63);
    light_of_64.insert(light_of_64.begin(), PortalSettingsDouble::appearance(kLight));
    Namespace twice = PortalSettingsDouble::appearance(kLight);
    twice.settings.push_back({"color-scheme", {'u', kLight, {}}});
    const Namespace missing{"org.freedesktop.appearance", {Setting{"accent-color", {}}}};
    const Namespace typed{"org.freedesktop.appearance", {Setting{"color-scheme", {'s', 0, "2"}}}};
    const Namespace other_space{"org.example", {Setting{"color-scheme", {'u', kDark, {}}}}};
    // A failure repeats the last reading (none before the first); each table
    // would read differently if it were taken.
    struct Case {
        const char* name;
        std::vector<Namespace> table;
        std::optional<bool> expected;
    };
    const Case cases[] = {
        {"no namespace", {}, std::nullopt},
        {"the key in another namespace", {other_space}, std::nullopt},
        {"the key", {PortalSettingsDouble::appearance(kDark)}, true},
        {"64 namespaces", light_of_64, true},
        {"the 63rd namespace", light_63rd, false},
        {"64 keys", {appearance_with_keys(kDark, 64)}, false},
        {"63 keys", {appearance_with_keys(kDark, 63)}, true},
        {"the key twice", {twice}, true},
        {"the key missing", {missing}, true},
        {"the key holding a string", {typed}, true},
    };
    start_bus();
    start_portal_double({});
    // One portal: each table is read at the next thirty-second refresh.
    std::uint64_t now = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double_->set_table(c.table);
        const std::size_t count = reports_.size() + 1;
        ASSERT_TRUE(pump_reports(now, count));
        EXPECT_EQ(reports_.size(), count);
        EXPECT_EQ(reports_.back(), c.expected);
        now += 30000;
    }
    EXPECT_EQ(double_->calls().size(), std::size(cases));

    double_->set_behaviour(PortalSettingsDouble::Behaviour::Error);
    ASSERT_TRUE(pump_reports(now, reports_.size() + 1));
    EXPECT_EQ(reports_.back(), true);
    EXPECT_EQ(double_->calls().size(), std::size(cases) + 1);
}

TEST_F(AppearancePortalTest, AReplyLaterThanTheCallTimeoutIsAFailureAndIgnoredWhenItComes) {
    start_bus();
    start_portal_double({PortalSettingsDouble::appearance(kDark)});
    double_->set_behaviour(PortalSettingsDouble::Behaviour::Hold);
    ASSERT_TRUE(pump_reports(1000, 1));
    EXPECT_EQ(reports_, Reports{std::nullopt});
    double_->release_held();
    double_->emit_setting_changed("org.freedesktop.appearance", "color-scheme", {'u', kLight, {}});
    ASSERT_TRUE(pump_reports(1000, 2));
    EXPECT_EQ(reports_, (Reports{std::nullopt, false}));
}

TEST_F(AppearancePortalTest, AfterARestartOnlyTheNewOwnerIsRead) {
    start_bus();
    start_portal_double({PortalSettingsDouble::appearance(kDark)});
    double_->set_behaviour(PortalSettingsDouble::Behaviour::Hold);
    ASSERT_TRUE(pump(1000, [&] { return double_->calls().size() == 1; }));
    const std::string first = double_->owner();

    // The service comes back under a new name while the first call waits.
    double_->set_table({PortalSettingsDouble::appearance(kLight)});
    double_->set_behaviour(PortalSettingsDouble::Behaviour::Answer);
    ASSERT_TRUE(double_->hand_over());
    ASSERT_NE(double_->owner(), first);
    ASSERT_TRUE(pump(1000, [&] { return !reports_.empty() && reports_.back() == false; }));
    const auto calls = double_->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].receiver, first);
    EXPECT_EQ(calls[1].receiver, double_->owner());
    // Whatever came in between (a timed-out call), the first owner's reading never did.
    for (const auto& report : reports_) EXPECT_NE(report, true);

    // Its late answer is dropped: the next report is the new owner's signal.
    const std::size_t before = reports_.size();
    double_->release_held();
    double_->emit_setting_changed("org.freedesktop.appearance", "color-scheme", {'u', 0, {}});
    ASSERT_TRUE(pump_reports(1000, before + 1));
    EXPECT_EQ(reports_.size(), before + 1);
    EXPECT_EQ(reports_.back(), std::nullopt);
}

}  // namespace
}  // namespace Tesselink::Linux
