// The journey: the time step, the walk and the monster's approach, the delays
// between fights, popups ageing, clouds and the visiting bird.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <string_view>

#include "adventure/content_values.h"
#include "adventure/game.h"
#include "adventure/game_impl.h"

namespace Tesselink::Adventure {
namespace {

using nlohmann::json;

// The longest time one call may cover; the rest is dropped, not carried over, so 5000 ms counts as
// 1000.
constexpr std::int32_t kMaxStepMs = 1000;
constexpr double kMarchTarget = 646;
// The boss stops 37.5 units earlier because render draws it 187.5 wide instead of 150, so both
// right edges end at 796.
constexpr double kBossMarchTarget = 608.5;
// Equals the 1200 units per 14000 ms at which render scrolls the ground, so a marching monster
// keeps pace with it.
constexpr double kMarchPerMs = 3.0 / 35.0;
constexpr std::int32_t kCloudLifeMs = 18000;
constexpr double kGroundPerMs = 136.0 / 1000.0;
constexpr double kBirdFleeEdge = 787;
constexpr double kBirdWidth = 30;

// The callback both ages the item and tells whether to drop it, so it must run once per item in a
// step.
template <typename T>
void age_and_expire(std::vector<T>& items, std::int32_t dt, auto&& expired) {
    std::erase_if(items, [&](T& item) { return expired(item, dt); });
}

}  // namespace

void Game::advance(std::int32_t dt_ms) {
    const auto self = hold();
    Impl& m = *impl_;
    if (!presented() || !m.progress.is_object()) return;
    if (dt_ms < 1 || window_hidden()) return;
    const std::int32_t dt = std::min(dt_ms, kMaxStepMs);
    // What the drawing showed before the step, so that a step which moves
    // nothing drawn asks for no repaint.
    const bool moving = m.battle.hit_flash_ms > 0 || !m.battle.attack_animations.empty() ||
                        !m.battle.popups.empty();
    // A full copy is needed because the ageing below changes the clouds in place.
    const std::vector<Cloud> clouds_before = m.journey.clouds;
    const std::int64_t played_before = m.journey.play_ms;
    const std::int32_t bird_clock_before = m.journey.bird_elapsed_ms;
    const std::string bird_before = m.journey.bird_phase;
    const double bird_x_before = m.journey.bird_x;
    const double bird_y_before = m.journey.bird_y;
    m.battle.hit_flash_ms = std::max(m.battle.hit_flash_ms - dt, 0);
    // This clock runs in every accepted step, while journey_clock_ms moves only with the walk.
    m.journey.play_ms += dt;

    std::int32_t step = 0;
    if (is_playing()) {
        // A negative budget lets the whole step count as walking. A positive one caps it: with 300
        // left and dt 500, the party walks 300 ms.
        step = m.journey.walk_budget_ms < 0 ? dt : std::min(m.journey.walk_budget_ms, dt);
        if (step > 0) {
            const std::int64_t from = m.journey.journey_clock_ms;
            m.journey.journey_clock_ms += step;
            // Gets the clock from before the step, after the member itself has moved on.
            rebuild_scenery(from);
        } else {
            step = 0;
        }
    }
    // The budget falls by dt even when is_playing is false. A negative budget is left alone, since
    // it marks an unlimited walk.
    if (m.journey.walk_budget_ms > 0)
        m.journey.walk_budget_ms = std::max(m.journey.walk_budget_ms - dt, 0);

    for (auto it = m.battle.attack_animations.begin(); it != m.battle.attack_animations.end();) {
        it->second.elapsed_ms += dt;
        // erase returns the iterator after the removed entry, so the loop goes on without touching
        // an invalid one.
        it = it->second.elapsed_ms >= it->second.duration_ms ? m.battle.attack_animations.erase(it)
                                                             : std::next(it);
    }
    age_and_expire(m.battle.popups, dt, [](Popup& p, std::int32_t d) {
        p.elapsed_ms += d;
        return p.elapsed_ms >= p.duration_ms;
    });

    bool changed = false;
    if (m.panels.notice_ms > 0) {
        m.panels.notice_ms -= dt;
        if (m.panels.notice_ms <= 0) {
            m.panels.notice_ms = 0;
            m.panels.notice.clear();
            changed = true;
        }
    }

    if (m.journey.action_delay_ms > 0) {
        m.journey.action_delay_ms -= dt;
        if (m.journey.action_delay_ms <= 0) {
            m.journey.action_delay_ms = 0;
            const std::int32_t pending = m.journey.pending_action;
            // Cleared before the action runs, so a respawn no longer keeps is_playing false.
            m.journey.pending_action = 0;
            if (pending == kRespawnPending) {
                spawn_monster();
            } else {
                // Any other pending action resumes the walk without a limit and draws a new wait
                // for the next monster.
                m.journey.walk_budget_ms = -1;
                m.journey.spawn_countdown_ms = random_between(8000, 18000);
            }
            changed = true;
        }
    } else if (!has_monster(m.battle.monster)) {
        // Counts dt rather than step, so the wait also runs down while the party stands.
        m.journey.spawn_countdown_ms -= dt;
        if (m.journey.spawn_countdown_ms <= 0) {
            spawn_monster();
            changed = true;
        }
    }

    // Comes after the spawns above, so a new monster that is already marching moves in the same
    // step. It advances only with walked time: 350 ms moves it 30 units.
    if (step > 0 && phase_of(m.battle.monster) == "marching") {
        const double target =
            json_true(json_member(m.battle.monster, "boss")) ? kBossMarchTarget : kMarchTarget;
        const double left =
            std::min(number_of(json_member(m.battle.monster, "left")) + step * kMarchPerMs, target);
        m.battle.monster["left"] = left;
        if (left >= target) {
            m.battle.monster["phase"] = "blocking";
            // With the budget at zero is_playing turns false, so the ground stops from the next
            // step on.
            m.journey.walk_budget_ms = 0;
            changed = true;
        }
    }

    // At this age cloud_opacity in the renderer has just reached zero, so a cloud is already
    // invisible when it is removed.
    age_and_expire(m.journey.clouds, dt, [](Cloud& c, std::int32_t d) {
        c.age_ms += d;
        return c.age_ms >= kCloudLifeMs;
    });
    // New clouds come after the ageing, so one is not aged in the step that makes it.
    m.journey.cloud_countdown_ms -= dt;
    if (m.journey.cloud_countdown_ms <= 0) {
        Cloud cloud;
        cloud.x = random_between(40, 1080);
        cloud.y = random_between(4, 18);
        m.journey.clouds.push_back(cloud);
        m.journey.cloud_countdown_ms = random_between(6000, 12000);
    }

    // Needs the walked step from above, because a perched bird is carried along with the ground.
    step_bird(dt, step);

    const bool drawn = changed || moving || step > 0 || clouds_moved(clouds_before) ||
                       m.journey.bird_phase != bird_before || m.journey.bird_x != bird_x_before ||
                       m.journey.bird_y != bird_y_before ||
                       sprites_turned(played_before, bird_clock_before);
    if (changed) {
        // Handling the event can close the game or change the generation; the Refresh of this step
        // is then dropped.
        const std::uint64_t generation = m.generation;
        emit(Event::Changed);
        if (m.closed || m.generation != generation) return;
    }
    if (!m.closed && drawn) emit(Event::Refresh);
}

// Cycles through empty, inbound, perched, fleeing and back to empty, with at most one change per
// call. All phases share bird_elapsed_ms, so a change that starts a timed phase resets it.
void Game::step_bird(std::int32_t dt, std::int32_t step) {
    Impl& m = *impl_;
    if (m.journey.bird_phase.empty()) {
        m.journey.bird_countdown_ms -= dt;
        if (m.journey.bird_countdown_ms > 0) return;
        const std::int32_t k = random_between(110, 260);
        // With k = 200 the bird lands at x 615 and starts its flight at 445.
        m.journey.bird_target_x = 815 - k;
        m.journey.bird_target_y = 8;
        m.journey.bird_start_x = m.journey.bird_target_x - 170;
        m.journey.bird_start_y = random_between(54, 98);
        m.journey.bird_arc = random_between(12, 28);
        m.journey.bird_flight_ms = random_between(1300, 2100);
        m.journey.bird_elapsed_ms = 0;
        m.journey.bird_x = m.journey.bird_start_x;
        m.journey.bird_y = m.journey.bird_start_y;
        m.journey.bird_phase = "inbound";
        return;
    }
    m.journey.bird_elapsed_ms += dt;
    if (m.journey.bird_phase == "perched") {
        m.journey.bird_x += step * kGroundPerMs;
        // The bird leaves when its perch time is up or when its right edge reaches 787, that is at
        // x 757.
        if (m.journey.bird_elapsed_ms < m.journey.bird_perch_ms &&
            m.journey.bird_x + kBirdWidth < kBirdFleeEdge)
            return;
        // Fleeing starts from where the ground has carried the bird, so it does not jump.
        m.journey.bird_start_x = m.journey.bird_x;
        m.journey.bird_start_y = m.journey.bird_y;
        m.journey.bird_target_x = m.journey.bird_x + random_between(170, 280);
        // bird_y is a height that render subtracts from the ground line, so adding to it sends the
        // bird upwards.
        m.journey.bird_target_y = m.journey.bird_y + random_between(80, 118);
        m.journey.bird_flight_ms = random_between(850, 1300);
        m.journey.bird_arc = random_between(32, 64);
        m.journey.bird_elapsed_ms = 0;
        m.journey.bird_phase = "fleeing";
        return;
    }
    // The lower bound of 1 keeps the division from being by zero. p may pass 1 and marks the end
    // of the flight, while t is capped so the bird stops at its target.
    const double p = static_cast<double>(m.journey.bird_elapsed_ms) /
                     static_cast<double>(std::max(m.journey.bird_flight_ms, 1));
    const double t = std::min(p, 1.0);
    // Fast at first, then slowing: halfway through the time, e is already 0.875.
    const double e = 1 - std::pow(1 - t, 3);
    m.journey.bird_x =
        m.journey.bird_start_x + (m.journey.bird_target_x - m.journey.bird_start_x) * e;
    // The sine term bends the path by up to bird_arc in mid-flight and vanishes at both ends, so
    // start and landing points stay put.
    m.journey.bird_y = m.journey.bird_start_y +
                       (m.journey.bird_target_y - m.journey.bird_start_y) * e +
                       std::sin(std::numbers::pi * t) * m.journey.bird_arc;
    if (p < 1) return;
    if (m.journey.bird_phase == "inbound") {
        m.journey.bird_phase = "perched";
        m.journey.bird_elapsed_ms = 0;
        m.journey.bird_perch_ms = random_between(6000, 12000);
    } else {
        m.journey.bird_phase.clear();
        m.journey.bird_countdown_ms = random_between(10000, 120000);
    }
}

const json& Game::monster() const {
    return impl_->battle.monster;
}
// Refers to the live list; advance may erase entries, so do not keep the reference or its elements
// across a step.
const std::vector<Game::Popup>& Game::popups() const {
    return impl_->battle.popups;
}
const std::vector<Game::Cloud>& Game::clouds() const {
    return impl_->journey.clouds;
}

}  // namespace Tesselink::Adventure
