/*
 * Checks that read_content_reference() turns a JSON root into an id and a digest when both are
 * well formed, and into no value otherwise. The table rows go through one shared comparison, so a
 * further case needs just a new row. Accepted are whole ids from 1 to 999, even when stored as a
 * float, with a digest of exactly 64 lower-case hexadecimal digits.
 */
#include "adventure/content_reference.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace Tesselink::Adventure {
namespace {

using nlohmann::json;

// Parentheses matter: they give 64 copies of the letter, whereas braces would build a string of
// two characters.
const std::string kDigest(64, 'a');

TEST(AdventureContentReference, ReadsOnlyWellFormedReferences) {
    // The sixteen hexadecimal digits four times over, so each digit is accepted at least once in
    // 64 characters.
    const std::string mixed = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    struct Case {
        const char* name;
        json root;
        std::optional<ContentReference> expected;
    };
    const Case cases[] = {
        {"lowest id",
         {{"adventureResourceId", 1}, {"adventureSha256", mixed}},
         ContentReference{1, mixed}},
        {"highest id",
         {{"adventureResourceId", 999}, {"adventureSha256", kDigest}},
         ContentReference{999, kDigest}},
        {"whole float",
         {{"adventureResourceId", 12.0}, {"adventureSha256", kDigest}},
         ContentReference{12, kDigest}},
        {"zero", {{"adventureResourceId", 0}, {"adventureSha256", kDigest}}, std::nullopt},
        {"1000", {{"adventureResourceId", 1000}, {"adventureSha256", kDigest}}, std::nullopt},
        {"negative", {{"adventureResourceId", -3}, {"adventureSha256", kDigest}}, std::nullopt},
        {"fraction", {{"adventureResourceId", 1.5}, {"adventureSha256", kDigest}}, std::nullopt},
        {"string id", {{"adventureResourceId", "5"}, {"adventureSha256", kDigest}}, std::nullopt},
        {"boolean id", {{"adventureResourceId", true}, {"adventureSha256", kDigest}}, std::nullopt},
        {"no digest", {{"adventureResourceId", 5}}, std::nullopt},
        {"upper case",
         {{"adventureResourceId", 5}, {"adventureSha256", std::string(64, 'A')}},
         std::nullopt},
        {"63 digits",
         {{"adventureResourceId", 5}, {"adventureSha256", std::string(63, 'a')}},
         std::nullopt},
        {"65 digits",
         {{"adventureResourceId", 5}, {"adventureSha256", std::string(65, 'a')}},
         std::nullopt},
        {"non-hex",
         {{"adventureResourceId", 5}, {"adventureSha256", std::string(64, 'g')}},
         std::nullopt},
        {"array root", json::array({5, kDigest}), std::nullopt},
        {"null root", json(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two empty optionals compare equal, so refused rows need no branch of their own.
        EXPECT_EQ(read_content_reference(c.root), c.expected);
    }
}

}  // namespace
}  // namespace Tesselink::Adventure
