#include "motion/scene/scene_json.h"

#include <exception>

namespace Tesselink::Scene {
namespace {

struct TooDeep {};

}  // namespace

nlohmann::json parse(std::string_view text) {
    try {
        // The callback aborts as soon as an event lies too deep, before the
        // document grows any further.
        auto document = nlohmann::json::parse(
            text,
            [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                if (depth > kMaxJsonDepth) throw TooDeep{};
                return true;
            },
            /*allow_exceptions=*/false, /*ignore_comments=*/false);
        if (document.is_discarded()) return nullptr;
        return document;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace Tesselink::Scene
