#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "dictionary/native_user_dictionary_owner_state.h"
#include "dictionary/tests/owner_state_fixture.h"
#include "dictionary/user_dictionary_types.h"

namespace {

using namespace Tesselink::Linux;
using namespace Tesselink::Linux::UserDictionary;
using namespace Tesselink::Linux::UserDictionary::Testing;
using Tesselink::Testing::read_file;
using Tesselink::Testing::write_file;
using Kind = NativeUserDictionaryWork::Kind;
namespace fs = std::filesystem;

class OwnerReceipts : public OwnerStateTest {
protected:
    void SetUp() override {
        OwnerStateTest::SetUp();
        write_slot("4242\n");
    }

    void write_slot(std::string_view content) {
        const fs::path slot = state_->owner_dir / kSlotLockFile;
        fs::remove(slot);
        ASSERT_TRUE(write_file(slot, content));
        ASSERT_EQ(::chmod(slot.c_str(), 0600), 0);
    }

    std::shared_ptr<const NativeUserDictionaryWork> work(int n) {
        return state_->make_work(record(n), Kind::apply_staged);
    }

    fs::path receipt_path(int n) const {
        const std::string nonce = std::to_string(n);
        return state_->owner_dir /
               ("receipt-" + std::string(32 - nonce.size(), '0') + nonce + ".json");
    }

    std::size_t files_in_lane() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(state_->owner_dir), fs::directory_iterator()));
    }
};

TEST_F(OwnerReceipts, SuccessReceiptByteForByte) {
    auto made = record(7, OwnerAction::apply);
    auto request = std::make_shared<OwnerRequest>(*made->request);
    request->account_scope = std::string(64, 'b');
    request->engine_epoch = "";  // the owner's epoch goes into the receipt all the same
    made->request = request;
    const auto item = state_->make_work(made, Kind::apply_staged);
    const std::vector<OwnerEntry> exports{
        {kPinyinType, "pyuser.lexon__.txt", "中文\tzhong'wen\t3\n"},
        {kEnglishType, "enuser.lexon__.txt", "hi\t0\n"}};
    const std::vector<OwnerResult> results{{kPinyinType, 0, 1, ""}, {kEnglishType, 3, 0, "X:y"}};
    ASSERT_TRUE(state_->write_receipt(item, true, "", exports, results));

    const std::string expected =
        R"({"account_scope":")" + std::string(64, 'b') +
        R"(","engine_epoch":"epoch-9","entries":[)"
        R"({"name":"pyuser.lexon__.txt","text":"中文\tzhong'wen\t3\n","type":33554433},)"
        R"({"name":"enuser.lexon__.txt","text":"hi\t0\n","type":100663299}],)"
        R"("error":"","kind":"native_user_dictionary_receipt","ok":true,)"
        R"("operation_id":"operation-7","request_nonce":"00000000000000000000000000000007",)"
        R"("results":[{"count":1,"error":"","status":0,"type":33554433},)"
        R"({"count":0,"error":"X:y","status":3,"type":100663299}],"schema_version":1,)"
        R"("session_fingerprint":")" +
        std::string(64, 'c') + R"(","user_root":")" + state_->user_root.string() + R"("})";
    EXPECT_EQ(read_file(receipt_path(7)), expected);
    EXPECT_EQ(lstat_stamp(receipt_path(7)).mode & 07777, 0600u);

    ASSERT_EQ(state_->tracked_receipts.size(), 1u);
    const TrackedReceipt& tracked = state_->tracked_receipts[0];
    EXPECT_EQ(tracked.receipt_path, receipt_path(7));
    EXPECT_EQ(tracked.receipt_stamp, lstat_stamp(receipt_path(7)));
    EXPECT_EQ(tracked.slot_stamp, made->slot_stamp);
    EXPECT_EQ(tracked.deadline, made->expires_monotonic);
}

TEST_F(OwnerReceipts, FailureReceiptByteForByte) {
    state_->write_failure_receipt(work(3), "PREPARE_FAILED");
    EXPECT_EQ(read_file(receipt_path(3)),
              R"({"account_scope":"","engine_epoch":"epoch-9","entries":[],)"
              R"("error":"PREPARE_FAILED","kind":"native_user_dictionary_receipt","ok":false,)"
              R"("operation_id":"operation-3","request_nonce":"00000000000000000000000000000003",)"
              R"("results":[],"schema_version":1,"session_fingerprint":")" +
                  std::string(64, 'c') + R"(","user_root":")" + state_->user_root.string() +
                  R"("})");
    EXPECT_EQ(state_->tracked_receipts.size(), 1u);
}

