// Arbitrary bytes as a learning ledger: loading, validation and scoring never fail, a
// halted ledger scores nothing and scores stay within their range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json_values.h"
#include "common/sha256.h"
#include "speech/preparation/learning_ledger.h"
#include "speech/preparation/speech_unicode.h"

// Each history entry is scored by the word and app it carries; the name it is filed under plays no
// part.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Asr;
    static const Tesselink::Linux::Asr::PreparationUnicode unicode;
    // The lambda captures nothing: unicode has static storage, so both are built once and serve
    // every later input.
    static const LearningKeyFunction key = [](std::u16string_view app, std::u16string_view word) {
        return learning_key(app, word, unicode, [](std::string_view bytes) {
            return Tesselink::Linux::sha256_hex(bytes);
        });
    };
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const LearningLedger ledger = load_learning_ledger(text, key);
    if (!ledger.is_object()) std::abort();
    const auto halted = ledger.find(JsonValues::key("halted"));
    const bool is_halted = halted != ledger.end() && halted->is_boolean() && halted->get<bool>();
    // Only a boolean true counts as halted, so a ledger whose halted member is the number 1 must
    // still pass validation. Empty text is exempt from this check.
    if (!text.empty() && !is_halted && learning_ledger_invalid(ledger, key)) std::abort();
    const auto history = ledger.find(JsonValues::key("history"));
    if (history == ledger.end() || !history->is_object()) return 0;
    for (const auto& [name, entry] : history->items()) {
        // value() throws on anything but an object, so other entries hand string_value a null, as
        // does an object without the member.
        const std::u16string word =
            string_value(entry.is_object() ? entry.value(JsonValues::key("word"), nlohmann::json())
                                           : nlohmann::json());
        const std::u16string app =
            string_value(entry.is_object() ? entry.value(JsonValues::key("app"), nlohmann::json())
                                           : nlohmann::json());
        // The times take in both ends of the non-negative range, where arithmetic on now is most
        // likely to overflow.
        for (const std::int64_t now : {std::int64_t{0}, std::int64_t{1700000000}, INT64_MAX}) {
            const std::int64_t score = learning_score(ledger, word, app, now, key);
            // Both bounds are allowed: 1030100 passes and 1030101 aborts.
            if (score < 0 || score > 1030100 || (is_halted && score != 0)) std::abort();
        }
    }
    return 0;
}
