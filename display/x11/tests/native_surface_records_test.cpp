/*
 * Checks the records derived from a surface pair: events for one role, the events sent when a pair
 * is released, menu and paste results, and hit records. pair_with builds a pair with known
 * numbers, and Released captures what goes through the outbox and what release_pair keeps aside. A
 * pair owns its publication and two roles, 0 for the candidate window and 1 for the toolbar,
 * either of which may have no window. Releasing or moving from a pair has to leave it empty.
 */
#include "display/x11/native_surface_records.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "display/x11/native_event_outbox.h"

namespace Tesselink::X11 {
namespace {

using Linux::NativeSkinBackendEvent;

// A pair of publication 40 (token 41) whose roles have the given resource numbers.
NativeSurfacePair pair_with(std::uint64_t candidate_resource, std::uint64_t toolbar_resource) {
    auto publication = std::make_shared<Linux::HostSkinPublication>();
    publication->generation = 40;
    publication->token = 41;
    NativeSurfacePair pair;
    pair.publication = publication;
    const std::uint64_t resources[2] = {candidate_resource, toolbar_resource};
    for (std::uint32_t role = 0; role < 2; ++role) {
        // Resource 0 stands for a window that was never made. The role keeps its default identity
        // and a null alive flag.
        if (resources[role] == 0) continue;
        pair.identity[role] = {resources[role], 100 + role, 3, 0};
        pair.alive[role] = Linux::make_shared_flag(true);
        // The second word is 999 and not the publication's 40, so a test can tell whether a record
        // took the number from the pair's publication or from the stored placement.
        pair.window[role].placement = {5, 999, 6, 7, 8, 9, 12};
        pair.window[role].mapped = true;
    }
    return pair;
}

struct Released {
    std::vector<NativeSkinBackendEvent> sent;
    std::vector<NativeSkinBackendEvent> kept;
    // The callback captures this, so a Released must stay where it was built. Returning true tells
    // the outbox that the event was taken.
    NativeEventOutbox outbox{[this](NativeSkinBackendEvent e) {
        sent.push_back(std::move(e));
        return true;
    }};
    NativeReleaseTarget target() { return {&outbox, &kept, nullptr}; }
};

TEST(SurfaceRecords, SurfaceEventsDescribeOneRole) {
    const NativeSurfacePair pair = pair_with(21, 22);
    const NativeSkinBackendEvent event =
        make_surface_event(NativeSkinBackendEvent::kApplied, pair, 1, true);
    EXPECT_EQ(event.kind, NativeSkinBackendEvent::kApplied);
    EXPECT_EQ(event.token, 41u);
    EXPECT_EQ(event.generation, 40u);
    EXPECT_EQ(event.role, 1u);
    EXPECT_EQ(event.ticket, (Linux::RoleTicket{22, 101, 3, 0}));
    // The publication id stands in for the presentation's serial.
    EXPECT_EQ(placement_of(event.anchor), (NativeX11Placement{5, 40, 6, 7, 8, 9, 12}));
    EXPECT_TRUE(event.hidden);
    // Pointer equality: the event shares the role's alive flag, so a later release is visible to
    // whoever holds the event.
    EXPECT_EQ(event.resource, pair.alive[1]);
}

TEST(SurfaceRecords, MovingAPairLeavesTheSourceEmpty) {
    NativeSurfacePair source = pair_with(21, 22);
    // Set to a nonzero value so that the reset in the source can be seen.
    source.composed_sequence = 8;
    NativeSurfacePair moved(std::move(source));
    // Reading the source after the move is intended. A plain memberwise move would leave its
    // identity numbers and sequence behind, and the old pair would still seem to own the windows.
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(source.identity[0], NativeSurfaceIdentity{});
    EXPECT_EQ(source.alive[1], nullptr);
    EXPECT_EQ(source.composed_sequence, 0u);
    EXPECT_EQ(moved.identity[1].resource, 22u);
    EXPECT_EQ(moved.composed_sequence, 8u);
}

TEST(SurfaceRecords, ReleasingAPairReportsTheRolesThatHadWindows) {
    const struct Case {
        const char* name;
        std::uint64_t candidate;
        std::uint64_t toolbar;
        bool report;
        // One kind 3 event for each role that had a window, in role order, then a single kind 4
        // for the whole pair if a report was asked for. With no windows but a publication, the
        // report alone is sent.
        std::vector<std::uint32_t> kinds;
        std::vector<std::uint32_t> roles;  // of the kind-3 events
    } cases[] = {
        {"both roles, report", 21, 22, true, {3, 3, 4}, {0, 1}},
        {"both roles, no report", 21, 22, false, {3, 3}, {0, 1}},
        {"toolbar never made", 21, 0, true, {3, 4}, {0}},
        {"no window at all", 0, 0, true, {4}, {}},
    };
    for (const Case& c : cases) {
        Released released;
        NativeSurfacePair pair = pair_with(c.candidate, c.toolbar);
        // Taken before the release, which clears the pair's own pointer. It is null in the row
        // without windows.
        const Linux::SharedFlag held = pair.alive[0];
        release_pair(pair, c.report, released.target());
        EXPECT_TRUE(pair.empty()) << c.name;
        std::vector<std::uint32_t> kinds;
        std::vector<std::uint32_t> roles;
        for (const NativeSkinBackendEvent& e : released.sent) {
            kinds.push_back(e.kind);
            if (e.kind == NativeSkinBackendEvent::kSurfaceReleased) {
                roles.push_back(e.role);
                EXPECT_TRUE(e.hidden) << c.name;
                EXPECT_EQ(e.generation, 40u) << c.name;
                ASSERT_NE(e.resource, nullptr) << c.name;
                // The flag is already false when release_pair returns, so a holder of the event
                // finds the window gone.
                EXPECT_FALSE(e.resource->load()) << c.name;
            } else {
                // The closing event is matched by token and leaves generation at 0, the reverse of
                // what the per-role events are checked for.
                EXPECT_EQ(e.token, 41u) << c.name;
                EXPECT_EQ(e.generation, 0u) << c.name;
            }
        }
        EXPECT_EQ(kinds, c.kinds) << c.name;
        EXPECT_EQ(roles, c.roles) << c.name;
        // The kept list gets one entry per released window, report or not. The closing event is
        // not added to it.
        EXPECT_EQ(released.kept.size(), c.roles.size()) << c.name;
        if (held) {
            EXPECT_FALSE(held->load()) << c.name;
        }
    }
}

TEST(SurfaceRecords, ReleasingAnEmptyPairReportsNothing) {
    Released released;
    NativeSurfacePair pair;
    // Even with a report requested nothing is sent, unlike a pair that has a publication but no
    // windows.
    release_pair(pair, true, released.target());
    EXPECT_TRUE(released.sent.empty());
    EXPECT_TRUE(released.kept.empty());
}

TEST(SurfaceRecords, MenuOutcomeAndPasteResult) {
    Released released;
    // Nothing is sent for this call, so the three events counted below come from the calls after
    // it.
    emit_menu_outcome(released.outbox, 7, 0, false);
    EXPECT_TRUE(released.sent.empty());
    emit_menu_outcome(released.outbox, 7, 12, true);
    emit_paste_result(released.outbox, 3, 4, "粘贴");
    emit_paste_result(released.outbox, 3, 5, "");
    ASSERT_EQ(released.sent.size(), 3u);
    EXPECT_EQ(released.sent[0].kind, NativeSkinBackendEvent::kMenuResult);
    EXPECT_EQ(released.sent[0].menu_ticket, 7u);
    EXPECT_EQ(released.sent[0].menu_command, 12u);
    const Linux::NativePanelEvent& pasted = released.sent[1].panel;
    EXPECT_EQ(released.sent[1].kind, NativeSkinBackendEvent::kPanel);
    EXPECT_EQ(pasted.kind, Linux::NativePanelEvent::kPasteFinished);
    EXPECT_EQ(pasted.panel_generation, 3u);
    EXPECT_EQ(pasted.panel_revision, 4u);
    EXPECT_EQ(pasted.value, 1u);
    EXPECT_EQ(pasted.text, "粘贴");
    // An empty text is reported as a failed paste with value 0, where the non-empty one above has
    // value 1.
    EXPECT_EQ(released.sent[2].panel.value, 0u);
}

TEST(SurfaceRecords, HitRecordsCarryTheRoleAndAFreshInteractionId) {
    const NativeSurfacePair pair = pair_with(21, 22);
    const Linux::StampedHostIntent first = make_surface_hit(pair, 1, 9, -3);
    // Same arguments as the first hit, so the two ids can differ only through the random source.
    const Linux::StampedHostIntent second = make_surface_hit(pair, 1, 9, -3);
    EXPECT_EQ(first.role, 1u);
    EXPECT_EQ(first.ticket, (Linux::RoleTicket{22, 101, 3, 0}));
    // A hit keeps the stored placement, 999 included, while a surface event puts the publication's
    // 40 there.
    EXPECT_EQ(placement_of(first.anchor), (NativeX11Placement{5, 999, 6, 7, 8, 9, 12}));
    EXPECT_EQ(first.intent.kind, 9u);
    EXPECT_EQ(first.intent.value, -3);
    EXPECT_TRUE(first.intent.text.empty());
    // The stamp leaves out the publication word, so the seven placement values become these five
    // plus the revision 12.
    EXPECT_EQ(first.intent.stamp.words, (std::array<std::uint64_t, 5>{5, 6, 7, 8, 9}));
    EXPECT_EQ(first.intent.stamp.revision.value(), 12u);
    EXPECT_FALSE(first.intent.id.is_zero());
    EXPECT_NE(first.intent.id, second.intent.id);
    // The id follows the version 4 UUID layout: bits 12 to 15 of the high word hold the version,
    // and the top two bits of the low word are binary 10.
    EXPECT_EQ((first.intent.id.high >> 12) & 0xF, 4u);  // digit 13
    EXPECT_EQ(first.intent.id.low >> 62, 2u);           // digit 17 is 8 to b
}

TEST(SurfaceRecords, AFailingRandomSourceStillGivesTheHitRecord) {
    const NativeSurfacePair pair = pair_with(21, 22);
    // Captures nothing, so it can serve as a plain function. It fails the way a read call does,
    // with -1 and errno set.
    const Linux::RandomBytesSource failing = [](void*, std::size_t) -> long {
        errno = EIO;
        return -1;
    };
    const Linux::StampedHostIntent hit = make_surface_hit(pair, 0, 0, 2, failing);
    // The failure is not reported in another way: the id is zero while the ticket, value and stamp
    // are filled as usual, so code that relies on a unique id has to check for zero.
    EXPECT_TRUE(hit.intent.id.is_zero());
    EXPECT_EQ(hit.ticket.id, 21u);
    EXPECT_EQ(hit.intent.value, 2);
    EXPECT_EQ(hit.intent.stamp.revision.value(), 12u);
}

}  // namespace
}  // namespace Tesselink::X11
