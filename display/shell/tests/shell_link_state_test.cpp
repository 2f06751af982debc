// The link state the Hello reply and display reports change, driven straight through
// the handlers on a backend that was never started: the rules whose inputs a test
// cannot reach over the bus in reasonable time (counters at their largest value) or
// whose effect shows only in later requests (the shell's usable area).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "display/shell/native_shell_surfaces_impl.h"
#include "skin/native_host_presentation.h"

namespace Tesselink::Linux {
namespace {

// Each test fills link state by hand, passes one JSON text to a handler, then reads the changed
// fields and the events the sink recorded. Link joins the publication store, the event list and
// the backend's Impl; ShownCandidate and ShownPanel build on it by putting a surface straight into
// the book. The Hello reply comes first wherever a surface or report is needed, because it sets
// the link epoch they carry. That reply records an event of its own, so tests that count events
// clear the list before the step under test. The last test leaves Link aside and drives the event
// rate limit with a clock it moves itself.
constexpr const char* kInstance = "00112233445566778899aabbccddeeff";
constexpr const char* kSender = ":1.7";

// Members of `extra` land at the top level of the reply, beside `scale`, and replace a default of
// the same name. `extra` has to be a JSON object, since update() throws on other types; an empty
// object gives the plain reply.
std::string hello(const nlohmann::json& extra) {
    nlohmann::json doc = {{"v", 1}, {"instance", kInstance}, {"scale", 1.0}};
    doc.update(extra);
    return doc.dump();
}

// The handlers run on the test's own thread, so `events` needs no lock and can be read as soon as
// a call returns. The sink captures `this`, so a Link must stay where it was built. `impl` is
// declared last: it is built after the store and list it uses and destroyed before them.
struct Link {
    HostSkinPublicationStore store;
    std::vector<NativeSkinBackendEvent> events;
    NativeShellSurfaces::Impl impl{store,
                                   [this](NativeSkinBackendEvent event) {
                                       events.push_back(std::move(event));
                                       return true;
                                   },
                                   {}};
};

using Area = NativeShellSurfaces::Impl::Area;

// Compares member by member, so a failure shows which of the four differ, such as a partly taken
// area.
void expect_area(const Area& got, const Area& want) {
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
}

// An area counts only as a whole: x and y from -32768 to 32768, width and height from 1 to 32768.
// One member out of range leaves all four old values in place, yet the reply still links.
TEST(ShellHelloArea, TakesOnlyAnAreaWithinTheLimits) {
    struct Case {
        const char* name;
        nlohmann::json area;
        Area want;
    };
    // The values differ from each other and from those in the replies, so a kept area cannot be
    // mistaken for a cleared or half-written one. With x at -32769 the result must be 10, 20,
    // 1920, 1080, not 10, 20, 800, 600.
    const Area previous{10, 20, 1920, 1080};
    const Case cases[] = {
        {"width 0 keeps the previous area",
         {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 900}},
         previous},
        {"no area at all", nlohmann::json::object(), previous},
        {"the far corner",
         {{"x", -32768}, {"y", 32768}, {"width", 32768}, {"height", 1}},
         {-32768, 32768, 32768, 1}},
        {"x beyond -32768", {{"x", -32769}, {"y", 0}, {"width", 800}, {"height", 600}}, previous},
        {"height beyond 32768", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 32769}}, previous},
        {"a usual screen",
         {{"x", 0}, {"y", 32}, {"width", 2560}, {"height", 1408}},
         {0, 32, 2560, 1408}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link link;
        // Has to be set before the reply is accepted, as that call is what may replace it.
        link.impl.area = previous;
        link.impl.accept_hello(kSender, hello(c.area));
        EXPECT_EQ(link.impl.extension_name, kSender);
        // The first accepted reply takes the epoch to 1, also when its area was refused.
        EXPECT_EQ(link.impl.context.link_epoch, 1u);
        expect_area(link.impl.area, c.want);
    }
}

// One more step from UINT64_MAX would wrap to 0 and let epochs repeat. The reply is refused whole
// instead: no extension name is kept, the epoch stays and no event goes out.
TEST(ShellHelloArea, AnEpochAtItsLargestValueKeepsTheLinkDown) {
    Link link;
    link.impl.context.link_epoch = UINT64_MAX;
    link.impl.accept_hello(kSender, hello(nlohmann::json::object()));
    EXPECT_TRUE(link.impl.extension_name.empty());
    EXPECT_EQ(link.impl.context.link_epoch, UINT64_MAX);
    EXPECT_TRUE(link.events.empty());
}

