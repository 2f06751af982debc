#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/tests/owner_storage_fixture.h"

namespace {

using namespace Tesselink::Linux;
using namespace Tesselink::Linux::UserDictionary;
using namespace Tesselink::Linux::UserDictionary::Testing;
using nlohmann::json;
namespace fs = std::filesystem;

class OwnerStorageKill : public OwnerStorage {
protected:
    // One clear through both worker steps, the engine switching to the
    // staged files; false when a step did not get through.
    bool serve(Requester& requester, const NativeUserDictionarySnapshot& base) {
        const auto record = request(requester, {{"action", "clear_pinyin"}});
        if (!record) return false;
        prepare(offer_capture(record), base);
        const auto apply = take();
        if (!apply || apply->kind != Work::Kind::apply_staged) return false;
        return acknowledge(apply, Status::applied, switched(base, *apply)) &&
               receipt_of(*record)["ok"] == true;
    }
};

// Killed before any one of its changes to the disk, a request's staging and
// settling leaves both mapping files old or new and whole, and the next
// start finds a mapping to use; nothing outside the lane changes.
TEST_F(OwnerStorageKill, ARequestKilledAtAnyStepLeavesOldOrNewMappingFiles) {
    state_->initialize();
    Requester requester(root());
    ASSERT_TRUE(requester.locked());
    const NativeUserDictionarySnapshot first = snapshot_of(canonical_mapping(), 7, 3);
    ASSERT_TRUE(serve(requester, first));
    const Mapping last_good = state_->current_mapping;
    const fs::path last_good_directory =
        fs::path(last_good[0].path).parent_path().parent_path().parent_path();
    const std::string old_current = read_lane("current.json");
    const std::string old_previous = read_lane("previous.json");
    // The engine now reports the files of the first request.
    const NativeUserDictionarySnapshot base = snapshot_of(last_good, 8, 4);
    const auto outside = data_.digests(lane());

    const auto reset_lane = [&] {
        for (const fs::path& directory : generation_directories()) {
            if (directory != last_good_directory) fs::remove_all(directory);
        }
        for (const auto& file : fs::directory_iterator(lane())) {
            if (file.path().filename().string().starts_with("receipt-")) fs::remove(file.path());
        }
        ASSERT_TRUE(publish_private_file(root(), lane() / "current.json", old_current,
                                         [] { return true; }));
        ASSERT_TRUE(publish_private_file(root(), lane() / "previous.json", old_previous,
                                         [] { return true; }));
    };

    int killed = 0;
    for (int kill_at = 1;; ++kill_at) {
        SCOPED_TRACE("killed before change " + std::to_string(kill_at));
        ASSERT_LT(kill_at, 200);
        reset_lane();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The owner that served the first request serves the second.
            int changes = 0;
            state_->before_change = [&] {
                if (++changes == kill_at) ::raise(SIGKILL);
            };
            ::_exit(serve(requester, base) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            break;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ++killed;

        // "previous.json" is old, or the mapping the request replaced.
        const std::string previous = read_lane("previous.json");
        EXPECT_TRUE(previous == old_previous || previous == old_current);
        const auto fresh = make_state();
        fresh->initialize();
        Mapping current;
        ASSERT_TRUE(fresh->read_actual_mapping("current.json", current));
        if (read_lane("current.json") != old_current) {
            EXPECT_EQ(previous, old_current) << "current is never written before previous";
            for (const auto& entry : current) {
                EXPECT_FALSE(lexically_within(entry.path, last_good_directory));
                EXPECT_TRUE(lexically_within(entry.path, generations() / "epoch-1"));
            }
        }
        Mapping previous_mapping;
        EXPECT_TRUE(fresh->read_actual_mapping("previous.json", previous_mapping));
        EXPECT_STREQ(fresh->status.load(), "restoring_last_good");
        EXPECT_FALSE(fresh->lane_failed);
        EXPECT_EQ(data_.digests(lane()), outside);
    }
    EXPECT_GT(killed, 10);
}

// Starts that restore the last good mapping, each killed before another of
// its changes to the disk, then clean starts; a start settles as the host
// settles it, the engine switching to the restored files.
class OwnerStorageSweep : public OwnerStorage {
protected:
    // A start under `epoch`, its restore applied and its orphan walk done.
    void start_cleanly(const std::string& epoch, const NativeUserDictionarySnapshot& engine) {
        state_ = make_state(epoch);
        state_->initialize();
        ASSERT_STREQ(state_->status.load(), "restoring_last_good");
        const auto work = take();
        ASSERT_TRUE(work);
        ASSERT_TRUE(acknowledge(work, Status::applied, switched(engine, *work)));
        ASSERT_TRUE(state_->settled.load());
        for (int i = 0; i < 50 && !state_->sweep_done; ++i) state_->sweep_storage();
        ASSERT_TRUE(state_->sweep_done);
    }

    // The directories at `depth` below the generations directory.
    [[nodiscard]] std::vector<fs::path> directories_at(int depth) const {
        std::vector<fs::path> out;
        for (auto it = fs::recursive_directory_iterator(generations());
             it != fs::recursive_directory_iterator(); ++it) {
            if (it.depth() == depth && it->is_directory()) out.push_back(it->path());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(OwnerStorageSweep, AKilledRestoresFoldersGoAtTheNextStart) {
    // The last good mapping lies in a generation of an earlier run that still
    // runs (this process), so it is never an orphan.
    const auto earlier = make_state("epoch-0");
    earlier->initialize();
    fs::path last_good;
    const Mapping staged = make_generation(*earlier, "epoch-0", canonical_mapping(), &last_good);
    ASSERT_TRUE(earlier->write_actual_mapping(snapshot_of(staged), {}));
    const std::string current = read_lane("current.json");

    int killed = 0;
    for (int kill_at = 1;; ++kill_at) {
        SCOPED_TRACE("killed before change " + std::to_string(kill_at));
        ASSERT_LT(kill_at, 100);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const auto run = make_state("killed-" + std::to_string(kill_at));
            int changes = 0;
            run->before_change = [&] {
                if (++changes == kill_at) ::raise(SIGKILL);
            };
            run->initialize();
            ::_exit(std::string_view(run->status.load()) == "restoring_last_good" ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            break;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ++killed;
    }
    EXPECT_GT(killed, 3);
    // The run that got through was not killed either, and is gone too.
    std::size_t unrecorded = 0;
    for (const fs::path& directory : directories_at(1)) {
        if (!fs::exists(directory / "generation.json")) ++unrecorded;
    }
    EXPECT_GT(unrecorded, 0u) << "no kill fell between a folder and its record";
    EXPECT_EQ(read_lane("current.json"), current);

    // The next start restores again and its walk leaves only what a mapping
    // names: the earlier generation and its own.
    start_cleanly("next", snapshot_of(staged, 11, 6));
    std::vector<fs::path> kept = {
        last_good,
        fs::path(state_->current_mapping[0].path).parent_path().parent_path().parent_path()};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(directories_at(1), kept);

    // The start after it finds the killed runs' epoch directories holding
    // nothing but their records, and removes those too; what remains of a run
    // killed before its record holds no folder.
    const Mapping restored = state_->current_mapping;
    start_cleanly("again", snapshot_of(restored, 12, 7));
    for (const fs::path& epoch : directories_at(0)) {
        if (!epoch.filename().string().starts_with("killed-")) continue;
        SCOPED_TRACE(epoch.filename().string());
        EXPECT_FALSE(fs::exists(epoch / "epoch.json"));
        for (const auto& entry : fs::directory_iterator(epoch)) {
            EXPECT_FALSE(entry.is_directory()) << entry.path();
        }
    }
}

}  // namespace
