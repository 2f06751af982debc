/*
 * Fills in by hand the fields of a State that tests of its single methods depend on, so they can
 * run without initialize() and its reading of manifests. SetUp() makes the lane before taking the
 * stamps, since disk_is_current() compares against them. record() then supplies requests for
 * make_work().
 */
#pragma once

// An owner State made directly over a temporary data root, as its
// initialisation leaves it, and request records made by hand.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dictionary/native_user_dictionary_owner_state.h"
#include "dictionary/owner_file_primitives.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux::UserDictionary::Testing {

class OwnerStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Shared ownership is required: disk_current() throws on a state that no shared_ptr owns.
        state_ = std::make_shared<NativeUserDictionaryOwner::State>();
        state_->configured_root = temp_.path();
        state_->user_root = private_directory(temp_.path());
        ASSERT_FALSE(state_->user_root.empty());
        state_->owner_dir = state_->user_root / kOwnerLaneDirectory;
        state_->generations_dir = state_->owner_dir / "generations";
        ASSERT_TRUE(ensure_private_directory(state_->user_root, state_->owner_dir));
        state_->root_stamp = lstat_stamp(state_->user_root);
        state_->owner_dir_stamp = lstat_stamp(state_->owner_dir);
        state_->engine_epoch = "epoch-9";
        state_->wake = [this] { ++wakes_; };
    }

    // A lane record with a nonce of 32 hex digits made from `n`.
    std::shared_ptr<RequestRecord> record(int n, OwnerAction action = OwnerAction::snapshot) {
        auto request = std::make_shared<OwnerRequest>();
        request->action = action;
        request->operation_id = "operation-" + std::to_string(n);
        request->session_fingerprint = std::string(64, 'c');
        request->user_root = state_->user_root;
        auto made = std::make_shared<RequestRecord>();
        made->user_root = state_->user_root;
        made->owner_dir = state_->owner_dir;
        made->request = request;
        std::string nonce = std::to_string(n);
        // Padded with zeros on the left: 7 becomes 31 zeros and a 7, so different numbers give
        // different nonces.
        made->request_nonce = std::string(32 - nonce.size(), '0') + nonce;
        made->slot_stamp = lstat_stamp(state_->owner_dir / kSlotLockFile);
        // make_work() takes this over as the item's deadline.
        made->expires_monotonic = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        return made;
    }

    // Declared before state_, so the state is destroyed while its directory still exists.
    Tesselink::Testing::TempDir temp_{"owner-state"};
    std::shared_ptr<NativeUserDictionaryOwner::State> state_;
    int wakes_ = 0;
};

}  // namespace Tesselink::Linux::UserDictionary::Testing
