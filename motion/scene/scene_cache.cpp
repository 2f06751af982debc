/*
 * Hands out one lazily built cache object and promotes weak bank entries, an expired one reading
 * as missing.
 */
#include "motion/scene/scene_cache.h"

namespace Tesselink::Scene {

SceneCaches& scene_caches() {
    static SceneCaches caches;
    return caches;
}

std::shared_ptr<const Bank> find_bank_locked(const std::string& key) {
    auto& banks = scene_caches().banks;
    const auto found = banks.find(key);
    return found == banks.end() ? nullptr : found->second.lock();
}

}  // namespace Tesselink::Scene
