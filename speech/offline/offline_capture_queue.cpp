/*
 * Provides the one instantiation that the header's extern template declaration refers to.
 */
#include "speech/offline/offline_capture_queue.h"

template class Tesselink::Asr::CaptureQueueCore<Tesselink::Linux::Asr::QueueTraits>;
