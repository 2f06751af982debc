/*
 * Prepares skin generations from captured inputs and checks which are refused, with which error,
 * and what the accepted ones hold. A capture brings preferences, optional package bytes, two
 * display identities and an admission; it goes to the preparation call with a resource policy and,
 * optionally, the active generation. The outcome carries a generation or an error text. Retained
 * payload is kept in a ledger keyed by buffer address, which is how a skin shared by two
 * generations is charged once against the pair budget. Within a test the fixture's admission and
 * motion callback serve several preparations, so amounts held and calls counted add up.
 */
#include "skin/prepared_native_skin_generation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/ini_document.h"
#include "common/sha256.h"
#include "skin/builtin_icon_sources.h"
#include "skin/builtin_skin_archive.h"
#include "skin/resource_admission.h"
#include "skin/tests/support/container_writer.h"
#include "skin/tests/support/skin_package.h"

namespace Tesselink::Linux {
namespace {

namespace Fx = Skin::Fixtures;

constexpr char kPackageGuid[] = "0123456789ABCDEF0123456789ABCDEF";

// Writes the same minimal theme under whichever id is given, so a test can offer a well-formed
// package that belongs to another skin.
std::string package_with_guid(const std::string& guid) {
    Fx::ContainerSpec spec;
    spec.resources = Fx::minimal_skin_package(false).resources();
    spec.guid = guid;
    spec.level = 1;
    return Fx::write_container(spec);
}

const std::string& package_bytes() {
    static const std::string bytes = package_with_guid(kPackageGuid);
    return bytes;
}

// A theme whose manifest names a motion resource.
const std::string& motion_theme() {
    static const std::string bytes = [] {
        Fx::ThemeBuilder theme = Fx::minimal_skin_package(false).theme();
        // Both appearances get the file that the manifest names, so light and dark can each be
        // prepared. The content is just a word, which the fixture's motion callback does not look
        // at.
        theme.add("light/resource_012.data", "motion");
        theme.add("dark/resource_012.data", "motion");
        theme.manifest()["motionResource"] = 12;
        return theme.zip();
    }();
    return bytes;
}

std::string skin_guid_ini(std::string_view guid) {
    return "[Skin]\nSkinGUID=" + std::string(guid) + "\n";
}

// Answers valid() truthfully `valid_calls` times, then false: a file that
// stops reading as valid while one preparation is under way.
struct FadingPreferences final : Storage::PreferenceSnapshot {
    FadingPreferences(std::string text, int calls)
        : document(text, Storage::IniUtf8Mode::replace), valid_calls(calls) {}
    // The counter drops with each query. With valid_calls at 1, the first query compares 1 > 0 and
    // answers for the document, and the second compares 0 > 0 and answers false, as do the ones
    // after it.
    bool valid() const override { return valid_calls-- > 0 && document.valid(); }
    const Storage::IniValue* find(std::string_view key) const override {
        return document.find(key);
    }
    std::vector<std::string> keys() const override { return document.keys(); }
    Storage::IniDocument document;
    // Mutable because valid() is const in the interface and still has to count down.
    mutable int valid_calls;
};

// Reports 100 bytes of its own and no referenced images unless a test fills the map. The tests
// look for that 100 in the motion slot of the totals.
struct FixedMotion final : NativeSkinMotionResources {
    std::uint64_t retained_bytes() const override { return bytes; }
    std::map<const void*, std::uint64_t> referenced_resources() const override { return images; }
    std::uint64_t bytes = 100;
    std::map<const void*, std::uint64_t> images;
};

class GenerationTest : public ::testing::Test {
protected:
    // Makes a capture that is accepted as it stands when the id is empty, so a test need spoil
    // only the field it is about. Package bytes are copied when given; otherwise the pointer stays
    // null, which means that nothing was captured.
    NativeSkinCapture capture(std::string_view guid, const std::string* bytes = nullptr,
                              bool dark = false) const {
        NativeSkinCapture made;
        made.preferences = std::make_shared<Storage::IniDocument>(skin_guid_ini(guid),
                                                                  Storage::IniUtf8Mode::replace);
        if (bytes != nullptr) made.package_bytes = std::make_shared<std::string>(*bytes);
        made.dark = dark;
        // Candidate and toolbar share a key but differ in scale and revision, so one cannot pass
        // for the other in a comparison.
        made.candidate = {"output-1", 1.0, 1, 1, 32};
        made.toolbar = {"output-1", 2.0, 5, 1, 32};
        made.stamp = 7;
        made.admission = admission_;
        return made;
    }
    // Passes motion_ along, so motion_calls_ and motion_error_ apply to each preparation made
    // through here.
    NativeSkinGenerationOutcome prepare(
        const NativeSkinCapture& made,
        const std::shared_ptr<const PreparedNativeSkinGeneration>& active = nullptr,
        NativeSkinResourcePolicy policy = kHostSkinResourcePolicy) const {
        return prepare_native_skin_generation(made, policy, active, motion_);
    }
    // For inputs that should succeed. A failure is reported with its error text but does not stop
    // the test, and null is returned, so callers check the result before they use it.
    std::shared_ptr<const PreparedNativeSkinGeneration> prepared(const NativeSkinCapture& made) {
        auto outcome = prepare(made);
        EXPECT_TRUE(outcome.generation) << outcome.error;
        EXPECT_EQ(outcome.error, "");
        return outcome.generation;
    }

