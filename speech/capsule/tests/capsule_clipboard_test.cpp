/*
 * Checks the capsule's clipboard from the outside: text goes in through copy(), and xclip, a
 * scripted X client and raw XCB connections then ask for it or compete for it. Another group
 * blocks the display thread while it connects, to see how queued copies are limited, timed out and
 * failed on destruction. Two tests send forged or stale selection events and expect the same
 * connection to go on serving. The last one calls the Latin-1 conversion directly. Tests that use
 * ask() must call start_requestor() first, since it supplies the window that the answers go to.
 */
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "speech/capsule/capsule_selection_text.h"
#include "speech/capsule/native_speech_desktop.h"
#include "speech/capsule/tests/capsule_fixture.h"
#include "tests/peers/x_client_double.h"

namespace Tesselink::Linux::Asr {
namespace {

using namespace CapsuleTesting;
using namespace std::chrono_literals;

// Adds two ways of reading the selection to the fixture: ask() shows the exact reply to one
// request, and paste() shows what an ordinary client gets.
class CapsuleClipboard : public CapsuleFixture {
protected:
    // The X client double with a window of its own to ask from.
    void start_requestor() {
        ASSERT_TRUE(double_.start(TESSELINK_X_CLIENT_DOUBLE));
        const auto made = double_.command("window 0 0 1 1");
        ASSERT_TRUE(made && made->starts_with("window ")) << made.value_or("none");
        // The prefix "window " is 7 characters long, so "window 4194305" leaves "4194305". The id
        // stays text because ask() only pastes it into another command.
        requestor_ = made->substr(7);
    }

    // The double's answer to a SelectionRequest sent to the capsule's owner window.
    std::string ask(const std::string& selection, const std::string& target,
                    const std::string& property) {
        RawX x;
        // The owner is looked up for each request, so the id is the one in force after the latest
        // copy().
        const std::uint32_t owner = x.selection_owner("CLIPBOARD");
        const auto answer =
            double_.command("forge-selection-request " + std::to_string(owner) + " " + requestor_ +
                            " " + selection + " " + target + " " + property);
        // The fallback text matches no expected reply, so a silent double fails the comparison
        // with a readable message.
        return answer.value_or("no answer");
    }

    // The optional keeps an empty clipboard text, which is a valid answer, apart from having no
    // output at all.
    static std::optional<std::string> paste(const std::string& target = "UTF8_STRING") {
        return Peers::program_output({"xclip", "-o", "-selection", "clipboard", "-t", target});
    }

