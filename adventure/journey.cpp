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

constexpr std::int32_t kMaxStepMs = 1000;
constexpr double kMarchTarget = 646;
constexpr double kBossMarchTarget = 608.5;
constexpr double kMarchPerMs = 3.0 / 35.0;
constexpr std::int32_t kCloudLifeMs = 18000;
constexpr double kGroundPerMs = 136.0 / 1000.0;
constexpr double kBirdFleeEdge = 787;
constexpr double kBirdWidth = 30;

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
    const bool moving = m.hit_flash_ms > 0 || !m.attack_animations.empty() || !m.popups.empty();
    const std::vector<Cloud> clouds_before = m.clouds;
    const std::int64_t played_before = m.play_ms;
    const std::int32_t bird_clock_before = m.bird_elapsed_ms;
    const std::string bird_before = m.bird_phase;
    const double bird_x_before = m.bird_x;
    const double bird_y_before = m.bird_y;
    m.hit_flash_ms = std::max(m.hit_flash_ms - dt, 0);
    m.play_ms += dt;

    std::int32_t step = 0;
    if (is_playing()) {
        step = m.walk_budget_ms < 0 ? dt : std::min(m.walk_budget_ms, dt);
        if (step > 0) {
            const std::int64_t from = m.journey_clock_ms;
            m.journey_clock_ms += step;
            rebuild_scenery(from);
        } else {
            step = 0;
        }
    }
    if (m.walk_budget_ms > 0) m.walk_budget_ms = std::max(m.walk_budget_ms - dt, 0);

    for (auto it = m.attack_animations.begin(); it != m.attack_animations.end();) {
        it->second.elapsed_ms += dt;
        it = it->second.elapsed_ms >= it->second.duration_ms ? m.attack_animations.erase(it)
                                                             : std::next(it);
    }
    age_and_expire(m.popups, dt, [](Popup& p, std::int32_t d) {
        p.elapsed_ms += d;
        return p.elapsed_ms >= p.duration_ms;
    });

    bool changed = false;
    if (m.notice_ms > 0) {
        m.notice_ms -= dt;
        if (m.notice_ms <= 0) {
            m.notice_ms = 0;
            m.notice.clear();
            changed = true;
        }
    }

    if (m.action_delay_ms > 0) {
        m.action_delay_ms -= dt;
        if (m.action_delay_ms <= 0) {
            m.action_delay_ms = 0;
            const std::int32_t pending = m.pending_action;
            m.pending_action = 0;
            if (pending == kRespawnPending) {
                spawn_monster();
            } else {
                m.walk_budget_ms = -1;
                m.spawn_countdown_ms = random_between(8000, 18000);
            }
            changed = true;
        }
    } else if (!has_monster(m.monster)) {
        m.spawn_countdown_ms -= dt;
        if (m.spawn_countdown_ms <= 0) {
            spawn_monster();
            changed = true;
        }
    }

    if (step > 0 && phase_of(m.monster) == "marching") {
        const double target =
            json_true(json_member(m.monster, "boss")) ? kBossMarchTarget : kMarchTarget;
        const double left =
            std::min(number_of(json_member(m.monster, "left")) + step * kMarchPerMs, target);
        m.monster["left"] = left;
        if (left >= target) {
            m.monster["phase"] = "blocking";
            m.walk_budget_ms = 0;
            changed = true;
        }
    }

    age_and_expire(m.clouds, dt, [](Cloud& c, std::int32_t d) {
        c.age_ms += d;
        return c.age_ms >= kCloudLifeMs;
    });
    m.cloud_countdown_ms -= dt;
    if (m.cloud_countdown_ms <= 0) {
        Cloud cloud;
        cloud.x = random_between(40, 1080);
        cloud.y = random_between(4, 18);
        m.clouds.push_back(cloud);
        m.cloud_countdown_ms = random_between(6000, 12000);
    }

    step_bird(dt, step);

    const bool drawn = changed || moving || step > 0 || clouds_moved(clouds_before) ||
                       m.bird_phase != bird_before || m.bird_x != bird_x_before ||
                       m.bird_y != bird_y_before ||
                       sprites_turned(played_before, bird_clock_before);
    if (changed) {
        const std::uint64_t generation = m.generation;
        emit(Event::Changed);
        if (m.closed || m.generation != generation) return;
    }
    if (!m.closed && drawn) emit(Event::Refresh);
}

void Game::step_bird(std::int32_t dt, std::int32_t step) {
    Impl& m = *impl_;
    if (m.bird_phase.empty()) {
        m.bird_countdown_ms -= dt;
        if (m.bird_countdown_ms > 0) return;
        const std::int32_t k = random_between(110, 260);
        m.bird_target_x = 815 - k;
        m.bird_target_y = 8;
        m.bird_start_x = m.bird_target_x - 170;
        m.bird_start_y = random_between(54, 98);
        m.bird_arc = random_between(12, 28);
        m.bird_flight_ms = random_between(1300, 2100);
        m.bird_elapsed_ms = 0;
        m.bird_x = m.bird_start_x;
        m.bird_y = m.bird_start_y;
        m.bird_phase = "inbound";
        return;
    }
    m.bird_elapsed_ms += dt;
    if (m.bird_phase == "perched") {
        m.bird_x += step * kGroundPerMs;
        if (m.bird_elapsed_ms < m.bird_perch_ms && m.bird_x + kBirdWidth < kBirdFleeEdge) return;
        m.bird_start_x = m.bird_x;
        m.bird_start_y = m.bird_y;
        m.bird_target_x = m.bird_x + random_between(170, 280);
        m.bird_target_y = m.bird_y + random_between(80, 118);
        m.bird_flight_ms = random_between(850, 1300);
        m.bird_arc = random_between(32, 64);
        m.bird_elapsed_ms = 0;
        m.bird_phase = "fleeing";
        return;
    }
    const double p =
        static_cast<double>(m.bird_elapsed_ms) / static_cast<double>(std::max(m.bird_flight_ms, 1));
    const double t = std::min(p, 1.0);
    const double e = 1 - std::pow(1 - t, 3);
    m.bird_x = m.bird_start_x + (m.bird_target_x - m.bird_start_x) * e;
    m.bird_y = m.bird_start_y + (m.bird_target_y - m.bird_start_y) * e +
               std::sin(std::numbers::pi * t) * m.bird_arc;
    if (p < 1) return;
    if (m.bird_phase == "inbound") {
        m.bird_phase = "perched";
        m.bird_elapsed_ms = 0;
        m.bird_perch_ms = random_between(6000, 12000);
    } else {
        m.bird_phase.clear();
        m.bird_countdown_ms = random_between(10000, 120000);
    }
}

const json& Game::monster() const {
    return impl_->monster;
}
const std::vector<Game::Popup>& Game::popups() const {
    return impl_->popups;
}
const std::vector<Game::Cloud>& Game::clouds() const {
    return impl_->clouds;
}

}  // namespace Tesselink::Adventure
