// Copy and paste for the panel on screen through the extension double on a private
// session bus: what Copy and Paste carry, the "clipboard" report that ends them, the
// deadline, error replies, link drops, and that every request the port took ends in
// exactly one result.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "display/shell/shell_protocol.h"
#include "display/shell/tests/shell_input_fixture.h"
#include "display/shell/tests/shell_link_fixture.h"

namespace Tesselink::Linux {
namespace {

using namespace ShellTest;

// The tests put a panel on screen, script how the double treats Copy and Paste, send requests
// through backend_ and read the outcome from recorder_. A call's reply and its clipboard report
// are separate: script() chooses both, so a test can hold the report back and send one of its own
// with emit_report. The script has to be set before the request it governs. Recorded events pile
// up, so the loops note recorder_.size() before a request and search from there, which keeps one
// case's result from passing for the next one's. Several tests settle the gate before counting, so
// that a surplus result would show.
ShellExtensionDouble::ClipboardScript script(Answer answer, bool report, bool success = true,
                                             std::string paste_text = {}) {
    return {answer, report, success, std::move(paste_text)};
}

class ShellClipboard : public ShellInput {};

// The clipboard results (kind 12, codes 9 and 10) among the recorded events.
std::vector<NativePanelEvent> clipboard_results(const std::vector<NativeSkinBackendEvent>& events) {
    std::vector<NativePanelEvent> found;
    for (const auto& event : events) {
        if (event.kind != NativeSkinBackendEvent::kPanel) continue;
        if (event.panel.kind == NativePanelEvent::kCopyFinished ||
            event.panel.kind == NativePanelEvent::kPasteFinished) {
            found.push_back(event.panel);
        }
    }
    return found;
}

TEST_F(ShellClipboard, CopyCarriesThePanelsDescriptionAndTheText) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    const Call shown = panel_on_screen(shell);
    ASSERT_TRUE(backend_->copy_text("你好，剪贴板", 51, 1, false));
    // copy_text returns before the call has necessarily reached the double. Without this wait the
    // [0] below could index an empty list.
    ASSERT_TRUE(wait_for_calls_for(shell, "Copy", "panel", 1));
    const Call copy = calls_for(shell, "Copy", "panel")[0];
    // Copy identifies its panel by repeating the whole description of the call that put it on
    // screen, so the extension can tell surface and revision apart.
    EXPECT_EQ(copy.description, shown.description);
    EXPECT_EQ(copy.text, "你好，剪贴板");
    EXPECT_TRUE(copy.pixels.empty());

    ASSERT_TRUE(wait_panel_code(NativePanelEvent::kCopyFinished));
    const auto results = clipboard_results(recorder_.events());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].panel_generation, 51u);
    EXPECT_EQ(results[0].panel_revision, 1u);
    // A value of 1 is success and 0 is failure. The text stays empty even on success, since only a
    // paste brings text back.
    EXPECT_EQ(results[0].value, 1u);
    EXPECT_EQ(results[0].text, "");
}

TEST_F(ShellClipboard, PasteReturnsTheTextUpToItsLimit) {
    struct Case {
        const char* name;
        std::string text;
        bool success;
        std::uint64_t want_value;
        std::string want_text;
    };
    const std::string longest(ShellProtocol::kMaxClipboardText, 'a');
    // The limit counts bytes and is inclusive: 262144 pass whole, while one more turns a reported
    // success into value 0 with no text, not a shortened text. An empty clipboard is a success
    // with empty text, so only the value tells it from a failure.
    const Case cases[] = {
        {"pasted", "粘贴的文字", true, 1, "粘贴的文字"},
        {"empty clipboard", "", true, 1, ""},
        {"262144 bytes", longest, true, 1, longest},
        {"262145 bytes", longest + "b", true, 0, ""},
        {"extension says no", "ignored", false, 0, ""},
    };
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    const Call shown = panel_on_screen(shell);
    std::size_t pastes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell.set_clipboard_script(script(Answer::reply, true, c.success, c.text));
        const std::size_t before = recorder_.size();
        ASSERT_TRUE(backend_->request_paste(51, 1));
        // The double keeps the calls of earlier cases, so the n-th case waits for n Paste calls.
        // Only then is back() certain to be this case's call.
        ASSERT_TRUE(wait_for_calls_for(shell, "Paste", "panel", ++pastes));
        EXPECT_EQ(calls_for(shell, "Paste", "panel").back().description, shown.description);
        const auto at = wait_panel_code(NativePanelEvent::kPasteFinished, before);
        ASSERT_TRUE(at);
        const NativePanelEvent result = recorder_.events()[*at].panel;
        EXPECT_EQ(result.panel_generation, 51u);
        EXPECT_EQ(result.panel_revision, 1u);
        EXPECT_EQ(result.value, c.want_value);
        EXPECT_EQ(result.text, c.want_text);
    }
    // By now each case has been seen to end. Settling first gives a late second result the chance
    // to arrive and spoil the count.
    ASSERT_TRUE(gate_.settle(*backend_));
    EXPECT_EQ(clipboard_results(recorder_.events()).size(), std::size(cases));
}

