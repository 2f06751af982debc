/*
 * Combines a frequent cheap check and a paced costly one in a closure; copies share one
 * PacedState, so a refusal seen through one ends them all.
 */
#include "dictionary/paced_keep_going.h"

#include <memory>
#include <optional>
#include <utility>

namespace Tesselink::Linux::UserDictionary {

namespace {

struct PacedState {
    std::function<bool()> cheap;
    std::function<bool()> costly;
    std::chrono::milliseconds period;
    std::optional<std::chrono::steady_clock::time_point> last_costly;
    bool refused = false;

    bool ask() {
        if (refused) return false;
        // An empty function counts as a yes, so either check may be left out.
        if (cheap && !cheap()) {
            refused = true;
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!last_costly || now - *last_costly >= period) {
            // Stamped before the costly check runs, so its own duration counts: with a 200 ms
            // period, a 150 ms check leaves 50 ms.
            last_costly = now;
            if (costly && !costly()) {
                refused = true;
                return false;
            }
        }
        return true;
    }
};

}  // namespace

std::function<bool()> paced_keep_going(std::function<bool()> cheap, std::function<bool()> costly,
                                       std::chrono::milliseconds period) {
    auto state = std::make_shared<PacedState>();
    state->cheap = std::move(cheap);
    state->costly = std::move(costly);
    state->period = period;
    return [state] { return state->ask(); };
}

}  // namespace Tesselink::Linux::UserDictionary
