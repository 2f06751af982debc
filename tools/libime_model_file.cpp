/*
 * Turns the bytes of a trigram trie into flat vectors. Each block's start is computed from the
 * sizes of the blocks before it, and its extent is checked against the file before it is read. One
 * quantity is not stored: how many pointer bits sit inside a pair record, so candidate splits are
 * tried until the pointers come out consistent. Pairs and their triples are then walked together,
 * and the words' texts are read last. Failures go through fail, which drops the partly filled
 * model.
 */
#include "tools/libime_model_file.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/zyengine/dict_file.h"

namespace Tesselink::Tools {
namespace {

constexpr std::string_view kMagic = "mmap lm http://kheafield.com/code format version 5\n";
constexpr std::uint64_t kParameters = 0x58, kCounts = 0x6c, kVocabulary = 0x88;
constexpr std::uint32_t kQuantisedArrayTrie = 5;
// Bit-packed arrays end with room for one unaligned 64-bit read past their last
// record; the array of pair pointers starts after seven such bytes.
constexpr std::uint64_t kReadPadding = 8;
constexpr std::uint64_t kOffsetsPadding = 7;

// Borrows the bytes, so they must outlive the reader. Only has() checks bounds; u64, f32 and bits
// read unconditionally and rely on an earlier has().
class Reader {
public:
    Reader(const std::uint8_t* data, std::uint64_t size) : data_(data), size_(size) {}

