// Arbitrary INI text through the speech preference reader and the three preference
// readers: no crash, and a result that is either ok or names a key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/ini_document.h"
#include "speech/preparation/speech_preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Storage::IniDocument document(text, Storage::IniDocument::Utf8Mode::strict);
    const Linux::Asr::NativeSpeechPreferencesResult result =
        Linux::Asr::read_native_speech_preferences(document);
    // ok and an empty error must go together: a failure that names nothing aborts, and so does a
    // success that names something.
    if (result.ok != result.error.empty()) std::abort();
    // rfind from position 0 can match only at the start, so this tests the prefix.
    if (!result.ok && result.error != "$snapshot" && result.error.rfind("Speech/", 0) != 0)
        std::abort();
    if (result.ok) {
        const auto& p = result.preferences;
        if (p.recognition_mode < 0 || p.recognition_mode > 2) std::abort();
        if (p.delivery_mode != 0 && p.delivery_mode != 1) std::abort();
        if (p.language_index < 0 || p.language_index > 8) std::abort();
    }
    for (const std::string& key : document.keys()) {
        // An Error is an accepted outcome here, while another exception type ends the run. The two
        // readers have separate try blocks so that a throw from the first does not skip the rest.
        // The list reader stands outside them and may not throw at all.
        try {
            (void)Linux::Asr::read_text_preference(document, key);
        } catch (const Linux::Asr::Error&) {
        }
        (void)Linux::Asr::read_list_preference(document, key);
        try {
            (void)Linux::Asr::read_typed_preference(document, key);
        } catch (const Linux::Asr::Error&) {
        }
    }
    return 0;
}
