/*
 * Checks that a lookup matches text against the part of a listed name before its first dot,
 * exactly and with case, and that the table behind it is well formed.
 */
#include "common/known_domains.h"

#include <gtest/gtest.h>

#include <set>

namespace Tesselink::Linux {
namespace {

TEST(KnownDomains, MatchesOnlyTheFirstLabel) {
    struct Case {
        const char* name;
        std::string_view text;
        bool want;
    };
    const Case cases[] = {
        {"first label", "github", true},
        {"our own site's first label", "www", true},
        {"label of a multi-part name", "sina", true},
        {"whole name", "github.com", false},
        {"second label", "com", false},
        {"prefix only", "git", false},
        {"case differs", "GitHub", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_known_domain(c.text), c.want);
    }
}

TEST(KnownDomains, TableHas108DistinctNames) {
    const auto names = known_domains();
    EXPECT_EQ(names.size(), 108u);
    // A set drops repeats, so equal sizes prove the names distinct; the loop then requires a dot
    // in each name.
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
    for (auto name : names) EXPECT_NE(name.find('.'), std::string_view::npos) << name;
}

}  // namespace
}  // namespace Tesselink::Linux
