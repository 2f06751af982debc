#pragma once

// The bench of the input tests: a linked backend with a pair on screen and, when
// asked, a panel on screen, and waits for the panel events a test expects.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "display/shell/tests/shell_link_fixture.h"

namespace Tesselink::Linux::ShellTest {

class ShellInput : public ShellLink {
protected:
    // Links and shows a pair; the toolbar's presented event.
    std::optional<NativeSkinBackendEvent> link_and_show(ShellExtensionDouble& shell,
                                                        NativeShellSurfaces::Options options = {},
                                                        const std::string& hello_text = hello(),
                                                        ShellTestSeam seam = {}) {
        shell.set_hello(Answer::reply, hello_text);
        seam.turn_hook = gate_.hook();
        start_backend(std::move(options), std::move(seam));
        if (!wait_linked()) return std::nullopt;
        show_pair(shell, 7, 1);
        return presented(1);
    }

    // Shows panel 51 at revision 1 over a linked pair and waits until it is on screen:
    // a key report on it has come back as a panel event. The panel's Present call.
    Call panel_on_screen(ShellExtensionDouble& shell, NativePanelFrame frame = panel_frame(51, 1),
                         NativeShellSurfaces::Options options = {}) {
        const auto toolbar = link_and_show(shell, std::move(options));
        EXPECT_TRUE(toolbar);
        if (!toolbar) return {};
        const std::size_t presents = calls_for(shell, "Present", "panel").size();
        EXPECT_TRUE(backend_->show_panel(frame, toolbar->anchor));
        EXPECT_TRUE(wait_for_calls_for(shell, "Present", "panel", presents + 1));
        const Call shown = calls_for(shell, "Present", "panel").back();
        confirm_on_screen(shell, shown);
        return shown;
    }

    // Sends a key report naming `shown` and waits for its panel event: every report
    // the extension made before it has been handled.
    void confirm_on_screen(ShellExtensionDouble& shell, const Call& shown) {
        const std::size_t before = recorder_.size();
        shell.emit_report(shown, "key", R"({"keyval":1,"state":0,"down":false})");
        EXPECT_TRUE(recorder_.wait_match(
            [](const NativeSkinBackendEvent& e) {
                return e.kind == NativeSkinBackendEvent::kPanel &&
                       e.panel.kind == NativePanelEvent::kKey && e.panel.keysym == 1;
            },
            before));
    }

    // The first panel event of `code` at or after position `from`.
    std::optional<std::size_t> wait_panel_code(std::uint32_t code, std::size_t from = 0) {
        return recorder_.wait_match(
            [code](const NativeSkinBackendEvent& e) {
                return e.kind == NativeSkinBackendEvent::kPanel && e.panel.kind == code;
            },
            from);
    }

    TurnGate gate_;
};

}  // namespace Tesselink::Linux::ShellTest
