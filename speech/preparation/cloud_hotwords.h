#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "speech/preparation/hotword_groups.h"

// Cloud hotwords: the account's per-application words from the stored reply of the
// cloud hotwords service, and the hotword groups they give the target application.
namespace Tesselink::Asr {

class PreparationUnicode;

enum class CloudHotwordStatus : std::int32_t {
    ok = 0,
    reply_failed = 1,  // a reply status other than 200, or the transport failed
    not_json = 2,
    bad_err_code = 3,
    service_error = 4,
    bad_data = 5,
    bad_entry = 6,
    bad_hotword = 7,
};

struct CloudHotwordEntry {
    std::u16string appName;
    std::u16string type;
    std::vector<std::u16string> hotwords;

    bool operator==(const CloudHotwordEntry&) const = default;
};

struct CloudHotwordReply {
    CloudHotwordStatus status = CloudHotwordStatus::reply_failed;
    double err_code = 0;
    std::u16string err_msg;                  // with service_error only
    std::vector<CloudHotwordEntry> entries;  // with ok only
    std::uint64_t word_count = 0;            // with ok only
};

// The first failure wins; nothing but the status is kept on failure.
[[nodiscard]] CloudHotwordReply parse_cloud_hotword_reply(std::size_t body_size, const char* body,
                                                          std::int32_t reply_status,
                                                          bool transport_failed);
// The same reading of a reply already parsed into the hex form (anything but an
// object is not_json).
[[nodiscard]] CloudHotwordReply read_cloud_hotword_reply(const nlohmann::json& document);

// NFKC, trimmed and case-folded, with a trailing ".exe" or ".app" removed.
[[nodiscard]] std::u16string application_key(std::u16string_view text,
                                             const PreparationUnicode& unicode);

// One enabled, provided group for each entry whose application matches the target's
// name, program file name or its last dotted part.
[[nodiscard]] std::vector<HotwordGroup> application_hotword_groups(
    const std::vector<CloudHotwordEntry>& entries, std::u16string_view application_id,
    std::u16string_view application_name, const PreparationUnicode& unicode);

}  // namespace Tesselink::Asr
