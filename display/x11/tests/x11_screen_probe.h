#pragma once

// What tests of the host's windows read of a real X server: the host's windows by
// title with their map state and geometry, the state xwininfo reports, "nihao"
// frames, and publications of real skins prepared for an announced display.

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display/x11/tests/x11_publication.h"
#include "display/x11/tests/x11_screen.h"
#include "skin/native_host_presentation.h"
#include "skin/prepared_native_skin.h"
#include "skin/tests/support/presentation_skins.h"
#include "ui/port/host_skin_publication.h"
#include "ui/port/native_skin_backend_event.h"

namespace Tesselink::X11::PresentTesting {

namespace Fx = Skin::Fixtures;

// "nihao" with its first page, the caret at (300, 400)-(301, 420) in root pixels.
inline Linux::NativeInputFrame nihao_frame(std::uint64_t revision) {
    Linux::NativeInputFrame frame;
    frame.preedit = u"nihao";
    frame.caret = 5;
    frame.candidate_texts = {u"你好", u"拟好", u"你号", u"泥好", u"逆号", u"你"};
    frame.origin_codes = {0, 0, 0, 0, 0, 0};
    frame.more_pages = true;
    frame.shown = true;
    frame.session_counter = 7;
    frame.context_id = {1, 2};
    frame.host_generation = {3, 4};
    frame.revision = Linux::NativeRevision::from_value(revision);
    frame.caret_anchor = {300, 400, 301, 420, 1.0, 1, 1, 1, 1};
    return frame;
}

// Each skin prepared once per process.
inline std::shared_ptr<const Linux::PreparedNativeSkin> presented_skin(Fx::PresentedSkin which) {
    static std::map<Fx::PresentedSkin, std::shared_ptr<const Linux::PreparedNativeSkin>> made;
    auto& held = made[which];
    if (!held) {
        std::string error;
        held = Fx::prepare_presented_skin(which, &error);
        EXPECT_TRUE(held) << error;
    }
    return held;
}

// A publication of `which` prepared for the display `shown` announced.
inline std::shared_ptr<Linux::HostSkinPublication> prepared_publication(
    const Linux::NativeSkinBackendEvent& shown, std::uint64_t generation, std::uint64_t token,
    const Linux::NativeInputFrame& frame,
    Fx::PresentedSkin which = Fx::PresentedSkin::builtin_light) {
    return publication_of(presented_skin(which), shown, generation, token, frame);
}

}  // namespace Tesselink::X11::PresentTesting
