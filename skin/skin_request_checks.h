#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Pure checks over the texts of a skin application request and its receipts.
// Texts are compared code unit by code unit, with no folding; callers
// normalise first. Nothing here allocates or throws.
namespace Tesselink::Linux {

inline constexpr std::u16string_view kBuiltinSkinIds[] = {
    u"builtin.liquidglass.system",
    u"builtin.glass.windows",
    u"builtin.glass.portable",
};

// Consumer slot 0 is the candidate window, slot 1 the toolbar, everywhere in
// the exchange.
inline constexpr std::u16string_view kSkinConsumers[] = {u"candidate", u"toolbar"};

// Exactly `expected_length` units of 0-9 and a-f (upper case refused).
[[nodiscard]] bool is_lower_hex(std::u16string_view text, std::size_t expected_length);

// The empty identifier and the built-in ones carry no hash; any other needs
// at most 128 units, no U+0000 and a 64-digit lower-case SHA-256.
[[nodiscard]] bool valid_skin_identity(std::u16string_view guid, std::u16string_view hash);

// "candidate" or "toolbar".
[[nodiscard]] bool valid_skin_consumer(std::u16string_view name);

// A parsed request seen through views into it.
struct SkinApplicationRequestView {
    double version = 0;
    std::u16string_view nonce;
    std::u16string_view config_sha256;
    std::u16string_view guid;
    std::u16string_view hash;
    bool persisted = false;
    bool persisted_present = false;
    std::int64_t expires_at_ms = 0;  // an unusable value arrives as 0
    std::u16string_view consumer0;
    bool consumer0_is_string = false;
    std::u16string_view consumer1;
    bool consumer1_is_string = false;
    std::uint64_t consumer_count = 0;  // the array's full length

    // Acceptable to the host of configuration `scope` at wall-clock `now_ms`:
    // live now and for at most one more minute.
    [[nodiscard]] bool valid(std::u16string_view scope, std::int64_t now_ms) const;
    // Asks `consumer` to report the skin `guid` (and, with has_hash, `hash`).
    [[nodiscard]] bool targets(std::u16string_view consumer, std::u16string_view guid,
                               bool has_hash, std::u16string_view hash) const;
};

// One consumer's share of a live request.
struct PendingSkinApplicationView {
    std::u16string_view nonce;
    std::u16string_view consumer;
    std::u16string_view guid;
    std::u16string_view hash;
    bool persisted = false;

    // Something to answer: a nonce, "persisted" true and a known consumer.
    [[nodiscard]] bool valid() const;
    // The request still stands (same nonce, still persisted) and the
    // configuration still selects this skin.
    [[nodiscard]] bool confirmed_by(std::u16string_view nonce, bool persisted,
                                    bool preferred_matches) const;
    [[nodiscard]] bool matches_actual(std::u16string_view actual_guid,
                                      std::u16string_view actual_hash) const;
};

// ---- The client's side of the exchange ----

struct SkinApplicationReceiptView {
    double version = 0;
    std::u16string_view nonce;
    std::u16string_view config_sha256;
    std::u16string_view consumer;
    std::u16string_view actual_guid;
    std::u16string_view actual_hash;
    bool success = false;
    bool success_present = false;
};

struct SkinConsumerParameter {
    std::u16string_view name;
    bool set = false;
};

// What a client may ask for: a valid identity, one or two distinct known
// consumers (`consumers` holds at least `consumer_count` records when that is 1
// or 2) and a lifetime of 1 to 60000 ms.
[[nodiscard]] bool valid_request_parameters(std::u16string_view guid, std::u16string_view hash,
                                            const SkinConsumerParameter* consumers,
                                            std::uint64_t consumer_count,
                                            std::uint32_t lifetime_ms);

// How a receipt answers a pending application.
enum SkinReceiptOutcome : std::int32_t {
    kReceiptNotYet = 0,     // no usable receipt for this request and consumer
    kReceiptFailed = 1,     // the surface reports a failure or another skin
    kReceiptConfirmed = 2,  // the surface shows the requested skin
};
[[nodiscard]] std::int32_t receipt_outcome(const PendingSkinApplicationView& pending,
                                           std::u16string_view scope,
                                           const SkinApplicationReceiptView& receipt);

// One or two outcomes, every one confirmed.
[[nodiscard]] bool all_consumers_confirmed(const std::int32_t* outcomes, std::uint64_t count);

}  // namespace Tesselink::Linux
