// Interaction round: a decoded sequence of core operations, scripted results (any
// fields, late, twice, for old requests), timer firings (current and stale) and
// cancels from inside event handlers. Properties: a result handed over twice acts
// once; no request of the pump is sent while another of the same round is
// unanswered; nothing happens once the core is gone; the text and its confirmed part
// stay consistent.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "speech/interaction/interaction_core.h"

namespace {

using namespace Tesselink::Asr;
using Kind = InteractionRequestKind;
using Callback = std::function<void(const InteractionResult&)>;

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    [[nodiscard]] bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

struct Sent {
    InteractionRequest request;
    Callback done;
    bool pumped = false;  // sent by the pump of an active round
    bool answered = false;
};

struct Harness {
    // As the first member it would be destroyed last, after the timer maps that its destructor
    // still reaches through the ports. The explicit reset in the destructor of Harness avoids
    // that.
    std::unique_ptr<InteractionCore> core;
    std::vector<Sent> sent;
    std::map<InteractionTimer, std::function<void()>> timers;
    std::vector<std::function<void()>> stale_timers;
    std::size_t events = 0;
    std::size_t traces = 0;
    bool cancel_in_handler = false;
    bool gone = false;

    // The port lambdas capture `this`, so a Harness must stay at its address while the core lives.
    Harness() {
        InteractionPorts ports;
        ports.exchange = [this](const InteractionRequest& request, Callback done) {
            if (gone) std::abort();
            // Only requests sent for the current round while the core is active fall under the
            // one-at-a-time rule below; others may overlap.
            const bool pumped =
                core->active() && request.session == core->round_id() && !core->round_id().empty();
            if (pumped) {
                for (const auto& other : sent)
                    if (other.pumped && !other.answered && other.request.session == request.session)
                        std::abort();  // a second request while one is in flight
            }
            // The confirmed part is a prefix of the text: 3 confirmed units of 3 are fine, 4 of 3
            // abort.
            if ((request.kind == Kind::update || request.kind == Kind::end) &&
                request.confirmed_length > static_cast<std::int64_t>(request.text.size()))
                std::abort();
            // The callback is stored and not called here, so the core never gets an answer from
            // inside its own send.
            sent.push_back({request, std::move(done), pumped, false});
        };
        // Copies of even length succeed and odd ones fail, so both results occur and repeat
        // exactly for the same input.
        ports.copy_to_clipboard = [](const std::u16string& text) { return text.size() % 2 == 0; };
        // The clock stands still; timeouts come about only when the loop fires a timer.
        ports.now_ms = [] { return std::int64_t{1000}; };
        ports.start_timer = [this](InteractionTimer timer, int, std::function<void()> action) {
            if (gone) std::abort();
            // Restarting a timer makes its earlier action stale. It is kept so that the loop can
            // fire it late, as if it had already been on its way. The requested delay is ignored.
            if (auto old = timers.find(timer); old != timers.end())
                stale_timers.push_back(std::move(old->second));
            timers[timer] = std::move(action);
        };
        ports.stop_timer = [this](InteractionTimer timer) {
            if (auto old = timers.find(timer); old != timers.end()) {
                stale_timers.push_back(std::move(old->second));
                timers.erase(old);
            }
        };
        ports.on_event = [this](InteractionEvent event, const std::u16string&) {
            if (gone) std::abort();
            ++events;
            if (cancel_in_handler && event == InteractionEvent::changed) {
                // Cleared before the cancel, so that a changed event raised by the cancel itself
                // does not cancel again.
                cancel_in_handler = false;
                core->cancel();
            }
        };
        ports.on_trace = [this](const InteractionTrace&) {
            if (gone) std::abort();
            ++traces;
        };
        core = std::make_unique<InteractionCore>(std::move(ports));
    }
    // The core's destructor still calls the timer ports.
    ~Harness() { core.reset(); }

    // Some bits serve several fields: 0x10 sets defer_delivery and also picks the target reason,
    // and 0x20 adds the focus and clipboard fields but rules out correction_available. For
    // example, 0x41 gives an ok result without a target, with a correction available and no word
    // on focus.
    InteractionResult result_from(Reader& in) {
        const std::uint8_t bits = in.byte();
        InteractionResult result;
        // Either of two bits is enough, so three of their four combinations succeed and rounds get
        // further.
        result.ok = (bits & 1) != 0 || (bits & 0x80) != 0;
        result.has_target = (bits & 2) != 0;
        result.end_requested = (bits & 4) != 0;
        result.editor_delivered = (bits & 8) != 0;
        result.defer_delivery = (bits & 16) != 0;
        if (bits & 32) result.has_input_focus = (bits & 64) != 0;
        result.correction_available = (bits & 0x40) != 0 && (bits & 0x20) == 0;
        result.target_reason = (bits & 0x10) ? "permission_required" : "Bad Reason";
        result.correction_reason = (bits & 0x08) ? "transport_unavailable" : "";
        if (bits & 0x20) result.clipboard_text = u"clip";
        result.target_missing = !result.has_target;
        return result;
    }

