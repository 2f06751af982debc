// The display backend port and the records that cross it: the defaults every backend
// and the controller start from, the port's refusing defaults and placement equality.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "ui/port/native_skin_backend_event.h"
#include "ui/port/native_skin_backend_port.h"
#include "ui/port/panel_toolbar_placement.h"

namespace Tesselink::Linux {
namespace {

// A backend with only the operations every backend must have.
class MinimalBackend final : public NativeSkinBackendPort {
public:
    // Accepts whatever it is given, so a false answer in these tests comes from the port's own
    // defaults and not from this class.
    bool stage(std::shared_ptr<const HostSkinPublication>, NativeInputFrame, bool,
               NativeModeStatus) override {
        return true;
    }
    void retire(std::uint64_t, std::uint64_t, std::uint64_t, bool) override {}
    void present(NativeInputFrame, bool, NativeModeStatus, std::uint64_t) override {}
    void update_placement(PlacementUpdate) override {}
    void wake() override {}
};

// Calls the optional operations through a reference to the port. MinimalBackend overrides none of
// them, so the bodies that answer are the port's own.
TEST(BackendPort, ABackendWithoutTheOptionalOperationsRefusesEachOfThem) {
    MinimalBackend backend;
    NativeSkinBackendPort& port = backend;

    // The motion carries an id and two set flags, so the refusal cannot be put down to an
    // incomplete record.
    NativeSelectionMotion motion;
    motion.id = 1;
    motion.handle = make_shared_flag(true);
    motion.cancel = make_shared_flag(true);
    EXPECT_FALSE(port.start_selection_motion(motion));
    EXPECT_TRUE(flag_set(motion.cancel));  // the refusal leaves the caller's flag alone

    // The same holds for the menu: it has a live flag and one item, and is still refused.
    NativeMenuFrame menu;
    menu.alive = make_shared_flag(true);
    menu.request.items.push_back({L"设置", 1, {}, {}, 0, {}});
    EXPECT_FALSE(port.show_menu(menu));
    port.close_menu(1);
    for (std::uint32_t navigation :
         {MenuNavigation::kPrevious, MenuNavigation::kNext, MenuNavigation::kActivate}) {
        EXPECT_FALSE(port.navigate_menu(1, navigation));
    }
    // Five page numbers, 0 to 4, are tried, so a default that let a single page through would
    // show.
    for (int page = 0; page <= 4; ++page) EXPECT_FALSE(port.open_settings_page(page));
    EXPECT_FALSE(port.start_screenshot());

    // Generation and revision are set to 1 because 0 is what a default frame holds, which stands
    // for no panel.
    NativePanelFrame panel;
    panel.panel_generation = 1;
    panel.panel_revision = 1;
    panel.alive = make_shared_flag(true);
    EXPECT_FALSE(port.show_panel(panel, FrameAnchor{}));
    port.close_panel(1);
    EXPECT_FALSE(port.copy_text("文字", 1, 1, true));
    EXPECT_FALSE(port.request_paste(1, 1));
    // Asked before and after expire_deadlines: a backend that keeps the defaults has no deadline,
    // and expiring up to 1000 must not create one.
    EXPECT_EQ(port.next_deadline(), std::nullopt);
    port.expire_deadlines(1000);
    EXPECT_EQ(port.next_deadline(), std::nullopt);
}

// Changes one word at a time in a copy of `base`, so a word that the comparison left out shows up
// as the case that still compares equal.
TEST(BackendPort, PlacementsAreEqualOnlyWhenEveryWordIs) {
    // The seven words hold seven different values. An equality that compared a word with its
    // neighbour, such as 0x11 with 0x12, would already fail when `base` meets itself.
    const FrameAnchor base{7, 3, {0x11, 0x12}, {0x21, 0x22}, NativeRevision::from_value(9)};
    EXPECT_TRUE(equal_placement(base, base));
    struct Case {
        const char* name;
        // Edits the copy in place. The lambdas in the table capture nothing, so they convert to
        // this plain function pointer.
        void (*change)(FrameAnchor&);
    };
    // The last case sets bit 63, turning 7 into 0x8000000000000007. A comparison that narrowed the
    // word to 32 bits would still see 7 on both sides and call the placements equal.
    const Case cases[] = {
        {"word 0, the session counter", [](FrameAnchor& a) { a.session_counter = 8; }},
        {"word 1, the serial", [](FrameAnchor& a) { a.serial = 4; }},
        {"word 2, the context's high half", [](FrameAnchor& a) { a.context_id.high = 0; }},
        {"word 3, the context's low half", [](FrameAnchor& a) { a.context_id.low = 0; }},
        {"word 4, the generation's high half", [](FrameAnchor& a) { a.host_generation.high = 1; }},
        {"word 5, the generation's low half", [](FrameAnchor& a) { a.host_generation.low = 1; }},
        {"word 6, the revision",
         [](FrameAnchor& a) { a.revision = NativeRevision::from_value(10); }},
        {"the top bit of a word",
         [](FrameAnchor& a) { a.session_counter |= std::uint64_t{1} << 63; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameAnchor changed = base;
        c.change(changed);
        // Asked in both orders, since the result may not depend on which placement comes first.
        EXPECT_FALSE(equal_placement(base, changed));
        EXPECT_FALSE(equal_placement(changed, base));
    }
}

// Pins what a panel gets for fields its creator leaves alone. Generation 0, revision 0 and a null
// `alive` say that there is no panel, while size, scale and font sizes already hold usable values.
TEST(BackendPort, ADefaultPanelFrameIsNoPanelAtTheStandardSize) {
    const NativePanelFrame frame;
    EXPECT_EQ(frame.kind, PanelKind::kSymbols);
    EXPECT_EQ(frame.panel_generation, 0u);
    EXPECT_EQ(frame.panel_revision, 0u);
    EXPECT_EQ(frame.alive, nullptr);
    EXPECT_EQ(frame.width, 480.0);
    EXPECT_EQ(frame.height, 380.0);
    EXPECT_EQ(frame.scale, 1.0);
    EXPECT_EQ(frame.input_placeholder, "搜索");
    EXPECT_TRUE(frame.input_text.empty());
    EXPECT_EQ(frame.card, std::nullopt);
    EXPECT_EQ(frame.input_text_inset, 8.0);
    EXPECT_EQ(frame.input_font_size, 13.0);
    EXPECT_EQ(frame.footer_font_size, 11.0);
    EXPECT_EQ(frame.footer_alignment, 0);
    EXPECT_EQ(frame.origin, NativePanelScreenPoint{});
    // One check covers three lists: a single element in one of them makes the conjunction false.
    EXPECT_TRUE(frame.items.empty() && frame.commands.empty() && frame.strokes.empty());
    // The operands are joined with ||, so one member that is set by default is enough to fail the
    // check; the failure does not tell which one.
    EXPECT_FALSE(frame.drawing_area || frame.input_rect || frame.close_rect || frame.drag_rect ||
                 frame.footer_rect || frame.viewport);
    EXPECT_FALSE(frame.input_fill || frame.input_text_colour || frame.input_border ||
                 frame.drawing_background || frame.stroke_colour || frame.footer_colour);
    EXPECT_FALSE(frame.dark || frame.input_field || frame.input_multiline || frame.custom_layout ||
                 frame.tooltips || frame.handles_close || frame.modal_layer || frame.stay_on_top ||
                 frame.show_input_box || frame.composes || frame.footer_multiline);
    EXPECT_EQ(frame.field_id, 0u);
}

// The larger limit needs both conditions together, the clipboard kind and a multiline box. 262144
// is four times the 65536 that the other combinations get.
TEST(BackendPort, OnlyTheClipboardPanelsTallTextBoxTakesLongText) {
    struct Case {
        NativePanelKind kind;
        bool multiline;
        std::size_t limit;
    };
    // The second row drops the multiline flag and the next two change the kind, so neither
    // condition alone raises the limit. The last row meets neither.
    const Case cases[] = {
        {PanelKind::kClipboard, true, 262144},     {PanelKind::kClipboard, false, 65536},
        {PanelKind::kSymbols, true, 65536},        {PanelKind::kHandwriting, true, 65536},
        {PanelKind::kToolbarEditor, false, 65536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " multiline " << c.multiline);
        NativePanelFrame frame;
        frame.kind = c.kind;
        frame.input_multiline = c.multiline;
        EXPECT_EQ(frame.input_text_limit(), c.limit);
    }
}

// Copying a frame copies the pointer in `alive`, not the flag behind it. That is how a backend
// holding its own copy learns that the panel has closed without being sent another frame.
TEST(BackendPort, ACopiedPanelFrameSharesItsAliveFlag) {
    NativePanelFrame frame;
    frame.panel_generation = 4;
    frame.alive = make_shared_flag(true);
    PanelItem item;
    item.id = 3;
    item.text = "确定";
    frame.items.push_back(item);
    frame.strokes.push_back({{1, 2}, {3, 4}});
    const NativePanelFrame copy = frame;
    EXPECT_EQ(copy.items, frame.items);
    EXPECT_EQ(copy.strokes, frame.strokes);
    // Compares pointers, and stops the test on a mismatch: with separate flags, the store below
    // would say nothing about the copy.
    ASSERT_EQ(copy.alive, frame.alive);
    frame.alive->store(false);  // the panel closes: the backend's copy sees it
    EXPECT_FALSE(flag_set(copy.alive));
}

// An event whose kind was never set reads as a failure, so it cannot pass for a completed
// operation. The scales start at 1 and not 0, which surface_scale_usable would refuse.
TEST(BackendPort, ADefaultEventIsAFailureWithUnitScalesAndAClosePanelEvent) {
    const NativeSkinBackendEvent event;
    EXPECT_EQ(event.kind, NativeSkinBackendEvent::kFailed);
    // The number is checked beside the name, because renumbering the enumerators would leave the
    // comparison above true.
    EXPECT_EQ(event.kind, 5u);
    EXPECT_EQ(event.token, 0u);
    EXPECT_EQ(event.generation, 0u);
    EXPECT_EQ(event.role, 0u);
    EXPECT_EQ(event.ticket, RoleTicket{});
    EXPECT_EQ(event.anchor, FrameAnchor{});
    EXPECT_FALSE(event.hidden || event.shared_surface);
    EXPECT_EQ(event.resource, nullptr);
    EXPECT_EQ(event.candidate_target.scale, 1.0);
    EXPECT_EQ(event.toolbar_target.scale, 1.0);
    EXPECT_TRUE(event.candidate_target.key.empty() && event.toolbar_target.key.empty());
    EXPECT_EQ(event.menu_scale, 1.0);
    EXPECT_EQ(event.point, std::nullopt);
    EXPECT_EQ(event.scene_action, std::nullopt);
    EXPECT_EQ(event.selection_id, 0u);
    EXPECT_EQ(event.menu_ticket, 0u);
    EXPECT_EQ(event.menu_command, 0u);
    EXPECT_EQ(event.candidate_anchor.menu_value(), 0u);
    // The panel part has a kind of its own, separate from event.kind, and its default is a close
    // request with button 1 down.
    EXPECT_EQ(event.panel.kind, NativePanelEvent::kCloseRequest);
    EXPECT_EQ(event.panel.kind, 8u);
    EXPECT_TRUE(event.panel.down);
    EXPECT_EQ(event.panel.button, 1u);
    EXPECT_EQ(event.panel.reserved, 1u);
    EXPECT_EQ(event.panel.screen_point, std::nullopt);
    EXPECT_TRUE(event.intent.intent.text.empty());
}

// The second value lands directly above the 32 bits of the first: 0x01 × 2^32 + 0xDEADBEEF =
// 0x1DEADBEEF. The first value has its top bit set, so a sign extension on the way to 64 bits
// would spoil the upper part.
TEST(BackendPort, ACandidateAnchorReachesTheMenuAsOneWord) {
    const NativeCandidateAnchor anchor{0xDEADBEEF, 0x01};
    EXPECT_EQ(anchor.menu_value(), 0x1'DEADBEEFu);
    // With all bits set in both values the word is 40 bits of ones, so nothing is cut off or
    // overlaps.
    EXPECT_EQ((NativeCandidateAnchor{0xFFFFFFFF, 0xFF}).menu_value(), 0xFF'FFFFFFFFu);
}

// Ticket 0 marks a request that belongs to no menu; present_menu does not hand it out, as the menu
// model's thread test checks.
TEST(BackendPort, ADefaultMenuFrameShowsNothing) {
    const NativeMenuFrame frame;
    EXPECT_EQ(frame.request.ticket, 0u);
    EXPECT_EQ(frame.request.x, 0);
    EXPECT_EQ(frame.request.y, 0);
    EXPECT_FALSE(frame.request.dark);
    EXPECT_TRUE(frame.request.items.empty());
    EXPECT_EQ(frame.intent, StampedHostIntent{});
    EXPECT_EQ(frame.scale, 1.0);
    EXPECT_EQ(frame.alive, nullptr);
    // flag_set answers false for a null pointer, so a frame without a flag counts as not alive and
    // needs no null check before the call.
    EXPECT_FALSE(flag_set(frame.alive));
    EXPECT_EQ(frame.anchor, 0u);
    EXPECT_EQ(frame.candidate_menu, 0u);
    EXPECT_TRUE(frame.shortcut_hints.empty());
}

TEST(BackendPort, TheStoreHandsOutWholePublicationsAndReleasesTheReplacedOne) {
    HostSkinPublicationStore store;
    EXPECT_EQ(store.load(), nullptr);

    // Publications here keep token = 10 × generation. The readers below use that relation to tell
    // a whole publication from a mixed one.
    auto first = std::make_shared<HostSkinPublication>();
    first->generation = 1;
    first->token = 10;
    // A weak pointer sees whether the first publication still exists without keeping it alive
    // itself.
    std::weak_ptr<const HostSkinPublication> watched = first;
    // Moved in, so the test keeps no reference of its own; otherwise `watched` could not expire
    // later.
    store.store(std::move(first));
    ASSERT_NE(store.load(), nullptr);
    EXPECT_EQ(store.load()->generation, 1u);

    // Readers on other threads see one whole publication or the next, never a mix.
    std::atomic<bool> torn{false};
    // Atomic because the readers poll it while this thread sets it.
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    // Four readers load without pause while this thread makes 1999 stores, generations 2 to 2000.
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const auto seen = store.load();
                // `seen` keeps its publication alive while both fields are read, even if the store
                // has moved on. Generation 4 with token 30 would be a mix, since 40 is expected.
                if (seen && seen->token != seen->generation * 10) torn = true;
            }
        });
    }
    for (std::uint64_t generation = 2; generation <= 2000; ++generation) {
        // A new object for each generation, filled in before it is stored and not touched
        // afterwards, because readers may be holding it.
        auto next = std::make_shared<HostSkinPublication>();
        next->generation = generation;
        next->token = generation * 10;
        store.store(std::move(next));
    }
    // Set before the joins: the readers loop until they see it, so joining first would wait
    // forever.
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_FALSE(torn.load());
    // Checked after the joins, because a reader could still have held the first publication until
    // then.
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(store.load()->generation, 2000u);

    store.store(nullptr);
    EXPECT_EQ(store.load(), nullptr);
}

// Changes one field per case. The candidate target is covered by its key and scale, the toolbar
// target by its revision, epoch and depth, so both nested records take part in the comparison.
// "Skin" against "skin" shows that the name's case counts.
TEST(BackendPort, SurfaceSetsAreEqualOnlyWhenEveryFieldIs) {
    NativeSkinSurfaceSet base;
    base.selection_name = "skin";
    base.candidate = {"DP-1", 1.5, 2, 3, 32};
    base.toolbar = {"DP-1", 1.5, 2, 4, 32};
    struct Case {
        const char* name;
        void (*change)(NativeSkinSurfaceSet&);
    };
    const Case cases[] = {
        {"first name", [](NativeSkinSurfaceSet& s) { s.selection_name = "Skin"; }},
        {"dark", [](NativeSkinSurfaceSet& s) { s.dark = true; }},
        {"second name", [](NativeSkinSurfaceSet& s) { s.variant_name = "x"; }},
        {"candidate output", [](NativeSkinSurfaceSet& s) { s.candidate.key = "DP-2"; }},
        {"candidate scale", [](NativeSkinSurfaceSet& s) { s.candidate.scale = 2; }},
        {"toolbar display generation", [](NativeSkinSurfaceSet& s) { s.toolbar.revision = 9; }},
        {"toolbar epoch", [](NativeSkinSurfaceSet& s) { s.toolbar.epoch = 9; }},
        {"toolbar value", [](NativeSkinSurfaceSet& s) { s.toolbar.depth = 0; }},
    };
    // Without this line, an equality that answered false for everything would pass all the cases.
    EXPECT_EQ(base, base);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeSkinSurfaceSet changed = base;
        c.change(changed);
        EXPECT_NE(changed, base);
    }
}

}  // namespace
}  // namespace Tesselink::Linux