    // googletest builds a new fixture object for each test, so amounts held here and the motion
    // call count do not carry over from one test to the next.
    std::shared_ptr<Skin::ResourceAdmission> admission_ =
        std::make_shared<Skin::ResourceAdmission>(1u << 30);
    int motion_calls_ = 0;
    std::string motion_error_;
    NativeSkinMotionPreparation motion_ =
        [this](const Skin::Archive&, std::string_view,
               const std::shared_ptr<Skin::ResourceAdmission>&,
               std::string* error) -> std::shared_ptr<const NativeSkinMotionResources> {
        // Counted before the error check, so a call that fails is counted too.
        ++motion_calls_;
        if (!motion_error_.empty()) {
            *error = motion_error_;
            return nullptr;
        }
        // Each call makes a new object, so equal motion pointers in two generations mean that the
        // motion was reused and not prepared again.
        return std::make_shared<FixedMotion>();
    };
};

TEST(NativeSkinResourcePolicy, Validation) {
    // Held as an unsigned value so that kMax + 1 below is an ordinary number and not a signed
    // overflow.
    constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        NativeSkinResourcePolicy policy;
        bool valid;
    };
    // A policy gives the budget for one generation, the budget for a pair and a deadline. All
    // three must be above 0, and the pair budget must be at least the generation budget and fit in
    // int64: {10, 10, 1} passes, {11, 10, 1} does not.
    const Case cases[] = {
        {"the host's", kHostSkinResourcePolicy, true},
        {"equal budgets", {10, 10, 1}, true},
        {"largest pair", {1, kMax, 1}, true},
        {"pair beyond int64", {1, kMax + 1, 1}, false},
        {"pair below generation", {11, 10, 1}, false},
        {"zero generation", {0, 10, 1}, false},
        {"zero pair", {1, 0, 1}, false},
        {"zero deadline", {1, 1, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.policy.valid(), c.valid);
        if (!c.valid) {
            // Caught by hand because the message matters as well as the type.
            try {
                c.policy.validate();
                ADD_FAILURE() << "no throw";
            } catch (const std::invalid_argument& error) {
                EXPECT_STREQ(error.what(), kSkinPolicyRequired);
            }
        }
    }
}

TEST_F(GenerationTest, AnInvalidPolicyThrowsBeforeAnythingIsRead) {
    // An empty capture has no preferences and would come back with an error text. The exception
    // shows that the policy, with its pair budget of 0, is checked before that.
    EXPECT_THROW((void)prepare(NativeSkinCapture{}, nullptr, {1, 0, 1}), std::invalid_argument);
}

TEST_F(GenerationTest, EveryRefusalInItsOrder) {
    auto other_admission = std::make_shared<Skin::ResourceAdmission>(1u << 30);
    NativeSkinCapture foreign = capture("");
    foreign.admission = other_admission;
    // This generation is charged to another admission. Used as the active one beside a capture
    // that carries the fixture's admission, it makes the two disagree.
    const auto foreign_active = prepared(foreign);
    const auto active = prepared(capture(""));
    ASSERT_TRUE(foreign_active && active);
    // The budget cases are worked out from this sum, so they follow the built-in skin's size. If
    // it were 1000, a budget of 999 is one byte short for a single generation, and 1500 holds
    // either the light or the dark one but not both, which share too little to fit.
    const std::uint64_t one_total = retained_payload_sum(active->retained_payload);

    struct Case {
        const char* name;
        std::function<NativeSkinCapture()> make;
        std::shared_ptr<const PreparedNativeSkinGeneration> active;
        NativeSkinResourcePolicy policy;
        std::string error;  // empty: some builder text
    };
    const std::string wrong_guid = package_with_guid("FEDCBA9876543210FEDCBA9876543210");
    const std::string garbage = "not a skin package";
    // Some cases break a later rule as well, so the error shows which check comes first. The
    // opening case has no preferences, a scale of 0 and a foreign active generation, and the
    // missing preferences are what is reported.
    const Case cases[] = {
        {"no preferences, everything else wrong too",
         [&] {
             auto made = capture("");
             made.preferences.reset();
             made.candidate.scale = 0;
             return made;
         },
         foreign_active, kHostSkinResourcePolicy, kGenerationNoConfiguration},
        {"invalid preferences",
         [&] {
             auto made = capture("");
             // With 0 the first valid() query already fails. The later cases allow 1 and 2 good
             // answers, so they fail at the second and third query and get a different error each
             // time. Another valid() query in the preparation would shift these cases.
             made.preferences = std::make_shared<FadingPreferences>("", 0);
             return made;
         },
         nullptr, kHostSkinResourcePolicy, kGenerationNoConfiguration},
        {"the active generation used another admission",
         [&] {
             auto made = capture("");
             // A revision of 0 is refused on its own, as the next case shows, so the error here
             // proves that the admissions are compared before the identities.
             made.toolbar.revision = 0;
             return made;
         },
         foreign_active, kHostSkinResourcePolicy, kGenerationAdmissionsDiffer},
        {"a toolbar revision of 0",
         [&] {
             auto made = capture("");
             made.toolbar.revision = 0;
             return made;
         },
         nullptr, kHostSkinResourcePolicy, kGenerationInvalidIdentity},
        {"the selection stops reading",
         [&] {
             auto made = capture("");
             made.preferences = std::make_shared<FadingPreferences>("", 1);
             return made;
         },
         nullptr, kHostSkinResourcePolicy, kGenerationNoSelection},
        {"no package bytes", [&] { return capture(kPackageGuid); }, nullptr,
         kHostSkinResourcePolicy, kGenerationPackageSize},
        {"bytes that are no package", [&] { return capture(kPackageGuid, &garbage); }, nullptr,
         kHostSkinResourcePolicy, ""},
        {"a package of another skin", [&] { return capture(kPackageGuid, &wrong_guid); }, nullptr,
         kHostSkinResourcePolicy, kGenerationGuidDisagrees},
        {"motion that fails", [&] { return capture(Fx::kThemeGuid, &motion_theme()); }, nullptr,
         kHostSkinResourcePolicy, "motion broken"},
        {"the preferences stop reading before resolution",
         [&] {
             auto made = capture("");
             made.preferences = std::make_shared<FadingPreferences>("", 2);
             return made;
         },
         nullptr, kHostSkinResourcePolicy, kGenerationNoResolution},
        {"one generation over its budget",
         [&] { return capture(""); },
         nullptr,
         {one_total - 1, one_total - 1, 5000},
         kGenerationOverBudget},
        {"the pair over its budget",
         [&] { return capture("", nullptr, true); },
         active,
         {one_total + one_total / 2, one_total + one_total / 2, 5000},
         kGenerationPairOverBudget},
    };
    // The active generation keeps its share of the admission during the loop, so the level to
    // return to is this one and not 0.
    const std::uint64_t held = admission_->used();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the motion case turns on the callback's failure; for the others it is cleared, so
        // an earlier setting cannot leak into them.
        motion_error_ = c.error == "motion broken" ? c.error : "";
        const auto outcome = prepare(c.make(), c.active, c.policy);
        EXPECT_FALSE(outcome.generation);
        if (c.error.empty()) {
            EXPECT_NE(outcome.error, "");
        } else {
            EXPECT_EQ(outcome.error, c.error);
        }
    }
    // Everything built for a refused generation was given back.
    EXPECT_EQ(admission_->used(), held);
}

TEST_F(GenerationTest, DisplayIdentitiesAreChecked) {
    struct Case {
        const char* name;
        double scale;
        std::uint64_t revision;
        std::uint64_t epoch;
        std::size_t key_bytes;
        bool accepted;
    };
    // Scale runs from 0.5 to 4 with both ends allowed, and the key may have up to 4096 bytes. NaN
    // compares false with any number, so a check written as scale < 0.5 || scale > 4 would let it
    // through; its case guards against that form.
    const Case cases[] = {
        {"scale 0.5", 0.5, 1, 1, 8, true},
        {"scale 4", 4.0, 1, 1, 8, true},
        {"key of 4096 bytes", 1.0, 1, 1, 4096, true},
        {"scale 0.49", 0.49, 1, 1, 8, false},
        {"scale 4.01", 4.01, 1, 1, 8, false},
        {"infinite scale", INFINITY, 1, 1, 8, false},
        {"NaN scale", NAN, 1, 1, 8, false},
        {"revision 0", 1.0, 0, 1, 8, false},
        {"epoch 0", 1.0, 1, 0, 8, false},
        {"key of 4097 bytes", 1.0, 1, 1, 4097, false},
    };
    for (const auto& c : cases) {
        // Each case is tried in either slot while the other keeps its valid identity, so a refusal
        // can come only from the slot under test.
        for (const bool toolbar : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (toolbar ? " (toolbar)" : " (candidate)"));
            NativeSkinCapture made = capture("");
            auto& identity = toolbar ? made.toolbar : made.candidate;
            identity = {std::string(c.key_bytes, 'k'), c.scale, c.revision, c.epoch, 24};
            const auto outcome = prepare(made);
            EXPECT_EQ(outcome.generation != nullptr, c.accepted) << outcome.error;
            if (!c.accepted) {
                EXPECT_EQ(outcome.error, kGenerationInvalidIdentity);
            }
            if (c.accepted && outcome.generation) {
                EXPECT_EQ(identity,
                          (toolbar ? outcome.generation->toolbar : outcome.generation->candidate));
            }
        }
    }
}

