/*
 * Decides by plain comparison whether a skin request may be made, is acceptable and has been
 * carried out. valid_skin_identity and valid_skin_consumer serve both the client's
 * valid_request_parameters and the host's valid(), so both ends apply the same identity and
 * consumer rules. On the client's side receipt_outcome grades one receipt at a time and
 * all_consumers_confirmed combines the grades. Clock and scope come in as arguments, and no state
 * is kept.
 */
#include "skin/skin_request_checks.h"

#include <algorithm>

namespace Tesselink::Linux {
namespace {

constexpr std::size_t kMaxGuidUnits = 128;
constexpr std::size_t kHashDigits = 64;
constexpr std::size_t kNonceDigits = 32;
constexpr std::int64_t kMaxRequestLifetimeMs = 60000;

bool is_builtin(std::u16string_view guid) {
    return std::find(std::begin(kBuiltinSkinIds), std::end(kBuiltinSkinIds), guid) !=
           std::end(kBuiltinSkinIds);
}

bool has_one_or_two(std::uint64_t count) {
    return count == 1 || count == 2;
}

}  // namespace

bool is_lower_hex(std::u16string_view text, std::size_t expected_length) {
    if (text.size() != expected_length) return false;
    return std::all_of(text.begin(), text.end(), [](char16_t unit) {
        return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f');
    });
}

bool valid_skin_identity(std::u16string_view guid, std::u16string_view hash) {
    if (guid.empty() || is_builtin(guid)) return hash.empty();
    return guid.size() <= kMaxGuidUnits && guid.find(u'\0') == std::u16string_view::npos &&
           is_lower_hex(hash, kHashDigits);
}

bool valid_skin_consumer(std::u16string_view name) {
    return name == kSkinConsumers[0] || name == kSkinConsumers[1];
}

bool SkinApplicationRequestView::valid(std::u16string_view scope, std::int64_t now_ms) const {
    if (!(version == 1.0)) return false;
    if (!is_lower_hex(nonce, kNonceDigits)) return false;
    if (config_sha256 != scope) return false;
    if (!valid_skin_identity(guid, hash)) return false;
    // Only the presence of the flag matters here; a request with "persisted" false passes, and
    // PendingSkinApplicationView::valid is what demands true.
    if (!persisted_present) return false;
    // Written so that no difference can overflow: now < expiry <= now + 60000.
    if (!(now_ms < expires_at_ms)) return false;
    // The expiry is known to be later by now, so the unsigned difference is exact even across
    // zero. With now 1000, an expiry of 61000 differs by 60000 and passes, while 61001 is refused.
    if (static_cast<std::uint64_t>(expires_at_ms) - static_cast<std::uint64_t>(now_ms) >
        static_cast<std::uint64_t>(kMaxRequestLifetimeMs)) {
        return false;
    }
    // Only two slots are held, so a longer list must be refused here or its extra entries would go
    // unchecked.
    if (!has_one_or_two(consumer_count)) return false;
    if (!consumer0_is_string || !valid_skin_consumer(consumer0)) return false;
    if (consumer_count == 2) {
        if (!consumer1_is_string || !valid_skin_consumer(consumer1)) return false;
        if (consumer1 == consumer0) return false;
    }
    return true;
}

bool SkinApplicationRequestView::targets(std::u16string_view consumer, std::u16string_view guid_,
                                         bool has_hash, std::u16string_view hash_) const {
    if (!valid_skin_consumer(consumer)) return false;
    if (guid != guid_) return false;
    if (has_hash && hash != hash_) return false;
    if (!has_one_or_two(consumer_count)) return false;
    // Slot 1 counts only when the list has two entries, so leftover text in it cannot match.
    return consumer == consumer0 || (consumer_count == 2 && consumer == consumer1);
}

bool PendingSkinApplicationView::valid() const {
    return !nonce.empty() && persisted && valid_skin_consumer(consumer);
}

bool PendingSkinApplicationView::confirmed_by(std::u16string_view nonce_, bool persisted_,
                                              bool preferred_matches) const {
    // valid() refuses an empty nonce first; otherwise two empty nonces would compare equal and
    // could confirm a request that does not exist.
    if (!valid() || nonce != nonce_) return false;
    return persisted_ && preferred_matches;
}

bool PendingSkinApplicationView::matches_actual(std::u16string_view actual_guid,
                                                std::u16string_view actual_hash) const {
    return guid == actual_guid && hash == actual_hash;
}

bool valid_request_parameters(std::u16string_view guid, std::u16string_view hash,
                              const SkinConsumerParameter* consumers, std::uint64_t consumer_count,
                              std::uint32_t lifetime_ms) {
    if (!valid_skin_identity(guid, hash)) return false;
    // Must precede the loop: it limits the index to 0 and 1 and rules out a null array.
    if (!has_one_or_two(consumer_count) || consumers == nullptr) return false;
    for (std::uint64_t i = 0; i < consumer_count; ++i) {
        if (!consumers[i].set || !valid_skin_consumer(consumers[i].name)) return false;
    }
    if (consumer_count == 2 && consumers[0].name == consumers[1].name) return false;
    return lifetime_ms >= 1 && lifetime_ms <= kMaxRequestLifetimeMs;
}

std::int32_t receipt_outcome(const PendingSkinApplicationView& pending, std::u16string_view scope,
                             const SkinApplicationReceiptView& receipt) {
    // A receipt for another request, scope or consumer says nothing about this one, so the answer
    // stays open instead of becoming a failure.
    if (!(receipt.version == 1.0) || receipt.nonce != pending.nonce ||
        receipt.config_sha256 != scope || receipt.consumer != pending.consumer ||
        !receipt.success_present) {
        return kReceiptNotYet;
    }
    if (!receipt.success) return kReceiptFailed;
    return pending.matches_actual(receipt.actual_guid, receipt.actual_hash) ? kReceiptConfirmed
                                                                            : kReceiptFailed;
}

bool all_consumers_confirmed(const std::int32_t* outcomes, std::uint64_t count) {
    if (!has_one_or_two(count) || outcomes == nullptr) return false;
    // The count is tested first, so outcomes[1] is not read when there is only one.
    return outcomes[0] == kReceiptConfirmed && (count == 1 || outcomes[1] == kReceiptConfirmed);
}

}  // namespace Tesselink::Linux
