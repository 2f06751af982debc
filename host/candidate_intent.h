#pragma once

#include <optional>
#include <string_view>

#include "common/host_intent.h"

namespace Tesselink::Linux {

// "CANDIDATE_INTENT:1:<session>:<context id>:<host generation>:<revision>:<composition id>:
// <kind>:<value>", the whole line: an intent on a candidate the front end shows itself.
// Ids must be written canonically (32 lower-case digits); kind 0..11; value -1 or
// 0..4095; the text stays empty. The session, context, generation and revision become
// the intent's stamp and the composition id its id, so that the bridge accepts the line
// once per composition and snapshot; the stamp is checked against the bridge later.
[[nodiscard]] std::optional<Input::HostIntent> parse_candidate_intent(std::u16string_view line);

}  // namespace Tesselink::Linux
