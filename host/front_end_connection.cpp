#include "host/front_end_connection.h"

#include <array>

#include "common/fields.h"
#include "common/number_text.h"

namespace Tesselink::Linux {
namespace {

constexpr std::u16string_view kHelloPrefix = u"NATIVE_HELLO:1:";
constexpr std::u16string_view kReadyPrefix = u"NATIVE_READY:1:";
constexpr std::u16string_view kCapsAckPrefix = u"NATIVE_CAPS_ACK:";

// "NATIVE_HELLO:1:" + the client token, 32 hexadecimal units read as two halves.
constexpr std::size_t kTokenUnits = 32;
constexpr std::size_t kTokenOffset = kHelloPrefix.size();
constexpr std::size_t kTokenHalfUnits = kTokenUnits / 2;
constexpr std::size_t kHelloUnits = kTokenOffset + kTokenUnits;

struct CapabilityName {
    std::u16string_view name;  // as announced, with its trailing ":"
    FrontEndConnection::Capability capability;
    bool acknowledged;
};

constexpr std::array<CapabilityName, 5> kCapabilities = {{
    {u"TYPED_COMMIT_20K:", FrontEndConnection::Capability::typed_commit_20k, true},
    {u"PANEL_KEY_ORDERED_1:", FrontEndConnection::Capability::ordered_panel_keys, true},
    {u"CANDIDATE_MODE_1:", FrontEndConnection::Capability::candidate_mode, false},
    {u"CANDIDATE_LETTERS_1:", FrontEndConnection::Capability::candidate_letters, false},
    {u"CANDIDATE_CORRECTION_1:", FrontEndConnection::Capability::candidate_correction, false},
}};

std::uint8_t bit(FrontEndConnection::Capability capability) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(capability));
}

}  // namespace

std::optional<std::u16string> FrontEndConnection::hello(std::u16string_view line,
                                                        Id128 host_generation,
                                                        Id128 host_instance_id) {
    if (line.size() != kHelloUnits || !line.starts_with(kHelloPrefix)) return std::nullopt;
    const auto high = parse_unsigned_utf16(line.substr(kTokenOffset, kTokenHalfUnits), 16);
    const auto low =
        parse_unsigned_utf16(line.substr(kTokenOffset + kTokenHalfUnits, kTokenHalfUnits), 16);
    if (!high || !low || (*high == 0 && *low == 0)) return std::nullopt;
    token_ = std::u16string(line.substr(kTokenOffset, kTokenUnits));
    std::u16string reply(kReadyPrefix);
    reply += widen(format_hex128(host_generation));
    reply += u':';
    reply += widen(format_hex128(host_instance_id));
    reply += u':';
    reply += token_;
    return reply;
}

std::optional<FrontEndConnection::Announcement> FrontEndConnection::announcement(
    std::u16string_view rest) const {
    for (const auto& known : kCapabilities) {
        if (!rest.starts_with(known.name) || rest.substr(known.name.size()) != token_) continue;
        Announcement announcement{known.capability, {}};
        if (known.acknowledged) {
            announcement.acknowledgement = std::u16string(kCapsAckPrefix);
            announcement.acknowledgement += known.name;
            announcement.acknowledgement += token_;
        }
        return announcement;
    }
    return std::nullopt;
}

void FrontEndConnection::grant(Capability capability) {
    capabilities_ |= bit(capability);
}

bool FrontEndConnection::has(Capability capability) const {
    return (capabilities_ & bit(capability)) != 0;
}

void FrontEndConnection::reset() {
    ready_ = false;
    token_.clear();
    capabilities_ = 0;
}

}  // namespace Tesselink::Linux
