#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The correction learning ledger: one JSON document the editor side writes after the
// user corrects recognised text. It is read, validated completely and used to weight
// learned words; a ledger that breaks any rule is halted and weights nothing.
namespace Tesselink::Asr {

class PreparationUnicode;

// The parsed document, strings in the hex form of JsonValues.
using LearningLedger = nlohmann::json;

// Bytes to their SHA-256 in lower-case hexadecimal.
using Sha256Function = std::function<std::string(std::string_view)>;
// (application id, word) to the entry key: 64 lower-case hexadecimal digits.
using LearningKeyFunction = std::function<std::string(std::u16string_view, std::u16string_view)>;

inline constexpr std::size_t kMaxLearningLedgerBytes = 262144;

// SHA-256 of the application id in UTF-8, a NUL byte and the NFC, case-folded word in
// UTF-8; "*" as application stands for every application. Throws
// std::invalid_argument when `sha256` is empty.
[[nodiscard]] std::string learning_key(std::u16string_view application, std::u16string_view word,
                                       const PreparationUnicode& unicode,
                                       const Sha256Function& sha256);

// The stored text as a ledger: empty gives {}; an oversized, unparsable or invalid
// text gives a ledger with "halted" true (the parsed members kept).
[[nodiscard]] LearningLedger load_learning_ledger(std::string_view utf8,
                                                  const LearningKeyFunction& key);

// True as soon as one rule of the ledger format is broken.
[[nodiscard]] bool learning_ledger_invalid(const LearningLedger& ledger,
                                           const LearningKeyFunction& key);

// Halted, no key function, or the word suppressed in the application or under "*".
[[nodiscard]] bool learning_blocked(const LearningLedger& ledger, std::u16string_view word,
                                    std::u16string_view application, std::int64_t now,
                                    const LearningKeyFunction& key);

// The learned weight of a word in an application at `now` (seconds since the epoch);
// 0 when not learned. Confirmed words score above 1000000.
[[nodiscard]] std::int64_t learning_score(const LearningLedger& ledger, std::u16string_view word,
                                          std::u16string_view application, std::int64_t now,
                                          const LearningKeyFunction& key);

// A member name (hex form) that decodes to 64 characters of 0-9 and a-f.
[[nodiscard]] bool is_ledger_key(std::string_view member_name);
// A JSON string of 1 to 64 UTF-8 bytes.
[[nodiscard]] bool is_ledger_word(const nlohmann::json& value);
// The text of a JSON string, empty for anything else.
[[nodiscard]] std::u16string string_value(const nlohmann::json& value);

}  // namespace Tesselink::Asr
