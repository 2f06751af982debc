/*
 * Parses fuzzed text as a shuangpin scheme and aborts if the result contradicts itself or does not
 * survive being written and parsed again. The written form groups entries, so the second result is
 * compared with the first one rearranged by gathered(). An accepted scheme is then used to decode
 * the start of the same input as keys, with the results dropped.
 */
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/phrase_scheme.h"
#include "engine/shuangpin_scheme_text.h"

namespace {

using Tesselink::input_engine::ShuangpinEntry;

constexpr std::array<std::string_view, 12> kZeroInitialSyllables = {
    "a", "ai", "an", "ang", "ao", "e", "ei", "en", "eng", "er", "o", "ou"};

int section_of(const ShuangpinEntry& entry) {
    // Kinds 2 and 3 share a section, so their codes for one text are gathered together.
    return entry.kind >= 2 ? 2 : entry.kind;
}

// The writer's order: sections in turn, each text's codes at its first place.
std::vector<ShuangpinEntry> gathered(const std::vector<ShuangpinEntry>& entries) {
    std::vector<ShuangpinEntry> out;
    for (int section = 0; section < 3; ++section) {
        std::vector<bool> used(entries.size(), false);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (used[i] || section_of(entries[i]) != section) continue;
            // Pulls later codes of the same text forward: within a section, texts a, b, a come out
            // as a, a, b. Codes of one text keep their order.
            for (std::size_t j = i; j < entries.size(); ++j) {
                if (!used[j] && section_of(entries[j]) == section &&
                    entries[j].text == entries[i].text) {
                    out.push_back(entries[j]);
                    used[j] = true;
                }
            }
        }
    }
    return out;
}

// A zero-initial syllable written without a code counts as defined but leaves
// no entry, so such a scheme cannot be written back.
bool every_syllable_has_an_entry(const std::vector<ShuangpinEntry>& entries) {
    for (std::string_view syllable : kZeroInitialSyllables) {
        bool found = false;
        for (const auto& entry : entries)
            found = found || (entry.kind >= 2 && entry.text == syllable);
        if (!found) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::input_engine;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ShuangpinScheme scheme = parse_shuangpin_scheme(text);
    // Success and an empty message must go together, so a refusal has to give its reason.
    if (scheme.ok != scheme.message.empty()) std::abort();
    if (!scheme.ok) return 0;

    for (const auto& entry : scheme.entries) {
        if (entry.code.empty() || entry.code.size() > 2 || entry.kind < 0 || entry.kind > 3) {
            std::abort();
        }
    }
    // Without this condition the second parse could fail for a scheme the first one rightly
    // accepted.
    if (every_syllable_has_an_entry(scheme.entries)) {
        const ShuangpinScheme again = parse_shuangpin_scheme(format_shuangpin_scheme(scheme));
        if (!again.ok || again.name != scheme.name || again.guide_mode != scheme.guide_mode ||
            again.entries != gathered(scheme.entries)) {
            std::abort();
        }
    }

    // Runs for each accepted scheme, even one that cannot be written back. Taking a prefix from
    // position 0 also works for text shorter than 8 or 16 bytes.
    const PhraseScheme phrases = phrase_scheme_of(10, scheme.entries);
    (void)decode_shuangpin_keys(phrases, text.substr(0, 8));
    (void)decode_separated_shuangpin_keys(phrases, text.substr(0, 16));
    return 0;
}
