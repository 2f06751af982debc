#pragma once

// The desktop clipboard for the panels the X11 backend shows: a copy makes the
// backend the owner of CLIPBOARD and serves the text to other clients, a paste asks
// the owner for UTF8_STRING and waits for it at most 500 ms. Only CLIPBOARD, only
// UTF-8, no INCR and no MULTIPLE. Every accepted copy and paste ends in exactly one
// result, handed to the `emit` port, also when the connection fails on the way.
// X thread only; failures are the two exceptions of the XCB layer.

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/shared_flag.h"
#include "display/x11/native_x11_pending.h"
#include "ui/port/native_panel_records.h"

namespace Tesselink::X11 {

class NativeXcbConnection;

// The panel the backend shows, as copy and paste check their requests against it.
struct NativeX11ClipboardPanel {
    std::uint64_t ticket = 0;  // 0: no panel shown
    Linux::SharedFlag open;    // the shown panel's own open flag
    std::size_t copy_limit = 0;
    std::size_t paste_limit = 0;
    // The panel still belongs to the frame on screen.
    bool anchor_current = false;
};

// The text of a paste's GetProperty reply (the whole reply, `reply` bytes): a whole
// format-8 value of type `utf8` of at most `limit` bytes, well-formed UTF-8 without a
// NUL byte; empty otherwise (a longer text is refused, never cut).
[[nodiscard]] std::string paste_text(std::span<const std::uint8_t> reply, xcb_atom_t utf8,
                                     std::size_t limit);

class NativeX11Clipboard {
public:
    struct Ports {
        // The shown panel now; asked at each request and each paste reply.
        std::function<NativeX11ClipboardPanel()> shown_panel;
        // A copy (code 9) or paste (code 10) result.
        std::function<void(Linux::NativePanelEvent)> emit;
        // Steady nanoseconds; the paste deadline reads it.
        std::function<std::uint64_t()> clock;
    };

    static constexpr std::uint64_t kPasteWaitNs = 500'000'000;
    static constexpr std::string_view kHistoryTarget = "application/x-tesselink-history-clipboard";
    static constexpr std::string_view kPasteProperty = "_TESSELINK_PANEL_PASTE";

    explicit NativeX11Clipboard(Ports ports);
    ~NativeX11Clipboard();
    NativeX11Clipboard(const NativeX11Clipboard&) = delete;
    NativeX11Clipboard& operator=(const NativeX11Clipboard&) = delete;

    // Takes CLIPBOARD for the request's text; a refused request keeps what was
    // offered before.
    void serve_copy(NativeXcbConnection& on, NativeX11Pending::Copy request);
    // Answers another client's SelectionRequest for our text. A requestor that
    // names a missing atom, an unfit window or property, or vanishes, only gets no
    // answer; a lost connection throws.
    void answer_selection_request(NativeXcbConnection& on,
                                  const xcb_selection_request_event_t& event);
    // Forgets the text when another client took CLIPBOARD after us.
    void forget_lost_selection(NativeXcbConnection& on, const xcb_selection_clear_event_t& event);
    // Ends a paste still in flight as failed, then asks the owner for the text.
    void begin_paste(NativeXcbConnection& on, NativeX11Pending::Paste request);
    // The owner's answer to our paste.
    void read_paste_reply(NativeXcbConnection& on, const xcb_selection_notify_event_t& event);
    // Ends the paste in flight with `text` (empty: failed); nothing when none is.
    // `on` may be null or disconnected: then no request is made.
    void finish_paste(NativeXcbConnection* on, std::string text);
    // Fails the paste in flight once its deadline has passed or its panel closed.
    void expire_paste(NativeXcbConnection& on);
    // The deadline of the paste in flight, steady nanoseconds.
    [[nodiscard]] std::optional<std::uint64_t> paste_deadline() const;
    // After a lost connection: forgets owner, text and paste without a request and
    // returns the failed result of the paste that was in flight.
    [[nodiscard]] std::optional<Linux::NativePanelEvent> forget();

    [[nodiscard]] std::uint32_t owner_window() const;
    [[nodiscard]] const std::string& text() const;
    [[nodiscard]] bool offers_history() const;
    [[nodiscard]] bool paste_in_flight() const;
    [[nodiscard]] std::uint32_t paste_window() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::X11
