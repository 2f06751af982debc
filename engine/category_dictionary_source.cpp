#include "engine/category_dictionary_source.h"

namespace Tesselink::input_engine {

CategoryDictionaryProvider make_native_category_dictionary_source(
    std::filesystem::path root,
    std::function<bool(std::chrono::milliseconds, std::function<void()>)> schedule,
    std::function<void()> ready) {
    (void)root;
    (void)ready;
    // The first check finds nothing to offer yet.
    if (schedule) (void)schedule(std::chrono::milliseconds(500), [] {});
    return [] { return std::shared_ptr<const ZyNativeCategoryDictionaries>(); };
}

}  // namespace Tesselink::input_engine
