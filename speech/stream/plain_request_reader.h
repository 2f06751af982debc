#pragma once

// The quick readers of request and reply JSON as the two sides write them: one flat
// object whose strings hold no escape, whose numbers are plain integers and whose
// other values are true, false or null. They never refuse: a text they cannot vouch
// for gives nothing, and the general reader decides.

#include <optional>
#include <string_view>

#include "speech/stream/stream_codec.h"

namespace Tesselink::Linux::NativeAsr {

// The request `text` holds, exactly as the general reader gives it, or nothing when
// the text is not of the plain form or is not a request. The text holds no unpaired
// surrogate; a leading U+FEFF is allowed, as for the general reader.
[[nodiscard]] std::optional<StreamRequest> read_plain_request(std::u16string_view text);

// The reply fields of a reply object's text `body` (its byte-order mark already gone,
// no unpaired surrogate), exactly as the general reader gives them; raw_json is left
// as it is, for the caller to fill. Nothing when the text is not of the plain form.
[[nodiscard]] std::optional<StreamReply> read_plain_reply(std::u16string_view body);

}  // namespace Tesselink::Linux::NativeAsr
