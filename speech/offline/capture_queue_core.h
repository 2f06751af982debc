#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "speech/interaction/interaction_request.h"

// The line in which offline speech rounds reach the editor side. Every round gets a
// lane; a lane takes its turn at its first begin request and keeps it until its close
// or cancel has been answered; lanes are served one at a time in turn order, a lane's
// requests in submission order, and at most one request of the whole queue is with
// the editor side. A lane whose exchange fails answers its remaining requests itself
// from the last good reply, so a round whose editor connection broke still ends in
// order.
//
// No lock: everything runs on the owner thread. A sink must answer once, on that
// thread, before it returns or later; there is no timeout of the queue's own.
namespace Tesselink::Asr {

using InteractionCallback = std::function<void(const InteractionResult&)>;
using InteractionSink = std::function<void(const InteractionRequest&, InteractionCallback)>;

// Traits give each request kind a class:
//   0 begin, 1 end, 2 finish (forwarded as the second form), 3 finish second form,
//   4 close, 5 cancel, 6 voice context, 7 local voice context, 8 any other request.
template <typename Traits>
class CaptureQueueCore {
public:
    struct Item {
        InteractionRequest request;
        InteractionCallback callback;
    };

    struct Lane {
        InteractionSink sink;
        InteractionResult last_reply;  // the last reply with ok set
        std::u16string session;        // of the lane's first begin
        std::deque<Item> queue;
        bool failed = false;
        bool closed = false;  // dissolved: no further service
        bool begun = false;
    };

    struct State : std::enable_shared_from_this<State> {
        std::deque<std::shared_ptr<Lane>> lanes;  // turn order; the front is served
        bool busy = false;
        bool closed = false;

        void submit(const std::shared_ptr<Lane>& lane, const InteractionRequest& request,
                    InteractionCallback callback);
        void pump();
        void close();

    private:
        struct Flight;
        void complete(const std::shared_ptr<Flight>& flight, const InteractionResult& result);
        void on_reply(const std::shared_ptr<Flight>& flight, const InteractionResult& reply);
        void dissolve(const std::shared_ptr<Lane>& lane);
    };

    CaptureQueueCore() : state_(std::make_shared<State>()) {}
    // Closes the queue: pending and in-flight requests never get their callbacks.
    ~CaptureQueueCore() { state_->close(); }
    CaptureQueueCore(const CaptureQueueCore&) = delete;
    CaptureQueueCore& operator=(const CaptureQueueCore&) = delete;

