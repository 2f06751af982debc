#pragma once

// The exchange port through which a speech round reaches the editor side: interaction
// requests become speech stream requests for the client, replies become results.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "speech/interaction/interaction_request.h"
#include "speech/stream/stream_client.h"

namespace Tesselink::Linux::NativeAsr {

// The current context scope; called on the port's calling thread, for begin and
// voice_context requests only.
using ContextScopeSource = std::function<std::u16string()>;

// The port keeps only a weak reference: with the client gone, every request gets the
// default result at once.
[[nodiscard]] Tesselink::Asr::InteractionExchange interaction_exchange(
    std::weak_ptr<Client> client, ContextScopeSource scope_source);

// Empty for the kinds that are not sent (commit_check, voice_context_local, unknown).
[[nodiscard]] std::optional<StreamRequest> to_stream_request(
    const Tesselink::Asr::InteractionRequest& request, std::u16string context_scope);
[[nodiscard]] Tesselink::Asr::InteractionResult make_interaction_result(const StreamReply& reply);

}  // namespace Tesselink::Linux::NativeAsr
