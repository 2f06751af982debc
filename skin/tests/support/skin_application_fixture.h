#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "skin/native_skin_application.h"

namespace Tesselink::Skin::Fixtures {

// A generation handle for records that only compare it: it points at an object
// of its own and is never dereferenced.
inline std::shared_ptr<const Linux::PreparedNativeSkinGeneration> generation_handle() {
    auto holder = std::make_shared<long>(0);
    const auto* address =
        reinterpret_cast<const Linux::PreparedNativeSkinGeneration*>(holder.get());
    return {holder, address};
}

// An application the controller would report after both surfaces showed the
// generation: complete() holds.
inline Linux::NativeSkinApplication complete_application(std::string actual_guid,
                                                         std::string actual_hash) {
    static const char kLabel[] = "surface";
    static int handle = 0;
    Linux::NativeSkinApplication application;
    application.generation = generation_handle();
    application.skin_digest = actual_hash;
    std::uint64_t n = 10;
    for (auto* role : {&application.candidate, &application.toolbar}) {
        role->display_identity = {"output", 1.0, n + 1, n + 2, 32};
        role->expected_surface = {{n, n + 1, n + 2}, 7};
        auto& presented = role->presented;
        presented.key = {n, n + 1, n + 2};
        presented.key_byte = 7;
        presented.handle = &handle;
        presented.owner = application.generation.get();
        presented.first_pair = {1, 0};
        presented.second_pair = {0, 1};
        presented.revision = Linux::NativeRevision::initial();
        presented.label = kLabel;
        n += 10;
    }
    application.actual_guid = std::move(actual_guid);
    application.actual_hash = std::move(actual_hash);
    application.shown = std::make_shared<std::atomic<bool>>(true);
    application.capture_token = std::make_shared<std::atomic<bool>>(true);
    return application;
}

}  // namespace Tesselink::Skin::Fixtures
