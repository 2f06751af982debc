#pragma once

// An owner State over the six-type data root of the staging tests, a
// requester process whose requests come in through the real intake, and the
// engine side played as the host runtime plays it: it takes the offered item,
// hands back a snapshot (prepare) or the engine's answer (acknowledge), and
// the owner's worker steps run right away on the test's thread.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/sha256.h"
#include "dictionary/native_user_dictionary_owner_state.h"
#include "dictionary/owner_file_primitives.h"
#include "dictionary/owner_json.h"
#include "dictionary/owner_storage.h"
#include "dictionary/request_intake.h"
#include "dictionary/tests/owner_lane_fixture.h"
#include "dictionary/tests/user_dictionary_data_root.h"
#include "dictionary/user_dictionary_types.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux::UserDictionary::Testing {

using State = NativeUserDictionaryOwner::State;
using Work = NativeUserDictionaryWork;
using Status = NativeUserDictionaryApplyStatus;
using Mapping = std::vector<UserDictionaryMappingEntry>;

inline constexpr std::string_view kTestEpoch = "epoch-1";
inline constexpr std::string_view kAccountSession =
    R"({"version":1,"profile":{"zid":42},"cookieZ":"z","cookieT":"t"})";

// Members of an apply that the account under the data root may make.
inline nlohmann::json scoped_apply(nlohmann::json entries) {
    return {{"action", "apply"},
            {"account_scope", account_scope_of("42")},
            {"session_fingerprint", sha256_hex(kAccountSession)},
            {"engine_epoch", std::string(kTestEpoch)},
            {"entries", std::move(entries)}};
}

inline nlohmann::json pinyin_entry(std::string_view text) {
    return {{"type", kPinyinType}, {"name", "pyuser.lexon__.txt"}, {"text", std::string(text)}};
}

// Every file below `root` (relative path → content; directories as "/").
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = it->path().lexically_relative(root).generic_string();
        if (it->is_symlink()) {
            out[name] = "->" + std::filesystem::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            out[name] = "/";
        } else {
            out[name] = Tesselink::Testing::read_file(it->path());
        }
    }
    return out;
}

