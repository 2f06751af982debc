#include "engine/native_cloud_candidates.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/native_line_server.h"

namespace Tesselink::Linux {

using input_engine::CloudCandidateRequest;

namespace {

// Shared with the callbacks of a running request.
struct Mailbox {
    std::mutex mutex;
    std::uint64_t result_generation = 0;
    bool ok = false;
    std::optional<std::vector<CloudCandidatePhrase>> phrases;
    std::uint64_t generation = 0;  // the generation whose answer is accepted; 0 none
};

}  // namespace

struct NativeCloudCandidates::Impl {
    QueryFactory make_query;
    std::function<void()> wake;
    std::unique_ptr<ICloudCandidateQuery> query;
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
    CloudCandidateRequest request;
    std::int64_t deadline = 0;
    std::uint64_t generation = 0;
    State state = idle;

    bool is_current(std::uint64_t asked, IInputEngine& engine) const {
        return asked == generation && state != idle && engine.cloud_request() == request;
    }

    void forget() {
        ++generation;
        state = idle;
        request = CloudCandidateRequest{};
        {
            std::lock_guard lock(mailbox->mutex);
            mailbox->generation = 0;
            mailbox->phrases.reset();
        }
        if (query) query->cancel();
    }

    bool start(IInputEngine& engine) {
        if (!query && make_query) query = make_query();
        if (!query) {
            state = failed;
            return engine.clear_cloud_candidates();
        }
        state = requesting;
        if (!query->available()) {
            state = failed;
            return engine.clear_cloud_candidates();
        }
        {
            std::lock_guard lock(mailbox->mutex);
            mailbox->generation = generation;
            mailbox->phrases.reset();
        }
        const std::uint64_t asked = generation;
        auto store = [box = mailbox, wake = wake, asked](
                         bool ok, std::vector<CloudCandidatePhrase> phrases) {
            std::lock_guard lock(box->mutex);
            if (box->generation != asked) return;
            box->result_generation = asked;
            box->ok = ok;
            box->phrases = std::move(phrases);
            if (wake) wake();
        };
        query->request(
            request.text, request.options,
            [store](const std::vector<CloudCandidatePhrase>& phrases) { store(true, phrases); },
            [store](const std::string&) { store(false, {}); });
        return false;
    }
};

NativeCloudCandidates::NativeCloudCandidates(QueryFactory make_query, std::function<void()> wake)
    : impl_(std::make_unique<Impl>()) {
    impl_->make_query = std::move(make_query);
    impl_->wake = std::move(wake);
}

NativeCloudCandidates::~NativeCloudCandidates() {
    impl_->forget();
    // The query goes first: its destructor joins its thread, which may still
    // hold the mailbox and the wake.
    impl_->query.reset();
}

bool NativeCloudCandidates::update(IInputEngine& engine, std::int64_t now_ns) {
    const CloudCandidateRequest asked = engine.cloud_request();
    if (!asked.text.empty() && asked.valid) {
        if (impl_->state != idle && asked == impl_->request) return false;
        const bool changed = cancel(engine, true);
        impl_->request = asked;
        impl_->state = armed;
        impl_->deadline = now_ns + kQuietPeriodNs;
        return changed;
    }
    if (impl_->state == idle) return false;
    return cancel(engine, !asked.cloud_marked);
}

bool NativeCloudCandidates::poll(IInputEngine& engine, std::int64_t now_ns) {
    if (impl_->state != armed || now_ns < impl_->deadline ||
        !impl_->is_current(impl_->generation, engine)) {
        return false;
    }
    return impl_->start(engine);
}

bool NativeCloudCandidates::apply_results(IInputEngine& engine) {
    std::uint64_t result_generation = 0;
    bool ok = false;
    std::vector<CloudCandidatePhrase> phrases;
    {
        std::lock_guard lock(impl_->mailbox->mutex);
        Mailbox& box = *impl_->mailbox;
        if (!box.phrases || box.result_generation != box.generation) return false;
        result_generation = box.result_generation;
        ok = box.ok;
        phrases = std::move(*box.phrases);
        box.phrases.reset();
    }
    if (impl_->state != requesting || !impl_->is_current(result_generation, engine)) return false;
    if (ok) {
        impl_->state = applied;
        [[maybe_unused]] const bool added = engine.add_cloud_candidates(phrases);
        return true;
    }
    impl_->state = failed;
    return engine.clear_cloud_candidates();
}

bool NativeCloudCandidates::cancel(IInputEngine& engine, bool clear) {
    impl_->forget();
    return clear ? engine.clear_cloud_candidates() : false;
}

std::int32_t NativeCloudCandidates::frame_state(std::int32_t kind) const {
    if (kind == 0) return 0;
    switch (impl_->state) {
        case armed:
        case requesting:
            return 1;
        case failed:
            return 4;
        default:
            return kind;
    }
}

NativeCloudCandidates::State NativeCloudCandidates::state() const {
    return impl_->state;
}

std::int64_t NativeCloudCandidates::deadline() const {
    return impl_->deadline;
}

std::function<void()> make_cloud_wake(NativeLineServer& server) {
    return [&server] {
        if (!server.stop_requested()) {
            [[maybe_unused]] const bool queued = server.post(std::u16string(kNativeCloudReady));
        }
    };
}

}  // namespace Tesselink::Linux
