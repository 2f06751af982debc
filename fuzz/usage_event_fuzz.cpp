// Usage event sanitiser: arbitrary event texts with a few platform and arch texts.
// It must never throw for valid platform and arch texts; every accepted record's
// attributes must read back as an object with the stamps, and the event rebuilt from
// them (stamps taken off) must sanitise to the same record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "speech/usage_event.h"

namespace {

using Tesselink::Vemo::sanitize_event;
using Tesselink::Vemo::SanitizedEvent;

struct Stamp {
    std::string_view platform;
    std::string_view arch;
    std::string_view written_arch;
};
constexpr Stamp kStamps[] = {
    {"linux", "x86_64", "x86_64"},
    {"linux", "aarch64", "arm64"},
    {"统信 UOS", "", ""},
    {"p", "arm64", "arm64"},
};

bool same(const SanitizedEvent& a, const SanitizedEvent& b) {
    return a.kind == b.kind && a.name == b.name && a.attributes == b.attributes &&
           a.operation_id == b.operation_id && a.event_date == b.event_date && a.stage == b.stage;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Stamp& stamp = kStamps[data[0] % std::size(kStamps)];
    const std::string_view event(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto record = sanitize_event(event, stamp.platform, stamp.arch);
    if (!record) return 0;

    const auto attributes = nlohmann::json::parse(record->attributes, nullptr, false);
    if (!attributes.is_object() || attributes.value("platform", "") != stamp.platform ||
        attributes.value("arch", "") != stamp.written_arch ||
        !attributes.contains("schema_version"))
        std::abort();
    if (record->kind < 0 || record->kind > 32 || record->name == nullptr) std::abort();

    nlohmann::json given = attributes;
    given.erase("platform");
    given.erase("arch");
    const bool own_version = record->kind == 32 && given["schema_version"] == "2";
    if (!own_version) given.erase("schema_version");
    const nlohmann::json rebuilt = {{"attributes", given}, {"kind", record->kind}};
    const std::string text = rebuilt.dump();
    // Compact writing can lengthen a value ("1e2" becomes "100.0").
    if (text.size() > Tesselink::Vemo::kMaxEventBytes) return 0;
    const auto again = sanitize_event(text, stamp.platform, stamp.arch);
    if (!again || !same(*record, *again)) std::abort();
    return 0;
}
