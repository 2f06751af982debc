/*
 * Checks when a press on a presented toolbar still counts as the same interaction. Scene builds a
 * state in which the publication, the pair, the frame and the recorded hit agree, and view()
 * exposes it in the form pointer_interaction_valid takes. Each table row starts from a new Scene,
 * makes one change to the scene or to the view, and compares the verdict. The last test makes sure
 * that asking has no side effect on a motion's flags.
 */
#include "display/x11/native_pointer_interaction.h"

#include <gtest/gtest.h>

#include <functional>

namespace Tesselink::X11 {
namespace {

// A presented pair of publication 40 showing `frame` on a mapped toolbar, the store
// publishing it, and an interaction that pressed that toolbar.
struct Scene {
    std::shared_ptr<Linux::HostSkinPublication> publication =
        std::make_shared<Linux::HostSkinPublication>();
    // The numbers are all different, so a field read from the wrong place would show up as a
    // mismatch.
    Linux::NativeInputFrame frame;
    NativeSurfacePair pair;
    NativePointerInteraction interaction;

    Scene() {
        publication->generation = 40;
        frame.session_counter = 5;
        frame.context_id = {6, 7};
        frame.host_generation = {8, 9};
        frame.revision = Linux::NativeRevision::from_value(12);
        frame.shown = true;
        pair.publication = publication;
        // Resource, window serial, connection and flag byte. The rows below alter them one at a
        // time, and a change in a single one is enough to end the interaction.
        pair.identity[1] = {22, 101, 3, 0};
        pair.alive[1] = Linux::make_shared_flag(true);
        pair.window[1].mapped = true;
        // The placement records publication 40 and the frame's revision 12. The frame can later
        // move on without it, which is how the rows tell a redrawn toolbar from a stale one.
        pair.window[1].placement = placement_of(compose_presented_anchor(40, frame));
        // Has to come last: the hit copies role 1's identity and placement as they are now, and
        // validity later compares those copies with the live pair.
        interaction.hit = make_surface_hit(pair, 1, 9, 0);
    }

    // The view points into this Scene, so the Scene must outlive it. Edits to the pair or frame
    // show through the view at once, while replacing a pointer in the view leaves the Scene as it
    // was.
    PointerInteractionScene view() { return {&interaction, &pair, &frame, publication}; }
};

TEST(PointerInteractionValid, HoldsOnlyWhileEveryPartStillMatches) {
    const struct Case {
        const char* name;
        std::function<void(Scene&, PointerInteractionScene&)> change;
        bool valid;
    } cases[] = {
        {"all match", [](Scene&, PointerInteractionScene&) {}, true},
        {"no interaction", [](Scene&, PointerInteractionScene& v) { v.interaction = nullptr; },
         false},
        {"no presented pair", [](Scene&, PointerInteractionScene& v) { v.presented = nullptr; },
         false},
        {"presented pair emptied", [](Scene& s, PointerInteractionScene&) { s.pair = {}; }, false},
        {"no presented frame",
         [](Scene&, PointerInteractionScene& v) { v.presented_frame = nullptr; }, false},
        {"toolbar unmapped",
         [](Scene& s, PointerInteractionScene&) { s.pair.window[1].mapped = false; }, false},
        {"store empty", [](Scene&, PointerInteractionScene& v) { v.current = nullptr; }, false},
        {"store holds a newer publication",
         [](Scene&, PointerInteractionScene& v) {
             // The pair on screen is untouched and still from publication 40. A store that has
             // moved to 41 is enough to end the interaction.
             auto newer = std::make_shared<Linux::HostSkinPublication>();
             newer->generation = 41;
             v.current = newer;
         },
         false},
        {"toolbar window remade",
         [](Scene& s, PointerInteractionScene&) { s.pair.identity[1].resource = 23; }, false},
        {"other window serial",
         [](Scene& s, PointerInteractionScene&) { s.pair.identity[1].window_serial = 102; }, false},
        {"other connection",
         [](Scene& s, PointerInteractionScene&) { s.pair.identity[1].connection = 4; }, false},
        {"other flag byte", [](Scene& s, PointerInteractionScene&) { s.pair.identity[1].flag = 1; },
         false},
        {"toolbar placed again",
         [](Scene& s, PointerInteractionScene&) { s.pair.window[1].placement[6] = 13; }, false},
        {"presented frame moved on without a redraw",
         [](Scene& s, PointerInteractionScene&) {
             // Only the frame goes to 13; the toolbar's placement and the hit still say 12.
             s.frame.revision = Linux::NativeRevision::from_value(13);
         },
         false},
        {"toolbar no longer alive",
         [](Scene& s, PointerInteractionScene&) { s.pair.alive[1]->store(false); }, false},
        {"toolbar alive flag gone",
         [](Scene& s, PointerInteractionScene&) { s.pair.alive[1] = nullptr; }, false},
        {"motion joined, allowed and running",
         [](Scene& s, PointerInteractionScene&) {
             // The third member is the skin's permission and the fourth the running flag, which
             // turns false on cancel. Both have to read true. A motion is optional, as the first
             // row is valid without one.
             s.interaction.motion =
                 Linux::NativeSelectionMotion{1, s.interaction.hit, Linux::make_shared_flag(true),
                                              Linux::make_shared_flag(true)};
         },
         true},
        {"motion cancelled",
         [](Scene& s, PointerInteractionScene&) {
             s.interaction.motion =
                 Linux::NativeSelectionMotion{1, s.interaction.hit, Linux::make_shared_flag(true),
                                              Linux::make_shared_flag(false)};
         },
         false},
        {"motion no longer allowed by the skin",
         [](Scene& s, PointerInteractionScene&) {
             s.interaction.motion =
                 Linux::NativeSelectionMotion{1, s.interaction.hit, Linux::make_shared_flag(false),
                                              Linux::make_shared_flag(true)};
         },
         false},
        {"motion without a handle",
         [](Scene& s, PointerInteractionScene&) {
             // A missing permission flag counts as refused, not as unrestricted.
             s.interaction.motion = Linux::NativeSelectionMotion{1, s.interaction.hit, nullptr,
                                                                 Linux::make_shared_flag(true)};
         },
         false},
    };
    for (const Case& c : cases) {
        // Built anew for each row because the changes are permanent and would otherwise pile up.
        Scene scene;
        PointerInteractionScene view = scene.view();
        // Runs after the view is taken, since a row may edit either of them.
        c.change(scene, view);
        EXPECT_EQ(pointer_interaction_valid(view), c.valid) << c.name;
    }
}

TEST(PointerInteractionValid, ReadingAMotionNeverChangesItsFlags) {
    Scene scene;
    // These copies share their flags with the motion, so a write made through the motion would be
    // visible here.
    const Linux::SharedFlag handle = Linux::make_shared_flag(true);
    const Linux::SharedFlag cancel = Linux::make_shared_flag(true);
    scene.interaction.motion =
        Linux::NativeSelectionMotion{1, scene.interaction.hit, handle, cancel};
    // Unmapping the toolbar makes the answer false while both flags are still true, so a check
    // that also cancelled the motion would be caught below.
    scene.pair.window[1].mapped = false;
    EXPECT_FALSE(pointer_interaction_valid(scene.view()));
    EXPECT_TRUE(handle->load());
    EXPECT_TRUE(cancel->load());
}

}  // namespace
}  // namespace Tesselink::X11
