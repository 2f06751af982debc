/*
 * Builds the skin controller's implementation, connects it to the runtime, takes it down again and
 * forwards the public calls to it. The public constructor checks its inputs, creates Impl with its
 * menu and preparation worker, and then installs the runtime callbacks. Stopping runs once and in
 * order: keys are cut off first, then the menu and panels go, then queued backend events, then
 * motion, publications and the worker. The event queue is changed under a mutex, together with the
 * flag that marks the controller as stopped.
 */
#include "ui/native_host_skin_controller.h"

#include <stdexcept>
#include <utility>

#include "common/native_serial_worker.h"
#include "ui/native_host_skin_controller_impl.h"

namespace Tesselink::Linux {

NativeHostSkinController::Impl::Impl(Options given,
                                     std::shared_ptr<NativeHostSkinSource> skin_source,
                                     std::shared_ptr<NativeSkinWake> skin_wake,
                                     INativeHostControllerPort& runtime_port,
                                     INativeHostPanelPort& panel_port,
                                     HostSkinPublicationStore& store,
                                     NativeSkinBackendPort& backend_port)
    : options(std::move(given)),
      source(std::move(skin_source)),
      wake(std::move(skin_wake)),
      runtime(runtime_port),
      panel_target(panel_port),
      publications(store),
      backend(backend_port) {
    // Made in the body, when the members set above are ready for menu_ports() to use.
    menu = std::make_unique<NativeHostMenu>(menu_ports());
    worker = std::make_unique<NativeSkinPreparationWorker>(options.resource_policy, source,
                                                           options.motion_preparation);
}

// The callbacks hold a bare this, so they must be cleared before the object goes. hooks_installed
// tells stop whether there is anything to clear.
void NativeHostSkinController::Impl::install_runtime_hooks() {
    runtime.set_desktop_shortcut_callback(
        [this](HotkeyLogicalId id) { return desktop_shortcut(id); });
    runtime.set_key_filter([this](const KeyTransaction& key) { return filter_key(key); });
    runtime.set_motion_input_callback(
        [this](const SkinMotionInputEvent& input) { motion_input(input); });
    hooks_installed = true;
}

// Later calls return at once, so the destructor can follow an explicit stop.
void NativeHostSkinController::Impl::stop() {
    if (stop_started) return;
    stop_started = true;
    pending_panel.reset();
    pending_at_caret.reset();
    cancel_selection_motion();
    // Shortcuts and keys are cut off before the menu and panels close, so no key reaches them
    // halfway through. The motion callback stays until the event queue has been emptied.
    if (hooks_installed) {
        runtime.set_desktop_shortcut_callback({});
        runtime.set_key_filter({});
    }
    menu->close();
    panels.reset();
    std::deque<NativeSkinBackendEvent> dropped;
    {
        std::lock_guard lock(event_mutex);
        // Set under the same lock as the swap, so code that tests the flag while holding
        // event_mutex cannot queue an event behind it.
        stopped_flag.store(true);
        dropped.swap(events);
        event_bytes = 0;
    }
    // The events are destroyed after the lock is released, so their destructors do not run while
    // event_mutex is held.
    dropped.clear();
    if (hooks_installed) runtime.set_motion_input_callback({});
    hooks_installed = false;
    // Told that it is hidden while it still exists; it is released two steps further on.
    if (live_motion) live_motion->set_surface_visibility(false, false);
    invalidate_receipt();
    live_motion.reset();
    staged_motion.reset();
    if (adventure_worker) {
        // The destructor also comes through here, and an exception leaving a destructor would end
        // the program.
        try {
            adventure_worker->retire({}, {});
        } catch (...) {
            // The worker is released either way; nothing waits for its queue.
        }
        adventure_worker.reset();
    }
    // From here on a load yields null, which intent_matches answers with false.
    publications.store(nullptr);
    staged_publication.reset();
    previous_publication.reset();
    worker.reset();
}

NativeHostSkinController::NativeHostSkinController(Options options,
                                                   std::shared_ptr<NativeHostSkinSource> source,
                                                   std::shared_ptr<NativeSkinWake> wake,
                                                   INativeHostControllerPort& runtime,
                                                   INativeHostPanelPort& panel_target,
                                                   HostSkinPublicationStore& publications,
                                                   NativeSkinBackendPort& backend) {
    // The inputs are checked before anything is built, so a refused construction leaves the
    // runtime without hooks.
    if (options.stage_deadline_ms == 0 || options.presentation_deadline_ms == 0 ||
        options.retire_deadline_ms == 0) {
        throw std::invalid_argument(kSkinDeadlinesRequired);
    }
    // The order matters: source is tested for null before resource_admission() is called through
    // it.
    if (!source || !wake || !source->resource_admission()) {
        throw std::invalid_argument(kSkinControllerInputsRequired);
    }
    impl_ = std::make_unique<Impl>(std::move(options), std::move(source), std::move(wake), runtime,
                                   panel_target, publications, backend);
    // Last, once nothing can throw: a runtime must never keep a hook into a controller
    // that was not made.
    impl_->install_runtime_hooks();
}

NativeHostSkinController::~NativeHostSkinController() {
    if (impl_) impl_->stop();
}

void NativeHostSkinController::stop() {
    // impl_ is stopped but kept until destruction, so calls forwarded afterwards still reach an
    // object.
    impl_->stop();
}

void NativeHostSkinController::tick(std::uint64_t now) {
    impl_->tick(now);
}

std::optional<std::uint64_t> NativeHostSkinController::next_deadline() const {
    return impl_->next_deadline();
}

void NativeHostSkinController::update_input_frame(const NativeInputFrame& frame) {
    impl_->update_input_frame(frame);
}

void NativeHostSkinController::refresh_motion() {
    impl_->refresh_motion();
}

bool NativeHostSkinController::submit(const StampedHostIntent& intent,
                                      std::optional<NativePanelScreenPoint> point) {
    return impl_->submit(intent, point);
}

bool NativeHostSkinController::intent_matches(const StampedHostIntent& intent) const {
    // Loaded once, so the null test and the comparison look at the same publication even if the
    // store changes in between.
    const auto publication = impl_->publications.load();
    return publication && impl_->intent_matches(intent, *publication);
}

void NativeHostSkinController::cancel_selection_motion() {
    impl_->cancel_selection_motion();
}

bool NativeHostSkinController::accept_backend_event(NativeSkinBackendEvent event) {
    const bool accepted = impl_->accept_backend_event(std::move(event));
    // The event was moved into the call and is not handed back, so this flag is what records that
    // the backend is owed a retry.
    if (!accepted) impl_->backend_retry_owed.store(true);
    return accepted;
}

bool NativeHostSkinController::event(const NativeSkinBackendEvent& event, std::uint64_t now) {
    return impl_->event(event, now);
}

bool NativeHostSkinController::admit_intent(const StampedHostIntent& intent,
                                            bool allow_candidate) const {
    return impl_->admit_intent(intent, allow_candidate);
}

std::vector<UI::MenuEntry> NativeHostSkinController::main_menu_entries(
    const StampedHostIntent& intent) {
    return impl_->main_menu_entries(intent);
}

std::u16string NativeHostSkinController::shortcut_hint(std::wstring_view label) const {
    return impl_->shortcut_hint(label);
}

NativeHostMenu::MotionSnapshot NativeHostSkinController::motion_state() const {
    return impl_->motion_state();
}

void NativeHostSkinController::set_panel_ports(NativeHostPanels::Ports ports) {
    impl_->set_panel_ports(std::move(ports));
}

bool NativeHostSkinController::update_preferences(std::function<bool()> task) {
    return impl_->update_preferences(std::move(task));
}

void NativeHostSkinController::resume_revision_counter(std::uint64_t last) {
    impl_->revision_counter = last;
}

}  // namespace Tesselink::Linux
