#pragma once

#include <functional>

#include "engine/native_init_trad_input_publisher.h"
#include "engine/native_mode_resource_source.h"
#include "host/native_host_mode_port.h"
#include "host/native_host_runtime.h"

namespace Tesselink::Linux {

// The runtime's two mode services: the persistence of the live modes in the
// preferences file and the preparation of input-mode resources, both working on
// the serial worker. Loop thread only; it must outlive the runtime whose
// options it filled.
class HostModeServices {
public:
    // `post` queues a task on the serial worker. `saved` and `prepared` are
    // called on the worker after each finished save or preparation and must
    // only queue (they post "NATIVE_MODE_WAKE" and "NATIVE_MODE_RESOURCES").
    HostModeServices(const NativeModeResourcePaths& paths,
                     const std::function<bool(std::function<void()>)>& post,
                     std::function<void()> saved, std::function<void()> prepared);
    ~HostModeServices();
    HostModeServices(const HostModeServices&) = delete;
    HostModeServices& operator=(const HostModeServices&) = delete;

    // The mode resource request and the four save requests; a save that could
    // not be queued prints its "unavailable" line.
    void fill(NativeHostRuntime::Options& options);

    // Hands a finished preparation to the runtime, then settles the save
    // outcomes, printing a "failed" line for each save of the runtime's
    // newest request that did not reach the file.
    void apply_results(INativeHostModePort& runtime);

private:
    NativeInitTradInputPublisher persistence_;
    NativeModeResourceSource resources_;
};

}  // namespace Tesselink::Linux
