#pragma once

// The JSON document an online round describes itself with: client, account, device,
// recognition parameters and the round's identifier. Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "speech/native_prepared_speech_session.h"

namespace Tesselink::Linux::Asr {

inline constexpr std::string_view kOnlineProduct = "tesselink_input";
inline constexpr std::string_view kPreparationRequiredError =
    "captured online preparation required";
inline constexpr std::string_view kMetadataRequiredError = "captured online metadata required";

struct OnlineRequestDocument {
    std::string text;                // compact UTF-8 JSON, members sorted by name
    bool rewrite_requested = false;  // the session has skills
};

// A version-4 UUID in its 36-character lower-case form from the kernel's random
// source; empty when no random bytes can be had.
[[nodiscard]] std::string random_uuid();

// The strings as a JSON array of UTF-8 strings, in order.
[[nodiscard]] nlohmann::json utf8_string_array(const std::vector<std::u16string>& texts);

// Throws std::invalid_argument with kPreparationRequiredError when the session has no
// snapshot or the UUID is empty, and with kMetadataRequiredError when the device
// description is JSON but no object; a description that is not JSON throws
// nlohmann::json::parse_error, and invalid UTF-8 in a copied string throws
// nlohmann::json::type_error when the document is written.
[[nodiscard]] OnlineRequestDocument online_request_json(const NativePreparedSpeechSession& session,
                                                        std::string uuid,
                                                        std::int64_t timestamp_ms);

}  // namespace Tesselink::Linux::Asr
