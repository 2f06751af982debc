/*
 * Checks how the owner of a lane takes a request file written by another process: which requests
 * intake_request() accepts, what the record it returns carries, and what ends that record's lease.
 * Most cases are table rows run by expect_rows(), which starts a requester, lets the row edit an
 * otherwise good request, has it written and compares the outcome under frozen clocks. Other tests
 * keep one requester through several intakes, so the stamp left in remembered_ by one call decides
 * what the next one reads. The last three tests work on text alone: they check the limits on JSON
 * values and nesting, and the byte budget that is fed a request piece by piece.
 */
#include "dictionary/request_intake.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "common/sha256.h"
#include "dictionary/owner_file_primitives.h"
#include "dictionary/owner_json.h"
#include "dictionary/tests/owner_lane_fixture.h"
#include "dictionary/user_dictionary_types.h"

namespace {

using namespace Tesselink::Linux;
using namespace Tesselink::Linux::UserDictionary;
using namespace Tesselink::Linux::UserDictionary::Testing;
using nlohmann::json;
namespace fs = std::filesystem;

// The epoch that lane() gives the owner; a scoped request has to name this one, or, for a
// snapshot, may leave it empty.
constexpr const char* kEpoch = "run-7";
// The fingerprint in a request is the SHA-256 of exactly these bytes, so even a changed space
// makes another session. The 42 in it is what account_scope_of("42") has to match.
const std::string kSession = R"({"version":1,"profile":{"zid":42},"cookieZ":"z","cookieT":"t"})";

// Counts from the steady clock's own epoch, as expires_monotonic_ms does, so a record's deadline
// can be compared through time_since_epoch().
std::int64_t steady_ms_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The type has to be in the table, since the result of the lookup is dereferenced unchecked. The
// name comes from the same table row, so the entry is a matching pair until a test overwrites one
// half.
json entry(std::int32_t type) {
    return {{"type", type},
            {"name", std::string(find_user_dictionary_type(type)->snapshot_name)},
            {"text", "w\tc\t1\n"}};
}

// One way of writing a request, and whether the owner takes it.
struct Row {
    const char* name;
    // Puts the row's members into the edits, given the owner's frozen clocks
    // and the requester's pid.
    using Edit =
        std::function<void(json& edits, std::int64_t steady, std::int64_t wall, pid_t requester)>;
    // Runs after the default expiries are in the edits and before the request is written, so it
    // can replace them as well as add members.
    Edit edit;
    bool accepted;
};

// Merges one level deep: a member of `more` replaces the whole value of that name. For example
// {"a":1,"b":2} with {"b":3} gives {"a":1,"b":3}. The base is taken by value, so the caller's
// object stays as it was.
json merged(json base, const json& more) {
    for (const auto& [name, value] : more.items()) base[name] = value;
    return base;
}

// An edit that puts `members` over the request.
Row::Edit set(json members) {
    // The closure owns the members, because the row calls it long after set() has returned.
    return [members = std::move(members)](json& edits, std::int64_t, std::int64_t, pid_t) {
        edits = merged(edits, members);
    };
}

// `levels` arrays, one inside the other.
json nested_arrays(int levels) {
    // Two levels go from 0 to [0] to [[0]]; zero levels leave the bare number.
    json value = 0;
    for (int i = 0; i < levels; ++i) value = json::array({value});
    return value;
}

class RequestIntake : public OwnerLane {
protected:
    void SetUp() override {
        OwnerLane::SetUp();
        const fs::path session = root_ / kAccountSessionPath;
        ASSERT_TRUE(Tesselink::Testing::write_file(session, kSession));
        // Sets the mode outright, so that it does not depend on the umask of the test run.
        ASSERT_EQ(::chmod(session.c_str(), 0600), 0);
    }

    // The owner's clocks stand still at the time of the request's writing.
    struct Now {
        // Both clocks are read once, when the object is made. The same object has to serve for the
        // request's expiries and for lane(), or the distance between them would no longer be
        // exact.
        std::int64_t steady = steady_ms_now();
        std::int64_t wall = wall_clock_ms();
    };

