#pragma once

// The preview record is filled by the skin code below this folder, so it lives
// there; the menu code reaches it under its usual name.
#include "skin/menu_preview.h"
