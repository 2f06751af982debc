/*
 * Checks how an input frame and a host presentation become a candidate window and a toolbar. The
 * request functions are tested first, as they only cut the page, choose labels, captions and
 * scale, and merge configuration with state. The compose functions then draw with real prepared
 * skins, and the images are checked for their anchor, hit areas and tooltips. A motion double
 * stands in for animated skin layers; it is shared by pointer, so changing it affects
 * presentations that are already bound.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "skin/candidate_frame_composition.h"
#include "skin/native_host_presentation.h"
#include "skin/native_skin_motion_frame.h"
#include "skin/prepared_native_skin.h"
#include "skin/tests/support/motion_double.h"
#include "skin/tests/support/pinned_fonts.h"
#include "skin/tests/support/presentation_skins.h"
#include "skin/toolbar_frame_composition.h"

namespace Tesselink::Linux {
namespace {

namespace Fx = Skin::Fixtures;

// Evaluated during static initialisation, before any test draws text; the skin fixture refuses to
// start if it is false.
const bool kFontsPinned = !Fx::pin_test_fonts().empty();

// Twelve loaded candidates, as the runtime publishes them: every page loaded so
// far, one origin code per candidate.
NativeInputFrame twelve_candidates() {
    NativeInputFrame frame;
    frame.preedit = u"shi";
    frame.caret = 3;
    // Gives the suffixes A to L, so a candidate's text shows its index in the loaded list: K is
    // index 10.
    for (int i = 0; i < 12; ++i)
        frame.candidate_texts.push_back(u"候选" + std::u16string(1, u'A' + i));
    frame.origin_codes.assign(12, 0);
    frame.page_size = 5;
    frame.shown = true;
    return frame;
}

// Leaves page_size at its default, and the requests and images made from this frame rely on that
// default being usable.
NativeInputFrame nihao() {
    NativeInputFrame frame;
    frame.preedit = u"nihao";
    frame.caret = 5;
    frame.candidate_texts = {u"你好", u"拟好", u"你号", u"泥好", u"逆号", u"你"};
    frame.origin_codes = {0, 0, 0, 0, 0, 0};
    frame.more_pages = true;
    frame.shown = true;
    return frame;
}

std::vector<std::u16string> texts(std::initializer_list<const char16_t*> list) {
    return {list.begin(), list.end()};
}

TEST(CandidateFrameComposition, PagesAreCutFromTheLoadedCandidates) {
    const NativeHostPresentation presentation;
    struct Case {
        const char* name;
        std::int32_t page, page_size;
        bool usable;
        std::int32_t first_index;
        std::vector<std::u16string> candidates;
    };
    // The first index is page × page size and has to fit a signed 32-bit integer. Page 2 of size 5
    // starts at 10 and leaves K and L; 2^30 × 2 is one too large and refused, while 0x7FFFFFFF × 1
    // just fits and gives an empty page.
    const Case cases[] = {
        {"page 0", 0, 5, true, 0, texts({u"候选A", u"候选B", u"候选C", u"候选D", u"候选E"})},
        {"page 2 of 12", 2, 5, true, 10, texts({u"候选K", u"候选L"})},
        {"page 3, past the loaded ones", 3, 5, true, 15, {}},
        {"page size 0", 0, 0, false, 0, {}},
        {"page size -1", 0, -1, false, 0, {}},
        {"a negative page", -1, 5, false, 0, {}},
        {"page × size = 2^31", 1 << 30, 2, false, 0, {}},
        {"page × size = 2^31 - 1", 0x7FFFFFFF, 1, true, 0x7FFFFFFF, {}},
        {"the last page a large size allows", 1, 0x7FFFFFFF, true, 0x7FFFFFFF, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeInputFrame frame = twelve_candidates();
        frame.page = c.page;
        frame.page_size = c.page_size;
        const auto request = candidate_frame_request(presentation, frame, 0, 0);
        ASSERT_EQ(request.has_value(), c.usable);
        // A refused request holds nothing, so the checks below must not dereference it.
        if (!c.usable) continue;
        EXPECT_EQ(request->frame.candidates, c.candidates);
        EXPECT_EQ(request->frame.first_index, c.first_index);
        // Depends on the page number alone, so a page without candidates still offers the way
        // back.
        EXPECT_EQ(request->frame.has_previous_page, c.page > 0);
        EXPECT_EQ(request->settings.page_size, c.page_size);
        // Both lists are cut together with the candidates: the last page of twelve has two
        // entries, not five or twelve.
        EXPECT_EQ(request->settings.icon_kinds.size(), c.candidates.size());
        EXPECT_EQ(request->frame.cloud_flags.size(), c.candidates.size());
    }
}

TEST(CandidateFrameComposition, FrameFieldsReachTheLayoutAndTheSettings) {
    NativeHostPresentation presentation;
    presentation.configuration.window_kind = 1;
    presentation.configuration.font_size = 20;
    // Used only as a fallback for the icon kinds, once the frame's origin codes no longer match
    // its candidates.
    presentation.configuration.candidate_marks = {1, 2};
    presentation.configuration.candidate_layout_flags = {false, true};
    presentation.configuration.preferences = NativeSkinPreferences{};
    presentation.configuration.preferences->glass_motion = true;

    NativeInputFrame frame = twelve_candidates();
    frame.page = 1;
    frame.highlight = 2;
    frame.more_pages = true;
    frame.composition_state = 2;
    // Page 1 of size 5 shows the loaded candidates 5 to 9, so codes 5 and 7 land in slots 0 and 2
    // of the page.
    frame.origin_codes[5] = 3;  // a cloud candidate
    frame.origin_codes[7] = 1;  // a pending one counts as well
    const auto request = candidate_frame_request(presentation, frame, 17, 23);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->frame.preedit, u"shi");
    EXPECT_EQ(request->frame.caret, 3);
    // The highlight is already relative to the page; the first index of 5 is not subtracted from
    // it.
    EXPECT_EQ(request->frame.highlighted, 2);
    EXPECT_TRUE(request->frame.has_next_page);
    EXPECT_TRUE(request->frame.labels.empty());
    EXPECT_TRUE(request->frame.mode_hint.empty());
    // Any non-zero code used here sets the cloud flag, while the icon kinds keep the code itself.
    EXPECT_EQ(request->frame.cloud_flags, (std::vector<bool>{true, false, true, false, false}));
    EXPECT_EQ(request->settings.icon_kinds, (std::vector<std::int32_t>{3, 0, 1, 0, 0}));
    EXPECT_EQ(request->settings.window_kind, 1);
    EXPECT_EQ(request->settings.font_size, 20);
    EXPECT_FALSE(request->settings.numbered_labels);
    EXPECT_EQ(request->settings.legacy, presentation.configuration.preferences);
    EXPECT_EQ(request->settings.special_mode, 2);
    EXPECT_TRUE(request->settings.stroke_variant);
    EXPECT_EQ(request->settings.stroke_key_metrics, (std::array<std::int32_t, 2>{17, 23}));

    // One origin short: neither cloud marks nor the frame's kinds are trusted.
    frame.origin_codes.pop_back();
    // The codes for 5 to 9 are still present, yet the whole list is dropped, because the lengths
    // of the complete lists are compared and not those of the page.
    const auto short_list = candidate_frame_request(presentation, frame, 0, 0);
    ASSERT_TRUE(short_list);
    // These are the configured candidate marks, passed on at their own length of two although the
    // page has five candidates.
    EXPECT_EQ(short_list->settings.icon_kinds, (std::vector<std::int32_t>{1, 2}));
    EXPECT_TRUE(short_list->frame.cloud_flags.empty());

    // Hiding the frame is enough for a refusal, whatever else it holds.
    frame.shown = false;
    EXPECT_FALSE(candidate_frame_request(presentation, frame, 0, 0));
}

TEST(CandidateFrameComposition, LetterLabelsOnePerPageCandidate) {
    NativeInputFrame frame = twelve_candidates();
    frame.letter_selection = true;
    frame.page = 2;
    const auto two = candidate_frame_request(NativeHostPresentation{}, frame, 0, 0);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->frame.labels, texts({u"a.", u"b."}));
    // Both lists shrink together to keep one origin code per candidate. The page size is still 5,
    // so three labels show that the count follows the candidates present.
    frame.candidate_texts.resize(3);
    frame.origin_codes.resize(3);
    frame.page = 0;
    const auto three = candidate_frame_request(NativeHostPresentation{}, frame, 0, 0);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->frame.labels, texts({u"a.", u"b.", u"c."}));
}

TEST(CandidateFrameComposition, APagePastTheLoadedCandidatesIsEmpty) {
    NativeInputFrame frame = twelve_candidates();
    // Page 1000000 starts at 5,000,000, which fits in 32 bits, so it is valid but empty and not
    // refused like an overflowing page.
    for (const std::int32_t page : {3, 4, 1000000}) {
        SCOPED_TRACE(page);
        frame.page = page;
        const auto request = candidate_frame_request(NativeHostPresentation{}, frame, 0, 0);
        ASSERT_TRUE(request);
        EXPECT_TRUE(request->frame.candidates.empty());
        EXPECT_TRUE(request->frame.cloud_flags.empty());
        EXPECT_TRUE(request->settings.icon_kinds.empty());
    }
}

// Without a surface description the frame's scale is limited to 0.5 to 4. A surface's own scale
// takes precedence over the frame's, as with 2.0 against 6.0.
TEST(CandidateFrameComposition, ScaleFromTheSurfaceOrTheClampedFrame) {
    struct Case {
        const char* name;
        double surface_scale;  // 0: no surface descriptions
        double frame_scale;
        double drawn;
    };
    const Case cases[] = {
        {"frame scale 6", 0, 6.0, 4.0},
        {"frame scale 0.25", 0, 0.25, 0.5},
        {"frame scale 1.5", 0, 1.5, 1.5},
        {"frame scale NaN", 0, std::numeric_limits<double>::quiet_NaN(), 0.5},
        {"frame scale infinite", 0, std::numeric_limits<double>::infinity(), 4.0},
        {"the surface's scale", 2.0, 6.0, 2.0},
        {"the surface's scale, small", 1.25, 0.25, 1.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NativeHostPresentation presentation = Fx::presentation_of(nullptr, c.surface_scale);
        NativeInputFrame frame = nihao();
        frame.caret_anchor.scale = c.frame_scale;
        const auto request = candidate_frame_request(presentation, frame, 0, 0);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->scale, c.drawn);

        std::vector<NativeSceneHit> hits;
        // The toolbar must arrive at the same scale as the candidate window, or the two would be
        // drawn at different sizes for one frame.
        EXPECT_EQ(toolbar_frame_request(presentation, frame, true, {}, hits).scale, c.drawn);
    }
}

TEST(CandidateFrameComposition, NameModeCaptions) {
    struct Case {
        const char* name;
        std::uint8_t mode, key;
        bool key_plain;
        std::u16string caption;
    };
    // Mode 0 has no caption, mode 1 offers more names, and modes 2 and 3 offer to leave. Key 0 or
    // a key that is not plain gives the mouse wording when leaving. An index above 9 falls back to
    // 1, so key 10 is named as the semicolon.
    const Case cases[] = {
        {"off", 0, 2, true, u""},
        {"more names, comma active", 1, 2, true, u"按逗号(,)显示更多人名"},
        {"leave, no trigger", 2, 0, true, u"鼠标点击退出人名模式"},
        {"leave, trigger not active", 2, 3, false, u"鼠标点击退出人名模式"},
        {"more names, semicolon", 1, 1, true, u"按分号(;)显示更多人名"},
        {"index outside 2 … 9 as 1", 1, 10, true, u"按分号(;)显示更多人名"},
        {"full stop", 3, 3, true, u"按句号(.)退出人名模式"},
        {"tilde", 1, 4, true, u"按波浪号(~)显示更多人名"},
        {"slash", 1, 5, true, u"按斜杠(/)显示更多人名"},
        {"backslash", 1, 6, true, u"按反斜杠(\\)显示更多人名"},
        {"apostrophe", 1, 7, true, u"按单引号(')显示更多人名"},
        {"left bracket", 1, 8, true, u"按左方括号([)显示更多人名"},
        {"right bracket", 2, 9, true, u"按右方括号(])退出人名模式"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeInputFrame frame = nihao();
        frame.name_mode_mode = c.mode;
        frame.name_mode_key = c.key;
        frame.name_mode_key_plain = c.key_plain;
        frame.name_mode_shown = 1;
        EXPECT_EQ(name_mode_caption(frame), c.caption);
        const auto request = candidate_frame_request(NativeHostPresentation{}, frame, 0, 0);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->frame.mode_hint, c.caption);
        // The caption is marked as shown in each row, so here only the mode decides whether the
        // hint can be clicked.
        EXPECT_EQ(request->frame.hint_clickable, c.mode != 0);
    }
}

// Prepares the two skins once for the whole suite. The tests share them through pointers to const,
// so one test cannot alter a skin for the next.
class FrameCompositionOnSkins : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // A fatal failure here returns before any skin is prepared.
        ASSERT_TRUE(kFontsPinned);
        std::string error;
        builtin_ = Fx::prepare_presented_skin(Fx::PresentedSkin::builtin_light, &error);
        ASSERT_TRUE(builtin_) << error;
        package_ = Fx::prepare_presented_skin(Fx::PresentedSkin::package, &error);
        ASSERT_TRUE(package_) << error;
    }
    static void TearDownTestSuite() {
        builtin_.reset();
        package_.reset();
    }
    static std::shared_ptr<const PreparedNativeSkin> builtin_;
    static std::shared_ptr<const PreparedNativeSkin> package_;
};
std::shared_ptr<const PreparedNativeSkin> FrameCompositionOnSkins::builtin_;
std::shared_ptr<const PreparedNativeSkin> FrameCompositionOnSkins::package_;

// The optional hint has three outcomes: true for leaving the mode, false for showing more names,
// and no value when there is nothing to click.
TEST_F(FrameCompositionOnSkins, NameModeHintOnlyWhenTheCaptionIsClickable) {
    const NativeHostPresentation presentation = Fx::presentation_of(builtin_);
    struct Case {
        const char* name;
        std::uint8_t mode;
        std::uint8_t shown;
        std::optional<bool> hint;
    };
    const Case cases[] = {
        {"leaving", 2, 1, true},
        {"more names", 1, 1, false},
        {"not clickable", 2, 0, std::nullopt},
        {"off", 0, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeInputFrame frame = nihao();
        frame.name_mode_mode = c.mode;
        frame.name_mode_shown = c.shown;
        const auto image = compose_candidate_frame(presentation, frame, 0, 0, nullptr);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->name_mode_hint, c.hint);
        // The layout has to agree with the hint: the rectangle is empty in exactly the cases where
        // the hint has no value.
        EXPECT_EQ(image->layout.hint_rect.empty(), c.shown == 0 || c.mode == 0);
    }
}

TEST_F(FrameCompositionOnSkins, ComposedImagesCarryThePageAndTheAnchor) {
    NativeHostPresentation presentation = Fx::presentation_of(builtin_);
    presentation.serial = 9;
    NativeInputFrame frame = twelve_candidates();
    frame.page = 2;
    frame.session_counter = 4;
    frame.revision = NativeRevision::from_value(12);
    const auto image = compose_candidate_frame(presentation, frame, 0, 0, nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->layout.candidate_rects.size(), 2u);
    EXPECT_EQ(image->layout.first_index, 10);
    EXPECT_FALSE(image->layout.previous_page_rect.empty());
    // The 4 is the session counter, 9 the presentation's serial and 12 the frame's revision, so an
    // image can be matched to the state it was drawn from.
    EXPECT_EQ(image->anchor, (CandidateAnchor{4, 9, 0, 0, 0, 0, 12}));
    // This presentation was not bound to a motion frame, so no scene can be hit.
    EXPECT_TRUE(image->scene_hits.empty());

    frame.page = 3;
    const auto empty_page = compose_candidate_frame(presentation, frame, 0, 0, nullptr);
    ASSERT_TRUE(empty_page);  // the composition line alone
    EXPECT_TRUE(empty_page->layout.candidate_rects.empty());
    // The first index still follows the page, 3 × 5 = 15, although no candidate is loaded there.
    EXPECT_EQ(empty_page->layout.first_index, 15);
    frame.shown = false;
    EXPECT_FALSE(compose_candidate_frame(presentation, frame, 0, 0, nullptr));
    // Shown again, so that the page size of 0 is the only cause of the next refusal.
    frame.shown = true;
    frame.page_size = 0;
    EXPECT_FALSE(compose_candidate_frame(presentation, frame, 0, 0, nullptr));
}

TEST_F(FrameCompositionOnSkins, MotionScenesOfTheCandidateSurfaceBecomeSceneHits) {
    // First learn which controls the package's images are drawn with.
    auto motion = std::make_shared<Fx::MotionDouble>();
    NativeHostPresentation plain = Fx::presentation_of(package_, 2.0);
    // Binds the motion double without any layers. Drawing then only records which controls were
    // asked for, and the first of them becomes the target of the animated run.
    plain = *NativeHostPresentation::rebind(plain, Fx::motion_frame(motion, {}));
    ASSERT_TRUE(compose_candidate_frame(plain, nihao(), 0, 0, nullptr));
    ASSERT_FALSE(motion->calls.empty());
    const Fx::MotionDouble::Call first = motion->calls.front();
    EXPECT_EQ(first.surface, "candidate");
    EXPECT_TRUE(first.with_fonts == bool(package_->fonts));

    motion->calls.clear();
    motion->fill_rgb = 0xFF0000;
    // The layer is keyed by surface and control together, so it applies to this control on the
    // candidate surface only.
    const auto animated = NativeHostPresentation::rebind(
        plain, Fx::motion_frame(motion, {{{"candidate", first.control}, Fx::scene_layer()}}));
    const auto image = compose_candidate_frame(*animated, nihao(), 0, 0, nullptr);
    ASSERT_TRUE(image);
    ASSERT_FALSE(image->scene_hits.empty());
    const NativeSceneHit& hit = image->scene_hits.front();
    EXPECT_EQ(hit.controlId, first.control);
    // A hit carries the motion frame it was drawn with, which ties a later click to the scene that
    // was on screen.
    EXPECT_EQ(hit.frame, animated->motion_frame);
    // At scale 2 the hit spans twice the operation's logical size.
    EXPECT_FLOAT_EQ(hit.right - hit.left, 2 * (first.x1 - first.x0));
    EXPECT_FLOAT_EQ(hit.bottom - hit.top, 2 * (first.y1 - first.y0));

    // A layer that cannot be painted is left out: the window is still drawn,
    // without a scene hit and without the red the motion paints.
    motion->answers[{"candidate", first.control}] = false;
    const auto left_out = compose_candidate_frame(*animated, nihao(), 0, 0, nullptr);
    ASSERT_TRUE(left_out);
    EXPECT_TRUE(left_out->scene_hits.empty());
    // The layout does not depend on motion, so losing a layer must not resize the window.
    EXPECT_EQ(left_out->width, image->width);
}

TEST(ToolbarFrameComposition, StateAndContextFromTheConfiguration) {
    NativeHostPresentation presentation;
    // Zero is a real setting that hides each item. It must replace the state's 0x7FF and not be
    // read as a missing value.
    presentation.configuration.status_items = 0;
    presentation.configuration.status_horizontal = false;
    presentation.configuration.shortcuts[4] = {true, 6, 75};
    ToolbarState state;
    state.visible_items = 0x7FF;
    state.english_mode = true;
    // Has to be dropped below: no status colour is configured at that point, and the toolbar's
    // colour comes from the configuration alone.
    state.icon_color = 0x123456;

    std::vector<NativeSceneHit> hits;
    const auto request =
        toolbar_frame_request(presentation, NativeInputFrame{}, false, state, hits);
    EXPECT_EQ(request.state.visible_items, 0u);
    EXPECT_FALSE(request.state.horizontal);
    // The mode flags do come from the state, unlike the items, direction and colour that the
    // configuration decides.
    EXPECT_TRUE(request.state.english_mode);
    EXPECT_FALSE(request.state.icon_color);
    EXPECT_EQ(request.context.hotkeys, presentation.configuration.shortcuts);
    EXPECT_EQ(request.context.hotkeys[4], (Storage::KeyBinding{true, 6, 75}));
    EXPECT_FALSE(request.context.panels_available);
    // No motion frame is bound, so there is neither an image hook nor a variant control.
    EXPECT_FALSE(request.context.image_hook);
    EXPECT_EQ(request.context.skin_feature_id, 0);
    EXPECT_TRUE(request.context.tooltip_overrides.empty());
    EXPECT_EQ(request.context.overrides_skin, nullptr);

    presentation.configuration.status_items = 0x13;
    presentation.configuration.status_colour = 0xAB3366;
    const auto coloured = toolbar_frame_request(presentation, NativeInputFrame{}, true, {}, hits);
    EXPECT_EQ(coloured.state.visible_items, 0x13u);
    EXPECT_EQ(coloured.state.icon_color, 0xAB3366u);
    EXPECT_TRUE(coloured.context.panels_available);
}

// Every mode flag reaches the toolbar state, each on its own.
TEST(ToolbarFrameComposition, TheStateTakesEveryModeFlag) {
    struct Case {
        const char* name;
        // Pointers to members let one loop pair each flag with the field it feeds; a new mode flag
        // needs a row in the table to be covered.
        bool NativeModeStatus::*flag;
        bool ToolbarState::*shown;
        bool inverted;  // the state shows the opposite of the flag
    };
    const Case cases[] = {
        {"english", &NativeModeStatus::english, &ToolbarState::english_mode, false},
        {"half width", &NativeModeStatus::half_width, &ToolbarState::half_width, false},
        {"english punctuation", &NativeModeStatus::english_punctuation,
         &ToolbarState::english_punctuation, false},
        {"traditional", &NativeModeStatus::traditional, &ToolbarState::simplified, true},
        {"double pinyin", &NativeModeStatus::double_pinyin, &ToolbarState::double_pinyin, false},
        {"wubi", &NativeModeStatus::wubi, &ToolbarState::wubi, false},
        {"caps lock", &NativeModeStatus::caps_lock, &ToolbarState::caps_lock, false},
        {"chinese icon", &NativeModeStatus::show_chinese_icon, &ToolbarState::show_chinese_icon,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool on : {false, true}) {
            NativeModeStatus status;
            status.*c.flag = on;
            // The comparison flips the expectation for inverted rows: with traditional on, true !=
            // true is false, so simplified must be off.
            EXPECT_EQ(toolbar_state_of(status).*c.shown, on != c.inverted);
        }
    }
}

TEST(ToolbarFrameComposition, VariantControlFromTheMotionDefinition) {
    auto motion = std::make_shared<Fx::MotionDouble>();
    const NativeHostPresentation plain;
    std::vector<NativeSceneHit> hits;
    const auto without = NativeHostPresentation::rebind(plain, Fx::motion_frame(motion, {}));
    const auto no_definition = toolbar_frame_request(*without, NativeInputFrame{}, true, {}, hits);
    EXPECT_EQ(no_definition.context.skin_feature_id, 0);
    // The hook depends on bound motion resources and is present even before a definition exists.
    EXPECT_TRUE(no_definition.context.image_hook);

    // Set after the rebind on purpose: the presentation shares the double, so the next request
    // reads the new definition through it.
    motion->compiled = [] {
        auto definition = std::make_shared<Motion::Definition>();
        definition->variant_control_id = 812;
        return definition;
    }();
    const auto with = toolbar_frame_request(*without, NativeInputFrame{}, true, {}, hits);
    EXPECT_EQ(with.context.skin_feature_id, 812);
    // A motion frame without resources has to give 0 as well, so the lookup may not assume they
    // are present.
    const auto no_resources = NativeHostPresentation::rebind(plain, Fx::motion_frame(nullptr, {}));
    EXPECT_EQ(toolbar_frame_request(*no_resources, NativeInputFrame{}, true, {}, hits)
                  .context.skin_feature_id,
              0);
}

// The fallback text differs from an empty tooltip, which lets a test assert that a button is
// absent.
std::u16string tooltip_of(const NativeToolbarImage& image, std::int32_t code) {
    for (const auto& hit : image.hits) {
        if (hit.code == code) return hit.tooltip;
    }
    return u"(no button)";
}

TEST_F(FrameCompositionOnSkins, PanelsUnavailableReachTheTooltips) {
    NativeHostPresentation presentation = Fx::presentation_of(builtin_);
    // Bits 4, 6 and 9 are set in this mask, so the three buttons checked below are on the toolbar.
    presentation.configuration.status_items = 0x7F7;
    presentation.configuration.shortcuts[4] = {true, 6, 75};
    for (const bool available : {false, true}) {
        SCOPED_TRACE(available);
        const auto image =
            compose_toolbar_frame(presentation, nihao(), -1, -1, available, ToolbarState{});
        ASSERT_TRUE(image);
        EXPECT_TRUE(image->scene_hits.empty());
        if (!available) {
            // Compared as a whole, which shows that the unavailable text also leaves out the
            // shortcut configured for this button.
            EXPECT_EQ(tooltip_of(*image, 4), u"软键盘（暂不可用）");
            EXPECT_EQ(tooltip_of(*image, 6), u"符号面板（暂不可用）");
            EXPECT_EQ(tooltip_of(*image, 9), u"工具箱（暂不可用）");
        } else {
            const std::u16string tip = tooltip_of(*image, 4);
            EXPECT_NE(tip.find(u"软键盘"), std::u16string::npos);
            // Key code 75 is the letter K, so the configured shortcut has reached the tooltip.
            EXPECT_NE(tip.find(u"K"), std::u16string::npos);
        }
    }
    // The configured items decide, whatever the backend's state held.
    presentation.configuration.status_items = 0x1;
    ToolbarState state;
    state.visible_items = 0x7FF;
    const auto one = compose_toolbar_frame(presentation, nihao(), -1, -1, true, state);
    ASSERT_TRUE(one);
    // Only bit 0 is configured, so button 4 disappears although the state passed in has its bit
    // set.
    EXPECT_EQ(tooltip_of(*one, 4), u"(no button)");
    EXPECT_NE(tooltip_of(*one, 0), u"(no button)");
}

TEST_F(FrameCompositionOnSkins, ToolbarAtTheFrameScaleWithoutSurfaces) {
    const NativeHostPresentation presentation = Fx::presentation_of(builtin_);
    NativeInputFrame frame = nihao();
    frame.caret_anchor.scale = 1.0;
    const auto one = compose_toolbar_frame(presentation, frame, -1, -1, true, {});
    // Limited to 4, as 0.25 below is limited to 0.5, so the expected widths are four times and
    // half the first one.
    frame.caret_anchor.scale = 6.0;
    const auto four = compose_toolbar_frame(presentation, frame, -1, -1, true, {});
    frame.caret_anchor.scale = 0.25;
    const auto half = compose_toolbar_frame(presentation, frame, -1, -1, true, {});
    ASSERT_TRUE(one && four && half);
    // Each width is rounded to whole pixels, and a rounding error of up to one pixel at scale 1
    // grows to four here.
    EXPECT_NEAR(four->width, 4 * one->width, 4);
    EXPECT_NEAR(half->width, one->width / 2.0, 1);
    // The frame's scale is 0.25 by now, while this image was drawn at 6.0, so the anchor must not
    // depend on the scale.
    EXPECT_EQ(four->anchor, compose_frame_anchor(presentation, frame));
}

}  // namespace
}  // namespace Tesselink::Linux
