#pragma once

// A skin source whose preferences choose the default skin, written to `config`.
// Free of the test framework, so that the benchmarks start from the same source.

#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>

#include "skin/native_host_skin_source.h"
#include "skin/resource_admission.h"

namespace Tesselink::Linux::Testing {

inline std::shared_ptr<NativeHostSkinSource> default_skin_source(
    const std::filesystem::path& config, std::shared_ptr<NativeSkinWake> wake) {
    std::filesystem::create_directories(config.parent_path());
    std::ofstream(config) << "[Skin]\nSkinGUID=\n";
    NativeHostSkinSource::Options options;
    options.preferences_path = config.string();
    options.admission = std::make_shared<Skin::ResourceAdmission>(1u << 30);
    return std::make_shared<NativeHostSkinSource>(std::move(options), std::move(wake));
}

}  // namespace Tesselink::Linux::Testing
