#pragma once

#include "host/lease_record.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Single-instance ownership of TesselinkHost: one owner per user and per
// executable path, held through the lock file "<lease file>.owner" in the
// runtime directory, and the lease file that publishes who the owner is.
namespace Tesselink::Linux::HostLifecycle {

// The result of reading a lease file.
struct LeaseRead {
    enum class Status {
        valid = 0,     // `record` holds the record
        missing = 1,   // no lease file
        unusable = 2,  // unreadable, not a regular file, too large, malformed or invalid
    };
    Status status = Status::unusable;
    std::optional<LeaseRecord> record;
    // Identity of the file read; filled once it was open as a regular file of
    // at most 65536 bytes.
    dev_t device = 0;
    ino_t inode = 0;
};

// What Owner::inspect concluded about an installation's lease.
struct LeaseInspection {
    enum class State {
        keep_away = 0,  // held by somebody, or could not be judged
        accepted = 1,   // a live, healthy owner that the caller accepted
        free = 2,       // nobody owns it
    };
    State state = State::keep_away;
    LeaseReason reason = LeaseReason::unusable;
    std::optional<LeaseRecord> record;  // whenever a valid record was read
};

// Result of asking an owner's engine-host health endpoint for its generation.
struct OwnerProbe {
    bool answered = false;  // the owner gave exactly the expected reply
    Id128 generation;       // the generation it reported; zero unless answered
};

// The single-instance ownership of this process, shared by main and the health
// endpoint; the last holder's release gives the owner lock up (removing its
// file). The lease file itself is never removed here. Every member may be
// called from any thread, one at a time per file.
class Owner {
public:
    ~Owner();
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    [[nodiscard]] const std::string& lease_path() const;

    // Replaces the lease file with `record` through a temporary file beside it
    // (mode 0600), fsync and rename. False for an invalid record or any failed
    // step; the previous file then stays and no temporary file remains.
    [[nodiscard]] bool publish(const LeaseRecord& record) const;

    // Reads this owner's lease file; never fails loudly.
    [[nodiscard]] LeaseRead read() const;

    // True when `executable` leads to this owner's lease path.
    [[nodiscard]] bool matches(std::u16string_view executable) const;

    // Judges the lease for `uid` and `executable`: reads and checks it, looks
    // at the recorded process, probes its health endpoint (up to 2 s) and, for
    // a healthy owner, asks `accept`. Removes the lease of an owner that died.
    [[nodiscard]] LeaseInspection inspect(std::uint64_t uid, std::u16string_view executable,
                                          const std::function<bool()>& accept) const;

    // Removes the lease file `read` came from when its record matches, its
    // process is gone, its endpoint refuses connections (checked for up to
    // 2 s), nobody holds the owner lock and the file is still the one read.
    // True when it was removed.
    [[nodiscard]] bool remove_stale(const LeaseRead& read, std::uint64_t uid,
                                    std::u16string_view executable) const;
    // The same after reading the lease itself; false for another installation.
    [[nodiscard]] bool remove_stale(std::uint64_t uid, std::u16string_view executable) const;

private:
    friend std::shared_ptr<Owner> acquire();
    friend std::shared_ptr<Owner> lease_of(std::u16string_view executable);
    Owner();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Takes the ownership for this process's executable in the runtime directory.
// Empty when the runtime directory is unusable, the own executable path cannot
// be read, or a live owner holds the lock. Prints nothing.
[[nodiscard]] std::shared_ptr<Owner> acquire();

// Why acquire() refused: the holder of this executable's ownership, its pid and
// what makes it count as alive, for one line of a message.
[[nodiscard]] std::string ownership_holder();

// The lease of `executable`'s installation in this user's runtime directory,
// without taking the ownership: for inspecting, probing and clearing it from
// another process. Empty when the runtime directory or the path is unusable.
[[nodiscard]] std::shared_ptr<Owner> lease_of(std::u16string_view executable);

// The lease path "<directory>/linux-host-<24 hex digits>.lease" of an
// executable: the digits come from the SHA-256 of its normalised path. Empty
// when the path cannot be normalised or the directory is empty or holds NUL.
[[nodiscard]] std::string lease_path_for(std::u16string_view executable,
                                         std::string_view directory);

// The canonical path when it exists, else the lexically normal absolute path
// without trailing "/". Empty for an empty path or one holding NUL.
[[nodiscard]] std::string normalized_path(std::u16string_view path);

// The target of /proc/self/exe; empty when unknown.
[[nodiscard]] std::string own_executable_path();

// 24 hex digits of the SHA-256 of the normalised directory holding
// `executable`: the runtime id a prober expects of that installation.
[[nodiscard]] std::string runtime_id_for(std::u16string_view executable);

// Asks the engine-host endpoint named in `record` for its generation with the
// record's challenge, accepting only a peer with the record's uid and pid and
// the reply for `expected_runtime_id`. Blocks for at most `timeout_ms`.
[[nodiscard]] OwnerProbe probe_owner(const LeaseRecord& record,
                                     std::string_view expected_runtime_id, std::int32_t timeout_ms);

// The generation in an engine-host ready reply: exactly `expected_prefix`, 32
// hexadecimal digits and a final LF. None for anything else.
[[nodiscard]] std::optional<Id128> parse_engine_host_reply(std::string_view reply,
                                                           std::string_view expected_prefix);

}  // namespace Tesselink::Linux::HostLifecycle
