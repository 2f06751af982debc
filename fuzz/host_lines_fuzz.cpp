/*
 * Offers one decoded line to four parsers in turn and aborts when an accepted result has a field
 * out of range. A refusal always passes, so the checks say nothing about lines that ought to be
 * accepted.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "host/candidate_anchor.h"
#include "host/candidate_intent.h"
#include "host/key_transaction.h"

// The other lines the front end sends: each parser must hold its own promises.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux;
    const std::u16string line = fuzz_units(data, size);

    if (const auto key = parse_key_transaction(line)) {
        if (key->sequence == 0 || key->context_id.is_zero() || key->host_generation.is_zero() ||
            key->keysym < 0 || key->state < 0 || key->context_text.size() != 32) {
            std::abort();
        }
        const auto length = static_cast<std::int64_t>(key->surrounding_text.size());
        const TextSelection none;
        // A default selection means none and skips the range check. Otherwise both ends lie within
        // 0 to the text length, inclusive; start may be greater than end.
        if (key->selection != none &&
            (key->selection.start < 0 || key->selection.end < 0 || key->selection.start > length ||
             key->selection.end > length)) {
            std::abort();
        }
        // The flag tells empty surrounding text from absent text, so only text without the flag is
        // wrong.
        if (!key->has_surrounding_text && !key->surrounding_text.empty()) std::abort();
    }
    if (const auto anchor = parse_candidate_anchor(line)) {
        const AnchorBody& b = anchor->body;
        // The negated form of the scale test also catches NaN, for which every comparison is
        // false.
        if (anchor->context_id.is_zero() || b.right < b.left || b.bottom < b.top ||
            !(b.scale > 0 && b.scale <= 16) || b.valid != 1 || b.kind < 1 || b.kind > 5 ||
            b.variant < 0 || b.variant > 4 || b.mode < 0 || b.mode > 2) {
            std::abort();
        }
    }
    if (const auto body = parse_legacy_candidate_anchor(line)) {
        if (body->right < body->left || body->bottom < body->top ||
            !(body->scale > 0 && body->scale <= 16) || body->valid != 1) {
            std::abort();
        }
    }
    if (const auto intent = parse_candidate_intent(line)) {
        const auto& w = intent->stamp.words;
        // Words 1 and 2, like words 3 and 4, form a pair in which one may be zero but not both.
        if (w[0] == 0 || !intent->stamp.revision.valid() || (w[1] == 0 && w[2] == 0) ||
            (w[3] == 0 && w[4] == 0) || intent->id.is_zero() || intent->kind > 11 ||
            intent->value < -1 || intent->value > 4095) {
            std::abort();
        }
    }
    return 0;
}