class OwnerStorage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(private_directory(data_.root()).empty());
        state_ = make_state();
    }

    [[nodiscard]] std::shared_ptr<State> make_state(std::string epoch = std::string(kTestEpoch)) {
        auto state = std::make_shared<State>();
        state->configured_root = data_.root();
        state->install_dir = data_.install_dir();
        state->engine_epoch = std::move(epoch);
        state->wake = [this] { ++wakes_; };
        return state;
    }

    [[nodiscard]] std::filesystem::path root() const { return private_directory(data_.root()); }
    [[nodiscard]] std::filesystem::path lane() const { return root() / kOwnerLaneDirectory; }
    [[nodiscard]] std::filesystem::path generations() const {
        return lane() / kGenerationsDirectory;
    }

    // The canonical file of every type that has one in the root.
    [[nodiscard]] Mapping canonical_mapping() const {
        Mapping mapping;
        for (const auto& row : user_dictionary_types) {
            const std::filesystem::path path = root() / row.relative_path;
            if (std::filesystem::exists(path)) {
                mapping.push_back({path.string(), static_cast<std::uint32_t>(row.type)});
            }
        }
        return mapping;
    }

    [[nodiscard]] static NativeUserDictionarySnapshot snapshot_of(Mapping mapping,
                                                                  std::uint64_t revision = 7,
                                                                  std::uint64_t generation = 3) {
        return {true, revision, generation, std::move(mapping), {}};
    }

    // A generation directory under `epoch` holding copies of `mapping`'s
    // files with a record written by `state` (epoch set for the write).
    Mapping make_generation(State& state, const std::string& epoch, const Mapping& mapping,
                            std::filesystem::path* made = nullptr) {
        const std::string nonce = random_token();
        const std::filesystem::path directory = state.generations_dir / epoch / nonce;
        EXPECT_TRUE(ensure_private_directory(state.user_root, directory));
        Mapping staged;
        for (const auto& entry : mapping) {
            const auto* row = find_user_dictionary_type(entry.type);
            const std::filesystem::path target = directory / row->relative_path;
            std::filesystem::create_directories(target.parent_path());
            std::filesystem::copy_file(entry.path, target);
            ::chmod(target.c_str(), 0600);
            staged.push_back({target.string(), entry.type});
        }
        const std::string kept = state.engine_epoch;
        state.engine_epoch = epoch;
        EXPECT_TRUE(state.write_generation_record(directory, nonce, staged));
        state.engine_epoch = kept;
        if (made) *made = directory;
        return staged;
    }

    // The data root's account session, so that scoped requests hold.
    void sign_in() const {
        const std::filesystem::path session = root() / kAccountSessionPath;
        ASSERT_TRUE(Tesselink::Testing::write_file(session, kAccountSession));
        ASSERT_EQ(::chmod(session.c_str(), 0600), 0);
    }

    // The record of the request the requester writes with `edits`, as the
    // lane's intake makes it.
    std::shared_ptr<RequestRecord> request(Requester& requester, const nlohmann::json& edits) {
        if (!requester.write(edits)) return nullptr;
        std::optional<FileCapture::Stamp> remembered;
        LaneIntake intake;
        intake.user_root = state_->user_root;
        intake.owner_dir = state_->owner_dir;
        intake.engine_epoch = state_->engine_epoch;
        intake.remembered_stamp = &remembered;
        return intake_request(intake);
    }

    // The capture item of a taken request, offered as the tick offers it.
    std::shared_ptr<const Work> offer_capture(const std::shared_ptr<RequestRecord>& record) {
        state_->current_request = record;
        auto work = state_->make_work(record, Work::Kind::capture_snapshot);
        state_->publish_work(work);
        return work;
    }

    // --- The engine side ---

    // The offered item, marked taken for kinds that carry staged files.
    std::shared_ptr<const Work> take() {
        std::lock_guard lock(state_->mutex);
        const auto work = state_->pending_work;
        if (work && (work->kind == Work::Kind::restore_mapping ||
                     (work->kind == Work::Kind::apply_staged &&
                      work->request_view->action != OwnerAction::snapshot))) {
            work->taken->store(true);
        }
        return work;
    }

    // prepare: the snapshot for the offered item, staged on the worker.
    void prepare(const std::shared_ptr<const Work>& work, NativeUserDictionarySnapshot snapshot) {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->pending_work == work) state_->pending_work.reset();
            state_->preparing = true;
        }
        state_->prepare_files(work, std::move(snapshot));
    }

    // acknowledge: the engine's answer, settled on the worker.
    bool acknowledge(const std::shared_ptr<const Work>& work, Status status,
                     NativeUserDictionarySnapshot snapshot) {
        {
            std::lock_guard lock(state_->mutex);
            state_->pending_acknowledgement =
                PendingAcknowledgement{work, status, std::move(snapshot)};
            if (state_->pending_work) state_->retired_works.push_back(state_->pending_work);
            state_->pending_work.reset();
            state_->preparing = false;
        }
        return state_->finish_apply();
    }

    // The engine's snapshot after it switched from `base` to the item's files.
    [[nodiscard]] static NativeUserDictionarySnapshot switched(
        const NativeUserDictionarySnapshot& base, const Work& work) {
        return {
            true, base.revision + 1, base.generation + 1, work.outcome.prepared->dictionaries, {}};
    }

    [[nodiscard]] std::string read_lane(std::string_view name) const {
        return Tesselink::Testing::read_file(lane() / name);
    }

    [[nodiscard]] nlohmann::json receipt_of(const RequestRecord& record) const {
        return nlohmann::json::parse(read_lane("receipt-" + record.request_nonce + ".json"),
                                     nullptr, false);
    }

    // Generation directories below the generations directory, at depth 1.
    [[nodiscard]] std::vector<std::filesystem::path> generation_directories() const {
        std::vector<std::filesystem::path> out;
        std::error_code error;
        for (const auto& epoch : std::filesystem::directory_iterator(generations(), error)) {
            if (!epoch.is_directory()) continue;
            for (const auto& nonce : std::filesystem::directory_iterator(epoch.path(), error)) {
                if (nonce.is_directory()) out.push_back(nonce.path());
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    UserDictionaryTest::UserDictionaryDataRoot data_;
    std::shared_ptr<State> state_;
    int wakes_ = 0;
};

}  // namespace Tesselink::Linux::UserDictionary::Testing
