#pragma once

// Stand-in for the category dictionary source until the dictionary subsystem plugs in.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Tesselink::input_engine {

// One immutable set of category dictionaries the engine should load.
struct ZyNativeCategoryDictionaries {
    std::vector<std::string> paths;
};

using CategoryDictionaryProvider =
    std::function<std::shared_ptr<const ZyNativeCategoryDictionaries>()>;

// Creates the source over `root`, schedules its first check 500 ms later through
// `schedule`, and returns the function yielding the current mapping (possibly
// empty). `ready` is called from the scheduler's thread when a new mapping is ready.
[[nodiscard]] CategoryDictionaryProvider make_native_category_dictionary_source(
    std::filesystem::path root,
    std::function<bool(std::chrono::milliseconds, std::function<void()>)> schedule,
    std::function<void()> ready);

}  // namespace Tesselink::input_engine