namespace Tesselink::UI {
namespace {

// With a card, toolbar_slot_of hands on its rectangle and three numbers unchanged. Without one it
// builds a rectangle at (0, 0) from the frame's width and height, with 4 as the first number and
// zeros after it.
TEST(ToolbarSlot, APanelStandsByTheToolbarAsItsCardSaysOrWholeAndFourAway) {
    struct Case {
        const char* name;
        std::optional<Linux::NativePanelCard> card;
        Linux::NativePanelToolbarSlot want;
    };
    const Case cases[] = {
        {"the toolbox's card",
         Linux::NativePanelCard{{13, 13, 60, 112}, 4, 0, 0},
         {{13, 13, 60, 112}, 4, 0, 0}},
        {"the symbols, centred within a margin",
         Linux::NativePanelCard{{0, 0, 570, 374}, 4, 2, 12},
         {{0, 0, 570, 374}, 4, 2, 12}},
        {"no card: the whole panel", std::nullopt, {{0, 0, 740, 288}, 4, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Linux::NativePanelFrame frame;
        // The frame measures 740 × 288 in all the cases, so the first two also show that a card's
        // own size, such as 60 × 112, wins over the frame's.
        frame.width = 740;
        frame.height = 288;
        frame.card = c.card;
        EXPECT_EQ(toolbar_slot_of(frame), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::UI
