#include "motion/native_host_motion.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "skin/native_skin_motion_frame.h"
#include "skin/prepared_native_skin_generation.h"

namespace Tesselink::Linux {
namespace {

class VariantMotion final : public NativeSkinMotionResources {
public:
    explicit VariantMotion(std::int32_t control)
        : definition_([control] {
              auto compiled = std::make_shared<Motion::Definition>();
              compiled->variant_control_id = control;
              // A variant control switches between two variants.
              compiled->variants =
                  control != 0 ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{"a"};
              return compiled;
          }()) {}
    std::uint64_t retained_bytes() const override { return 16; }
    std::map<const void*, std::uint64_t> referenced_resources() const override { return {}; }
    std::shared_ptr<const Motion::Definition> definition() const override { return definition_; }

private:
    std::shared_ptr<const Motion::Definition> definition_;
};

// The current variant's position.
int variant_of(const NativeHostMotion& motion) {
    const auto& variants = motion.driver().definition().variants;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (variants[i] == motion.driver().current_variant()) return static_cast<int>(i);
    }
    return -1;
}

PreparedNativeSkinGeneration with_motion(std::int32_t variant_control) {
    PreparedNativeSkinGeneration prepared;
    prepared.motion = std::make_shared<VariantMotion>(variant_control);
    return prepared;
}

const NativeSkinMotionLayerFrame& layer(const NativeSkinMotionFrame& frame, const char* surface) {
    for (const auto& [key, value] : frame.layers) {
        if (key.first == surface) return value;
    }
    static const NativeSkinMotionLayerFrame none;
    ADD_FAILURE() << "no layer on " << surface;
    return none;
}

TEST(NativeHostMotion, NeedsMotionResources) {
    EXPECT_THROW(NativeHostMotion(PreparedNativeSkinGeneration{}, 1, 0), std::invalid_argument);
}

TEST(NativeHostMotion, ControlsChangeTheStateAndEachChangeGivesANewFrame) {
    struct Case {
        const char* name;
        std::int32_t variant_control;
        NativeMotionAction action;
        bool off_first;
        bool handled;
        bool enabled_after;
        int variant_after;
    };
    const Case cases[] = {
        {"toggle switches motion off", 0, MotionAction::kToggle, false, true, false, 0},
        {"toggle switches it on again", 0, MotionAction::kToggle, true, true, true, 0},
        {"next variant with two variants", 100, MotionAction::kNextVariant, false, true, true, 1},
        {"next variant with one variant", 0, MotionAction::kNextVariant, false, false, true, 0},
        {"next variant while off", 100, MotionAction::kNextVariant, true, false, false, 0},
        {"a tool hover", 100, MotionAction::kToolHover, false, false, true, 0},
        {"a tool press", 100, MotionAction::kToolPress, false, false, true, 0},
        {"an unknown action", 100, 9, false, false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeHostMotion motion(with_motion(c.variant_control), 4, 10);
        EXPECT_EQ(motion.generation(), 4u);
        EXPECT_EQ(motion.clock(), 10u);
        if (c.off_first) {
            ASSERT_TRUE(motion.control(MotionAction::kToggle, 0));
        }
        const auto before = motion.frame();
        EXPECT_FALSE(motion.frame_changed());
        EXPECT_EQ(motion.control(c.action, 0), c.handled);
        EXPECT_EQ(motion.frame_changed(), c.handled);
        EXPECT_EQ(motion.driver().enabled(), c.enabled_after);
        EXPECT_EQ(variant_of(motion), c.variant_after);
        const auto after = motion.frame();
        EXPECT_NE(after, before);
        EXPECT_FALSE(motion.frame_changed());
        EXPECT_EQ(layer(*after, "candidate").shows_scene, c.enabled_after);
    }
}

TEST(NativeHostMotion, TheVariantControlAdvancesOnlyForItsOwnNumber) {
    NativeHostMotion motion(with_motion(100), 1, 0);
    (void)motion.frame();
    EXPECT_EQ(motion.driver().variant_count(), 2);
    EXPECT_FALSE(motion.driver().activate_variant_control(99));
    EXPECT_FALSE(motion.frame_changed());
    EXPECT_TRUE(motion.driver().activate_variant_control(100));
    EXPECT_TRUE(motion.frame_changed()) << "a variant switched on the driver is a change";
    EXPECT_EQ(variant_of(motion), 1);
    EXPECT_TRUE(motion.driver().activate_variant_control(100));
    EXPECT_EQ(variant_of(motion), 0);

    NativeHostMotion single(with_motion(0), 1, 0);
    EXPECT_EQ(single.driver().variant_count(), 1);
    EXPECT_FALSE(single.driver().activate_variant_control(0));
}

TEST(NativeHostMotion, VisibilityGoesToTheLayersOfEachSurface) {
    NativeHostMotion motion(with_motion(0), 1, 0);
    (void)motion.frame();
    motion.set_surface_visibility(true, false);
    EXPECT_TRUE(motion.frame_changed());
    auto frame = motion.frame();
    EXPECT_TRUE(layer(*frame, "candidate").scene_visible);
    EXPECT_FALSE(layer(*frame, "toolbar").scene_visible);
    motion.set_surface_visibility(true, false);
    EXPECT_FALSE(motion.frame_changed()) << "the same visibility is no change";
    motion.set_surface_visibility(false, true);
    frame = motion.frame();
    EXPECT_FALSE(layer(*frame, "candidate").scene_visible);
    EXPECT_TRUE(layer(*frame, "toolbar").scene_visible);
    EXPECT_FALSE(motion.next_deadline().has_value());
}

TEST(NativeHostMotion, SceneActionsCountOnlyOnItsOwnFrames) {
    NativeHostMotion motion(with_motion(100), 1, 0);
    NativeHostMotion other(with_motion(100), 2, 0);
    const auto own = motion.frame();
    const auto foreign = other.frame();
    struct Case {
        const char* name;
        const char* surface;
        std::shared_ptr<const NativeSkinMotionFrame> frame;
        std::int32_t control;
        bool handled;
    };
    const Case cases[] = {
        {"another host's frame", "toolbar", foreign, 100, false},
        {"no frame", "toolbar", nullptr, 100, false},
        {"an unknown surface", "menu", own, 100, false},
        {"another control", "candidate", own, 7, false},
        {"the variant control on its own frame", "candidate", own, 100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeSceneAction action;
        action.frame = c.frame;
        action.control = c.control;
        EXPECT_EQ(motion.activate_scene_action(c.surface, action), c.handled);
    }
    EXPECT_EQ(variant_of(motion), 1);
}

TEST(NativeHostMotion, InputReachesTheDriverInOrderWhenFlushed) {
    NativeHostMotion motion(with_motion(0), 1, 0);
    motion.post_input("key", "a");
    motion.post_input("commit", "");
    EXPECT_TRUE(motion.delivered_input().empty());
    motion.flush_input();
    motion.post_input("blur", "");
    motion.flush_input();
    const std::vector<std::pair<std::string, std::string>> want = {
        {"key", "a"}, {"commit", ""}, {"blur", ""}};
    EXPECT_EQ(motion.delivered_input(), want);
    motion.run_pending(55);
    EXPECT_EQ(motion.clock(), 55u);
}

}  // namespace
}  // namespace Tesselink::Linux
