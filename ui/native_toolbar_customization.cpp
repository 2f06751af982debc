/*
 * Runs the status-bar editor on two threads: the owner's thread opens the panel, checks each click
 * and queues a job, and a single worker loads or stores the preferences file. Job and result pass
 * through one-place slots in the shared State, both guarded by its mutex. A result counts only
 * while its ticket is the live opening and its serial is the latest request. The owner must call
 * poll_result after a notification; that applies the result, clears busy and redraws the frame,
 * whose item ids handle_event turns back into jobs.
 */
#include "ui/native_toolbar_customization.h"

#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "common/keysyms.h"
#include "common/stderr_line.h"
#include "common/thread_signal_stack.h"
#include "ui/native_toolbar_customization_impl.h"
#include "ui/port/surface_scale.h"

namespace Tesselink::Linux {
namespace {

constexpr char kLoading[] = "正在读取配置…";
constexpr char kSaving[] = "正在保存…";
// The failure texts must keep the characters 失败: draw() looks for them in the status to decide
// whether to offer the reload item.
constexpr char kLoadFailed[] = "配置读取失败，请修复后重新载入";
constexpr char kSaveFailed[] = "保存失败，原配置已保留，请重试";
constexpr char kChanged[] = "配置或皮肤已变化，请重新载入后重试";
constexpr char kCancelled[] = "操作已取消";
constexpr char kReloadFailed[] = "已保存，但配置重读失败，请重新载入";

// Must equal the id draw() gives the reload item.
constexpr std::uint64_t kReloadId = 401;

// In force until set_rules is called. The mask 0x7F7 has bits 0 to 10 set except bit 3, so the
// item with code 3 cannot be toggled under these rules.
ToolbarEditRules initial_rules() {
    ToolbarEditRules rules;
    rules.editable = true;
    rules.allow_layout = true;
    rules.allow_color = true;
    rules.allowed_items = 0x7F7;
    rules.layout = StaticSkin::kToolbarLayoutFlow;
    return rules;
}

}  // namespace

// Reads only atomics and the panel's flag, so it may be called with or without the mutex. A closed
// editor has live at 0, which no job's ticket equals, because open refuses ticket 0.
bool NativeToolbarCustomization::Impl::still_wanted(const State& state, const Job& job) {
    return !state.stop.load() && state.live.load() == job.ticket && flag_set(job.alive);
}

// Works from the job and the shared state alone and touches no field of Impl, which belongs to the
// owner's thread. An exception becomes a failed result, so the owner still gets an answer and busy
// is cleared.
NativeToolbarCustomization::Impl::Result NativeToolbarCustomization::Impl::run_job(State& state,
                                                                                   const Job& job) {
    Result result;
    result.ticket = job.ticket;
    result.serial = job.serial;
    result.load = job.load;
    try {
        if (job.load) {
            result.settings = load_toolbar_settings(state.path);
            result.status =
                result.settings.ok ? ToolbarStoreStatus::stored : ToolbarStoreStatus::failed;
            return result;
        }
        // Handed to the store so that closing the panel can still cancel a save already under way.
        const std::function<bool()> may_commit = [&] { return still_wanted(state, job); };
        ToolbarStoreHooks hooks;
        if (state.save_read) hooks.after_read = [&] { state.save_read(may_commit); };
        result.status = store_toolbar_edit(state.path, job.base, job.kind, job.value,
                                           job.default_items, may_commit, job.rules, hooks);
        // The file is read again so that the panel shows what was really stored. The status stays
        // stored even when this read gives ok false; poll_result tells the two cases apart.
        if (result.status == ToolbarStoreStatus::stored) {
            result.settings = load_toolbar_settings(state.path);
        }
    } catch (...) {
        result.status = ToolbarStoreStatus::failed;
        result.settings = {};
    }
    return result;
}

void NativeToolbarCustomization::Impl::run_worker(const std::shared_ptr<State>& state) {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stop.load() || state->job.has_value(); });
            // Stop is checked before the job, so a job still queued at shutdown is not started.
            if (state->stop.load()) return;
            job = std::move(*state->job);
            state->job.reset();
        }
        if (!still_wanted(*state, job)) continue;
        if (state->before_job) state->before_job(job.load);
        Result result = run_job(*state, job);
        if (!still_wanted(*state, job)) continue;
        {
            std::lock_guard lock(state->mutex);
            // Checked again under the mutex, because close() clears live before it takes the same
            // mutex. Either this check sees the closed editor, or the result is posted first and
            // close() removes it.
            if (!still_wanted(*state, job)) continue;
            state->result = std::move(result);
        }
        // Called after the mutex is released, so the woken owner does not have to wait for it in
        // poll_result. An exception is dropped because the result is already posted.
        if (state->notify) {
            try {
                state->notify();
            } catch (...) {
            }
        }
    }
}

