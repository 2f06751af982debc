#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The recognition language the user chose and two small speech preference values.
namespace Tesselink::Asr {

// The nine accepted language ids in index order ("zh-Hans", "en", "zh-Hant-yue",
// "zh-Hans-Sichuan", "zh-Hans-Hubei", "zh-Hans-Shandong", "zh-Hans-Henan", "ja", "ko");
// the index is the language index everywhere else. Built once, never changed.
[[nodiscard]] const std::vector<std::u16string>& accepted_language_ids();

// The requested language: above format 3 the stored id (or "zh-Hans" when there is
// none), else the settings application's choice at `stored_index` ("zh-Hans" outside
// 0..8). The result may be no accepted id; accepted_language_index decides.
[[nodiscard]] std::u16string speech_language_id(std::int32_t format, std::int32_t stored_index,
                                                const std::optional<std::u16string>& stored_id);

// The index of `id` among the accepted ids, compared exactly; 0 when it is none of them.
[[nodiscard]] std::size_t accepted_language_index(std::u16string_view id);

// The stored punctuation mode: 0, 1, 3 and 4 stay, anything else is 0.
[[nodiscard]] std::int32_t punctuation_mode(std::int32_t stored);

// True for exactly "1" and "true".
[[nodiscard]] bool is_true_text(std::u16string_view text);

}  // namespace Tesselink::Asr
