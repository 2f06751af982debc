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
        std::lock_guard lock(impl.source_mutex);
        impl.watching = true;
        impl.portal_dark = dark;
        impl.portal_answered = true;
    }
    impl.portal_changed.notify_all();
}

void NativeHostSkinSourceTesting::mark_watching(NativeHostSkinSource& source) {
    std::lock_guard lock(source.impl_->source_mutex);
    source.impl_->watching = true;
}

}  // namespace Tesselink::Linux
