#include "speech/preparation/speech_language.h"

#include <array>

namespace Tesselink::Asr {
namespace {

constexpr std::u16string_view kDefaultLanguage = u"zh-Hans";

// The settings application's language list, in its order.
constexpr std::array<std::u16string_view, 9> kStoredLanguages = {
    u"zh-Hans",         u"en",
    u"zh-Hant-yue",     u"ja",
    u"zh-Hans-Sichuan", u"zh-Hans-Northeast",
    u"zh-Hans-Henan",   u"zh-Hans-Shandong",
    u"zh-Hans-Xian",
};

}  // namespace

const std::vector<std::u16string>& accepted_language_ids() {
    static const std::vector<std::u16string> ids = {
        u"zh-Hans",
        u"en",
        u"zh-Hant-yue",
        u"zh-Hans-Sichuan",
        u"zh-Hans-Hubei",
        u"zh-Hans-Shandong",
        u"zh-Hans-Henan",
        u"ja",
        u"ko",
    };
    return ids;
}

std::u16string speech_language_id(std::int32_t format, std::int32_t stored_index,
                                  const std::optional<std::u16string>& stored_id) {
    if (format > 3) return stored_id ? *stored_id : std::u16string(kDefaultLanguage);
    if (stored_index < 0 || static_cast<std::size_t>(stored_index) >= kStoredLanguages.size()) {
        return std::u16string(kDefaultLanguage);
    }
    return std::u16string(kStoredLanguages[static_cast<std::size_t>(stored_index)]);
}

std::size_t accepted_language_index(std::u16string_view id) {
    const std::vector<std::u16string>& ids = accepted_language_ids();
    for (std::size_t index = 0; index < ids.size(); ++index) {
        if (ids[index] == id) return index;
    }
    return 0;
}

std::int32_t punctuation_mode(std::int32_t stored) {
    return stored == 0 || stored == 1 || stored == 3 || stored == 4 ? stored : 0;
}

bool is_true_text(std::u16string_view text) {
    return text == u"1" || text == u"true";
}

}  // namespace Tesselink::Asr
