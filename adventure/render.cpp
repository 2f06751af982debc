// How the game draws itself: the scene document of the actor layer (the party,
// the monster, the bird, hit texts, damage digits and drop icons) and of the
// scenery layer (ground tiles, scenery strips and clouds), which the host turns
// into a scene frame and paints like any native scene.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "adventure/content_values.h"
#include "adventure/game.h"
#include "adventure/game_impl.h"
#include "motion/scene/scene_definition.h"

namespace Tesselink::Adventure {
namespace {

using nlohmann::json;

constexpr double kSceneWidth = 1200;
constexpr double kSceneHeight = 360;
// The line the feet stand on: party and monster sprites are placed so that their bottom edge is at
// 244.
constexpr double kStandLine = 244;
// The bottom of the ground tiles (103 + 169) and the fixed line of vertical scaling. Popup and
// bird heights are measured upwards from it.
constexpr double kGroundLine = 272;
constexpr double kGroundTop = 103;
constexpr double kMinWideWidth = 360;
constexpr double kMaxWideWidth = 16000;
// Keeps sprite clocks below 10^9. party_sprites and sprites_turned must wrap alike, or their
// clocks could not be compared.
constexpr std::int64_t kClockWrap = 1000000000;
// Must match the lifetime used in the journey's step, or clouds would vanish before fading out or
// linger unseen.
constexpr double kCloudLifeMs = 18000;
constexpr double kCloudFadeMs = 2160;
constexpr double kCloudOpacity = 0.9;
constexpr const char* kDodgeWord = "闪避";

double number_or(const json& value, double fallback) {
    if (!value.is_number()) return fallback;
    const double x = value.get<double>();
    // NaN and infinities also give the fallback, so broken content cannot spread them into the
    // node values.
    return std::isfinite(x) ? x : fallback;
}

bool has_frames(const json& durations) {
    // A single duration is a still picture; it takes two to make an animation.
    return (durations.is_array() || durations.is_object()) && durations.size() >= 2;
}

// The UTF-8 sequences of `text`, one character each; a stray byte stands alone.
std::vector<std::string> characters_of(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length. A continuation byte, 0x80 to 0xBF, falls through to 1,
        // which also keeps the loop moving on malformed text.
        std::size_t n = lead < 0x80    ? 1
                        : lead >= 0xF0 ? 4
                        : lead >= 0xE0 ? 3
                        : lead >= 0xC0 ? 2
                                       : 1;
        // A sequence cut off at the end of the text takes only the bytes that are left.
        n = std::min(n, text.size() - i);
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

// Appends the nodes of one layer; holds the viewport of the call.
class NodeBuilder {
public:
    NodeBuilder(const Game& game, bool animate, double scale, double centre, double offset,
                double width, double shake)
        : game_(game),
          animate_(animate),
          scale_(scale),
          centre_(centre),
          offset_(offset),
          width_(width),
          shake_(shake) {}

    void add_image(const std::string& asset, std::int32_t z, const std::string& actor,
                   std::int64_t clock_ms, double x, double y, double w, double h, double opacity) {
        // Without animation the clock is 0, so the picture does not change with time. An asset
        // that yields no URL adds no node.
        const std::string url = game_.asset_frame_url(asset, animate_ ? clock_ms : 0);
        if (url.empty()) return;
        bool animated = false;
        if (animate_) {
            const json& assets = json_object(json_member(game_.content(), "assets"));
            const auto it = assets.find(asset);
            // The assets entry holds the asset's index in the scene, whose durations tell whether
            // it moves; -1 stands for an unknown asset.
            const std::int32_t index = it == assets.end() ? -1 : json_whole32_or(*it, -1);
            animated =
                has_frames(json_member(Scene::json_element(game_.scene(), index), "durationsMs"));
        }
        nodes_.push_back(json{{"kind", "image"},
                              {"actor", actor},
                              {"z", z},
                              {"source", url},
                              {"animated", animated},
                              {"values", values(x, y, w, h, opacity, shake_)}});
    }

    // Texts pass a shake of 0, so they hold still while the images around them shake.
    void add_text(const std::string& text, const std::string& actor, double x, double y,
                  double opacity) {
        nodes_.push_back(json{{"kind", "text"},
                              {"actor", actor},
                              {"text", text},
                              {"z", 8},
                              {"font",
                               {{"size", 36},
                                {"color", "#5C848C"},
                                {"family", ""},
                                {"weight", 400},
                                {"align", "left"}}},
                              {"values", values(x, y, 100, 50, opacity, 0)}});
    }

    // Moves the nodes out, so call it once, after the last add.
    json take() { return std::move(nodes_); }

private:
    json values(double x, double y, double w, double h, double opacity, double shake) const {
        // Scaling keeps the centre column and the ground line in place. At scale 0.5, centre 600
        // and no offset or shake, x 100 becomes 350 and y 172 becomes 222.
        const double tx = (x + offset_ - centre_) * scale_ + centre_ + shake;
        const double ty = (y - kGroundLine) * scale_ + kGroundLine;
        // The order of the array is fixed by position. Width and height go in unscaled, because
        // the scale is passed beside them.
        return json::array(
            {w, h, scale_, 0.0, 0.0, scale_, tx, ty, opacity, 0.0, 0.0, width_, kSceneHeight});
    }

    const Game& game_;
    bool animate_;
    double scale_;
    double centre_;
    double offset_;
    double width_;
    double shake_;
    json nodes_ = json::array();
};

// The party's sprites as add_party picks them, each with its clock.
template <typename Visit>
void party_sprites(const Game& game, const auto& m, bool animate, Visit&& visit) {
    // The order matters: the position in this list is also the index of the character's slot in
    // add_party.
    static constexpr const char* kParty[] = {"rabbitTraveler", "bearCompanion", "pigCompanion"};
    const json& deployment = json_member(m.progress, "companionDeployment");
    const bool playing = game.is_playing();
    for (std::size_t i = 0; i < std::size(kParty); ++i) {
        const std::string id = kParty[i];
        // The traveler is always shown. A missing companion is skipped without closing the gap, so
        // the pig keeps slot 2 when the bear is away.
        if (i > 0 && !json_true(json_member(deployment, id))) continue;
        const json& ch = json_member(json_member(m.content, "characters"), id);
        const auto attack = m.battle.attack_animations.find(id);
        const bool attacking = attack != m.battle.attack_animations.end();
        // An attack wins over walking, and without animation everyone stands.
        const char* pose = !animate ? "stand" : attacking ? "attack" : playing ? "walk" : "stand";
        // An attack runs on its own clock from its start; the other poses share the play clock.
        const std::int64_t clock =
            attacking ? attack->second.elapsed_ms : m.journey.play_ms % kClockWrap;
        visit(i, id, ch, json_string(json_member(json_member(ch, "sprites"), pose)), clock,
              attacking);
    }
}

// Names the asset only; which frame shows is decided by the clock given to asset_frame_url.
const char* monster_sprite(const json& monster) {
    return json_true(json_member(monster, "boss")) ? "monsters/slime/boss.png"
                                                   : "monsters/slime/idle-0001.png";
}

const char* bird_sprite(const std::string& phase) {
    return phase == "perched" ? "wildlife/bird/stand-0001.png" : "wildlife/bird/fly-0001.png";
}

void add_popups(const Game& game, const auto& m, NodeBuilder& out) {
    // A popup counts as a dodge only by its text, so it must carry exactly what game.text returns
    // for this word; otherwise it would be drawn as digit images.
    const std::string dodge = game.text(kDodgeWord);
    for (std::size_t k = 0; k < m.battle.popups.size(); ++k) {
        const Game::Popup& popup = m.battle.popups[k];
        const auto index = static_cast<std::int32_t>(k);
        // Runs from 0 towards 1 over the popup's life; the lower bound of 1 avoids a division by
        // zero.
        const double p = static_cast<double>(popup.elapsed_ms) /
                         static_cast<double>(std::max(popup.duration_ms, 1));
        const double x = popup.x + popup.dx * p;
        // Smaller y is higher. The quarter sine rises quickly and then slows: at half time the
        // popup has covered about 71% of its rise.
        const double y = kGroundLine - popup.y - std::sin(p * std::numbers::pi / 2) * popup.rise;
        // Fully visible for the first three quarters, then fading evenly: at p = 0.9 the opacity
        // is 0.4.
        const double opacity = std::min((1 - p) * 4, 1.0);
        if (!popup.image.empty()) {
            out.add_image(popup.image, 8, fill_template_number("drop%1", index), 0, x, y, 48, 48,
                          opacity);
        } else if (popup.text == dodge) {
            out.add_text(popup.text, fill_template_number("dodge%1", index), x, y, opacity);
        } else {
            const double w = popup.critical ? 34 : 28;
            const double h = popup.critical ? 48 : 40;
            const auto digits = characters_of(popup.text);
            // Filled in two passes, first the popup's index here, then the digit's in the loop, so
            // the first digit of popup 2 becomes damage2-0.
            const std::string id = fill_template_number("damage%1-%2", index);
            for (std::size_t i = 0; i < digits.size(); ++i) {
                // Digits are set 24 units apart but drawn 28 or 34 wide, so neighbours overlap a
                // little.
                out.add_image("ui/damage-digits/" + digits[i] + ".png", 8,
                              fill_template_number(id, static_cast<std::int32_t>(i)), 0,
                              x + 24 * static_cast<double>(i), y, w, h, opacity);
            }
        }
    }
}

void add_party(const Game& game, const auto& m, bool animate, NodeBuilder& out) {
    const json& slots = json_array(json_member(m.content, "slots"));
    party_sprites(game, m, animate,
                  [&](std::size_t i, const std::string& id, const json& ch,
                      const std::string& sprite, std::int64_t clock, bool) {
                      // Static, because slot is a reference and needs an object to bind to when
                      // the content lists fewer slots than characters. Such a character gets scale
                      // 1 and left 0.
                      static const json kNoSlot;
                      const json& slot = i < slots.size() ? slots[i] : kNoSlot;
                      const double scale = number_or(json_member(slot, "scale"), 1);
                      const json& size = json_member(ch, "size");
                      const double w = number_or(json_member(size, "width"), 0) * scale;
                      const double h = number_or(json_member(size, "height"), 0) * scale;
                      // Subtracting the scaled height keeps the feet on the stand line at any
                      // size.
                      out.add_image(sprite, 5, id, clock, number_or(json_member(slot, "left"), 0),
                                    kStandLine - h, w, h, 1);
                  });
}

void add_actors(const Game& game, const auto& m, bool animate, NodeBuilder& out) {
    add_party(game, m, animate, out);
    if (has_monster(m.battle.monster)) {
        const bool boss = json_true(json_member(m.battle.monster, "boss"));
        const double size = boss ? 187.5 : 150;
        // The two tops put both sizes on the stand line: 56.5 + 187.5 and 94 + 150 are both 244.
        out.add_image(
            monster_sprite(m.battle.monster), 5, "monster", m.journey.play_ms % kClockWrap,
            number_or(json_member(m.battle.monster, "left"), 0), boss ? 56.5 : 94, size, size, 1);
    }
    if (!m.journey.bird_phase.empty()) {
        // bird_y is the height of the picture's lower edge above the ground line, hence the extra
        // 60 for the sprite's own height.
        out.add_image(bird_sprite(m.journey.bird_phase), 4, "wild-bird", m.journey.bird_elapsed_ms,
                      m.journey.bird_x, kGroundLine - m.journey.bird_y - 60, 60, 60, 1);
    }
    add_popups(game, m, out);
}

// Where and how clearly a cloud shows: its drift of 120 units over its life
// and its fade in and out.
double cloud_x(const Game::Cloud& c) {
    return c.x + static_cast<double>(c.age_ms) * 120 / kCloudLifeMs;
}
double cloud_opacity(const Game::Cloud& c) {
    const auto age = static_cast<double>(c.age_ms);
    // The smallest of the three wins: the ceiling, the fade out and the fade in. At 1080 ms the
    // opacity is 0.45; it holds 0.9 from 2160 to 15840 ms.
    return std::min({kCloudOpacity, (kCloudLifeMs - age) / kCloudFadeMs * kCloudOpacity,
                     age / kCloudFadeMs * kCloudOpacity});
}

void add_scenery(const auto& m, bool wide, double width, double offset, NodeBuilder& out) {
    const json& map = json_member(m.content, "map");
    const auto clock = static_cast<double>(m.journey.journey_clock_ms);
    // Goes from 0 to one tile width in 14000 ms and starts over; the tiles are alike, so the jump
    // back does not show.
    const double scroll = std::fmod(clock, 14000) / 14000 * kSceneWidth;
    const std::string ground = json_string(json_member(json_member(map, "middleLayer"), "sprite"));
    const auto tiles = static_cast<std::int32_t>(std::ceil(width / kSceneWidth));
    // The narrow view needs two tiles: at scroll 300 they start at -900 and 300 and cover 0 to
    // 1200. The wide view adds tiles on both sides, so a width of 2000 runs from -2 to 3.
    for (std::int32_t i = wide ? -tiles : 0; i <= (wide ? tiles + 1 : 1); ++i) {
        out.add_image(ground, 4, fill_template_number("ground%1", i), 0,
                      i * kSceneWidth - kSceneWidth + scroll, kGroundTop, kSceneWidth, 169, 1);
    }

    const json& strips = json_array(m.journey.scenery);
    const auto copies = static_cast<std::int32_t>(std::ceil(width / (2 * kSceneWidth)));
    for (std::size_t s = 0; s < strips.size(); ++s) {
        const json& strip = strips[s];
        const double given = number_or(json_member(strip, "period"), 1);
        // Anything up to 1 becomes 1, so the division and fmod below never see zero.
        const double period = given > 1 ? given : 1;
        const double delay = number_or(json_member(strip, "delay"), 0);
        // A strip travels from -1200 to 1200 once per period. With period 28000, delay 7000 and
        // clock 0 it stands at -600; that period also matches the ground's speed.
        const double phase =
            std::fmod(delay + clock, period) / period * 2 * kSceneWidth - kSceneWidth;
        const double base = number_or(json_member(strip, "x"), 0) + phase;
        const double w = number_or(json_member(strip, "width"), 0);
        const std::string id = fill_template_number("land%1-%2", static_cast<std::int32_t>(s));
        // Copies lie one full travel of 2400 units apart, so in the wide view another copy follows
        // where one leaves.
        for (std::int32_t o = wide ? -copies : 0; o <= (wide ? copies : 0); ++o) {
            const double x = o * 2 * kSceneWidth + base;
            // Drops copies wholly outside the view. The offset alone is enough here because the
            // wide view is drawn at scale 1. Skipped copies do not renumber the rest, as each id
            // carries its own copy number.
            if (wide && (offset + x + w < 0 || offset + x > width)) continue;
            out.add_image(json_string(json_member(strip, "asset")),
                          json_whole32_or(json_member(strip, "z"), 0), fill_template_number(id, o),
                          0, x, number_or(json_member(strip, "y"), 0), w,
                          number_or(json_member(strip, "height"), 0), 1);
        }
    }

    const std::string cloud = json_string(json_member(json_member(map, "cloudLayer"), "sprite"));
    for (std::size_t k = 0; k < m.journey.clouds.size(); ++k) {
        const Game::Cloud& c = m.journey.clouds[k];
        out.add_image(cloud, 1, fill_template_number("cloud%1", static_cast<std::int32_t>(k)), 0,
                      cloud_x(c), kGroundTop + c.y, 91, 36, cloud_opacity(c));
    }
}

}  // namespace

bool Game::clouds_moved(const std::vector<Cloud>& before) const {
    // A cloud drifts two units (a pixel of the toolbar's scene) in 300 ms: it
    // counts as moved once it has crossed two units or a 16th of opacity, not
    // on every step's sliver. What is drawn then is exact again.
    const auto mark = [](const Cloud& c) {
        // Two marks differ only when the cloud has crossed into another two-unit column or opacity
        // level.
        return std::pair{std::floor(cloud_x(c) / 2), std::round(cloud_opacity(c) * 16)};
    };
    const std::vector<Cloud>& now = impl_->journey.clouds;
    if (before.size() != now.size()) return true;
    for (std::size_t i = 0; i < now.size(); ++i) {
        // The starting x and y are compared too, since one cloud may expire and another appear in
        // the same step, leaving the count unchanged.
        if (before[i].x != now[i].x || before[i].y != now[i].y || mark(before[i]) != mark(now[i]))
            return true;
    }
    return false;
}

// Takes the clocks from before the step and reports whether some sprite now shows another frame,
// judged by its URL.
bool Game::sprites_turned(std::int64_t play_ms, std::int32_t bird_ms) const {
    const Impl& m = *impl_;
    const auto turned = [&](const std::string& asset, std::int64_t before, std::int64_t now) {
        // Equal clocks are settled first, which saves building two URLs.
        return before != now && asset_frame_url(asset, before) != asset_frame_url(asset, now);
    };
    // Wrapped just as party_sprites wraps its clock, so the old and new values are comparable.
    const std::int64_t before = play_ms % kClockWrap;
    const std::int64_t now = m.journey.play_ms % kClockWrap;
    bool any = false;
    party_sprites(*this, m, true,
                  [&](std::size_t, const std::string&, const json&, const std::string& sprite,
                      std::int64_t clock, bool attacking) {
                      // An attack's clock is its own; attacks redraw anyway.
                      any = any || (!attacking && turned(sprite, before, clock));
                  });
    if (has_monster(m.battle.monster))
        any = any || turned(monster_sprite(m.battle.monster), before, now);
    // The old bird clock may belong to the previous phase; that does no harm, since advance
    // repaints on a phase change anyway.
    if (!m.journey.bird_phase.empty())
        any = any || turned(bird_sprite(m.journey.bird_phase), bird_ms, m.journey.bird_elapsed_ms);
    return any;
}

json Game::render(std::int32_t layer, bool animate, bool wide, double width) const {
    const Impl& m = *impl_;
    // Null means there is nothing to draw from, unlike a hidden game, which gets a document with
    // no nodes.
    if (!m.content_ok || (layer != kActorLayer && layer != kSceneryLayer)) return nullptr;
    double w = kSceneWidth;
    // The width counts only in the wide view: 100 becomes 360, 50000 becomes 16000 and NaN becomes
    // 1200. The narrow view is 1200 wide whatever is passed.
    if (wide)
        w = std::isfinite(width) ? std::clamp(width, kMinWideWidth, kMaxWideWidth) : kSceneWidth;
    const double centre = wide ? w / 2 : kSceneWidth / 2;
    // Centres the 1200-unit scene in the wide view: a width of 2000 gives offset 400 and centre
    // 1000.
    const double offset = wide ? (w - kSceneWidth) / 2 : 0;
    double scale = 1;
    if (!wide) {
        // Only the narrow view is scaled. A missing index counts as 2, and everything except 0 and
        // 1 means full size.
        const std::int32_t index = json_whole32_or(json_member(m.progress, "scaleIndex"), 2);
        scale = index == 0 ? 0.5 : index == 1 ? 0.75 : 1;
    }
    // Reads the stored flag directly, not window_hidden, so active surfaces make no difference
    // here; the wide view ignores the flag.
    const bool hidden = !wide && json_true(json_member(m.progress, "gameWindowHidden"));
    // Swings up to 8 units to each side, one full swing in about 35 ms, while the hit flash lasts.
    // A still picture never shakes.
    const double shake = animate && m.battle.hit_flash_ms > 0
                             ? std::sin(static_cast<double>(m.journey.play_ms) * 0.18) * 8
                             : 0;
    NodeBuilder out(*this, animate, scale, centre, offset, w, shake);
    if (!hidden) {
        if (layer == kActorLayer)
            add_actors(*this, m, animate, out);
        else
            add_scenery(m, wide, w, offset, out);
    }
    return json{{"active", true}, {"nativeScene", true}, {"source", "native-scene"},
                {"width", w},     {"height", 360},       {"nodes", out.take()}};
}

}  // namespace Tesselink::Adventure
