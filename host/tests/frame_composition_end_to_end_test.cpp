// Typing into the runtime over the real engine, then composing what it
// publishes with every kind of skin: the candidate window the user would see.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/tests/typed_frame_fixture.h"
#include "skin/candidate_frame_composition.h"
#include "skin/candidate_hit_map.h"
#include "skin/native_highlight_glide.h"
#include "skin/native_host_presentation.h"
#include "skin/prepared_native_skin.h"
#include "skin/tests/support/pinned_fonts.h"
#include "skin/tests/support/presentation_skins.h"
#include "skin/toolbar_frame_composition.h"

namespace Tesselink::Linux::Testing {
namespace {

namespace Fx = Skin::Fixtures;

// Rows are stride bytes apart and a pixel takes four bytes: at stride 400, (3, 2) starts at byte 2
// * 400 + 12 = 812. Nothing checks the bounds, so x and y must lie inside the image; memcpy reads
// the word without relying on alignment.
std::uint32_t pixel_at(const NativeCandidateImage& image, std::int32_t x, std::int32_t y) {
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, image.pixels->data() + std::size_t(y) * image.stride + 4 * std::size_t(x),
                4);
    return pixel;
}

// Whether any pixel of `rect` differs between two images of one size.
bool rect_differs(const NativeCandidateImage& a, const NativeCandidateImage& b,
                  const UI::PixelRect& rect) {
    // right and bottom are exclusive, so an empty rectangle reports no difference. Both images
    // must contain the whole of it.
    for (std::int32_t y = rect.top; y < rect.bottom; ++y) {
        for (std::int32_t x = rect.left; x < rect.right; ++x) {
            if (pixel_at(a, x, y) != pixel_at(b, x, y)) return true;
        }
    }
    return false;
}

// The pictures side by side on a neutral ground, one row per skin, left in
// the build tree to be looked at.
class ContactSheet {
public:
    void add(std::size_t row, const NativeCandidateImage& image) {
        if (rows_.size() <= row) rows_.resize(row + 1);
        rows_[row].push_back(image);
    }
    void save(const std::filesystem::path& file) const {
        // The first pass measures and the second paints, and both must advance by the same steps
        // or a picture is cut off. Two pictures 200 wide need 16 + 216 + 216 = 448 pixels.
        constexpr int kGap = 16;
        int width = kGap, height = kGap;
        for (const auto& row : rows_) {
            int row_width = kGap, row_height = 0;
            for (const auto& image : row) {
                row_width += image.width + kGap;
                row_height = std::max(row_height, image.height);
            }
            width = std::max(width, row_width);
            height += row_height + kGap;
        }
        cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_t* cr = cairo_create(sheet);
        cairo_set_source_rgb(cr, 0.55, 0.6, 0.65);
        cairo_paint(cr);
        int top = kGap;
        for (const auto& row : rows_) {
            int left = kGap, row_height = 0;
            for (const auto& image : row) {
                // The surface borrows the image's pixels without copying them; rows_ keeps the
                // images until the sheet is painted.
                cairo_surface_t* picture =
                    cairo_image_surface_create_for_data(image.pixels->data(), CAIRO_FORMAT_ARGB32,
                                                        image.width, image.height, image.stride);
                cairo_set_source_surface(cr, picture, left, top);
                cairo_paint(cr);
                cairo_surface_destroy(picture);
                left += image.width + kGap;
                row_height = std::max(row_height, image.height);
            }
            top += row_height + kGap;
        }
        std::filesystem::create_directories(file.parent_path());
        // An expectation, not an assertion, so a failed write still reaches the cairo clean-up
        // below.
        EXPECT_EQ(cairo_surface_write_to_png(sheet, file.c_str()), CAIRO_STATUS_SUCCESS);
        cairo_destroy(cr);
        cairo_surface_destroy(sheet);
    }

private:
    std::vector<std::vector<NativeCandidateImage>> rows_;
};

using FrameCompositionEndToEnd = TypedFrameFixture;

TEST_F(FrameCompositionEndToEnd, TypedNihaoIsComposedWithEverySkin) {
    ASSERT_FALSE(Fx::pin_test_fonts().empty());
    NativeInputFrame frame;
    // A fatal failure inside the helper ends only the helper, so it is checked here before the
    // frame is used.
    ASSERT_NO_FATAL_FAILURE(type_nihao(frame));
    ASSERT_GE(frame.candidate_texts.size(), 2u);
    EXPECT_EQ(frame.highlight, 0);
    // A page can be short: three candidates with a page size of five give three cells, and nine
    // give five.
    const std::size_t on_page =
        std::min<std::size_t>(frame.candidate_texts.size(), std::size_t(frame.page_size));

    // The copy differs in its highlight alone, so a pixel that changes later must come from the
    // highlight.
    NativeInputFrame moved = frame;
    moved.highlight = 1;

    ContactSheet sheet;
    const Fx::PresentedSkin skins[] = {Fx::PresentedSkin::builtin_light,
                                       Fx::PresentedSkin::builtin_dark, Fx::PresentedSkin::glass,
                                       Fx::PresentedSkin::package};
    // The index is also the sheet's row: each skin fills one with the original and the moved
    // highlight at scale 1, then both at scale 2.
    for (std::size_t row = 0; row < std::size(skins); ++row) {
        std::string error;
        const auto skin = Fx::prepare_presented_skin(skins[row], &error);
        ASSERT_TRUE(skin) << error;
        for (const double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(Fx::presented_skin_name(skins[row])) + " at " +
                         std::to_string(scale));
            NativeHostPresentation presentation = Fx::presentation_of(skin, scale);
            // The glass shows its highlight only through the glide, which its
            // users turn on.
            presentation.configuration.preferences->glass_motion =
                skins[row] == Fx::PresentedSkin::glass;
            // Each window keeps its glide; a fresh one rests on the highlight.
            NativeHighlightGlide glide;
            const auto image = compose_candidate_frame(presentation, frame, 0, 0, &glide);
            ASSERT_TRUE(image);
            ASSERT_TRUE(image->pixels);
            EXPECT_EQ(image->anchor, frame_anchor_words(compose_frame_anchor(presentation, frame)));
            // Fatal, because the cells are indexed up to on_page from here on.
            ASSERT_EQ(image->layout.candidate_rects.size(), on_page);

            // A click in the middle of each cell names that candidate.
            const UI::CandidateHitMap hits = UI::make_hit_map(image->layout);
            for (std::size_t i = 0; i < on_page; ++i) {
                const UI::PixelRect& cell = image->layout.candidate_rects[i];
                // An empty cell contains no point, so its midpoint could not name it.
                ASSERT_FALSE(cell.empty()) << i;
                EXPECT_EQ(hits.hit((cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2),
                          std::int32_t(i))
                    << i;
            }
            // A point outside the window gives -1, which cannot be confused with cell 0.
            EXPECT_EQ(hits.hit(-1, -1), -1);

            // Moving the highlight repaints the first two cells and leaves the last alone.
            NativeHighlightGlide moved_glide;
            // A second glide is used because the first already rests on cell 0 and could show the
            // highlight still on its way.
            const auto after = compose_candidate_frame(presentation, moved, 0, 0, &moved_glide);
            ASSERT_TRUE(after);
            // Equal sizes are needed before the cells of one image are compared in both.
            ASSERT_EQ(after->width, image->width);
            ASSERT_EQ(after->height, image->height);
            EXPECT_TRUE(rect_differs(*image, *after, image->layout.candidate_rects[0]));
            EXPECT_TRUE(rect_differs(*image, *after, image->layout.candidate_rects[1]));
            // Index 3 is the fourth cell, untouched by a move from 0 to 1, and exists on pages of
            // four or more.
            if (on_page > 3) {
                EXPECT_FALSE(rect_differs(*image, *after, image->layout.candidate_rects[3]));
            }

            const auto toolbar = compose_toolbar_frame(presentation, frame, -1, -1, true, {});
            ASSERT_TRUE(toolbar);
            EXPECT_FALSE(toolbar->hits.empty());

            sheet.add(row, *image);
            sheet.add(row, *after);
        }
    }
    // Written after every skin has passed its fatal checks; an assertion that fails earlier leaves
    // no new picture.
    sheet.save(std::filesystem::path(TESSELINK_HOST_TEST_OUTPUT) / "pictures" /
               "frame-composition-contact-sheet.png");
}

}  // namespace
}  // namespace Tesselink::Linux::Testing