TEST_F(ShellClipboard, AReportForAnotherRevisionIsIgnoredAndThePasteFailsAfterASecond) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    const Call shown = panel_on_screen(shell);
    const Call staged = calls_for(shell, "Stage", "panel")[0];
    // The call is answered but no report follows, so the reply alone must not end the paste.
    shell.set_clipboard_script(script(Answer::reply, false));
    // Read before the request, so the measured span covers the whole deadline. A reading taken
    // afterwards could come out just under a second on a correct run.
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(backend_->request_paste(51, 1));
    ASSERT_TRUE(wait_for_calls_for(shell, "Paste", "panel", 1));
    // The panel's Stage: an older revision of the same surface.
    shell.emit_report(staged, "clipboard",
                      R"({"operation":"paste","success":true,"text":"stale"})");
    // The right revision, but a report of the other operation.
    shell.emit_report(shown, "clipboard", R"({"operation":"copy","success":true})");
    ASSERT_TRUE(wait_panel_code(NativePanelEvent::kPasteFinished));
    // Only a lower bound is checked: a result sooner than this would mean that one of the two
    // mismatched reports had ended the paste. The upper bound is left to the wait above.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 1s);
    const auto results = clipboard_results(recorder_.events());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].value, 0u);
    EXPECT_EQ(results[0].text, "");
}

TEST_F(ShellClipboard, AReportOfAnotherOperationEndsNoCopy) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    const Call shown = panel_on_screen(shell);
    shell.set_clipboard_script(script(Answer::reply, false));
    // "Copy" differs from the accepted "copy" only in its capital, which shows that the comparison
    // is exact. The empty string shows that a blank operation is not taken as a match for whatever
    // is in flight.
    const char* const operations[] = {"cut", "Copy", ""};
    std::size_t copies = 0;
    for (const char* operation : operations) {
        SCOPED_TRACE(operation);
        const std::size_t before = recorder_.size();
        // Each round waits for its result before the next copy starts. A copy sent earlier would
        // be turned away because one is still in flight, and would fail for the wrong reason.
        ASSERT_TRUE(backend_->copy_text("剪切", 51, 1, false));
        ASSERT_TRUE(wait_for_calls_for(shell, "Copy", "panel", ++copies));
        shell.emit_report(shown, "clipboard",
                          nlohmann::json{{"operation", operation}, {"success", true}}.dump());
        // Only the deadline ends the copy.
        const auto at = wait_panel_code(NativePanelEvent::kCopyFinished, before);
        ASSERT_TRUE(at);
        EXPECT_EQ(recorder_.events()[*at].panel.value, 0u);
    }
    ASSERT_TRUE(gate_.settle(*backend_));
    EXPECT_EQ(clipboard_results(recorder_.events()).size(), std::size(operations));
}

TEST_F(ShellClipboard, AnErrorReplyFailsTheRequest) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    (void)panel_on_screen(shell);
    shell.set_clipboard_script(script(Answer::error, false));
    ASSERT_TRUE(backend_->copy_text("x", 51, 1, false));
    // Sent without waiting for the copy to end: a copy and a paste may be in flight together, and
    // each gets its own result.
    ASSERT_TRUE(backend_->request_paste(51, 1));
    ASSERT_TRUE(wait_panel_code(NativePanelEvent::kCopyFinished));
    ASSERT_TRUE(wait_panel_code(NativePanelEvent::kPasteFinished));
    for (const auto& result : clipboard_results(recorder_.events())) EXPECT_EQ(result.value, 0u);
}

TEST_F(ShellClipboard, ARequestForAPanelNotOnScreenFailsAtOnce) {
    struct Case {
        const char* name;
        std::uint64_t ticket;
        std::uint64_t revision;
    };
    // The panel on screen is ticket 51 at revision 1, so each case differs from it in exactly one
    // of the two numbers.
    const Case cases[] = {{"another panel", 52, 1}, {"another revision", 51, 2}};
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    (void)panel_on_screen(shell);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = recorder_.size();
        // The port still returns true here. Taking a request says nothing about its outcome, which
        // comes later as an event.
        ASSERT_TRUE(backend_->copy_text("x", c.ticket, c.revision, false));
        const auto at = wait_panel_code(NativePanelEvent::kCopyFinished, before);
        ASSERT_TRUE(at);
        // The result echoes the ticket that was asked for, 52 in the first case, not that of the
        // panel on screen, so the caller can match it to its request.
        EXPECT_EQ(recorder_.events()[*at].panel.panel_generation, c.ticket);
        EXPECT_EQ(recorder_.events()[*at].panel.value, 0u);
    }
    EXPECT_TRUE(calls_for(shell, "Copy", "panel").empty());
}

