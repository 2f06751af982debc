/*
 * Tests the rules for holding the exchange lane: when a request left there may be replaced, which
 * published files are cleaned up, how often a reply goes out, and when a lease ends. The fixture
 * takes the slot lock and captures its file, and requests placed in the lane are then judged
 * against that capture. The later tests build reply and lease objects directly. The lease tables
 * start from a matching state and change one part of it, so that part explains the outcome.
 */
#include "dictionary/exchange_lease.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "common/lock_file.h"
#include "dictionary/dictionary_file_primitives.h"
#include "dictionary/request_intake.h"
#include "dictionary/tests/owner_lane_fixture.h"

namespace {

using namespace Tesselink::Linux;
using namespace Tesselink::Linux::UserDictionary;
using namespace Tesselink::Linux::UserDictionary::Testing;
using nlohmann::json;
using Tesselink::Testing::read_file;
using Tesselink::Testing::write_file;
namespace fs = std::filesystem;

// A pid that named a process of ours which has gone since.
int gone_pid() {
    // _exit skips the exit handlers the child inherited from the test program. Waiting for the
    // child reaps it, so its pid does not linger as a zombie.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return child;
}

class ExchangeLeaseTest : public OwnerLane {
protected:
    void SetUp() override {
        OwnerLane::SetUp();
        // The lock comes before the capture, because the capture has to describe the held lock
        // file: its inode and content are what requests are compared with.
        ASSERT_TRUE(lock_.try_acquire((lane_ / kSlotLockFile).string()));
        slot_ = capture_private_file(root_, lane_ / kSlotLockFile, kMaxSlotLockBytes);
        ASSERT_TRUE(slot_.ok);
    }

    // A request left in the lane under this test's own lease.
    json request_under_own_lease() const {
        // Agrees with slot_ and the running process in each lease field, so a row that edits one
        // field tests that field alone.
        return {{"schema_version", 1},
                {"kind", kRequestKind},
                {"user_root", root_.native()},
                {"request_nonce", "0123456789abcdef0123456789abcdef"},
                {"lease_inode", slot_.stamp.inode},
                {"lease_sha256", hex_digest(slot_.content, DigestAlgorithm::sha256)},
                {"lease_pid", ::getpid()},
                {"lease_process_start", process_start_time(::getpid())}};
    }

    PrivateCapture present(const std::string& text, mode_t mode = 0600) const {
        const fs::path file = lane_ / kRequestFile;
        // EXPECT is used because ASSERT cannot appear in a function that returns a value. The
        // chmod makes the mode independent of the umask.
        EXPECT_TRUE(write_file(file, text));
        EXPECT_EQ(::chmod(file.c_str(), mode), 0);
        return capture_private_file(root_, file, kMaxRequestFileBytes);
    }

