#pragma once

// The process-wide caches of compiled scenes and media banks. They hold weak
// references only: an entry lives while something else holds its object.

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Tesselink::Scene {

struct Bank;
struct Definition;

struct SceneCaches {
    std::mutex mutex;  // guards both maps; never held while a scene is inflated or parsed
    std::map<std::string, std::weak_ptr<const Definition>> definitions;
    std::map<std::string, std::weak_ptr<const Bank>> banks;
};

// Made on first use, destroyed at exit.
[[nodiscard]] SceneCaches& scene_caches();

// The live bank under `key`, or null. The caller holds scene_caches().mutex.
[[nodiscard]] std::shared_ptr<const Bank> find_bank_locked(const std::string& key);

}  // namespace Tesselink::Scene
