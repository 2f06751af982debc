#pragma once

#include <cstdint>
#include <memory>

#include "engine/native_mode_resource_source.h"

namespace Tesselink::Linux {

// What the mode services hand back to the runtime: the answers of the mode saves it
// asked for and the mode resources prepared for it. Loop thread only.
class INativeHostModePort {
public:
    virtual ~INativeHostModePort() = default;

    // Save tickets: true when the acknowledgement settled the ticket; with saved false
    // the caller reports the failed save.
    [[nodiscard]] virtual bool acknowledge_trad_input_save(std::uint64_t sequence, bool saved) = 0;
    [[nodiscard]] virtual bool acknowledge_input_mode_save(std::uint64_t sequence, bool saved) = 0;
    [[nodiscard]] virtual bool acknowledge_full_width_save(std::uint64_t sequence, bool saved) = 0;
    [[nodiscard]] virtual bool acknowledge_english_symbols_save(std::uint64_t sequence,
                                                                bool saved) = 0;
    // The preparation answering the request of `sequence`; a stale one is dropped.
    [[nodiscard]] virtual bool apply_mode_preparation(
        std::uint64_t sequence, std::shared_ptr<const NativeModePreparation> prepared) = 0;
    // Asks again for the mode resources of the current mode, as after a change of skin.
    [[nodiscard]] virtual bool refresh_mode_resources() = 0;
};

}  // namespace Tesselink::Linux
