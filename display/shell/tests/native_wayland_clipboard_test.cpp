/*
 * Drives the clipboard client against a compositor double that can be told to freeze, misbehave or
 * disappear. A test connects the client, copies a text, lets the double request pastes or inject a
 * fault, and then reads the pipe or the client's status. The client has no thread of its own:
 * paste data and compositor events move only while it is pumped, which pump_until and read_paste
 * do, or while connect() and the copy calls wait. Trouble with one paste target leaves the client
 * usable, but a fault of the connection ends it for good.
 */
#include "display/shell/native_wayland_clipboard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "display/shell/tests/wayland_test_support.h"
#include "tests/peers/wayland_compositor_double.h"

namespace Tesselink::Linux {
namespace {

using namespace std::chrono_literals;
using Peers::WaylandCompositorDouble;
using Testing::pump_until;
using Testing::read_paste;
using Testing::repeat;
using Testing::ScopedEnv;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kMarker = NativeWaylandClipboard::kHistoryMarker;

// A stand-in compositor and the environment pointing at it.
class StandIn {
public:
    explicit StandIn(WaylandCompositorDouble::Options options = {})
        : compositor(options),
          env{{"WAYLAND_SOCKET", std::nullopt}, {"WAYLAND_DISPLAY", compositor.socket_path()}} {}

