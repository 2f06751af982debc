// The journey's scenery: random rows of sprites per track and phase, laid out
// again whenever a phase enters a new cycle of the journey clock.

#include <cmath>
#include <limits>
#include <string>

#include "adventure/content_values.h"
#include "adventure/game.h"
#include "adventure/game_impl.h"

namespace Tesselink::Adventure {
namespace {

using nlohmann::json;

// Fills the journey's scenery with randomly placed sprites, one strip for each phase of each
// track. A rebuild clears the list if the clock it is given is negative, then sends the map's back
// and front tracks through the same layout routine. That routine compares the cycle at the given
// clock with the cycle at the current journey clock and replaces only strips whose cycle changed,
// so the journey clock must already hold the new time.
constexpr std::int32_t kBackLayer = 2;
constexpr std::int32_t kFrontLayer = 7;
constexpr double kStageTop = 103;
constexpr double kGroundLine = 272;

double number_or(const json& value, double fallback) {
    return value.is_number() ? value.get<double>() : fallback;
}

// json_int64, with values outside 32 bits counting as 0.
std::int32_t int32_of(const json& value) {
    const std::int64_t n = json_int64(value);
    if (n < std::numeric_limits<std::int32_t>::min() ||
        n > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(n);
}

// A number without fraction within 32 bits, else 0.
std::int32_t whole32_or_zero(const json& value) {
    if (!value.is_number()) return 0;
    // 2.5 counts as 0, not 2, and the finite and range tests keep the cast defined.
    const double x = value.get<double>();
    if (!std::isfinite(x) || std::trunc(x) != x) return 0;
    if (x < std::numeric_limits<std::int32_t>::min() ||
        x > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(x);
}

// Uses floor, not truncation, so the time before a delayed phase starts is a cycle of its own:
// with delay -4000 and period 10000, clock 0 gives -1 and clock 4000 gives 0.
double cycle(std::int64_t clock, double delay, double period) {
    return std::floor((static_cast<double>(clock) + delay) / period);
}

}  // namespace

void Game::rebuild_scenery(std::int64_t from) {
    if (from < 0) impl_->journey.scenery = json::array();
    const json& map = json_object(json_member(impl_->content, "map"));
    lay_out_strips(json_array(json_member(map, "backTracks")), kBackLayer, from);
    lay_out_strips(json_array(json_member(map, "frontTracks")), kFrontLayer, from);
}

void Game::lay_out_strips(const json& tracks, std::int32_t layer, std::int64_t from) {
    Impl& m = *impl_;
    const json& sizes = json_member(m.content, "assetSizes");
    const json none;
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        const json& track = json_object(tracks[k]);
        const json& layout = json_object(json_member(track, "layout"));
        const json& assets = json_array(json_member(track, "assets"));
        const json& duration = json_member(track, "duration");
        const double period = duration.is_number() ? 1000 * duration.get<double>() : 0;
        const json& phase_b = json_member(track, "phaseBDelay");
        const double delays[2] = {0, phase_b.is_number() ? -1000 * phase_b.get<double>() : -0.0};
        for (std::int32_t phase = 0; phase < 2; ++phase) {
            const double delay = delays[phase];
            // With period 10000, going from 9990 to 10010 lays out the first phase again, while a
            // phase with delay -4000 stays in cycle 0 and keeps its sprites. A negative from skips
            // the comparison, so no strip is passed over.
            if (from >= 0 &&
                cycle(from, delay, period) == cycle(m.journey.journey_clock_ms, delay, period))
                continue;
            // The track index starts again at 0 for each layer, so the key needs the layer to stay
            // unique.
            const std::string key =
                fill_template_number(fill_template_number(fill_template_number("%1-%2-%3", layer),
                                                          static_cast<std::int32_t>(k)),
                                     phase);
            json kept = json::array();
            for (json& record : m.journey.scenery)
                if (json_string(json_member(record, "strip")) != key)
                    kept.push_back(std::move(record));
            m.journey.scenery = std::move(kept);

            double x = number_or(json_member(layout, "startX"), 0);
            const std::int32_t n = random_between(int32_of(json_member(layout, "countMin")),
                                                  int32_of(json_member(layout, "countMax")));
            // The count is only an upper limit, since the strip can run out of room first. The
            // assets test keeps last from being -1.
            for (std::int32_t placed = 0; placed < n && !assets.empty(); ++placed) {
                const std::int32_t last = static_cast<std::int32_t>(assets.size()) - 1;
                const json& entry =
                    json_object(assets[static_cast<std::size_t>(random_between(0, last))]);
                const std::string sprite = json_string(json_member(entry, "sprite"));
                const json& size = json_member(sizes, sprite);
                const json& w = size.is_array() && size.size() == 2 ? size[0] : none;
                const json& h = size.is_array() && size.size() == 2 ? size[1] : none;
                const double scale = random_real(number_or(json_member(layout, "scaleMin"), 1),
                                                 number_or(json_member(layout, "scaleMax"), 1));
                const std::int32_t gap =
                    random_between(whole32_or_zero(json_member(layout, "gapMin")),
                                   whole32_or_zero(json_member(layout, "gapMax")));
                const double left = x + gap;
                const double width = number_or(json_member(entry, "width"), 0);
                // Keeps the sprite's proportions: 200 by 100 drawn at width 80 is 40 high. The
                // test below keeps a missing or zero width out of the division.
                double height = number_or(h, 0) * width;
                if (w.is_number() && w.get<double>() > 1) height /= w.get<double>();
                const double drawn_width = scale * width;
                const double next =
                    left + drawn_width + number_or(json_member(layout, "spacingAfter"), 0);
                // The spacing after the sprite counts towards the limit as well. The first sprite
                // that doesn't fit ends the strip; no narrower one is tried.
                if (next > number_or(json_member(layout, "maxX"), 0)) break;
                const json& top = json_member(entry, "top");
                double rx = left;
                double ry = kGroundLine - scale * height;
                // Entries with a top scale around their bottom centre: top 10, height 40 and scale
                // 0.5 give y = 103 + 10 + 40 - 20 = 133, so the bottom stays at 153 at any scale.
                // Others stand on the ground line and scale from their left edge.
                if (entry.contains("top")) {
                    rx = left + (width - drawn_width) * 0.5;
                    ry = kStageTop + number_or(top, 0) + height - scale * height;
                }
                m.journey.scenery.push_back(json{{"strip", key},
                                                 {"asset", sprite},
                                                 {"x", rx},
                                                 {"y", ry},
                                                 {"width", drawn_width},
                                                 {"height", scale * height},
                                                 {"period", period},
                                                 {"delay", delay},
                                                 {"z", layer}});
                x = next;
            }
        }
    }
}

}  // namespace Tesselink::Adventure
