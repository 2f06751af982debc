/*
 * Pins down the small contracts that a skin capture relies on: an ASCII-only case fold, a
 * preferences view that answers two keys itself and forwards the rest to its base snapshot, and
 * the defaults of the capture records. The view tests build a base from INI text, wrap it, and
 * compare values and key order with the base. The capture tests call a minimal implementation
 * through its interface, so the inherited defaults are what runs.
 */
#include "skin/native_skin_source_records.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ini_document.h"

namespace Tesselink::Linux {
namespace {

std::shared_ptr<Storage::PreferenceSnapshot> document(std::string_view text) {
    return std::make_shared<Storage::IniDocument>(text, Storage::IniUtf8Mode::replace);
}

TEST(EqualIgnoringAsciiCase, FoldsOnlyAsciiLetters) {
    struct Case {
        const char* name;
        std::string_view a, b;
        bool want;
    };
    // The negative pairs differ in just the 0x20 bit, as upper and lower case letters do: '@' is
    // 0x40 and '`' is 0x60, and the second bytes of the two umlauts are 0x84 and 0xA4. A fold that
    // set this bit without a range check would wrongly match them.
    const Case cases[] = {
        {"mixed case", "ABCdef", "abcDEF", true},
        {"a with diaeresis in both cases", "\xC3\xA4", "\xC3\x84", false},
        {"different lengths", "abc", "abcd", false},
        {"both empty", "", "", true},
        {"punctuation next to the letter range", "@[", "`{", false},
        {"glass id", "BUILTIN.Glass.Portable", "builtin.glass.portable", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(equal_ignoring_ascii_case(c.a, c.b), c.want);
        EXPECT_EQ(equal_ignoring_ascii_case(c.b, c.a), c.want);
    }
}

TEST(MenuSkinPreferences, AnswersTheSelectionAndPassesEveryOtherKey) {
    const auto base = document("[Skin]\nSkinGUID=AAAA\nCandMaxNum=7\nskinguid=lower\n");
    const auto view = make_menu_skin_preferences(base, "0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(view->valid());
    EXPECT_EQ(view->string_value("Skin/SkinGUID", ""), "0123456789abcdef0123456789abcdef");
    // The fallback 5 differs from the expected 0, so a view that left this key unanswered would
    // fail here.
    EXPECT_EQ(view->int32_value("Skin/StateItemColor", 5), 0);
    EXPECT_EQ(view->int32_value("Skin/CandMaxNum", 0), 7);
    // Keys compare byte for byte: the lower-case spelling is the base's own key.
    EXPECT_EQ(view->find("Skin/skinguid"), base->find("Skin/skinguid"));
    EXPECT_EQ(view->string_value("Skin/skinguid", ""), "lower");
    EXPECT_EQ(view->find("Skin/Absent"), nullptr);
    // The base already has "Skin/SkinGUID": listed once, in the base's place.
    EXPECT_EQ(view->keys(), (std::vector<std::string>{"Skin/CandMaxNum", "Skin/SkinGUID",
                                                      "Skin/skinguid", "Skin/StateItemColor"}));
}

TEST(MenuSkinPreferences, ListsTheAnsweredKeysAfterTheBaseOnesOnlyWhenMissing) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> want;
    };
    // Missing answered keys are appended, not sorted in: with StateItemColor and Z in the base,
    // SkinGUID still comes last although it sorts first.
    const Case cases[] = {
        {"neither key",
         "[Skin]\nCandMaxNum=7\n",
         {"Skin/CandMaxNum", "Skin/SkinGUID", "Skin/StateItemColor"}},
        {"state item colour present",
         "[Skin]\nStateItemColor=12\nZ=1\n",
         {"Skin/StateItemColor", "Skin/Z", "Skin/SkinGUID"}},
        {"both present",
         "[Skin]\nSkinGUID=x\nStateItemColor=12\n",
         {"Skin/SkinGUID", "Skin/StateItemColor"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto view = make_menu_skin_preferences(document(c.text), "");
        EXPECT_EQ(view->keys(), c.want);
        EXPECT_EQ(view->string_value("Skin/SkinGUID", "fallback"), "");
        // The view's 0 also wins where the base text says 12.
        EXPECT_EQ(view->string_value("Skin/StateItemColor", ""), "0");
    }
}

TEST(MenuSkinPreferences, IsInvalidOverAnInvalidBase) {
    const auto invalid = std::make_shared<Storage::Unix::IniSnapshot>(
        "relative.ini", true, Storage::IniUtf8Mode::replace);
    // The view can answer two keys without its base, yet it must still report the base's
    // invalidity.
    const auto view = make_menu_skin_preferences(invalid, "x");
    EXPECT_FALSE(view->valid());
}

// Leaves flush_receipts alone, so calling it runs the inherited default. capture echoes the
// request's candidate and stamp, which lets the test see that both travel through the interface
// unchanged.
class CountingCapture final : public NativeSkinSourceCapture {
public:
    NativeSkinCapture capture(const NativeSkinCaptureRequest& request) override {
        NativeSkinCapture made;
        made.candidate = request.candidate;
        made.stamp = request.stamp;
        return made;
    }
    void wake_owner() override { ++wakes; }
    int wakes = 0;
};

TEST(NativeSkinSourceCapture, FlushReceiptsDoesNothingUnlessOverridden) {
    CountingCapture port;
    NativeSkinSourceCapture& base = port;
    base.flush_receipts();
    base.wake_owner();
    // One wake after both calls shows that the default flush_receipts does not wake the owner.
    EXPECT_EQ(port.wakes, 1);
    NativeSkinCaptureRequest request;
    request.candidate = {"HDMI-1", 2.0, 3, 4, 32};
    request.stamp = 9;
    const NativeSkinCapture capture = base.capture(request);
    EXPECT_EQ(capture.candidate, request.candidate);
    EXPECT_EQ(capture.stamp, 9u);
}

TEST(NativeSkinCapture, DefaultRecordIsEmptyWithUnitScales) {
    const NativeSkinCapture capture;
    EXPECT_EQ(capture.preferences, nullptr);
    EXPECT_EQ(capture.package_bytes, nullptr);
    EXPECT_EQ(capture.admission, nullptr);
    EXPECT_FALSE(capture.dark);
    EXPECT_FALSE(capture.explicit_package);
    EXPECT_EQ(capture.stamp, 0u);
    // Candidate and toolbar share one set of defaults; a scale of 1.0 rather than 0 means an
    // unfilled identity still describes an unscaled output.
    for (const auto* identity : {&capture.candidate, &capture.toolbar}) {
        EXPECT_EQ(identity->scale, 1.0);
        EXPECT_EQ(identity->key, "");
        EXPECT_EQ(identity->revision, 0u);
        EXPECT_EQ(identity->epoch, 0u);
        EXPECT_EQ(identity->depth, 0u);
    }
    const NativeSkinCaptureRequest request;
    EXPECT_EQ(request.candidate.scale, 1.0);
    EXPECT_EQ(request.toolbar.scale, 1.0);
}

}  // namespace
}  // namespace Tesselink::Linux
