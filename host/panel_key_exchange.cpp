#include "host/panel_key_exchange.h"

#include <limits>

#include "common/base64.h"
#include "common/keysyms.h"

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kPanelKeyPrefix = "NATIVE_PANEL_KEY:";
constexpr std::size_t kPanelKeyLineBytes = 1024;
constexpr std::uint32_t kPanelModifiers = 0x4d;  // Shift, Control, Mod1, Mod4

bool sendable_key(std::uint32_t key) {
    using namespace Keys;
    return (key >= 0x20 && key <= 0x7e) || key == kBackSpace || key == kTab || key == kReturn ||
           key == kHome || key == kLeft || key == kUp || key == kRight || key == kDown ||
           key == kEnd || key == kDelete;
}

}  // namespace

std::string format_panel_key_line(const NativePanelKey& record) {
    if (record.valid != 1 || record.context_id.is_zero() || record.host_generation.is_zero() ||
        record.panel_key_id.is_zero() || record.sequence == 0) {
        return {};
    }
    if (!sendable_key(record.key) || (record.modifiers & ~kPanelModifiers) != 0) return {};
    std::string line(kPanelKeyPrefix);
    line += format_hex128(record.context_id);
    line += ':';
    line += format_hex128(record.host_generation);
    line += ':';
    line += format_hex128(record.panel_key_id);
    line += ':';
    line += std::to_string(record.sequence);
    line += ':';
    line += std::to_string(record.key);
    line += ':';
    line += std::to_string(record.modifiers);
    line += ":1";
    return line;
}

NativePanelKey PanelKeyExchange::next_record(Id128 context_id, Id128 host_generation,
                                             std::uint32_t key, std::uint32_t modifiers) const {
    NativePanelKey record;
    record.context_id = context_id;
    record.host_generation = host_generation;
    record.sequence = last_sequence_ + 1;
    record.key = key;
    record.modifiers = modifiers;
    record.valid = 1;
    return record;
}

std::string PanelKeyExchange::start(const NativePanelKey& record, std::int64_t now_ns) {
    std::string line = format_panel_key_line(record);
    // A pending key that is never sent would only hold up the keys after it.
    if (line.empty()) return line;
    last_sequence_ = record.sequence;
    record_ = record;
    pending_ = true;
    resends_.start(now_ns);
    return line;
}

bool PanelKeyExchange::sequences_exhausted() const {
    return last_sequence_ == std::numeric_limits<std::uint64_t>::max();
}

std::optional<std::int64_t> PanelKeyExchange::next_resend_ns() const {
    if (!pending_) return std::nullopt;
    return resends_.next_ns();
}

PanelKeyExchange::Due PanelKeyExchange::due(std::int64_t now_ns) {
    if (!pending_) return Due::none;
    return resends_.due(now_ns);
}

bool PanelKeyExchange::hold(const KeyTransaction& transaction, std::u16string_view line) {
    if (!held_) {
        held_ = DeferredTransaction{transaction, std::u16string(line)};
        return true;
    }
    return held_->line == line;
}

bool PanelKeyExchange::acknowledge(std::u16string_view encoded_line) {
    if (!pending_) return false;
    const auto bytes = base64_decode(encoded_line, kPanelKeyLineBytes);
    if (!bytes || *bytes != format_panel_key_line(record_)) return false;
    const std::string canonical = base64_encode(*bytes);
    if (std::u16string(canonical.begin(), canonical.end()) != encoded_line) return false;
    pending_ = false;
    return true;
}

std::optional<DeferredTransaction> PanelKeyExchange::take_held() {
    std::optional<DeferredTransaction> held = std::move(held_);
    held_.reset();
    return held;
}

void PanelKeyExchange::clear() {
    pending_ = false;
    held_.reset();
}

}  // namespace Tesselink::Linux
