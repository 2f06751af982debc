// The link state the Hello reply and display reports change, driven straight through
// the handlers on a backend that was never started: the rules whose inputs a test
// cannot reach over the bus in reasonable time (counters at their largest value) or
// whose effect shows only in later requests (the shell's usable area).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "display/shell/native_shell_surfaces_impl.h"
#include "skin/native_host_presentation.h"

namespace Tesselink::Linux {
namespace {

constexpr const char* kInstance = "00112233445566778899aabbccddeeff";
constexpr const char* kSender = ":1.7";

std::string hello(const nlohmann::json& extra) {
    nlohmann::json doc = {{"v", 1}, {"instance", kInstance}, {"scale", 1.0}};
    doc.update(extra);
    return doc.dump();
}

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

void expect_area(const Area& got, const Area& want) {
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
}

TEST(ShellHelloArea, TakesOnlyAnAreaWithinTheLimits) {
    struct Case {
        const char* name;
        nlohmann::json area;
        Area want;
    };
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
        link.impl.area = previous;
        link.impl.accept_hello(kSender, hello(c.area));
        EXPECT_EQ(link.impl.extension_name, kSender);
        EXPECT_EQ(link.impl.context.link_epoch, 1u);
        expect_area(link.impl.area, c.want);
    }
}

TEST(ShellHelloArea, AnEpochAtItsLargestValueKeepsTheLinkDown) {
    Link link;
    link.impl.context.link_epoch = UINT64_MAX;
    link.impl.accept_hello(kSender, hello(nlohmann::json::object()));
    EXPECT_TRUE(link.impl.extension_name.empty());
    EXPECT_EQ(link.impl.context.link_epoch, UINT64_MAX);
    EXPECT_TRUE(link.events.empty());
}

TEST(ShellDisplayReport, NeverAdvancesADisplayGenerationPastItsLargestValue) {
    struct Case {
        const char* name;
        nlohmann::json change;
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
        ASSERT_EQ(link.events.size(), 1u);
        link.events.clear();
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

std::shared_ptr<const HostSkinPublication> publication_of(std::uint64_t generation) {
    auto made = std::make_shared<HostSkinPublication>();
    made->generation = generation;
    made->token = generation + 1000;
    auto presentation = std::make_shared<NativeHostPresentation>();
    presentation->serial = 40 + generation;
    made->presentation = std::move(presentation);
    return made;
}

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

TEST(ShellMakeAction, NamesTheSurfaceAndAFreshVersion4Interaction) {
    ShownCandidate shown;
    const StampedHostIntent first = shown.impl.make_action(*shown.surface, 10, 3);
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
        EXPECT_EQ((id.high >> 12) & 0xF, 4u);
        EXPECT_EQ(id.low >> 62, 2u);
    }
    EXPECT_NE(first.intent.id, second.intent.id);
    second.intent.id = first.intent.id;
    EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace Tesselink::Linux
