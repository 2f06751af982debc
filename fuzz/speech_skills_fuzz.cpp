// Arbitrary bytes as a speech skill catalog: all or nothing, and what is accepted keeps
// every rule of the catalog.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/unicode_space.h"
#include "speech/preparation/speech_skills.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Asr;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto catalog = parse_speech_skill_catalog(text);
    if (!catalog) return 0;
    if (catalog->size() > 128) std::abort();
    for (std::size_t i = 0; i < catalog->size(); ++i) {
        const SpeechSkill& skill = (*catalog)[i];
        if (skill.id.empty() || skill.id.size() > 64 || skill.title.size() > 80) std::abort();
        if (trim_unicode_space(skill.title).empty() || skill.icon.empty() || skill.color.empty())
            std::abort();
        if (skill.result.empty() || skill.result.size() > 20 || skill.tags.size() > 6) std::abort();
        if (skill.id == kTextCleanupSkillId && i != 0) {
            // Only an item of a catalog without "text_cleanup" may carry the id elsewhere.
            for (std::size_t j = 0; j < i; ++j) {
                if ((*catalog)[j].id == skill.id) std::abort();
            }
        }
    }
    return 0;
}
