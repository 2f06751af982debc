// Content bytes through the descriptor reference, the parser and the acceptance
// test against the generated media bank. The generated document is the seed
// that runs grow from: an input starting with '+' is merged into it as a patch.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "adventure/content.h"
#include "adventure/content_reference.h"
#include "adventure/game.h"
#include "adventure/tests/support/content_generator.h"
#include "motion/scene/scene_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto generated = Tesselink::Adventure::Fixtures::generate_content();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!bytes.empty() && bytes.front() == '+') {
        // A patch of the valid document, so that the deep rules are reached.
        const nlohmann::json patch = Tesselink::Scene::parse(bytes.substr(1));
        if (patch.is_object()) {
            nlohmann::json document = generated.document;
            document.merge_patch(patch);
            (void)Tesselink::Adventure::Game::load_content(
                Tesselink::Adventure::parse_content(document.dump()), generated.scene);
        }
        return 0;
    }
    const nlohmann::json document = Tesselink::Adventure::parse_content(bytes);
    (void)Tesselink::Adventure::read_content_reference(document);
    (void)Tesselink::Adventure::Game::load_content(document, generated.scene);
    return 0;
}
