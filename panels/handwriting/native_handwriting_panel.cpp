#include "panels/handwriting/native_handwriting_panel.h"

#include <mutex>
#include <stdexcept>
#include <utility>

#include "ui/port/panel_stand_in.h"

namespace Tesselink::Linux {
namespace {

struct ConstructionSeam {
    std::mutex mutex;
    int constructions = 0;
    std::optional<std::string> failure;
    std::optional<NativeHandwritingPanel::Construction> last;
    std::optional<NativeHandwritingPanel::Target> last_target;
};

ConstructionSeam& seam() {
    static ConstructionSeam instance;
    return instance;
}

}  // namespace

struct NativeHandwritingPanel::Impl {
    Construction construction;
    PanelStandIn stand_in{PanelKind::kHandwriting, "手写输入"};
    std::optional<Target> target;
};

NativeHandwritingPanel::NativeHandwritingPanel(std::uint64_t id_high, std::uint64_t id_low,
                                               Handwriting::ModelInfo model,
                                               Handwriting::BackendFactory factory,
                                               Handwriting::WorkerTiming timing) {
    {
        std::lock_guard lock(seam().mutex);
        if (auto failure = std::exchange(seam().failure, std::nullopt)) {
            throw std::runtime_error(*failure);
        }
        ++seam().constructions;
    }
    impl_ = std::make_unique<Impl>();
    impl_->construction = {id_high, id_low, std::move(model), timing, static_cast<bool>(factory)};
    std::lock_guard lock(seam().mutex);
    seam().last = impl_->construction;
}

NativeHandwritingPanel::~NativeHandwritingPanel() {
    if (impl_) close();
}

bool NativeHandwritingPanel::open(const Target& target, std::uint64_t generation, SharedFlag alive,
                                  std::uint64_t /*now*/, bool dark, double scale) {
    if (impl_->stand_in.is_open() || generation == 0 ||
        generation <= impl_->stand_in.last_generation() || !flag_set(alive) ||
        !PanelStandIn::scale_usable(scale)) {
        return false;
    }
    impl_->target = target;
    {
        std::lock_guard lock(seam().mutex);
        seam().last_target = target;
    }
    impl_->stand_in.show(generation, std::move(alive), dark, scale);
    return true;
}

void NativeHandwritingPanel::close() {
    if (const auto& alive = impl_->stand_in.frame().alive) alive->store(false);
    impl_->stand_in.close();
    impl_->target.reset();
}

NativePanelFrame NativeHandwritingPanel::view() const {
    return impl_->stand_in.frame();
}

NativePanelAction NativeHandwritingPanel::handle_event(const NativePanelEvent& event) {
    if (!impl_->stand_in.is_open() ||
        event.panel_generation != impl_->stand_in.frame().panel_generation) {
        return {};
    }
    NativePanelEvent current = event;
    current.panel_revision = impl_->stand_in.frame().panel_revision;
    const NativePanelAction action = impl_->stand_in.handle_event(current);
    if (action.type == NativePanelAction::kClose) close();
    return action;
}

void NativeHandwritingPanel::poll(std::uint64_t /*now*/) {}

std::optional<std::uint64_t> NativeHandwritingPanel::next_deadline(std::uint64_t /*now*/) const {
    return std::nullopt;  // the stand-in never works in the background
}

std::optional<NativeHandwritingPanel::PendingCommit> NativeHandwritingPanel::pending_commit()
    const {
    return std::nullopt;
}

void NativeHandwritingPanel::on_commit_result(const CommitResult& /*result*/) {}

const NativeHandwritingPanel::Construction& NativeHandwritingPanel::construction() const {
    return impl_->construction;
}

std::optional<NativeHandwritingPanel::Target> NativeHandwritingPanel::open_target() const {
    return impl_->target;
}

int NativeHandwritingPanel::constructions() {
    std::lock_guard lock(seam().mutex);
    return seam().constructions;
}

std::optional<NativeHandwritingPanel::Construction> NativeHandwritingPanel::last_construction() {
    std::lock_guard lock(seam().mutex);
    return seam().last;
}

std::optional<NativeHandwritingPanel::Target> NativeHandwritingPanel::last_open_target() {
    std::lock_guard lock(seam().mutex);
    return seam().last_target;
}

void NativeHandwritingPanel::fail_next_construction(std::string what) {
    std::lock_guard lock(seam().mutex);
    seam().failure = std::move(what);
}

}  // namespace Tesselink::Linux
