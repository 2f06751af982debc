#include "adventure/content.h"

#include "adventure/content_values.h"
#include "motion/scene/scene_json.h"

namespace Tesselink::Adventure {

bool check_content_header(const nlohmann::json& value) {
    if (!value.is_object()) return false;
    return json_member(value, "schema") == nlohmann::json(kContentSchema) &&
           json_member(value, "version") == nlohmann::json(1) &&
           json_member(value, "profile") == nlohmann::json(kContentProfile) &&
           json_member(value, "projectId") == nlohmann::json(kProjectId);
}

nlohmann::json parse_content(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > kMaxContentBytes) return nullptr;
    // The depth limit matters: the document is copied and compared later, and
    // both recurse once per nesting level.
    nlohmann::json document = Scene::parse(bytes);
    if (!check_content_header(document)) return nullptr;
    return document;
}

}  // namespace Tesselink::Adventure
