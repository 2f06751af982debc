#pragma once

// The quick reader of request JSON as the speech program writes it: one flat object
// whose strings hold no escape, whose numbers are plain integers and whose other
// values are true, false or null. It never refuses: a text it cannot vouch for
// gives nothing, and the general reader decides.

#include <optional>
#include <string_view>

#include "speech/stream/stream_codec.h"

namespace Tesselink::Linux::NativeAsr {

// The request `text` holds, exactly as the general reader gives it, or nothing when
// the text is not of the plain form or is not a request. The text holds no unpaired
// surrogate; a leading U+FEFF is allowed, as for the general reader.
[[nodiscard]] std::optional<StreamRequest> read_plain_request(std::u16string_view text);

}  // namespace Tesselink::Linux::NativeAsr
