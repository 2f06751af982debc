#pragma once

#include "speech/offline/capture_queue_core.h"
#include "speech/offline/queue_traits.h"

namespace Tesselink::Linux::Asr {

// The offline session's capture queue, compiled once in offline_capture_queue.cpp.
using OfflineCaptureQueue = Tesselink::Asr::CaptureQueueCore<QueueTraits>;

}  // namespace Tesselink::Linux::Asr

extern template class Tesselink::Asr::CaptureQueueCore<Tesselink::Linux::Asr::QueueTraits>;
