#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/hex128.h"
#include "common/key_transaction.h"
#include "host/resend_schedule.h"

namespace Tesselink::Linux {

// A key of the host's own panels handed to the front end, awaiting its acknowledgement.
struct NativePanelKey {
    Id128 context_id;
    Id128 host_generation;
    Id128 panel_key_id;
    std::uint64_t sequence = 0;
    std::uint32_t key = 0;        // keysym
    std::uint32_t modifiers = 0;  // a subset of 0x4d
    std::uint8_t valid = 0;

    friend bool operator==(const NativePanelKey&, const NativePanelKey&) = default;
};

// "NATIVE_PANEL_KEY:<context>:<generation>:<panel key id>:<sequence>:<key>:<modifiers>:1";
// empty unless the record is valid, its ids and sequence non-zero, the key one a panel
// may send and the modifiers within 0x4d.
[[nodiscard]] std::string format_panel_key_line(const NativePanelKey& record);

// A key transaction held back while a panel key waits, and its line.
struct DeferredTransaction {
    KeyTransaction transaction;
    std::u16string line;
};

// The one panel key at a time that the front end must acknowledge: the key, its resend
// schedule (every 80 ms within 0.9 s of the first send) and the one key transaction
// held back meanwhile. Sequences grow for the life of the exchange. Loop thread only.
class PanelKeyExchange {
public:
    using Due = ResendSchedule::Due;

    // The record of the next panel key for the target; it still needs an id.
    [[nodiscard]] NativePanelKey next_record(Id128 context_id, Id128 host_generation,
                                             std::uint32_t key, std::uint32_t modifiers) const;
    // Makes `record` the pending key, first sent at `now_ns`; its line, empty (nothing
    // pending) when the record cannot be sent.
    [[nodiscard]] std::string start(const NativePanelKey& record, std::int64_t now_ns);

    [[nodiscard]] bool pending() const { return pending_; }
    [[nodiscard]] const NativePanelKey& record() const { return record_; }
    [[nodiscard]] bool sequences_exhausted() const;
    [[nodiscard]] std::optional<std::int64_t> next_resend_ns() const;
    [[nodiscard]] Due due(std::int64_t now_ns);

    // Holds the transaction until the acknowledgement; false for a second, different one.
    [[nodiscard]] bool hold(const KeyTransaction& transaction, std::u16string_view line);
    // The front end's acknowledgement: the Base64 of the pending line. False, changing
    // nothing, unless it names the pending key in canonical Base64.
    [[nodiscard]] bool acknowledge(std::u16string_view encoded_line);
    // The transaction held back, once the key was acknowledged.
    [[nodiscard]] std::optional<DeferredTransaction> take_held();

    // Forgets the pending key and the held transaction; the sequence stays.
    void clear();

private:
    NativePanelKey record_;
    bool pending_ = false;
    ResendSchedule resends_;
    std::uint64_t last_sequence_ = 0;
    std::optional<DeferredTransaction> held_;
};

}  // namespace Tesselink::Linux
