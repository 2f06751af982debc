#pragma once

// The frame anchor the presentation composes for each frame. The record itself lives in
// common/, since every intent made on a shown surface carries one.
#include "common/frame_anchor.h"  // IWYU pragma: export