TEST_F(GenerationTest, TheSelectionPicksTheSource) {
    // The glass skin's digest is taken over the default digest's text followed by the id, which
    // keeps it apart from the default skin's own.
    const std::string glass_digest =
        skin_sha256_hex(builtin_default_digest() + "builtin.glass.portable");
    struct Case {
        const char* name;
        std::string guid;
        const std::string* bytes;
        std::string digest;
        std::string error;
    };
    // The built-in id is matched without regard to case but as a whole. One more letter makes it a
    // package id, and since no bytes were captured for it, the outcome is the package size error.
    const Case cases[] = {
        {"empty: the default skin", "", nullptr, builtin_default_digest(), ""},
        {"the glass id", "builtin.glass.portable", nullptr, glass_digest, ""},
        {"the glass id in another case", "BUILTIN.Glass.Portable", nullptr, glass_digest, ""},
        {"the glass id and one more letter", "builtin.glass.portablex", nullptr, "",
         kGenerationPackageSize},
        {"a package in lower case", "0123456789abcdef0123456789abcdef", &package_bytes(),
         skin_sha256_hex(package_bytes()), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = prepare(capture(c.guid, c.bytes));
        EXPECT_EQ(outcome.error, c.error);
        ASSERT_EQ(outcome.generation != nullptr, c.error.empty());
        if (!outcome.generation) continue;
        EXPECT_EQ(outcome.generation->skin_digest, c.digest);
        // The 7 is the stamp that capture() sets; it goes into the digest beside the
        // configuration.
        EXPECT_EQ(outcome.generation->configuration_digest,
                  configuration_digest(outcome.generation->configuration, 7));
        // The id is kept as the preferences spell it, so lower case stays lower case even though
        // the comparison ignores case.
        EXPECT_EQ(outcome.generation->configuration.requested_guid, c.guid);
    }
}

TEST_F(GenerationTest, AnExplicitPackageIsResolvedWithItsOwnId) {
    NativeSkinCapture made = capture("builtin.glass.portable", &package_bytes());
    // The preferences name the glass skin, but with this flag the captured bytes are used and the
    // package's own id is recorded as the requested one.
    made.explicit_package = true;
    const auto generation = prepared(made);
    ASSERT_TRUE(generation);
    EXPECT_EQ(generation->skin_digest, skin_sha256_hex(package_bytes()));
    EXPECT_EQ(generation->configuration.requested_guid, kPackageGuid);
}

TEST_F(GenerationTest, PackageSizesAreBoundedBeforeAnyWork) {
    // These are the nearest sizes outside the allowed range, below and above. The filler is no
    // package either, so getting the size error shows that the size is checked before the content
    // is read.
    for (const std::uint64_t size : {std::uint64_t{0}, kMaxCapturedPackageBytes + 1}) {
        SCOPED_TRACE(size);
        const std::string bytes(size, '\0');
        EXPECT_EQ(prepare(capture(kPackageGuid, &bytes)).error, kGenerationPackageSize);
    }
    // The largest capture gets as far as the package reader.
    const std::string largest(kMaxCapturedPackageBytes, '\0');
    const auto outcome = prepare(capture(kPackageGuid, &largest));
    EXPECT_FALSE(outcome.generation);
    EXPECT_NE(outcome.error, kGenerationPackageSize);
    EXPECT_NE(outcome.error, "");
}

TEST_F(GenerationTest, TheSameSkinAndAppearanceIsSharedAndCountedOnce) {
    const auto first = prepared(capture(Fx::kThemeGuid, &motion_theme()));
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->motion);
    EXPECT_EQ(motion_calls_, 1);
    const std::uint64_t total = retained_payload_sum(first->retained_payload);
    EXPECT_EQ(first->retained_payload[3], 100u);

    NativeSkinCapture again = capture(Fx::kThemeGuid, &motion_theme());
    again.candidate.scale = 2.0;
    again.stamp = 8;
    // Both budgets equal one generation's total. That is enough for the pair because the skin and
    // motion are reused and their buffers count once; separate copies would need about twice as
    // much. The new scale and stamp do not prevent the sharing, they only change the configuration
    // digest.
    const auto outcome = prepare(again, first, {total, total, 5000});
    ASSERT_TRUE(outcome.generation) << outcome.error;
    EXPECT_EQ(outcome.generation->skin, first->skin);
    EXPECT_EQ(outcome.generation->motion, first->motion);
    EXPECT_EQ(motion_calls_, 1);
    EXPECT_EQ(outcome.generation->candidate.scale, 2.0);
    EXPECT_NE(outcome.generation->configuration_digest, first->configuration_digest);

    // Only the appearance changed: rebuilt, with motion of its own.
    const auto dark = prepare(capture(Fx::kThemeGuid, &motion_theme(), true), first);
    ASSERT_TRUE(dark.generation) << dark.error;
    EXPECT_NE(dark.generation->skin, first->skin);
    EXPECT_NE(dark.generation->motion, first->motion);
    // The digest covers the package bytes and not the appearance, so light and dark agree on it
    // although each has a skin of its own.
    EXPECT_EQ(dark.generation->skin_digest, first->skin_digest);
    EXPECT_TRUE(dark.generation->dark);
}

