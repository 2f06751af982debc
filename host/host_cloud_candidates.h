#pragma once

#include <functional>
#include <memory>

#include "engine/native_cloud_candidates.h"
#include "host/native_cloud_driver.h"

namespace Tesselink::Linux {

// The runtime's cloud driver over the engine's cloud candidates. `make_query`
// runs on the loop thread when the first request starts; `wake` is called from
// the query's thread and must only queue. Loop thread only.
[[nodiscard]] std::unique_ptr<INativeCloudDriver> make_host_cloud_driver(
    NativeCloudCandidates::QueryFactory make_query, std::function<void()> wake);

}  // namespace Tesselink::Linux