    // Builds a fresh intake for each call; what lasts from one call to the next is remembered_ and
    // the record that the caller passes as `current`. A null `current` means that no request is
    // being worked on.
    LaneIntake lane(const Now& now, const RequestRecord* current = nullptr) {
        LaneIntake intake;
        intake.user_root = root_;
        intake.owner_dir = lane_;
        intake.engine_epoch = kEpoch;
        intake.remembered_stamp = &remembered_;
        intake.current = current;
        // Captures the value and not `now` itself, and gives the same answer however often it is
        // asked. That is what lets a test tell 180,000 ms from 180,001 ms.
        intake.clock.steady_ms = [steady = now.steady] { return steady; };
        intake.clock.wall_ms = [wall = now.wall] { return wall; };
        return intake;
    }

    // Members of an apply that the account under the root may make.
    static json scoped_apply(json entries) {
        // The scope, the fingerprint and the epoch all agree with the session file and with
        // lane(), so a row that spoils one member is refused for that member alone.
        return {{"action", "apply"},
                {"account_scope", account_scope_of("42")},
                {"session_fingerprint", sha256_hex(kSession)},
                {"engine_epoch", kEpoch},
                {"entries", std::move(entries)}};
    }

    static Row::Edit apply_with(json entries) { return set(scoped_apply(std::move(entries))); }

