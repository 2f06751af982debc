// Save documents through the game's load path: whatever the bytes, the progress
// state keeps its 14 members within their bounds, and a document written from
// it restores to the same text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "adventure/game.h"
#include "adventure/progress_store.h"
#include "adventure/tests/support/content_generator.h"

namespace {

using nlohmann::json;

// Answers each load with the current bytes at once; saves succeed.
class BytesStorage : public Tesselink::Adventure::ProgressStorage {
public:
    std::string bytes;
    void load(std::function<void(std::string, std::string)> done) override { done(bytes, ""); }
    void save(std::string, bool, std::function<void(std::string)> done) override { done(""); }
};

void require(bool holds) {
    if (!holds) std::abort();
}

bool count_in(const json& value, std::int64_t lo, std::int64_t hi) {
    return value.is_number_integer() && value.get<std::int64_t>() >= lo &&
           value.get<std::int64_t>() <= hi;
}

void check_state(const json& p) {
    constexpr std::int64_t kMax = 1000000000;
    require(p.is_object() && p.size() == 14);
    require(p["schemaVersion"] == 1);
    require(p["mapId"] == "meadowTrail");
    for (const char* name : {"materials", "boostCards"})
        for (const json& v : p[name]) require(count_in(v, 0, kMax));
    for (const json& v : p["unlockedCards"]) require(v == true);
    require(p["unlockedCards"].size() <= 100);
    require(count_in(p["defeatedMonsterCount"], 0, kMax));
    require(count_in(p["spawnCount"], 0, kMax));
    require(p["unlockedCompanions"].size() <= 2 && p["companionDeployment"].size() <= 2);
    const json& b = p["battle"];
    require(b.size() == 5);
    require(count_in(b["stage"], 1, 1000000) && count_in(b["encounter"], 1, 6));
    require(count_in(b["deaths"], 0, kMax) && count_in(b["teamMaxHp"], 1, kMax));
    require(count_in(b["teamCurrentHp"], 1, b["teamMaxHp"].get<std::int64_t>()));
    require(count_in(p["scaleIndex"], 0, 2));
    require(p["gameWindowHidden"].is_boolean());
    require(p["layout"].size() <= 8);
    for (const json& position : p["layout"]) {
        for (const char* axis : {"x", "y"}) {
            const double v = position[axis].get<double>();
            require(std::isfinite(v) && std::fabs(v) <= 100000);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One game for the whole run, loaded again per input: accepting content is
    // far slower than the load path under test. A refused input leaves the
    // state of an earlier one, which must hold all the same.
    static const auto generated = Tesselink::Adventure::Fixtures::generate_content();
    static const auto storage = std::make_shared<BytesStorage>();
    static const auto game =
        Tesselink::Adventure::Game::create(generated.document, generated.scene, storage, {}, 1);
    storage->bytes.assign(reinterpret_cast<const char*>(data), size);
    game->begin_load();
    require(game->loaded());
    check_state(game->progress());
    const std::string first = game->write_document();
    require(game->restore_document(json::parse(first)));
    check_state(game->progress());
    require(game->write_document() == first);
    return 0;
}