    LockFile lock_;
    PrivateCapture slot_;
};

// A request becomes replaceable once its inode, content digest, pid or process start fails to
// match the held lease; a missing inode or start counts as a mismatch. The rows with another
// schema, kind, data root or nonce keep the matching lease and must be left in place.
TEST_F(ExchangeLeaseTest, ALeftRequestIsReplacedOnlyWhenItsLeaseIsNotTheHeldOne) {
    struct Row {
        const char* name;
        std::function<void(json&)> edit;
        bool replace;
    };
    // 2147483648 is one more than a signed 32-bit pid can hold, and 33 bytes is one more than the
    // starting nonce has.
    const Row rows[] = {
        {"this very lease", [](json&) {}, false},
        {"another lock inode",
         [](json& r) { r["lease_inode"] = r["lease_inode"].get<std::uint64_t>() + 1; }, true},
        // A stale lock removed and made again often gets the freed inode
        // number back: the digest of its content tells the holders apart.
        {"the same inode under another lock content",
         [](json& r) { r["lease_sha256"] = std::string(64, '0'); }, true},
        {"the same inode and content, a process that is gone",
         [](json& r) { r["lease_pid"] = gone_pid(); }, true},
        {"the same inode and content, another start of the process",
         [](json& r) { r["lease_process_start"] = "1"; }, true},
        {"the same inode and content, no start recorded",
         [](json& r) { r.erase("lease_process_start"); }, true},
        {"the same inode and content, pid 0", [](json& r) { r["lease_pid"] = 0; }, true},
        {"the same inode and content, pid 2^31", [](json& r) { r["lease_pid"] = 2147483648LL; },
         true},
        {"the same inode and content, pid as text", [](json& r) { r["lease_pid"] = "1"; }, true},
        {"no inode", [](json& r) { r.erase("lease_inode"); }, true},
        {"another schema", [](json& r) { r["schema_version"] = 2; }, false},
        {"no schema", [](json& r) { r.erase("schema_version"); }, false},
        {"another kind", [](json& r) { r["kind"] = "native_user_dictionary_receipt"; }, false},
        {"another data root", [](json& r) { r["user_root"] = "/elsewhere"; }, false},
        {"a nonce of 33 bytes", [](json& r) { r["request_nonce"] = std::string(33, 'a'); }, false},
        {"a nonce that is no token", [](json& r) { r["request_nonce"] = "../x"; }, false},
        {"an empty nonce", [](json& r) { r["request_nonce"] = ""; }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        json request = request_under_own_lease();
        row.edit(request);
        EXPECT_EQ(may_replace_request(present(request.dump()), root_, slot_), row.replace);
    }
}

TEST_F(ExchangeLeaseTest, ALeftFileThatIsNoPrivateRequestIsNeverReplaced) {
    struct Row {
        const char* name;
        std::string text;
        mode_t mode;
    };
    json other_lease = request_under_own_lease();
    // Inode 1 makes this a request of another lease, which the test above lets be replaced. At
    // mode 0640 it must stay, so the mode is the reason.
    other_lease["lease_inode"] = 1;
    const Row rows[] = {
        {"not JSON", "request", 0600},
        {"a JSON array", "[]", 0600},
        {"readable by the group", other_lease.dump(), 0640},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(may_replace_request(present(row.text, row.mode), root_, slot_));
    }
}

TEST_F(ExchangeLeaseTest, PublishedFilesRemoveOnlyTheFilesTheyRecorded) {
    const fs::path request = lane_ / kRequestFile;
    const fs::path receipt = lane_ / "receipt-x.json";
    ASSERT_TRUE(write_file(request, "r"));
    ASSERT_TRUE(write_file(receipt, "p"));
    {
        // The removal happens when this object goes out of scope, which is why it has a block of
        // its own.
        PublishedFiles files;
        files.request_path = request;
        files.receipt_path = receipt;
        files.request_stamp = lstat_stamp(request);
        files.receipt_stamp = lstat_stamp(receipt);
    }
    EXPECT_FALSE(fs::exists(request));
    EXPECT_FALSE(fs::exists(receipt));

    // A file replaced since it was recorded, and one never recorded, stay.
    ASSERT_TRUE(write_file(request, "r"));
    ASSERT_TRUE(write_file(receipt, "p"));
    {
        // Another file is renamed over the request after its stamp was taken, so the stamp no
        // longer fits what is there. The receipt has a path but no stamp, and a path alone is not
        // enough to remove it.
        PublishedFiles files;
        files.request_path = request;
        files.receipt_path = receipt;
        files.request_stamp = lstat_stamp(request);
        const fs::path aside = lane_ / "aside";
        ASSERT_TRUE(write_file(aside, "another"));
        fs::rename(aside, request);
    }
    EXPECT_EQ(read_file(request), "another");
    EXPECT_EQ(read_file(receipt), "p");
}

TEST(ReplyOnce, DeliversOneReplyAndKeepsTheSinksExceptionInside) {
    int calls = 0;
    std::string seen;
    // The sink throws after counting the call, so the second deliver shows that a failed delivery
    // still uses up the single reply.
    ReplyOnce once{false, [&](OwnerReply reply) {
                       ++calls;
                       seen = reply.error;
                       throw std::runtime_error("sink failed");
                   }};
    EXPECT_NO_THROW(once.deliver({false, "op", "", "FIRST", {}, {}}));
    once.deliver({false, "op", "", "SECOND", {}, {}});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, "FIRST");

    // With no sink there is nothing to call, yet the reply counts as delivered.
    ReplyOnce empty{false, {}};
    EXPECT_NO_THROW(empty.deliver({}));
    EXPECT_TRUE(empty.delivered);
}

TEST(ExchangeLease, HoldsUntilAnyOfItsPartsChanges) {
    using Change = std::function<void(ExchangeLease&, bool& going, const fs::path& lane)>;
    struct Row {
        const char* name;
        // An ASSERT that fails inside a change leaves that function but not the test, so the
        // checks in the loop still run.
        Change change;
        bool held_after;
    };
    const Row rows[] = {
        {"nothing changes", [](ExchangeLease&, bool&, const fs::path&) {}, true},
        {"the caller gives up", [](ExchangeLease&, bool& going, const fs::path&) { going = false; },
         false},
        {"slot.lock rewritten",
         [](ExchangeLease&, bool&, const fs::path& lane) {
             ASSERT_TRUE(write_file(lane / kSlotLockFile, "1\nother\n"));
         },
         false},
        {"slot.lock removed",
         [](ExchangeLease&, bool&, const fs::path& lane) { fs::remove(lane / kSlotLockFile); },
         false},
        {"the lane replaced",
         [](ExchangeLease&, bool&, const fs::path& lane) {
             // Afterwards the path exists again, but as a different directory without the lock
             // file, so a check for existence alone would miss the change.
             fs::rename(lane, lane.parent_path() / "moved");
             fs::create_directories(lane);
         },
         false},
        {"the account session appears",
         [](ExchangeLease& lease, bool&, const fs::path&) {
             // The request took its session fingerprint while this file was absent, so the
             // fingerprint no longer fits once the file appears.
             const fs::path session = lease.data_root / kAccountSessionPath;
             fs::create_directories(session.parent_path());
             ASSERT_TRUE(write_file(session, "{}"));
             ASSERT_EQ(::chmod(session.c_str(), 0600), 0);
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tesselink::Testing::TempDir temp("exchange-lease");
        const fs::path root = private_directory(temp.path());
        const fs::path lane = root / kOwnerLaneDirectory;
        ASSERT_TRUE(ensure_private_directory(root, lane));
        LockFile lock;
        ASSERT_TRUE(lock.try_acquire((lane / kSlotLockFile).string()));

        // Captured by reference, so turning it off reaches both the lease and the copy inside the
        // guard.
        bool going = true;
        auto request = std::make_shared<OwnerRequest>();
        request->action = OwnerAction::snapshot;
        request->operation_id = "op";
        request->session_fingerprint = session_fingerprint(root);
        request->user_root = root;
        const ExchangeLease lease_at_start{
            [&going] { return going; },
            std::chrono::steady_clock::now() + std::chrono::minutes(1),
            root,
            lstat_stamp(root),
            lane,
            lstat_stamp(lane),
            capture_private_file(root, lane / kSlotLockFile, kMaxSlotLockBytes),
            request};
        ExchangeLease lease = lease_at_start;
        ASSERT_TRUE(lease.held());
        // Taken before the change and called after it, so it must look at the state anew instead
        // of repeating an earlier answer.
        const std::function<bool()> guard = lease.write_guard();
        row.change(lease, going, lane);
        EXPECT_EQ(lease.held(), row.held_after);
        EXPECT_EQ(guard(), row.held_after) << "the guard checks the same on its copy";
    }
}

TEST(ExchangeLease, EndsAtItsDeadline) {
    Tesselink::Testing::TempDir temp("exchange-lease");
    const fs::path root = private_directory(temp.path());
    auto request = std::make_shared<OwnerRequest>();
    request->session_fingerprint = session_fingerprint(root);
    ExchangeLease lease;
    lease.keep_going = [] { return true; };
    lease.data_root = root;
    lease.root_stamp = lstat_stamp(root);
    // The root doubles as the lane and no lock is taken, since the deadline and the callback are
    // what is tested here.
    lease.owner_dir = root;
    lease.owner_dir_stamp = lstat_stamp(root);
    lease.slot.stamp = lstat_stamp(root / kSlotLockFile);  // absent, and still absent
    lease.request = request;
    lease.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    EXPECT_TRUE(lease.held());
    // steady_clock does not run backwards, so held() reads a time at or past this deadline;
    // reaching it exactly already ends the lease.
    lease.deadline = std::chrono::steady_clock::now();
    EXPECT_FALSE(lease.held());
    // The deadline is moved ahead again below, which leaves the missing callback as the one reason
    // to refuse.
    lease.keep_going = nullptr;
    lease.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    EXPECT_FALSE(lease.held()) << "no keep-going callback";
}

}  // namespace