    // Each row's request written under the lock of a requester of its own, and
    // taken by the owner exactly when the row says so, with what it read.
    void expect_rows(const std::vector<Row>& rows) {
        // A failed ASSERT returns from this function, so the first row with the wrong outcome also
        // ends the rows after it.
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            Requester requester(root_);
            ASSERT_TRUE(requester.locked());
            // Taken once the requester holds the lock, so the time it needs to start does not eat
            // into the expiries.
            const Now now;
            // A minute ahead is within the range that intake takes, and leaves time for
            // lease_valid() below, which goes by the running clocks and not by the frozen ones.
            json edits = {{"expires_monotonic_ms", now.steady + 60'000},
                          {"expires_wall_ms", now.wall + 60'000}};
            row.edit(edits, now.steady, now.wall, requester.pid());
            // The nonce comes back from the write, as most rows do not choose one; it is compared
            // with the record's below.
            const std::optional<std::string> nonce = requester.write(edits);
            ASSERT_TRUE(nonce);
            const std::shared_ptr<RequestRecord> record = intake_request(lane(now));
            ASSERT_EQ(record != nullptr, row.accepted);
            if (record) {
                EXPECT_EQ(record->request_nonce, *nonce);
                EXPECT_EQ(record->boot, boot_identity());
                EXPECT_EQ(record->user_root, root_);
                EXPECT_EQ(record->owner_dir, lane_);
                EXPECT_EQ(record->request->user_root, root_);
                EXPECT_EQ(record->request->operation_id, "operation-1");
                EXPECT_FALSE(record->internal);
                EXPECT_TRUE(record->live->load());
                EXPECT_EQ(record->slot_stamp, lstat_stamp(lane_ / kSlotLockFile));
                EXPECT_EQ(record->request_stamp, lstat_stamp(lane_ / kRequestFile));
                // Has to be asked while the requester still holds the lock; the same question
                // after finish() has the opposite answer.
                EXPECT_TRUE(record->lease_valid());
            }
            // The record is kept past this point on purpose, to see its lease end while its
            // deadlines are still ahead.
            requester.finish();
            if (record) {
                EXPECT_FALSE(record->lease_valid()) << "the lock went with its holder";
            }
            // Leaves no request behind for the next row. remembered_ is not cleared, so each row
            // counts on its newly written file having another stamp than the last one.
            fs::remove(lane_ / kRequestFile);
        }
    }

    // Empty until an intake has looked at a file. It is set for a refused request as well as for
    // an accepted one, and a file that still has this stamp is not read again.
    std::optional<FileCapture::Stamp> remembered_;
};

// The range is open below and closed above: an expiry equal to now is refused, now + 180,000 is
// taken and now + 180,001 is not. Rows that move one clock leave the other at now + 60,000, so the
// refusal can come only from the moved one.
TEST_F(RequestIntake, AnExpiryIsTakenUpToThreeMinutesAheadOnBothClocks) {
    expect_rows({
        {"unscoped snapshot", set(json::object()), true},
        {"expiry 180,000 ms ahead on both clocks",
         [](json& e, std::int64_t steady, std::int64_t wall, pid_t) {
             e["expires_monotonic_ms"] = steady + 180'000;
             e["expires_wall_ms"] = wall + 180'000;
         },
         true},
        {"steady expiry 180,001 ms ahead",
         [](json& e, std::int64_t steady, std::int64_t, pid_t) {
             e["expires_monotonic_ms"] = steady + 180'001;
         },
         false},
        {"wall expiry 180,001 ms ahead",
         [](json& e, std::int64_t, std::int64_t wall, pid_t) {
             e["expires_wall_ms"] = wall + 180'001;
         },
         false},
        {"steady expiry equal to now",
         [](json& e, std::int64_t steady, std::int64_t, pid_t) {
             e["expires_monotonic_ms"] = steady;
         },
         false},
        {"wall expiry equal to now",
         [](json& e, std::int64_t, std::int64_t wall, pid_t) { e["expires_wall_ms"] = wall; },
         false},
        {"expiry as a string", set({{"expires_wall_ms", "1"}}), false},
        {"expiry missing", set({{"$remove", {"expires_monotonic_ms"}}}), false},
    });
}

// 2,147,483,648 is one more than a signed 32-bit number holds, so narrowing it before the check
// would turn it negative. The row with the test's own pid gives that process's true start time
// too, so what tells it apart is the first line of slot.lock.
TEST_F(RequestIntake, TheLeaseIsTheLockHoldersOnThisBootAndDataRoot) {
    expect_rows({
        {"lease_pid 0", set({{"lease_pid", 0}}), false},
        {"negative lease_pid", set({{"lease_pid", -5}}), false},
        {"lease_pid 2,147,483,648", set({{"lease_pid", 2'147'483'648LL}}), false},
        {"lease_pid of a live process that is not the lock's first line",
         set({{"lease_pid", ::getpid()}, {"lease_process_start", process_start_time(::getpid())}}),
         false},
        {"lease_process_start of another start", set({{"lease_process_start", "1"}}), false},
        {"slot.lock without a newline",
         [](json& e, std::int64_t, std::int64_t, pid_t pid) {
             // Replaces the content of slot.lock. With a pid of 1234 the file holds just "1234":
             // the end of the file closes the first line as well as a newline would.
             e["$slot_content"] = std::to_string(pid);
         },
         true},
        {"slot.lock holding more than the pid without a newline",
         [](json& e, std::int64_t, std::int64_t, pid_t pid) {
             // With a pid of 1234 this is "1234 ". The line has to be the pid and nothing more, so
             // reading the leading digits and ignoring the rest would wrongly take it.
             e["$slot_content"] = std::to_string(pid) + " ";
         },
         false},
        {"lease_sha256 of other content", set({{"lease_sha256", sha256_hex("x")}}), false},
        {"lease_inode of another file", set({{"lease_inode", 1}}), false},
        {"another boot", set({{"boot", sha256_hex("another boot id\n")}}), false},
        {"another data root", set({{"user_root", "/tmp"}}), false},
    });
}

// The nonce with a dot is one byte longer than the 31-byte one, so it tests the character and not
// that length again.
TEST_F(RequestIntake, ARequestIsOfThisSchemaAndKindWithANonceOfItsForm) {
    expect_rows({
        {"schema_version 2", set({{"schema_version", 2}}), false},
        {"another kind", set({{"kind", "native_user_dictionary_receipt"}}), false},
        {"nonce of 31 bytes", set({{"request_nonce", std::string(31, 'a')}}), false},
        {"nonce with a dot", set({{"request_nonce", std::string(31, 'a') + "."}}), false},
    });
}

// An epoch goes with a scope: a scoped snapshot may give the owner's epoch or an empty one, while
// an unscoped snapshot may not give even the owner's. The row for account 43 keeps the right
// session fingerprint, so a good fingerprint does not make up for a wrong scope.
TEST_F(RequestIntake, AScopeIsTheSignedInAccountsAndAnEpochTheOwners) {
    expect_rows({
        {"empty epoch on a scoped snapshot",
         set({{"account_scope", account_scope_of("42")},
              {"session_fingerprint", sha256_hex(kSession)},
              {"engine_epoch", ""}}),
         true},
        {"the owner's epoch on a scoped snapshot",
         set({{"account_scope", account_scope_of("42")},
              {"session_fingerprint", sha256_hex(kSession)},
              {"engine_epoch", kEpoch}}),
         true},
        {"another epoch on a scoped snapshot",
         set({{"account_scope", account_scope_of("42")},
              {"session_fingerprint", sha256_hex(kSession)},
              {"engine_epoch", "run-8"}}),
         false},
        {"an epoch on an unscoped snapshot", set({{"engine_epoch", kEpoch}}), false},
        {"scope of another account",
         set({{"account_scope", account_scope_of("43")},
              {"session_fingerprint", sha256_hex(kSession)}}),
         false},
    });
}

// An apply needs a scope, an epoch and an entries member, with each type at most once and under
// its own name. clear_pinyin is taken without a scope, but not with an entry, even one of the
// pinyin type.
TEST_F(RequestIntake, AnActionTakesOnlyTheEntriesItCanUse) {
    const json all_types = [] {
        // Built from the table itself, so a type added there is covered here without a change to
        // the test.
        json all = json::array();
        for (const auto& row : user_dictionary_types) all.push_back(entry(row.type));
        return all;
    }();
    // All types are in already, so one more entry has to repeat one of them. The row with two
    // kWubiType entries covers repetition in a short list.
    json seven = all_types;
    seven.push_back(entry(kPinyinType));
    json wrong_name = json::array({entry(kEnglishType)});
    // The type stays kEnglishType, so each half of the entry could be read, but the name is not
    // the one the table gives for that type.
    wrong_name[0]["name"] = "pyuser.lexon__.txt";

    expect_rows({
        {"apply of every type", apply_with(all_types), true},
        {"apply without an epoch",
         [](json& e, std::int64_t, std::int64_t, pid_t) {
             // Merges a whole good apply first and then spoils one member, so the refusal comes
             // from the empty epoch.
             e = merged(e, scoped_apply(json::array({entry(kPinyinType)})));
             e["engine_epoch"] = "";
         },
         false},
        {"apply without a scope",
         [](json& e, std::int64_t, std::int64_t, pid_t) {
             e = merged(e, scoped_apply(json::array({entry(kPinyinType)})));
             e["account_scope"] = "";
         },
         false},
        {"apply without entries member",
         [](json& e, std::int64_t, std::int64_t, pid_t) {
             e = merged(e, scoped_apply(json::array()));
             // Merging can add or replace members but not take one away, so "$remove" lists those
             // to leave out. An apply without the member is refused; a missing list is not read as
             // an empty one.
             e["$remove"] = {"entries"};
         },
         false},
        {"clear_pinyin", set({{"action", "clear_pinyin"}}), true},
        {"clear_pinyin with an entry",
         set({{"action", "clear_pinyin"}, {"entries", json::array({entry(kPinyinType)})}}), false},
        {"unknown action", set({{"action", "erase"}}), false},
        {"seven entries", apply_with(seven), false},
        {"a repeated type", apply_with(json::array({entry(kWubiType), entry(kWubiType)})), false},
        {"a wrong name", apply_with(wrong_name), false},
    });
}

// A member the owner has no use for still counts toward the limits, since it has to be parsed like
// the others. These rows lie on both sides of the limits, not on them; the RequestDocumentBudget
// test checks the exact edges.
TEST_F(RequestIntake, AnIgnoredMemberIsBoundedInValuesAndDepth) {
    expect_rows({
        {"an ignored array of 900 zeros", set({{"padding", std::vector<int>(900, 0)}}), true},
        {"an ignored array of 2,000 zeros", set({{"padding", std::vector<int>(2000, 0)}}), false},
        {"an ignored member nested seven deep", set({{"padding", nested_arrays(7)}}), true},
        {"an ignored member nested nine deep", set({{"padding", nested_arrays(9)}}), false},
    });
}

// Bytes, not values: the entries' texts take their share and all else one megabyte.
TEST_F(RequestIntake, EverythingButTheEntryTextsFitsInOneMegabyte) {
    // 900 KiB is 921,600 bytes, which leaves room for the request's other members. 1 MiB of
    // padding fills the megabyte by itself, so the members around it put the request over.
    expect_rows({
        {"an ignored string of 900 KiB", set({{"padding", std::string(900 << 10, 'x')}}), true},
        {"an ignored string of 1 MiB", set({{"padding", std::string(1 << 20, 'x')}}), false},
        {"texts of 4 MiB, half of their bytes escaped",
         [](json& e, std::int64_t, std::int64_t, pid_t) {
             json entries = json::array({entry(kPinyinType), entry(kStrokeType)});
             // Each line is six bytes, so the text stops growing at 349,526 lines or 2,097,156
             // bytes. The two tabs and the newline take two bytes each when escaped, which makes
             // nine bytes a line in the file. Both texts together are far past the megabyte that
             // everything else has to fit in.
             std::string text;
             while (text.size() < (2u << 20)) text += "w\tc\t1\n";
             for (auto& one : entries) one["text"] = text;
             e = merged(e, scoped_apply(std::move(entries)));
         },
         true},
    });
}

TEST_F(RequestIntake, TheEntryTextsFitIn64MiBTogether) {
    expect_rows({
        {"texts of 67,108,865 bytes in total",
         [](json& e, std::int64_t, std::int64_t, pid_t) {
             e = merged(e, scoped_apply(json::array({entry(kPinyinType), entry(kStrokeType)})));
             // The two sizes are 33,554,432 and 33,554,433 bytes. Either would fit alone; their
             // sum is one byte over, so the limit has to be kept over all entries and not for each
             // one.
             e["$text_sizes"] = {kMaxOwnerEntryTextBytes / 2, kMaxOwnerEntryTextBytes / 2 + 1};
         },
         false},
    });
}

TEST_F(RequestIntake, AcceptedRequestCarriesItsFieldsAndDeadlines) {
    Requester requester(root_);
    ASSERT_TRUE(requester.locked());
    const Now now;
    json edits = scoped_apply(json::array({entry(kMailType)}));
    edits["operation_id"] = "sync-2024_a";
    // The two deadlines differ, 90,000 and 80,000 ms ahead, so that mixing up the clocks would
    // show in the checks below.
    edits["expires_monotonic_ms"] = now.steady + 90'000;
    edits["expires_wall_ms"] = now.wall + 80'000;
    ASSERT_TRUE(requester.write(edits));
    const auto record = intake_request(lane(now));
    ASSERT_TRUE(record);
    const OwnerRequest& request = *record->request;
    EXPECT_EQ(request.action, OwnerAction::apply);
    EXPECT_EQ(request.operation_id, "sync-2024_a");
    EXPECT_EQ(request.account_scope, account_scope_of("42"));
    EXPECT_EQ(request.session_fingerprint, sha256_hex(kSession));
    EXPECT_EQ(request.engine_epoch, kEpoch);
    ASSERT_EQ(request.entries.size(), 1u);
    EXPECT_EQ(request.entries[0].type, kMailType);
    EXPECT_EQ(request.entries[0].text, "w\tc\t1\n");
    EXPECT_EQ(record->expires_monotonic.time_since_epoch(),
              std::chrono::milliseconds(now.steady + 90'000));
    EXPECT_EQ(record->expires_wall_ms, now.wall + 80'000);
    ASSERT_TRUE(record->pin);
    // Zero is a valid descriptor, so only a negative one means that nothing is open.
    EXPECT_GE(record->pin->fd, 0);

    // The account signs out: the lease of the scoped request ends.
    fs::remove(root_ / kAccountSessionPath);
    // The requester still holds its lock and the deadlines are ahead, so the missing session file
    // alone ends the lease.
    EXPECT_FALSE(record->lease_valid());
}

TEST_F(RequestIntake, AnUnchangedFileIsReadOnce) {
    Requester requester(root_);
    ASSERT_TRUE(requester.locked());
    const Now now;
    ASSERT_TRUE(requester.write(
        {{"expires_monotonic_ms", now.steady + 60'000}, {"expires_wall_ms", now.wall + 60'000}}));
    const fs::path request = lane_ / kRequestFile;
    // A request that others than its owner may read is refused whatever it says.
    ASSERT_EQ(::chmod(request.c_str(), 0640), 0);
    EXPECT_FALSE(intake_request(lane(now))) << "group-readable";
    ASSERT_TRUE(remembered_);
    EXPECT_EQ(*remembered_, lstat_stamp(request));
    // The file is unchanged and its stamp is remembered, so this call has nothing new to read.
    EXPECT_FALSE(intake_request(lane(now)));

    ASSERT_EQ(::chmod(request.c_str(), 0600), 0);  // a change of its stamp
    // Only the mode has changed, not the content. The stamp has to take in more than size and
    // modification time, or the corrected file would be skipped as already seen.
    const auto record = intake_request(lane(now));
    ASSERT_TRUE(record);
    EXPECT_FALSE(intake_request(lane(now, record.get()))) << "read once";
}

TEST_F(RequestIntake, AMemberOfTheWrongTypeIsAnErrorOfTheStepAndNotReadAgain) {
    // Strings in these members throw, unlike a string in expires_wall_ms, which is merely refused
    // in the expiry rows above.
    for (const char* member : {"schema_version", "lease_device", "lease_inode"}) {
        SCOPED_TRACE(member);
        Requester requester(root_);
        ASSERT_TRUE(requester.locked());
        const Now now;
        ASSERT_TRUE(requester.write({{member, "1"},
                                     {"expires_monotonic_ms", now.steady + 60'000},
                                     {"expires_wall_ms", now.wall + 60'000}}));
        EXPECT_THROW(static_cast<void>(intake_request(lane(now))), LaneMemberError);
        // The stamp has to be remembered before the error leaves intake_request(). Otherwise the
        // same file would throw again at each step of the owner.
        EXPECT_NO_THROW(EXPECT_FALSE(intake_request(lane(now))));
        requester.finish();
        fs::remove(lane_ / kRequestFile);
    }
    // A number that is not a whole one is a rejection, not an error.
    Requester requester(root_);
    ASSERT_TRUE(requester.locked());
    const Now now;
    // 1.0 equals 1 in value but is a floating-point number to the JSON library, so the check has
    // to ask for the type and not only compare.
    ASSERT_TRUE(requester.write({{"schema_version", 1.0},
                                 {"expires_monotonic_ms", now.steady + 60'000},
                                 {"expires_wall_ms", now.wall + 60'000}}));
    EXPECT_NO_THROW(EXPECT_FALSE(intake_request(lane(now))));
}

TEST_F(RequestIntake, TheSameNonceRewrittenIsDroppedAndEndsTheCurrentLease) {
    Requester requester(root_);
    ASSERT_TRUE(requester.locked());
    const Now now;
    const json edits = {{"expires_monotonic_ms", now.steady + 60'000},
                        {"expires_wall_ms", now.wall + 60'000}};
    const auto nonce = requester.write(edits);
    ASSERT_TRUE(nonce);
    const auto current = intake_request(lane(now));
    ASSERT_TRUE(current);
    ASSERT_TRUE(current->lease_valid());

    // The rewritten file has a new stamp and so is read again, but its nonce is that of the
    // current record, so no second record comes of it.
    ASSERT_TRUE(requester.write(merged(edits, {{"request_nonce", *nonce}})));
    EXPECT_FALSE(intake_request(lane(now, current.get())));
    EXPECT_FALSE(current->lease_valid()) << "request.json changed under it";

    // Another nonce from the same holder replaces the current record.
    const auto next_nonce = requester.write(edits);
    ASSERT_TRUE(next_nonce);
    // The current record's lease has already ended here. It is passed for its nonce to be
    // compared, and it need not be valid for the next request to be taken.
    const auto next = intake_request(lane(now, current.get()));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->request_nonce, *next_nonce);
}

TEST_F(RequestIntake, AKilledRequesterEndsTheLeaseThroughItsPin) {
    Requester requester(root_);
    ASSERT_TRUE(requester.locked());
    const Now now;
    ASSERT_TRUE(requester.write(
        {{"expires_monotonic_ms", now.steady + 60'000}, {"expires_wall_ms", now.wall + 60'000}}));
    const auto record = intake_request(lane(now));
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->lease_valid());
    // Taken before the kill, to show that the dead process leaves slot.lock just as it was. With
    // the files unchanged and the deadlines ahead, the lease can end only through the pin.
    const FileCapture::Stamp slot = lstat_stamp(lane_ / kSlotLockFile);
    requester.kill();
    EXPECT_EQ(lstat_stamp(lane_ / kSlotLockFile), slot) << "the dead holder's lock stays";
    EXPECT_FALSE(record->lease_valid());
}

TEST_F(RequestIntake, LeaseEndsWithEachOfItsParts) {
    Requester requester(root_);
    ASSERT_TRUE(requester.locked());
    const Now now;
    ASSERT_TRUE(requester.write(
        {{"expires_monotonic_ms", now.steady + 60'000}, {"expires_wall_ms", now.wall + 60'000}}));
    const auto accepted = intake_request(lane(now));
    ASSERT_TRUE(accepted);

    struct Case {
        const char* name;
        std::function<void(RequestRecord&)> change;
        bool valid;
    };
    // Each case changes one thing in a record that is otherwise valid. Setting a deadline to the
    // present is enough to end the lease, because a deadline equal to now has already passed.
    const Case cases[] = {
        {"untouched", [](RequestRecord&) {}, true},
        {"live cleared", [](RequestRecord& r) { r.live->store(false); }, false},
        {"steady deadline passed",
         [](RequestRecord& r) { r.expires_monotonic = std::chrono::steady_clock::now(); }, false},
        {"wall deadline passed", [](RequestRecord& r) { r.expires_wall_ms = wall_clock_ms(); },
         false},
        {"another root", [](RequestRecord& r) { r.root_stamp.inode += 1; }, false},
        {"another lane", [](RequestRecord& r) { r.owner_dir_stamp.inode += 1; }, false},
        {"no pin", [](RequestRecord& r) { r.pin.reset(); }, false},
        {"request stamp differs", [](RequestRecord& r) { r.request_stamp.mtime_nsec += 1; }, false},
        {"slot stamp differs", [](RequestRecord& r) { r.slot_stamp.size += 1; }, false},
        {"session changed",
         [](RequestRecord& r) {
             // Copies of a record share one request, so the change is made to a new request that
             // only this copy points to. Changing the shared one would spoil the cases that
             // follow.
             auto changed = std::make_shared<OwnerRequest>(*r.request);
             changed->session_fingerprint = sha256_hex("absent");
             r.request = changed;
         },
         false},
        // An internal record needs neither requester nor lane files.
        {"internal without pin or lane files",
         [](RequestRecord& r) {
             r.internal = true;
             r.pin.reset();
             // An empty stamp does not match the file in the lane, and the cases above show that a
             // mismatch or a missing pin ends an ordinary lease. Here the internal flag has to
             // outweigh all three.
             r.request_stamp = {};
             r.slot_stamp = {};
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestRecord record = *accepted;
        // Copying the record copies the pointer to the flag, not the flag. Without one of its own,
        // the case that clears `live` would end the lease in each case after it.
        record.live = std::make_shared<std::atomic<bool>>(true);
        c.change(record);
        EXPECT_EQ(record.lease_valid(), c.valid);
    }
}

}  // namespace

namespace {

TEST(RequestDocumentBudget, BuildsNoMoreValuesOrNestingThanARequestHolds) {
    const JsonBudget budget{kMaxRequestValues, kMaxRequestDepth};
    // The object and the array count as values beside the zeros, so zeros(n) holds n + 2 values;
    // kMaxRequestValues - 2 zeros fill the budget exactly.
    const auto zeros = [](std::size_t count) {
        std::string text = "{\"padding\":[";
        for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "0" : ",0";
        return text + "]}";
    };
    // nested(2) is {"padding":[[0]]}. The root object is a level too, so kMaxRequestDepth - 1
    // arrays put the zero at the deepest level allowed.
    const auto nested = [](int levels) {
        return "{\"padding\":" + std::string(static_cast<std::size_t>(levels), '[') + "0" +
               std::string(static_cast<std::size_t>(levels), ']') + "}";
    };
    struct Case {
        const char* name;
        std::string text;
        bool parsed;
    };
    const Case cases[] = {
        {"an object", R"({"a":1,"b":[{"c":"d"}]})", true},
        {"values up to the budget", zeros(kMaxRequestValues - 2), true},
        {"one value past the budget", zeros(kMaxRequestValues - 1), false},
        // 131 million zeros would take gigabytes as a document.
        {"a million zeros", zeros(1'000'000), false},
        // The innermost zero lies inside the root and the arrays around it.
        {"a value at the deepest level", nested(kMaxRequestDepth - 1), true},
        {"a value one level deeper", nested(kMaxRequestDepth), false},
        {"a long string is one value", "{\"t\":\"" + std::string(1 << 20, 'x') + "\"}", true},
        {"not JSON", "{\"a\":", false},
        {"a comment", "{/* c */}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Text over the budget and text that is not JSON give the same discarded value, so the
        // result does not tell which of the two it was.
        EXPECT_EQ(!parse_json_within(c.text, budget).is_discarded(), c.parsed);
    }
}

}  // namespace

// An apply's texts may hold 64 MiB as they read: past that the request is refused
// while it is read, where once twice as many bytes were let through to the parser.
TEST(RequestMemberBudget, TakesAnAppliesTextsUpToWhatTheyMayHold) {
    const auto request = [](std::size_t bytes) {
        // The raw string ends in the quote that opens the text, and the next one begins with the
        // quote that closes it, so exactly `bytes` characters lie between them.
        return R"({"action":"apply","entries":[{"name":"n","text":")" + std::string(bytes, 'x') +
               R"(","type":1}]})";
    };
    for (const auto& [bytes, fits] : {std::pair{kMaxOwnerEntryTextBytes, true},
                                      std::pair{kMaxOwnerEntryTextBytes + 1, false}}) {
        SCOPED_TRACE(bytes);
        const std::string text = request(bytes);
        EXPECT_EQ(request_members_fit(text), fits);
        // The budget keeps its place and its counts between calls to feed(), so each document
        // needs a new one. The cut at half the size falls inside the long text.
        RequestMemberBudget halves;
        const std::string_view whole(text);
        EXPECT_EQ(halves.feed(whole.substr(0, whole.size() / 2)) &&
                      halves.feed(whole.substr(whole.size() / 2)),
                  fits);
    }
}

// The walk gives one answer however the file's reads cut it: inside a key, an escape,
// an entry's text, or between any two bytes.
TEST(RequestMemberBudget, AnswersTheSameWhereverTheReadsCutTheFile) {
    // Puts the action before the entries, as the order matters to the walk. Once it has read an
    // action other than apply, entry texts count toward the megabyte; while no action has been
    // read, they do not.
    const auto request = [](const std::string& entries, const std::string& other) {
        return R"({"action":"apply","entries":[)" + entries + R"(],"padding":")" + other + "\"}";
    };
    // The text goes in as it stands, so the cases have to pass it already escaped for JSON.
    const auto entry = [](const std::string& text) {
        return R"({"name":"n","text":")" + text + R"(","type":1})";
    };
    struct Case {
        const char* name;
        std::string text;
        bool fits;
    };
    const Case cases[] = {
        {"a small request", request(entry("w\\tc\\t1\\n"), "x"), true},
        {"an entry's text past the megabyte",
         request(entry(std::string(kMaxRequestOtherBytes, 'x')), ""), true},
        {"an ignored string at the megabyte",
         request(entry("w"), std::string(kMaxRequestOtherBytes - 160, 'x')), true},
        {"an ignored string past the megabyte",
         request(entry("w"), std::string(kMaxRequestOtherBytes, 'x')), false},
        {"an escaped quote does not end an ignored string",
         request(entry("w"), "\\\"" + std::string(kMaxRequestOtherBytes, 'x')), false},
        {"a text under another key is no entry text",
         R"({"entries":[{"texts":")" + std::string(kMaxRequestOtherBytes, 'x') + "\"}]}", false},
        {"entries not at the top are other bytes",
         R"({"a":{"entries":[{"text":")" + std::string(kMaxRequestOtherBytes, 'x') + "\"}]}}",
         false},
        {"white space between members past the megabyte",
         R"({"action":"apply",)" + std::string(kMaxRequestOtherBytes, ' ') + R"("entries":[]})",
         false},
        {"white space at the megabyte",
         R"({"action":"apply",)" + std::string(kMaxRequestOtherBytes - 40, '\n') +
             R"("entries":[]})",
         true},
        {"an entry's text in a snapshot past the megabyte",
         R"({"action":"snapshot","entries":[)" + entry(std::string(kMaxRequestOtherBytes, 'x')) +
             "]}",
         false},
        {"an entry's text before the action past the megabyte",
         R"({"entries":[)" + entry(std::string(kMaxRequestOtherBytes, 'x')) +
             R"(],"action":"apply"})",
         true},
        {"an action spelled with escapes is no apply",
         R"({"action":"\u0061pply","entries":[)" + entry(std::string(kMaxRequestOtherBytes, 'x')) +
             "]}",
         false},
        {"escapes in an entry's text, cut anywhere",
         request(entry("\\u00e9\\u4e2d\\ud83d\\ude00\\t" + std::string(64, 'x')), ""), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(request_members_fit(c.text), c.fits);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{65'536}}) {
            SCOPED_TRACE(piece);
            RequestMemberBudget budget;
            bool fits = true;
            // Feeding stops at the first refusal, which is then the answer for the whole text. The
            // last piece may be shorter, as substr() stops at the end.
            for (std::size_t at = 0; at < c.text.size() && fits; at += piece)
                fits = budget.feed(std::string_view(c.text).substr(at, piece));
            EXPECT_EQ(fits, c.fits);
        }
    }
}