// A changed scale advances the display generation of its role, and a report that would need to
// advance one already at UINT64_MAX is dropped whole. With both scales changed, the candidate also
// stays at generation 1 and scale 1.0, though it had room to advance. Selection motion is tied to
// no generation, so it is stored even then and publishes nothing.
TEST(ShellDisplayReport, NeverAdvancesADisplayGenerationPastItsLargestValue) {
    struct Case {
        const char* name;
        nlohmann::json change;
        // Index 0 is the candidate window, index 1 the toolbar; the scales below use the same
        // order.
        std::array<std::uint64_t, 2> want_generations;
        std::array<double, 2> want_scales;
        bool want_selection_motion;
        std::size_t want_publications;
    };
    constexpr std::uint64_t kMax = UINT64_MAX;
    const Case cases[] = {
        {"the toolbar's scale changes: dropped",
         {{"toolbar_scale", 2.0}},
         {1, kMax},
         {1.0, 1.0},
         false,
         0},
        {"both scales change: dropped whole",
         {{"candidate_scale", 2.0}, {"toolbar_scale", 2.0}},
         {1, kMax},
         {1.0, 1.0},
         false,
         0},
        {"only the candidate's scale changes",
         {{"candidate_scale", 2.0}},
         {2, kMax},
         {2.0, 1.0},
         false,
         1},
        {"selection motion is stored, the generation stays",
         {{"selection_motion", true}},
         {1, kMax},
         {1.0, 1.0},
         true,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link link;
        link.impl.accept_hello(kSender, hello(nlohmann::json::object()));
        // The Hello reply has published one display event. Clearing it makes the later count that
        // of the report alone.
        ASSERT_EQ(link.events.size(), 1u);
        link.events.clear();
        // Only the toolbar is put at the limit; the candidate stays at 1 from the reply, so one
        // report can meet both situations.
        link.impl.context.display_epoch[ShellRole::kToolbar] = kMax;

        nlohmann::json report = {{"kind", "display"}, {"instance", kInstance}};
        report.update(c.change);
        const std::string text = report.dump();
        link.impl.handle_event_payload(text.size(), text.c_str());

        EXPECT_EQ(link.impl.context.display_epoch[0], c.want_generations[0]);
        EXPECT_EQ(link.impl.context.display_epoch[1], c.want_generations[1]);
        EXPECT_EQ(link.impl.context.scale[0], c.want_scales[0]);
        EXPECT_EQ(link.impl.context.scale[1], c.want_scales[1]);
        EXPECT_EQ(link.impl.selection_motion, c.want_selection_motion);
        EXPECT_EQ(link.events.size(), c.want_publications);
    }
}

// The token and serial are derived from the generation but differ from it: generation 7 has token
// 1007 and serial 47. Code that mixed them up would not match.
std::shared_ptr<const HostSkinPublication> publication_of(std::uint64_t generation) {
    auto made = std::make_shared<HostSkinPublication>();
    made->generation = generation;
    made->token = generation + 1000;
    auto presentation = std::make_shared<NativeHostPresentation>();
    presentation->serial = 40 + generation;
    made->presentation = std::move(presentation);
    return made;
}

// Everything but the revision is fixed, so two calls with the same number give matching frames,
// and frame_at(5) and frame_at(6) differ in revision alone.
NativeInputFrame frame_at(std::uint64_t revision) {
    NativeInputFrame frame;
    frame.shown = true;
    frame.session_counter = 9;
    frame.context_id = {1, 2};
    frame.host_generation = {3, 4};
    frame.revision = NativeRevision::from_value(revision);
    return frame;
}

// A linked backend with a shown candidate surface of publication 7 for the held frame.
struct ShownCandidate : Link {
    ShellSurface* surface = nullptr;
    // The reply is accepted before the surface is created, so that the surface is made from a
    // context with link epoch 1. The store, the held frame and the anchor all use publication 7
    // and frame revision 5; that agreement is what puts the surface in place, and a test breaks it
    // by changing one of them.
    ShownCandidate() {
        impl.accept_hello(kSender, hello(nlohmann::json::object()));
        const auto published = publication_of(7);
        store.store(published);
        surface = &impl.book.create_surface(impl.context, ShellRole::kCandidate, 7, 1007);
        surface->publication = published;
        impl.held_frame = ShellFrameRequest{frame_at(5), true, {}, 5};
        surface->frame_anchor = compose_frame_anchor(*published->presentation, frame_at(5));
        surface->shown = true;
        surface->visible = true;
    }
};

// The first case holds, and the others each change one thing from it, so a failure points at one
// condition. Moving to publication 8 changes the serial from 47 to 48, and a held revision 6 no
// longer fits an anchor made for 5.
TEST(ShellSurfaceInPlace, HoldsOnlyWhileTheSurfaceShowsTheCurrentPlacement) {
    struct Case {
        const char* name;
        void (*change)(ShownCandidate&);
        bool want;
    };
    const Case cases[] = {
        {"as shown", [](ShownCandidate&) {}, true},
        {"the toolbar role", [](ShownCandidate& s) { s.surface->role = ShellRole::kToolbar; },
         true},
        {"a menu", [](ShownCandidate& s) { s.surface->role = ShellRole::kMenu; }, false},
        {"not shown yet", [](ShownCandidate& s) { s.surface->shown = false; }, false},
        {"retiring", [](ShownCandidate& s) { s.surface->retiring = true; }, false},
        {"no held frame", [](ShownCandidate& s) { s.impl.held_frame.reset(); }, false},
        {"nothing published", [](ShownCandidate& s) { s.store.store(nullptr); }, false},
        {"hidden", [](ShownCandidate& s) { s.surface->visible = false; }, false},
        {"released", [](ShownCandidate& s) { s.surface->alive->store(false); }, false},
        {"another publication, nothing staged yet",
         [](ShownCandidate& s) { s.store.store(publication_of(8)); }, false},
        {"a newer frame held", [](ShownCandidate& s) { s.impl.held_frame->frame = frame_at(6); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new link for each case keeps one change from leaking into the next.
        ShownCandidate shown;
        c.change(shown);
        EXPECT_EQ(shown.impl.surface_in_place(*shown.surface), c.want);
    }
}

TEST(ShellMakeAction, NamesTheSurfaceAndAFreshVersion4Interaction) {
    ShownCandidate shown;
    const StampedHostIntent first = shown.impl.make_action(*shown.surface, 10, 3);
    // Not const, because its id is overwritten at the end.
    StampedHostIntent second = shown.impl.make_action(*shown.surface, 10, 3);
    EXPECT_EQ(first.role, ShellRole::kCandidate);
    EXPECT_EQ(first.ticket, (RoleTicket{shown.surface->ticket, shown.surface->display_epoch,
                                        shown.surface->link_epoch, 0}));
    EXPECT_EQ(first.anchor, shown.surface->frame_anchor);
    EXPECT_EQ(first.intent.kind, 10u);
    EXPECT_EQ(first.intent.value, 3);
    EXPECT_TRUE(first.intent.text.empty());
    // The frame's identity: the anchor without the presentation's serial.
    EXPECT_EQ(first.intent.stamp, frame_stamp(frame_at(5)));
    for (const Id128& id : {first.intent.id, second.intent.id}) {
        EXPECT_FALSE(id.is_zero());
        // A version 4 UUID has 4 in bits 12 to 15 of its high half and binary 10, which is 2, in
        // the top two bits of its low half.
        EXPECT_EQ((id.high >> 12) & 0xF, 4u);
        EXPECT_EQ(id.low >> 62, 2u);
    }
    EXPECT_NE(first.intent.id, second.intent.id);
    // With the ids made equal the two actions must match, which shows that the id is all that
    // differs between calls with the same arguments.
    second.intent.id = first.intent.id;
    EXPECT_EQ(first, second);
}

// A linked backend with a panel surface on screen at revision 4.
struct ShownPanel : Link {
    ShellSurface* surface = nullptr;
    // Two revisions are in play: 2 belongs to the panel's content and comes back in its events,
    // while 4 is the surface's own, which reports must name. Sent and shown are both 4, so nothing
    // is in flight.
    ShownPanel() {
        impl.accept_hello(kSender, hello(nlohmann::json::object()));
        surface = &impl.book.create_surface(impl.context, ShellRole::kPanel, 13, 0);
        surface->panel = ShellPanelDescription{0, 13, 2, "panel"};
        surface->shown = true;
        surface->visible = true;
        surface->last_method = "Present";
        surface->sent_revision = 4;
        surface->shown_revision = 4;
        events.clear();
    }
    // The defaults match the surface exactly, so a report passes unless `extra` spoils it. Epoch,
    // ticket, generation and revision travel as decimal text, whereas the key fields are JSON
    // numbers.
    void report(const nlohmann::json& extra) {
        nlohmann::json doc = {{"v", 1},
                              {"kind", "key"},
                              {"session", impl.session_id},
                              {"role", "panel"},
                              {"epoch", "1"},
                              {"ticket", std::to_string(surface->ticket)},
                              {"generation", "13"},
                              {"revision", "4"}};
        doc.update(extra);
        const std::string text = doc.dump();
        impl.handle_event_payload(text.size(), text.c_str());
    }
};

// Missing members read as keyval 0, state 0 and a key pressed down. 4294967295 is the last value
// taken; 4294967296 must be refused rather than cut down to 0.
TEST(ShellPanelKeys, ReadKeyvalAndStateAsUnsigned32BitValues) {
    struct Case {
        const char* name;
        nlohmann::json extra;
        std::optional<NativePanelEvent> want;  // kind, ids and the key fields
    };
    const auto key = [](std::uint32_t keysym, std::uint32_t modifiers, bool down) {
        NativePanelEvent event;
        event.kind = NativePanelEvent::kKey;
        event.panel_generation = 13;
        event.panel_revision = 2;
        event.keysym = keysym;
        event.modifiers = modifiers;
        event.down = down;
        return event;
    };
    const Case cases[] = {
        {"the defaults", nlohmann::json::object(), key(0, 0, true)},
        {"Escape released",
         {{"keyval", 65307}, {"state", 4}, {"down", false}},
         key(65307, 4, false)},
        {"the largest values",
         {{"keyval", 4294967295u}, {"state", 4294967295u}},
         key(4294967295u, 4294967295u, true)},
        {"a negative keyval", {{"keyval", -1}}, std::nullopt},
        {"a fractional state", {{"state", 1.5}}, std::nullopt},
        {"a keyval past 32 bits", {{"keyval", 4294967296u}}, std::nullopt},
        {"a keyval as text", {{"keyval", "65307"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShownPanel panel;
        // A refused report may be dropped quietly or throw a JSON exception; either way the test
        // asks that no event got out. Another kind of exception would still fail it.
        try {
            panel.report(c.extra);
        } catch (const nlohmann::json::exception&) {
            // A member of the wrong type drops the report as a JSON error.
        }
        if (!c.want) {
            EXPECT_TRUE(panel.events.empty());
            continue;
        }
        ASSERT_EQ(panel.events.size(), 1u);
        const NativeSkinBackendEvent& event = panel.events[0];
        EXPECT_EQ(event.kind, NativeSkinBackendEvent::kPanel);
        EXPECT_EQ(event.panel.kind, c.want->kind);
        EXPECT_EQ(event.panel.panel_generation, c.want->panel_generation);
        EXPECT_EQ(event.panel.panel_revision, c.want->panel_revision);
        EXPECT_EQ(event.panel.keysym, c.want->keysym);
        EXPECT_EQ(event.panel.modifiers, c.want->modifiers);
        EXPECT_EQ(event.panel.down, c.want->down);
    }
}

// A key passes when its revision equals both the one shown and the one last sent. With 4 shown and
// 5 sent, neither "4" nor "5" passes: the first is about to be replaced, the second is not on
// screen yet.
TEST(ShellPanelKeys, NeedTheRevisionOnScreenAndInFlight) {
    struct Case {
        const char* name;
        std::uint64_t in_flight;
        const char* revision;
        bool passes;
    };
    const Case cases[] = {
        {"on screen, nothing newer sent", 4, "4", true},
        {"the applied revision while a newer one is in flight", 5, "4", false},
        {"the revision in flight, not yet applied", 5, "5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShownPanel panel;
        panel.surface->sent_revision = c.in_flight;
        panel.report({{"revision", c.revision}});
        EXPECT_EQ(panel.events.size(), c.passes ? 1u : 0u);
    }
}

// A surface may have been sent more than one Retire, and a report that answers either of them ends
// it. Revision 5 therefore counts although 6 was sent later, unlike a key report, which must name
// the newest revision.
TEST(ShellRetiredReports, NameAnyRetireSentForTheSurface) {
    struct Case {
        const char* name;
        const char* revision;
        bool retiring;
        bool forgotten;
    };
    const Case cases[] = {
        {"the first Retire's revision", "5", true, true},
        {"the second Retire's revision", "6", true, true},
        {"a revision never sent", "7", true, false},
        {"a surface not being retired", "6", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link link;
        link.impl.accept_hello(kSender, hello(nlohmann::json::object()));
        ShellSurface& surface =
            link.impl.book.create_surface(link.impl.context, ShellRole::kCandidate, 7, 1007);
        // Copied now because the report may remove the surface from the book, after which
        // `surface` must not be read.
        const std::uint64_t ticket = surface.ticket;
        surface.retiring = c.retiring;
        surface.last_method = c.retiring ? "Retire" : "Present";
        surface.retire_revisions = {5, 6, 0};
        // Just the first two entries are in use; the trailing 0 is an empty slot.
        surface.retire_count = 2;
        surface.sent_revision = 6;
        link.events.clear();

        const std::string text = nlohmann::json{
            {"v", 1},
            {"kind", "retired"},
            {"session", link.impl.session_id},
            {"role", "candidate"},
            {"epoch", "1"},
            {"ticket", std::to_string(ticket)},
            {"generation", "7"},
            {"revision", c.revision}}.dump();
        link.impl.handle_event_payload(text.size(), text.c_str());
        // A forgotten surface is gone from the book and announced by a single hidden event with
        // its ticket; otherwise it stays and nothing is sent.
        EXPECT_EQ(link.impl.book.find(ticket) == nullptr, c.forgotten);
        if (c.forgotten) {
            ASSERT_EQ(link.events.size(), 1u);
            EXPECT_EQ(link.events[0].kind, NativeSkinBackendEvent::kHidden);
            EXPECT_EQ(link.events[0].ticket.id, ticket);
        } else {
            EXPECT_TRUE(link.events.empty());
        }
    }
}

}  // namespace
}  // namespace Tesselink::Linux

namespace Tesselink::Linux {
namespace {

// The limit allows a burst of 400 and regains one signal each 5 ms, which is 200 a second. After
// the burst, 5 ms admits one of three signals and the next 4 ms none; 2000 ms then bring back 2000
// / 5 = 400.
TEST(ShellEventPace, DropsAndCountsSignalsPastTheRate) {
    constexpr std::uint64_t kMs = 1000000;
    std::uint64_t now = 1000 * kMs;
    HostSkinPublicationStore store;
    ShellTestSeam seam;
    // The clock reads `now` by reference, so changing the variable moves the backend's time
    // without any waiting.
    seam.clock = [&now] { return now; };
    NativeShellSurfaces::Impl impl{store, [](NativeSkinBackendEvent) { return true; }, {}, seam};
    struct Step {
        const char* name;
        std::uint64_t advance_ms;
        int signals;
        int admitted;
    };
    const Step steps[] = {
        {"a burst of 400 at one moment", 0, 1000, 400},
        {"one more each 5 ms", 5, 3, 1},
        {"4.99 ms is not enough", 4, 1, 0},
        {"a quiet 2 s gives the burst back", 2000, 500, 400},
        {"an even pace of 200 a second is kept", 5, 1, 1},
    };
    // Runs on across the steps, as the backend's own count is never reset: 600, 602, 603, 703,
    // 703.
    std::uint64_t dropped = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Time moves once per step, so all signals of a step arrive at the same moment.
        now += step.advance_ms * kMs;
        int admitted = 0;
        for (int i = 0; i < step.signals; ++i) admitted += impl.admit_event() ? 1 : 0;
        EXPECT_EQ(admitted, step.admitted);
        dropped += static_cast<std::uint64_t>(step.signals - step.admitted);
        EXPECT_EQ(impl.dropped_events, dropped);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
