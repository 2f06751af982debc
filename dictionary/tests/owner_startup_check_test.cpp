/*
 * Runs State::initialize() over a temporary data root laid out in different ways and checks the
 * status, the flags and the directories it leaves. A test first lays out the lane, often with
 * generations written by an earlier state under "epoch-0", then starts state_, whose epoch is
 * "epoch-1". A canonical mapping is adopted within initialize() itself. A mapping in a generation
 * is copied into a new one and offered as work, and the owner settles after take() and
 * acknowledge() have played the engine's part. The last test kills forked requesters in the middle
 * of a publication to see what the next start cleans up.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "common/lock_file.h"

#include "dictionary/tests/owner_storage_fixture.h"

namespace {

using namespace Tesselink::Linux;
using namespace Tesselink::Linux::UserDictionary;
using namespace Tesselink::Linux::UserDictionary::Testing;
using nlohmann::json;
namespace fs = std::filesystem;

class OwnerStartup : public OwnerStorage {
protected:
    // A host run before this one, which left its lane behind.
    std::shared_ptr<State> earlier_run() {
        // The epoch differs from the fixture's default "epoch-1", so generations of this run lie
        // in a sibling directory and can be told from those state_ makes.
        auto earlier = make_state("epoch-0");
        earlier->initialize();
        EXPECT_TRUE(earlier->initialized);
        return earlier;
    }

    // `name` in the lane naming `mapping`, as an earlier run wrote it.
    void lay_mapping(std::string_view name, const Mapping& mapping) {
        // The paths in `mapping` are written as given and may name files already removed; tests
        // rely on that to lay out damaged generations. The ASSERTs return from this helper alone,
        // so a caller goes on after a failure here.
        const json document = {{"dictionaries", mapping_to_json(root(), mapping)},
                               {"engine_epoch", "epoch-0"},
                               {"kind", "native_user_dictionary_actual"},
                               {"mapping_revision", 2},
                               {"schema_version", 1},
                               {"user_root", root().native()}};
        ASSERT_TRUE(ensure_private_directory(root(), lane()));
        fs::remove(lane() / name);
        ASSERT_TRUE(
            publish_private_file(root(), lane() / name, document.dump(), [] { return true; }));
    }

    // A closed lane is not a stopped owner: `alive` stays true here, while a start refused for its
    // root or epoch clears it.
    void expect_closed_lane(const char* status) {
        EXPECT_STREQ(state_->status.load(), status);
        EXPECT_TRUE(state_->lane_failed);
        EXPECT_FALSE(state_->settled.load());
        EXPECT_TRUE(state_->alive->load());
    }
};

TEST_F(OwnerStartup, FirstStartMakesPrivateDirectoriesAndKeepsTheLegacyMapping) {
    state_->initialize();
    EXPECT_STREQ(state_->status.load(), "legacy_mapping");
    EXPECT_TRUE(state_->settled.load());
    EXPECT_TRUE(state_->initialized);
    EXPECT_FALSE(state_->lane_failed);
    EXPECT_EQ(state_->user_root, root());
    EXPECT_EQ(state_->owner_dir, lane());
    EXPECT_EQ(state_->generations_dir, generations());
    for (const fs::path& directory : {lane(), generations()}) {
        // The mask drops the file type and keeps the permission, set-id and sticky bits, so the
        // mode must be exactly 0700.
        EXPECT_EQ(lstat_stamp(directory).mode & 07777, 0700u) << directory;
    }
    // disk_is_current() compares the disk with these two stamps, so they have to describe the
    // directories as they are after the start has made them.
    EXPECT_EQ(state_->root_stamp, lstat_stamp(root()));
    EXPECT_EQ(state_->owner_dir_stamp, lstat_stamp(lane()));
    EXPECT_TRUE(state_->current_mapping.empty());
    EXPECT_TRUE(state_->disk_is_current());
}

TEST_F(OwnerStartup, AdoptsAValidCanonicalMappingOrClosesTheLane) {
    const Mapping canonical = canonical_mapping();
    struct Row {
        const char* name;
        std::function<void()> lay_out;
        const char* status;
        bool settled;
        Mapping current;
    };
    // A one-entry mapping differs from the full canonical one, so a row that lays out both files
    // shows by current_mapping which of them was adopted.
    Mapping pinyin_only = {canonical[0]};
    const std::vector<Row> rows = {
        {"current of another kind, no previous",
         [this] {
             ASSERT_TRUE(ensure_private_directory(root(), lane()));
             const json other = {{"kind", "native_user_dictionary_request"}, {"schema_version", 1}};
             ASSERT_TRUE(publish_private_file(root(), lane() / "current.json", other.dump(),
                                              [] { return true; }));
         },
         "invalid_mapping_manifest",
         false,
         {}},
        {"only a previous that is not JSON",
         [this] {
             ASSERT_TRUE(ensure_private_directory(root(), lane()));
             ASSERT_TRUE(
                 publish_private_file(root(), lane() / "previous.json", "{", [] { return true; }));
         },
         "invalid_mapping_manifest",
         false,
         {}},
        {"group-readable current, canonical previous",
         [&] {
             // The content is valid and the mode alone is wrong: with 0640 the file is passed over
             // and the start takes the previous mapping, hence `pinyin_only` as the expected
             // result.
             lay_mapping("current.json", canonical);
             ::chmod((lane() / "current.json").c_str(), 0640);
             lay_mapping("previous.json", pinyin_only);
         },
         "canonical_mapping", true, pinyin_only},
        {"canonical current", [&] { lay_mapping("current.json", canonical); }, "canonical_mapping",
         true, canonical},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ignored;
        // Rows share one data root. Without this a row would find the manifests of the row before
        // it, for example a good previous.json where it expects none.
        fs::remove_all(lane(), ignored);
        state_ = make_state();
        row.lay_out();
        state_->initialize();
        EXPECT_STREQ(state_->status.load(), row.status);
        EXPECT_EQ(state_->settled.load(), row.settled);
        // In this table an unsettled start is a failed one. That does not hold in general: a start
        // that has offered a restore is unsettled too, but has pending work.
        EXPECT_EQ(state_->lane_failed, !row.settled);
        EXPECT_EQ(state_->current_mapping, row.current);
        EXPECT_FALSE(state_->pending_work);
        // Canonical files are used where they are, so adopting them copies nothing and makes no
        // generation.
        EXPECT_TRUE(generation_directories().empty());
    }
}

TEST_F(OwnerStartup, ACanonicalCurrentWinsOverAPreviousInAGeneration) {
    const auto earlier = earlier_run();
    const Mapping staged = make_generation(*earlier, "epoch-0", canonical_mapping());
    lay_mapping("current.json", canonical_mapping());
    lay_mapping("previous.json", staged);
    state_->initialize();
    EXPECT_STREQ(state_->status.load(), "canonical_mapping");
    EXPECT_TRUE(state_->settled.load());
    EXPECT_EQ(state_->current_mapping, canonical_mapping());
    // The previous mapping is remembered as it was read, with its paths still in the earlier
    // generation.
    EXPECT_EQ(state_->previous_mapping, staged);
    // The one directory is that of make_generation() above; a restore would have added a second
    // under "epoch-1".
    EXPECT_EQ(generation_directories().size(), 1u) << "no restore";
    EXPECT_FALSE(state_->pending_work);
}

TEST_F(OwnerStartup, RestoresACurrentMappingInAGenerationAndSettlesOnlyOnceApplied) {
    const auto earlier = earlier_run();
    fs::path old_generation;
    const Mapping staged =
        make_generation(*earlier, "epoch-0", canonical_mapping(), &old_generation);
    lay_mapping("current.json", staged);
    state_->initialize();
    EXPECT_STREQ(state_->status.load(), "restoring_last_good");
    EXPECT_FALSE(state_->settled.load());
    EXPECT_EQ(state_->current_mapping, staged);
    // The earlier state counts in the same wakes_, so 1 is the total of both starts: the wake for
    // the offered restore.
    EXPECT_EQ(wakes_, 1);

    const auto directories = generation_directories();
    ASSERT_EQ(directories.size(), 2u);
    // One directory is the source and stays; the other is the copy made by this start.
    const fs::path fresh = directories[0] == old_generation ? directories[1] : directories[0];
    EXPECT_EQ(fresh.parent_path(), generations() / "epoch-1");
    EXPECT_EQ(fresh.filename().string().size(), 32u);
    EXPECT_EQ(lstat_stamp(fresh).mode & 07777, 0700u);
    const json record = json::parse(Tesselink::Testing::read_file(fresh / "generation.json"));
    // The record ties the directory to its own name, the epoch and the creating process. The start
    // time goes with the pid because a pid can be used again by a later process.
    EXPECT_EQ(record["nonce"], fresh.filename().string());
    EXPECT_EQ(record["engine_epoch"], "epoch-1");
    EXPECT_EQ(record["creator_pid"], ::getpid());
    EXPECT_EQ(record["creator_process_start"], process_start_time(::getpid()));
    // Asserted first because operator[] below would insert an entry for a missing key instead of
    // failing.
    ASSERT_TRUE(state_->tracked_generations.contains(fresh.string()));

    const auto work = take();
    ASSERT_TRUE(work);
    EXPECT_EQ(work->kind, Work::Kind::restore_mapping);
    EXPECT_TRUE(work->record->internal);
    EXPECT_EQ(state_->current_request, work->record);
    // take() has set the item's `taken` flag, and the tracked generation reads as pinned from then
    // on.
    EXPECT_TRUE(state_->tracked_generations[fresh.string()].pin->load());
    Mapping restored = work->outcome.prepared->dictionaries;
    // The offered files are the copies; none of the paths may still lead into the earlier run's
    // generation.
    for (const auto& entry : restored) EXPECT_TRUE(lexically_within(entry.path, fresh));
    EXPECT_EQ(restored.size(), staged.size());

    // The engine is played as still using the old files at revision 11, generation 6. switched()
    // turns that into revision 12, generation 7 with the restored paths, which is the answer
    // acknowledged as applied.
    const NativeUserDictionarySnapshot engine = snapshot_of(staged, 11, 6);
    ASSERT_TRUE(acknowledge(work, Status::applied, switched(engine, *work)));
    EXPECT_STREQ(state_->status.load(), "restored_actual_mapping");
    EXPECT_TRUE(state_->settled.load());
    EXPECT_FALSE(state_->lane_failed);
    // Once applied, the manifests move on by one: current.json names the new copies and
    // previous.json the mapping they were copied from.
    Mapping current;
    ASSERT_TRUE(state_->read_actual_mapping("current.json", current));
    EXPECT_TRUE(same_mapping(current, restored));
    Mapping previous;
    ASSERT_TRUE(state_->read_actual_mapping("previous.json", previous));
    EXPECT_TRUE(same_mapping(previous, staged));
    EXPECT_FALSE(state_->pending_acknowledgement);
    // No receipt for the owner's own record.
    for (const auto& file : fs::directory_iterator(lane())) {
        EXPECT_FALSE(file.path().filename().string().starts_with("receipt-"));
    }
}

TEST_F(OwnerStartup, DamagedGenerationFilesFallBackToACanonicalPrevious) {
    const auto earlier = earlier_run();
    fs::path old_generation;
    const Mapping staged =
        make_generation(*earlier, "epoch-0", canonical_mapping(), &old_generation);
    // One missing file is enough to make the whole mapping unusable, although the generation's
    // record and its other files are still there.
    fs::remove(staged.back().path);
    lay_mapping("current.json", staged);
    lay_mapping("previous.json", canonical_mapping());
    state_->initialize();
    EXPECT_STREQ(state_->status.load(), "canonical_mapping");
    EXPECT_TRUE(state_->settled.load());
    EXPECT_EQ(state_->current_mapping, canonical_mapping());
    EXPECT_FALSE(state_->pending_work);
    // The abandoned attempt is gone at once: only the earlier run's remains.
    EXPECT_EQ(generation_directories(), std::vector<fs::path>{old_generation});
    // The tracking entry has to go together with the directory, or the state would keep a record
    // of a generation that no longer exists.
    EXPECT_TRUE(state_->tracked_generations.empty());
}

TEST_F(OwnerStartup, BothRestoresFailingCloseTheLaneAndLeaveTheirDirectories) {
    const auto earlier = earlier_run();
    const Mapping first = make_generation(*earlier, "epoch-0", canonical_mapping());
    const Mapping second = make_generation(*earlier, "epoch-0", canonical_mapping());
    // The two generations lose different files, the first and the last entry, so a failure is met
    // both at the beginning and at the end of a mapping.
    fs::remove(first.front().path);
    fs::remove(second.back().path);
    lay_mapping("current.json", first);
    lay_mapping("previous.json", second);
    state_->initialize();
    expect_closed_lane("invalid_last_good_files");
    // Neither abandoned attempt is left without a record; the earlier run's
    // two generations stay.
    EXPECT_EQ(generation_directories().size(), 2u);
    EXPECT_TRUE(state_->tracked_generations.empty());
    EXPECT_FALSE(state_->pending_work);

    // The closed lane removes nothing more.
    state_->sweep_storage();
    EXPECT_EQ(generation_directories().size(), 2u);
}

TEST_F(OwnerStartup, AnOwnerGoingAwayDuringARestoreStopsAndLeavesNoDirectory) {
    const auto earlier = earlier_run();
    const Mapping first = make_generation(*earlier, "epoch-0", canonical_mapping());
    const Mapping second = make_generation(*earlier, "epoch-0", canonical_mapping());
    lay_mapping("current.json", first);
    lay_mapping("previous.json", second);
    // Taken before the start, so that the comparison at the end covers both earlier generations by
    // path and not just by number.
    const std::vector<fs::path> before = generation_directories();
    // The host lets go of the owner once its first restore has begun.
    const fs::path own_epoch = generations() / state_->engine_epoch;
    int attempts = 0;
    // The epoch directory appears when the restore makes its own generation, so the hook lets
    // earlier changes pass and clears `alive` at the first one after that. With `alive` false the
    // condition no longer holds, so `attempts` ends at 1 if the hook was reached in time and at 0
    // if not.
    state_->before_change = [&] {
        if (fs::exists(own_epoch) && state_->alive->load()) {
            ++attempts;
            state_->alive->store(false);
        }
    };
    state_->initialize();
    EXPECT_EQ(attempts, 1);
    EXPECT_FALSE(state_->pending_work);
    // The list holds nonce directories, so an emptied "epoch-1" directory would not show in it.
    EXPECT_EQ(generation_directories(), before);
    EXPECT_TRUE(state_->tracked_generations.empty());
}

TEST_F(OwnerStartup, StopsOnARootOrEpochItCannotOwn) {
    struct Row {
        const char* name;
        std::function<void(State&)> configure;
    };
    // The epoch becomes a directory name under the generations, so its form is checked before
    // anything is made: 129 bytes are refused, and the run after the loop shows that 128 are
    // taken.
    const std::vector<Row> rows = {
        {"an epoch with a dot", [](State& s) { s.engine_epoch = "epoch.1"; }},
        {"an epoch of 129 bytes", [](State& s) { s.engine_epoch = std::string(129, 'e'); }},
        {"an empty epoch", [](State& s) { s.engine_epoch.clear(); }},
        {"a relative data root", [](State& s) { s.configured_root = "data"; }},
        {"a missing install directory",
         [this](State& s) { s.install_dir = data_.base() / "nowhere"; }},
        {"a data root that is a file",
         [this](State& s) {
             ASSERT_TRUE(Tesselink::Testing::write_file(data_.base() / "plain", "x"));
             s.configured_root = data_.base() / "plain";
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A refused start clears `alive`, so every row needs a state of its own.
        state_ = make_state();
        row.configure(*state_);
        state_->initialize();
        EXPECT_STREQ(state_->status.load(), "invalid_owner_root");
        EXPECT_FALSE(state_->alive->load());
        EXPECT_FALSE(state_->initialized);
        // A refusal comes before the lane is made. The rows do no cleanup and depend on this,
        // since a lane left by one would fail the check in the next.
        EXPECT_FALSE(fs::exists(lane()));
    }
    // 128 bytes is still an epoch.
    state_ = make_state(std::string(128, 'e'));
    state_->initialize();
    EXPECT_STREQ(state_->status.load(), "legacy_mapping");
}

TEST_F(OwnerStartup, TakesTheCanonicalTargetOfALinkedRoot) {
    const fs::path link = data_.base() / "linked";
    fs::create_symlink(data_.root(), link);
    state_->configured_root = link;
    state_->initialize();
    EXPECT_STREQ(state_->status.load(), "legacy_mapping");
    // Later paths are built on the link's target, so user_root must hold the target and not the
    // link it was configured with.
    EXPECT_EQ(state_->user_root, root());
    EXPECT_EQ(state_->owner_dir, lane());
}

TEST_F(OwnerStartup, RefusesADataRootOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the directory away";
    ASSERT_EQ(::chown(data_.root().c_str(), 65534, 65534), 0);
    state_->initialize();
    EXPECT_STREQ(state_->status.load(), "invalid_owner_root");
    EXPECT_FALSE(state_->alive->load());
    // The EXPECTs above do not return, so the ownership is put back even when one of them fails.
    ASSERT_EQ(::chown(data_.root().c_str(), 0, 0), 0);
}

TEST_F(OwnerStartup, AnUnreadableLaneDirectoryStopsTheOwner) {
    const fs::path sync = data_.root() / "sync" / "user_dictionary";
    fs::create_directories(sync);
    // A plain file takes the lane's place, so the root itself is accepted and the start fails one
    // step later, with a status of its own.
    ASSERT_TRUE(Tesselink::Testing::write_file(sync / "native_owner", "not a directory"));
    state_->initialize();
    EXPECT_STREQ(state_->status.load(), "owner_storage_unavailable");
    EXPECT_FALSE(state_->alive->load());
    EXPECT_FALSE(state_->initialized);
}

TEST_F(OwnerStartup, AMappingMemberOfTheWrongTypeRaises) {
    ASSERT_TRUE(ensure_private_directory(root(), lane()));
    // The version is the string "1" and not the number 1. A member of the wrong type leaves
    // initialize() as an exception, unlike a wrong `kind`, which ends in a status, so a caller has
    // to be ready for both.
    const json document = {{"kind", "native_user_dictionary_actual"}, {"schema_version", "1"}};
    ASSERT_TRUE(publish_private_file(root(), lane() / "current.json", document.dump(),
                                     [] { return true; }));
    EXPECT_THROW(state_->initialize(), OwnerStorageMemberError);
    EXPECT_FALSE(state_->settled.load());
}

}  // namespace

namespace {

// Goes by the prefix alone, so names of the wrong length are listed too. A lane that cannot be
// opened gives an empty list, and sorting lets tests compare whole lists.
std::vector<std::string> owner_temporaries(const fs::path& lane) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(lane, error))
        if (entry.path().filename().string().starts_with(".owner-"))
            found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

// A requester killed inside its publication of "request.json", at each of the
// points where it asks to go on, leaves its temporary at some of them; the
// owner's start removes it (the dead requester's slot is taken over), while a
// temporary of a requester that still holds the slot stays.
TEST_F(OwnerStartup, StartRemovesTheTemporariesOfRequestersKilledWhilePublishing) {
    ASSERT_TRUE(ensure_private_directory(root(), lane()));
    int left = 0;
    // The loop has no fixed bound: it ends with the first child that is not killed. If a
    // publication asked three times, rounds 1 to 3 would be killed and round 4 would exit with 0.
    for (int kill_at = 1;; ++kill_at) {
        SCOPED_TRACE("killed at question " + std::to_string(kill_at));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit so that it runs neither the rest of the test nor the
        // destructors of its copied fixture, which shares the temporary directory with the parent.
        // Code 3 means no slot, 1 a failed publication.
        if (child == 0) {
            LockFile slot;
            if (!slot.try_acquire((lane() / "slot.lock").string())) ::_exit(3);
            int asked = 0;
            const bool published =
                publish_private_file(root(), lane() / "request.json", std::string(4096, 'r'), [&] {
                    // SIGKILL cannot be caught, so no destructor or cleanup runs and the lane
                    // stays just as it was at this question.
                    if (++asked == kill_at) ::raise(SIGKILL);
                    return true;
                });
            ::_exit(published ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
            break;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // Counted and not required in every round, because a kill can also fall where no temporary
        // exists.
        if (!owner_temporaries(lane()).empty()) ++left;

        auto state = make_state("epoch-" + std::to_string(kill_at));
        state->initialize();
        ASSERT_TRUE(state->initialized);
        EXPECT_EQ(owner_temporaries(lane()), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(lane() / "slot.lock")) << "the dead requester's slot is free";
        // A round killed late may already have its request in place; the next one must start
        // without it.
        fs::remove(lane() / "request.json");
    }
    EXPECT_GT(left, 0) << "no kill point left a temporary: the test shows nothing";

    LockFile held;
    // The last child ended through _exit without LockFile's destructor, so this also takes the
    // slot after a holder that is gone.
    ASSERT_TRUE(held.try_acquire((lane() / "slot.lock").string()));
    const std::string live = ".owner-" + std::string(32, 'a');
    std::ofstream(lane() / live) << "being written";
    // A temporary's name is the prefix and 32 characters. With 31 the file is not taken for one
    // and outlives both starts.
    const std::string lookalike = ".owner-" + std::string(31, 'a');
    std::ofstream(lane() / lookalike) << "not ours";
    state_->initialize();
    // The shorter name is a prefix of the other and therefore sorts first.
    EXPECT_EQ(owner_temporaries(lane()), (std::vector<std::string>{lookalike, live}));
    held.release();
    // With the slot released the same 32-character file counts as abandoned, and a new start
    // removes it.
    auto later = make_state("epoch-later");
    later->initialize();
    EXPECT_EQ(owner_temporaries(lane()), std::vector<std::string>{lookalike});
}

}  // namespace
