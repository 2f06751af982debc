/*
 * Finds out what NativeSkinApplication::complete() demands by changing a complete application and
 * checking the verdict. A case pairs an edit with the answer expected after it. One list edits the
 * application's own members; a second is built once for each role, with a wrapper that leads a
 * role edit to the candidate or the toolbar through a member pointer. A single loop then runs the
 * joined list, making a fresh application for each case so that no edit carries over.
 */
#include "skin/native_skin_application.h"

#include <gtest/gtest.h>

#include <functional>

#include "skin/tests/support/skin_application_fixture.h"

namespace Tesselink::Linux {
namespace {

using Skin::Fixtures::complete_application;

TEST(NativeSkinApplication, CompleteUntilAnyOneConditionFails) {
    using Edit = std::function<void(NativeSkinApplication&)>;
    struct Case {
        std::string name;
        Edit edit;
        bool want;
    };
    // The capture token is optional: absent passes, present and false fails. The shown flag and
    // the generation get no such leave, and a generation must also be the one the roles belong to.
    const std::vector<Case> base_cases = {
        {"as reported", [](auto&) {}, true},
        {"no capture token", [](auto& a) { a.capture_token.reset(); }, true},
        {"capture token false", [](auto& a) { a.capture_token->store(false); }, false},
        {"no shown flag", [](auto& a) { a.shown.reset(); }, false},
        {"shown false", [](auto& a) { a.shown->store(false); }, false},
        {"no generation", [](auto& a) { a.generation.reset(); }, false},
        {"another generation", [](auto& a) { a.generation = Skin::Fixtures::generation_handle(); },
         false},
    };
    std::vector<Case> cases = base_cases;
    using Role = NativeSkinApplicationRole NativeSkinApplication::*;
    const std::pair<const char*, Role> roles[] = {{"candidate", &NativeSkinApplication::candidate},
                                                  {"toolbar", &NativeSkinApplication::toolbar}};
    static const char kEmpty[] = "";
    // Only its address matters, as a non-null owner that is not the application's generation.
    // Static storage lets the captureless lambdas below name it, and kEmpty too.
    static int other_generation = 0;
    for (const auto& [role_name, role] : roles) {
        // Role and edit are captured by value because the returned closure is stored in cases and
        // runs after this loop has ended.
        const auto on = [role](std::function<void(NativeSkinApplicationRole&)> edit) {
            return [role, edit](NativeSkinApplication& a) { edit(a.*role); };
        };
        const std::string prefix = std::string(role_name) + ": ";
        const std::pair<std::string, std::pair<Edit, bool>> rows[] = {
            {"no label", {on([](auto& r) { r.presented.label = nullptr; }), false}},
            {"empty label", {on([](auto& r) { r.presented.label = kEmpty; }), false}},
            {"key zero",
             {on([](auto& r) {
                  // Both keys get the same zero, so a mismatch between them is not what makes the
                  // role fail.
                  r.presented.key[0] = 0;
                  r.expected_surface.key[0] = 0;
              }),
              false}},
            {"key not the expected one",
             {on([](auto& r) { r.expected_surface.key[0] += 1; }), false}},
            {"key byte differs", {on([](auto& r) { r.presented.key_byte = 8; }), false}},
            {"revision of the output differs",
             {on([](auto& r) { r.display_identity.revision += 1; }), false}},
            {"epoch of the output differs",
             {on([](auto& r) { r.display_identity.epoch += 1; }), false}},
            {"owned by another generation",
             {on([](auto& r) {
                  r.presented.owner =
                      reinterpret_cast<const PreparedNativeSkinGeneration*>(&other_generation);
              }),
              false}},
            {"no handle", {on([](auto& r) { r.presented.handle = nullptr; }), false}},
            {"first pair zero",
             {on([](auto& r) {
                  r.presented.first_pair = {0, 0};
              }),
              false}},
            {"second pair zero",
             {on([](auto& r) {
                  r.presented.second_pair = {0, 0};
              }),
              false}},
            {"revision invalid",
             {on([](auto& r) { r.presented.revision = NativeRevision(); }), false}},
            {"flag stands in for handle, pairs and revision",
             {on([](auto& r) {
                  // Handle, pairs and revision each fail alone in the rows above; with the flag
                  // set, all four may be blank together.
                  r.presented.flag = true;
                  r.presented.handle = nullptr;
                  r.presented.first_pair = {0, 0};
                  r.presented.second_pair = {0, 0};
                  r.presented.revision = NativeRevision();
              }),
              true}},
            {"flag does not stand in for the label",
             {on([](auto& r) {
                  r.presented.flag = true;
                  r.presented.label = nullptr;
              }),
              false}},
        };
        // Fourteen rows for each of two roles join the seven base cases, 35 in all.
        for (const auto& [name, row] : rows)
            cases.push_back({prefix + name, row.first, row.second});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeSkinApplication application = complete_application("g", "h");
        c.edit(application);
        EXPECT_EQ(application.complete(), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
