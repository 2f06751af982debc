/*
 * Checks how copied text is offered to other X11 clients and how their text is pasted, with xclip
 * and a scripted client double as peers. The fixture hands the clipboard a panel state, a result
 * sink and a clock, which a test may change between calls. A copy reports its result within the
 * call; an accepted paste ends later, when a reply is served, its deadline passes or something
 * cuts it short. No thread serves events for the fixture, so peers are answered only while the
 * test thread runs a serving helper. The last two tests go through the whole backend instead.
 */
#include "display/x11/native_x11_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "display/x11/tests/x11_loop_fixture.h"
#include "display/x11/tests/x11_popup_fixture.h"
#include "tests/support/deadline_factor.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::X11 {
namespace {

using Linux::NativePanelEvent;
using namespace std::chrono_literals;

// Ticket and revision differ on purpose of comparison: a result that carried one in place of the
// other would not equal the expected event.
constexpr std::uint64_t kTicket = 7;
constexpr std::uint64_t kRevision = 3;
constexpr std::size_t kLimit = Linux::NativePanelFrame::kMaxInputText;
constexpr std::size_t kLongLimit = Linux::NativePanelFrame::kMaxLongInputText;
const auto kPatience = ::Tesselink::Testing::scaled_deadline(20s);  // reached only by a failure

// `size` bytes of well-formed UTF-8 text, Chinese and ASCII mixed.
std::string text_of(std::size_t size) {
    // One unit is 20 bytes: four Chinese characters of 3 bytes, a space, six letters and a
    // newline.
    constexpr std::string_view kUnit = "拼音输入 pinyin\n";
    std::string text;
    while (text.size() + kUnit.size() <= size) text += kUnit;
    // Padding with ASCII reaches the exact size without cutting a multi-byte character. For a size
    // of 50, two units give 40 bytes and ten 'x' fill the rest.
    text.append(size - text.size(), 'x');
    return text;
}

// Builds the whole expected event, so that comparisons also cover the ticket and the revision. The
// revision is fixed to kRevision; a test that asks with another one overwrites panel_revision
// afterwards.
NativePanelEvent want_result(std::uint32_t code, bool success, std::string text = {},
                             std::uint64_t ticket = kTicket) {
    NativePanelEvent event;
    event.kind = code;
    event.panel_generation = ticket;
    event.panel_revision = kRevision;
    event.value = success ? 1 : 0;
    event.text = std::move(text);
    return event;
}

// Runs one clipboard object on the fixture's connection. Tests drive it by calling its methods
// directly and look at results_ for what it reported.
class Clipboard : public PopupTesting::PopupFixture {
protected:
    void SetUp() override {
        PopupFixture::SetUp();
        shown_.ticket = kTicket;
        // Requests built below share this very flag object, so lowering it closes the panel for
        // requests already made as well.
        shown_.open = Linux::make_shared_flag(true);
        shown_.copy_limit = kLimit;
        shown_.paste_limit = kLimit;
        shown_.anchor_current = true;
    }

    // Matches the shown panel in ticket, revision and flag, so a request is acceptable until a
    // test spoils one of its parts or the panel state.
    NativeX11Pending::Copy copy_request(std::string text, bool history = false) {
        return {std::move(text), kTicket, kRevision, shown_.open, history};
    }
    NativeX11Pending::Paste paste_request() { return {kTicket, kRevision, shown_.open}; }

    // Copies `text` and expects it to succeed.
    void copy(std::string text, bool history = false) {
        // Emptied before and after: the comparison sees this copy's result alone, and a test can
        // later assert that serving other clients reported nothing.
        results_.clear();
        clipboard_.serve_copy(on(), copy_request(std::move(text), history));
        ASSERT_EQ(results_, std::vector{want_result(NativePanelEvent::kCopyFinished, true)});
        results_.clear();
    }