TEST_F(ShellClipboard, ATextTheBusCannotCarryWholeFailsWithoutACall) {
    struct Case {
        const char* name;
        std::string text;
    };
    // The explicit length of 5 keeps the NUL and the "cd" behind it; built from the bare literal,
    // the string would end at "ab". D-Bus strings may hold no NUL and must be valid UTF-8, where
    // the byte 0xff never occurs.
    const Case cases[] = {{"a NUL inside", std::string("ab\0cd", 5)}, {"not UTF-8", "\xff\xfe"}};
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    (void)panel_on_screen(shell);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = recorder_.size();
        ASSERT_TRUE(backend_->copy_text(c.text, 51, 1, false));
        const auto at = wait_panel_code(NativePanelEvent::kCopyFinished, before);
        ASSERT_TRUE(at);
        EXPECT_EQ(recorder_.events()[*at].panel.value, 0u);
    }
    EXPECT_TRUE(calls_for(shell, "Copy", "panel").empty());
}

TEST_F(ShellClipboard, ALinkDropFailsBothRequestsInFlight) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    (void)panel_on_screen(shell);
    shell.set_clipboard_script(script(Answer::hold, false));
    ASSERT_TRUE(backend_->copy_text("x", 51, 1, false));
    ASSERT_TRUE(backend_->request_paste(51, 1));
    // Both calls must have reached the double before it gives up its name. Otherwise the requests
    // could fail because the link was already down, which is a different path.
    ASSERT_TRUE(wait_for_calls_for(shell, "Copy", "panel", 1));
    ASSERT_TRUE(wait_for_calls_for(shell, "Paste", "panel", 1));
    shell.release_name();
    ASSERT_TRUE(wait_panel_code(NativePanelEvent::kCopyFinished));
    ASSERT_TRUE(wait_panel_code(NativePanelEvent::kPasteFinished));
    ASSERT_TRUE(gate_.settle(*backend_));
    const auto results = clipboard_results(recorder_.events());
    ASSERT_EQ(results.size(), 2u);
    for (const auto& result : results) EXPECT_EQ(result.value, 0u);
}

TEST_F(ShellClipboard, ASecondCopyWhileOneIsInFlightIsAnsweredAndTheFirstEndsOnce) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    (void)panel_on_screen(shell);
    shell.set_clipboard_script(script(Answer::reply, false));
    ASSERT_TRUE(backend_->copy_text("first", 51, 1, false));
    ASSERT_TRUE(wait_for_calls_for(shell, "Copy", "panel", 1));
    // The second copy is refused while the first is open, so the results come in the reverse order
    // of the requests: the first kCopyFinished found belongs to "second".
    ASSERT_TRUE(backend_->copy_text("second", 51, 1, false));
    const auto second = wait_panel_code(NativePanelEvent::kCopyFinished);
    ASSERT_TRUE(second);
    EXPECT_EQ(recorder_.events()[*second].panel.value, 0u);
    // Still one call: the second text never went out, so it cannot have replaced the first on the
    // clipboard.
    EXPECT_EQ(calls_for(shell, "Copy", "panel").size(), 1u);

    shell.emit_report(calls_for(shell, "Copy", "panel")[0], "clipboard",
                      R"({"operation":"copy","success":true})");
    // The search starts one past the refusal, which would otherwise be found again and taken for
    // the first copy's result.
    const auto first = wait_panel_code(NativePanelEvent::kCopyFinished, *second + 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(recorder_.events()[*first].panel.value, 1u);
    // A second report for the same call finds nothing in flight.
    shell.emit_report(calls_for(shell, "Copy", "panel")[0], "clipboard",
                      R"({"operation":"copy","success":true})");
    ASSERT_TRUE(gate_.settle(*backend_));
    EXPECT_EQ(clipboard_results(recorder_.events()).size(), 2u);
}

TEST_F(ShellClipboard, RequestsTakenWhileTheLinkIsDownAreAnswered) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    (void)panel_on_screen(shell);
    shell.release_name();
    // The panel's surface went with the link.
    ASSERT_TRUE(wait_panel_code(NativePanelEvent::kCloseRequest));
    // Taken after the close request, so the backend is known to have noticed the drop and both
    // requests meet a link that is down.
    const std::size_t before = recorder_.size();
    ASSERT_TRUE(backend_->copy_text("x", 51, 1, true));
    ASSERT_TRUE(backend_->request_paste(51, 1));
    ASSERT_TRUE(wait_panel_code(NativePanelEvent::kCopyFinished, before));
    ASSERT_TRUE(wait_panel_code(NativePanelEvent::kPasteFinished, before));
    ASSERT_TRUE(gate_.settle(*backend_));
    const auto results = clipboard_results(recorder_.events());
    ASSERT_EQ(results.size(), 2u);
    for (const auto& result : results) {
        // The results still name generation 51 although its surface is gone, because they answer
        // the request and not a surface.
        EXPECT_EQ(result.panel_generation, 51u);
        EXPECT_EQ(result.value, 0u);
    }
    EXPECT_TRUE(calls_for(shell, "Copy", "panel").empty());
}

}  // namespace
}  // namespace Tesselink::Linux
