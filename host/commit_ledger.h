#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/hex128.h"
#include "host/commit_request.h"

namespace Tesselink::Linux {

// One commit the ledger holds, from its arrival until its barrier.
struct LedgerEntry {
    Id128 context_id;
    Id128 composition_id;
    Id128 host_generation;
    Id128 commit_id;
    std::string text;
    std::int32_t outcome = 0;
    bool completed = false;
    bool acknowledged = false;

    friend bool operator==(const LedgerEntry&, const LedgerEntry&) = default;
};

// What classify() found for a request.
enum class LedgerKind : std::int32_t {
    accepted = 0,          // appended as a new entry
    held = 1,              // the same request is held and not completed
    completed = 2,         // the same request is completed; see the stored outcome
    invalid = 3,           // a zero id, or a text outside 1..65536 bytes
    other_context = 4,     // another input context than the table's (or no table)
    other_generation = 5,  // another host generation than the table's
    conflicting = 6,       // the same commit id with a different request
    full = 7,              // the table holds its capacity
};

struct LedgerClassification {
    LedgerKind kind = LedgerKind::invalid;
    std::int32_t outcome = 0;  // the stored outcome for LedgerKind::completed
};

// Results of CommitLedger::apply_commit.
inline constexpr std::int32_t kCommitApplied = 0;  // applied now, or a replay of an applied one
inline constexpr std::int32_t kCommitRefused = 1;  // refused or not applied; may be sent again
inline constexpr std::int32_t kCommitBusy = 2;     // still being applied, or the callback threw

// The receiving end of the commit exchange, one per connection: applies each request
// exactly once (a resent request is not applied again, an older one never overtakes a
// newer one) and holds an applied request until its barrier releases it. A new input
// context or host generation forgets everything. Not thread-safe: one thread owns it.
class CommitLedger {
public:
    // Requests held per binding, and the bytes charged for them (32 for the key plus
    // the request line plus the text, per request).
    static constexpr std::size_t kCapacity = 256;
    static constexpr std::uint64_t kMaxBytes = 19634176;

    // Inserts the UTF-8 text; false when it could not. Called on the owner's thread
    // from within apply_commit; it may throw.
    using CommitCallback = std::function<bool(std::string_view text)>;

    CommitLedger();
    ~CommitLedger();
    CommitLedger(CommitLedger&&) noexcept;
    CommitLedger& operator=(CommitLedger&&) noexcept;

    // Applies `request` through `commit` once; `receiver_context` is the receiver's
    // input context. A callback that throws releases the request, so a resend applies
    // it afresh.
    [[nodiscard]] std::int32_t apply_commit(const CommitRequest& request, Id128 receiver_context,
                                            const CommitCallback& commit);
    // Releases the request a barrier carries (parse_commit_barrier); false unless it is
    // held, completed and its line is exactly the one applied.
    [[nodiscard]] bool apply_barrier(const CommitRequest& request);

    // The table operations apply_commit is built from. classify appends a request it
    // accepts as a held entry; the removing operations also release the entry's line
    // and its charge.
    [[nodiscard]] LedgerClassification classify(const CommitRequest& request);
    [[nodiscard]] bool complete(Id128 commit_id, std::int32_t outcome);
    void drop_pending(Id128 commit_id);
    [[nodiscard]] bool mark_acknowledged(Id128 commit_id);
    [[nodiscard]] bool forget_acknowledged(Id128 commit_id);

    [[nodiscard]] bool has_table() const;
    [[nodiscard]] Id128 context_id() const;
    [[nodiscard]] Id128 host_generation() const;
    [[nodiscard]] std::uint64_t last_revision() const;
    [[nodiscard]] std::uint64_t bytes() const;
    // In arrival order; empty without a table.
    [[nodiscard]] const std::vector<LedgerEntry>& entries() const;
    // Request lines held, by the commit id in format_hex128 form.
    [[nodiscard]] const std::map<std::string, std::string>& lines() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux
