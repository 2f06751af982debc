#pragma once

// Decoding and validating one scene container: the steps both compile paths run
// around obtaining the media bank. Pure, any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "motion/scene/media_bank.h"
#include "motion/scene/scene_definition.h"

namespace Tesselink::Scene {

inline constexpr std::string_view kSceneMagic("TesselinkScene1\0", 16);
inline constexpr std::size_t kMinSceneContainerBytes = 133;
inline constexpr std::size_t kMaxSceneContainerBytes = 8'388'608;
inline constexpr std::int64_t kMaxPeakPixelBytes = 134'217'728;
inline constexpr std::size_t kMaxStates = 64;
inline constexpr std::size_t kMaxNodes = 512;
inline constexpr std::size_t kMaxKeyframes = 4096;
inline constexpr std::size_t kKeyframeElements = 16;

// Whether the first 128 bytes are `magic` followed by 112 bytes 0xFF.
[[nodiscard]] bool container_header_matches(std::string_view bytes, std::string_view magic);

// The scene document of container `bytes` whose digest must equal the
// reference's "sha256"; null when the container is malformed.
[[nodiscard]] nlohmann::json decode_scene_container(std::string_view bytes,
                                                    const nlohmann::json& reference,
                                                    const Sha256Port& sha256);

// The document's schema, version, timing, size and "holdTracks".
[[nodiscard]] bool document_head_valid(const nlohmann::json& document);

// The states and their nodes against `bank`, then the Definition; empty when a
// check fails or the peak cost is over budget.
[[nodiscard]] std::shared_ptr<const Definition> build_definition(nlohmann::json document,
                                                                 const nlohmann::json& reference,
                                                                 std::shared_ptr<const Bank> bank);

}  // namespace Tesselink::Scene
