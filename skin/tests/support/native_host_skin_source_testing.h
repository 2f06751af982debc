#pragma once

#include <atomic>
#include <functional>
#include <optional>

#include "skin/native_host_skin_source.h"

namespace Tesselink::Linux {

// Steps into a skin source from tests; compiled into the test binary only.
struct NativeHostSkinSourceTesting {
    // Runs on the capturing thread after the package was read, before the
    // capture checks that nothing it read changed.
    static void after_package_read(NativeHostSkinSource& source, std::function<void()> hook);
    // The desktop colour scheme as the portal would report it (empty: no
    // preference), and the watch thread marked as started.
    static void answer_portal(NativeHostSkinSource& source, std::optional<bool> dark);
    // Starts the watch-thread state without answering: captures then wait
    // for the portal.
    static void mark_watching(NativeHostSkinSource& source);
    // Runs on the watch thread before each package of a menu scan; set before
    // start_watching.
    static void before_menu_package(NativeHostSkinSource& source,
                                    std::function<void(const std::atomic<bool>& stop)> hook);
    // What the watch thread did with a change: published it at once, held it
    // for the spacing, or released what it held (published or not).
    enum class WatchStep { published, held, released };
    // Runs on the watch thread after each such step; set before start_watching.
    static void after_watch_step(NativeHostSkinSource& source, std::function<void(WatchStep)> hook);
    // A colour-scheme report, as the watch thread's portal makes it.
    static void report_colour_scheme(NativeHostSkinSource& source, std::optional<bool> dark);
};

}  // namespace Tesselink::Linux
