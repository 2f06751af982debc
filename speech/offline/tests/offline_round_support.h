#pragma once

// A session on the owner loop for round tests: the editor side as a scripted exchange
// that answers on the owner loop, timers the test fires itself, and the role's traces
// and events recorded.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "speech/offline/offline_session.h"
#include "speech/offline/offline_session_state.h"
#include "speech/offline/tests/offline_test_support.h"

namespace Tesselink::Linux::Asr::OfflineTesting {

using Tesselink::Asr::InteractionEvent;
using Tesselink::Asr::InteractionRequest;
using Tesselink::Asr::InteractionRequestKind;
using Tesselink::Asr::InteractionResult;
using Tesselink::Asr::InteractionTimer;

// How the editor side answers one kind of request.
struct EditorScript {
    bool ok = true;
    bool has_target = false;
    bool editor_delivered = true;
    std::string target_reason{};
    std::u16string clipboard_text{};
    std::u16string target_app_name{};
    bool hold = false;   // no answer until the test lets it go
    bool twice = false;  // the same answer twice
};

// Seams of a session whose captures stay queued: the rounds' own lifecycle alone.
inline OfflineSessionSeams held_capture_seams() {
    OfflineSessionSeams seams;
    seams.open_captures = false;
    return seams;
}

// Settings of an offline round whose model folder is never opened.
inline OfflineSettings offline_settings() {
    OfflineSettings settings;
    settings.model_directory = "/offline-model-of-the-round-tests";
    return settings;
}

class RoundFixture {
public:
    using Round = OfflineSession::State::Round;

    explicit RoundFixture(const std::function<void(OfflineSessionPorts&)>& adjust = {},
                          OfflineSessionSeams seams = held_capture_seams()) {
        session_ = loop.run([&] {
            OfflineSessionPorts ports = loop.ports();
            post_ = ports.post;
            ports.interaction.exchange = [this](
                                             const InteractionRequest& request,
                                             std::function<void(const InteractionResult&)> reply) {
                answer(request, std::move(reply));
            };
            ports.interaction.on_trace = [this](const Tesselink::Asr::InteractionTrace& trace) {
                traces.emplace_back(trace.name);
            };
            ports.interaction.on_event = [this](InteractionEvent event, const std::u16string&) {
                role_events.push_back(event);
            };
            ports.start_timer = [this](std::uint64_t round, InteractionTimer timer, int ms,
                                       std::function<void()> task) {
                timers[{round, timer}] = {ms, std::move(task)};
            };
            ports.cancel_timer = [this](std::uint64_t round, InteractionTimer timer) {
                timers.erase({round, timer});
            };
            if (adjust) adjust(ports);
            return std::make_unique<OfflineSession>(std::move(ports), std::move(seams));
        });
        state = session_->state();
    }
    ~RoundFixture() { destroy(); }
    RoundFixture(const RoundFixture&) = delete;
    RoundFixture& operator=(const RoundFixture&) = delete;

    void destroy() {
        loop.run([this] {
            session_.reset();
            held.clear();
        });
    }
    OfflineSession& session() { return *session_; }

    std::uint64_t begin(OfflineSettings settings = offline_settings()) {
        return loop.run([&] { return session_->begin(std::move(settings)); });
    }
    // Begins a round and takes it in the same owner task, before any reply can end it.
    std::shared_ptr<Round> begin_round(OfflineSettings settings = offline_settings()) {
        return loop.run([&] { return state->find_round(session_->begin(std::move(settings))); });
    }
    std::shared_ptr<Round> round(std::uint64_t id) {
        return loop.run([&] { return state->find_round(id); });
    }
    // Waits until `done` holds on the owner thread.
    template <typename Done>
    bool wait_owner(Done done) {
        return wait_until([&] { return loop.run(done); });
    }
    // Waits until the round's capture has been queued.
    bool wait_prepared(const std::shared_ptr<Round>& round) {
        return wait_owner([&] { return round->prepared; });
    }
    bool wait_removed(std::uint64_t id) {
        return wait_owner([&] { return !state->find_round(id); });
    }
    // Runs the round's timer task as its expiry would. False when none is armed.
    bool fire(std::uint64_t round, InteractionTimer timer) {
        return loop.run([&] {
            const auto it = timers.find({round, timer});
            if (it == timers.end()) return false;
            const std::function<void()> task = std::move(it->second.second);
            timers.erase(it);
            task();
            return true;
        });
    }
    // What the recogniser would leave in the mailbox, from the calling thread.
    void report_text(const std::shared_ptr<Round>& round, std::u16string text,
                     std::uint64_t confirmed, bool final_text,
                     std::optional<std::int64_t> extra = std::nullopt) {
        {
            std::lock_guard lock(round->mutex);
            round->pending_text = std::move(text);
            round->pending_confirmed = confirmed;
            round->pending_final = final_text;
            round->pending_extra = extra;
            round->result_pending = true;
        }
        state->notify(round);
    }
    void report_capturing(const std::shared_ptr<Round>& round) {
        {
            std::lock_guard lock(round->mutex);
            round->capturing = true;
        }
        state->notify(round);
    }
    // Lets the held answers go, in order. Owner thread.
    void release_held() {
        std::vector<std::function<void()>> answers;
        answers.swap(held);
        for (auto& send : answers) send();
    }
    // The requests of one kind the editor side saw. Owner thread.
    std::vector<InteractionRequest> requests_of(InteractionRequestKind kind) const {
        std::vector<InteractionRequest> found;
        for (const InteractionRequest& request : requests) {
            if (request.kind == kind) found.push_back(request);
        }
        return found;
    }

    OwnerLoop loop;
    std::shared_ptr<OfflineSession::State> state;
    // Owner thread.
    std::map<InteractionRequestKind, EditorScript> script;
    std::vector<InteractionRequest> requests;
    std::vector<std::function<void()>> held;
    std::map<std::pair<std::uint64_t, InteractionTimer>, std::pair<int, std::function<void()>>>
        timers;
    std::vector<std::string> traces;
    std::vector<InteractionEvent> role_events;

private:
    void answer(const InteractionRequest& request,
                std::function<void(const InteractionResult&)> reply) {
        requests.push_back(request);
        const EditorScript how = script.count(request.kind) ? script[request.kind] : EditorScript{};
        InteractionResult result;
        result.ok = how.ok;
        result.has_target = how.has_target;
        result.editor_delivered = how.editor_delivered;
        result.target_reason = how.target_reason;
        result.clipboard_text = how.clipboard_text;
        result.target_app_name = how.target_app_name;
        auto send = [reply = std::move(reply), result, twice = how.twice] {
            reply(result);
            if (twice) reply(result);
        };
        if (how.hold) {
            held.push_back(std::move(send));
            return;
        }
        (void)post_(std::move(send));
    }

    std::function<bool(std::function<void()>)> post_;
    std::unique_ptr<OfflineSession> session_;
};

}  // namespace Tesselink::Linux::Asr::OfflineTesting