    Peers::XClientDouble double_;
    std::string requestor_;
};

TEST_F(CapsuleClipboard, ACopiedTextIsServedToOtherClients) {
    make_desktop();
    ASSERT_TRUE(desktop().copy(u"你好，世界"));
    EXPECT_TRUE(desktop().holds_clipboard());
    EXPECT_EQ(paste(), std::optional<std::string>("你好，世界"));
    EXPECT_EQ(paste("TARGETS"), std::optional<std::string>(
                                    "TARGETS\nUTF8_STRING\nSTRING\ntext/plain;charset=utf-8\n"));
    // The capsule never showed itself for it.
    EXPECT_EQ(desktop().diagnostics().window, 0u);
}

TEST_F(CapsuleClipboard, EachTargetGetsItsOwnAnswer) {
    make_desktop();
    start_requestor();
    // A row copies its text, sends one request and compares the whole reply.
    struct Case {
        const char* name;
        std::u16string text;
        std::string selection, target, property;
        std::string want;
    };
    const std::u16string chinese = u"语音";  // 6 bytes of UTF-8
    // A served reply reads as property, type, bits per unit and then the length, so "notify P
    // UTF8_STRING 8 6" is six bytes put on P; for TARGETS the atom names stand in place of the
    // length. "notify None" is a refusal. The same "café" is 4 bytes as STRING and 5 as
    // UTF8_STRING, because é takes one byte in Latin-1 and two in UTF-8.
    const Case cases[] = {
        {"targets in order", chinese, "CLIPBOARD", "TARGETS", "P",
         "notify P ATOM 32 TARGETS,UTF8_STRING,STRING,text/plain;charset=utf-8"},
        {"UTF8_STRING", chinese, "CLIPBOARD", "UTF8_STRING", "P", "notify P UTF8_STRING 8 6"},
        {"text/plain;charset=utf-8", chinese, "CLIPBOARD", "text/plain;charset=utf-8", "P",
         "notify P text/plain;charset=utf-8 8 6"},
        {"STRING cannot carry Chinese", chinese, "CLIPBOARD", "STRING", "P", "notify None"},
        {"STRING carries Latin-1", u"café", "CLIPBOARD", "STRING", "P", "notify P STRING 8 4"},
        {"UTF8_STRING of Latin-1 text", u"café", "CLIPBOARD", "UTF8_STRING", "P",
         "notify P UTF8_STRING 8 5"},
        {"TEXT is not offered", chinese, "CLIPBOARD", "TEXT", "P", "notify None"},
        {"an image type is not offered", chinese, "CLIPBOARD", "image/png", "P", "notify None"},
        {"an old client's request is answered on the target", chinese, "CLIPBOARD", "UTF8_STRING",
         "None", "notify UTF8_STRING UTF8_STRING 8 6"},
        {"another selection is refused", chinese, "PRIMARY", "UTF8_STRING", "P", "notify None"},
        {"an empty text serves an empty property", u"", "CLIPBOARD", "UTF8_STRING", "P",
         "notify P UTF8_STRING 8 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(desktop().copy(c.text));
        EXPECT_EQ(ask(c.selection, c.target, c.property), c.want);
    }
    // This relies on the row with the empty text being the last one copied.
    EXPECT_EQ(paste("STRING"), std::optional<std::string>(""));
}

TEST_F(CapsuleClipboard, StringServesLatinOneBytes) {
    make_desktop();
    ASSERT_TRUE(desktop().copy(u"café"));
    // In Latin-1 é is the single byte E9, while the UTF-8 text below carries it as C3 A9.
    EXPECT_EQ(paste("STRING"), std::optional<std::string>("caf\xE9"));
    EXPECT_EQ(paste(), std::optional<std::string>("café"));
}

TEST_F(CapsuleClipboard, ASecondCopyReplacesTheText) {
    make_desktop();
    ASSERT_TRUE(desktop().copy(u"第一段"));
    // The lambda holds the log's mutex just for the read, not during the copy() that follows.
    const std::uint64_t changed_idle = [&] {
        std::lock_guard lock(log().mutex);
        return log().changed_idle_without_clipboard;
    }();
    ASSERT_TRUE(desktop().copy(u"第二段"));
    EXPECT_TRUE(desktop().holds_clipboard());
    EXPECT_EQ(paste(), std::optional<std::string>("第二段"));
    std::lock_guard lock(log().mutex);
    // Replacing the capsule's own text must not be reported as a loss of the clipboard, so the
    // count stays where it was after the first copy.
    EXPECT_EQ(log().changed_idle_without_clipboard, changed_idle);
}

TEST_F(CapsuleClipboard, AnotherClientTakingTheSelectionEndsTheHold) {
    make_desktop();
    ASSERT_TRUE(desktop().copy(u"语音文本"));
    const std::uint64_t before = [&] {
        std::lock_guard lock(log().mutex);
        return log().changed_idle_without_clipboard;
    }();
    const auto input = dir_.path() / "other.txt";
    std::ofstream(input) << "other text";
    // xclip stays in the background as the new owner and quits after serving one request, which
    // the paste() further down uses up.
    ASSERT_EQ(Peers::run_program(
                  {"xclip", "-i", "-selection", "clipboard", "-loops", "1", input.string()}),
              0);
    ASSERT_TRUE(log().wait([&] { return !desktop().holds_clipboard(); }));
    ASSERT_TRUE(log().wait([&] { return log().changed_idle_without_clipboard == before + 1; }));
    // The pause leaves time for a second notice to arrive, so the check below proves exactly one
    // and not just at least one.
    settle();
    {
        std::lock_guard lock(log().mutex);
        EXPECT_EQ(log().changed_idle_without_clipboard, before + 1);
    }
    EXPECT_EQ(paste(), std::optional<std::string>("other text"));
    // Taking it back works.
    ASSERT_TRUE(desktop().copy(u"再来一次"));
    EXPECT_EQ(paste(), std::optional<std::string>("再来一次"));
}

TEST_F(CapsuleClipboard, TheThirtyThirdWaitingCopyIsRefusedAtOnce) {
    make_desktop();
    block_in_connect();
    std::vector<std::future<bool>> waiting;
    // copy() blocks its caller, so filling the 32 places takes a thread for each request.
    for (int i = 0; i < 32; ++i) {
        waiting.push_back(
            std::async(std::launch::async, [this] { return desktop().copy(u"文本"); }));
    }
    // The extra copy may only be tried once all 32 are in the queue; otherwise it could take a
    // free place and wait like the others.
    ASSERT_TRUE(wait_for([](const CapsuleDiagnostics& d) { return d.queued_copies == 32; }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(desktop().copy(u"第三十三"));
    // The limit is under half of the 1.1 s copy budget, so a refusal that came from the timeout
    // would not pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, Testing::scaled_deadline(500ms));
    for (auto& copy : waiting) {
        // Each returns by its own 1.1 s deadline, whatever it answered.
        ASSERT_EQ(copy.wait_for(patience()), std::future_status::ready);
        EXPECT_FALSE(copy.get());
    }
    ASSERT_TRUE(server_.thaw());
    // The abandoned requests hold their places until the display thread has failed them.
    ASSERT_TRUE(wait_for([](const CapsuleDiagnostics& d) { return d.queued_copies == 0; }));
    // The display goes on: the next copy succeeds.
    EXPECT_TRUE(desktop().copy(u"之后"));
}

TEST_F(CapsuleClipboard, DestructionWhileACopyWaitsAnswersItFalse) {
    make_desktop();
    block_in_connect();
    auto waiting = std::async(std::launch::async, [this] { return desktop().copy(u"文本"); });
    // Waiting for the request to be queued makes sure that copy() has got past its use of the
    // shared queue before the object is destroyed. From then on it works on the request alone,
    // which it owns jointly.
    ASSERT_TRUE(wait_for([](const CapsuleDiagnostics& d) { return d.queued_copies == 1; }));
    const auto start = std::chrono::steady_clock::now();
    desktop_.reset();
    ASSERT_EQ(waiting.wait_for(patience()), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    // Destruction broke the blocked handshake instead of waiting for the server.
    EXPECT_LT(std::chrono::steady_clock::now() - start, Testing::scaled_deadline(1000ms));
}

TEST_F(CapsuleClipboard, ARequestFromAWindowThatIsGoneCostsNothing) {
    make_desktop();
    ASSERT_TRUE(desktop().copy(u"第一段"));
    RawX x;
    ASSERT_TRUE(x.ok());
    const std::uint32_t owner = x.selection_owner("CLIPBOARD");
    // The requestor quit before the answer, or never existed: the server refuses the
    // capsule's writes to it, which must not be taken for a failure of the capsule.
    for (const xcb_atom_t target : {x.atom("TARGETS"), x.atom("UTF8_STRING")}) {
        // With an empty event mask the server delivers a sent event to the client that created the
        // destination window, which here is the capsule.
        xcb_selection_request_event_t request{};
        request.response_type = XCB_SELECTION_REQUEST;
        request.owner = owner;
        request.requestor = 0x3fffff1;
        request.selection = x.atom("CLIPBOARD");
        request.target = target;
        request.property = x.atom("P");
        xcb_send_event(x.c(), 0, owner, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&request));
    }
    x.sync();
    settle();
    ASSERT_TRUE(desktop().copy(u"第二段"));
    EXPECT_EQ(paste(), std::optional<std::string>("第二段"));
    show(presentation(1, 1));
    // A count of 1 shows that the refused writes did not make the capsule drop its connection and
    // open another.
    EXPECT_EQ(desktop().diagnostics().connections, 1u);
    EXPECT_TRUE(desktop().holds_clipboard());
}

TEST_F(CapsuleClipboard, ThousandsOfForgedSelectionEventsLeaveItServing) {
    make_desktop();
    ASSERT_TRUE(desktop().copy(u"压力测试"));
    RawX x;
    ASSERT_TRUE(x.ok());
    const std::uint32_t owner = x.selection_owner("CLIPBOARD");
    ASSERT_NE(owner, 0u);
    // A real window of this client, so that some of the forged requests can be answered in full.
    const xcb_window_t mine = xcb_generate_id(x.c());
    xcb_create_window(x.c(), XCB_COPY_FROM_PARENT, mine, x.screen()->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, x.screen()->root_visual, 0, nullptr);
    // The order matters: the loop below picks CLIPBOARD as atoms[6].
    const std::vector<xcb_atom_t> atoms = {
        XCB_ATOM_NONE,
        XCB_ATOM_STRING,
        x.atom("TARGETS"),
        x.atom("UTF8_STRING"),
        x.atom("text/plain;charset=utf-8"),
        x.atom("TEXT"),
        x.atom("CLIPBOARD"),
        XCB_ATOM_PRIMARY,
        x.atom("P"),
        0x7fffff00,  // names no atom
    };
    const std::vector<xcb_window_t> windows = {mine, owner, x.screen()->root, 0, 0x3fffff1};
    // The fixed seed gives the same events on each run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 random(20261228);
    const auto pick = [&random](const auto& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    for (int i = 0; i < 10'000; ++i) {
        // About a quarter of the events, some 2500, are clears. The real owner is named in about
        // 60 % of them (half, plus one in five of the rest) and CLIPBOARD in one of ten, so around
        // 150 name both.
        if (random() % 4 == 0) {
            xcb_selection_clear_event_t clear{};
            clear.response_type = XCB_SELECTION_CLEAR;
            clear.time = static_cast<xcb_timestamp_t>(random());
            clear.owner = random() % 2 == 0 ? owner : pick(windows);
            clear.selection = pick(atoms);
            xcb_send_event(x.c(), 0, owner, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&clear));
        } else {
            xcb_selection_request_event_t request{};
            request.response_type = XCB_SELECTION_REQUEST;
            request.time = static_cast<xcb_timestamp_t>(random());
            request.owner = random() % 2 == 0 ? owner : pick(windows);
            request.requestor = pick(windows);
            // Half of the requests name CLIPBOARD outright and a tenth of the others by chance,
            // about 55 % in all, so many get past the choice of selection to the target and
            // property.
            request.selection = random() % 2 == 0 ? atoms[6] : pick(atoms);
            request.target = pick(atoms);
            request.property = pick(atoms);
            xcb_send_event(x.c(), 0, owner, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&request));
        }
        // Answers to this client are drained after every 256 events, so they do not pile up in
        // memory. The last drain comes at i = 9983, and the sync after the loop covers the
        // remaining 16 events.
        if (i % 256 == 255) {
            x.sync();
            while (xcb_generic_event_t* event = xcb_poll_for_event(x.c())) std::free(event);
        }
    }
    x.sync();
    settle();
    // Forged clears must not end the hold, since the server still names the capsule as owner.
    EXPECT_TRUE(desktop().holds_clipboard());
    EXPECT_EQ(paste(), std::optional<std::string>("压力测试"));
    EXPECT_EQ(desktop().diagnostics().connections, 1u);
    show(presentation(1, 1));
}

// An empty text converts to an empty string, while text that does not fit or is malformed gives
// nullopt; the two must stay apart.
TEST_F(CapsuleClipboard, StringCarriesLatinOneOnly) {
    struct Case {
        const char* name;
        std::string utf8;
        std::optional<std::string> want;
    };
    // The bytes C3 A9 decode to E9 and C3 BF to FF, the highest value that fits, while C4 80 is
    // 0x100 and one too many. The last literal is split in two because "\xC3a" would read the a as
    // a further hex digit.
    const Case cases[] = {
        {"empty", "", std::string()},
        {"ASCII", "hello, world", std::string("hello, world")},
        {"Latin-1 letters", "caf\xC3\xA9 \xC2\xA0\xC3\xBF", std::string("caf\xE9 \xA0\xFF")},
        {"Chinese", "\xE4\xBD\xA0\xE5\xA5\xBD", std::nullopt},
        {"Latin-1 then Chinese", "\xC3\xA9\xE4\xBD\xA0", std::nullopt},
        {"U+0100 is beyond Latin-1", "\xC4\x80", std::nullopt},
        {"emoji", "\xF0\x9F\x98\x80", std::nullopt},
        {"truncated sequence", "a\xC3", std::nullopt},
        {"lead without continuation",
         "\xC3"
         "a",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(latin1_from_utf8(c.utf8), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