    [[nodiscard]] bool has(std::uint64_t at, std::uint64_t length) const {
        // Subtracting after the first test avoids the overflow that at + length could have: with
        // size 100, at 96 and length 8, 8 <= 4 fails.
        return at <= size_ && length <= size_ - at;
    }
    [[nodiscard]] std::uint64_t u64(std::uint64_t at) const {
        std::uint64_t v = 0;
        // memcpy because fields need not be aligned: the counts start at 0x6c, which is not a
        // multiple of 8.
        std::memcpy(&v, data_ + at, 8);
        return v;
    }
    [[nodiscard]] float f32(std::uint64_t at) const {
        float v = 0;
        std::memcpy(&v, data_ + at, 4);
        return v;
    }
    // bits (at most 57) starting bit_offset bits after byte base; the caller
    // has checked that eight bytes from the first one are inside the file.
    [[nodiscard]] std::uint64_t bits(std::uint64_t base, std::uint64_t bit_offset,
                                     unsigned count) const {
        // With base 10 and bit_offset 13 the bit is 93: the read starts at byte 11 and shifts by
        // 5. A shift of up to 7 leaves 57 usable bits, hence the limit. A count of 0 gives 0,
        // which a split without inline bits relies on.
        const std::uint64_t bit = base * 8 + bit_offset;
        return (u64(bit >> 3) >> (bit & 7)) & ((std::uint64_t{1} << count) - 1);
    }
    [[nodiscard]] const std::uint8_t* data() const { return data_; }
    [[nodiscard]] std::uint64_t size() const { return size_; }

private:
    const std::uint8_t* data_;
    std::uint64_t size_;
};

// 1 value needs 0 bits, 2 need 1, and 5 need 3.
unsigned bits_for(std::uint64_t values) {  // bits to tell apart `values` values
    unsigned n = 0;
    while ((std::uint64_t{1} << n) < values) ++n;
    return n;
}

std::optional<LibimeModel> fail(std::string* why, const char* reason) {
    if (why) *why = reason;
    return std::nullopt;
}

}  // namespace

std::optional<LibimeModel> read_libime_model(const std::uint8_t* data, std::uint64_t size,
                                             std::string* why) {
    const Reader r(data, size);
    // This one check covers the fixed-offset reads below, the last of which ends at 0x90.
    if (!r.has(0, 0x100) || std::memcmp(data, kMagic.data(), kMagic.size()) != 0)
        return fail(why, "not a KenLM binary model");
    std::uint32_t model_type = 0;
    std::memcpy(&model_type, data + kParameters + 8, 4);
    if (data[kParameters] != 3 || model_type != kQuantisedArrayTrie)
        return fail(why, "not a quantised trigram trie");
    const std::uint64_t unigrams = r.u64(kCounts), bigrams = r.u64(kCounts + 8),
                        trigrams = r.u64(kCounts + 16);
    // These limits keep word indices within 32 bits and the 64-bit size products below from
    // overflowing.
    if (unigrams < 3 || unigrams > (1u << 24) || bigrams > (1ull << 32) || trigrams > (1ull << 32))
        return fail(why, "implausible counts");
    if (r.u64(kVocabulary) != unigrams - 1) return fail(why, "vocabulary size differs");
    // The block is a size word followed by eight bytes per unigram, although the size it stores is
    // one less than the unigram count.
    const std::uint64_t quant = kVocabulary + 8 + 8 * unigrams;
    if (!r.has(quant, 8)) return fail(why, "truncated before the quantisation tables");
    const unsigned prob_bits = data[quant + 1], backoff_bits = data[quant + 2];
    if (prob_bits == 0 || prob_bits > 16 || backoff_bits == 0 || backoff_bits > 16)
        return fail(why, "bad quantisation widths");
    // The pair probabilities, the pair back-offs, then the triple probabilities.
    const std::uint64_t pair_probs = quant + 8;
    const std::uint64_t pair_backoffs = pair_probs + 4 * (std::uint64_t{1} << prob_bits);
    const std::uint64_t triple_probs = pair_backoffs + 4 * (std::uint64_t{1} << backoff_bits);
    // Triples have no back-off table. With both widths at 8, each table takes 1024 bytes and the
    // unigrams start at quant + 3080.
    const std::uint64_t unigram_at = triple_probs + 4 * (std::uint64_t{1} << prob_bits);
    // One record per word, a sentinel and a spare: probability, back-off, first pair.
    const std::uint64_t pointers = unigram_at + 16 * (unigrams + 2);
    // Checked before the vectors are sized, so a false count cannot ask for more memory than the
    // file's length justifies. The tables lie before this range and are covered too.
    if (!r.has(unigram_at, 16 * (unigrams + 2) + 8)) return fail(why, "truncated unigrams");

    LibimeModel model;
    model.unigrams.resize(unigrams);
    // One entry more than there are words: the sentinel's pointer closes the last word's range.
    std::vector<std::uint64_t> first_pair(unigrams + 1);
    for (std::uint64_t i = 0; i <= unigrams; ++i) {
        if (i < unigrams)
            model.unigrams[i] = {r.f32(unigram_at + 16 * i), r.f32(unigram_at + 16 * i + 4)};
        first_pair[i] = r.u64(unigram_at + 16 * i + 8);
        if (first_pair[i] > bigrams || (i > 0 && first_pair[i] < first_pair[i - 1]))
            return fail(why, "unigram pair ranges out of order");
    }
    if (first_pair[unigrams] != bigrams) return fail(why, "unigram pair ranges do not end");

    const unsigned word_bits = bits_for(unigrams);
    // Plus one because a pointer can equal the triple count itself.
    const unsigned triple_pointer_bits = bits_for(trigrams + 1);
    const std::uint64_t offsets = pointers + 8;
    // A pair's pointer to its triples keeps its low bits in the record and its
    // high bits in a table: entry k is the first pair whose pointer reaches
    // k << inline_bits. The table's length tells how many bits stay inline; the
    // right split is the one whose pointers rise from 0 to the triple count.
    for (unsigned inline_bits = 0; inline_bits <= triple_pointer_bits; ++inline_bits) {
        // With 1000 triples and 4 inline bits there are 62 + 1 entries, so the records start 8 *
        // 63 + 7 = 511 bytes after offsets.
        const std::uint64_t table_count = (trigrams >> inline_bits) + 1;
        const std::uint64_t records = offsets + 8 * table_count + kOffsetsPadding;
        const unsigned pair_bits = word_bits + prob_bits + backoff_bits + inline_bits;
        // The extra record is the sentinel that ends the last pair's triples. For 9 pairs of 37
        // bits, 370 bits round up to 47 bytes, plus 8 of padding.
        const std::uint64_t pair_bytes = ((bigrams + 1) * pair_bits + 7) / 8 + kReadPadding;
        // A split that does not fit is only a wrong guess, so the next one is tried.
        if (!r.has(records, pair_bytes)) continue;
        std::vector<std::uint64_t> table(table_count);
        bool sorted = true;
        for (std::uint64_t k = 0; k < table_count && sorted; ++k) {
            table[k] = r.u64(offsets + 8 * k);
            // Entry 0 must be 0: it guarantees that upper_bound in triple_pointer passes at least
            // one entry, so high cannot become negative.
            sorted = table[k] <= bigrams + 1 && (k == 0 ? table[k] == 0 : table[k] >= table[k - 1]);
        }
        if (!sorted) continue;
        // With table {0, 3, 3, 7}, pair 5 and 4 inline bits, upper_bound stops at index 3, so high
        // is 2; inline bits of 9 give 2 * 16 + 9 = 41. Equal entries mean that one pair skips a
        // whole block.
        auto triple_pointer = [&](std::uint64_t pair) {
            const auto high =
                std::upper_bound(table.begin(), table.end(), pair) - table.begin() - 1;
            return (std::uint64_t(high) << inline_bits) |
                   r.bits(records, pair * pair_bits + word_bits + prob_bits + backoff_bits,
                          inline_bits);
        };
        std::vector<std::uint64_t> first_triple(bigrams + 1);
        bool rising = true;
        for (std::uint64_t e = 0; e <= bigrams && rising; ++e) {
            first_triple[e] = triple_pointer(e);
            rising = first_triple[e] <= trigrams &&
                     (e == 0 ? first_triple[e] == 0 : first_triple[e] >= first_triple[e - 1]);
        }
        if (!rising || first_triple[bigrams] != trigrams) continue;

        const std::uint64_t triples = records + pair_bytes;
        const unsigned triple_bits = word_bits + prob_bits;
        const std::uint64_t triple_bytes = (trigrams * triple_bits + 7) / 8 + kReadPadding;
        // The pointers have settled the split by now, so from here on a mismatch ends the read
        // instead of trying another.
        if (!r.has(triples, triple_bytes)) return fail(why, "truncated triples");

        model.bigrams.reserve(bigrams);
        for (std::uint64_t second = 0; second < unigrams; ++second) {
            for (std::uint64_t e = first_pair[second]; e < first_pair[second + 1]; ++e) {
                const std::uint64_t at = e * pair_bits;
                const std::uint64_t first = r.bits(records, at, word_bits);
                if (first >= unigrams) return fail(why, "a pair names no word");
                // The first test keeps back() within this word's group, and off an empty vector.
                // Equal neighbours are refused as well, so a pair cannot repeat.
                if (e > first_pair[second] && first <= model.bigrams.back().first)
                    return fail(why, "pairs out of order");
                // The record holds the back-off code before the probability code, the reverse of
                // the tables' order. A code is below 2^width, so it stays inside its table.
                const auto b = r.bits(records, at + word_bits, backoff_bits);
                const auto p = r.bits(records, at + word_bits + backoff_bits, prob_bits);
                model.bigrams.push_back({static_cast<std::uint32_t>(first),
                                         static_cast<std::uint32_t>(second),
                                         r.f32(pair_probs + 4 * p), r.f32(pair_backoffs + 4 * b)});
                for (std::uint64_t k = first_triple[e]; k < first_triple[e + 1]; ++k) {
                    const std::uint64_t tat = k * triple_bits;
                    // The trie runs backwards from the last word, so the record names the earliest
                    // word of the triple.
                    const std::uint64_t before = r.bits(triples, tat, word_bits);
                    if (before >= unigrams) return fail(why, "a triple names no word");
                    if (k > first_triple[e] && before <= model.trigrams.back().first)
                        return fail(why, "triples out of order");
                    const auto tp = r.bits(triples, tat + word_bits, prob_bits);
                    model.trigrams.push_back(
                        {static_cast<std::uint32_t>(before), static_cast<std::uint32_t>(first),
                         static_cast<std::uint32_t>(second), r.f32(triple_probs + 4 * tp)});
                }
            }
        }

        // The texts end the file: from "<unk>" on, one per word index.
        static constexpr std::string_view kUnknown{"<unk>\0", 6};
        // Searching starts right after the last triple's bits, so find skips whatever padding
        // precedes the first text. The explicit length 6 keeps the terminator in the pattern.
        const std::uint64_t text_from = triples + triple_bytes - kReadPadding;
        const std::string_view rest(reinterpret_cast<const char*>(data + text_from),
                                    size - text_from);
        std::size_t at = rest.find(kUnknown);
        if (at == std::string_view::npos) return fail(why, "no vocabulary texts");
        model.texts.reserve(unigrams);
        while (model.texts.size() < unigrams) {
            const auto end = rest.find('\0', at);
            if (end == std::string_view::npos) return fail(why, "truncated vocabulary texts");
            model.texts.emplace_back(rest.substr(at, end - at));
            at = end + 1;
        }
        return model;
    }
    return fail(why, "no consistent layout of the pair records");
}

std::optional<LibimeModel> read_libime_model_file(const std::string& path, std::string* why) {
    auto mapped = ZY_W::Dict::MappedFile::open(path, 1ull << 32);
    if (!mapped) return fail(why, "cannot map the file");
    // The model holds copies of the texts and numbers, so the mapping may end with this call.
    return read_libime_model(mapped->data(), mapped->size(), why);
}

}  // namespace Tesselink::Tools
