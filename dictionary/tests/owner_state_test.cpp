/*
 * Checks how a State hands work to the engine and how it notices that its directories were
 * exchanged. Work made from a record shares the record's flags, is offered by publish_work() and
 * ends in retired_works when newer work or retire_pending() displaces it. The disk checks change
 * one thing at a time and put it back, so that each refusal has a single cause.
 */
#include "dictionary/native_user_dictionary_owner_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "dictionary/tests/owner_state_fixture.h"

namespace {

using namespace Tesselink::Linux;
using namespace Tesselink::Linux::UserDictionary;
using namespace Tesselink::Linux::UserDictionary::Testing;
using Kind = NativeUserDictionaryWork::Kind;
namespace fs = std::filesystem;

// make_work() leaves `prepared` empty; the tests that look at cancellation need an object there to
// ask.
std::shared_ptr<NativeUserDictionaryWork> with_prepared(
    std::shared_ptr<NativeUserDictionaryWork> work) {
    work->outcome.ok = true;
    work->outcome.prepared = std::make_shared<NativeUserDictionaryPrepared>();
    return work;
}

TEST_F(OwnerStateTest, MakeWorkSharesTheRecordsFlags) {
    const auto made = record(1, OwnerAction::apply);
    const auto work = state_->make_work(made, Kind::apply_staged);
    EXPECT_EQ(work->kind, Kind::apply_staged);
    EXPECT_EQ(work->request, made->request);
    EXPECT_EQ(work->request_view, made->request.get());
    EXPECT_FALSE(work->base.valid);
    EXPECT_FALSE(work->outcome.prepared);
    // These compare pointers, not values: clearing the record's flag must be seen at once by
    // whoever holds the item.
    EXPECT_EQ(work->request_live, made->live);
    EXPECT_EQ(work->owner_alive, state_->alive);
    EXPECT_EQ(work->record, made);
    ASSERT_TRUE(work->taken);
    EXPECT_FALSE(work->taken->load());
    EXPECT_EQ(work->deadline, made->expires_monotonic);
    // `taken` is the exception among the flags: two items of the same record each get their own,
    // so taking one does not mark the other.
    EXPECT_NE(state_->make_work(made, Kind::apply_staged)->taken, work->taken);
}

TEST_F(OwnerStateTest, PublishRetiresTheOlderItemWithItsFlagsUnchanged) {
    const auto first = with_prepared(state_->make_work(record(1), Kind::capture_snapshot));
    first->taken->store(true);
    state_->preparing = true;
    state_->publish_work(first);
    EXPECT_EQ(state_->pending_work, first);
    EXPECT_FALSE(state_->preparing);
    EXPECT_EQ(wakes_, 1);

    const auto second = state_->make_work(record(2), Kind::capture_snapshot);
    state_->publish_work(second);
    EXPECT_EQ(state_->pending_work, second);
    ASSERT_EQ(state_->retired_works.size(), 1u);
    EXPECT_EQ(state_->retired_works[0], first);
    // Being displaced by newer work is not a cancellation. The engine may already have taken the
    // first item, so it is kept in retired_works and its flags stay as they were.
    EXPECT_TRUE(first->request_live->load());
    EXPECT_TRUE(first->taken->load());
    EXPECT_FALSE(first->outcome.prepared->is_cancelled());
    EXPECT_EQ(wakes_, 2);
}

TEST_F(OwnerStateTest, RetirePendingCancelsWhatTheEngineWasOffered) {
    const auto current = record(1);
    state_->current_request = current;
    const auto work = with_prepared(state_->make_work(current, Kind::apply_staged));
    state_->publish_work(work);
    state_->retire_pending();
    // Here the request itself is given up, so both the shared live flag and the prepared files are
    // cancelled before the item is set aside.
    EXPECT_FALSE(current->live->load());
    EXPECT_FALSE(work->request_live->load());
    EXPECT_TRUE(work->outcome.prepared->is_cancelled());
    EXPECT_FALSE(state_->pending_work);
    ASSERT_EQ(state_->retired_works.size(), 1u);
    EXPECT_EQ(state_->retired_works[0], work);

    // Nothing pending, no current request: nothing to do.
    state_->current_request.reset();
    state_->retire_pending();
    EXPECT_EQ(state_->retired_works.size(), 1u);
}

TEST_F(OwnerStateTest, DiskIsCurrentWhileRootAndLaneAreTheRecordedOnes) {
    EXPECT_TRUE(state_->disk_is_current());
    // The returned function looks at the state's fields anew on every call: below it turns false
    // with the exchanged lane and true again once the new stamp is stored.
    const std::function<bool()> keep_going = state_->disk_current();
    EXPECT_TRUE(keep_going());

    // The lane replaced by another directory of the same name.
    fs::rename(state_->owner_dir, state_->owner_dir.parent_path() / "old_owner");
    // The path is the same as before and just the stamp differs, so a check by name would not
    // notice the exchange.
    ASSERT_TRUE(ensure_private_directory(state_->user_root, state_->owner_dir));
    EXPECT_FALSE(state_->disk_is_current());
    EXPECT_FALSE(keep_going());
    state_->owner_dir_stamp = lstat_stamp(state_->owner_dir);
    EXPECT_TRUE(keep_going());

    // The configured root now leads somewhere else.
    Tesselink::Testing::TempDir links{"owner-links"};
    const fs::path alias = links.path() / "root";
    ASSERT_EQ(::symlink(state_->user_root.c_str(), alias.c_str()), 0);
    state_->configured_root = alias;
    EXPECT_TRUE(state_->disk_is_current()) << "the same canonical root";
    fs::remove(alias);
    ASSERT_EQ(::symlink(links.path().c_str(), alias.c_str()), 0);
    EXPECT_FALSE(state_->disk_is_current());
    // Put back so that the next refusal can come from the lane alone.
    state_->configured_root = state_->user_root;

    // A lane that leaves the root through a link.
    const fs::path lane = state_->owner_dir;
    state_->owner_dir = state_->user_root / "away";
    ASSERT_EQ(::symlink(links.path().c_str(), state_->owner_dir.c_str()), 0);
    // lstat_stamp() describes the link itself, so the stamp matches and the refusal must come from
    // where the link leads.
    state_->owner_dir_stamp = lstat_stamp(state_->owner_dir);
    EXPECT_FALSE(state_->disk_is_current());
    state_->owner_dir = lane;
    state_->owner_dir_stamp = lstat_stamp(lane);

    state_->user_root.clear();
    EXPECT_FALSE(state_->disk_is_current());
}

TEST(OwnerStateWithoutOwner, DiskCurrentNeedsASharedState) {
    // A state on the stack has no shared_ptr to hand out, hence bad_weak_ptr; the plain fields can
    // still be read.
    NativeUserDictionaryOwner::State state;
    EXPECT_THROW(static_cast<void>(state.disk_current()), std::bad_weak_ptr);
    EXPECT_STREQ(state.status.load(), "initializing");
    EXPECT_FALSE(state.settled.load());
    EXPECT_TRUE(state.alive->load());
}

}  // namespace
