/*
 * Checks how the dispatch passes snapshots and user actions on to the role, and which ones it
 * drops. A snapshot may come from another thread: it is posted to the owner loop and compared with
 * the role's stamp only when its task runs, so the returned bool tells whether it was queued, not
 * whether it was presented. An action is applied directly on the owner thread and matched against
 * the held presentation, or against the current round when nothing is held. The role logs each
 * call as text, which lets the tests compare both the choice and the order. After reset() neither
 * path reaches the role.
 */
#include "speech/native_role_dispatch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "speech/tests/owner_loop.h"

namespace Tesselink::Linux::Asr {
namespace {

using Testing::OwnerLoop;
using Stamp = NativeRoleDispatch::Stamp;
using Action = Tesselink::Asr::SpeechPresentationAction;

// The role as the dispatch sees it: its stamp, the held presentation, and what it
// was asked to do, in order. Owner thread only.
struct Role {
    // Generation 1 with round 0, which stands for no current round.
    Stamp stamp{1, 0};
    std::optional<Stamp> held;
    std::vector<std::string> calls;
    std::vector<std::uint64_t> presented;
};

// The held and retry ports are optional; leaving one out keeps its std::function empty, which the
// dispatch has to cope with.
NativeRoleDispatch::Ports ports_for(OwnerLoop& loop, Role& role, bool with_held = true,
                                    bool with_retry = true) {
    NativeRoleDispatch::Ports ports;
    ports.stamp = [&role] { return role.stamp; };
    ports.present = [&role](OfflineSnapshot snapshot, Stamp stamp) {
        role.presented.push_back(snapshot.id);
        // Logs the stamp handed over by the dispatch, so "present 2/5" also proves that generation
        // and round came through.
        role.calls.push_back("present " + std::to_string(stamp.generation) + "/" +
                             std::to_string(stamp.round));
    };
    ports.gesture = [&role](bool cancel) { role.calls.push_back(cancel ? "cancel" : "end"); };
    ports.post = [&loop](std::function<void()> task) { return loop.post(std::move(task)); };
    if (with_held) ports.held_stamp = [&role] { return role.held; };
    if (with_retry) ports.retry_copy = [&role] { role.calls.push_back("retry copy"); };
    return ports;
}

// The dispatch compares the id with the round of the role's stamp, so the id is the one field
// these tests need.
OfflineSnapshot snapshot_of(std::uint64_t round) {
    OfflineSnapshot snapshot;
    snapshot.id = round;
    return snapshot;
}

TEST(NativeRoleDispatch, PresentsSnapshotsOfTheCurrentRoundOnly) {
    OwnerLoop loop;
    Role role;
    NativeRoleDispatch dispatch(ports_for(loop, role));
    // No current round: every snapshot is dropped.
    std::thread publisher([&] {
        EXPECT_TRUE(dispatch.snapshot(snapshot_of(5)));
        // Id 0 equals the role's round 0 and is dropped all the same: a match counts only for a
        // real round.
        EXPECT_TRUE(dispatch.snapshot(snapshot_of(0)));
    });
    publisher.join();
    loop.settle();
    EXPECT_TRUE(role.calls.empty());

    // Changed on the loop because Role has no lock and the ports read it there.
    loop.run([&] { role.stamp = {2, 5}; });
    std::thread again([&] {
        EXPECT_TRUE(dispatch.snapshot(snapshot_of(4)));
        EXPECT_TRUE(dispatch.snapshot(snapshot_of(5)));
        EXPECT_TRUE(dispatch.snapshot(snapshot_of(6)));
    });
    again.join();
    loop.settle();
    EXPECT_EQ(role.calls, std::vector<std::string>{"present 2/5"});

    loop.refuse(true);
    // A refused post is the caller's only sign that the snapshot is lost, hence false here and
    // true for the dropped ones above.
    EXPECT_FALSE(dispatch.snapshot(snapshot_of(5)));
}

TEST(NativeRoleDispatch, ResetDropsQueuedSnapshotsAndRefusesNewOnes) {
    OwnerLoop loop;
    Role role;
    role.stamp = {1, 3};
    NativeRoleDispatch dispatch(ports_for(loop, role));
    // The reset is queued first; a snapshot posted while it waits runs after it.
    loop.hold(true);
    loop.post_unbounded([&] { dispatch.reset(); });
    // True, since the reset has not run yet; the snapshot matches round 3 and would be presented
    // if the task did not notice the reset.
    EXPECT_TRUE(dispatch.snapshot(snapshot_of(3)));
    loop.hold(false);
    loop.settle();
    EXPECT_TRUE(role.calls.empty());
    EXPECT_FALSE(dispatch.snapshot(snapshot_of(3)));
    // Generation and round both match the role's stamp, so without the reset this would log
    // "cancel".
    loop.run([&] { dispatch.apply({1, 3, true, false}); });
    EXPECT_TRUE(role.calls.empty());

    auto no_post = ports_for(loop, role);
    no_post.post = nullptr;
    NativeRoleDispatch without(std::move(no_post));
    EXPECT_FALSE(without.snapshot(snapshot_of(3)));
}

// The generation must match and not be 0. With a presentation held, the action must name that one,
// even if another round is current: held 2/4 drops an action for 2/5. With nothing held, the
// current round or round 0 is taken and a copy is dropped.
TEST(NativeRoleDispatch, AppliesActionsOfTheCurrentGeneration) {
    struct Case {
        const char* name;
        Stamp stamp;
        std::optional<Stamp> held;
        Action action;
        std::vector<std::string> calls;
        // Defaulted so that only the rows about a missing port need to name them.
        bool with_held = true;
        bool with_retry = true;
    };
    const Case cases[] = {
        {"other generation", {2, 5}, std::nullopt, {1, 5, true, false}, {}},
        {"no generation yet", {0, 0}, std::nullopt, {0, 0, true, false}, {}},
        {"cancel of the current round", {2, 5}, std::nullopt, {2, 5, true, false}, {"cancel"}},
        {"end of the current round", {2, 5}, std::nullopt, {2, 5, false, false}, {"end"}},
        {"round 0 with nothing held", {2, 5}, std::nullopt, {2, 0, false, false}, {"end"}},
        {"another round", {2, 5}, std::nullopt, {2, 4, true, false}, {}},
        {"copy with nothing held", {2, 5}, std::nullopt, {2, 5, false, true}, {}},
        {"copy of the held result", {2, 0}, Stamp{2, 4}, {2, 4, false, true}, {"retry copy"}},
        {"copy without a retry port", {2, 0}, Stamp{2, 4}, {2, 4, false, true}, {}, true, false},
        {"gesture on the held result", {2, 0}, Stamp{2, 4}, {2, 4, false, false}, {"end"}},
        {"cancel of the held result", {2, 0}, Stamp{2, 4}, {2, 4, true, false}, {"cancel"}},
        {"other presentation than the held", {2, 5}, Stamp{2, 4}, {2, 5, true, false}, {}},
        {"no held port", {2, 5}, Stamp{2, 4}, {2, 5, true, false}, {"cancel"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnerLoop loop;
        Role role;
        role.stamp = c.stamp;
        role.held = c.held;
        NativeRoleDispatch dispatch(ports_for(loop, role, c.with_held, c.with_retry));
        // apply() runs the role's ports directly, so it has to be called on the owner thread; the
        // calls are compared once run() is back.
        loop.run([&] { dispatch.apply(c.action); });
        EXPECT_EQ(role.calls, c.calls);
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
