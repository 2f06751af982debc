#include "panels/symbols/native_symbol_panel.h"

#include <atomic>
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
    std::optional<NativeSymbolPanel::Options> last;
};

ConstructionSeam& seam() {
    static ConstructionSeam instance;
    return instance;
}

}  // namespace

struct NativeSymbolPanel::Impl {
    Options options;
    PanelStandIn stand_in{PanelKind::kSymbols, "符号面板"};
    std::uint32_t tab = 0;
};

NativeSymbolPanel::NativeSymbolPanel(Options options) {
    {
        std::lock_guard lock(seam().mutex);
        if (auto failure = std::exchange(seam().failure, std::nullopt)) {
            throw std::runtime_error(*failure);
        }
        ++seam().constructions;
        seam().last = options;
    }
    impl_ = std::make_unique<Impl>();
    impl_->options = std::move(options);
}

NativeSymbolPanel::~NativeSymbolPanel() = default;

void NativeSymbolPanel::open(std::uint64_t generation, SharedFlag alive, bool dark,
                             std::int32_t /*x*/, std::int32_t /*y*/, double scale,
                             std::uint32_t tab) {
    if (generation == 0 || generation <= impl_->stand_in.last_generation() || !flag_set(alive)) {
        return;
    }
    impl_->tab = tab > 3 ? 0 : tab;
    impl_->stand_in.show(generation, std::move(alive), dark, scale);
}

void NativeSymbolPanel::close() {
    impl_->stand_in.close();
}

const NativePanelFrame& NativeSymbolPanel::view() const {
    return impl_->stand_in.frame();
}

NativePanelAction NativeSymbolPanel::handle_event(const NativePanelEvent& event) {
    return impl_->stand_in.handle_event(event);
}

void NativeSymbolPanel::poll() {}

void NativeSymbolPanel::on_commit_result(int /*outcome*/) {}

const NativeSymbolPanel::Options& NativeSymbolPanel::options() const {
    return impl_->options;
}

std::uint32_t NativeSymbolPanel::tab() const {
    return impl_->tab;
}

int NativeSymbolPanel::constructions() {
    std::lock_guard lock(seam().mutex);
    return seam().constructions;
}

std::optional<NativeSymbolPanel::Options> NativeSymbolPanel::last_options() {
    std::lock_guard lock(seam().mutex);
    return seam().last;
}

void NativeSymbolPanel::fail_next_construction(std::string what) {
    std::lock_guard lock(seam().mutex);
    seam().failure = std::move(what);
}

}  // namespace Tesselink::Linux
