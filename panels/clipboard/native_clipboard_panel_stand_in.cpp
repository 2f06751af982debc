/*
 * Backs the clipboard panel with a PanelStandIn that open() creates on first use and later calls
 * share. open() shows the panel for one generation, after which events and frames pass straight
 * through to it; until then view() and handle_event() answer with empty defaults. The last commit
 * outcome lives apart from any panel, in one process-wide atomic.
 */
#include <atomic>
#include <utility>

#include "panels/clipboard/native_clipboard_panel.h"
#include "panels/clipboard/native_clipboard_panel_impl.h"
#include "ui/port/panel_stand_in.h"

namespace Tesselink::Linux {

struct NativeClipboardPanel::StandIn {
    PanelStandIn panel{PanelKind::kClipboard, "剪贴板历史"};
    std::string composition;
    std::vector<std::string> candidates;
};

namespace {
std::atomic<int> last_outcome{-1};
}  // namespace

void NativeClipboardPanel::open(std::uint64_t generation, SharedFlag alive, bool dark,
                                std::int32_t /*x*/, std::int32_t /*y*/, double scale) {
    if (!stand_in_) stand_in_ = std::make_shared<StandIn>();
    // An earlier showing is closed before the arguments are checked, so a call with generation 0
    // or a cleared flag still leaves the panel closed.
    stand_in_->panel.close();
    if (generation == 0 || !flag_set(alive)) return;
    stand_in_->panel.show(generation, std::move(alive), dark, scale);
}

void NativeClipboardPanel::close() {
    if (stand_in_) stand_in_->panel.close();
}

const NativePanelFrame& NativeClipboardPanel::view() const {
    static const NativePanelFrame closed;
    return stand_in_ ? stand_in_->panel.frame() : closed;
}

NativePanelAction NativeClipboardPanel::handle_event(const NativePanelEvent& event) {
    return stand_in_ ? stand_in_->panel.handle_event(event) : NativePanelAction{};
}

std::optional<NativePanelAction> NativeClipboardPanel::poll() {
    return std::nullopt;
}

void NativeClipboardPanel::set_composition(std::string text, std::vector<std::string> candidates) {
    if (!stand_in_ || !stand_in_->panel.is_open()) return;
    // Only the first five candidates are kept: seven become five, three stay three.
    if (candidates.size() > 5) candidates.resize(5);
    stand_in_->composition = std::move(text);
    stand_in_->candidates = std::move(candidates);
}

void NativeClipboardPanel::on_commit_result(int outcome) {
    last_outcome.store(outcome);
}

const NativeClipboardPanel::Options& NativeClipboardPanel::options() const {
    return impl_->options;
}

std::optional<int> NativeClipboardPanel::last_commit_result() {
    const int outcome = last_outcome.load();
    // Negative means no result, which covers the initial -1 and also any negative outcome stored
    // later.
    return outcome < 0 ? std::nullopt : std::optional<int>(outcome);
}

}  // namespace Tesselink::Linux
