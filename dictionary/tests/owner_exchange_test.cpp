/*
 * Runs the file exchange by which a requester asks the owner of the user dictionary for work: a
 * request appears in a lane directory under the data root, a receipt named after the request's
 * nonce answers it, and the exchange turns that into one reply. The first fixture runs an exchange
 * on the test thread, mostly with a small thread that plays the owner and lets a row shape the
 * receipt. The second starts a real owner over a real input session and serves its work on the
 * test thread while the exchanges wait on threads of their own. Rows of one test share the lane,
 * so leftovers are checked, and removed where a row leaves them, before the next row runs.
 */
#include "dictionary/owner_exchange.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/native_serial_worker.h"
#include "dictionary/native_user_dictionary_owner.h"
#include "dictionary/owner_json.h"
#include "dictionary/tests/engine_session_ports.h"
#include "dictionary/tests/owner_storage_fixture.h"
#include "dictionary/user_dictionary_hand_over.h"
#include "engine/zy_native_session.h"
#include "tests/support/deadline_factor.h"

namespace {

using namespace Tesselink::Linux;
using namespace Tesselink::Linux::UserDictionary;
using namespace Tesselink::Linux::UserDictionary::Testing;
using nlohmann::json;
using Tesselink::Testing::read_file;
using Tesselink::Testing::write_file;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The lane's file names, sorted; the generations directory is left out.
std::set<std::string> lane_files(const fs::path& lane) {
    std::set<std::string> names;
    // With an error code the iterator gives an empty range for a lane that was not created yet,
    // where the other constructor would throw.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(lane, error)) {
        const std::string name = entry.path().filename().string();
        if (name != kGenerationsDirectory) names.insert(name);
    }
    return names;
}

// Stands in for the owner where a case needs a receipt no owner writes: a
// thread that answers each new "request.json" with `answer(request)`
// published as its receipt.
class AnsweringLane {
public:
    using Answer = std::function<json(const json& request)>;

    // The answer runs on this object's thread, so whatever it captures by reference must outlive
    // the object.
    AnsweringLane(fs::path root, Answer answer)
        : root_(std::move(root)), answer_(std::move(answer)), thread_([this] { run(); }) {}
    // The loop looks at the flag once per round, so the join waits for at most the round in
    // progress. After it, a test may read what its answer wrote without a lock.
    ~AnsweringLane() {
        stop_ = true;
        thread_.join();
    }