    void check() const {
        const auto confirmed = core->confirmed_text();
        const auto rest = core->unconfirmed_text();
        if (confirmed + rest != core->text()) std::abort();
    }
};

std::u16string text_from(Reader& in) {
    const std::size_t length = in.byte() % 12;
    std::u16string text;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t b = in.byte();
        // Multiples of 5 are tested first, so 35 is a line break, 7 a combining accent and 8 the
        // letter i. The accent can stand first or after a line break, with no letter to attach to.
        text.push_back(b % 5 == 0   ? u'\n'
                       : b % 7 == 0 ? u'\u0301'
                                    : static_cast<char16_t>(u'a' + b % 26));
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    Harness h;
    while (!in.empty() && !h.gone) {
        const std::uint8_t op = in.byte();
        // Taken anew for each operation. It must not be used after the step that destroys the
        // core, and the loop ends after that step.
        auto& core = *h.core;
        switch (op % 16) {
            case 0: {
                const std::uint8_t mode = in.byte();
                // A remainder of 0 passes no delivery value, 1 passes 0 and 2 passes 1.
                const std::optional<std::int32_t> delivery =
                    mode % 3 == 0 ? std::nullopt : std::optional<std::int32_t>(mode % 3 - 1);
                // Both settings come before the start, so that they already hold for it.
                core.set_quit_on_begin_failure((mode & 8) != 0);
                if (mode & 16) core.set_input_focus_hint((mode & 32) != 0);
                (void)((mode & 4) ? core.start_remote(delivery) : core.start(delivery));
                break;
            }
            case 1: {
                auto text = text_from(in);
                const std::uint8_t b = in.byte();
                // Gives -2 to 13 while the text has at most 11 units, so negative values and
                // values past the end occur.
                core.update(std::move(text), static_cast<std::int32_t>(b % 16) - 2,
                            (b & 0x80) != 0);
                break;
            }
            case 2:
                core.complete(in.byte() % 2 ? std::optional<std::u16string>(text_from(in))
                                            : std::nullopt);
                break;
            case 3:
                core.finish();
                break;
            case 4:
                core.report_failure(u"failed");
                break;
            case 5:
                core.cancel();
                break;
            case 6:
            case 7:
            case 8: {
                // Answer a request: the oldest unanswered, or any one again.
                if (h.sent.empty()) break;
                const std::uint8_t pick = in.byte();
                std::size_t index = pick % h.sent.size();
                // Operations 6 and 7 replace the pick with the oldest unanswered request; if all
                // are answered the pick stands and becomes a repeat. Operation 8 keeps the pick as
                // it is.
                if (op % 16 != 8) {
                    for (std::size_t i = 0; i < h.sent.size(); ++i)
                        if (!h.sent[i].answered) {
                            index = i;
                            break;
                        }
                }
                const auto result = h.result_from(in);
                // A copy and not a reference: the callback may send new requests, and the growing
                // vector could move its elements while the callback runs.
                auto done = h.sent[index].done;
                const bool again = h.sent[index].answered;
                // Set before the callback runs, because the next request of the round may be sent
                // from inside it and would otherwise count as a second one in flight.
                h.sent[index].answered = true;
                if (!done) break;
                const auto events = h.events;
                const auto requests = h.sent.size();
                const auto text = core.text();
                done(result);
                // A result handed over a second time changes nothing.
                if (again &&
                    (h.events != events || h.sent.size() != requests || core.text() != text))
                    std::abort();
                break;
            }
            case 9: {
                const auto timer =
                    in.byte() % 2 ? InteractionTimer::heartbeat : InteractionTimer::final_result;
                if (auto armed = h.timers.find(timer); armed != h.timers.end()) {
                    // Moved out and erased first, since the action may start the same timer again;
                    // erasing afterwards would drop the new entry.
                    auto action = std::move(armed->second);
                    h.timers.erase(armed);
                    action();
                }
                break;
            }
            case 10:
                if (!h.stale_timers.empty()) {
                    // A stale action may neither raise an event nor send a request. It is copied,
                    // so it stays in the list and can fire more than once.
                    const auto events = h.events;
                    const auto requests = h.sent.size();
                    auto action = h.stale_timers[in.byte() % h.stale_timers.size()];
                    action();
                    if (h.events != events || h.sent.size() != requests) std::abort();
                }
                break;
            case 11:
                (void)core.move_caret(in.byte() % 6);
                break;
            case 12:
                if (in.byte() % 2)
                    core.confirm_remote();
                else
                    core.dismiss();
                break;
            case 13: {
                // Ranges from -5000 to 71500; bytes below 17 give a negative time.
                const int ms = static_cast<int>(in.byte()) * 300 - 5000;
                const std::uint8_t which = in.byte() % 3;
                if (which == 0) core.restart_timeout(ms);
                if (which == 1) core.set_timeout(ms);
                if (which == 2) core.extend_timeout(ms);
                break;
            }
            case 14:
                // Nothing happens yet: the next changed event cancels from inside its handler,
                // perhaps many steps later.
                h.cancel_in_handler = true;
                break;
            case 15:
                if (in.byte() % 8 == 0) {
                    // The core goes; everything it left behind must do nothing.
                    h.core.reset();
                    // Set only after the reset has returned, so port calls made by the destructor
                    // are still allowed. From here on a new request, timer start, event or trace
                    // aborts.
                    h.gone = true;
                    // Answered and unanswered requests alike are called, then the armed and the
                    // stale timers, so each callback has to notice by itself that its core is
                    // gone.
                    for (auto& sent : h.sent)
                        if (sent.done) sent.done(h.result_from(in));
                    for (auto& [timer, action] : h.timers) action();
                    for (auto& action : h.stale_timers) action();
                }
                break;
        }
        // Skipped once the core is gone, as check reads the text through it.
        if (!h.gone) h.check();
    }
    return 0;
}
