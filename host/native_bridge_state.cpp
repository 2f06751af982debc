#include "native_bridge_state.h"

#include <algorithm>
#include <utility>

namespace Tesselink::Linux {
namespace {

void normalise(NativeInputFrame& frame) {
    const std::size_t candidates = frame.candidate_texts.size();
    if (frame.origin_codes.size() != candidates) frame.origin_codes.clear();
    if (frame.correction_flags.size() != candidates) frame.correction_flags.clear();
    frame.page = std::max(frame.page, 0);
    frame.highlight = std::max(frame.highlight, 0);
    if (frame.composition_state != 1 && frame.composition_state != 2) frame.composition_state = 0;
    if (frame.name_mode_mode > 3 || frame.name_mode_marker > 2 || frame.name_mode_key > 9) {
        frame.name_mode_mode = 0;
        frame.name_mode_key = 0;
        frame.name_mode_marker = 0;
        frame.name_mode_shown = 0;
    }
}

}  // namespace

struct NativeBridgeState::Impl {
    std::optional<NativeInputFrame> snapshot;
    Id128 context_id;
    Id128 host_generation;
    std::uint64_t session_counter = 0;
    bool closed = false;
    bool bound = false;
    bool active = false;
    std::vector<Id128> accepted_stamps;

    // The frame as the bound session publishes it under `revision`.
    [[nodiscard]] NativeInputFrame stamped(NativeInputFrame frame, NativeRevision revision) const {
        normalise(frame);
        frame.session_counter = session_counter;
        frame.context_id = context_id;
        frame.host_generation = host_generation;
        frame.revision = revision;
        return frame;
    }
};

NativeBridgeState::NativeBridgeState() : impl_(std::make_unique<Impl>()) {}
NativeBridgeState::~NativeBridgeState() = default;
NativeBridgeState::NativeBridgeState(NativeBridgeState&&) noexcept = default;
NativeBridgeState& NativeBridgeState::operator=(NativeBridgeState&&) noexcept = default;

void NativeBridgeState::begin_session(Id128 context_id, Id128 host_generation) {
    if (context_id.is_zero() || host_generation.is_zero()) return;
    ++impl_->session_counter;
    impl_->context_id = context_id;
    impl_->host_generation = host_generation;
    impl_->bound = true;
    impl_->snapshot.reset();
    impl_->accepted_stamps.clear();
    impl_->closed = false;
}

void NativeBridgeState::end_session() {
    impl_->bound = false;
    impl_->snapshot.reset();
}

bool NativeBridgeState::set_active(bool active) {
    if (impl_->closed || impl_->active == active) return false;
    impl_->active = active;
    return true;
}

bool NativeBridgeState::matches(const Input::HostIntent& intent) const {
    const Impl& s = *impl_;
    if (s.closed || !s.bound || intent.id.is_zero() || !intent.stamp.revision.valid()) return false;
    const auto& words = intent.stamp.words;
    const Id128 context{words[1], words[2]};
    const Id128 generation{words[3], words[4]};
    if (context.is_zero() || generation.is_zero()) return false;
    if (words[0] != s.session_counter || context != s.context_id ||
        generation != s.host_generation) {
        return false;
    }
    return s.snapshot && frame_stamp(*s.snapshot) == intent.stamp;
}

bool NativeBridgeState::accept_intent(const Input::HostIntent& intent) {
    if (!matches(intent)) return false;
    auto& accepted = impl_->accepted_stamps;
    if (std::find(accepted.begin(), accepted.end(), intent.id) != accepted.end()) return false;
    if (accepted.size() >= kMaxAcceptedStamps) return false;
    accepted.push_back(intent.id);
    return true;
}

std::optional<NativeInputFrame> NativeBridgeState::publish_snapshot(NativeInputFrame frame) {
    if (!store_snapshot(std::move(frame))) return std::nullopt;
    return impl_->snapshot;
}

bool NativeBridgeState::store_snapshot(NativeInputFrame frame) {
    Impl& s = *impl_;
    if (s.closed || !s.bound) return false;
    NativeRevision revision = NativeRevision::initial();
    if (s.snapshot && s.snapshot->revision.valid()) {
        const auto next = s.snapshot->revision.next();
        if (!next) return false;
        revision = *next;
    }
    s.accepted_stamps.clear();
    s.snapshot = s.stamped(std::move(frame), revision);
    return true;
}

bool NativeBridgeState::holds_same(NativeInputFrame frame) const {
    const Impl& s = *impl_;
    if (s.closed || !s.bound || !s.snapshot) return false;
    return s.stamped(std::move(frame), s.snapshot->revision) == *s.snapshot;
}

NativeBridgeState::Stored NativeBridgeState::store_changed_snapshot(NativeInputFrame frame) {
    Impl& s = *impl_;
    if (s.closed || !s.bound) return Stored::refused;
    if (!s.snapshot || !s.snapshot->revision.valid()) {
        return store_snapshot(std::move(frame)) ? Stored::stored : Stored::refused;
    }
    frame = s.stamped(std::move(frame), s.snapshot->revision);
    if (frame == *s.snapshot) return Stored::unchanged;
    const auto next = s.snapshot->revision.next();
    if (!next) return Stored::refused;
    frame.revision = *next;
    s.accepted_stamps.clear();
    s.snapshot = std::move(frame);
    return Stored::stored;
}

bool NativeBridgeState::adopt_snapshot(const NativeInputFrame& frame) {
    Impl& s = *impl_;
    if (s.closed || !s.bound || frame.composition_state > 2 || frame.context_id.is_zero() ||
        frame.host_generation.is_zero() || !frame.revision.valid()) {
        return false;
    }
    if (frame.session_counter != s.session_counter || frame.context_id != s.context_id ||
        frame.host_generation != s.host_generation) {
        return false;
    }
    if (s.snapshot) {
        if (s.snapshot->revision.newer_than(frame.revision)) return false;
        if (s.snapshot->revision == frame.revision) return *s.snapshot == frame;
    }
    s.accepted_stamps.clear();
    s.snapshot = frame;
    return true;
}

void NativeBridgeState::close() {
    Impl& s = *impl_;
    if (s.closed) return;
    s.closed = true;
    s.snapshot.reset();
    s.accepted_stamps.clear();
    s.active = false;
}

const std::optional<NativeInputFrame>& NativeBridgeState::snapshot() const {
    return impl_->snapshot;
}
Id128 NativeBridgeState::context_id() const {
    return impl_->context_id;
}
Id128 NativeBridgeState::host_generation() const {
    return impl_->host_generation;
}
std::uint64_t NativeBridgeState::session_counter() const {
    return impl_->session_counter;
}
bool NativeBridgeState::closed() const {
    return impl_->closed;
}
bool NativeBridgeState::bound() const {
    return impl_->bound;
}
bool NativeBridgeState::active() const {
    return impl_->active;
}
const std::vector<Id128>& NativeBridgeState::accepted_stamps() const {
    return impl_->accepted_stamps;
}

}  // namespace Tesselink::Linux
