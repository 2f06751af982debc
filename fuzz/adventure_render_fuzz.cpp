// Drawing fuzzed adventure states: popups, clouds, the bird, the monster record,
// scenery strips, clocks, the scale and hide flags and the wide width all come
// from the input, then both layers go through render and frame_from_json. Every
// node must carry 13 finite values, in the document and in the frame.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "adventure/game.h"
#include "adventure/tests/support/content_generator.h"
#include "adventure/tests/support/game_access.h"
#include "motion/scene/scene_frame_json.h"

namespace {

using nlohmann::json;
using Tesselink::Adventure::Game;
using Tesselink::Adventure::GameAccess;

void require(bool holds) {
    if (!holds) std::abort();
}

// Reads the fuzzed bytes in order through a borrowed pointer. After the last byte, each read gives
// 0 and the position stays at the end, so a short input still describes a complete state.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    // The first byte read is the most significant: 00 00 01 00 gives 256. The shifts are done on
    // an unsigned value, so a high first byte does not overflow a signed one.
    std::int32_t int32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return static_cast<std::int32_t>(v);
    }
    // Gives multiples of one sixteenth, so 24 becomes 1.5. The result is finite for any input,
    // within 134217728 either side of zero.
    double real() { return static_cast<double>(int32()) / 16; }
    std::string text() {
        std::string out;
        const int n = byte() % 6;
        for (int i = 0; i < n; ++i) out.push_back(static_cast<char>(byte()));
        return out;
    }
    // Any JSON value a stored progress file could hold in place of a number.
    json value() {
        switch (byte() % 7) {
            case 0:
                return nullptr;
            case 1:
                return int32();
            case 2:
                return real();
            case 3:
                return text();
            case 4:
                return byte() & 1;
            case 5:
                return json::array({int32()});
            default:
                // Widening before the shift gives whole numbers beyond 32 bits: 4096 becomes
                // 4294967296.
                return static_cast<std::int64_t>(int32()) << 20;
        }
    }
};

// Built on the first call and reused for every later input, since the statics outlive the call.
// State set by one input is therefore still there for the next until it is overwritten.
Game& shared_game() {
    static const auto generated = Tesselink::Adventure::Fixtures::generate_content();
    static const auto game = [] {
        auto created = Game::create(generated.document, generated.scene, nullptr, {}, 1);
        require(created->content_ok());
        return created;
    }();
    return *game;
}

// Parses the document into a frame, compares the node counts, then checks the raw arrays and the
// parsed values separately, so a value that is finite in the JSON but damaged by parsing is still
// noticed.
void check(const json& document) {
    require(document.is_object());
    const Tesselink::Scene::Frame frame = Tesselink::Scene::frame_from_json(document);
    require(frame.nodes.size() == document["nodes"].size());
    for (const json& node : document["nodes"]) {
        const json& values = node["values"];
        require(values.is_array() && values.size() == 13);
        // The type test has to come first, because get<double>() throws on a value that is not a
        // number.
        for (const json& v : values) require(v.is_number() && std::isfinite(v.get<double>()));
    }
    for (const auto& node : frame.nodes) {
        require(node.value_count == Tesselink::Scene::kNodeValues);
        for (const double v : node.values) require(std::isfinite(v));
    }
}

}  // namespace

// The order of the reads is the input format: adding, dropping or moving one shifts the meaning of
// every byte after it, and saved inputs then describe other states.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    Game& game = shared_game();
    auto& s = GameAccess::of(game);
    s.progress["scaleIndex"] = in.value();
    s.progress["gameWindowHidden"] = in.byte() % 3 == 0;
    s.progress["companionDeployment"] = {{"bearCompanion", in.byte() & 1},
                                         {"pigCompanion", (in.byte() & 1) == 1}};
    // The value is widened before a shift of at most 31, so its magnitude stays within 2^62. The
    // left operand is read from the input first.
    s.journey.play_ms = static_cast<std::int64_t>(in.int32()) << (in.byte() % 32);
    s.journey.journey_clock_ms = static_cast<std::int64_t>(in.int32()) << (in.byte() % 32);
    s.battle.hit_flash_ms = in.int32();
    s.journey.walk_budget_ms = in.int32();
    s.battle.attack_animations.clear();
    if (in.byte() & 1) s.battle.attack_animations["rabbitTraveler"] = {in.int32(), in.int32()};
    // Wrapping the null in json gives both arms of the conditional the same type.
    s.battle.monster =
        in.byte() % 3 == 0 ? json(nullptr) : json{{"left", in.value()}, {"boss", in.value()}};
    const char* const phases[] = {"", "inbound", "perched", "fleeing"};
    s.journey.bird_phase = phases[in.byte() % 4];
    s.journey.bird_x = in.real();
    s.journey.bird_y = in.real();
    s.journey.bird_elapsed_ms = in.int32();
    s.battle.popups.clear();
    // At most 39 popups. Kind 0 has an image as well as text, kind 1 has the fixed word and reads
    // no bytes for it, and the others show a decimal number or up to five raw bytes, which need
    // not be valid UTF-8.
    for (int n = in.byte() % 40; n > 0; --n) {
        Game::Popup p;
        const int kind = in.byte() % 3;
        if (kind == 0) p.image = "materials/amber.png";
        p.text = kind == 1 ? "闪避" : (in.byte() & 1 ? std::to_string(in.int32()) : in.text());
        p.x = in.real();
        p.y = in.real();
        p.dx = in.real();
        p.rise = in.real();
        p.duration_ms = in.int32();
        p.elapsed_ms = in.int32();
        p.critical = in.byte() & 1;
        s.battle.popups.push_back(std::move(p));
    }
    s.journey.clouds.clear();
    for (int n = in.byte() % 8; n > 0; --n)
        s.journey.clouds.push_back({in.real(), in.real(), in.int32()});
    // Starts from an empty array, not null, so zero strips still leave an array here.
    s.journey.scenery = json::array();
    for (int n = in.byte() % 8; n > 0; --n) {
        s.journey.scenery.push_back(
            {{"asset", in.byte() & 1 ? "scenery/tree.png" : "scenery/rock.png"},
             {"x", in.value()},
             {"y", in.value()},
             {"width", in.value()},
             {"height", in.value()},
             {"period", in.value()},
             {"delay", in.value()},
             {"z", in.value()}});
    }
    const bool animate = in.byte() & 1;
    const bool wide = in.byte() & 1;
    double width = in.real();
    // The drawn width is replaced by NaN or infinity for remainders 0 and 1. Its four bytes are
    // consumed in either case, so the layout of the input does not depend on this choice.
    switch (in.byte() % 4) {
        case 0:
            width = std::numeric_limits<double>::quiet_NaN();
            break;
        case 1:
            width = std::numeric_limits<double>::infinity();
            break;
        default:
            break;
    }
    for (const std::int32_t layer :
         {Tesselink::Adventure::kActorLayer, Tesselink::Adventure::kSceneryLayer}) {
        check(game.render(layer, animate, wide, width));
    }
    return 0;
}
