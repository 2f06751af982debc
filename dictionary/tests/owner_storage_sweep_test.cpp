/*
 * Exercises sweep_storage() on real files and checks what it removes and what it must leave:
 * receipts, retired works, staged pins, this run's tracked generation directories and the
 * directories other runs left behind. The fixture initializes one state, and its helpers lay out
 * files and tracking entries by hand, so a test calls the sweep directly and then compares the
 * disk with the state's containers. Directories of other runs are found by a walk spread over
 * several calls: sweep_cursor is set while it is under way and sweep_done once it has ended. A
 * mapping write clears both, so tests that need a whole walk loop until sweep_done.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>

#include "dictionary/tests/owner_storage_fixture.h"

namespace {

using namespace Tesselink::Linux;
using namespace Tesselink::Linux::UserDictionary;
using namespace Tesselink::Linux::UserDictionary::Testing;
using nlohmann::json;
namespace fs = std::filesystem;

// Sets or clears the immutable flag, which keeps even root from removing
// what lies inside; false where the file system has no such flag.
bool set_immutable(const fs::path& directory, bool on) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // Starts from the flags just read and alters one bit, so the directory's other attributes
        // survive the write back.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    // Also false when the process lacks the privilege to change the flag; the caller then leaves
    // out the part that needs a failing removal.
    return done;
}

// Starts from a settled state with no mapping to restore, so tests can sweep at once without
// acknowledging any work first.
class OwnerSweep : public OwnerStorage {
protected:
    void SetUp() override {
        OwnerStorage::SetUp();
        state_->initialize();
        ASSERT_TRUE(state_->settled.load());
    }

    // A directory of this process, tracked as prepare_files leaves it.
    fs::path own_generation() {
        // The random last component lets one test hold several generations side by side.
        const fs::path directory = generations() / "epoch-1" / random_token();
        EXPECT_TRUE(ensure_private_directory(root(), directory / "dict" / "Engine"));
        EXPECT_TRUE(Tesselink::Testing::write_file(directory / "dict/Engine/pyuser.lexon", "x"));
        // The stamp ties the entry to the directory as it stands now, which later tells a replaced
        // directory at the same path from the tracked one. The entry starts with no work and a
        // lowered pin, so nothing holds the generation until a test adds a holder.
        state_->tracked_generations[directory.string()] = {
            directory, lstat_stamp(directory), {}, std::make_shared<std::atomic<bool>>(false)};
        return directory;
    }

    // A generation directory of an earlier run with a record over `edits`.
    fs::path orphan(const fs::path& parent, const std::string& nonce, const json& edits) {
        const fs::path directory = parent / nonce;
        EXPECT_TRUE(ensure_private_directory(root(), directory));
        // A complete record whose creator is gone: the pid lies above the highest one Linux hands
        // out, so no running process can have it. With no edits the directory is therefore one the
        // walk removes.
        json record = {
            {"creator_pid", 1'999'999'999},
            {"creator_process_start", "1"},
            {"dictionaries",
             json::array({{{"path", "dict/Engine/pyuser.lexon"}, {"type", kPinyinType}}})},
            {"engine_epoch", parent.filename().string()},
            {"kind", "native_user_dictionary_generation"},
            {"nonce", nonce},
            {"schema_version", 1},
            {"user_root", root().string()}};
        // A null edit erases the field and any other value replaces or adds it, so a record
        // holding a literal null cannot be made this way.
        for (const auto& [name, value] : edits.items()) {
            if (value.is_null()) {
                record.erase(name);
            } else {
                record[name] = value;
            }
        }
        EXPECT_TRUE(publish_private_file(root(), directory / "generation.json", record.dump(),
                                         [] { return true; }));
        return directory;
    }

    // The bound turns a walk that does not end into a failed assertion instead of a hang. At
    // sixteen entries a call, 20 calls cover 320 entries, which is the limit for what a test may
    // lay out.
    void walk_to_the_end() {
        for (int i = 0; i < 20 && !state_->sweep_done; ++i) state_->sweep_storage();
        ASSERT_TRUE(state_->sweep_done);
    }

    // Recreates the slot file from nothing; the chmod sets the mode whatever the umask was.
    void write_slot(std::string_view content) {
        const fs::path slot = lane() / kSlotLockFile;
        fs::remove(slot);
        ASSERT_TRUE(Tesselink::Testing::write_file(slot, content));
        ASSERT_EQ(::chmod(slot.c_str(), 0600), 0);
    }

    // Builds a work by hand, without a requester. The slot stamp is taken at this moment, so a
    // test that relies on it must call write_slot() first. Only a single digit for n keeps the
    // nonce at 32 characters. The deadline three minutes ahead lies beyond the test, so expiry
    // cannot explain a removal.
    std::shared_ptr<const Work> lane_work(int n) {
        auto record = std::make_shared<RequestRecord>();
        record->user_root = root();
        record->owner_dir = lane();
        record->request = std::make_shared<OwnerRequest>();
        record->request_nonce = std::string(31, '0') + std::to_string(n);
        record->slot_stamp = lstat_stamp(lane() / kSlotLockFile);
        record->expires_monotonic = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        return state_->make_work(record, Work::Kind::apply_staged);
    }
};

// Both receipts stay while the slot still matches the stamp in their works. Once it is gone both
// entries are dropped, but only a file that is still the one written here is unlinked.
TEST_F(OwnerSweep, ForgetsReceiptsOnceTheirSlotChangedAndUnlinksOnlyItsOwnFile) {
    write_slot("4242\n");
    ASSERT_TRUE(state_->write_receipt(lane_work(1), false, "PREPARE_FAILED", {}, {}));
    ASSERT_TRUE(state_->write_receipt(lane_work(2), false, "PREPARE_FAILED", {}, {}));
    // The paths are copied now because the last sweep empties tracked_receipts.
    const fs::path first = state_->tracked_receipts[0].receipt_path;
    const fs::path second = state_->tracked_receipts[1].receipt_path;
    state_->sweep_storage();
    EXPECT_EQ(state_->tracked_receipts.size(), 2u) << "the requester still holds its slot";

    // Replaced over the old one, so the new file cannot reuse its inode.
    ASSERT_TRUE(publish_private_file(root(), second, "another", [] { return true; }));
    // The slot no longer matches the recorded stamp, and the deadlines are still minutes away, so
    // this alone must trigger the clean-up.
    fs::remove(lane() / kSlotLockFile);
    state_->sweep_storage();
    EXPECT_TRUE(state_->tracked_receipts.empty());
    EXPECT_FALSE(fs::exists(first)) << "removed before its deadline";
    EXPECT_EQ(Tesselink::Testing::read_file(second), "another");
}

TEST_F(OwnerSweep, ReleasesRetiredWorksAndPinsNobodyElseHolds) {
    const auto held = lane_work(1);
    // The temporaries in the list die with this statement, which leaves the first and third work
    // owned by the vector alone, while held has the local variable as a second owner. The pins
    // below are set up the same way.
    state_->retired_works = {lane_work(2), held, lane_work(3)};
    const auto pinned = std::make_shared<int>(1);
    state_->staged_pins = {std::make_shared<int>(2), pinned};
    state_->sweep_storage();
    ASSERT_EQ(state_->retired_works.size(), 1u);
    EXPECT_EQ(state_->retired_works[0], held);
    ASSERT_EQ(state_->staged_pins.size(), 1u);
    EXPECT_EQ(state_->staged_pins[0], pinned);
}

// Five tracked generations differ in what holds them: unused has nothing, worked has a work,
// pinned a raised pin, previous a file named by the previous mapping, and replaced a different
// directory at its path. Only unused may go in the first round.
TEST_F(OwnerSweep, RemovesOwnGenerationsNothingNeedsAndRetriesWhileRemovalFails) {
    const fs::path unused = own_generation();
    const fs::path worked = own_generation();
    const fs::path pinned = own_generation();
    const fs::path previous = own_generation();
    const fs::path replaced = own_generation();
    const auto work = lane_work(1);
    state_->tracked_generations[worked.string()].work = work;
    state_->tracked_generations[pinned.string()].pin->store(true);
    state_->previous_mapping = {{(previous / "dict/Engine/pyuser.lexon").string(),
                                 static_cast<std::uint32_t>(kPinyinType)}};
    // Moved away rather than deleted: the old directory keeps its inode in use, so the new one at
    // the same path cannot receive the same number and pass for the tracked one.
    fs::rename(replaced, replaced.string() + "-moved");
    ASSERT_TRUE(ensure_private_directory(root(), replaced));

    // The flag on dict keeps Engine from being unlinked from it, so the removal fails below the
    // top and unused stays. Where the flag cannot be set, the first sweep already removes unused
    // and the retry steps are skipped.
    const bool immutable = set_immutable(unused / "dict", true);
    state_->sweep_storage();
    if (immutable) {
        EXPECT_TRUE(fs::exists(unused));
        // The entry must outlive a failed removal, since it is what makes the next sweep try
        // again.
        EXPECT_TRUE(state_->tracked_generations.contains(unused.string()));
        state_->sweep_storage();
        EXPECT_TRUE(state_->tracked_generations.contains(unused.string())) << "retried";
        // Has to be cleared here, or neither the next sweep nor any later clean-up could remove
        // the directory.
        ASSERT_TRUE(set_immutable(unused / "dict", false));
        state_->sweep_storage();
    }
    EXPECT_FALSE(fs::exists(unused));
    EXPECT_FALSE(state_->tracked_generations.contains(unused.string()));
    for (const fs::path& kept : {worked, pinned, previous, replaced}) {
        EXPECT_TRUE(fs::exists(kept)) << kept;
        EXPECT_TRUE(state_->tracked_generations.contains(kept.string())) << kept;
    }

    // Once nothing needs them any more they go too, except the replaced one.
    state_->tracked_generations[pinned.string()].pin->store(false);
    state_->previous_mapping.clear();
    // The local variable still keeps the work alive, so it is the entry's link to it, not the
    // work's lifetime, that decides here.
    state_->tracked_generations[worked.string()].work.reset();
    state_->sweep_storage();
    EXPECT_FALSE(fs::exists(worked));
    EXPECT_FALSE(fs::exists(pinned));
    EXPECT_FALSE(fs::exists(previous));
    EXPECT_TRUE(fs::exists(replaced));
    // The four removed directories took their entries with them; the one left belongs to replaced,
    // whose path now holds a directory this run did not stage.
    EXPECT_EQ(state_->tracked_generations.size(), 1u);
}

// Lays out one directory per row, walks once and compares. A pid alone does not identify a
// creator, so the record pairs it with the process start time, and a creator counts as gone when
// no running process has both.
TEST_F(OwnerSweep, RemovesOrphansOnlyWhenTheirValidRecordShowsTheCreatorGone) {
    const fs::path old = generations() / "epoch-0";
    const std::string own_start = process_start_time(::getpid());
    // Without a start time the first two rows could not tell the same process from another one
    // under the same pid.
    ASSERT_FALSE(own_start.empty());

    // A creator that wrote its record and exited.
    const std::string exited_nonce = std::string(32, 'e');
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports its own start time while it still runs, because the parent cannot look it
    // up once the child is reaped.
    if (child == 0) {
        const std::string start = process_start_time(::getpid());
        // A failed write needs no handling here: the parent then reads end of file, gets 0 bytes
        // and stops at its assertion. That works only because the parent closes its own write end
        // before reading.
        const ssize_t ignored = ::write(pipe_fds[1], start.data(), start.size());
        static_cast<void>(ignored);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    char buffer[64] = {};
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    ::close(pipe_fds[0]);
    ASSERT_GT(got, 0);
    int status = 0;
    // Reaps the child before the walk, as a zombie would still hold its pid. Should the pid be
    // handed out again, the start time would differ and the row would still hold.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string child_start(buffer, static_cast<std::size_t>(got));

    // lay_out runs later, when the rows are laid out in order; removed is the expected result of
    // the walk.
    struct Row {
        const char* name;
        std::function<fs::path()> lay_out;
        bool removed;
    };
    int n = 0;
    // Pads the counter to 32 characters, so names are distinct and of full length: 1 gives 31
    // letters and "1", 12 gives 30 letters and "12".
    const auto nonce = [&n] {
        std::string text = std::to_string(++n);
        return std::string(32 - text.size(), 'a') + text;
    };
    // The edits are captured by value because the returned function runs after this call has
    // ended.
    const auto with = [&](json edits) {
        return [&, edits] { return orphan(old, nonce(), edits); };
    };
    // A row built by with() changes only the given fields of a valid record whose creator is gone,
    // so a directory that stays shows that this difference stopped the removal. Appending "1" to
    // this process's start time gives a live pid with a start time that is not its own.
    const std::vector<Row> rows = {
        {"the creator runs with the same start time",
         with({{"creator_pid", ::getpid()}, {"creator_process_start", own_start}}), false},
        {"the creator's pid now runs another process",
         with({{"creator_pid", ::getpid()}, {"creator_process_start", own_start + "1"}}), true},
        {"the creator exited",
         [&] {
             return orphan(old, exited_nonce,
                           {{"creator_pid", child}, {"creator_process_start", child_start}});
         },
         true},
        {"no record",
         [&] {
             // Newly created, so it is kept; a directory without a record goes only under the
             // conditions the next test covers.
             const fs::path directory = old / nonce();
             EXPECT_TRUE(ensure_private_directory(root(), directory));
             return directory;
         },
         false},
        {"another kind", with({{"kind", "native_user_dictionary_actual"}}), false},
        {"a path that is not the type's",
         with({{"dictionaries",
                json::array({{{"path", "dict/Engine/other.lexon"}, {"type", kPinyinType}}})}}),
         false},
        {"a type as text",
         with({{"dictionaries", json::array({{{"path", "dict/Engine/pyuser.lexon"},
                                              {"type", std::to_string(kPinyinType)}}})}}),
         false},
        {"no dictionaries", with({{"dictionaries", json::array()}}), false},
        {"a pid of 0", with({{"creator_pid", 0}}), false},
        {"a pid as text", with({{"creator_pid", "12"}}), false},
        {"no start time", with({{"creator_process_start", nullptr}}), false},
        {"another nonce", with({{"nonce", std::string(32, 'f')}}), false},
        {"another epoch", with({{"engine_epoch", "epoch-9"}}), false},
        {"another data root", with({{"user_root", root().string() + "/"}}), false},
        {"named by the current mapping",
         [&] {
             // The record is valid and its creator gone, so only the mapping set here can keep the
             // directory.
             const fs::path directory = orphan(old, nonce(), json::object());
             state_->current_mapping = {{(directory / "dict/Engine/pyuser.lexon").string(),
                                         static_cast<std::uint32_t>(kPinyinType)}};
             return directory;
         },
         false},
        {"a directory two levels down",
         [&] { return orphan(old / "deeper", nonce(), json::object()); }, false},
        {"below an epoch named with a dot",
         [&] { return orphan(generations() / "epoch.0", nonce(), json::object()); }, false},
        {"below an epoch of 129 bytes",
         [&] { return orphan(generations() / std::string(129, 'p'), nonce(), json::object()); },
         false},
        {"a valid record of a gone creator", with(json::object()), true},
    };
    // Everything is laid out before the walk, so one walk judges all rows, and the index links
    // each path to its row.
    std::vector<fs::path> laid_out;
    for (const Row& row : rows) laid_out.push_back(row.lay_out());
    // The name has the length of a nonce and the file lies where generations lie, so it must be
    // passed over for not being a directory.
    ASSERT_TRUE(Tesselink::Testing::write_file(old / std::string(32, 'b'), "a file at depth 1"));
    walk_to_the_end();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(fs::exists(laid_out[i]), !rows[i].removed);
    }
    EXPECT_TRUE(fs::exists(old / std::string(32, 'b')));
}

// A staging killed before it wrote its record leaves a directory no record
// describes; once nothing in it was written for a long while, and it is not
// this run's, nobody can finish it and the walk removes it.
TEST_F(OwnerSweep, RemovesDirectoriesAKilledStagingLeftWithoutARecord) {
    // Sets access and modification time back. The inode change time cannot be set and stays at the
    // present, so the rows expected to go rely on the sweep not judging age by it.
    const auto age = [](const fs::path& path, std::int64_t seconds) {
        timespec now{};
        ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &now), 0);
        const timespec times[2] = {{now.tv_sec - seconds, 0}, {now.tv_sec - seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    // A directory as a staging leaves it before its record: the staged copy
    // inside, everything last written `seconds` ago.
    const auto unrecorded = [&](const fs::path& parent, const std::string& nonce,
                                std::int64_t seconds, std::int64_t file_seconds) {
        const fs::path directory = parent / nonce;
        EXPECT_TRUE(ensure_private_directory(root(), directory / "dict" / "Engine"));
        EXPECT_TRUE(Tesselink::Testing::write_file(directory / "dict/Engine/pyuser.lexon", "x"));
        // Ages are set after everything exists, because creating an entry renews its directory's
        // modification time. The file has an age of its own so that a recent file can lie in old
        // directories.
        age(directory / "dict/Engine/pyuser.lexon", file_seconds);
        age(directory / "dict/Engine", seconds);
        age(directory / "dict", seconds);
        age(directory, seconds);
        return directory;
    };
    struct Row {
        const char* name;
        fs::path directory;
        bool removed;
    };
    const fs::path old = generations() / "epoch-0";
    const fs::path own = generations() / std::string(kTestEpoch);
    // Epochs whose record names a process: one long gone, one running.
    const auto recorded_epoch = [&](const std::string& name, json pid, const std::string& start) {
        const fs::path epoch = generations() / name;
        EXPECT_TRUE(ensure_private_directory(root(), epoch));
        const json record = {
            {"creator_pid", std::move(pid)}, {"creator_process_start", start},
            {"engine_epoch", name},          {"kind", "native_user_dictionary_epoch"},
            {"schema_version", 1},           {"user_root", root().string()}};
        EXPECT_TRUE(
            publish_private_file(root(), epoch / "epoch.json", record.dump(), [] { return true; }));
        return epoch;
    };
    const fs::path gone = recorded_epoch("epoch-gone", 1'999'999'999, "1");
    const fs::path running =
        recorded_epoch("epoch-running", ::getpid(), process_start_time(::getpid()));
    const fs::path misnamed = recorded_epoch("epoch-misnamed", 1'999'999'999, "1");
    // The record still names epoch-misnamed, so it does not match its directory any more, and its
    // gone creator must not count as proof.
    fs::rename(misnamed, generations() / "epoch-renamed");
    // The epoch-0 directory has no epoch record here, so its folders are judged by age: 660
    // seconds is enough and 300 is not, and a file written 60 seconds ago keeps a folder otherwise
    // 3600 seconds old. With a matching epoch record whose creator is gone, even an age of 0 is
    // enough.
    const Row rows[] = {
        {"another run's, untouched for an hour", unrecorded(old, std::string(32, '1'), 3600, 3600),
         true},
        {"another run's, untouched for eleven minutes",
         unrecorded(old, std::string(32, '2'), 660, 660), true},
        {"another run's, written five minutes ago", unrecorded(old, std::string(32, '3'), 300, 300),
         false},
        {"another run's, a file inside written a minute ago",
         unrecorded(old, std::string(32, '4'), 3600, 60), false},
        {"this run's, untouched for an hour", unrecorded(own, std::string(32, '5'), 3600, 3600),
         false},
        {"written just now, its epoch's creator gone", unrecorded(gone, std::string(32, '6'), 0, 0),
         true},
        {"written just now, its epoch's creator running",
         unrecorded(running, std::string(32, '7'), 0, 0), false},
        {"written just now, its epoch's record of another epoch",
         unrecorded(generations() / "epoch-renamed", std::string(32, '8'), 0, 0), false},
    };
    walk_to_the_end();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(fs::exists(row.directory), !row.removed);
    }
}

TEST_F(OwnerSweep, WalksSixteenEntriesPerCallAndRestartsAfterAMappingWrite) {
    // Twenty epochs with one directory each make 40 entries, which take three calls: 16, 16 and
    // the remaining 8. They have no record and are new, so the walks leave them in place and the
    // count holds for the later walks too.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(ensure_private_directory(
            root(), generations() / ("epoch-" + std::to_string(i + 10)) / random_token()));
    }
    state_->sweep_storage();
    EXPECT_TRUE(state_->sweep_cursor);
    EXPECT_FALSE(state_->sweep_done);
    state_->sweep_storage();
    EXPECT_TRUE(state_->sweep_cursor);
    EXPECT_FALSE(state_->sweep_done);
    state_->sweep_storage();
    EXPECT_FALSE(state_->sweep_cursor);
    EXPECT_TRUE(state_->sweep_done);

    // A finished walk stays finished until the mapping is written again.
    const fs::path late = orphan(generations() / "epoch-0", std::string(32, 'c'), json::object());
    state_->sweep_storage();
    EXPECT_TRUE(fs::exists(late));
    ASSERT_TRUE(state_->write_actual_mapping(snapshot_of(canonical_mapping()), {}));
    // Once the mapping changes, a generation it used to name may have become removable, so an
    // earlier finished walk no longer says enough.
    EXPECT_FALSE(state_->sweep_done);
    walk_to_the_end();
    EXPECT_FALSE(fs::exists(late));

    // A write in the middle of a walk starts it again from the beginning.
    state_->sweep_storage();  // nothing: finished
    ASSERT_TRUE(state_->write_actual_mapping(snapshot_of(canonical_mapping(), 8, 4), {}));
    state_->sweep_storage();
    ASSERT_TRUE(state_->sweep_cursor);
    ASSERT_TRUE(state_->write_actual_mapping(snapshot_of(canonical_mapping(), 9, 5), {}));
    EXPECT_FALSE(state_->sweep_cursor);
    EXPECT_FALSE(state_->sweep_done);
    // Had the walk gone on after its first 16 entries, these two calls would have covered the
    // remaining 24 and finished it. Starting over, they reach only 32 of 40, and a third call is
    // needed.
    state_->sweep_storage();
    state_->sweep_storage();
    EXPECT_FALSE(state_->sweep_done) << "40 entries again from the start";
    state_->sweep_storage();
    EXPECT_TRUE(state_->sweep_done);
}

TEST_F(OwnerSweep, RemovesNoGenerationWhileTheLaneFailedOrTheDiskChanged) {
    const fs::path own = own_generation();
    const fs::path old = orphan(generations() / "epoch-0", std::string(32, 'd'), json::object());
    // Nothing holds own, and old has a valid record of a gone creator, so both would go in a
    // working lane. Five calls would be enough to end the walk, which shows that it is held back
    // rather than slow.
    state_->lane_failed = true;
    for (int i = 0; i < 5; ++i) state_->sweep_storage();
    EXPECT_TRUE(fs::exists(own));
    EXPECT_TRUE(fs::exists(old));
    EXPECT_FALSE(state_->sweep_done);

    // Cleared so that only the replaced lane directory can stop the next sweep.
    state_->lane_failed = false;
    write_slot("1\n");
    ASSERT_TRUE(state_->write_receipt(lane_work(1), false, "PREPARE_FAILED", {}, {}));
    // With its slot gone the receipt is due to be forgotten, so an entry that remains shows the
    // sweep stopped before its receipts.
    fs::remove(lane() / kSlotLockFile);
    fs::rename(lane(), lane().string() + "-moved");
    // The path is the same but the directory is another one, so what the state tracked no longer
    // describes what lies there.
    ASSERT_TRUE(ensure_private_directory(root(), lane()));
    state_->sweep_storage();
    EXPECT_EQ(state_->tracked_receipts.size(), 1u);
    EXPECT_TRUE(state_->tracked_generations.contains(own.string()));
}

}  // namespace