NativeToolbarCustomization::Impl::Impl(Options options, TestHooks hooks)
    : state(std::make_shared<State>()), rules(initial_rules()) {
    state->path = std::move(options.path);
    state->notify = std::move(options.notify);
    state->before_job = std::move(hooks.before_job);
    state->save_read = std::move(hooks.save_read);
    // The thread starts last, since it reads the path and callbacks without a lock. It holds its
    // own share of the state and never refers to Impl.
    worker = start_thread("tl-toolbar-edit", [shared = state] {
        try {
            run_worker(shared);
        } catch (const std::exception& error) {
            write_stderr_line(std::string("toolbar editor: worker stopped (") + error.what() + ")");
        } catch (...) {
            write_stderr_line("toolbar editor: worker stopped (unknown exception)");
        }
    });
}

// False until the first load succeeds, and again while a job is outstanding or once the settings
// are marked not ok.
bool NativeToolbarCustomization::Impl::usable() const {
    return frame.panel_generation != 0 && flag_set(frame.alive) && !busy && settings.ok;
}

// Clears live first, so that a running job can no longer post, and only then empties both slots.
// Rules, default items, skin colour and the ticket, serial and revision counters survive for the
// next opening.
void NativeToolbarCustomization::Impl::close() {
    state->live.store(0);
    std::optional<Job> job;
    std::optional<Result> result;
    {
        std::lock_guard lock(state->mutex);
        job.swap(state->job);
        result.swap(state->result);
    }
    frame = NativePanelFrame{};
    settings = ToolbarSettings{};
    busy = false;
    status.clear();
}

// Refuses silently, leaving frame and status as they were. For a load, kind and value are not
// checked.
void NativeToolbarCustomization::Impl::submit(bool load, std::int32_t kind, std::uint32_t value) {
    if (frame.panel_generation == 0 || !flag_set(frame.alive) || busy ||
        request_serial == std::numeric_limits<std::uint64_t>::max() || !rules.editable) {
        return;
    }
    if (!load) {
        // The range test comes first and keeps the shift valid. With the mask 0x7F7, value 3 gives
        // 0xFE, whose lowest bit is 0, so the toggle is refused.
        if (kind == kToolbarToggleItem && (value > 10 || (rules.allowed_items >> value & 1u) == 0))
            return;
        if (kind == kToolbarSetColor && !rules.allow_color) return;
        if (kind == kToolbarSetLayout && !rules.allow_layout) return;
    }
    ++request_serial;
    Job job{frame.panel_generation, request_serial, load,     kind,       value,
            default_items,          rules,          settings, frame.alive};
    {
        std::lock_guard lock(state->mutex);
        state->job = std::move(job);
    }
    // Set before drawing, so that the new frame shows its editing items disabled. If draw() has
    // run out of revisions it closes the editor and takes the job back out; the worker then wakes
    // to an empty slot and waits again.
    busy = true;
    status = load ? kLoading : kSaving;
    draw();
    state->wake.notify_all();
}

NativeToolbarCustomization::NativeToolbarCustomization(Options options)
    : NativeToolbarCustomization(std::move(options), TestHooks{}) {}

NativeToolbarCustomization::NativeToolbarCustomization(Options options, TestHooks hooks)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(hooks))) {}

NativeToolbarCustomization::~NativeToolbarCustomization() {
    // Makes a running job unwanted before the join below, which waits for that job to return.
    impl_->close();
    {
        // Under the mutex, so that the store cannot fall between the worker's
        // check of the flag and its wait.
        std::lock_guard lock(impl_->state->mutex);
        impl_->state->stop.store(true);
    }
    impl_->state->wake.notify_all();
    if (impl_->worker.joinable()) impl_->worker.join();
}

void NativeToolbarCustomization::set_rules(ToolbarEditRules rules) {
    impl_->close();
    impl_->rules = std::move(rules);
}

void NativeToolbarCustomization::set_default_items(std::int32_t items) {
    if (items >= 0) impl_->default_items = items;
}

// Redraws only on a real change, because each draw raises the revision and makes events from the
// previous frame stale.
void NativeToolbarCustomization::set_skin_color(std::uint32_t color) {
    const bool changed = color != impl_->skin_color;
    impl_->skin_color = color;
    if (changed && impl_->frame.panel_generation != 0) impl_->draw();
}

