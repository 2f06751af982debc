#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "skin/native_skin_configuration.h"
#include "skin/native_skin_motion_seam.h"
#include "skin/native_skin_source_records.h"
#include "skin/prepared_native_skin.h"

namespace Tesselink::Linux {

inline constexpr char kSkinPolicyRequired[] =
    "nonzero bounded skin payload/deadline policy required";
inline constexpr char kGenerationNoConfiguration[] = "configuration capture unavailable";
inline constexpr char kGenerationAdmissionsDiffer[] =
    "active and transition construction admissions differ";
inline constexpr char kGenerationInvalidIdentity[] = "invalid role display identity";
inline constexpr char kGenerationNoSelection[] = "canonical skin selection unavailable";
inline constexpr char kGenerationPackageSize[] = "package capture missing or oversized";
inline constexpr char kGenerationGuidDisagrees[] =
    "captured package GUID disagrees with canonical selection";
inline constexpr char kGenerationNoResolution[] = "package configuration resolution failed";
inline constexpr char kGenerationOverBudget[] = "generation retained payload budget exceeded";
inline constexpr char kGenerationPairOverBudget[] =
    "active plus transition retained payload budget exceeded";
inline constexpr char kPayloadAccountingOverflow[] = "skin payload accounting overflow";
inline constexpr char kPayloadTotalOverflow[] = "skin payload total overflow";

inline constexpr std::uint64_t kMaxCapturedPackageBytes = 134217728;  // 128 MiB
inline constexpr std::size_t kMaxDisplayKeyBytes = 4096;

// The byte budgets and the deadline of skin preparation.
struct NativeSkinResourcePolicy {
    std::uint64_t generation_payload_budget = 0;  // one generation's retained bytes
    std::uint64_t pair_payload_budget = 0;        // active and transition together
    std::uint32_t deadline_ms = 0;                // one capture plus preparation

    // All nonzero, the pair budget at least the generation budget and within
    // a signed 64-bit value.
    [[nodiscard]] bool valid() const;
    // Throws std::invalid_argument (kSkinPolicyRequired) unless valid.
    void validate() const;
};

// The host's policy: 384 MiB per generation, 768 MiB for a pair, 5 s.
inline constexpr NativeSkinResourcePolicy kHostSkinResourcePolicy{0x18000000, 0x30000000, 5000};

enum class PayloadCategory : std::uint8_t { container = 0, bitmaps = 1, fonts = 2, motion = 3 };

struct PayloadEntry {
    PayloadCategory category = PayloadCategory::container;
    std::uint64_t bytes = 0;
    bool operator==(const PayloadEntry&) const = default;
};

// Retained buffers by identity; an identity is entered once, so a buffer
// reachable twice (or from both generations) counts once.
using PayloadLedger = std::map<const void*, PayloadEntry>;
// Container, bitmaps, fonts, motion.
using PayloadTotals = std::array<std::uint64_t, 4>;

// The immutable result of one preparation, shared by handle among the worker,
// the skin controller and the motion host.
struct PreparedNativeSkinGeneration {
    std::shared_ptr<const PreparedNativeSkin> skin;  // never empty
    NativeSkinConfiguration configuration;
    std::string skin_digest;  // the skin's content
    bool dark = false;
    std::string configuration_digest;
    NativeSkinDisplayIdentity candidate;
    NativeSkinDisplayIdentity toolbar;
    PayloadTotals retained_payload{};
    std::shared_ptr<const NativeSkinMotionResources> motion;  // empty without motion
};

// A generation, or an empty handle and the reason.
struct NativeSkinGenerationOutcome {
    std::shared_ptr<const PreparedNativeSkinGeneration> generation;
    std::string error;
};

// One capture turned into a generation, reusing the skin and motion of
// `active` when its digest and appearance are unchanged. Refusals come back
// as an outcome (the texts above, or the builders' own); an invalid policy
// throws std::invalid_argument, and the services' exceptions pass through.
// Preparation worker thread.
[[nodiscard]] NativeSkinGenerationOutcome prepare_native_skin_generation(
    const NativeSkinCapture& capture, const NativeSkinResourcePolicy& policy,
    const std::shared_ptr<const PreparedNativeSkinGeneration>& active,
    const NativeSkinMotionPreparation& motion = no_skin_motion_preparation());

// The built-in default skin's digest: its theme archive and every built-in
// icon. Made once per process; any thread.
[[nodiscard]] const std::string& builtin_default_digest();

// SHA-256 of `bytes` as 64 lower-case hex digits; std::runtime_error
// (kSkinSha256Unavailable) when none can be made.
[[nodiscard]] std::string skin_sha256_hex(std::string_view bytes);

// Everything `skin` and `motion` (may be empty) keep alive, by identity.
[[nodiscard]] PayloadLedger collect_retained_payload(
    const PreparedNativeSkin& skin, const std::shared_ptr<const NativeSkinMotionResources>& motion);

// Per-category sums; std::runtime_error (kPayloadAccountingOverflow) when one
// overflows 64 bits.
[[nodiscard]] PayloadTotals total_retained_payload(const PayloadLedger& ledger);
// The four totals added; std::runtime_error (kPayloadTotalOverflow) on overflow.
[[nodiscard]] std::uint64_t retained_payload_sum(const PayloadTotals& totals);

}  // namespace Tesselink::Linux
