#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/hex128.h"
#include "common/native_revision.h"

// The commit exchange with the front end: the host sends a request, the front end
// acknowledges it, the host closes an applied one with a barrier. Texts of 32769 to
// 60000 bytes travel only in the "2" forms.
namespace Tesselink::Linux {

inline constexpr std::u16string_view kCommitRequestPrefix = u"COMMIT_REQUEST:";
inline constexpr std::u16string_view kCommitRequest2Prefix = u"COMMIT_REQUEST2:";
inline constexpr std::u16string_view kCommitAckPrefix = u"COMMIT_ACK:";
inline constexpr std::u16string_view kCommitAck2Prefix = u"COMMIT_ACK2:";
inline constexpr std::u16string_view kCommitBarrierPrefix = u"COMMIT_BARRIER:";
inline constexpr std::u16string_view kCommitBarrier2Prefix = u"COMMIT_BARRIER2:";

// Decoded size limits of the request line a barrier or an acknowledgement carries;
// 80205 is the longest "COMMIT_REQUEST2:" line.
inline constexpr std::size_t kPlainRequestLineBytes = 65536;
inline constexpr std::size_t kLargeRequestLineBytes = 80205;

inline constexpr std::uint32_t kMaxReplaceBefore = 16;

// One commit. On the line the order is context, composition, host generation,
// request id, commit id, revision, Base64 text and, when not 0, replace_before.
struct CommitRequest {
    Id128 context_id;
    Id128 composition_id;
    Id128 host_generation;
    Id128 commit_id;
    std::string text;  // UTF-8
    Id128 request_id;
    NativeRevision revision;
    std::uint32_t replace_before = 0;  // UTF-16 units before the caret to remove first
    bool large = false;                // the "2" form

    friend bool operator==(const CommitRequest&, const CommitRequest&) = default;
};

// The request line as ASCII; empty when replace_before exceeds 16 or the text does
// not suit the form (commit_text_valid). A zero id is written as an empty field.
[[nodiscard]] std::string format_commit_request(const CommitRequest& request);

// A whole "COMMIT_REQUEST:" or "COMMIT_REQUEST2:" line. The plain form tolerates what the
// field readers tolerate; the "2" form is accepted only exactly as
// format_commit_request writes it.
[[nodiscard]] std::optional<CommitRequest> parse_commit_request(std::u16string_view line);

// "COMMIT_BARRIER:" or, for a "COMMIT_REQUEST2:" line, "COMMIT_BARRIER2:", followed by
// the Base64 of the request line's bytes. The request line is not checked.
[[nodiscard]] std::u16string format_commit_barrier(std::string_view request_line);

// The request a barrier line carries; the "2" form must carry a large request in
// canonical Base64, the plain form a plain one.
[[nodiscard]] std::optional<CommitRequest> parse_commit_barrier(std::u16string_view line);

// "COMMIT_ACK:" (or "COMMIT_ACK2:" for a large request), the Base64 of the request
// line, then the applied and counted flags; empty when the request line does not parse.
[[nodiscard]] std::u16string format_commit_ack(std::u16string_view request_line, bool applied,
                                               bool counted);

}  // namespace Tesselink::Linux