    // A new lane (not begun) whose requests go to `sink`. The returned function keeps the
    // lane and holds the queue by weak reference.
    [[nodiscard]] InteractionSink lane(InteractionSink sink) {
        auto lane = std::make_shared<Lane>();
        lane->sink = std::move(sink);
        return [weak = std::weak_ptr<State>(state_), lane](const InteractionRequest& request,
                                                           InteractionCallback callback) {
            const std::shared_ptr<State> state = weak.lock();
            if (!state) {
                if (callback) callback(InteractionResult{});
                return;
            }
            state->submit(lane, request, std::move(callback));
        };
    }

private:
    std::shared_ptr<State> state_;
};

// ---- Implementation ----

namespace CaptureQueueDetail {

inline constexpr int kBegin = 0;
inline constexpr int kEnd = 1;
inline constexpr int kFinish = 2;
inline constexpr int kClose = 4;
inline constexpr int kCancel = 5;
inline constexpr int kVoiceContext = 6;
inline constexpr int kLocalVoiceContext = 7;

inline InteractionResult local_acknowledgement() {
    InteractionResult result;
    result.ok = true;
    return result;
}

inline InteractionResult substitute_reply(const InteractionResult& last_reply) {
    InteractionResult result = last_reply;
    result.ok = true;
    result.has_target = false;
    result.end_requested = false;
    result.editor_delivered = false;
    result.input_focus_known = false;
    return result;
}

}  // namespace CaptureQueueDetail

// One request taken from its lane: what its reply handler and completion share.
template <typename Traits>
struct CaptureQueueCore<Traits>::State::Flight {
    std::shared_ptr<Lane> lane;
    Item item;
    int klass = 0;
    bool terminal = false;
    bool answered = false;   // the reply handler ran
    bool completed = false;  // the callback was given its result
};

template <typename Traits>
void CaptureQueueCore<Traits>::State::submit(const std::shared_ptr<Lane>& lane,
                                             const InteractionRequest& request,
                                             InteractionCallback callback) {
    using namespace CaptureQueueDetail;
    if (closed || lane->closed) {
        if (callback) callback(InteractionResult{});
        return;
    }
    const int klass = Traits::class_of(static_cast<std::int32_t>(request.kind));
    if (klass == kBegin && !lane->begun) {
        lane->session = request.session;
        lane->begun = true;
        lanes.push_back(lane);
    }
    if (klass == kCancel && !(lane->begun && !lanes.empty() && lanes.front() == lane)) {
        dissolve(lane);
        if (callback) callback(local_acknowledgement());
        return;
    }
    lane->queue.push_back(Item{request, std::move(callback)});
    pump();
}

template <typename Traits>
void CaptureQueueCore<Traits>::State::pump() {
    using namespace CaptureQueueDetail;
    if (closed || busy || lanes.empty() || lanes.front()->queue.empty()) return;
    auto flight = std::make_shared<Flight>();
    flight->lane = lanes.front();
    flight->item = std::move(flight->lane->queue.front());
    flight->lane->queue.pop_front();
    flight->klass = Traits::class_of(static_cast<std::int32_t>(flight->item.request.kind));
    flight->terminal = flight->klass == kClose || flight->klass == kCancel;
    busy = true;
    const std::shared_ptr<State> self = this->shared_from_this();

    if (flight->lane->failed) {
        InteractionResult result = substitute_reply(flight->lane->last_reply);
        if (flight->klass == kEnd) result.clipboard_text = flight->item.request.text;
        self->complete(flight, result);
        return;
    }
    InteractionRequest sent = flight->item.request;
    if (flight->klass == kFinish) sent.kind = InteractionRequestKind::finish_secondary;
    if (!flight->lane->sink) {
        self->complete(flight, InteractionResult{});
        return;
    }
    // The sink may be replaced or the lane dropped while it runs: call a copy.
    const InteractionSink sink = flight->lane->sink;
    sink(sent, [self, flight](const InteractionResult& reply) { self->on_reply(flight, reply); });
}

template <typename Traits>
void CaptureQueueCore<Traits>::State::on_reply(const std::shared_ptr<Flight>& flight,
                                               const InteractionResult& reply) {
    using namespace CaptureQueueDetail;
    if (flight->answered) return;
    flight->answered = true;
    const std::shared_ptr<Lane>& lane = flight->lane;
    if (closed || lane->closed) return;
    if (reply.ok) {
        lane->last_reply = reply;
        InteractionResult result = reply;
        result.end_requested = false;
        complete(flight, result);
        return;
    }
    if (flight->klass == kVoiceContext || flight->klass == kLocalVoiceContext) {
        complete(flight, reply);
        return;
    }
    lane->failed = true;
    InteractionResult substitute = substitute_reply(lane->last_reply);
    if (flight->klass == kEnd) substitute.clipboard_text = flight->item.request.text;
    if (flight->klass == kClose) substitute.clipboard_text.clear();
    if (!lane->sink) {
        complete(flight, substitute);
        return;
    }
    InteractionRequest cancel;
    cancel.kind = InteractionRequestKind::cancel;
    cancel.session = lane->session;
    const InteractionSink sink = lane->sink;
    auto answered = std::make_shared<bool>(false);
    const std::shared_ptr<State> self = this->shared_from_this();
    sink(cancel, [self, flight, substitute, answered](const InteractionResult&) {
        if (*answered) return;
        *answered = true;
        self->complete(flight, substitute);
    });
}

template <typename Traits>
void CaptureQueueCore<Traits>::State::complete(const std::shared_ptr<Flight>& flight,
                                               const InteractionResult& result) {
    if (closed || flight->completed) return;
    flight->completed = true;
    // Requests the callback submits queue behind this one: busy stays set until here.
    if (flight->item.callback) flight->item.callback(result);
    if (closed) return;
    if (flight->terminal) dissolve(flight->lane);
    busy = false;
    pump();
}

template <typename Traits>
void CaptureQueueCore<Traits>::State::dissolve(const std::shared_ptr<Lane>& lane) {
    lane->closed = true;
    lane->queue.clear();
    for (auto it = lanes.begin(); it != lanes.end(); ++it) {
        if (*it == lane) {
            lanes.erase(it);
            break;
        }
    }
}

template <typename Traits>
void CaptureQueueCore<Traits>::State::close() {
    closed = true;
    // Moved out first: a dropped callback's destructor may reach the queue again.
    std::deque<std::shared_ptr<Lane>> dropped;
    dropped.swap(lanes);
    for (const std::shared_ptr<Lane>& lane : dropped) {
        lane->closed = true;
        lane->queue.clear();
    }
}

}  // namespace Tesselink::Asr
