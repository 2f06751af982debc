#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "motion/core/motion_definition.h"
#include "motion/scene/scene_frame_json.h"
#include "motion/scene/scene_json.h"
#include "skin/native_skin_motion_frame.h"

namespace {

// Motion whose one candidate layer gives the actors "0" … "7" keys.
class KeyedMotion final : public Tesselink::Linux::NativeSkinMotionResources {
public:
    KeyedMotion() {
        auto definition = std::make_shared<Tesselink::Motion::Definition>();
        Tesselink::Motion::Layer layer;
        layer.surface = "candidate";
        layer.control_id = 1;
        for (char actor = '0'; actor <= '7'; ++actor)
            layer.actor_keys[std::string(1, actor)] = std::string("key-") + actor;
        definition->layers.push_back(std::move(layer));
        definition_ = std::move(definition);
    }
    std::uint64_t retained_bytes() const override { return 0; }
    std::map<const void*, std::uint64_t> referenced_resources() const override { return {}; }
    std::shared_ptr<const Tesselink::Motion::Definition> definition() const override {
        return definition_;
    }

private:
    std::shared_ptr<const Tesselink::Motion::Definition> definition_;
};

}  // namespace

// A fuzzed scene frame (its JSON form after a 16-byte painted rectangle and a
// 16-byte pointer position) hit tested: an answer always names the layer's
// control and a non-empty key, with the hit's own frame.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink;
    if (size < 32) return 0;
    float rect[4];
    double point[2];
    std::memcpy(rect, data, 16);
    std::memcpy(point, data + 16, 16);
    Motion::LayerFrame layer;
    layer.shown = true;
    layer.actor_clicks = true;
    layer.actor_scene = true;
    layer.scene = Scene::frame_from_json(
        Scene::parse(std::string_view(reinterpret_cast<const char*>(data + 32), size - 32)));
    auto frame = std::make_shared<Linux::NativeSkinMotionFrame>();
    frame->resources = std::make_shared<KeyedMotion>();
    frame->layers[{"candidate", 1}] = std::move(layer);
    const std::vector<Linux::NativeSceneHit> hits = {
        {1, rect[0], rect[1], rect[2], rect[3], frame}};
    const auto action = Linux::scene_hit_action(hits, "candidate", point[0], point[1]);
    if (action && (action->control != 1 || action->key.empty() || action->frame != frame))
        std::abort();
    return 0;
}
