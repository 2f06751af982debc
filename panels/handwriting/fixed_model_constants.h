#pragma once

#include <cstdint>
#include <string_view>

namespace Tesselink::Linux::Handwriting {

// The delivered model files, as tools/handwriting/hw-model writes them; a test
// recomputes these from the files of the build.
inline constexpr std::uint64_t kFixedModelSize = 6'376'439;
inline constexpr std::string_view kFixedModelSha256 =
    "14f63aafc68ba0402907dccdc9d780c8eb80bdddf466cdd50f54b4a06dd19e2c";
inline constexpr std::uint64_t kFixedVocabularySize = 83'591;
inline constexpr std::string_view kFixedVocabularySha256 =
    "e9fb770468cf1135ade3d825d33990709f1161692c3e186d988d6858a689a746";

}  // namespace Tesselink::Linux::Handwriting
