#pragma once

#include <cstdint>
#include <string_view>

namespace Tesselink::Linux::Handwriting {

// The delivered model files, as tools/handwriting/hw-model writes them; a test
// recomputes these from the files of the build.
inline constexpr std::uint64_t kFixedModelSize = 6'376'439;
inline constexpr std::string_view kFixedModelSha256 =
    "3fc6b0f9404754b2f81f558f2a5eef962bf6f978ffb1f5ce0798850a4d3271ed";
inline constexpr std::uint64_t kFixedVocabularySize = 83'591;
inline constexpr std::string_view kFixedVocabularySha256 =
    "e9fb770468cf1135ade3d825d33990709f1161692c3e186d988d6858a689a746";

}  // namespace Tesselink::Linux::Handwriting
