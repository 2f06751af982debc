/*
 * Runs the panel on the main thread as a cycle of requests and answers. Opening stamps a fresh
 * view and posts a load job to the worker; poll later takes the answer, checks that it belongs to
 * this opening and to the newest request, and rebuilds the view. A commit outcome feeds the same
 * cycle by posting a job that records the symbol. The public class only forwards to Impl, apart
 * from its constructor and the static test seams, which share one mutex-guarded record for the
 * whole process.
 */
#include "panels/symbols/native_symbol_panel.h"

#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "panels/symbols/native_symbol_panel_impl.h"

namespace Tesselink::Linux {
namespace {

constexpr const char* kRejectedNotice = "输入目标拒绝，未提交符号";
constexpr const char* kUnavailableNotice = "符号资源不可用";
constexpr const char* kSaveFailedNotice = "最近使用保存失败，原记录已保留";

struct ConstructionSeam {
    std::mutex mutex;
    int constructions = 0;
    std::optional<std::string> failure;
    std::optional<NativeSymbolPanel::Options> last;
};

// A function-local static is built on first use, and the language makes that first use
// thread-safe, so the mutex inside it exists before anyone locks it.
ConstructionSeam& seam() {
    static ConstructionSeam instance;
    return instance;
}

// The fallback captures its own copy of the three paths, because the worker calls the factory
// after this options reference may have gone.
SymbolPanelWorker::CatalogFactory catalog_factory_of(const NativeSymbolPanel::Options& options) {
    if (options.catalog_factory) return options.catalog_factory;
    return [paths = SymbolCatalogPaths{options.dictionary_path, options.data_dir,
                                       options.recent_path}] { return make_symbol_catalog(paths); };
}

}  // namespace

// The member options is declared before worker and so is already filled when worker is built from
// it; the parameter is moved from by then and must not be read. With worker declared last, it is
// also the first member destroyed.
NativeSymbolPanel::Impl::Impl(Options moved)
    : options(std::move(moved)), worker(catalog_factory_of(options), options.on_wake) {}

// The target can end the opening by itself: once its flag turns false the panel counts as closed,
// even before close() is called.
bool NativeSymbolPanel::Impl::is_open() const {
    return view.panel_generation != 0 && flag_set(view.alive);
}

void NativeSymbolPanel::Impl::submit(SymbolPanelJob kind, UI::SymbolEntry entry) {
    // At the largest number the request is refused instead of wrapping, so a request number is
    // never used twice.
    if (!is_open() || request_generation == std::numeric_limits<std::uint64_t>::max()) return;
    busy = true;
    // Raised before posting, so the job carries the number poll will compare with. Posting request
    // 8 while 7 is running makes the answer to 7 stale.
    ++request_generation;
    worker.post({kind, view.panel_generation, request_generation, std::move(entry)});
}

void NativeSymbolPanel::Impl::open(std::uint64_t stamp, SharedFlag target, bool dark,
                                   std::int32_t x, std::int32_t y, double scale,
                                   std::uint32_t initial_tab) {
    // Stamps must rise strictly: after opening 5, both 5 and 3 are ignored. close() leaves
    // last_open_stamp alone, so a closed generation cannot be opened again.
    if (stamp == 0 || stamp <= last_open_stamp || !flag_set(target)) return;
    last_open_stamp = stamp;
    view = NativePanelFrame{};
    view.panel_generation = stamp;
    view.alive = std::move(target);
    view.scale = scale;
    view.dark = dark;
    view.origin = {x, y};

    tab = initial_tab < 4 ? static_cast<std::int32_t>(initial_tab) : 0;
    category = 0;
    category_page = 0;
    selection = -1;
    scroll = 0;
    // The tabs of an earlier opening stay in memory; this flag marks them as not ready until the
    // new load succeeds.
    catalog_ready = false;
    awaiting_commit = false;
    commit_undetermined = false;
    confirm_clear = false;
    menu_open = false;
    notice.clear();
    pending_entry = {};

    // Must follow the new generation and flag above, since submit does nothing while is_open() is
    // false.
    submit(SymbolPanelJob::kLoad, {});
    rebuild_view();
}

void NativeSymbolPanel::Impl::close() {
    // The default frame has generation 0, which closes the panel and makes poll drop an answer
    // still under way.
    view = NativePanelFrame{};
    catalog_ready = false;
    busy = false;
    awaiting_commit = false;
    pending_entry = {};
}

bool NativeSymbolPanel::Impl::poll() {
    std::optional<SymbolPanelResult> result = worker.take();
    // Only the newest request of this opening counts; anything else is stale.
    if (!result || !is_open() || result->panel_generation != view.panel_generation ||
        result->request_generation != request_generation) {
        // The stale answer is already taken from the worker and is lost here; busy stays set for
        // the newer request.
        return false;
    }
    busy = false;
    // Only a load decides readiness, so a failed save of a recent symbol leaves the catalogue
    // usable.
    if (result->kind == SymbolPanelJob::kLoad) catalog_ready = result->ok;
    // An answer without tabs keeps the old ones and their version, so the shown grid need not be
    // recomputed on that account.
    if (!result->tabs.empty()) {
        tabs = std::move(result->tabs);
        ++tabs_version;
    }
    if (result->metrics) metrics = std::move(result->metrics);
    if (result->ok) {
        notice = std::move(result->notice);
    } else {
        notice = result->kind == SymbolPanelJob::kLoad ? kUnavailableNotice : kSaveFailedNotice;
    }
    rebuild_view();
    return true;
}

void NativeSymbolPanel::Impl::on_commit_result(int outcome) {
    // Ignores a repeated outcome, or one that arrives after close() or a new open() has reset the
    // flag.
    if (!awaiting_commit) return;
    awaiting_commit = false;
    if (outcome == 0) {
        // Passes a copy, because pending_entry is emptied below for every outcome.
        submit(SymbolPanelJob::kAddRecent, pending_entry);
    } else if (outcome == 2) {
        commit_undetermined = true;
    } else {
        notice = kRejectedNotice;
    }
    pending_entry = {};
    rebuild_view();
}

NativeSymbolPanel::NativeSymbolPanel(Options options) {
    {
        std::lock_guard lock(seam().mutex);
        // The exchange takes the failure out as it reads it, so one constructor throws and the
        // next proceeds. Throwing here also keeps the failed panel out of the count.
        if (auto failure = std::exchange(seam().failure, std::nullopt)) {
            throw std::runtime_error(*failure);
        }
        ++seam().constructions;
        // Has to copy before the move into Impl below. The lock ends with this block, so the
        // worker starts without holding it.
        seam().last = options;
    }
    impl_ = std::make_unique<Impl>(std::move(options));
}

// Defaulted here because unique_ptr needs the complete Impl type to delete it.
NativeSymbolPanel::~NativeSymbolPanel() = default;

void NativeSymbolPanel::open(std::uint64_t generation, SharedFlag alive, bool dark, std::int32_t x,
                             std::int32_t y, double scale, std::uint32_t tab) {
    impl_->open(generation, std::move(alive), dark, x, y, scale, tab);
}

void NativeSymbolPanel::close() {
    impl_->close();
}

const NativePanelFrame& NativeSymbolPanel::view() const {
    return impl_->view;
}

NativePanelAction NativeSymbolPanel::handle_event(const NativePanelEvent& event) {
    return impl_->handle_event(event);
}

bool NativeSymbolPanel::poll() {
    return impl_->poll();
}

void NativeSymbolPanel::on_commit_result(int outcome) {
    impl_->on_commit_result(outcome);
}

bool NativeSymbolPanel::is_open() const {
    return impl_->is_open();
}

bool NativeSymbolPanel::is_busy() const {
    return impl_->busy;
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