    // The order matters: env reads the compositor's socket path when it is built, and is restored
    // before the compositor goes.
    WaylandCompositorDouble compositor;
    ScopedEnv env;
};

// The token offered last: the fourth type of the selection's source.
std::string offered_token(WaylandCompositorDouble& compositor) {
    // The size is checked first, so a missing or unusual selection gives no token instead of
    // reading past the end.
    const auto types = compositor.selection_mime_types();
    return types.size() == 4 ? types[3] : std::string();
}

// Covers which manager is chosen and at which version. A version of 0 leaves that manager out. The
// client binds wlr at the lower of 2 and the announced version, so 3 gives 2 and 1 gives 1, and
// prefers ext when both are there. Without a seat it binds no manager, even though ext is
// announced.
TEST(NativeWaylandClipboard, BindsTheManagerTheCompositorAnnounces) {
    struct Case {
        const char* name;
        WaylandCompositorDouble::Options options;
        bool connects;
        std::string_view status;
        std::vector<std::pair<std::string, std::uint32_t>> manager_binds;
    };
    const Case cases[] = {
        {"only wlr at 3 binds 2",
         {.ext_version = 0, .wlr_version = 3},
         true,
         "wlr_data_control",
         {{"zwlr_data_control_manager_v1", 2}}},
        {"only wlr at 1 binds 1",
         {.ext_version = 0, .wlr_version = 1},
         true,
         "wlr_data_control",
         {{"zwlr_data_control_manager_v1", 1}}},
        {"both: ext at 1",
         {.ext_version = 1, .wlr_version = 2},
         true,
         "ext_data_control",
         {{"ext_data_control_manager_v1", 1}}},
        {"none",
         {.ext_version = 0, .wlr_version = 0},
         false,
         "compositor_has_no_permitted_data_control",
         {}},
        {"no seat", {.seat = false, .ext_version = 1}, false, "seat_unavailable", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandIn stand_in(c.options);
        ASSERT_TRUE(stand_in.compositor.ok());
        NativeWaylandClipboard client;
        EXPECT_EQ(client.status(), "not_started");
        // There is no descriptor to poll before connect(), nor after it fails.
        EXPECT_EQ(client.fd(), -1);
        EXPECT_EQ(client.connect(), c.connects);
        EXPECT_EQ(client.status(), c.status);
        // Only a compositor without either manager counts as lacking data control; a missing seat
        // is a different failure.
        EXPECT_EQ(client.lacks_data_control(),
                  c.status == "compositor_has_no_permitted_data_control");
        std::vector<std::pair<std::string, std::uint32_t>> manager_binds;
        // The seat is bound as well, so it is left out to compare the managers alone.
        for (const auto& bind : stand_in.compositor.binds())
            if (bind.interface != "wl_seat")
                manager_binds.emplace_back(bind.interface, bind.version);
        EXPECT_EQ(manager_binds, c.manager_binds);
        EXPECT_EQ(client.fd() >= 0, c.connects);
        EXPECT_EQ(client.copy_history("文字"), c.connects);
        EXPECT_EQ(client.connect(), c.connects);  // asked again: only reports
    }
}

// copy_history() offers the fixed history marker, while copy() offers the marker it is given. The
// token is 32 hexadecimal digits and changes with each copy, so two copies can be told apart even
// with the same text.
TEST(NativeWaylandClipboard, OffersTheTextTypesTheMarkerAndAFreshToken) {
    StandIn stand_in;
    NativeWaylandClipboard client;
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(client.copy_history("剪贴板"));
    const auto first = stand_in.compositor.selection_mime_types();
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0], "text/plain;charset=utf-8");
    EXPECT_EQ(first[1], "text/plain");
    EXPECT_EQ(first[2], kMarker);
    EXPECT_TRUE(
        std::regex_match(first[3], std::regex("application/x-tesselink-clipboard-[0-9a-f]{32}")));
    ASSERT_TRUE(client.copy("again", "application/x-other-marker"));
    const auto second = stand_in.compositor.selection_mime_types();
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(second[2], "application/x-other-marker");
    EXPECT_NE(second[3], first[3]);
}

// Both text types deliver the whole text, and the marker and the token deliver just "1". The
// marker and token thus only label the selection and carry none of its text.
TEST(NativeWaylandClipboard, AnswersEachPasteTargetByType) {
    StandIn stand_in;
    NativeWaylandClipboard client;
    ASSERT_TRUE(client.connect());
    const std::string text = "中文 text";
    ASSERT_TRUE(client.copy_history(text));
    const std::string token = offered_token(stand_in.compositor);
    struct Case {
        std::string type;
        std::string expected;
    };
    const Case cases[] = {
        {"text/plain;charset=utf-8", text},
        {"text/plain", text},
        {std::string(kMarker), "1"},
        {token, "1"},
        {"image/png", ""},
        {"application/x-tesselink-clipboard-00000000000000000000000000000000", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        UniqueFd target = stand_in.compositor.paste(c.type);
        ASSERT_TRUE(target.valid());
        EXPECT_EQ(read_paste(client, target.get()), c.expected);
    }
    // Every target has been read to its end, so no write is left over.
    EXPECT_FALSE(client.busy());
    EXPECT_EQ(client.status(), "ext_data_control");
}

// Two limits work together. Besides the bytes, the length counts as in UTF-16, at most 65536
// units: 32769 four-byte characters are only 131076 bytes but 65538 units, so they are refused,
// while 65536 three-byte characters are 196608 bytes and 65536 units, so they pass. Malformed
// UTF-8 and an embedded NUL are refused whatever the length.
TEST(NativeWaylandClipboard, RefusesTextsOutsideTheLimits) {
    StandIn stand_in;
    NativeWaylandClipboard client;
    ASSERT_TRUE(client.connect());
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"262145 bytes", std::string(262145, 'a'), false},
        {"65537 ASCII characters", std::string(65537, 'a'), false},
        {"32769 four-byte characters", repeat("\xF0\x9F\x98\x80", 32769), false},
        {"65536 ASCII characters", std::string(65536, 'a'), true},
        {"65536 three-byte characters", repeat("中", 65536), true},
        {"32768 four-byte characters", repeat("\xF0\x9F\x98\x80", 32768), true},
        {"overlong NUL C0 80", "a\xC0\x80", false},
        {"encoded surrogate ED A0 80", "a\xED\xA0\x80", false},
        {"lone continuation byte", "a\x80", false},
        {"truncated sequence", "a\xE4\xB8", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"embedded NUL", std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused text must not create a source, or it would disturb the selection already
        // there; an accepted one creates exactly one.
        const std::size_t sources_before = stand_in.compositor.sources().size();
        EXPECT_EQ(client.copy_history(c.text), c.accepted);
        EXPECT_EQ(stand_in.compositor.sources().size(), sources_before + (c.accepted ? 1 : 0));
        if (c.accepted) {
            UniqueFd target = stand_in.compositor.paste("text/plain");
            EXPECT_EQ(read_paste(client, target.get()), c.text);
        }
    }
    // Refusing a text is not a fault: the client stays connected after all these cases.
    EXPECT_EQ(client.status(), "ext_data_control");
}

// Each fault of the compositor fails the client with its own word for good.
TEST(NativeWaylandClipboard, FailsWithTheWordOfEachFault) {
    using Fault = std::function<void(WaylandCompositorDouble&)>;
    // A case gives the compositor's setup, the fault to cause and the status word the client must
    // end with.
    struct Case {
        const char* name;
        WaylandCompositorDouble::Options options;
        Fault fault;
        std::string_view word;
    };
    const Case cases[] = {
        {"seat removed", {}, [](auto& c) { c.remove_seat(); }, "data_control_permission_withdrawn"},
        {"manager removed",
         {},
         [](auto& c) { c.remove_managers(); },
         "data_control_permission_withdrawn"},
        {"wlr manager removed",
         {.ext_version = 0, .wlr_version = 2},
         [](auto& c) { c.remove_managers(); },
         "data_control_permission_withdrawn"},
        {"device finished",
         {},
         [](auto& c) { c.finish_devices(); },
         "data_control_permission_withdrawn"},
        {"17 offers", {}, [](auto& c) { c.send_offers(17, 1, 10); }, "offer_limit"},
        {"129 mime types", {}, [](auto& c) { c.send_offers(1, 129, 10); }, "offer_limit"},
        // libwayland-client refuses an event naming an object that is not an
        // offer while reading it, before the selection reaches the client.
        {"selection of an unknown offer",
         {},
         [](auto& c) { c.send_unknown_selection(); },
         "display_read_failed"},
        // A libwayland message holds 4096 bytes: the compositor cannot send
        // it and drops the client instead.
        {"a 65537-byte mime type",
         {},
         [](auto& c) { c.send_offers(1, 1, 65537); },
         "display_disconnected_or_cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandIn stand_in(c.options);
        NativeWaylandClipboard client;
        // The fault comes after a good connection, so the word belongs to the fault and not to the
        // setup.
        ASSERT_TRUE(client.connect());
        c.fault(stand_in.compositor);
        // The client notices a fault only when pumped, and shows the failure by giving up its
        // descriptor.
        EXPECT_TRUE(pump_until(client, [&] { return client.fd() < 0; }));
        EXPECT_EQ(client.status(), c.word);
        EXPECT_FALSE(client.busy());
        // Neither a copy, a new connect() nor another pump revives the client or replaces the
        // first word.
        EXPECT_FALSE(client.copy_history("after"));
        EXPECT_FALSE(client.connect());
        client.pump();
        EXPECT_EQ(client.status(), c.word);
    }
}

// Just inside the limits the client keeps working.
TEST(NativeWaylandClipboard, KeepsWorkingAtTheOfferLimits) {
    using Fault = std::function<void(WaylandCompositorDouble&)>;
    // These cases sit just below the failing ones above: 17 offers and 129 types end the client,
    // 16 and 128 do not.
    struct Case {
        const char* name;
        Fault fault;
    };
    const Case cases[] = {
        // The selection of the next copy is the sixteenth offer.
        {"15 offers", [](auto& c) { c.send_offers(15, 1, 10); }},
        {"128 mime types", [](auto& c) { c.send_offers(1, 128, 10); }},
        {"a 4000-byte mime type", [](auto& c) { c.send_offers(1, 1, 4000); }},
        {"primary selections are let go", [](auto& c) { c.send_primary_offers(40); }},
        {"another client's selections",
         [](auto& c) {
             // Twenty selections would pass the limit of sixteen offers if the client kept the old
             // ones, so each new selection must release the one before.
             for (int i = 0; i < 20; ++i) c.take_selection({"text/plain", "image/png"});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandIn stand_in;
        NativeWaylandClipboard client;
        ASSERT_TRUE(client.connect());
        c.fault(stand_in.compositor);
        // The copy waits for the compositor to answer a sync, and Wayland delivers events in
        // order, so the offers sent before have been read when it returns.
        EXPECT_TRUE(client.copy_history("still mine"));
        EXPECT_EQ(client.status(), "ext_data_control");
    }
}

// The client waits about a second for an answer and then fails for good, with the same word
// whether it was connecting or copying. The checks set only a lower bound, so a slow machine does
// not break them.
TEST(NativeWaylandClipboard, TimesOutOnASyncThatNeverAnswers) {
    {
        SCOPED_TRACE("while connecting");
        // Frozen from the start: the socket accepts the connection, but nothing is ever answered.
        StandIn stand_in({.frozen = true});
        NativeWaylandClipboard client;
        const auto start = Clock::now();
        EXPECT_FALSE(client.connect());
        EXPECT_GE(Clock::now() - start, 1s);
        EXPECT_EQ(client.status(), "display_initialization_timeout");
        EXPECT_EQ(client.fd(), -1);
    }
    {
        SCOPED_TRACE("while copying");
        StandIn stand_in;
        NativeWaylandClipboard client;
        ASSERT_TRUE(client.connect());
        // Frozen only now, so that connecting succeeds and the copy is what waits.
        stand_in.compositor.set_frozen(true);
        const auto start = Clock::now();
        // The copy reports failure because the compositor never confirmed it, even though the
        // requests may have been sent.
        EXPECT_FALSE(client.copy_history("never proven"));
        EXPECT_GE(Clock::now() - start, 1s);
        EXPECT_EQ(client.status(), "display_initialization_timeout");
        EXPECT_EQ(client.fd(), -1);
        EXPECT_FALSE(client.copy_history("again"));
    }
}

// The compositor stops reading: requests the client owes it (letting go of
// offers) pile up until the socket is full, and after a second of that the
// client gives up.
TEST(NativeWaylandClipboard, GivesUpWhenTheSocketStaysFull) {
    StandIn stand_in;
    NativeWaylandClipboard client;
    ASSERT_TRUE(client.connect());
    // A small send buffer fills after far fewer requests.
    const int small = 4096;
    ASSERT_EQ(::setsockopt(client.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    stand_in.compositor.set_frozen(true);
    // Goes on until the client has requests it cannot write, which makes it busy; no paste is
    // under way that could do so. The batch count keeps the loop finite.
    for (int batch = 0; batch < 2000 && !client.busy() && client.fd() >= 0; ++batch) {
        stand_in.compositor.send_primary_offers(20);
        // Running out of the 20 ms is normal for most batches, so it must not fail the test.
        EXPECT_TRUE(pump_until(
                        client, [&] { return client.busy() || client.fd() < 0; }, 20ms) ||
                    true);
    }
    ASSERT_TRUE(client.busy());
    // Taken a little after the socket really filled up, hence a bound of 900 ms for a wait of one
    // second.
    const auto full_since = Clock::now();
    EXPECT_TRUE(pump_until(client, [&] { return client.fd() < 0; }));
    EXPECT_GE(Clock::now() - full_since, 900ms);
    EXPECT_EQ(client.status(), "display_write_timeout");
    EXPECT_FALSE(client.busy());
}

// Puts the client in the worst position, with a paste nobody reads and a compositor that does not
// answer, and checks that each pump still returns quickly.
TEST(NativeWaylandClipboard, PumpNeverWaits) {
    StandIn stand_in;
    NativeWaylandClipboard client;
    ASSERT_TRUE(client.connect());
    // 196608 bytes, three times what a pipe holds by default, so the write cannot finish.
    ASSERT_TRUE(client.copy_history(repeat("中", 65536)));
    UniqueFd never_read = stand_in.compositor.paste("text/plain");
    ASSERT_TRUE(pump_until(client, [&] { return client.busy(); }));
    stand_in.compositor.set_frozen(true);
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        client.pump();
        // Half of the one-second wait used elsewhere, so a pump that waited for an answer would be
        // caught.
        EXPECT_LT(Clock::now() - start, 500ms);
    }
    // The unread paste is still being served, so the pumps returned early without simply dropping
    // it.
    EXPECT_TRUE(client.busy());
}

// At most eight pastes are served at a time. One more is closed without data and does not disturb
// the others.
TEST(NativeWaylandClipboard, ClosesTheNinthPasteTarget) {
    StandIn stand_in;
    NativeWaylandClipboard client;
    ASSERT_TRUE(client.connect());
    const std::string text = repeat("中", 65536);  // more than a pipe holds
    ASSERT_TRUE(client.copy_history(text));
    std::vector<UniqueFd> targets;
    // All nine are requested before any is read, and none can finish by itself, so the ninth meets
    // eight open ones.
    for (int i = 0; i < 9; ++i) targets.push_back(stand_in.compositor.paste("text/plain"));
    EXPECT_EQ(read_paste(client, targets[8].get()), "");
    // Each target gets the complete text although the others are waiting too, so each keeps its
    // own place in it.
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read_paste(client, targets[i].get()), text);
    }
    EXPECT_FALSE(client.busy());
}

// A paste under way must keep the text it began with, even after its source is gone.
TEST(NativeWaylandClipboard, ASecondCopyLetsTheFirstTargetFinish) {
    StandIn stand_in;
    NativeWaylandClipboard client;
    ASSERT_TRUE(client.connect());
    const std::string first = repeat("一", 65536);
    ASSERT_TRUE(client.copy_history(first));
    UniqueFd slow = stand_in.compositor.paste("text/plain;charset=utf-8");
    // Makes sure the client has begun serving the first paste before the second copy replaces the
    // source.
    ASSERT_TRUE(pump_until(client, [&] { return client.busy(); }));
    ASSERT_TRUE(client.copy_history("second"));
    const auto sources = stand_in.compositor.sources();
    ASSERT_EQ(sources.size(), 2u);
    // The old source goes at once, without waiting for the slow reader.
    EXPECT_TRUE(sources[0].destroyed);
    EXPECT_FALSE(sources[1].destroyed);
    EXPECT_EQ(read_paste(client, slow.get()), first);
    UniqueFd next = stand_in.compositor.paste("text/plain");
    EXPECT_EQ(read_paste(client, next.get()), "second");
}

// Three kinds of reader share one client: a slow one gets everything, one that closes and one that
// never reads are dropped, and the client must still work afterwards.
TEST(NativeWaylandClipboard, DropsTargetsThatStallOrLeave) {
    StandIn stand_in;
    NativeWaylandClipboard client;
    ASSERT_TRUE(client.connect());
    const std::string text = repeat("字", 65536);
    ASSERT_TRUE(client.copy_history(text));
    {
        SCOPED_TRACE("reads slowly");
        UniqueFd target = stand_in.compositor.paste("text/plain");
        // The test reads and pumps on one thread, so a blocking read would stop the very client
        // that has to fill the pipe.
        ASSERT_EQ(::fcntl(target.get(), F_SETFL, O_NONBLOCK), 0);
        std::string got;
        ASSERT_TRUE(pump_until(client, [&] {
            char buffer[4096];  // a fraction of what the client writes at once
            // 0 is the end of the data, when the client has closed its side. An empty pipe gives
            // -1, and the loop pumps on.
            const ssize_t n = ::read(target.get(), buffer, sizeof buffer);
            if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
            return n == 0;
        }));
        EXPECT_EQ(got, text);
    }
    {
        SCOPED_TRACE("closes early");
        UniqueFd target = stand_in.compositor.paste("text/plain");
        ASSERT_TRUE(pump_until(client, [&] { return client.busy(); }));
        char buffer[100];
        ASSERT_EQ(::read(target.get(), buffer, sizeof buffer), 100);
        // The client still has most of the text to write, so its next write meets a pipe without a
        // reader.
        target.reset();
        EXPECT_TRUE(pump_until(client, [&] { return !client.busy(); }));
        // Such a write raises SIGPIPE, which by default would kill the process. The client must
        // hold it back and also clear it, so none may be pending here.
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    }
    {
        SCOPED_TRACE("never reads");
        UniqueFd target = stand_in.compositor.paste("text/plain");
        ASSERT_TRUE(pump_until(client, [&] { return client.busy(); }));
        // The clock starts after the client has begun to write, so the bound lies below the
        // client's own limit.
        const auto start = Clock::now();
        EXPECT_TRUE(pump_until(client, [&] { return !client.busy(); }));
        EXPECT_GE(Clock::now() - start, 1500ms);
        // Closing the write side does not discard what is already in the pipe, so the late read
        // still finds it.
        EXPECT_EQ(read_paste(client, target.get()).value_or("").size(), 65536u);  // one pipeful
    }
    EXPECT_EQ(client.status(), "ext_data_control");
    // Giving up on a target ends that paste alone; the connection and the right to copy remain.
    EXPECT_TRUE(client.copy_history("still works"));
}

// A failed client is never pumped again, so a paste target it was serving is
// ended at once instead of waiting for the owner to replace the client.
TEST(NativeWaylandClipboard, EndsPasteTargetsWhenItFails) {
    StandIn stand_in;
    NativeWaylandClipboard client;
    ASSERT_TRUE(client.connect());
    // Longer than a pipe holds, so the write is still unfinished when the device ends.
    ASSERT_TRUE(client.copy_history(repeat("中", 65536)));
    UniqueFd target = stand_in.compositor.paste("text/plain");
    ASSERT_TRUE(pump_until(client, [&] { return client.busy(); }));
    stand_in.compositor.finish_devices();
    ASSERT_TRUE(pump_until(client, [&] { return client.fd() < 0; }));
    // The unfinished write is dropped together with the connection.
    EXPECT_FALSE(client.busy());
    // The short limit shows that the target was closed by the failure itself: a target left open
    // would keep this read waiting.
    const auto got = read_paste(client, target.get(), 2s);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), 65536u);  // the one pipeful written before the failure
}

// Losing the selection is ordinary, not a fault. The compositor cancels the old source, the client
// destroys it when it is pumped, and a later copy makes a new one.
TEST(NativeWaylandClipboard, LetsGoOfItsSourceWhenAnotherClientCopies) {
    StandIn stand_in;
    NativeWaylandClipboard client;
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(client.copy_history("mine"));
    stand_in.compositor.take_selection({"text/plain"});
    EXPECT_TRUE(pump_until(client, [&] { return stand_in.compositor.sources()[0].destroyed; }));
    EXPECT_TRUE(stand_in.compositor.sources()[0].cancelled);
    EXPECT_TRUE(client.copy_history("mine again"));
}

// The client watches a descriptor of its owner beside the display, so waiting can be cut short
// from outside. The test keeps ownership of the descriptor and declares it first, so it outlives
// the client.
TEST(NativeWaylandClipboard, EndsEveryWaitOnTheCancellationDescriptor) {
    StandIn stand_in;
    UniqueFd cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    NativeWaylandClipboard client(cancel.get());
    ASSERT_TRUE(client.connect());
    stand_in.compositor.set_frozen(true);
    const std::uint64_t one = 1;
    // An eventfd takes exactly eight bytes, and any value above zero makes it readable.
    ASSERT_EQ(::write(cancel.get(), &one, sizeof one), 8);
    // A single pump is enough, although the frozen compositor would never answer.
    client.pump();
    EXPECT_EQ(client.status(), "display_disconnected_or_cancelled");
    EXPECT_EQ(client.fd(), -1);
}

TEST(NativeWaylandClipboard, FailsWhenTheCompositorGoesAway) {
    auto stand_in = std::make_unique<StandIn>();
    NativeWaylandClipboard client;
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(client.copy_history("text"));
    stand_in.reset();
    EXPECT_TRUE(pump_until(client, [&] { return client.fd() < 0; }));
    // The same word as for a cancellation: to the client both mean the display is no longer to be
    // used.
    EXPECT_EQ(client.status(), "display_disconnected_or_cancelled");
}

}  // namespace
}  // namespace Tesselink::Linux
