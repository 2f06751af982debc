#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "dictionary/tests/owner_storage_fixture.h"
#include "engine/wubi_dictionaries.h"

namespace {

using namespace Tesselink::Linux;
using namespace Tesselink::Linux::UserDictionary;
using namespace Tesselink::Linux::UserDictionary::Testing;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(LexicallyWithin, ComparesPathsWithoutTheFileSystem) {
    struct Row {
        const char* candidate;
        const char* root;
        bool within;
    };
    const Row rows[] = {
        {"/a/gen/x/y", "/a/gen", true},
        {"/a/gen", "/a/gen", true},
        {"/a/gen/", "/a/gen", true},
        {"/a/generations/x", "/a/gen", false},
        {"/a", "/a/gen", false},
        {"/b/gen/x", "/a/gen", false},
        {"a/gen/x", "/a/gen", false},
        {"/a/gen/x", "a/gen", false},
        {"/a/gen/x/../../other", "/a/gen", true},  // lexical: steps are not resolved
        {"/a/gen/../other", "/a/gen", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.candidate) + " in " + row.root);
        EXPECT_EQ(lexically_within(row.candidate, row.root), row.within);
    }
}

TEST(StagingFailureCode, NamesWhyAStageCannotBeOffered) {
    const auto prepared = [] {
        auto handle = std::make_shared<NativeUserDictionaryPrepared>();
        handle->resources = std::make_shared<int>(1);
        return handle;
    };
    const auto staged = [](std::size_t count) {
        return std::vector<UserDictionaryFile>(count, UserDictionaryFile{kPinyinType, "/x"});
    };
    const auto good = [&] {
        StagingOutcome outcome;
        outcome.ok = true;
        outcome.staged_files = staged(2);
        outcome.prepared = prepared();
        return outcome;
    };
    struct Row {
        const char* name;
        std::function<void(StagingOutcome&)> edit;
        bool complete;
        bool holding;
        std::string code;
    };
    const std::vector<Row> rows = {
        {"accepted", [](StagingOutcome&) {}, true, true, ""},
        {"the lease ended", [](StagingOutcome&) {}, true, false, "OWNER_RETIRED"},
        {"seven staged files", [&](StagingOutcome& o) { o.staged_files = staged(7); }, true, true,
         "PREPARE_FAILED"},
        {"seven staged files, a type missing",
         [&](StagingOutcome& o) { o.staged_files = staged(7); }, false, true,
         "INCOMPLETE_ACTUAL_MAPPING"},
        {"no staged file", [&](StagingOutcome& o) { o.staged_files.clear(); }, true, true,
         "PREPARE_FAILED"},
        {"a cancelled handle", [](StagingOutcome& o) { o.prepared->cancel(); }, true, true,
         "PREPARE_FAILED"},
        {"a handle without resources", [](StagingOutcome& o) { o.prepared->resources.reset(); },
         true, true, "PREPARE_FAILED"},
        {"ok, a type of the snapshot missing", [](StagingOutcome&) {}, false, true,
         "INCOMPLETE_ACTUAL_MAPPING"},
        {"staging's own code",
         [](StagingOutcome& o) {
             o.ok = false;
             o.error = "STABLE_COPY_FAILED";
         },
         false, true, "STABLE_COPY_FAILED"},
        {"an error \".\"",
         [](StagingOutcome& o) {
             o.ok = false;
             o.error = ".";
         },
         true, true, "PREPARE_FAILED"},
        {"an error of 129 bytes",
         [](StagingOutcome& o) {
             o.ok = false;
             o.error = std::string(129, 'E');
         },
         false, true, "INCOMPLETE_ACTUAL_MAPPING"},
        {"an error of 128 bytes",
         [](StagingOutcome& o) {
             o.ok = false;
             o.error = std::string(128, 'E');
         },
         true, true, std::string(128, 'E')},
        {"an error with details",
         [](StagingOutcome& o) {
             o.ok = false;
             o.error = "NATIVE_MERGE_OR_VERIFICATION_FAILED:type=33554433:x";
         },
         true, true, "PREPARE_FAILED"},
        {"a failure after the lease ended",
         [](StagingOutcome& o) {
             o.ok = false;
             o.error = "STABLE_COPY_FAILED";
         },
         true, false, "OWNER_RETIRED"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StagingOutcome outcome = good();
        row.edit(outcome);
        EXPECT_EQ(staging_failure_code(outcome, row.complete, row.holding), row.code);
    }
}

class OwnerApply : public OwnerStorage {
protected:
    void SetUp() override {
        OwnerStorage::SetUp();
        start();
    }

    void start() {
        state_ = make_state();
        state_->initialize();
        ASSERT_STREQ(state_->status.load(), "legacy_mapping");
        requester_.emplace(root());
        ASSERT_TRUE(requester_->locked());
    }

    std::vector<fs::path> receipts() const {
        std::vector<fs::path> out;
        for (const auto& file : fs::directory_iterator(lane())) {
            if (file.path().filename().string().starts_with("receipt-")) out.push_back(file.path());
        }
        return out;
    }

    std::optional<Requester> requester_;
};

TEST_F(OwnerApply, AnInvalidSnapshotOrAForeignItemStagesNothing) {
    const auto record = request(*requester_, json::object());
    ASSERT_TRUE(record);
    const auto capture = offer_capture(record);
    ASSERT_EQ(take(), capture);
    prepare(capture, NativeUserDictionarySnapshot{});
    EXPECT_TRUE(generation_directories().empty());
    EXPECT_TRUE(receipts().empty());
    EXPECT_FALSE(state_->preparing);
    EXPECT_FALSE(state_->pending_work);
    EXPECT_TRUE(record->live->load()) << "the request stays current until its lease ends";
    EXPECT_EQ(state_->retired_works.back(), capture);

    auto foreign = state_->make_work(record, Work::Kind::capture_snapshot);
    foreign->owner_alive = std::make_shared<std::atomic<bool>>(true);
    prepare(foreign, snapshot_of(canonical_mapping()));
    EXPECT_TRUE(generation_directories().empty());
    EXPECT_TRUE(receipts().empty());
}

TEST_F(OwnerApply, AnUnscopedSnapshotAnswersOnlyThePinyinExport) {
    data_.fill();
    for (const bool scoped : {false, true}) {
        SCOPED_TRACE(scoped ? "scoped" : "unscoped");
        json members = json::object();
        if (scoped) {
            sign_in();
            members = {{"account_scope", account_scope_of("42")},
                       {"session_fingerprint", sha256_hex(kAccountSession)}};
        }
        const auto record = request(*requester_, members);
        ASSERT_TRUE(record);
        const NativeUserDictionarySnapshot base = snapshot_of(canonical_mapping());
        ASSERT_EQ(base.entries.size(), 6u);
        prepare(offer_capture(record), base);
        const auto apply = take();
        ASSERT_TRUE(apply);
        ASSERT_EQ(apply->kind, Work::Kind::apply_staged);
        EXPECT_FALSE(apply->taken->load()) << "a snapshot switches no files";
        EXPECT_EQ(apply->base, base);
        EXPECT_EQ(state_->engine_mapping, base.entries);

        // The engine still has the base: answered without a switch.
        ASSERT_TRUE(acknowledge(apply, Status::applied, apply->base));
        const json receipt = receipt_of(*record);
        EXPECT_EQ(receipt["ok"], true);
        EXPECT_EQ(receipt["error"], "");
        std::vector<std::int32_t> types;
        for (const auto& entry : receipt["entries"]) types.push_back(entry["type"]);
        if (scoped) {
            EXPECT_EQ(types.size(), 6u);
        } else {
            EXPECT_EQ(types, std::vector<std::int32_t>{kPinyinType});
        }
        EXPECT_FALSE(fs::exists(lane() / "current.json")) << "a snapshot changes no mapping";
        EXPECT_TRUE(record->completed);
        EXPECT_FALSE(record->live->load());
        fs::remove(lane() / ("receipt-" + record->request_nonce + ".json"));
    }
}

TEST_F(OwnerApply, FailedStagingAnswersWithItsCodeAndLeavesTheDirectoryToTheSweep) {
    const auto record = request(*requester_, {{"action", "clear_pinyin"}});
    ASSERT_TRUE(record);
    Mapping missing = canonical_mapping();
    missing[0].path = (root() / "dict/Engine/gone.lexon").string();
    prepare(offer_capture(record), snapshot_of(missing));
    EXPECT_EQ(receipt_of(*record)["error"], "ACTUAL_MAPPING_MISSING");
    EXPECT_EQ(receipt_of(*record)["entries"], json::array());
    EXPECT_FALSE(record->live->load());
    EXPECT_FALSE(state_->preparing);
    EXPECT_FALSE(state_->pending_work);
    ASSERT_EQ(generation_directories().size(), 1u);
    ASSERT_EQ(state_->tracked_generations.size(), 1u);
    EXPECT_TRUE(state_->tracked_generations.begin()->second.work.expired());
    EXPECT_FALSE(fs::exists(generation_directories()[0] / "generation.json"));
}

// Every row of the settling table, each on a fresh owner with its own request.
TEST_F(OwnerApply, SettlesEveryAnswerByTheTable) {
    enum class Answer { staged, base, base_other_counter, other_files, invalid };
    struct Row {
        const char* name;
        Work::Kind kind;
        const char* action;  // of a lane request
        Status status;
        Answer answer;
        std::optional<std::string> error;  // the receipt's; none: no receipt
        const char* status_word;           // nullptr: unchanged
        bool lane_failed;
        bool mapping_written;
    };
    const auto apply_kind = Work::Kind::apply_staged;
    const auto restore = Work::Kind::restore_mapping;
    const std::vector<Row> rows = {
        {"restore applied", restore, nullptr, Status::applied, Answer::staged, std::nullopt,
         "restored_actual_mapping", false, true},
        {"restore applied to other files", restore, nullptr, Status::applied, Answer::other_files,
         std::nullopt, "restore_sdk_failed", true, false},
        {"restore rolled back", restore, nullptr, Status::failed_previous_kept, Answer::base,
         std::nullopt, "restore_sdk_failed", true, false},
        {"restore without a snapshot", restore, nullptr, Status::applied, Answer::invalid,
         std::nullopt, "restore_sdk_failed", true, false},
        {"snapshot unchanged", apply_kind, "snapshot", Status::applied, Answer::base, "", nullptr,
         false, false},
        {"snapshot with another counter", apply_kind, "snapshot", Status::applied,
         Answer::base_other_counter, "OWNER_APPLY_FAILED", nullptr, false, false},
        {"snapshot without a snapshot", apply_kind, "snapshot", Status::applied, Answer::invalid,
         "OWNER_APPLY_FAILED", nullptr, false, false},
        {"snapshot, no engine", apply_kind, "snapshot", Status::unavailable, Answer::invalid,
         "ENGINE_UNAVAILABLE", nullptr, false, false},
        {"snapshot, rolled back", apply_kind, "snapshot", Status::failed_previous_kept,
         Answer::base, "SDK_ROLLED_BACK", nullptr, false, false},
        {"apply applied", apply_kind, "apply", Status::applied, Answer::staged, "", nullptr, false,
         true},
        {"apply applied to other files", apply_kind, "apply", Status::applied, Answer::other_files,
         "OWNER_APPLY_FAILED", nullptr, false, true},
        {"apply without a snapshot", apply_kind, "apply", Status::applied, Answer::invalid,
         "OWNER_APPLY_FAILED", nullptr, true, false},
        {"apply rolled back", apply_kind, "apply", Status::failed_previous_kept, Answer::base,
         "SDK_ROLLED_BACK", nullptr, false, true},
        {"apply rejected", apply_kind, "apply", Status::rejected, Answer::base,
         "OWNER_APPLY_FAILED", nullptr, false, true},
        {"clear, no engine and no snapshot", apply_kind, "clear_pinyin", Status::unavailable,
         Answer::invalid, "ENGINE_UNAVAILABLE", nullptr, true, false},
        {"clear failed both ways with a snapshot", apply_kind, "clear_pinyin", Status::unavailable,
         Answer::base, "ENGINE_UNAVAILABLE", nullptr, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ignored;
        requester_.reset();
        fs::remove_all(lane(), ignored);
        start();
        sign_in();

        const Mapping canonical = canonical_mapping();
        const Mapping staged = make_generation(*state_, "epoch-1", canonical);
        const Mapping other = make_generation(*state_, "epoch-1", canonical);
        std::shared_ptr<RequestRecord> record;
        if (row.kind == restore) {
            record = std::make_shared<RequestRecord>();
            record->user_root = root();
            record->owner_dir = lane();
            record->internal = true;
            record->request = std::make_shared<OwnerRequest>();
            record->request_nonce = std::string(32, '9');
            record->expires_monotonic = std::chrono::steady_clock::time_point::max();
            record->expires_wall_ms = std::numeric_limits<std::int64_t>::max();
        } else {
            json members = std::string(row.action) == "apply"
                               ? scoped_apply(json::array({pinyin_entry("词\tci\t1\n")}))
                               : json{{"action", row.action}};
            record = request(*requester_, members);
        }
        ASSERT_TRUE(record);
        const auto work = state_->make_work(record, row.kind);
        work->outcome.ok = true;
        work->outcome.prepared = std::make_shared<NativeUserDictionaryPrepared>();
        work->outcome.prepared->dictionaries = staged;
        work->outcome.exports = {{kPinyinType, "pyuser.lexon__.txt", "词\tci\t1\n"}};
        work->outcome.results = {{kPinyinType, 0, 1, ""}};
        const NativeUserDictionarySnapshot base = snapshot_of(canonical, 7, 3);
        if (row.kind != restore) work->base = base;

        NativeUserDictionarySnapshot answer;
        switch (row.answer) {
            case Answer::staged:
                answer = snapshot_of(staged, 8, 4);
                break;
            case Answer::base:
                answer = base;
                break;
            case Answer::base_other_counter:
                answer = snapshot_of(canonical, 8, 3);
                break;
            case Answer::other_files:
                answer = snapshot_of(other, 8, 4);
                break;
            case Answer::invalid:
                break;
        }
        // A restore is answered while the owner has not settled yet.
        if (row.kind == restore) state_->settled.store(false);
        const char* before = state_->status.load();
        ASSERT_TRUE(acknowledge(work, row.status, answer));

        const std::vector<fs::path> written = receipts();
        if (row.error) {
            ASSERT_EQ(written.size(), 1u);
            const json receipt = receipt_of(*record);
            EXPECT_EQ(receipt["error"], *row.error);
            EXPECT_EQ(receipt["ok"], row.error->empty());
            EXPECT_EQ(receipt["entries"].size(), row.error->empty() ? 1u : 0u);
            EXPECT_EQ(receipt["results"].size(), row.error->empty() ? 1u : 0u);
        } else {
            EXPECT_TRUE(written.empty());
        }
        EXPECT_STREQ(state_->status.load(), row.status_word ? row.status_word : before);
        EXPECT_EQ(state_->settled.load(), row.kind != restore || !row.lane_failed);
        EXPECT_EQ(state_->lane_failed, row.lane_failed);
        Mapping current;
        EXPECT_EQ(state_->read_actual_mapping("current.json", current), row.mapping_written);
        if (row.mapping_written) {
            EXPECT_EQ(current, answer.entries);
            EXPECT_EQ(state_->current_mapping, answer.entries);
        }
        EXPECT_EQ(state_->engine_mapping, answer.valid ? answer.entries : Mapping{});
        EXPECT_TRUE(record->completed);
        EXPECT_FALSE(record->live->load());
        EXPECT_FALSE(state_->pending_acknowledgement);
        EXPECT_EQ(state_->retired_works.back(), work);
    }
}

TEST_F(OwnerApply, ALeaseEndingAfterTheSwitchAnswersRetiredButRecordsTheMapping) {
    sign_in();
    const Mapping canonical = canonical_mapping();
    const Mapping staged = make_generation(*state_, "epoch-1", canonical);
    const auto record =
        request(*requester_, scoped_apply(json::array({pinyin_entry("词\tci\t1\n")})));
    ASSERT_TRUE(record);
    const auto work = state_->make_work(record, Work::Kind::apply_staged);
    work->outcome.ok = true;
    work->outcome.prepared = std::make_shared<NativeUserDictionaryPrepared>();
    work->outcome.prepared->dictionaries = staged;
    work->base = snapshot_of(canonical);

    requester_->kill();  // the requester dies after the engine switched
    ASSERT_TRUE(acknowledge(work, Status::applied, snapshot_of(staged, 8, 4)));
    EXPECT_EQ(receipt_of(*record)["error"], "OWNER_RETIRED");
    Mapping current;
    ASSERT_TRUE(state_->read_actual_mapping("current.json", current));
    EXPECT_EQ(current, staged);
    Mapping previous;
    ASSERT_TRUE(state_->read_actual_mapping("previous.json", previous));
    EXPECT_EQ(previous, canonical);
}

TEST_F(OwnerApply, AnAnswerStaysPendingWhileItsReceiptCannotBeWritten) {
    const auto record = request(*requester_, json::object());
    ASSERT_TRUE(record);
    const auto work = state_->make_work(record, Work::Kind::apply_staged);
    work->base = snapshot_of(canonical_mapping());
    work->outcome.prepared = std::make_shared<NativeUserDictionaryPrepared>();
    state_->tracked_receipts.resize(kMaxTrackedReceipts);
    EXPECT_FALSE(acknowledge(work, Status::applied, work->base));
    EXPECT_TRUE(state_->pending_acknowledgement);
    EXPECT_FALSE(record->completed);
    EXPECT_TRUE(receipts().empty());

    state_->tracked_receipts.clear();
    EXPECT_TRUE(state_->finish_apply());
    EXPECT_FALSE(state_->pending_acknowledgement);
    EXPECT_EQ(receipt_of(*record)["ok"], true);
    EXPECT_TRUE(state_->finish_apply()) << "nothing pending";
}

// A scoped apply through the real engine session: staged into a generation,
// switched to by the engine, recorded as the actual mapping.
TEST_F(OwnerApply, AnApplyReachesTheEngineAndBecomesTheActualMapping) {
    data_.fill();
    sign_in();
    Tesselink::input_engine::ZyNativeResources resources;
    resources.dictionary_directory = data_.engine_dir().string();
    resources.user_dictionaries = {
        {(data_.engine_dir() / "wbbase.lexon").string(),
         Tesselink::input_engine::kWubiBaseDictionary},
        {data_.path_of(kWubiType).string(), Tesselink::input_engine::kWubiUserDictionary}};
    Tesselink::input_engine::ZyNativeSession session(std::move(resources), {});
    ASSERT_TRUE(session.initialize());

    const auto record =
        request(*requester_, scoped_apply(json::array({pinyin_entry("泥豪\tni'hao\t500\n")})));
    ASSERT_TRUE(record);
    const auto capture = offer_capture(record);
    ASSERT_EQ(take(), capture);
    const NativeUserDictionarySnapshot base = session.save_user_dictionary();
    ASSERT_TRUE(base.valid);
    prepare(capture, base);
    const auto apply = take();
    ASSERT_TRUE(apply);
    ASSERT_EQ(apply->kind, Work::Kind::apply_staged);
    EXPECT_TRUE(apply->taken->load());
    const fs::path directory = generation_directories().at(0);
    EXPECT_TRUE(state_->tracked_generations.at(directory.string()).pin->load());

    const auto result = session.apply_user_dictionary(apply->base, apply->outcome.prepared);
    ASSERT_EQ(result.status, Status::applied);
    ASSERT_TRUE(acknowledge(apply, result.status, result.snapshot));

    const json receipt = receipt_of(*record);
    EXPECT_EQ(receipt["ok"], true) << receipt.dump();
    EXPECT_EQ(receipt["results"],
              json::parse(R"([{"count":1,"error":"","status":0,"type":33554433}])"));
    Mapping current;
    ASSERT_TRUE(state_->read_actual_mapping("current.json", current));
    EXPECT_TRUE(same_mapping(current, apply->outcome.prepared->dictionaries));
    for (const auto& entry : current) EXPECT_TRUE(lexically_within(entry.path, directory));
    Mapping previous;
    ASSERT_TRUE(state_->read_actual_mapping("previous.json", previous));
    EXPECT_TRUE(same_mapping(previous, base.entries));
    // The engine uses the generation: the sweep keeps it.
    state_->settled.store(true);
    state_->sweep_storage();
    EXPECT_TRUE(fs::exists(directory));
}

}  // namespace