    // Hands the selection events that have arrived to the clipboard, as the
    // backend's dispatch does.
    void serve() {
        for (const auto& event : events()) {
            // The top bit marks events sent by a client through SendEvent. Selection owners send
            // their notify that way, and so would a forged request arrive; without the mask these
            // would fall into the default branch.
            switch (event->response_type & 0x7f) {
                case XCB_SELECTION_REQUEST:
                    clipboard_.answer_selection_request(
                        on(), *reinterpret_cast<const xcb_selection_request_event_t*>(&*event));
                    break;
                case XCB_SELECTION_NOTIFY:
                    clipboard_.read_paste_reply(
                        on(), *reinterpret_cast<const xcb_selection_notify_event_t*>(&*event));
                    break;
                case XCB_SELECTION_CLEAR:
                    clipboard_.forget_lost_selection(
                        on(), *reinterpret_cast<const xcb_selection_clear_event_t*>(&*event));
                    break;
                default:
                    break;
            }
        }
    }

    // Serves until `done` holds; false when the patience ran out.
    bool serve_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        // The condition is tested before anything is served, so one that already holds returns
        // true without touching the queue.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // The wait is capped at 20 ms because a condition may depend on something this
            // descriptor does not announce, such as output in a pipe or a finished future.
            pollfd fd{xcb_get_file_descriptor(c()), POLLIN, 0};
            (void)::poll(&fd, 1, 20);
            serve();
        }
        return true;
    }

    // Runs argv to its end while serving; its stdout, or none unless it exited with 0.
    std::optional<std::string> run_serving(const std::vector<std::string>& argv) {
        // Both ends close on exec. The dup2 in the child makes a copy without that flag, so the
        // program keeps only its standard output and not the pipe's original descriptors.
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
        // Made before fork: the child of a threaded process must not allocate.
        std::vector<char*> args;
        // execvp wants mutable pointers. They point into argv, which outlives the fork, and the
        // child works on its own copy of that memory.
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 2);
            // A signal mask survives exec, so the child clears what it inherited; otherwise the
            // program could start with signals blocked.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::fcntl(out[0], F_SETFL, O_NONBLOCK);
        std::string output;
        bool open = true;
        // The pipe is drained between servings. xclip can finish only if its selection request is
        // answered here, and a long output would block it once the pipe is full.
        const bool ended = serve_until([&] {
            char buffer[65536];
            ssize_t got = 0;
            while ((got = ::read(out[0], buffer, sizeof buffer)) > 0)
                output.append(buffer, static_cast<std::size_t>(got));
            // Zero means end of file: the parent closed its own write end, so this comes once the
            // child's side is closed. A read of -1, as when no data is ready, leaves the pipe open
            // and the loop goes on.
            if (got == 0) open = false;
            return !open;
        });
        ::close(out[0]);
        // Killed first, because the waitpid below would otherwise wait without limit for a program
        // that is still running.
        if (!ended) ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A refused target is seen this way: xclip exits with an error, so tests expect nullopt
        // and not an empty string.
        if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
        return output;
    }

    // The client double's answer to `line`, serving while it waits.
    std::optional<std::string> command_serving(const std::string& line) {
        // Fetched before the task starts, so that client() itself runs on the test thread.
        Peers::XClientDouble& double_client = client();
        // The command blocks until the double answers, and that answer may depend on an event
        // served here. Issuing it on this thread would leave both sides waiting for each other.
        auto answer = std::async(std::launch::async, [&] { return double_client.command(line); });
        EXPECT_TRUE(serve_until([&] { return answer.wait_for(0ms) == std::future_status::ready; }));
        // get() waits for the task even after the patience ran out, so the task never outlives the
        // references it captured.
        return answer.get();
    }

    // A forged request for CLIPBOARD from a window of the client double.
    std::optional<std::string> forged_request(const std::string& target,
                                              const std::string& property) {
        // The double answers "window <id>". The prefix is 7 characters long, hence the substr(7)
        // that takes the id here and in the tests below.
        const auto made = client().command("window 0 0 10 10");
        EXPECT_TRUE(made && made->rfind("window ", 0) == 0);
        if (!made) return std::nullopt;
        return command_serving("forge-selection-request " +
                               PopupTesting::hex_id(clipboard_.owner_window()) + " " +
                               made->substr(7) + " CLIPBOARD " + target + " " + property);
    }

    // The window owning CLIPBOARD.
    std::uint32_t clipboard_owner() {
        const std::string name = "CLIPBOARD";
        auto* interned = xcb_intern_atom_reply(
            c(), xcb_intern_atom(c(), 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
            nullptr);
        // The intern request passes 0 for only_if_exists, so the atom is created when no client
        // has named CLIPBOARD yet.
        const xcb_atom_t atom = interned->atom;
        std::free(interned);
        auto* reply =
            xcb_get_selection_owner_reply(c(), xcb_get_selection_owner(c(), atom), nullptr);
        // Zero stands for both no owner and a failed query.
        const std::uint32_t owner = reply != nullptr ? reply->owner : 0;
        std::free(reply);
        return owner;
    }

    // xclip holding `bytes` on CLIPBOARD until it loses the selection or the test ends.
    bool offer_with_xclip(Peers::ChildProcess& xclip, const std::string& bytes) {
        // Each offer gets a file of its own, so a second xclip in the same test does not overwrite
        // what the first was given.
        const auto file = dir_.path() / ("offer" + std::to_string(++offers_));
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before xclip starts.
        std::ofstream(file, std::ios::binary) << bytes;
        // Remembered so that the previous owner, perhaps an earlier xclip, is not taken for the
        // new one.
        const std::uint32_t before = clipboard_owner();
        // With -quiet xclip stays in the foreground, so the process held by `xclip` is the one
        // that owns the selection.
        if (!xclip.start({"xclip", "-i", "-selection", "clipboard", "-quiet", file.string()}))
            return false;
        // Nothing is served meanwhile: the clear xclip's takeover sends us stays queued.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::uint32_t owner = clipboard_owner();
            if (owner != 0 && owner != before && owner != clipboard_.owner_window()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Returned afresh whenever the clipboard asks, so a test changes the panel by assigning here,
    // even between two steps of one paste.
    NativeX11ClipboardPanel shown_;
    std::vector<NativePanelEvent> results_;
    std::uint64_t now_ = 1'000'000'000;  // frozen unless a test moves it
    // Declared after the state its callbacks use, so that state is built before it and destroyed
    // after it.
    NativeX11Clipboard clipboard_{
        {[this] { return shown_; },
         [this](NativePanelEvent event) { results_.push_back(std::move(event)); },
         [this] { return now_; }}};
    Tesselink::Testing::TempDir dir_;
    int offers_ = 0;
};

// A copy of exactly the limit must reach the reader whole. TEXT yields the same bytes, STRING is
// refused, and the history target is listed only for a copy made with that flag.
TEST_F(Clipboard, AnotherClientReadsTheWholeCopiedTextAndItsTargets) {
    const std::string text = text_of(kLimit);
    copy(text);
    EXPECT_EQ(clipboard_owner(), clipboard_.owner_window());
    EXPECT_EQ(run_serving({"xclip", "-o", "-selection", "clipboard"}), text);
    EXPECT_EQ(run_serving({"xclip", "-o", "-selection", "clipboard", "-t", "TEXT"}), text);
    EXPECT_EQ(run_serving({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}),
              "TARGETS\nUTF8_STRING\nTEXT\n");
    EXPECT_EQ(run_serving({"xclip", "-o", "-selection", "clipboard", "-t", "STRING"}),
              std::nullopt);
    copy("历史", true);
    EXPECT_EQ(run_serving({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}),
              "TARGETS\nUTF8_STRING\nTEXT\napplication/x-tesselink-history-clipboard\n");
    EXPECT_TRUE(results_.empty());
}

// Sends requests that xclip would not make, such as one without a property, and compares the
// notify and the property written, including type and format.
TEST_F(Clipboard, EachTargetIsAnsweredOrRefusedAsOffered) {
    struct Case {
        const char* name;
        bool history;
        const char* target;
        const char* property;
        // Reads as property, type, format and then the atoms or the number of bytes. "剪贴板text" is
        // three characters of 3 bytes plus 4 letters, hence 13. A refusal is a notify whose
        // property is None.
        const char* want;
    };
    const Case cases[] = {
        {"targets", false, "TARGETS", "P", "notify P ATOM 32 TARGETS,UTF8_STRING,TEXT"},
        {"targets with the history flag", true, "TARGETS", "P",
         "notify P ATOM 32 TARGETS,UTF8_STRING,TEXT,application/x-tesselink-history-clipboard"},
        {"UTF-8 text", false, "UTF8_STRING", "P", "notify P UTF8_STRING 8 13"},
        {"TEXT is typed UTF8_STRING", false, "TEXT", "P", "notify P UTF8_STRING 8 13"},
        {"no property: the target's name", false, "UTF8_STRING", "None",
         "notify UTF8_STRING UTF8_STRING 8 13"},
        {"the history target with the flag", true, "application/x-tesselink-history-clipboard", "P",
         "notify P application/x-tesselink-history-clipboard 8 1"},
        {"the history target without it", false, "application/x-tesselink-history-clipboard", "P",
         "notify None"},
        {"STRING", false, "STRING", "P", "notify None"},
        {"MULTIPLE", false, "MULTIPLE", "P", "notify None"},
        {"a property atom that does not exist", false, "UTF8_STRING", "0x7ffffff0", "notify None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied anew for each case, so the history flag of one case does not carry over into the
        // next.
        copy("剪贴板text", c.history);
        EXPECT_EQ(forged_request(c.target, c.property), c.want);
    }
    // Still the owner and still answering after the refusals.
    EXPECT_EQ(run_serving({"xclip", "-o", "-selection", "clipboard"}), "剪贴板text");
    EXPECT_TRUE(results_.empty());
}

// The requestor id names no window, so nothing can be delivered. The point is that the failed
// attempt costs neither the connection nor the selection.
TEST_F(Clipboard, ARequestorThatIsGoneOnlyGetsNoAnswer) {
    copy("gone");
    const auto answer = command_serving("forge-selection-request " +
                                        PopupTesting::hex_id(clipboard_.owner_window()) +
                                        " 0x1fffff CLIPBOARD UTF8_STRING P 300");
    EXPECT_EQ(answer, "no-notify");
    EXPECT_TRUE(on().is_connected());
    EXPECT_EQ(run_serving({"xclip", "-o", "-selection", "clipboard"}), "gone");
}

TEST_F(Clipboard, ATextAboveTheRequestLimitIsRefusedNotSent) {
    // Lowered so that the boundary can be met with a short text.
    on().limit_request_bytes(4096);
    // 28 bytes of request header: 4068 bytes of text fill 4096 exactly.
    copy(std::string(4068, 'a'));
    EXPECT_EQ(run_serving({"xclip", "-o", "-selection", "clipboard"}), std::string(4068, 'a'));
    // One byte more makes 4097 with the header. The copy itself still succeeds; only the transfer
    // is refused, and the short TARGETS answer still goes through.
    copy(std::string(4069, 'b'));
    EXPECT_EQ(run_serving({"xclip", "-o", "-selection", "clipboard"}), std::nullopt);
    EXPECT_EQ(run_serving({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}),
              "TARGETS\nUTF8_STRING\nTEXT\n");
    EXPECT_TRUE(on().is_connected());
}

// Each case spoils one part of an otherwise acceptable request. The refusal must be reported once
// and leave the earlier text on offer.
TEST_F(Clipboard, ACopyThatNoLongerBelongsToTheShownPanelFailsAndKeepsTheOfferedText) {
    struct Case {
        const char* name;
        std::function<void(NativeX11Pending::Copy&)> change;
    };
    // In the case of the earlier opening the flag is up and the ticket is right, but it is another
    // flag object. Openings are therefore told apart by the flag's identity and not by its value.
    const Case cases[] = {
        {"the panel's flag is down", [](auto& r) { r.open = Linux::make_shared_flag(false); }},
        {"no flag", [](auto& r) { r.open.reset(); }},
        {"another panel's ticket", [](auto& r) { r.ticket = kTicket + 1; }},
        {"an earlier opening of the panel",
         [](auto& r) { r.open = Linux::make_shared_flag(true); }},
        {"one byte over the limit", [](auto& r) { r.text = text_of(kLimit + 1); }},
    };
    copy("kept");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativeX11Pending::Copy request = copy_request("refused");
        c.change(request);
        clipboard_.serve_copy(on(), std::move(request));
        NativePanelEvent want = want_result(NativePanelEvent::kCopyFinished, false);
        // The result names the ticket that was asked for, here 8, and not that of the shown panel,
        // 7.
        if (std::string(c.name) == "another panel's ticket") want.panel_generation = kTicket + 1;
        EXPECT_EQ(results_, std::vector{want});
        results_.clear();
        EXPECT_EQ(clipboard_.text(), "kept");
    }
    // Here the request is sound and the panel state is not: an anchor that is no longer current
    // refuses the copy too.
    shown_.anchor_current = false;
    clipboard_.serve_copy(on(), copy_request("refused"));
    EXPECT_EQ(results_, std::vector{want_result(NativePanelEvent::kCopyFinished, false)});
    EXPECT_EQ(run_serving({"xclip", "-o", "-selection", "clipboard"}), "kept");
}

TEST_F(Clipboard, AnotherOwnerMakesTheTextForgottenButANewerCopySurvivesItsLateClear) {
    copy("first");
    Peers::ChildProcess xclip;
    ASSERT_TRUE(offer_with_xclip(xclip, "theirs"));
    // The server issued the clear when xclip took the selection, and offer_with_xclip returned
    // only after seeing the new owner, so the clear precedes this call.
    serve();
    EXPECT_EQ(clipboard_.text(), "");
    EXPECT_FALSE(clipboard_.offers_history());

    copy("second", true);
    Peers::ChildProcess other;
    ASSERT_TRUE(offer_with_xclip(other, "again"));
    // Ours again before the clear is read: the late clear changes nothing.
    copy("third", true);
    // The clear read here was caused by the loss of "second". Acting on it would drop "third" and
    // its history flag although the selection is owned again.
    serve();
    EXPECT_EQ(clipboard_.text(), "third");
    EXPECT_TRUE(clipboard_.offers_history());
    EXPECT_EQ(run_serving({"xclip", "-o", "-selection", "clipboard"}), "third");
}

// Refusal is all or nothing: a text that is too long or malformed gives a failed result with empty
// text, not a shortened one.
TEST_F(Clipboard, APasteTakesTextUpToTheLimitAndRefusesAnythingElse) {
    struct Case {
        const char* name;
        std::string offered;
        std::size_t limit;
        bool success;
    };
    // The byte 0xff occurs nowhere in UTF-8. The NUL case passes its length of 3 explicitly, since
    // a plain literal would end at the NUL and offer just "a".
    const Case cases[] = {
        {"exactly the limit", text_of(kLimit), kLimit, true},
        {"one byte more", text_of(kLimit + 1), kLimit, false},
        {"the long-text limit", text_of(kLongLimit), kLongLimit, true},
        {"malformed UTF-8", "ab\xff\xfe", kLimit, false},
        {"a NUL byte", std::string("a\0b", 3), kLimit, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shown_.paste_limit = c.limit;
        Peers::ChildProcess xclip;
        ASSERT_TRUE(offer_with_xclip(xclip, c.offered));
        results_.clear();
        clipboard_.begin_paste(on(), paste_request());
        EXPECT_TRUE(clipboard_.paste_in_flight());
        // Kept now because paste_window() returns 0 once the paste has ended; the id is needed to
        // check that the window itself is gone from the server.
        const std::uint32_t window = clipboard_.paste_window();
        ASSERT_TRUE(serve_until([&] { return !results_.empty(); }));
        EXPECT_EQ(results_, std::vector{want_result(NativePanelEvent::kPasteFinished, c.success,
                                                    c.success ? c.offered : "")});
        EXPECT_FALSE(clipboard_.paste_in_flight());
        EXPECT_EQ(clipboard_.paste_window(), 0u);
        EXPECT_EQ(PopupTesting::xwininfo(window), std::nullopt);
    }
}

TEST_F(Clipboard, APasteWithoutOwnerFailsAtOnce) {
    // With an owner present the reply would come from that client. Without one the server itself
    // answers the conversion, with no property.
    ASSERT_EQ(clipboard_owner(), 0u);
    clipboard_.begin_paste(on(), paste_request());
    // The clock stands still: only the server's answer can end the paste.
    ASSERT_TRUE(serve_until([&] { return !results_.empty(); }));
    EXPECT_EQ(results_, std::vector{want_result(NativePanelEvent::kPasteFinished, false)});
}

// The double owns CLIPBOARD but sends no reply, so the clock alone can end this paste.
TEST_F(Clipboard, AnUnansweredPasteEndsAtItsDeadline) {
    const auto made = client().command("window 0 0 10 10");
    ASSERT_TRUE(made && made->rfind("window ", 0) == 0);
    ASSERT_EQ(client().command("own CLIPBOARD " + made->substr(7)), "ok");
    clipboard_.begin_paste(on(), paste_request());
    ASSERT_EQ(clipboard_.paste_deadline(), now_ + NativeX11Clipboard::kPasteWaitNs);
    // One nanosecond short of the deadline nothing may happen; at exactly the deadline the paste
    // must fail, so the limit is inclusive.
    now_ += NativeX11Clipboard::kPasteWaitNs - 1;
    serve();
    clipboard_.expire_paste(on());
    EXPECT_TRUE(results_.empty());
    now_ += 1;
    clipboard_.expire_paste(on());
    EXPECT_EQ(results_, std::vector{want_result(NativePanelEvent::kPasteFinished, false)});
    EXPECT_EQ(clipboard_.paste_deadline(), std::nullopt);
}

TEST_F(Clipboard, ASecondPasteOrAClosedPanelEndsThePasteInFlight) {
    const auto made = client().command("window 0 0 10 10");
    ASSERT_TRUE(made && made->rfind("window ", 0) == 0);
    ASSERT_EQ(client().command("own CLIPBOARD " + made->substr(7)), "ok");
    clipboard_.begin_paste(on(), paste_request());
    NativeX11Pending::Paste second = paste_request();
    // The different revision shows which paste a result belongs to: the first failure carries 3,
    // the second 4.
    second.revision = kRevision + 1;
    clipboard_.begin_paste(on(), second);
    ASSERT_EQ(results_, std::vector{want_result(NativePanelEvent::kPasteFinished, false)});
    EXPECT_TRUE(clipboard_.paste_in_flight());
    results_.clear();
    // The second request shares this flag. The clock has not moved, so expire_paste ends the paste
    // because the panel closed and not because time ran out.
    shown_.open->store(false);
    clipboard_.expire_paste(on());
    NativePanelEvent want = want_result(NativePanelEvent::kPasteFinished, false);
    want.panel_revision = kRevision + 1;
    EXPECT_EQ(results_, std::vector{want});
    EXPECT_FALSE(clipboard_.paste_in_flight());
}

// The failure is there as soon as begin_paste returns, with no events served, and no requestor
// window remains.
TEST_F(Clipboard, APasteForAPanelNotShownFailsWithoutAsking) {
    shown_.anchor_current = false;
    clipboard_.begin_paste(on(), paste_request());
    EXPECT_EQ(results_, std::vector{want_result(NativePanelEvent::kPasteFinished, false)});
    EXPECT_FALSE(clipboard_.paste_in_flight());
    EXPECT_EQ(clipboard_.paste_window(), 0u);
}

TEST_F(Clipboard, ALostConnectionForgetsEverythingAndFailsThePasteInFlight) {
    copy("mine", true);
    const auto made = client().command("window 0 0 10 10");
    ASSERT_TRUE(made && made->rfind("window ", 0) == 0);
    // The double takes the selection, but the resulting clear is not served, so the clipboard
    // still holds "mine" when forget() is called.
    ASSERT_EQ(client().command("own CLIPBOARD " + made->substr(7)), "ok");
    clipboard_.begin_paste(on(), paste_request());
    // The failed result is returned to the caller and not sent to the sink, which is why results_
    // is still empty at the end. A second call has nothing left to return.
    EXPECT_EQ(clipboard_.forget(), want_result(NativePanelEvent::kPasteFinished, false));
    EXPECT_EQ(clipboard_.forget(), std::nullopt);
    EXPECT_EQ(clipboard_.owner_window(), 0u);
    EXPECT_EQ(clipboard_.text(), "");
    EXPECT_FALSE(clipboard_.offers_history());
    EXPECT_FALSE(clipboard_.paste_in_flight());
    // Nothing is answered twice.
    clipboard_.finish_paste(&on(), "late");
    EXPECT_TRUE(results_.empty());
}

}  // namespace
}  // namespace Tesselink::X11

namespace Tesselink::X11 {
namespace {

using namespace LoopTesting;

// The same size can be accepted or refused by kind: 65537 bytes are one too many for the symbols
// panel but well within the clipboard panel's 262144.
TEST(ClipboardPort, TheCopyLimitIsThatOfTheShownPanelsKind) {
    struct Case {
        const char* name;
        Linux::NativePanelKind kind;
        std::size_t size;
        bool accepted;
    };
    const Case cases[] = {
        {"an ordinary panel: 65536", Linux::PanelKind::kSymbols, 65536, true},
        {"an ordinary panel: one more", Linux::PanelKind::kSymbols, 65537, false},
        {"the clipboard panel: 262144", Linux::PanelKind::kClipboard, 262144, true},
        {"the clipboard panel: one more", Linux::PanelKind::kClipboard, 262145, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Linux::HostSkinPublicationStore store;
        // Left unstarted, so no X thread takes the request and take_pending() can show whether it
        // was recorded.
        NativeX11Surfaces backend(store, [](NativeSkinBackendEvent) { return true; });
        Linux::NativePanelFrame shown = LoopTesting::panel(9);
        shown.kind = c.kind;
        // The panel comes first, since copy_text judges the size by the kind of the panel last
        // shown.
        ASSERT_TRUE(backend.show_panel(shown, {}));
        // The size is judged in the call itself: an oversized text returns false and leaves
        // nothing pending.
        EXPECT_EQ(backend.copy_text(std::string(c.size, 'a'), 9, 3, false), c.accepted);
        EXPECT_EQ(backend.take_pending().copy.has_value(), c.accepted);
    }
}

TEST_F(X11Loop, ACopyAndAPasteForAPanelNotOnScreenEndInOneFailedResultEach) {
    ASSERT_TRUE(start_server());
    NativeX11Surfaces& backend = make();
    // Recorded before the thread runs, so its first turn takes all three at once.
    ASSERT_TRUE(backend.show_panel(LoopTesting::panel(9), {}));
    ASSERT_TRUE(backend.copy_text("你好", 9, 3, true));
    // Revision 4 against the copy's 3 lets the two failed results be told apart by more than their
    // kind.
    ASSERT_TRUE(backend.request_paste(9, 4));
    ASSERT_TRUE(backend.start());
    ASSERT_TRUE(recorder_.wait_for([](const Events& e) { return e.size() >= 3; }));
    // A menu refused in a later turn comes after everything the first turn said.
    ASSERT_TRUE(backend.show_menu(LoopTesting::menu(8)));
    ASSERT_TRUE(recorder_.wait_for([](const Events& e) {
        return !e.empty() && e.back().kind == NativeSkinBackendEvent::kMenuResult;
    }));
    const Events events = recorder_.events();
    // The display event, one result for the copy, one for the paste and the menu's refusal. A
    // result delivered twice would raise the count.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, NativeSkinBackendEvent::kDisplay);
    EXPECT_EQ(events[1].kind, NativeSkinBackendEvent::kPanel);
    EXPECT_EQ(events[1].panel, want_result(Linux::NativePanelEvent::kCopyFinished, false, {}, 9));
    EXPECT_EQ(events[2].kind, NativeSkinBackendEvent::kPanel);
    NativePanelEvent paste = want_result(Linux::NativePanelEvent::kPasteFinished, false, {}, 9);
    paste.panel_revision = 4;
    EXPECT_EQ(events[2].panel, paste);
    // The panel was never on screen and its requests have been answered, so a further copy is
    // refused in the call instead of failing later through an event.
    EXPECT_FALSE(backend.copy_text("你好", 9, 3, false));
}

}  // namespace
}  // namespace Tesselink::X11
