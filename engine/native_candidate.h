#pragma once

// The candidate record lives with the dictionary records: the daily-phrase merge
// below the engine fills it too.
#include "dictionary/native_candidate.h"
