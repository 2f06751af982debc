/*
 * Applies commit requests through a callback and remembers them, so that a resend is answered from
 * memory. apply_commit looks for a replay, binds a table to the context and generation if needed,
 * checks revision and byte budget, lets classify append the entry, then runs the callback and
 * completes or drops the entry. apply_barrier later acknowledges and releases a completed entry.
 * Entries, request lines and the byte count describe the same requests and have to change
 * together.
 */
#include "commit_ledger.h"

#include <algorithm>
#include <new>
#include <optional>

#include "host/commit_text.h"

namespace Tesselink::Linux {
namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kMaxEntryTextBytes = 65536;
constexpr std::size_t kMaxTableCapacity = 4096;

struct Table {
    Id128 context_id;
    Id128 host_generation;
    std::size_t capacity = 0;
    std::vector<LedgerEntry> entries;
};

// Computed from the stored strings, so adding and releasing a request use the same figure: a
// 200-byte line with a 12-byte text costs 32 + 200 + 12 = 244.
std::uint64_t charge_of(std::string_view line, std::string_view text) {
    return kKeyBytes + std::uint64_t{line.size()} + std::uint64_t{text.size()};
}

// Leaves out request id, revision, replace_before and the form. apply_commit covers those by
// comparing the whole request line as well.
bool same_request(const LedgerEntry& entry, const CommitRequest& request) {
    return entry.context_id == request.context_id &&
           entry.composition_id == request.composition_id &&
           entry.host_generation == request.host_generation && entry.text == request.text;
}

}  // namespace

// The ids are kept beside the table as well as in it, so they still name the latest binding when
// the table could not be allocated.
struct CommitLedger::Impl {
    std::optional<Table> table;
    Id128 context_id;
    Id128 host_generation;
    std::uint64_t last_revision = 0;
    std::uint64_t bytes = 0;
    std::map<std::string, std::string> lines;

    // Without a table the result is a value-initialised iterator, which must go through found()
    // before it is used; found() tests the table first.
    std::vector<LedgerEntry>::iterator find(Id128 commit_id) {
        if (!table) return {};
        return std::find_if(table->entries.begin(), table->entries.end(),
                            [&](const LedgerEntry& e) { return e.commit_id == commit_id; });
    }
    bool found(std::vector<LedgerEntry>::iterator it) const {
        return table && it != table->entries.end();
    }

    // Removes an entry together with its line and its charge, so that entries, lines
    // and bytes never drift apart.
    void release(std::vector<LedgerEntry>::iterator it) {
        // An entry appended by calling classify directly has no line and was never charged, so
        // only the entry itself is removed.
        if (const auto line = lines.find(format_hex128(it->commit_id)); line != lines.end()) {
            // The minimum keeps the unsigned total from wrapping below 0.
            bytes -= std::min(bytes, charge_of(line->second, it->text));
            lines.erase(line);
        }
        table->entries.erase(it);
    }

    // Starts over for a new context or generation. Resetting last_revision matters because the new
    // binding may count its revisions from the start again.
    void bind(Id128 context, Id128 generation) {
        context_id = context;
        host_generation = generation;
        table.reset();
        lines.clear();
        last_revision = 0;
        bytes = 0;
        try {
            Table fresh{context, generation, kCapacity, {}};
            if (fresh.capacity < 1 || fresh.capacity > kMaxTableCapacity) return;
            // Reserving here keeps the vector's own allocation inside the try. classify stops at
            // the capacity, so its push_back does not have to grow the vector.
            fresh.entries.reserve(fresh.capacity);
            table = std::move(fresh);
        } catch (const std::bad_alloc&) {
            // No table: this request is refused and the next one tries again.
        }
    }
};

CommitLedger::CommitLedger() : impl_(std::make_unique<Impl>()) {}
CommitLedger::~CommitLedger() = default;
// A moved-from ledger has no Impl, so it may only be destroyed or assigned to.
CommitLedger::CommitLedger(CommitLedger&&) noexcept = default;
CommitLedger& CommitLedger::operator=(CommitLedger&&) noexcept = default;

LedgerClassification CommitLedger::classify(const CommitRequest& request) {
    Impl& s = *impl_;
    if (request.context_id.is_zero() || request.composition_id.is_zero() ||
        request.host_generation.is_zero() || request.commit_id.is_zero() || request.text.empty() ||
        request.text.size() > kMaxEntryTextBytes) {
        return {LedgerKind::invalid, 0};
    }
    if (!s.table) return {LedgerKind::other_context, 0};
    // The commit id is looked up before the context and generation are compared, so a known id
    // with other contents reports conflicting rather than other_context or other_generation.
    if (const auto it = s.find(request.commit_id); s.found(it)) {
        if (!same_request(*it, request)) return {LedgerKind::conflicting, 0};
        if (it->completed) return {LedgerKind::completed, it->outcome};
        return {LedgerKind::held, 0};
    }
    if (request.context_id != s.table->context_id) return {LedgerKind::other_context, 0};
    if (request.host_generation != s.table->host_generation) {
        return {LedgerKind::other_generation, 0};
    }
    // Completed entries count too, so room returns only when entries are released.
    if (s.table->entries.size() >= s.table->capacity) return {LedgerKind::full, 0};
    s.table->entries.push_back({request.context_id, request.composition_id, request.host_generation,
                                request.commit_id, request.text, 0, false, false});
    return {LedgerKind::accepted, 0};
}

// Completing twice with the same outcome succeeds; a different outcome returns false and the first
// one stays.
bool CommitLedger::complete(Id128 commit_id, std::int32_t outcome) {
    const auto it = impl_->find(commit_id);
    if (!impl_->found(it)) return false;
    if (it->completed) return it->outcome == outcome;
    it->completed = true;
    it->outcome = outcome;
    return true;
}

