#pragma once

#include <string>
#include <vector>

namespace Tesselink::Linux {

// The preview of a panel's own composition.
struct NativePanelComposition {
    std::string preedit;                  // UTF-8
    std::vector<std::string> candidates;  // at most 5, text followed by its comment
    std::string committed;                // text a selection committed

    friend bool operator==(const NativePanelComposition&, const NativePanelComposition&) = default;
};

}  // namespace Tesselink::Linux