TEST_F(OwnerReceipts, OnlyThisOwnersLaneRequestsGetReceipts) {
    auto internal = record(1);
    internal->internal = true;
    auto foreign = std::make_shared<NativeUserDictionaryWork>(
        *state_->make_work(record(2), Kind::apply_staged));
    foreign->owner_alive = std::make_shared<std::atomic<bool>>(true);
    auto without_record = std::make_shared<NativeUserDictionaryWork>(
        *state_->make_work(record(3), Kind::apply_staged));
    without_record->record.reset();

    struct Case {
        const char* name;
        std::shared_ptr<const NativeUserDictionaryWork> work;
    };
    const Case cases[] = {
        {"internal record", state_->make_work(internal, Kind::restore_mapping)},
        {"another owner's work", foreign},
        {"no record", without_record},
        {"no work", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(state_->write_receipt(c.work, true, "", {}, {}));
        state_->write_failure_receipt(c.work, "OWNER_RETIRED");
    }
    EXPECT_TRUE(state_->tracked_receipts.empty());
    EXPECT_EQ(files_in_lane(), 1u) << "slot.lock only";
}

TEST_F(OwnerReceipts, InvalidUtf8ThrowsAndWritesNothing) {
    const auto item = work(5);
    EXPECT_THROW(static_cast<void>(state_->write_receipt(
                     item, true, "", {{kPinyinType, "pyuser.lexon__.txt", "\xC3("}}, {})),
                 nlohmann::json::type_error);
    EXPECT_THROW(state_->write_failure_receipt(item, "BAD\xFF"), nlohmann::json::type_error);
    EXPECT_FALSE(fs::exists(receipt_path(5)));
    EXPECT_TRUE(state_->tracked_receipts.empty());
    EXPECT_EQ(files_in_lane(), 1u);
}

TEST_F(OwnerReceipts, TheSixtyFifthReceiptWaitsForPruning) {
    for (int n = 1; n <= 64; ++n) ASSERT_TRUE(state_->write_receipt(work(n), true, "", {}, {}));
    const auto pending = work(65);
    EXPECT_FALSE(state_->write_receipt(pending, true, "", {}, {}));
    EXPECT_FALSE(fs::exists(receipt_path(65)));
    EXPECT_EQ(state_->tracked_receipts.size(), 64u);

    // One deadline passes: pruning forgets and removes that receipt only.
    state_->tracked_receipts[10].deadline = std::chrono::steady_clock::now();
    state_->prune_tracked_receipts();
    EXPECT_EQ(state_->tracked_receipts.size(), 63u);
    EXPECT_FALSE(fs::exists(receipt_path(11)));
    EXPECT_TRUE(fs::exists(receipt_path(12)));
    EXPECT_EQ(state_->tracked_receipts[10].receipt_path, receipt_path(12)) << "order kept";

    EXPECT_TRUE(state_->write_receipt(pending, true, "", {}, {}));
    EXPECT_TRUE(fs::exists(receipt_path(65)));
    EXPECT_EQ(state_->tracked_receipts.back().receipt_path, receipt_path(65));
}

TEST_F(OwnerReceipts, ANewSlotLockPrunesTheReceiptsOfTheOldOne) {
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"removed", [&] { fs::remove(state_->owner_dir / kSlotLockFile); }},
        // Another size too, since a new file may reuse the inode and the times.
        {"replaced", [&] { write_slot("51515\n"); }},
        {"rewritten in place",
         [&] { ASSERT_TRUE(write_file(state_->owner_dir / kSlotLockFile, "4242\nmore\n")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(state_->write_receipt(work(1), true, "", {}, {}));
        ASSERT_TRUE(state_->write_receipt(work(2), false, "OWNER_APPLY_FAILED", {}, {}));
        state_->prune_tracked_receipts();
        EXPECT_EQ(state_->tracked_receipts.size(), 2u) << "same lock, deadlines ahead";

        c.change();
        ASSERT_TRUE(state_->write_receipt(work(3), true, "", {}, {}));
        state_->prune_tracked_receipts();
        ASSERT_EQ(state_->tracked_receipts.size(), 1u);
        EXPECT_EQ(state_->tracked_receipts[0].receipt_path, receipt_path(3));
        EXPECT_FALSE(fs::exists(receipt_path(1)));
        EXPECT_FALSE(fs::exists(receipt_path(2)));
        EXPECT_TRUE(fs::exists(receipt_path(3)));

        fs::remove(receipt_path(3));
        state_->tracked_receipts.clear();
        write_slot("4242\n");
    }
}

TEST_F(OwnerReceipts, PruningLeavesAReplacedReceiptAlone) {
    ASSERT_TRUE(state_->write_receipt(work(1), true, "", {}, {}));
    ASSERT_TRUE(state_->write_receipt(work(2), true, "", {}, {}));
    // The requester read and removed one receipt, and another file took the
    // name of the other.
    fs::remove(receipt_path(1));
    const fs::path other = state_->owner_dir / "other";
    ASSERT_TRUE(write_file(other, "someone else's"));
    fs::rename(other, receipt_path(2));
    write_slot("51515\n");
    state_->prune_tracked_receipts();
    EXPECT_TRUE(state_->tracked_receipts.empty());
    EXPECT_EQ(read_file(receipt_path(2)), "someone else's");
}

TEST_F(OwnerReceipts, NothingIsWrittenOnceTheLaneWasReplaced) {
    fs::rename(state_->owner_dir, state_->owner_dir.parent_path() / "moved");
    ASSERT_TRUE(ensure_private_directory(state_->user_root, state_->owner_dir));
    EXPECT_FALSE(state_->write_receipt(work(1), true, "", {}, {}));
    EXPECT_FALSE(fs::exists(receipt_path(1)));
    EXPECT_TRUE(state_->tracked_receipts.empty());
    EXPECT_EQ(files_in_lane(), 0u);

    // A foreign file of the receipt's name in the recorded lane is not replaced.
    fs::remove(state_->owner_dir);
    fs::rename(state_->owner_dir.parent_path() / "moved", state_->owner_dir);
    ASSERT_TRUE(write_file(receipt_path(2), "theirs"));
    ASSERT_EQ(::chmod(receipt_path(2).c_str(), 0644), 0);
    EXPECT_FALSE(state_->write_receipt(work(2), true, "", {}, {}));
    EXPECT_EQ(read_file(receipt_path(2)), "theirs");
}

}  // namespace