    // The receipt an owner would write for `request`, answering ok.
    static json receipt_for(const json& request) {
        // The fields that tie a receipt to its request are copied from it, with an empty string
        // where the request lacks one. The epoch is a fixed marker: a test that finds "epoch-1" in
        // a reply knows that the receipt was read.
        return {{"account_scope", request.value("account_scope", "")},
                {"engine_epoch", "epoch-1"},
                {"entries", json::array()},
                {"error", ""},
                {"kind", "native_user_dictionary_receipt"},
                {"ok", true},
                {"operation_id", request.value("operation_id", "")},
                {"request_nonce", request.value("request_nonce", "")},
                {"results", json::array()},
                {"schema_version", 1},
                {"session_fingerprint", request.value("session_fingerprint", "")},
                {"user_root", request.value("user_root", "")}};
    }

private:
    // Polls the lane instead of being told of a request. A failed capture, for instance while no
    // request is there, becomes a JSON null and the round ends without an answer.
    void run() {
        const fs::path lane = root_ / kOwnerLaneDirectory;
        // A request may stay in the lane for several rounds. Its nonce is remembered so that it
        // gets one receipt; a second one could arrive after the exchange had cleared the first and
        // would then be left lying in the lane.
        std::set<std::string> answered;
        while (!stop_) {
            const PrivateCapture request =
                capture_private_file(root_, lane / kRequestFile, kMaxPrivateFileBytes);
            // The last argument turns parse exceptions off: bad text gives a value that is not an
            // object and fails the next test. An exception that left this thread would end the
            // whole test program.
            const json parsed =
                request.ok ? json::parse(request.content, nullptr, false) : json(nullptr);
            // Only requests an exchange wrote, not files a test left.
            if (parsed.is_object() && parsed.contains("lease_pid") &&
                parsed.contains("request_nonce") && parsed["request_nonce"].is_string()) {
                const std::string nonce = parsed["request_nonce"];
                if (answered.insert(nonce).second) {
                    const std::string text = answer_(parsed).dump();
                    static_cast<void>(publish_private_file(
                        root_, lane / ("receipt-" + nonce + ".json"), text, [] { return true; }));
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    fs::path root_;
    Answer answer_;
    std::atomic<bool> stop_{false};
    // Declared last because members are initialized in this order: the thread starts in its own
    // initializer and at once reads the root, the answer and the stop flag.
    std::thread thread_;
};

class OwnerExchangeTest : public OwnerStorage {
protected:
    // Carries neither account scope nor epoch. The fingerprint is taken from the root at the time
    // of the call, so a test that signs in should do so before it builds this request.
    OwnerRequest unscoped_snapshot() const {
        OwnerRequest request;
        request.action = OwnerAction::snapshot;
        request.operation_id = "op-1";
        request.session_fingerprint = session_fingerprint(root());
        request.user_root = root();
        return request;
    }

    // The epoch is the one the served fixture gives to its owner, so the same request can be
    // answered there. Unlike in unscoped_snapshot(), the fingerprint is the digest of a constant
    // and not a reading of the root.
    OwnerRequest scoped_apply_request(std::string text = "词\tci\t1\n") const {
        OwnerRequest request;
        request.action = OwnerAction::apply;
        request.operation_id = "op-apply";
        request.account_scope = account_scope_of("42");
        request.session_fingerprint = sha256_hex(kAccountSession);
        request.engine_epoch = std::string(kTestEpoch);
        request.user_root = root();
        request.entries = {{kPinyinType, "pyuser.lexon__.txt", std::move(text)}};
        return request;
    }

    // One exchange on this thread; its one reply.
    OwnerReply exchange(
        const fs::path& data_root, OwnerRequest request,
        OwnerKeepGoing keep_going = [] { return true; }, OwnerExchangeOptions options = {}) {
        // The callback writes to this local vector by reference, so the reply has to come before
        // the call returns. Collecting replies in a vector rather than in one variable lets the
        // size check catch a missing reply as well as a second one.
        std::vector<OwnerReply> replies;
        const OwnerExchangeCancel returned = make_file_owner_exchange(data_root, options)(
            std::move(request), std::move(keep_going),
            [&replies](OwnerReply reply) { replies.push_back(std::move(reply)); });
        EXPECT_FALSE(returned) << "the file exchange returns an empty callable";
        EXPECT_EQ(replies.size(), 1u);
        // EXPECT_EQ does not end the function, so a missing reply must not reach front() on an
        // empty vector.
        return replies.empty() ? OwnerReply{} : std::move(replies.front());
    }

    // Nothing of an exchange left in the lane but what `kept` names. A reply may
    // reach the requester while the owner's worker still writes its mapping
    // through a ".owner-" temporary: that write ends first.
    void expect_lane_clean(const std::set<std::string>& kept = {}) const {
        const auto writing = [this] {
            for (const std::string& name : lane_files(lane()))
                if (name.starts_with(".owner-")) return true;
            return false;
        };
        // The limit just keeps a stuck writer from hanging the test. When it passes, the temporary
        // is still in the listing below and the comparison fails with its name.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (writing() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The lane is listed afresh, since the wait may have ended with a temporary renamed to its
        // final name. The mapping files and the owner's lock belong to the owner and outlast an
        // exchange, so they are dropped before comparing.
        std::set<std::string> files = lane_files(lane());
        std::erase_if(files, [](const std::string& name) {
            return name == kCurrentMappingFile || name == kPreviousMappingFile ||
                   name == kOwnerLockFile;
        });
        EXPECT_EQ(files, kept);
    }
};

TEST_F(OwnerExchangeTest, ARequestThatCannotBeSentIsInvalid) {
    // Signed in, the base request is of the kind that AScopedApplyIsAnsweredAndTypingOffersTheWord
    // gets an ok reply for, so a refusal here comes from the row's own change.
    sign_in();
    Tesselink::Testing::TempDir other("exchange-other");
    // A directory of another user: one handed to "nobody" when we may, else
    // the file system's root.
    Tesselink::Testing::TempDir foreign("exchange-foreign");
    fs::path foreign_root = "/";
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(foreign.path().c_str(), 65534, 65534), 0);
        foreign_root = foreign.path();
    }

    // One row spoils one thing: the path handed to the exchange, a field of the request, or the
    // answer of the keep-going callback, which is yes where a row does not set it.
    struct Row {
        const char* name;
        std::function<fs::path(const fs::path& root)> data_root;
        std::function<void(OwnerRequest&)> edit;
        bool keep_going = true;
    };
    // The rows isolate their cause. The relative path leads to the same directory, so just its
    // form is wrong. The foreign root is also written into the request, so the two agree and
    // ownership alone is at issue. The seven entries are copies of one good entry, so their number
    // is what gets refused.
    const Row rows[] = {
        {"a relative data root",
         [](const fs::path& root) { return root.lexically_relative(fs::current_path()); },
         [](OwnerRequest&) {}},
        {"a data root of another user", [&](const fs::path&) { return foreign_root; },
         [&](OwnerRequest& r) { r.user_root = foreign_root; }},
        {"a request for another data root", [](const fs::path& root) { return root; },
         [&](OwnerRequest& r) { r.user_root = private_directory(other.path()); }},
        {"a caller that gives up at once", [](const fs::path& root) { return root; },
         [](OwnerRequest&) {}, false},
        {"an apply without epoch", [](const fs::path& root) { return root; },
         [](OwnerRequest& r) { r.engine_epoch.clear(); }},
        {"an apply for another account", [](const fs::path& root) { return root; },
         [](OwnerRequest& r) { r.account_scope = account_scope_of("43"); }},
        {"an apply of seven entries", [](const fs::path& root) { return root; },
         [](OwnerRequest& r) { r.entries.resize(7, r.entries.front()); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Built anew for each row, so that one row's edit does not carry over into the next.
        OwnerRequest request = scoped_apply_request();
        row.edit(request);
        const bool going = row.keep_going;
        const OwnerReply reply =
            exchange(row.data_root(root()), request, [going] { return going; });
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, kOwnerRequestInvalid);
        // A refused request still gets its operation id back, which lets a requester match the
        // refusal to what it asked.
        EXPECT_EQ(reply.operation_id, "op-apply");
    }
    EXPECT_FALSE(fs::exists(lane() / kSlotLockFile));
    EXPECT_FALSE(fs::exists(lane() / kRequestFile));
}

TEST_F(OwnerExchangeTest, ARootGivenThroughALinkIsMadeCanonical) {
    const fs::path link = data_.base() / "link-to-data";
    fs::create_directory_symlink(root(), link);
    AnsweringLane owner(root(), AnsweringLane::receipt_for);
    OwnerRequest request = unscoped_snapshot();
    // The exchange and the request are both given the link, while the answering thread looks under
    // the real directory.
    request.user_root = link;
    const OwnerReply reply = exchange(link, request);
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.error, "");
    // This value comes from the receipt and from nowhere else, so the reply was filled from the
    // answer.
    EXPECT_EQ(reply.engine_epoch, "epoch-1");
    expect_lane_clean();
}

TEST_F(OwnerExchangeTest, TheReceiptDecidesTheReply) {
    // The last field tells whether the receipt file is still in the lane after the reply.
    struct Row {
        const char* name;
        std::function<void(json& receipt)> edit;
        bool ok;
        std::string_view error;
        bool receipt_left;
    };
    // A receipt that is understood is removed, whether it says ok or not; one that is refused
    // stays. A plain "not ok" without an error text is reported as kOwnerRetiredOrTimeout, while
    // an error text such as ENGINE_BUSY is passed on unchanged. A field of the wrong JSON type
    // gives kOwnerExchangeUnavailable, not the error for a receipt that is well formed but does
    // not fit.
    const Row rows[] = {
        {"ok", [](json&) {}, true, "", false},
        {"ok with results and entries",
         [](json& r) {
             r["entries"] = json::array({pinyin_entry("词\tci\t1\n")});
             r["results"] = json::array({{{"type", kPinyinType}, {"status", 1}, {"count", 0}}});
         },
         true, "", false},
        {"not ok without error", [](json& r) { r["ok"] = false; }, false, kOwnerRetiredOrTimeout,
         false},
        {"not ok with an error",
         [](json& r) {
             r["ok"] = false;
             r["error"] = "ENGINE_BUSY";
         },
         false, "ENGINE_BUSY", false},
        {"a result of status 4",
         [](json& r) {
             // The receipt still says ok, yet a status of 4 makes it invalid, while the status of
             // 1 in an earlier row is accepted.
             r["results"] = json::array({{{"type", kPinyinType}, {"status", 4}, {"count", 0}}});
         },
         false, kOwnerReceiptInvalid, true},
        {"another operation's answer", [](json& r) { r["operation_id"] = "op-other"; }, false,
         kOwnerReceiptInvalid, true},
        {"a numeric operation_id", [](json& r) { r["operation_id"] = 1; }, false,
         kOwnerExchangeUnavailable, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Set on the answering thread and read on this one. The inner block ends that thread
        // before the name is used, so the string needs no lock; it is declared out here to outlive
        // the block.
        std::string receipt_name;
        {
            AnsweringLane owner(root(), [&](const json& request) {
                receipt_name = "receipt-" + request["request_nonce"].get<std::string>() + ".json";
                json receipt = AnsweringLane::receipt_for(request);
                row.edit(receipt);
                return receipt;
            });
            const OwnerReply reply = exchange(root(), unscoped_snapshot());
            EXPECT_EQ(reply.ok, row.ok);
            EXPECT_EQ(reply.error, row.error);
            EXPECT_EQ(reply.operation_id, "op-1");
            if (row.ok) {
                EXPECT_EQ(reply.engine_epoch, "epoch-1");
            }
        }
        expect_lane_clean(row.receipt_left ? std::set<std::string>{receipt_name}
                                           : std::set<std::string>{});
        // Clears a receipt that a refusing row left behind. For the other rows the file is gone
        // already, and removing a missing file does nothing.
        fs::remove(lane() / receipt_name);
    }
}

TEST_F(OwnerExchangeTest, AnOkReceiptReadAfterTheLeaseWasLostIsNoSuccess) {
    // The caller answers in the owner's place the first time it is asked
    // once the request is published (the publication's last question), stays
    // for the wait step that reads the receipt, and gives up before the
    // exchange decides.
    int asked_since_answer = -1;
    const OwnerReply reply = exchange(root(), unscoped_snapshot(), [&] {
        // The counter is -1 until the receipt is published and then 0. The next question makes it
        // 1 and is answered yes, which lets the exchange read the receipt; the one after makes it
        // 2 and is answered no, before the result is settled.
        if (asked_since_answer >= 0) return ++asked_since_answer < 2;
        const PrivateCapture request =
            capture_private_file(root(), lane() / kRequestFile, kMaxPrivateFileBytes);
        if (!request.ok) return true;
        // A published file appears by a rename, so a captured request is the complete text and the
        // throwing form of parse can be used.
        const json parsed = json::parse(request.content);
        const std::string nonce = parsed["request_nonce"];
        EXPECT_TRUE(publish_private_file(root(), lane() / ("receipt-" + nonce + ".json"),
                                         AnsweringLane::receipt_for(parsed).dump(),
                                         [] { return true; }));
        asked_since_answer = 0;
        return true;
    });
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, kOwnerRetiredOrTimeout);
    EXPECT_EQ(reply.engine_epoch, "epoch-1") << "the receipt was read";
    expect_lane_clean();
}

TEST_F(OwnerExchangeTest, WithoutAnOwnerTheExchangeEndsAtItsDeadline) {
    // Long enough that a loaded machine still takes the slot within it; a
    // deadline that runs out while the request is written is a timeout too.
    const auto deadline = Tesselink::Testing::scaled_deadline(std::chrono::milliseconds(300));
    const auto started = Clock::now();
    // The first option is the deadline for unscoped requests, the one that counts here. The three
    // minutes are for scoped requests and play no part, as this request has no account scope.
    const OwnerReply reply = exchange(root(), unscoped_snapshot(), [] { return true; },
                                      {deadline, std::chrono::minutes(3)});
    // Just the lower bound is checked: a loaded machine may add any amount of time above it.
    EXPECT_GE(Clock::now() - started, deadline);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, kOwnerRetiredOrTimeout);
    expect_lane_clean();
}

TEST_F(OwnerExchangeTest, ALockHeldPastTheDeadlineLeavesTheSlotUnavailable) {
    sign_in();
    // Holds the slot through the whole loop, so no row can get past waiting for the lock.
    Requester holder(root());
    ASSERT_TRUE(holder.locked());
    const std::string lock_before = read_lane(kSlotLockFile);
    // Unscoped requests end at the short deadline, scoped ones at the long.
    const OwnerExchangeOptions options{std::chrono::milliseconds(200),
                                       std::chrono::milliseconds(2'500)};
    struct Row {
        const char* name;
        std::function<OwnerRequest()> request;
        bool scoped;
    };
    // What picks the deadline is the account scope and not the action, so a snapshot appears in
    // both groups. The rows that start from unscoped_snapshot() have no scope; those that start
    // from scoped_apply_request() have one.
    const Row rows[] = {
        {"an unscoped snapshot", [this] { return unscoped_snapshot(); }, false},
        {"a clearing of pinyin",
         [this] {
             OwnerRequest r = unscoped_snapshot();
             r.action = OwnerAction::clear_pinyin;
             return r;
         },
         false},
        {"an apply", [this] { return scoped_apply_request(); }, true},
        {"a scoped snapshot",
         [this] {
             // Starting from the apply keeps its scope, epoch and fingerprint; the action is
             // changed and the entries are dropped.
             OwnerRequest r = scoped_apply_request();
             r.action = OwnerAction::snapshot;
             r.entries.clear();
             return r;
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto started = Clock::now();
        const OwnerReply reply = exchange(
            root(), row.request(), [] { return true; }, options);
        const auto took = Clock::now() - started;
        EXPECT_EQ(reply.error, kOwnerSlotUnavailable);
        EXPECT_GE(took, row.scoped ? options.scoped_deadline : options.unscoped_deadline);
        // The lower bound alone would not show which deadline was used, since 2,500 ms is also
        // more than 200 ms. An unscoped row must therefore end between the two.
        if (!row.scoped) {
            EXPECT_LT(took, options.scoped_deadline);
        }
        EXPECT_EQ(read_lane(kSlotLockFile), lock_before) << "the holder's lock stays";
    }
    expect_lane_clean({std::string(kSlotLockFile)});
}

TEST_F(OwnerExchangeTest, ARequestLeftInTheLaneIsReplacedOnlyWhenItIsAnEarlierHoldersOwn) {
    // A request as a former holder of the slot might have left it. It has no lease_pid, which
    // AnsweringLane looks for, so the answering thread passes it over and replies just to the
    // request that replaces it.
    json earlier = {{"schema_version", 1},
                    {"kind", "native_user_dictionary_request"},
                    {"user_root", root().native()},
                    {"request_nonce", "0123456789abcdef0123456789abcdef"},
                    {"lease_inode", 1}};
    json receipt_kind = earlier;
    receipt_kind["kind"] = "native_user_dictionary_receipt";
    json other_root = earlier;
    other_root["user_root"] = "/elsewhere";
    struct Row {
        const char* name;
        std::string text;
        mode_t mode;
        bool replaced;
    };
    // The refused rows each lack one mark of an earlier holder's request. The last has the very
    // text of the first and differs in its mode alone, so a matching content is not enough.
    const Row rows[] = {
        {"an earlier holder's request", earlier.dump(), 0600, true},
        {"text that is no JSON", "{request", 0600, false},
        {"a file of another kind", receipt_kind.dump(), 0600, false},
        {"a request for another data root", other_root.dump(), 0600, false},
        {"a request readable by the group", earlier.dump(), 0640, false},
    };
    AnsweringLane owner(root(), AnsweringLane::receipt_for);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // No exchange has run before the first row, so the lane may not exist yet and the file
        // could not be written into it.
        ASSERT_TRUE(ensure_private_directory(root(), lane()));
        const fs::path file = lane() / kRequestFile;
        ASSERT_TRUE(write_file(file, row.text));
        // Sets the exact mode whatever the process mask left, because the last row depends on a
        // single bit, read for the group.
        ASSERT_EQ(::chmod(file.c_str(), row.mode), 0);
        const OwnerReply reply = exchange(root(), unscoped_snapshot());
        if (row.replaced) {
            EXPECT_TRUE(reply.ok) << reply.error;
            expect_lane_clean();
        } else {
            EXPECT_EQ(reply.error, kOwnerRequestReplaced);
            EXPECT_EQ(read_file(file), row.text) << "left as it was";
            expect_lane_clean({std::string(kRequestFile)});
            // A request that was refused stays where it was. Without this the next row's exchange
            // would start with a file that is not its own case.
            fs::remove(file);
        }
    }
}

TEST_F(OwnerExchangeTest, TheLocalRequestsCheckTheShapeOfTheirAnswer) {
    const json pinyin = pinyin_entry("词\tci\t1\n");
    const json wubi = {{"type", kWubiType}, {"name", "wbuser_v0.1.lexon__.txt"}, {"text", ""}};
    const auto result = [](std::int32_t type, int status, int count) {
        return json{{"type", type}, {"status", status}, {"count", count}, {"error", ""}};
    };
    // The entries and results replace those of an otherwise good receipt, and the flag picks which
    // of the two local calls is made.
    struct Row {
        const char* name;
        bool clear;
        json entries;
        json results;
        bool ok;
    };
    // The local calls are stricter than the exchange below them. A snapshot may bring one pinyin
    // entry or none, and no result. A clearing must bring a pinyin result with status 0 and count
    // 0, and no entry. The snapshot with a status of 1 shows the difference:
    // TheReceiptDecidesTheReply accepts an entry together with such a result, and this call does
    // not.
    const Row rows[] = {
        {"a snapshot of the pinyin words", false, json::array({pinyin}), json::array(), true},
        {"a snapshot of nothing", false, json::array(), json::array(), true},
        {"a snapshot answered with a wubi entry", false, json::array({wubi}), json::array(), false},
        {"a snapshot of two types", false, json::array({pinyin, wubi}), json::array(), false},
        {"a snapshot with a result", false, json::array({pinyin}),
         json::array({result(kPinyinType, 1, 0)}), false},
        {"a clearing", true, json::array(), json::array({result(kPinyinType, 0, 0)}), true},
        {"a clearing that counts 3", true, json::array(), json::array({result(kPinyinType, 0, 3)}),
         false},
        {"a clearing of status 1", true, json::array(), json::array({result(kPinyinType, 1, 0)}),
         false},
        {"a clearing of wubi", true, json::array(), json::array({result(kWubiType, 0, 0)}), false},
        {"a clearing without result", true, json::array(), json::array(), false},
        {"a clearing with an entry", true, json::array({pinyin}),
         json::array({result(kPinyinType, 0, 0)}), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AnsweringLane owner(root(), [&](const json& request) {
            json receipt = AnsweringLane::receipt_for(request);
            receipt["entries"] = row.entries;
            receipt["results"] = row.results;
            return receipt;
        });
        const OwnerReply reply =
            row.clear ? local_pinyin_clear(root()) : local_pinyin_snapshot(root());
        EXPECT_EQ(reply.ok, row.ok);
        // The error is the same as for a receipt the exchange itself refuses, but the lane ends up
        // differently. Here the exchange had accepted the receipt and removed it before its shape
        // was judged, so the lane is clean in the failing rows too.
        EXPECT_EQ(reply.error, row.ok ? "" : kOwnerReceiptInvalid);
        EXPECT_FALSE(reply.operation_id.empty()) << "a fresh operation id";
        expect_lane_clean();
    }
    // The path is refused before a request is made. That shows in the empty operation id, whereas
    // a request refused by the exchange comes back with the id it was given.
    const OwnerReply relative = local_pinyin_snapshot("data");
    EXPECT_EQ(relative.error, kOwnerRequestInvalid);
    EXPECT_EQ(relative.operation_id, "") << "no exchange ran";
}

TEST_F(OwnerExchangeTest, LosingTheLeaseWhileWaitingEndsTheExchange) {
    // The callable runs once, and its result is the answer to the question during which it runs.
    struct Row {
        const char* name;
        std::function<bool()> once_published;  // false: give up
    };
    // In the first row the caller itself says no. In the other two the answer stays yes, so the
    // exchange has to notice by itself that its lock was rewritten or that the account session is
    // no longer the absent one the request was made for.
    const Row rows[] = {
        {"the caller gives up", [] { return false; }},
        {"slot.lock rewritten", [this] { return write_file(lane() / kSlotLockFile, "1\n"); }},
        {"the account session appears",
         [this] {
             sign_in();
             return true;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The request is first seen by the publication's last question; the
        // next one is the wait's.
        bool seen = false;
        // Together the two flags give three stages: the request is not there yet, it has been
        // seen, the row's action has run. From then on the callback says yes, so any later end is
        // not the caller's doing.
        bool acted = false;
        const auto started = Clock::now();
        const OwnerReply reply = exchange(root(), unscoped_snapshot(), [&] {
            if (acted) return true;
            if (!seen) {
                seen = fs::exists(lane() / kRequestFile);
                return true;
            }
            acted = true;
            return row.once_published();
        });
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, kOwnerRetiredOrTimeout);
        // Six seconds is the default for an unscoped exchange, so a smaller time means that the
        // loss was noticed and not waited out.
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(6)) << "before the deadline";
        std::set<std::string> left = lane_files(lane());
        left.erase(std::string(kSlotLockFile));  // a rewritten lock is no longer the exchange's
        EXPECT_EQ(left, std::set<std::string>{});
        // Puts the lane and the root back for the next row. Which of the two files exists depends
        // on the row, and a missing one is no error.
        fs::remove(lane() / kSlotLockFile);
        fs::remove(root() / kAccountSessionPath);
    }
}

TEST_F(OwnerExchangeTest, AnExceptionEndsTheExchangeWithItsFilesRemoved) {
    // Comes before the rows are built, since unscoped_snapshot() takes the fingerprint of the
    // session that is present at that moment.
    sign_in();
    struct Row {
        const char* name;
        OwnerRequest request;
        int throw_at_call;  // of the keep-going callback; 0: never
    };
    // The byte 0xff does not occur in UTF-8, and nlohmann::json throws by default when it dumps
    // such a string. The other two rows depend on how often the exchange asks: call 3 falls after
    // the slot is taken and call 12 in the wait for the receipt. A change to the number of
    // questions moves these points, and the numbers must follow.
    const Row rows[] = {
        {"request text that is not UTF-8", scoped_apply_request("\xff\tci\t1\n"), 0},
        {"a callback that throws once the slot is held", unscoped_snapshot(), 3},
        {"a callback that throws while waiting", unscoped_snapshot(), 12},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int calls = 0;
        const OwnerReply reply = exchange(root(), row.request, [&] {
            // The count is 1 at the first call, so a row with 0 never throws here.
            if (++calls == row.throw_at_call) throw std::runtime_error("caller failed");
            return true;
        });
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, kOwnerExchangeUnavailable);
        EXPECT_TRUE(reply.entries.empty());
        expect_lane_clean();
    }
}

TEST_F(OwnerExchangeTest, ALinkInPlaceOfTheRequestIsNeitherFollowedNorReplaced) {
    // The link has to be in place before an exchange has had a chance to create the lane.
    ASSERT_TRUE(ensure_private_directory(root(), lane()));
    const fs::path target = data_.base() / "elsewhere.json";
    ASSERT_TRUE(write_file(target, "outside"));
    fs::create_symlink(target, lane() / kRequestFile);
    const OwnerReply reply = exchange(root(), unscoped_snapshot());
    // A link fails at the publication. A regular file that may not be replaced is reported as
    // kOwnerRequestReplaced instead, so the two cases can be told apart.
    EXPECT_EQ(reply.error, kOwnerRequestPublishFailed);
    EXPECT_TRUE(fs::is_symlink(lane() / kRequestFile));
    EXPECT_EQ(read_file(target), "outside");
    expect_lane_clean({std::string(kRequestFile)});
}

// --- Against the real owner, served on this thread as the host runtime does ---

class OwnerExchangeServed : public OwnerExchangeTest {
protected:
    void SetUp() override {
        OwnerExchangeTest::SetUp();
        // The session moves into a pointer whose deleter does a plain delete, because TearDown()
        // calls shutdown() itself.
        session_.reset(data_.make_session().release());
        ASSERT_TRUE(session_->initialize());
        // The owner's tasks run on the worker thread, both the immediate and the delayed ones,
        // while its work on the engine waits until serve() hands it over on the test thread. The
        // epoch must be kTestEpoch, as scoped_apply_request() names that one.
        owner_ = std::make_unique<NativeUserDictionaryOwner>(
            data_.root(), data_.install_dir(), std::string(kTestEpoch),
            [this](std::function<void()> task) { return worker_.post(std::move(task)); },
            [this](std::chrono::milliseconds delay, std::function<void()> task) {
                return worker_.post_after(delay.count(), std::move(task));
            },
            [] {}, NativeUserDictionaryOwner::Options{std::chrono::milliseconds(10)});
    }
    // The owner goes first because its work uses the session. gtest also calls this after a
    // SetUp() that failed, when the session may not have been created.
    void TearDown() override {
        owner_.reset();
        if (session_) session_->shutdown();
    }

    UserDictionaryEnginePorts engine() { return session_engine_ports(*session_); }

    // Runs `exchanges` on threads of their own and serves the owner's work
    // on this thread until every one has its reply.
    std::vector<OwnerReply> serve(std::vector<std::function<OwnerReply()>> exchanges) {
        // Sized before a thread starts: each thread writes to its own element, so the vector never
        // moves and needs no lock.
        std::vector<OwnerReply> replies(exchanges.size());
        std::atomic<std::size_t> done{0};
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < exchanges.size(); ++i) {
            // The index is captured by value because the loop changes it. The rest may be captured
            // by reference, as the threads are joined before this function returns.
            threads.emplace_back([&, i] {
                replies[i] = exchanges[i]();
                // Counted after the reply is stored, so the serving loop does not stop while an
                // exchange may still need the owner.
                ++done;
            });
        }
        const UserDictionaryEnginePorts ports = engine();
        // Generous: only a failure reaches it, and the exchanges end by
        // their own deadlines long before.
        const auto give_up = Clock::now() + std::chrono::minutes(5);
        while (done < exchanges.size() && Clock::now() < give_up) {
            hand_over_user_dictionary_work(*owner_, ports, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The replies are read after this join. It also runs when the serving loop gave up, and
        // then waits until the exchanges end by themselves.
        for (auto& thread : threads) thread.join();
        return replies;
    }

    OwnerReply serve_one(std::function<OwnerReply()> exchange) {
        return serve({std::move(exchange)}).front();
    }

    // The product's six seconds for an unscoped exchange assume an idle owner; this
    // one is served by a test thread that a loaded machine may keep waiting. The
    // owner takes no request that lives longer than three minutes.
    static OwnerExchangeOptions patient() {
        return {std::chrono::minutes(2), std::chrono::minutes(3)};
    }

    struct SessionDown {
        void operator()(Tesselink::input_engine::ZyNativeSession* session) const { delete session; }
    };
    std::unique_ptr<Tesselink::input_engine::ZyNativeSession, SessionDown> session_;
    // Declared before the owner, whose callbacks post to it, and so destroyed after it.
    Tesselink::Ohos::NativeSerialWorker worker_;
    std::unique_ptr<NativeUserDictionaryOwner> owner_;
};

TEST_F(OwnerExchangeServed, AScopedApplyIsAnsweredAndTypingOffersTheWord) {
    sign_in();
    // The helper runs on a thread of serve() here, and so do its EXPECT checks; gtest supports
    // that where pthreads are available.
    const OwnerReply reply = serve_one(
        [this] { return exchange(root(), scoped_apply_request("测试词\tce'shi'ci\t1000\n")); });
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.operation_id, "op-apply");
    EXPECT_EQ(reply.engine_epoch, kTestEpoch);
    ASSERT_EQ(reply.results.size(), 1u);
    EXPECT_EQ(reply.results[0].type, kPinyinType);
    EXPECT_EQ(reply.results[0].status, 0);
    expect_lane_clean();

    // The reply merely reports a status of 0; typing shows that the word has reached the live
    // session. The entry's code ce'shi'ci is typed without its separators.
    for (char c : std::string_view("ceshici")) {
        ASSERT_TRUE(session_->process_key(static_cast<unsigned char>(c), 0));
    }
    const auto list = session_->candidates(0, 4);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].text, "测试词");
}

TEST_F(OwnerExchangeServed, TheLocalSnapshotAndClearThroughALink) {
    const fs::path link = data_.base() / "link-to-data";
    fs::create_directory_symlink(root(), link);
    data_.learn(*session_, "nihaoshijie", {"你好", "世界"});

    const OwnerReply snapshot = serve_one([&] { return local_pinyin_snapshot(link, patient()); });
    ASSERT_TRUE(snapshot.ok) << snapshot.error;
    ASSERT_EQ(snapshot.entries.size(), 1u);
    EXPECT_EQ(snapshot.entries[0].type, kPinyinType);
    // The whole text is compared, so the order of the two lines and their last column count as
    // well as the words.
    EXPECT_EQ(snapshot.entries[0].text, "世界\tshi'jie\t2\n你好\tni'hao\t1\n")
        << "the words learned by typing";
    expect_lane_clean();

    const OwnerReply cleared = serve_one([&] { return local_pinyin_clear(link, patient()); });
    ASSERT_TRUE(cleared.ok) << cleared.error;
    EXPECT_EQ(cleared.results, (std::vector<OwnerResult>{{kPinyinType, 0, 0, ""}}));
    expect_lane_clean();

    // Asks through the real path this time, so the clearing made through the link must show here
    // too.
    const OwnerReply after = serve_one([&] { return local_pinyin_snapshot(root(), patient()); });
    ASSERT_TRUE(after.ok) << after.error;
    // Both an empty list and an entry without the word are acceptable after a clearing, so the
    // loop looks for the word and does not demand a number of entries.
    for (const OwnerEntry& entry : after.entries) {
        EXPECT_EQ(entry.text.find("你好"), std::string::npos) << "cleared";
    }
}

TEST_F(OwnerExchangeServed, ARequesterKilledAfterPublishingDoesNotBlockTheLane) {
    // ext4 often hands the freed inode number of the dead holder's lock to
    // the next one; the exchange replaces the left request either way.
    {
        // The owner's start sweeps the lane under the slot lock on its worker; a
        // requester that tries the lock meanwhile is refused, as it would be by any
        // holder, and the next one gets it.
        std::optional<Requester> killed;
        const auto give_up =
            Clock::now() + Tesselink::Testing::scaled_deadline(std::chrono::seconds(30));
        do {
            // The former attempt is dropped before a new one is made, so that two requesters of
            // this test never compete for the lock. In the first round there is nothing to drop.
            killed.reset();
            killed.emplace(root());
        } while (!killed->locked() && Clock::now() < give_up);
        ASSERT_TRUE(killed->locked());
        ASSERT_TRUE(killed->write(json::object()));
        killed->kill();
    }
    // The premise of the test: if the dead holder's request were gone, the exchange below would
    // meet an ordinary empty lane and prove nothing.
    ASSERT_TRUE(fs::exists(lane() / kRequestFile)) << "the dead holder's request stays";
    const OwnerReply reply = serve_one([this] { return local_pinyin_snapshot(root(), patient()); });
    EXPECT_TRUE(reply.ok) << reply.error;
    expect_lane_clean();
}

TEST_F(OwnerExchangeServed, RequestersAtOnceEachGetOneReplyAndLeaveNothing) {
    constexpr int kRequesters = 4;
    std::vector<std::function<OwnerReply()>> exchanges;
    for (int i = 0; i < kRequesters; ++i) {
        exchanges.push_back([this] {
            // All start together and queue on the slot: time enough for
            // every one under load.
            return local_pinyin_snapshot(root(),
                                         {std::chrono::minutes(2), std::chrono::minutes(3)});
        });
    }
    // One thread serves the owner for all four requesters. They share a single slot, so a
    // requester's deadline has to cover the turns of those before it as well as its own.
    const std::vector<OwnerReply> replies = serve(std::move(exchanges));
    for (const OwnerReply& reply : replies) EXPECT_TRUE(reply.ok) << reply.error;
    expect_lane_clean();
}

}  // namespace
