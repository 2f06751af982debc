#pragma once

// The tone recogniser's model folder: "config.json" names the frequency plan
// ("model") and the codebook ("tokens") and lists the languages. Every token of
// tone-coded speech is two simultaneous tones, one of eight low and one of eight
// high frequencies, held for `tone_ms` and followed by `gap_ms` of silence.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tesselink::AsrOffline {

inline constexpr int kToneSampleRate = 16000;
inline constexpr std::size_t kToneGroupSize = 8;
inline constexpr std::size_t kMaxTokens = kToneGroupSize * kToneGroupSize;
inline constexpr std::uint64_t kMaxModelFileBytes = 1 << 20;

// Controls a test puts in "tone-model.json" under "test" to make the recogniser
// slow, failing, refusing or stuck; all off by default.
struct ToneTestControls {
    std::uint32_t load_delay_ms = 0;                  // before the model counts as loaded
    std::optional<std::uint32_t> error_kind;          // reported instead of becoming ready
    std::uint32_t error_detail = 0;                   // carried with error_kind
    std::optional<std::uint64_t> refuse_after_bytes;  // feed refuses beyond this many bytes
    bool run_until_cancelled = false;                 // the final text does not end the run
};

struct TonePlan {
    std::array<int, kToneGroupSize> low_hz{};
    std::array<int, kToneGroupSize> high_hz{};
    int tone_ms = 40;
    int gap_ms = 20;
    ToneTestControls test;
};

// A whole folder as the recogniser uses it.
struct ToneFolder {
    TonePlan plan;
    std::vector<std::u16string> tokens;  // index: low * 8 + high
    std::vector<std::string> languages;  // as "config.json" lists them
};

// "tone-model.json": frequencies strictly rising, 400 to 3400 Hz, every high one
// above every low one and neighbours at least two analysis bins apart; the gap at
// least 10 ms and at most the tone. Nothing on any other text.
[[nodiscard]] std::optional<TonePlan> parse_tone_plan(std::string_view text);

// "tokens.txt": one UTF-8 token a line (a final line break optional), 1 to 64
// tokens, none empty, none longer than 64 bytes. Nothing on anything else.
[[nodiscard]] std::optional<std::vector<std::u16string>> parse_codebook(std::string_view text);

// Reads "config.json", the plan and the codebook it names (paths relative to the
// folder, never leaving it), each file at most 1 MiB. Nothing, with a one-line
// reason in `error`, when any of them is missing or malformed.
[[nodiscard]] std::optional<ToneFolder> read_tone_folder(const std::filesystem::path& folder,
                                                         std::string* error);

// Whether the folder's languages serve `tag`: exact, or by the tag's primary
// subtag ("zh-Hans" is served by "zh" and "zh-Hans").
[[nodiscard]] bool tone_language_supported(const ToneFolder& folder, std::string_view tag);

}  // namespace Tesselink::AsrOffline
