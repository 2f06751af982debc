#pragma once

// An engine for the cloud driver's tests: typed letters become the cloud query,
// injected phrases appear as candidates of kind 2 after the first one, and every
// cloud call is counted. Everything else answers its neutral value (the base). It lets the
// driver's timing and failure cases be driven without dictionaries; one test runs
// the driver over the real engine session as well.

#include <string>
#include <vector>

#include "engine/input_engine.h"
#include "tests/support/neutral_input_engine.h"

namespace Tesselink::input_engine::testing {

class CloudTestEngine final : public Tesselink::Testing::NeutralInputEngine {
public:
    // The state the driver reads.
    std::string input;
    bool cloud_marked = false;
    std::vector<CloudCandidatePhrase> cloud;
    bool has_cloud = false;
    int add_calls = 0;
    int clear_calls = 0;

    void type(const std::string& letters) { input += letters; }

    CloudCandidateRequest cloud_request() override {
        CloudCandidateRequest request;
        request.cloud_marked = cloud_marked;
        if (input.empty()) return request;
        request.text = input;
        request.options.first_candidate = input;
        request.options.caret = static_cast<std::int32_t>(input.size());
        request.valid = true;
        return request;
    }
    bool add_cloud_candidates(const std::vector<CloudCandidatePhrase>& phrases) override {
        ++add_calls;
        cloud = phrases;
        has_cloud = true;
        return true;
    }
    bool clear_cloud_candidates() override {
        ++clear_calls;
        if (!has_cloud) return false;
        cloud.clear();
        has_cloud = false;
        return true;
    }
    CandidateList candidates(int, int) override {
        CandidateList list;
        if (input.empty()) return list;
        NativeCandidate first;
        first.text = input;
        first.input = input;
        first.engine_index = 0;
        list.push_back(first);
        for (const auto& phrase : cloud) {
            NativeCandidate c;
            c.text = phrase.text;
            c.input = input;
            c.engine_index = static_cast<std::int32_t>(list.size());
            c.info = 1u << 2;
            c.kind = 2;
            list.push_back(c);
        }
        return list;
    }
    CandidateList first_candidates() override { return candidates(0, 32); }
    int candidate_count() override { return static_cast<int>(candidates(0, 32).size()); }

    void reset() override {
        input.clear();
        cloud.clear();
        has_cloud = false;
    }
    int composition_letter_count() override { return static_cast<int>(input.size()); }
    int composition_state() override { return input.empty() ? 0 : 1; }
    std::string composition_text() override { return input; }
    std::string preedit_text() override { return input; }
    int caret_position() override { return static_cast<int>(input.size()); }
};

}  // namespace Tesselink::input_engine::testing
