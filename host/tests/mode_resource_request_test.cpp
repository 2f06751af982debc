/*
 * Tests the life of one pending request: start() files a record, matches() recognises its
 * sequence, prepared_ready() attaches resources, and refused() or drop() ends it. Each case builds
 * its own request from the shared kToggle, so none depends on another.
 */
#include "host/mode_resource_request.h"

#include <gtest/gtest.h>

namespace Tesselink::Linux {
namespace {

using Record = ModeResourceRequest::Record;

// The cases rely on sequence 7, kind 2 and a set same_context, which they then watch change or
// survive.
const Record kToggle{7, 3, {0xaa, 0xbb}, 2, 2, true, false};

TEST(ModeResourceRequest, PreparedResourcesBelongToTheRequestTheyWereMadeFor) {
    ModeResourceRequest request;
    EXPECT_FALSE(request.pending());
    EXPECT_FALSE(request.matches(0));  // sequence 0 never names a request

    request.start(kToggle);
    ASSERT_TRUE(request.pending());
    EXPECT_EQ(*request.pending(), kToggle);
    EXPECT_TRUE(request.matches(7));
    EXPECT_FALSE(request.matches(8));
    request.prepared_ready(std::make_shared<NativeModePreparation>());
    ASSERT_TRUE(request.prepared());

    // A newer request never inherits what was prepared for the last one.
    Record refresh = kToggle;
    refresh.sequence = 8;
    refresh.full_refresh = true;
    request.start(refresh);
    // Starting 8 over a live 7 is allowed and needs no drop() first.
    EXPECT_FALSE(request.prepared());
    EXPECT_FALSE(request.matches(7));
}

TEST(ModeResourceRequest, RefusedKeepsTheFlagsDroppedClearsThem) {
    const struct {
        const char* name;
        void (*end)(ModeResourceRequest&);
        bool same_context;
    } rows[] = {
        {"refused by the requester", [](ModeResourceRequest& r) { r.refused(); }, true},
        {"dropped", [](ModeResourceRequest& r) { r.drop(); }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ModeResourceRequest request;
        request.start(kToggle);
        request.prepared_ready(std::make_shared<NativeModePreparation>());
        row.end(request);
        // Both endings stop the request matching. record() stays readable afterwards, and its
        // same_context is what tells a refusal from a drop.
        EXPECT_FALSE(request.pending());
        EXPECT_FALSE(request.matches(7));
        EXPECT_EQ(request.record().same_context, row.same_context);
    }
}

TEST(ModeResourceRequest, TheToggleSettlesAndTheEpochMoves) {
    ModeResourceRequest request;
    request.start(kToggle);
    request.made_for_epoch(9);
    request.same_context_settled();
    // Neither call ends the request; they edit the pending record in place, and its kind stays 2.
    ASSERT_TRUE(request.pending());
    EXPECT_EQ(request.pending()->input_epoch, 9u);
    EXPECT_FALSE(request.pending()->same_context);
    EXPECT_EQ(request.pending()->kind, 2);
}

}  // namespace
}  // namespace Tesselink::Linux
