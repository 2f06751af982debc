#pragma once

// What every IInputEngine keeps, whichever engine it is: the fixed answers of the
// reserved operations, the guarded forms refusing an empty expected text, and,
// for engines that keep a composition, the idle state after reset, refused
// out-of-range candidates and a lifecycle that can start again. Written once and
// run on the engine session and on every test engine, so that a test engine
// cannot drift from what the host may rely on.
//
// Include this header in exactly one source of a test binary and instantiate
// the suites there: InputEngineContract on every engine, ComposingEngineContract
// on those that keep a composition:
//   INSTANTIATE_TEST_SUITE_P(Engines, InputEngineContract,
//                            ::testing::Values(EngineCase{"scripted", make}),
//                            InputEngineContract::name_of);

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "engine/input_engine.h"

namespace Tesselink::Testing {

struct EngineCase {
    std::string name;  // letters, digits and "_" only: it names the test
    std::function<std::unique_ptr<IInputEngine>()> make;

    friend void PrintTo(const EngineCase& c, std::ostream* out) { *out << c.name; }
};

class InputEngineContract : public ::testing::TestWithParam<EngineCase> {
public:
    static std::string name_of(const ::testing::TestParamInfo<EngineCase>& info) {
        return info.param.name;
    }

protected:
    void SetUp() override {
        engine = GetParam().make();
        ASSERT_NE(engine, nullptr);
    }
    std::unique_ptr<IInputEngine> engine;
};

// For engines that keep a composition: started and reset before each case.
class ComposingEngineContract : public InputEngineContract {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(InputEngineContract::SetUp());
        ASSERT_TRUE(engine->initialize());
        engine->reset();
    }
};

TEST_P(InputEngineContract, ReservedOperationsAnswerTheirFixedValues) {
    EXPECT_EQ(engine->reserved_14(), "");
    EXPECT_EQ(engine->reserved_15(), -1);
    EXPECT_EQ(engine->reserved_20(), 0);
    EXPECT_EQ(engine->reserved_36(), 0);
    EXPECT_EQ(engine->reserved_37(), (std::array<std::uint8_t, 16>{}));
    engine->reserved_38();
    engine->reserved_39();
    engine->reserved_46();
    int* none = nullptr;
    EXPECT_EQ(engine->reserved_40(&none), 3);
    int nine = 9;
    int* some = &nine;
    EXPECT_EQ(engine->reserved_40(&some), 9);
    EXPECT_EQ(engine->reserved_47(), "");
    EXPECT_EQ(engine->reserved_51(), 0);
    EXPECT_EQ(engine->reserved_52(), -1);
    EXPECT_EQ(engine->reserved_53(), 0);
    EXPECT_EQ(engine->reserved_54(), 0);
    EXPECT_EQ(engine->reserved_55(), 0);
    EXPECT_EQ(engine->reserved_56(), 0);
    EXPECT_EQ(engine->reserved_58(), 0);
    EXPECT_EQ(engine->reserved_59(), 0);
}

TEST_P(InputEngineContract, GuardedFormsRefuseAnEmptyExpectedText) {
    EXPECT_FALSE(engine->process_key_if_composition('a', 0, "", 1));
    EXPECT_EQ(engine->select_candidate_if_composition(0, "", 1), "");
    EXPECT_FALSE(engine->candidate_commit_override(0));
    int segment = 5;
    EXPECT_EQ(engine->caret_segment(0, &segment), 0);
    EXPECT_EQ(segment, -1);
    EXPECT_EQ(engine->caret_segment(0, nullptr), 0);
}

TEST_P(ComposingEngineContract, ResetLeavesNothingComposed) {
    EXPECT_TRUE(engine->is_ready());
    EXPECT_EQ(engine->composition_text(), "");
    EXPECT_EQ(engine->preedit_text(), "");
    EXPECT_EQ(engine->caret_position(), 0);
    EXPECT_EQ(engine->composition_state(), 0);
    EXPECT_EQ(engine->composition_letter_count(), 0);
    EXPECT_EQ(engine->candidate_count(), 0);
    EXPECT_TRUE(engine->candidates(0, 5).empty());
    EXPECT_TRUE(engine->first_candidates().empty());
    EXPECT_FALSE(engine->aux_code_active());
    EXPECT_EQ(engine->name_mode(), 0);
    EXPECT_EQ(engine->commit_composition(), "");
    EXPECT_FALSE(engine->cloud_request().valid);
}

TEST_P(ComposingEngineContract, OutOfRangeCandidatesAreRefused) {
    struct Page {
        int page;
        int size;
    };
    for (const Page p : {Page{0, 0}, Page{0, -1}, Page{-1, 5}}) {
        SCOPED_TRACE(std::to_string(p.page) + "/" + std::to_string(p.size));
        EXPECT_TRUE(engine->candidates(p.page, p.size).empty());
    }
    for (const int index : {-1, 0, 1000}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(engine->select_candidate(index), "");
        EXPECT_FALSE(engine->delete_candidate(index));
    }
    EXPECT_EQ(engine->composition_text(), "");
}

TEST_P(ComposingEngineContract, StartsAgainAfterShutdown) {
    engine->shutdown();
    ASSERT_TRUE(engine->initialize());
    EXPECT_TRUE(engine->is_ready());
    EXPECT_EQ(engine->composition_text(), "");
}

}  // namespace Tesselink::Testing