TEST_F(GenerationTest, WithoutAMotionPortASkinWithMotionShowsItsStaticImages) {
    // Called directly because the fixture's prepare() passes its motion callback. Having no
    // callback is not an error, unlike a callback that fails: the skin still says it has motion,
    // and the generation simply holds none.
    const auto outcome = prepare_native_skin_generation(capture(Fx::kThemeGuid, &motion_theme()),
                                                        kHostSkinResourcePolicy, nullptr);
    ASSERT_TRUE(outcome.generation) << outcome.error;
    EXPECT_TRUE(outcome.generation->skin->has_motion);
    EXPECT_FALSE(outcome.generation->motion);
    EXPECT_EQ(outcome.generation->retained_payload[3], 0u);
}

TEST_F(GenerationTest, GuidAgreementIgnoresOnlyAsciiCase) {
    EXPECT_TRUE(prepared(capture("0123456789abcdef0123456789ABCDEF", &package_bytes())));
    // Only the last digit differs, E against F, so this is another id and not another spelling.
    const auto outcome = prepare(capture("0123456789ABCDEF0123456789ABCDEE", &package_bytes()));
    EXPECT_EQ(outcome.error, kGenerationGuidDisagrees);
}

TEST_F(GenerationTest, ALedgerExactlyAtTheBudgetIsAccepted) {
    const auto generation = prepared(capture(kPackageGuid, &package_bytes()));
    ASSERT_TRUE(generation);
    const std::uint64_t total = retained_payload_sum(generation->retained_payload);
    EXPECT_GT(generation->retained_payload[0], 0u);
    EXPECT_GT(generation->retained_payload[1], 0u);
    const auto made = capture(kPackageGuid, &package_bytes());
    EXPECT_TRUE(prepare(made, nullptr, {total, total, 1}).generation);
    // The pair budget still equals the total, so this refusal can come only from the budget for
    // one generation, which is a single byte short.
    EXPECT_EQ(prepare(made, nullptr, {total - 1, total, 1}).error, kGenerationOverBudget);
}

