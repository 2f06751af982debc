#pragma once

// A small owner of an interaction core for the tests, as the offline session is: it
// builds the ports, queues requests on a lane that forwards a finish as kind 4 and
// marks begin results without a target, reacts to the round's events, and feeds it
// results. Timers fire by hand; the exchange answers at once, later, or never, as a
// test scripts it.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "speech/interaction/interaction_core.h"

namespace Tesselink::Asr::Testing {

using Kind = InteractionRequestKind;

inline std::u16string u16(const char* utf8) {
    return Storage::decode_utf8_lossy(utf8, false);
}

inline InteractionResult ok_result(bool has_target = true) {
    InteractionResult result;
    result.ok = true;
    result.has_target = has_target;
    return result;
}

class TestOwner {
public:
    enum class Answer { at_once, later, never };

    struct Armed {
        int ms = 0;
        std::function<void()> action;
    };

    // `translated`: text_for shows every key in brackets, as shown() expects.
    explicit TestOwner(bool with_exchange = true, bool end_without_target = false,
                       bool translated = false)
        : translated_(translated) {
        InteractionPorts ports;
        ports.end_without_target = end_without_target;
        if (translated) ports.text_for = [](const char* key) { return u"[" + u16(key) + u"]"; };
        if (with_exchange) {
            ports.exchange = [this](const InteractionRequest& request,
                                    std::function<void(const InteractionResult&)> done) {
                lane(request, std::move(done));
            };
        }
        ports.copy_to_clipboard = [this](const std::u16string& text) {
            copies.push_back(text);
            return copy_succeeds;
        };
        ports.now_ms = [this] { return now; };
        ports.start_timer = [this](InteractionTimer timer, int ms, std::function<void()> action) {
            timers[timer] = Armed{ms, std::move(action)};
        };
        ports.stop_timer = [this](InteractionTimer timer) { timers.erase(timer); };
        ports.on_event = [this](InteractionEvent event, const std::u16string& payload) {
            on_event(event, payload);
        };
        ports.on_trace = [this](const InteractionTrace& entry) { traces.push_back(entry); };
        core = std::make_unique<InteractionCore>(std::move(ports));
        core->set_quit_on_begin_failure(true);
    }
    // The core's destructor still calls the timer ports.
    ~TestOwner() { core.reset(); }
    TestOwner(const TestOwner&) = delete;
    TestOwner& operator=(const TestOwner&) = delete;

    // The answer to each forwarded request; the default is ok with a target.
    std::function<InteractionResult(const InteractionRequest&)> answer_with =
        [](const InteractionRequest&) { return ok_result(); };
    Answer answer = Answer::at_once;

    // A key as this owner's round shows it.
    [[nodiscard]] std::u16string shown(const char* key) const {
        return translated_ ? u"[" + u16(key) + u"]" : u16(key);
    }

    // Answers the oldest request still waiting (Answer::later); false when none waits.
    bool answer_next(std::optional<InteractionResult> result = std::nullopt) {
        if (waiting.empty()) return false;
        auto [request, done] = std::move(waiting.front());
        waiting.pop_front();
        deliver(request, result ? *result : answer_with(request), done);
        return true;
    }

    // Fires the armed timer; false when it is not armed.
    bool fire(InteractionTimer timer) {
        const auto found = timers.find(timer);
        if (found == timers.end()) return false;
        auto action = std::move(found->second.action);
        timers.erase(found);
        action();
        return true;
    }
    [[nodiscard]] std::optional<int> armed(InteractionTimer timer) const {
        const auto found = timers.find(timer);
        if (found == timers.end()) return std::nullopt;
        return found->second.ms;
    }

    [[nodiscard]] std::vector<Kind> kinds() const {
        std::vector<Kind> sent;
        for (const auto& request : requests) sent.push_back(request.kind);
        return sent;
    }
    [[nodiscard]] std::vector<InteractionEvent> event_kinds() const {
        std::vector<InteractionEvent> kinds;
        for (const auto& [event, payload] : events) kinds.push_back(event);
        return kinds;
    }
    [[nodiscard]] std::vector<std::string> trace_names() const {
        std::vector<std::string> names;
        for (const auto& entry : traces) names.emplace_back(entry.name);
        return names;
    }
    [[nodiscard]] int count(InteractionEvent event) const {
        int n = 0;
        for (const auto& [kind, payload] : events) n += kind == event;
        return n;
    }

    // The owner's deliveries, as the offline session makes them.
    void fail(const char* message) {
        core->report_failure(u16(message));
        core->complete(std::nullopt);
        core->finish();
    }

    std::unique_ptr<InteractionCore> core;
    std::vector<InteractionRequest> requests;  // as forwarded by the lane
    std::vector<std::pair<InteractionEvent, std::u16string>> events;
    std::vector<InteractionTrace> traces;
    std::vector<std::u16string> copies;
    std::map<InteractionTimer, Armed> timers;
    std::deque<std::pair<InteractionRequest, std::function<void(const InteractionResult&)>>>
        waiting;
    std::function<void(InteractionEvent)> also;  // a test's own reaction to events
    bool copy_succeeds = true;
    bool online = false;  // the round's kind: stop_capture sets 30000 ms instead of 15000
    bool closed = false;
    int captures = 0;
    std::int64_t now = 0;

private:
    bool translated_ = false;

    void lane(InteractionRequest request, std::function<void(const InteractionResult&)> done) {
        if (request.kind == Kind::finish) request.kind = Kind::finish_secondary;
        requests.push_back(request);
        if (answer == Answer::never) return;
        if (answer == Answer::later) {
            waiting.emplace_back(request, std::move(done));
            return;
        }
        deliver(request, answer_with(request), done);
    }

    static void deliver(const InteractionRequest& request, InteractionResult result,
                        const std::function<void(const InteractionResult&)>& done) {
        if (request.kind == Kind::begin) result.target_missing = !result.has_target;
        done(result);
    }

    void on_event(InteractionEvent event, const std::u16string& payload) {
        events.emplace_back(event, payload);
        switch (event) {
            case InteractionEvent::capture:
                ++captures;
                break;
            case InteractionEvent::stop_capture:
                if (online)
                    core->set_timeout(30000);
                else
                    core->restart_timeout(15000);
                break;
            case InteractionEvent::closed:
                closed = true;
                break;
            default:
                break;
        }
        if (also) also(event);
    }
};

}  // namespace Tesselink::Asr::Testing
