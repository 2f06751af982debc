#pragma once

#include "common/hex128.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The ownership lease record: who the running host is and how to reach its
// engine-host health endpoint. The text form is the lease file in the runtime
// directory; other processes of the user read it.
namespace Tesselink::Linux::HostLifecycle {

inline constexpr std::string_view kLeaseHeader = "TESSELINK_LINUX_HOST_LEASE_V1";
inline constexpr std::u16string_view kHostIdentity = u"TesselinkHost";

// Why a lease is or is not usable; also the codes of LeaseRecord::check and
// LeaseRecord::liveness, which use the same numbers.
enum class LeaseReason : int {
    ok = 0,                // matches / alive / answered the probe and was accepted
    no_lease = 1,          // no lease file
    unusable = 2,          // invalid record, or the file changed after it was read
    other_user = 3,        // recorded for, or running as, another user
    other_identity = 4,    // not a TesselinkHost record
    other_executable = 5,  // another installation, or the pid runs another program
    check_failed = 6,      // pid out of range, or the process check failed
    process_gone = 7,      // the recorded process no longer exists
    unhealthy = 8,         // alive but failed the health probe, or was not accepted
};

struct LeaseRecord {
    std::uint32_t protocol = 1;
    std::uint64_t uid = 0;
    std::int64_t pid = 0;
    std::u16string identity;
    std::u16string runtime;   // the owner's executable path
    std::u16string endpoint;  // engine-host health endpoint name
    std::string challenge;    // bytes a prober sends to that endpoint
    Id128 generation;

    // Protocol 1, pid of 1 or more, identity of 1..128 units, runtime of
    // 1..4096, endpoint of 1..256 (none holding CR or LF), challenge of 1..192
    // bytes without CR or LF, and a non-zero generation.
    [[nodiscard]] bool valid() const;

    // Compares the record with what the caller expects, in this order: valid
    // (else unusable), uid, identity, then the normalised executable path.
    [[nodiscard]] LeaseReason check(std::uint64_t expected_uid, std::u16string_view executable,
                                    std::u16string_view expected_identity) const;

    // Whether the recorded process still runs, as the given user, the recorded
    // executable: ok, unusable, other_user, other_executable, check_failed or
    // process_gone. Reads /proc; never signals anything.
    [[nodiscard]] LeaseReason liveness(std::uint64_t expected_uid) const;

    // Sends `signal` to the recorded process through a pidfd, only when it is
    // alive, ours and not the caller itself, and waits up to one second for it
    // to end. True when it ended within that second.
    [[nodiscard]] bool terminate(int signal) const;

    friend bool operator==(const LeaseRecord&, const LeaseRecord&) = default;
};

// The lease file text of `record`, nine LF-ended lines. Challenge bytes are
// widened one unit each, so a byte of 128 or more is written as two UTF-8 bytes.
[[nodiscard]] std::u16string lease_text(const LeaseRecord& record);

// Reads the bytes of a lease file. CR bytes are ignored, lines are trimmed and
// empty ones skipped, unknown keys ignored, a repeated key overrides. None
// when the header is wrong, a known key's value breaks its rule, or the
// resulting record is not valid.
[[nodiscard]] std::optional<LeaseRecord> parse_lease_text(std::string_view bytes);

}  // namespace Tesselink::Linux::HostLifecycle