TEST(BuiltinDefaultDigest, CoversTheArchiveAndEveryIcon) {
    std::string bytes(builtin_skin_archive());
    const auto icons = builtin_icon_sources();
    EXPECT_EQ(icons.size(), 39u);
    // For each icon the expected text is name, decimal length, colon and source, so an icon ab
    // with source xyz adds ab3:xyz. The length marks where a source ends, which keeps bytes from
    // moving unnoticed between neighbours.
    for (const auto& [name, source] : icons)
        bytes += name + std::to_string(source.size()) + ":" + std::string(source);
    EXPECT_EQ(builtin_default_digest(), sha256_hex(bytes));
    // Equal addresses show that the digest is kept after it is computed and not built again for
    // each call.
    EXPECT_EQ(&builtin_default_digest(), &builtin_default_digest());
}

TEST(RetainedPayload, SharedBuffersCountOnceAndOverflowThrows) {
    PreparedNativeSkin skin;
    auto payload = std::make_shared<std::string>(1000, 'p');
    skin.source.payload = payload;
    auto motion = std::make_shared<FixedMotion>();
    int image = 0;
    motion->images = {{&image, 40}, {payload.get(), 5}};  // the payload is already entered
    const PayloadLedger ledger = collect_retained_payload(skin, motion);
    // The three entries are the payload, the image and the motion object with its own 100 bytes.
    // The motion's second mention of the payload adds none.
    EXPECT_EQ(ledger.size(), 3u);
    // The first entry for an address wins, so the 5 is dropped. The payload counts by capacity and
    // not by length, since the capacity is what the string holds in memory.
    EXPECT_EQ(ledger.at(payload.get()),
              (PayloadEntry{PayloadCategory::container, payload->capacity()}));
    const PayloadTotals totals = total_retained_payload(ledger);
    EXPECT_EQ(totals, (PayloadTotals{payload->capacity(), 40, 0, 100}));
    EXPECT_EQ(total_retained_payload({}), (PayloadTotals{}));

    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    int a = 0, b = 0;
    // Both entries are in one category, where kMax + 1 would wrap round to 0 in 64 bits. The check
    // after this puts the same numbers in two categories, so each one fits and only the grand
    // total overflows, with an error text of its own.
    const PayloadLedger huge{{&a, {PayloadCategory::fonts, kMax}},
                             {&b, {PayloadCategory::fonts, 1}}};
    try {
        (void)total_retained_payload(huge);
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), kPayloadAccountingOverflow);
    }
    try {
        (void)retained_payload_sum({kMax, 1, 0, 0});
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), kPayloadTotalOverflow);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
