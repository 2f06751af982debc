#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