// A completed entry is left alone, because its stored outcome is what answers a resend.
void CommitLedger::drop_pending(Id128 commit_id) {
    const auto it = impl_->find(commit_id);
    if (impl_->found(it) && !it->completed) impl_->release(it);
}

bool CommitLedger::mark_acknowledged(Id128 commit_id) {
    const auto it = impl_->find(commit_id);
    if (!impl_->found(it) || !it->completed) return false;
    it->acknowledged = true;
    return true;
}

bool CommitLedger::forget_acknowledged(Id128 commit_id) {
    const auto it = impl_->find(commit_id);
    if (!impl_->found(it) || !it->completed || !it->acknowledged) return false;
    impl_->release(it);
    return true;
}

std::int32_t CommitLedger::apply_commit(const CommitRequest& request, Id128 receiver_context,
                                        const CommitCallback& commit) {
    Impl& s = *impl_;
    if (request.context_id.is_zero() || request.composition_id.is_zero() ||
        request.host_generation.is_zero() || request.request_id.is_zero() ||
        request.commit_id.is_zero() || !request.revision.valid() ||
        request.replace_before > kMaxReplaceBefore ||
        !commit_text_valid(request.text, request.large)) {
        return kCommitRefused;
    }
    // The checks above include those for which format_commit_request returns an empty line, so
    // this line is a full one.
    const std::string line = format_commit_request(request);
    const std::string key = format_hex128(request.commit_id);

    // A resend of a request already held answers from the table without applying it
    // again; looking only, so that a resend never adds an entry.
    if (s.table) {
        const auto held = s.lines.find(key);
        const auto it = s.find(request.commit_id);
        // The whole line has to match, so a reused commit id with, say, another revision is not
        // taken for a resend. This runs before the receiver check, so a held request is answered
        // even after the receiver's context has changed.
        if (held != s.lines.end() && held->second == line && s.found(it) &&
            same_request(*it, request)) {
            return it->completed ? it->outcome : kCommitBusy;
        }
    }

    if (request.context_id != receiver_context) return kCommitRefused;
    // A table that could not be allocated earlier also leads here, which is how the next request
    // retries it.
    if (!s.table || s.context_id != receiver_context ||
        s.host_generation != request.host_generation) {
        s.bind(receiver_context, request.host_generation);
        if (!s.table) return kCommitRefused;
    }

    const std::uint64_t charge = charge_of(line, request.text);
    if (const auto held = s.lines.find(key); held != s.lines.end()) {
        if (held->second != line) return kCommitRefused;
    } else {
        // Revisions must rise strictly: after 5 was applied, a new request with 5 or 4 is refused
        // and 6 goes on.
        if (request.revision.value() <= s.last_revision) return kCommitRefused;
        // Written as a subtraction so that it cannot overflow; bytes never exceeds kMaxBytes,
        // because each charge passes this test before it is added.
        if (charge > kMaxBytes - s.bytes) return kCommitRefused;
    }

    // From here the entry exists as held, so each way out below must complete or drop it.
    const LedgerClassification found = classify(request);
    if (found.kind == LedgerKind::completed) return found.outcome;
    if (found.kind != LedgerKind::accepted) return kCommitRefused;

    // Charged only when the line is really inserted, to match the single subtraction in release.
    if (s.lines.emplace(key, line).second) s.bytes += charge;
    bool committed = false;
    try {
        committed = commit(request.text);
    } catch (...) {
        // Holding the entry would answer every resend with "busy" for good; release it
        // as failed so that a resend can apply it.
        drop_pending(request.commit_id);
        return kCommitBusy;
    }
    if (!committed) {
        // last_revision has not moved yet, so the same request can be sent again with its old
        // revision.
        drop_pending(request.commit_id);
        return kCommitRefused;
    }
    // Advanced only after the text went in. It also outlives the entry: once a barrier has
    // released the request, a late resend is refused by the revision check instead of being
    // applied twice.
    s.last_revision = request.revision.value();
    (void)complete(request.commit_id, kCommitApplied);
    return kCommitApplied;
}

// A barrier for another context or generation is refused and does not rebind the table, so it
// cannot wipe what is held.
bool CommitLedger::apply_barrier(const CommitRequest& request) {
    Impl& s = *impl_;
    if (!s.table || request.context_id != s.context_id ||
        request.host_generation != s.host_generation) {
        return false;
    }
    const auto held = s.lines.find(format_hex128(request.commit_id));
    if (held == s.lines.end() || held->second != format_commit_request(request)) return false;
    // Fails for an entry that is not completed, which keeps a barrier from releasing a request
    // whose callback is still running.
    if (!mark_acknowledged(request.commit_id)) return false;
    return forget_acknowledged(request.commit_id);
}

bool CommitLedger::has_table() const {
    return impl_->table.has_value();
}
Id128 CommitLedger::context_id() const {
    return impl_->context_id;
}
Id128 CommitLedger::host_generation() const {
    return impl_->host_generation;
}
std::uint64_t CommitLedger::last_revision() const {
    return impl_->last_revision;
}
std::uint64_t CommitLedger::bytes() const {
    return impl_->bytes;
}
const std::vector<LedgerEntry>& CommitLedger::entries() const {
    // Gives callers a reference that stays valid when there is no table.
    static const std::vector<LedgerEntry> kNone;
    return impl_->table ? impl_->table->entries : kNone;
}
const std::map<std::string, std::string>& CommitLedger::lines() const {
    return impl_->lines;
}

}  // namespace Tesselink::Linux
