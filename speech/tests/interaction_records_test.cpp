/*
 * Pins the starting values of the request and result records and checks that a copied request
 * carries its fields over. The tests use the plain records alone, with no interaction core behind
 * them.
 */
#include <gtest/gtest.h>

#include "speech/interaction/interaction_request.h"

namespace Tesselink::Asr {
namespace {

TEST(InteractionRequest, DefaultsToAnEmptyBegin) {
    const InteractionRequest request;
    EXPECT_EQ(request.kind, InteractionRequestKind::begin);
    EXPECT_TRUE(request.session.empty());
    EXPECT_TRUE(request.text.empty());
    EXPECT_EQ(request.confirmed_length, 0);
    // A single flag that defaults to true makes the whole expression true, so one check covers all
    // seven.
    EXPECT_FALSE(request.remote_voice || request.observe_corrections || request.keep_active ||
                 request.include_non_voice_local || request.include_non_voice ||
                 request.learning_final || request.capsule_preview);
    EXPECT_TRUE(request.learning_raw.empty());
    EXPECT_EQ(request.learning_stage, 0);
    // A default-built json value is null and does not equal an empty array, so the field must be
    // set up as an array.
    EXPECT_EQ(request.extra_a, nlohmann::json::array());
    EXPECT_EQ(request.extra_b, nlohmann::json::array());
    EXPECT_EQ(request.extra_count, 1);
    EXPECT_FALSE(request.text_mark);
}

TEST(InteractionRequest, ACopyKeepsAllSeventeenFields) {
    InteractionRequest request;
    request.kind = InteractionRequestKind::end;
    request.session = u"s";
    request.text = u"文字";
    request.confirmed_length = 1;
    request.remote_voice = true;
    request.observe_corrections = true;
    request.keep_active = true;
    request.include_non_voice_local = true;
    request.include_non_voice = true;
    request.learning_raw = u"raw";
    request.learning_final = true;
    request.learning_stage = 3;
    request.extra_a = nlohmann::json{{"a", 1}};
    request.extra_b = nlohmann::json::array({2});
    request.extra_count = 4;
    request.capsule_preview = true;
    request.text_mark = 7;
    const InteractionRequest copy = request;
    EXPECT_EQ(copy, request);
    // Two fields are compared directly as well, so the test does not rest on the record's own
    // equality operator alone.
    EXPECT_EQ(copy.extra_a, (nlohmann::json{{"a", 1}}));
    EXPECT_EQ(copy.text_mark, 7);
    InteractionRequest moved = InteractionRequest(request);
    EXPECT_EQ(moved, request);
}

TEST(InteractionResult, DefaultsToNoAnswer) {
    const InteractionResult result;
    EXPECT_FALSE(result.ok || result.has_target || result.end_requested ||
                 result.editor_delivered || result.defer_delivery || result.correction_available ||
                 result.target_missing);
    EXPECT_FALSE(result.has_input_focus);
    EXPECT_FALSE(result.input_focus_known);
    // A null json value also counts as empty, so the type needs its own check.
    EXPECT_TRUE(result.scene.is_object());
    EXPECT_TRUE(result.scene.empty());
    EXPECT_FALSE(result.scene.is_null());

    InteractionResult focused;
    // Assigning false fills the optional: it then tests true as an optional while the value inside
    // is false.
    focused.has_input_focus = false;
    EXPECT_TRUE(focused.has_input_focus.has_value());
    EXPECT_FALSE(*focused.has_input_focus);
}

}  // namespace
}  // namespace Tesselink::Asr
