#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "skin/skin_request_checks.h"

// "request.json", the skin application request an outside client writes into
// the receipts directory, and the helpers both sides of the exchange share.
namespace Tesselink::Linux {

inline constexpr std::size_t kMinRequestBytes = 2;
inline constexpr std::size_t kMaxRequestBytes = 4096;

// The parsed file. Missing or wrongly typed texts read as empty.
struct SkinApplicationRequest {
    double version = 0;
    std::u16string nonce;
    std::u16string config_sha256;
    std::u16string guid;
    std::u16string hash;
    std::optional<bool> persisted;  // set only for a boolean member
    std::int64_t expires_at_ms = 0;
    bool expires_at_ms_valid = false;
    std::array<std::u16string, 2> consumers;  // the first two elements' texts
    std::array<bool, 2> consumer_is_string{};
    std::uint64_t consumer_count = 0;  // the array's full length

    // Views into this record; it must outlive them.
    [[nodiscard]] SkinApplicationRequestView view() const;
};

// A JSON object of 2 to 4096 bytes (a leading byte-order mark dropped) with
// string members "guid" and "hash"; nothing otherwise. The result may still
// fail SkinApplicationRequestView::valid.
[[nodiscard]] std::optional<SkinApplicationRequest> read_skin_application_request(
    std::string_view bytes);

// The "expires_at_ms" string form: ASCII digits with one optional sign, ASCII
// white space around them, read up to the first U+0000; nothing for anything
// else or a value outside 64 bits.
[[nodiscard]] std::optional<std::int64_t> parse_expiry_text(std::u16string_view text);

// The open directory `fd` is `path` itself (no symbolic link), owned by the
// effective user, with permission bits exactly 0700.
[[nodiscard]] bool check_private_directory(int fd, const std::string& path);

// The form requests and receipts compare skin texts in: decoded (invalid
// UTF-8 as U+FFFD, a byte-order mark dropped), trimmed of white space and
// lower-cased in the root locale. Empty when ICU fails.
[[nodiscard]] std::u16string normalise_skin_text(std::string_view utf8);

}  // namespace Tesselink::Linux
