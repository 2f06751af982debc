/*
 * Turns one capture of preferences, package bytes and display identities into an immutable
 * generation, or into a refusal text. Cheap checks come first, then the choice of source and its
 * digest; digest and appearance decide whether the active skin is reused or a new one is built
 * through a snapshot. Motion, configuration and byte accounting follow. The accounting keys
 * retained buffers by address in a ledger, which is measured against the budgets first for the new
 * generation alone and then together with the active one.
 */
#include "skin/prepared_native_skin_generation.h"

#include <glib.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "common/utf8.h"
#include "skin/builtin_icon_sources.h"
#include "skin/builtin_skin_archive.h"
#include "skin/drawing_scale_range.h"
#include "skin/native_bitmaps.h"
#include "skin/native_skin_fonts.h"
#include "skin/prepared_skin.h"
#include "skin/skin_snapshot.h"
#include "skin/skin_text_decoders.h"

namespace Tesselink::Linux {
namespace {

constexpr std::int32_t kDefaultSkinNumber = 0;
constexpr std::int32_t kGlassPortableNumber = 3;

// Finiteness is tested before the range, so a NaN or infinite scale never reaches
// drawing_scale_usable.
bool valid_identity(const NativeSkinDisplayIdentity& identity) {
    return identity.key.size() <= kMaxDisplayKeyBytes && std::isfinite(identity.scale) &&
           drawing_scale_usable(identity.scale) && identity.revision != 0 && identity.epoch != 0;
}

NativeSkinGenerationOutcome refuse(std::string error) {
    return {nullptr, std::move(error)};
}

void enter(PayloadLedger& ledger, const void* identity, PayloadCategory category,
           std::uint64_t bytes) {
    // emplace keeps the first entry: an address met again changes neither category nor size, so
    // the order of the calls in collect_retained_payload decides which category a shared buffer
    // falls under.
    if (identity != nullptr) ledger.emplace(identity, PayloadEntry{category, bytes});
}

void enter_bitmaps(PayloadLedger& ledger, const std::shared_ptr<NativeBitmaps>& bitmaps) {
    if (!bitmaps) return;
    for (const auto& [image, bytes] : bitmaps->pixel_buffers())
        enter(ledger, image, PayloadCategory::bitmaps, bytes);
}

void enter_fonts(PayloadLedger& ledger, const std::shared_ptr<NativeSkinFonts>& fonts) {
    if (fonts) enter(ledger, fonts.get(), PayloadCategory::fonts, fonts->byte_size());
}

// Layouts built in skin/prepared_skin.cpp hold the same fonts handle as the skin itself; keying by
// address keeps that from being counted again for each layout.
void enter_block(PayloadLedger& ledger, const UI::CandidateLayoutSkin& block) {
    enter_bitmaps(ledger, block.images);
    enter_fonts(ledger, block.fonts);
    if (block.appearance) enter_fonts(ledger, block.appearance->fonts);
}

std::uint64_t checked_add(std::uint64_t a, std::uint64_t b, const char* message) {
    // Compares against the room left, since a + b would already have wrapped. With a two below the
    // maximum, b = 2 passes and b = 3 throws.
    if (b > std::numeric_limits<std::uint64_t>::max() - a) throw std::runtime_error(message);
    return a + b;
}

}  // namespace

bool NativeSkinResourcePolicy::valid() const {
    return generation_payload_budget != 0 && pair_payload_budget != 0 && deadline_ms != 0 &&
           pair_payload_budget >= generation_payload_budget &&
           pair_payload_budget <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

void NativeSkinResourcePolicy::validate() const {
    if (!valid()) throw std::invalid_argument(kSkinPolicyRequired);
}

// GLib's digest rather than common's: it runs at full speed in every build,
// and packages reach 128 MiB.
std::string skin_sha256_hex(std::string_view bytes) {
    gchar* digest = g_compute_checksum_for_data(
        G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    if (digest == nullptr) throw std::runtime_error(kSkinSha256Unavailable);
    std::string text(digest);
    g_free(digest);
    return text;
}

const std::string& builtin_default_digest() {
    // A function-local static is initialised once even when several threads call first; later
    // calls only return the string.
    static const std::string digest = [] {
        std::string bytes(builtin_skin_archive());
        for (const auto& [name, source] : builtin_icon_sources()) {
            // Name, length and ':' mark where each icon starts and ends, so that bytes moved from
            // one icon to its neighbour change the digest. An icon "a" of three bytes "xyz" adds
            // "a3:xyz".
            bytes += name;
            bytes += std::to_string(source.size());
            bytes += ':';
            bytes += source;
        }
        return skin_sha256_hex(bytes);
    }();
    return digest;
}

PayloadLedger collect_retained_payload(
    const PreparedNativeSkin& skin,
    const std::shared_ptr<const NativeSkinMotionResources>& motion) {
    PayloadLedger ledger;
    if (skin.source.payload) {
        // Capacity, not size: the ledger measures the memory held, including the unused tail of
        // the string's allocation.
        enter(ledger, skin.source.payload.get(), PayloadCategory::container,
              skin.source.payload->capacity());
    }
    enter_block(ledger, skin.horizontal);
    enter_block(ledger, skin.vertical);
    for (const auto& block : skin.split_layouts) {
        if (block) enter_block(ledger, *block);
    }
    enter_bitmaps(ledger, skin.images);
    enter_fonts(ledger, skin.fonts);
    enter_bitmaps(ledger, skin.builtin_icons);
    enter_bitmaps(ledger, skin.cloud_icon_images);
    // Images that motion refers to and the skin already holds are in the ledger by now and add
    // nothing; the motion object is entered under its own address.
    if (motion) {
        for (const auto& [image, bytes] : motion->referenced_resources())
            enter(ledger, image, PayloadCategory::bitmaps, bytes);
        enter(ledger, motion.get(), PayloadCategory::motion, motion->retained_bytes());
    }
    return ledger;
}

PayloadTotals total_retained_payload(const PayloadLedger& ledger) {
    PayloadTotals totals{};
    for (const auto& [identity, entry] : ledger) {
        // The enumerators 0 to 3 of PayloadCategory are the indices of PayloadTotals, so a new
        // category needs a wider array and another term in retained_payload_sum.
        auto& total = totals[static_cast<std::size_t>(entry.category)];
        total = checked_add(total, entry.bytes, kPayloadAccountingOverflow);
    }
    return totals;
}

std::uint64_t retained_payload_sum(const PayloadTotals& totals) {
    std::uint64_t sum = checked_add(totals[1], totals[0], kPayloadTotalOverflow);
    sum = checked_add(sum, totals[2], kPayloadTotalOverflow);
    return checked_add(sum, totals[3], kPayloadTotalOverflow);
}

NativeSkinGenerationOutcome prepare_native_skin_generation(
    const NativeSkinCapture& capture, const NativeSkinResourcePolicy& policy,
    const std::shared_ptr<const PreparedNativeSkinGeneration>& active,
    const NativeSkinMotionPreparation& motion_preparation) {
    policy.validate();
    if (!capture.preferences || !capture.preferences->valid())
        return refuse(kGenerationNoConfiguration);
    // Admissions are compared by handle: the active skin must carry the very one this capture
    // brings, since both generations may share its buffers.
    if (active && (!active->skin || active->skin->admission != capture.admission))
        return refuse(kGenerationAdmissionsDiffer);
    if (!valid_identity(capture.candidate) || !valid_identity(capture.toolbar))
        return refuse(kGenerationInvalidIdentity);
    // No value refuses the capture, while an empty string is a real selection and means the
    // built-in default below.
    const std::optional<std::u16string> canonical = preferred_skin_guid(*capture.preferences);
    if (!canonical) return refuse(kGenerationNoSelection);
    const std::string canonical8 = Storage::encode_utf8(*canonical);

    enum class Source { package, builtin_default, glass_portable };
    Source source = Source::package;
    // An explicit package stays a package whatever the preferences select.
    if (!capture.explicit_package) {
        if (equal_ignoring_ascii_case(canonical8, kBuiltinGlassPortableId))
            source = Source::glass_portable;
        else if (canonical8.empty())
            source = Source::builtin_default;
    }

    std::string skin_digest;
    switch (source) {
        case Source::package:
            // The size is bounded before the hash runs over the bytes; exactly 128 MiB still
            // passes.
            if (!capture.package_bytes || capture.package_bytes->empty() ||
                capture.package_bytes->size() > kMaxCapturedPackageBytes)
                return refuse(kGenerationPackageSize);
            skin_digest = skin_sha256_hex(*capture.package_bytes);
            break;
        case Source::builtin_default:
            skin_digest = builtin_default_digest();
            break;
        case Source::glass_portable:
            // Hashing the default's digest together with the id gives this variant a digest of its
            // own; with the same one, switching between the two would wrongly reuse the active
            // skin.
            skin_digest = skin_sha256_hex(builtin_default_digest() + kBuiltinGlassPortableId);
            break;
    }

    std::string error;
    std::shared_ptr<const PreparedNativeSkin> skin;
    // The digest covers content only, so the same package in light and in dark has one digest but
    // needs two builds.
    const bool reused =
        active && active->skin_digest == skin_digest && active->dark == capture.dark;
    if (reused) {
        skin = active->skin;
    } else {
        const SkinTextDecoders decoders = make_text_decoders();
        SkinSnapshotSource snapshot_source =
            source == Source::package
                ? SkinSnapshotSource{std::shared_ptr<const std::string>(capture.package_bytes)}
                : SkinSnapshotSource{source == Source::glass_portable ? kGlassPortableNumber
                                                                      : kDefaultSkinNumber};
        auto admission = capture.admission;
        auto snapshot = make_skin_snapshot(snapshot_source, capture.dark, &error, decoders,
                                           std::move(admission));
        if (!snapshot) return refuse(std::move(error));
        skin = make_prepared_skin(std::move(snapshot), decoders, &error, capture.admission);
        if (!skin) return refuse(std::move(error));
    }

    // The package's GUID is read from the prepared skin, so this check has to follow the build. It
    // also applies to a reused skin, but not to an explicit package.
    if (source == Source::package && !capture.explicit_package &&
        !equal_ignoring_ascii_case(skin->source.guid, canonical8))
        return refuse(kGenerationGuidDisagrees);

    std::shared_ptr<const NativeSkinMotionResources> motion;
    if (skin->has_motion) {
        // An empty motion is taken over as well: a reused skin that had none is not prepared for
        // motion again.
        if (reused) {
            motion = active->motion;
        } else if (motion_preparation) {
            // The text tells two empty results apart: without one the generation goes on with no
            // motion, with one it is refused. Anything left over from earlier steps must therefore
            // be cleared first.
            error.clear();
            motion = motion_preparation(skin->source, skin_digest, capture.admission, &error);
            if (!motion && !error.empty()) return refuse(std::move(error));
        }
    }

    std::optional<std::string_view> override_guid;
    // The view points into the skin's own string, which the local handle keeps alive during the
    // call.
    if (capture.explicit_package) override_guid = skin->source.guid;
    std::optional<NativeSkinConfiguration> configuration =
        resolve_native_skin_configuration(*skin, *capture.preferences, override_guid);
    if (!configuration) return refuse(kGenerationNoResolution);

    auto generation = std::make_shared<PreparedNativeSkinGeneration>();
    generation->skin = skin;
    // The digest must be taken before the next line moves the configuration away.
    generation->configuration_digest = configuration_digest(*configuration, capture.stamp);
    generation->configuration = std::move(*configuration);
    generation->skin_digest = std::move(skin_digest);
    generation->dark = capture.dark;
    generation->candidate = capture.candidate;
    generation->toolbar = capture.toolbar;
    generation->motion = motion;

    PayloadLedger ledger = collect_retained_payload(*skin, motion);
    generation->retained_payload = total_retained_payload(ledger);
    if (retained_payload_sum(generation->retained_payload) > policy.generation_payload_budget)
        return refuse(kGenerationOverBudget);
    if (active) {
        // insert skips addresses already present, so a reused skin adds nothing. Two generations
        // of 300 MiB that share 100 MiB make a pair of 500 MiB.
        for (auto& entry : collect_retained_payload(*active->skin, active->motion))
            ledger.insert(entry);
    }
    if (retained_payload_sum(total_retained_payload(ledger)) > policy.pair_payload_budget)
        return refuse(kGenerationPairOverBudget);
    return {std::move(generation), {}};
}

}  // namespace Tesselink::Linux