// The previous opening is dropped even when the new one is refused.
void NativeToolbarCustomization::open(std::uint64_t ticket, SharedFlag alive, bool dark,
                                      std::int32_t x, std::int32_t y, double scale) {
    Impl& impl = *impl_;
    impl.close();
    if (!impl.rules.editable || ticket == 0 || ticket <= impl.last_ticket || !flag_set(alive) ||
        !UI::surface_scale_usable(scale)) {
        return;
    }
    impl.last_ticket = ticket;
    impl.frame.panel_generation = ticket;
    impl.frame.alive = std::move(alive);
    impl.frame.dark = dark;
    impl.frame.origin = {x, y};
    impl.frame.scale = scale;
    // Must precede submit: the worker discards a job whose ticket is not live.
    impl.state->live.store(ticket);
    impl.submit(true, kToolbarReset, 0);
}

void NativeToolbarCustomization::close() {
    impl_->close();
}

// Only answers that the panel should close; the owner does the closing. Events from another
// opening or an older revision get kNothing, so a click cannot land on an item that has since
// changed.
NativePanelAction NativeToolbarCustomization::handle_event(const NativePanelEvent& event) {
    Impl& impl = *impl_;
    NativePanelAction answer;
    if (impl.frame.panel_generation == 0 || event.panel_generation != impl.frame.panel_generation ||
        event.panel_revision != impl.frame.panel_revision || !flag_set(impl.frame.alive)) {
        return answer;
    }
    if (event.kind == NativePanelEvent::kCloseRequest) {
        answer.type = NativePanelAction::kClose;
        return answer;
    }
    if (event.kind == NativePanelEvent::kKey) {
        if (event.down && event.keysym == static_cast<std::uint32_t>(Keys::kEscape))
            answer.type = NativePanelAction::kClose;
        return answer;
    }
    if (event.kind != NativePanelEvent::kItemActivated || impl.busy) return answer;
    const auto id = static_cast<std::int64_t>(event.value);
    // The id must belong to an enabled item of the current frame, which keeps out ids that were
    // never drawn. The close button's id -1 passes this test but matches no branch below.
    bool found = false;
    for (const PanelItem& item : impl.frame.items) {
        if (item.id == id && item.enabled) found = true;
    }
    if (!found) return answer;
    if (id == static_cast<std::int64_t>(kReloadId)) {
        impl.submit(true, kToolbarReset, 0);
    } else if (id >= 100 && id <= 131) {
        // The id is 100 plus the item's code, so 107 toggles code 7.
        impl.submit(false, kToolbarToggleItem, static_cast<std::uint32_t>(id - 100));
    } else if (id == 200) {
        impl.submit(false, kToolbarSetColor, 0);
    } else if (id >= 201 && id <= 209) {
        // Swatch 201 is the first palette entry, so 203 picks accent_palette[2]; 200 above sends
        // 0, which stands for the skin's own colour.
        impl.submit(false, kToolbarSetColor, accent_palette[static_cast<std::size_t>(id - 201)]);
    } else if (id == 300 || id == 301) {
        impl.submit(false, kToolbarSetLayout, static_cast<std::uint32_t>(id - 300));
    } else if (id == 400) {
        impl.submit(false, kToolbarReset, 0);
    }
    return answer;
}

bool NativeToolbarCustomization::poll_result() {
    Impl& impl = *impl_;
    if (impl.frame.panel_generation == 0) return false;
    // The panel went away without a call to close(). True is returned because the frame is now
    // empty.
    if (!flag_set(impl.frame.alive)) {
        impl.close();
        return true;
    }
    std::optional<Impl::Result> result;
    {
        std::lock_guard lock(impl.state->mutex);
        result.swap(impl.state->result);
    }
    if (!result) return false;
    if (result->ticket != impl.frame.panel_generation || result->serial != impl.request_serial) {
        return false;
    }
    impl.busy = false;
    switch (result->status) {
        case ToolbarStoreStatus::stored:
            impl.settings = std::move(result->settings);
            impl.status.clear();
            if (!impl.settings.ok) impl.status = kReloadFailed;
            break;
        // The settings on screen no longer match their source, so ok is cleared: this disables
        // editing and makes draw() offer the reload item.
        case ToolbarStoreStatus::changed:
            impl.settings.ok = false;
            impl.status = kChanged;
            break;
        case ToolbarStoreStatus::cancelled:
            impl.status = kCancelled;
            break;
        // The earlier settings are kept, so after a failed save the user can try again at once,
        // while after a failed first load ok is still false.
        default:
            impl.status = result->load ? kLoadFailed : kSaveFailed;
            break;
    }
    impl.draw();
    return true;
}

// The reference stays on the same object, but its contents change with each draw or close.
const NativePanelFrame& NativeToolbarCustomization::frame() const {
    return impl_->frame;
}

bool NativeToolbarCustomization::busy() const {
    return impl_->busy;
}

bool NativeToolbarCustomization::active() const {
    return impl_->frame.panel_generation != 0 && flag_set(impl_->frame.alive);
}

}  // namespace Tesselink::Linux
