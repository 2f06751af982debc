#include "display/shell/shell_event_parser.h"

#include <nlohmann/json.hpp>

#include <array>

#include "display/shell/shell_protocol.h"

namespace Tesselink::Linux {
namespace {

constexpr std::array<const char*, 7> kEnvelopeKinds = {
    ShellProtocol::kKindStaged,    ShellProtocol::kKindApplied, ShellProtocol::kKindRetired,
    ShellProtocol::kKindFailed,    ShellProtocol::kKindPointer, ShellProtocol::kKindKey,
    ShellProtocol::kKindClipboard,
};

bool is_envelope_kind(std::string_view kind) {
    for (const char* known : kEnvelopeKinds) {
        if (kind == known) return true;
    }
    return false;
}

}  // namespace

bool is_shell_hex_id(std::string_view text) {
    if (text.size() != 32) return false;
    for (const char c : text) {
        const bool digit =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit) return false;
    }
    return true;
}

bool read_decimal_member(const nlohmann::json& value, const char* key, std::uint64_t& out) {
    const std::string& text = value.at(key).get_ref<const std::string&>();
    if (text.empty() || text.size() > 20 || text.front() == '0') return false;
    std::uint64_t result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (result > (UINT64_MAX - digit) / 10) return false;
        result = result * 10 + digit;
    }
    if (result == 0) return false;
    out = result;
    return true;
}

nlohmann::json parse_shell_json(std::string_view text) {
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, true, false);
}

std::optional<std::uint32_t> shell_role_of(std::string_view name) {
    for (std::uint32_t role = 0; role < std::size(ShellProtocol::kRoleNames); ++role) {
        if (name == ShellProtocol::kRoleNames[role]) return role;
    }
    return std::nullopt;
}

std::optional<ShellEventEnvelope> parse_shell_event(std::size_t length, const char* text) noexcept {
    if (text == nullptr || length > ShellProtocol::kMaxEnvelopeReport) return std::nullopt;
    try {
        const nlohmann::json report = parse_shell_json(std::string_view(text, length));
        if (!report.is_object()) return std::nullopt;
        // The version is an integer: 1.0 is no version.
        const auto version = report.find("v");
        if (version == report.end() || !version->is_number_integer() ||
            version->get<std::int64_t>() != ShellProtocol::kVersion) {
            return std::nullopt;
        }
        ShellEventEnvelope envelope;
        envelope.kind = report.at("kind").get<std::string>();
        envelope.session = report.at("session").get<std::string>();
        envelope.role = report.at("role").get<std::string>();
        if (report.contains("event")) envelope.event = report.at("event").get<std::string>();
        if (!is_shell_hex_id(envelope.session) || !shell_role_of(envelope.role))
            return std::nullopt;
        if (!read_decimal_member(report, "epoch", envelope.epoch) ||
            !read_decimal_member(report, "ticket", envelope.ticket) ||
            !read_decimal_member(report, "generation", envelope.generation) ||
            !read_decimal_member(report, "revision", envelope.revision)) {
            return std::nullopt;
        }
        if (!is_envelope_kind(envelope.kind)) return std::nullopt;
        return envelope;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace Tesselink::Linux
