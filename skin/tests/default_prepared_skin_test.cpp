/*
 * Builds the built-in skins with make_default_prepared_skin and checks their colours, metrics,
 * icons and memory accounting. A build hands back its skin both as the return value and through a
 * slot, with an error text beside them. Given an admission, it charges its buffers there, and the
 * budget tests measure one roomy run before repeating the build under tighter limits. Without an
 * admission it is unmetered and reuses an archive read once per process.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "skin/bitmap_image.h"
#include "skin/builtin_skin_archive.h"
#include "skin/default_prepared_skin.h"
#include "skin/native_bitmaps.h"
#include "skin/resource_admission.h"
#include "skin/tests/support/surface_probe.h"

namespace Tesselink::Linux {
namespace {

// 256u << 20 is 268,435,456 bytes, enough that tests using it never meet a refusal and can measure
// what a build really needs.
constexpr std::uint32_t kRoomyBudget = 256u << 20;

// On success slot and skin own the same object, so a test that wants the skin destroyed has to
// reset both.
struct Built {
    std::shared_ptr<PreparedNativeSkin> slot;
    std::shared_ptr<const PreparedNativeSkin> skin;
    std::string error;
};

Built build(bool dark, bool portable, std::shared_ptr<Skin::ResourceAdmission> admission) {
    Built built;
    // The error starts out non-empty so that a later comparison with "" proves a successful build
    // clears it, rather than just leaving it alone.
    built.error = "earlier failure";
    built.skin =
        make_default_prepared_skin(built.slot, dark, &built.error, std::move(admission), portable);
    return built;
}

using Skin::Fixtures::Ink;
using Skin::Fixtures::ink_of;

// The four looks run once without and once with an admission, eight builds in all, and must give
// the same colours both times. Surfaces carry alpha in the top byte, as in 0xE02B2D33 with alpha
// 0xE0, while icon_colour is plain RGB. In the glass rows preedit, text, selected text and cursor
// share one colour, and the icon colour is the same value without its alpha.
TEST(DefaultPreparedSkin, ColoursOfEachAppearanceWithAndWithoutAdmission) {
    struct Case {
        const char* label;
        bool dark;
        bool portable;
        std::uint32_t surface, border, preedit, text, selected, cursor, divider;
        std::uint32_t toolbar_surface, icon_colour;
        const char* guid;
    } cases[] = {
        {"light default", false, false, 0xFFFFFFFF, 0xFFC6CEDE, 0xFF3B78DD, 0xFF3B78DD, 0xFFEA3323,
         0xFFEA3323, 0xFFE3EAF1, 0xFFF9F9FB, 0x6AA3F3, ""},
        {"dark default", true, false, 0xFF2C2C2E, 0xFF545458, 0xFF6AA3F3, 0xFFA1A1A6, 0xFF6AA3F3,
         0xFFFFFFFF, 0xFF3A3A3C, 0xFF2C2C2E, 0x6AA3F3, ""},
        {"dark glass", true, true, 0xE02B2D33, 0xFF545458, 0xFFF2F2F7, 0xFFF2F2F7, 0xFFF2F2F7,
         0xFFF2F2F7, 0xFF3A3A3C, 0xE02B2D33, 0xF2F2F7, "builtin.glass.portable"},
        {"light glass", false, true, 0xD6F9F9FB, 0xFFC6CEDE, 0xFF141417, 0xFF141417, 0xFF141417,
         0xFF141417, 0xFFE3EAF1, 0xD6F9F9FB, 0x141417, "builtin.glass.portable"},
    };
    for (const bool admitted : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (admitted ? ", admitted" : ", unbudgeted"));
            auto admission =
                admitted ? std::make_shared<Skin::ResourceAdmission>(kRoomyBudget) : nullptr;
            // The admission is passed as a copy, so the local pointer is still there for the
            // identity check below. In the unbudgeted round both sides of that check are null.
            const Built built = build(c.dark, c.portable, admission);
            ASSERT_TRUE(built.skin);
            EXPECT_EQ(built.error, "");
            EXPECT_EQ(built.slot, built.skin);
            const PreparedNativeSkin& skin = *built.skin;
            EXPECT_TRUE(skin.builtin);
            EXPECT_EQ(skin.dark, c.dark);
            EXPECT_EQ(skin.source.guid, c.guid);
            EXPECT_EQ(skin.admission, admission);
            EXPECT_EQ(skin.toolbar_background_color, c.toolbar_surface);
            EXPECT_EQ(skin.toolbar_customization.icon_color, c.icon_colour);
            // Both layout blocks must carry the same appearance, so a colour changed for only one
            // of them fails here.
            for (const UI::CandidateLayoutSkin* block : {&skin.horizontal, &skin.vertical}) {
                ASSERT_TRUE(block->appearance);
                const UI::CandidateAppearance& a = *block->appearance;
                EXPECT_EQ(a.surface, c.surface);
                EXPECT_EQ(a.border, c.border);
                EXPECT_EQ(a.preedit_color, c.preedit);
                EXPECT_EQ(a.text_color, c.text);
                EXPECT_EQ(a.selected_text_color, c.selected);
                EXPECT_EQ(a.selected_background, 0u);
                EXPECT_EQ(a.label_color, c.text);
                EXPECT_EQ(a.selected_label_color, c.selected);
                EXPECT_EQ(a.cursor_color, c.cursor);
                EXPECT_EQ(a.text_size, 18);
                EXPECT_EQ(a.columns, 5);
                ASSERT_TRUE(block->item_images.image_layout);
                EXPECT_EQ(block->item_images.image_layout->divider_colour, c.divider);
                // The border is drawn only in the dark looks, glass included, so the expected flag
                // is simply c.dark.
                EXPECT_EQ(block->item_images.image_layout->drawn_border, c.dark);
            }
        }
    }
}

// Metering must not alter the result. The two builds are separate objects, so the test compares
// contents piece by piece instead of comparing the skins' pointers.
TEST(DefaultPreparedSkin, AdmittedAndUnbudgetedBuildsAreTheSameSkin) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        const Built plain = build(dark, false, nullptr);
        const Built admitted =
            build(dark, false, std::make_shared<Skin::ResourceAdmission>(kRoomyBudget));
        ASSERT_TRUE(plain.skin && admitted.skin);
        const PreparedNativeSkin& a = *plain.skin;
        const PreparedNativeSkin& b = *admitted.skin;
        EXPECT_EQ(a.builtin_icon_ids, b.builtin_icon_ids);
        EXPECT_EQ(a.builtin_icon_underlays, b.builtin_icon_underlays);
        EXPECT_EQ(a.builtin_icons->images(), b.builtin_icons->images());
        for (const auto& [id, width] : a.builtin_icons->images()) {
            // The pixel buffers are dereferenced to compare the pixels themselves; comparing the
            // pointers would only tell whether the two builds share a buffer.
            EXPECT_EQ(*a.builtin_icons->impl().entries.at(id)->argb,
                      *b.builtin_icons->impl().entries.at(id)->argb)
                << id;
        }
        EXPECT_EQ(a.cloud_icon_images->images(), b.cloud_icon_images->images());
        EXPECT_EQ(a.candidate_marks, b.candidate_marks);
        EXPECT_EQ(a.toolbar_customization, b.toolbar_customization);
        EXPECT_EQ(a.toolbar_background_color, b.toolbar_background_color);
        // Pointers to members let one loop body compare the same block of both skins, first
        // horizontal, then vertical.
        for (const auto block : {&PreparedNativeSkin::horizontal, &PreparedNativeSkin::vertical}) {
            EXPECT_EQ((a.*block).appearance, (b.*block).appearance);
            EXPECT_EQ((a.*block).item_images.image_layout, (b.*block).item_images.image_layout);
            EXPECT_EQ((a.*block).images->images(), (b.*block).images->images());
        }
    }
}

// Metrics depend only on the block's direction and arrow images only on the appearance, so two
// small tables cover all four combinations. The order of the arrows differs: the previous button
// has the larger x in the horizontal block (31 against 17) and the smaller in the vertical one (12
// against 26). With buttons 6 wide, both leave a gap of 8: 31 - (17 + 6) and 26 - (12 + 6).
TEST(DefaultPreparedSkin, BlocksCarryTheFixedMetricsAndPageButtons) {
    struct Block {
        const char* label;
        bool vertical;
        std::array<std::int32_t, 4> composition, candidates;
        std::int32_t placement, previous_x, next_x;
    } blocks[] = {
        {"horizontal", false, {14, 5, 70, 4}, {11, 7, 35, 10}, 8, 31, 17},
        {"vertical", true, {14, 7, 80, 2}, {11, 7, 60, 27}, 6, 12, 26},
    };
    // For each arrow the dark image's number is one above the light one's: -102 against -103 for
    // previous, -100 against -101 for next.
    struct Appearance {
        bool dark;
        std::int32_t previous_image, next_image;
    } appearances[] = {{false, -103, -101}, {true, -102, -100}};
    for (const Appearance& appearance : appearances) {
        const Built built = build(appearance.dark, false, nullptr);
        ASSERT_TRUE(built.skin);
        const PreparedNativeSkin& skin = *built.skin;
        for (const Block& b : blocks) {
            SCOPED_TRACE(std::string(b.label) + (appearance.dark ? " dark" : " light"));
            const UI::CandidateLayoutSkin& block = b.vertical ? skin.vertical : skin.horizontal;
            const UI::CandidateImageLayout& layout = *block.item_images.image_layout;
            EXPECT_EQ(layout.composition_insets, b.composition);
            EXPECT_EQ(layout.candidate_insets, b.candidates);
            EXPECT_EQ(layout.vertical, b.vertical);
            EXPECT_EQ(layout.candidate_spacing, 8);
            EXPECT_EQ(layout.row_spacing, 5);
            EXPECT_EQ(layout.part_gap, 3);
            EXPECT_EQ(layout.split_style, 1);
            EXPECT_FALSE(layout.skin_background);
            EXPECT_EQ(layout.trailing_spacing, 8);
            EXPECT_EQ(layout.padding_x, 0);
            EXPECT_EQ(layout.padding_y, 0);
            EXPECT_EQ(layout.background_width, 0);

            const auto& elements = block.item_images.element_images;
            // slot_1 carries id 1 and is the previous button, slot_0 carries id 0 and is the next
            // one, so the pairing must not be swapped. The button is held by reference into the
            // skin, which built keeps alive for the whole loop.
            struct Slot {
                const UI::CandidateElementImages::Button& button;
                std::int32_t id, x, image;
            } slots[] = {{elements.slot_1, 1, b.previous_x, appearance.previous_image},
                         {elements.slot_0, 0, b.next_x, appearance.next_image}};
            for (const Slot& slot : slots) {
                EXPECT_EQ(slot.button.id, slot.id);
                EXPECT_EQ(slot.button.placement, b.placement);
                EXPECT_EQ(slot.button.x, slot.x);
                EXPECT_EQ(slot.button.y, 23);
                EXPECT_EQ(slot.button.width, 6);
                EXPECT_EQ(slot.button.height, 10);
                EXPECT_EQ(slot.button.image_id, slot.image);
                EXPECT_EQ(slot.button.image_id_2, 0);
                EXPECT_EQ(slot.button.image_id_3, 0);
                EXPECT_EQ(slot.button.colour, 0u);
                EXPECT_TRUE(slot.button.from_image_element);
                EXPECT_TRUE(slot.button.valid);
            }
            EXPECT_TRUE(elements.items.empty());
            EXPECT_FALSE(block.fonts);

            // The block sees every built-in icon and the cloud mark in both tints.
            ASSERT_TRUE(block.images);
            for (const std::int32_t id : {-400, -401, slots[0].image, slots[1].image, -133}) {
                EXPECT_TRUE(block.images->images().contains(id)) << id;
            }
            // The block's table is the icon table plus the two cloud tints, -400 and -401. An
            // exact count also shows that those numbers don't collide with an icon's, since a
            // collision would make the sum too small.
            EXPECT_EQ(block.images->images().size(), skin.builtin_icons->images().size() + 2);
        }
        EXPECT_EQ(skin.cloud_icon_id, -400);
        EXPECT_EQ(skin.candidate_marks, (std::array<std::int32_t, 4>{0, -400, 0, 0}));
        // This compares the pointers: the skin's general image table has to be the icon table
        // itself, not an equal copy.
        EXPECT_EQ(skin.images, skin.builtin_icons);
        EXPECT_EQ(skin.cloud_icon_images->pixel_size(-401), std::make_pair(64, 64));

        // The expected metadata is compared as a whole, so fields not set here must keep their
        // default values in the skin too. A new field with a different value in the built-in skin
        // has to be added here.
        StaticSkin::ToolbarMetadata toolbar;
        toolbar.editable = toolbar.allow_layout = toolbar.allow_color = true;
        toolbar.allowed_items = 0x7F7;
        toolbar.layout = StaticSkin::kToolbarLayoutFlow;
        toolbar.icon_color = 0x6AA3F3;
        EXPECT_EQ(skin.toolbar_customization, toolbar);
        // Nothing a package would bring: no widgets, toolbar items, split blocks or fonts.
        EXPECT_TRUE(skin.status_bar_widgets.empty());
        EXPECT_TRUE(skin.toolbar_items.empty());
        for (const auto& split : skin.split_layouts) EXPECT_FALSE(split);
        EXPECT_FALSE(skin.fonts);
        EXPECT_FALSE(skin.has_motion);
    }
}

// Icons are looked up by name and then by number. The cloud marks are missing from the names
// because they live in their own table under -400 and -401. The voice icon checks the split into
// two images of equal size: the glyph holds only white ink, and its backplate at -158 holds no
// white.
TEST(DefaultPreparedSkin, IconNumbersAndTheirImages) {
    const Built built = build(false, false, nullptr);
    ASSERT_TRUE(built.skin);
    const PreparedNativeSkin& skin = *built.skin;
    const std::map<std::string, std::int32_t>& ids = skin.builtin_icon_ids;
    EXPECT_EQ(ids.at("toolbar_fan"), -133);
    EXPECT_EQ(ids.at("toolbar_full"), -134);
    EXPECT_EQ(ids.at("candidate_page_up_light"), -103);
    EXPECT_FALSE(ids.contains("candidate_cloud_dark"));
    EXPECT_FALSE(ids.contains("candidate_cloud_light"));
    EXPECT_EQ(skin.builtin_icon_underlays.at("toolbar_voice"), -158);

    const NativeBitmaps& icons = *skin.builtin_icons;
    const std::int32_t voice = ids.at("toolbar_voice");
    EXPECT_EQ(icons.pixel_size(voice), std::make_pair(96, 96));
    const Ink glyph = ink_of(icons, voice);
    EXPECT_GT(glyph.white, 0);
    EXPECT_EQ(glyph.other, 0);
    const Ink backplate = ink_of(icons, -158);
    EXPECT_EQ(backplate.white, 0);
    EXPECT_EQ(icons.pixel_size(-158), std::make_pair(96, 96));
    EXPECT_EQ(icons.pixel_size(ids.at("toolbox_emoji")), std::make_pair(20, 20));
    EXPECT_EQ(icons.pixel_size(ids.at("toolbar_full")), std::make_pair(44, 48));
    EXPECT_LE(icons.impl().entries.at(ids.at("toolbar_full"))->frames, 1);  // not a strip
    EXPECT_EQ(icons.pixel_size(ids.at("toolbar_fan")), std::make_pair(44, 48));
}

// The two limits sit on either side of one boundary. With archive - 1 the archive copy misses by a
// single byte; with exactly archive it fits but leaves 0 bytes, so the first icon charge is
// refused. Each stage has its own message, which tells the two failures apart.
TEST(DefaultPreparedSkin, RefusalsReturnEveryByteAndLeaveTheSlotEmpty) {
    const std::uint64_t archive = builtin_skin_archive().size();
    struct Case {
        const char* label;
        std::uint64_t limit;
        const char* message;
    } cases[] = {
        {"no room for the archive copy", archive - 1, kDefaultSkinOverBudget},
        {"room for the archive, none for the icons", archive, kDefaultSkinIconsFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto admission = std::make_shared<Skin::ResourceAdmission>(c.limit);
        Built built;
        built.slot = std::make_shared<PreparedNativeSkin>();  // an earlier skin is dropped
        built.error = "earlier failure";
        // The admission is handed over as a fresh copy, so the test keeps its own pointer for
        // reading the counters after the failed build.
        built.skin = make_default_prepared_skin(built.slot, false, &built.error,
                                                std::shared_ptr(admission), false);
        EXPECT_FALSE(built.skin);
        EXPECT_FALSE(built.slot);
        EXPECT_EQ(built.error, c.message);
        // Zero use shows that partial charges were given back, and a non-zero refusal count shows
        // that the budget caused the failure.
        EXPECT_EQ(admission->used(), 0u);
        EXPECT_GT(admission->refused(), 0u);
    }
}

TEST(DefaultPreparedSkin, AnyLimitBelowTheBuildsPeakFailsCleanly) {
    // The cloud mark and the bound blocks come after the icons, whose decoding
    // holds the peak, so every limit below it stops at the icons; the exact peak
    // is enough.
    auto roomy = std::make_shared<Skin::ResourceAdmission>(kRoomyBudget);
    // The reference uses the dark default look, and so must each rerun below, because its peak is
    // only a valid limit for the same build.
    const Built reference = build(true, false, roomy);
    ASSERT_TRUE(reference.skin);
    const std::uint64_t peak = roomy->peak();
    const std::uint64_t archive = builtin_skin_archive().size();
    // The limits below subtract the archive size from the peak in unsigned arithmetic, so a peak
    // below it would wrap to a huge number.
    ASSERT_GT(peak, archive);
    // Each limit must be below the peak but no smaller than the archive, or the archive copy would
    // fail first with the other message. The last limit is built on the archive size for that
    // reason: with an archive of 100 and a peak of 900 it is 100 + 800 / 8 = 200. The peak / 2
    // case relies on the peak being at least twice the archive.
    for (const std::uint64_t limit :
         {peak - 1, peak - 4096, peak * 3 / 4, peak / 2, archive + (peak - archive) / 8}) {
        SCOPED_TRACE(limit);
        auto admission = std::make_shared<Skin::ResourceAdmission>(limit);
        const Built built = build(true, false, admission);
        EXPECT_FALSE(built.skin);
        EXPECT_EQ(built.error, kDefaultSkinIconsFailed);
        EXPECT_EQ(admission->used(), 0u);
    }
    // A limit equal to the peak must succeed, which fixes the limit as inclusive and requires the
    // build to charge the same amounts on each run.
    auto exact = std::make_shared<Skin::ResourceAdmission>(peak);
    EXPECT_TRUE(build(true, false, exact).skin);
}

// Charges follow the lifetime of the buffers, not of the skin. The test drops the owners one by
// one and watches the admission's counter.
TEST(DefaultPreparedSkin, ChargesItsBuffersUntilTheLastHolderLetsGo) {
    auto admission = std::make_shared<Skin::ResourceAdmission>(kRoomyBudget);
    Built built = build(false, false, admission);
    ASSERT_TRUE(built.skin);
    // The icons stay charged; the archive copy went back once the palette was read.
    const std::uint64_t held = admission->used();
    EXPECT_GT(held, 0u);
    // The peak must cover the archive copy on top of what stays held, so the copy was still
    // charged while the lasting buffers were in memory.
    EXPECT_GE(admission->peak(), held + builtin_skin_archive().size());
    const auto images = built.skin->horizontal.images;  // a frame may outlive the skin
    // Both owners have to go before the skin is destroyed. The images pointer taken above still
    // keeps the horizontal block's table, so usage stays above zero, may fall below held, and the
    // cloud mark remains readable.
    built.skin.reset();
    built.slot.reset();
    EXPECT_GT(admission->used(), 0u);
    EXPECT_LE(admission->used(), held);
    EXPECT_EQ(images->pixel_size(-400), std::make_pair(64, 64));
}

TEST(DefaultPreparedSkin, WithoutAdmissionTheArchiveIsReadOnlyOnce) {
    // The read counter spans the whole process, so only differences are compared; its absolute
    // value depends on which tests ran before.
    const std::uint64_t before = builtin_skin_archive_reads();
    ASSERT_TRUE(build(false, false, nullptr).skin);
    const std::uint64_t after_light = builtin_skin_archive_reads();
    ASSERT_TRUE(build(true, false, nullptr).skin);
    ASSERT_TRUE(build(true, true, nullptr).skin);
    // Zero when an earlier test of this process already read it.
    EXPECT_LE(after_light - before, 1u);
    // The dark and glass builds must add no read at all, whatever the light build did, because the
    // archive is in memory by then.
    EXPECT_EQ(builtin_skin_archive_reads(), after_light);
}

// Four builds run in parallel, one per look: index 0 is light, 1 dark, 2 light glass and 3 dark
// glass, from i % 2 for dark and i >= 2 for glass. This matters because unmetered builds share the
// archive that is read once.
TEST(DefaultPreparedSkin, BuildsOnSeveralThreadsAtOnce) {
    // The vector gets its full size before any thread starts, so its elements never move and each
    // thread writes only its own one without a lock.
    std::vector<std::shared_ptr<const PreparedNativeSkin>> skins(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < skins.size(); ++i) {
        // The index is captured by value because the loop variable goes on changing; the vector is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&skins, i] {
            // Each thread has its own slot, as the builder writes to it. The slot dies with the
            // lambda, and the pointer stored in skins keeps the skin alive.
            std::shared_ptr<PreparedNativeSkin> slot;
            skins[i] = make_default_prepared_skin(slot, i % 2 == 1, nullptr, nullptr, i >= 2);
        });
    }
    // All threads are joined before any result is read, and also before an ASSERT can leave the
    // test, since destroying a joinable std::thread ends the process.
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < skins.size(); ++i) {
        ASSERT_TRUE(skins[i]) << i;
        EXPECT_EQ(skins[i]->dark, i % 2 == 1);
    }
    EXPECT_EQ(skins[0]->horizontal.appearance->surface, 0xFFFFFFFFu);
    EXPECT_EQ(skins[1]->horizontal.appearance->surface, 0xFF2C2C2Eu);
    EXPECT_EQ(skins[3]->horizontal.appearance->surface, 0xE02B2D33u);
}

}  // namespace
}  // namespace Tesselink::Linux
