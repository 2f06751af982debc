#pragma once

#include <atomic>
#include <memory>
#include <type_traits>

namespace Tesselink::Linux {

// A liveness flag shared between the main thread and a backend, worker or skin-source
// thread: the owner stores false to withdraw (a menu or panel closed, a resource
// dropped, a receipt or selection motion withdrawn); the other side only loads it.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;
static_assert(std::is_same_v<SharedFlag::element_type, std::atomic<bool>> &&
                  std::atomic<bool>::is_always_lock_free,
              "a shared flag is read across threads without a lock");

[[nodiscard]] inline SharedFlag make_shared_flag(bool value) {
    return std::make_shared<std::atomic<bool>>(value);
}

// True when the flag exists and holds true.
[[nodiscard]] inline bool flag_set(const SharedFlag& flag) {
    return flag && flag->load();
}

}  // namespace Tesselink::Linux
