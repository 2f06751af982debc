#include <gtest/gtest.h>

#include "speech/offline_settings.h"
#include "speech/role_services.h"

namespace Tesselink::Linux::Asr {
namespace {

TEST(OfflineSnapshot, StartsAsAnEmptyRoundThatDeliversByDefault) {
    const OfflineSnapshot snapshot;
    EXPECT_EQ(snapshot.id, 0u);
    EXPECT_EQ(snapshot.phase, OfflinePhase::starting);
    EXPECT_TRUE(snapshot.delivery_flag);
    EXPECT_FALSE(snapshot.offline || snapshot.has_text || snapshot.copy_failed ||
                 snapshot.editor_delivered || snapshot.capture_started);
    EXPECT_EQ(snapshot.level, 0.0f);
}

TEST(OfflinePhase, OnlyFinishedCancelledAndFailedEndARound) {
    struct Case {
        OfflinePhase phase;
        bool terminal;
    };
    const Case cases[] = {
        {OfflinePhase::starting, false},  {OfflinePhase::listening, false},
        {OfflinePhase::completed, false}, {OfflinePhase::finished, true},
        {OfflinePhase::cancelled, true},  {OfflinePhase::failed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.phase));
        EXPECT_EQ(is_terminal(c.phase), c.terminal);
    }
}

TEST(OfflineSettings, DefaultsAsTheRoundExpects) {
    const OfflineSettings settings;
    EXPECT_EQ(settings.language, "zh-Hans");
    EXPECT_TRUE(settings.prepare_for_target);
    EXPECT_FALSE(settings.offline_fallback);
    EXPECT_EQ(settings.delivery_mode, 0);
    EXPECT_FALSE(settings.online_factory);
    EXPECT_FALSE(settings.snapshot);
    EXPECT_EQ(settings.punctuation_mode, 0);
}

TEST(SpeechPresentation, ComparesSnapshotAndStamp) {
    Tesselink::Asr::SpeechPresentation a;
    a.snapshot.id = 3;
    a.stamp = {2, 3};
    auto b = a;
    EXPECT_EQ(a, b);
    b.snapshot.shown_text = u"x";
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
