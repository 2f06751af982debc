/*
 * Lets tests set hooks and state inside a skin source through its private implementation. The
 * hooks are stored without taking source_mutex, so they must be set while no other thread can read
 * them; the portal state is changed under that mutex.
 */
#include "skin/tests/support/native_host_skin_source_testing.h"

#include <mutex>
#include <utility>

#include "skin/native_host_skin_source_impl.h"

namespace Tesselink::Linux {

void NativeHostSkinSourceTesting::after_package_read(NativeHostSkinSource& source,
                                                     std::function<void()> hook) {
    source.impl_->after_package_read = std::move(hook);
}

void NativeHostSkinSourceTesting::answer_portal(NativeHostSkinSource& source,
                                                std::optional<bool> dark) {
    auto& impl = *source.impl_;
    {
        // One lock covers all three fields, so a thread holding the mutex never sees the answer
        // marked as given without its value.
        std::lock_guard lock(impl.source_mutex);
        impl.watching = true;
        impl.portal_dark = dark;
        impl.portal_answered = true;
    }
    // Notifies after the lock is released, so that a woken thread can take the mutex at once.
    impl.portal_changed.notify_all();
}

void NativeHostSkinSourceTesting::mark_watching(NativeHostSkinSource& source) {
    std::lock_guard lock(source.impl_->source_mutex);
    source.impl_->watching = true;
}

void NativeHostSkinSourceTesting::before_menu_package(
    NativeHostSkinSource& source, std::function<void(const std::atomic<bool>& stop)> hook) {
    source.impl_->before_menu_package = std::move(hook);
}

void NativeHostSkinSourceTesting::after_watch_step(NativeHostSkinSource& source,
                                                   std::function<void(WatchStep)> hook) {
    using Step = NativeHostSkinSource::Impl::WatchStep;
    // Translates the private step type into the public one. The wrapper itself is never empty, so
    // an empty hook would throw std::bad_function_call when a step is reported.
    source.impl_->after_watch_step = [hook = std::move(hook)](Step step) {
        hook(step == Step::published ? WatchStep::published
             : step == Step::held    ? WatchStep::held
                                     : WatchStep::released);
    };
}

void NativeHostSkinSourceTesting::report_colour_scheme(NativeHostSkinSource& source,
                                                       std::optional<bool> dark) {
    source.impl_->report_colour_scheme(dark);
}

}  // namespace Tesselink::Linux
