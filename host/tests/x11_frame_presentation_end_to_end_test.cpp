// Typing "nihao" into the runtime over the real engine, then handing what it
// publishes to the X11 backend on a private Xvfb with every kind of skin: staged
// unseen, swapped in, and on the screen as composed.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "display/x11/native_x11_surfaces.h"
#include "display/x11/tests/x11_loop_fixture.h"
#include "display/x11/tests/x11_screen_probe.h"
#include "host/tests/typed_frame_fixture.h"
#include "skin/candidate_frame_composition.h"
#include "skin/native_highlight_glide.h"
#include "skin/tests/support/pinned_fonts.h"
#include "tests/peers/xvfb_server.h"

namespace Tesselink::Linux::Testing {
namespace {

namespace Fx = Skin::Fixtures;
using X11::PresentTesting::kCandidateTitle;
using X11::PresentTesting::kToolbarTitle;
using Kind = NativeSkinBackendEvent::Kind;

// Reads four bytes at row y and column x. Rows are `stride` bytes apart, so with a stride of 400
// the pixel (3, 2) starts at byte 812. Nothing checks the bounds, so the caller must keep x and y
// inside the image.
std::uint32_t pixel_at(const NativeCandidateImage& image, std::int32_t x, std::int32_t y) {
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, image.pixels->data() + std::size_t(y) * image.stride + 4 * std::size_t(x),
                4);
    return pixel;
}

// The painted colour covering most of `rect`, and where it first appears.
std::tuple<std::int32_t, std::int32_t, std::uint32_t> fill_of(const NativeCandidateImage& image,
                                                              const UI::PixelRect& rect) {
    // Keyed by the low 24 bits, so pixels that differ only in alpha count as one colour; those
    // with zero alpha are skipped as unpainted.
    std::map<std::uint32_t, int> counts;
    for (std::int32_t y = rect.top; y < rect.bottom; ++y)
        for (std::int32_t x = rect.left; x < rect.right; ++x)
            if (const std::uint32_t p = pixel_at(image, x, y); (p >> 24) != 0)
                ++counts[p & 0xffffff];
    std::uint32_t fill = 0;
    int most = 0;
    // The map runs in ascending colour order and the comparison is strict, so on a tie the lower
    // value wins: 0x112233 and 0xffffff at 40 pixels each give 0x112233.
    for (const auto& [colour, count] : counts)
        if (count > most) std::tie(fill, most) = std::pair{colour, count};
    for (std::int32_t y = rect.top; y < rect.bottom; ++y)
        for (std::int32_t x = rect.left; x < rect.right; ++x)
            if (const std::uint32_t p = pixel_at(image, x, y);
                (p >> 24) != 0 && (p & 0xffffff) == fill)
                return {x, y, fill};
    // Reached only when the rectangle holds no painted pixel, with `fill` still 0.
    return {0, 0, fill};
}

using FramePresentationOnX11 = TypedFrameFixture;

TEST_F(FramePresentationOnX11, TypedNihaoIsStagedAndShownWithEverySkin) {
    ASSERT_FALSE(Fx::pin_test_fonts().empty());
    Peers::XvfbServer server;
    Peers::XvfbServer::Options screen;
    screen.screen = "1920x1080x24";
    ASSERT_TRUE(server.start(screen));
    // Must come before the probe and the backend connect, as neither is given a display name.
    server.export_environment();
    X11::PresentTesting::X11Screen probe;
    ASSERT_TRUE(probe.open());

    NativeInputFrame frame;
    // A fatal assertion inside the helper only returns from the helper; the wrapper makes this
    // test stop too.
    ASSERT_NO_FATAL_FAILURE(type_nihao(frame));
    // The front end's caret, in root pixels.
    frame.caret_anchor = {300, 400, 301, 420, 1.0, 1, 1, 1, 1};

    // The store and the recorder are declared outside the block so that they outlive the backend
    // using them.
    HostSkinPublicationStore store;
    X11::LoopTesting::Recorder recorder;
    {
        X11::NativeX11Surfaces backend(store, recorder.sink());
        ASSERT_TRUE(backend.start());
        const auto display = recorder.next(0, X11::LoopTesting::is_display);
        ASSERT_TRUE(display);
        const Fx::PresentedSkin skins[] = {Fx::PresentedSkin::builtin_light,
                                           Fx::PresentedSkin::glass, Fx::PresentedSkin::package};
        for (std::size_t i = 0; i < std::size(skins); ++i) {
            SCOPED_TRACE(Fx::presented_skin_name(skins[i]));
            const std::uint64_t generation = i + 1;
            const auto made = X11::PresentTesting::prepared_publication(*display, generation,
                                                                        10 + i, frame, skins[i]);
            // The returned predicate copies `kind` and `role`, which end with this call. Matching
            // the generation keeps a late event of the previous skin from satisfying a wait.
            const auto event = [&](std::uint32_t kind, std::uint32_t role) {
                return [=](const NativeSkinBackendEvent& e) {
                    return e.kind == kind && e.generation == generation && e.role == role;
                };
            };
            // Noted before staging, so an event that arrives at once is not missed. Both waits
            // search from here, so the two roles may report in either order.
            std::size_t from = recorder.events().size();
            ASSERT_TRUE(backend.stage(made, made->frame, true, {}));
            ASSERT_TRUE(recorder.next(from, event(Kind::kStaged, 0)));
            ASSERT_TRUE(recorder.next(from, event(Kind::kStaged, 1)));
            // A window still showing the previous skin is mapped and skipped, which leaves exactly
            // one staged window per title.
            for (const char* title : {kCandidateTitle, kToolbarTitle}) {
                int unmapped = 0;
                for (const auto& window : probe.windows(title)) {
                    if (window.mapped) continue;
                    ++unmapped;
                    EXPECT_EQ(X11::PresentTesting::X11Screen::map_state(window.id), "IsUnMapped");
                }
                EXPECT_EQ(unmapped, 1) << title;
            }
            from = recorder.events().size();
            // Stored before the wake, so the woken backend finds the new publication.
            store.store(made);
            backend.wake();
            const auto candidate_shown = recorder.next(from, event(Kind::kApplied, 0));
            ASSERT_TRUE(candidate_shown);
            EXPECT_FALSE(candidate_shown->hidden);
            ASSERT_TRUE(recorder.next(from, event(Kind::kApplied, 1)));
            // Expected to be 1 on every pass, so the counter must not add up across skins.
            EXPECT_EQ(backend.counters().swap_round_trips, 1u);

            const auto window = probe.shown(kCandidateTitle);
            ASSERT_TRUE(window);
            // New for each skin, so no highlight state carries over from the last one.
            NativeHighlightGlide glide;
            const auto expected = compose_candidate_frame(*made->presentation, frame, 0, 0, &glide);
            ASSERT_TRUE(expected);
            // Equal widths let an image offset serve as a window offset below.
            ASSERT_EQ(window->width, expected->width);
            const auto [x, y, fill] = fill_of(*expected, expected->layout.candidate_rects.at(0));
            const auto dump = Peers::dump_root();
            ASSERT_TRUE(dump);
            // The window's origin plus the image offset gives root pixels: a window at (300, 424)
            // and an offset of (12, 9) read (312, 433).
            EXPECT_EQ(dump->rgb(window->x + x, window->y + y), fill);
        }
        backend.stop();
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Testing
