/*
 * Checks, queries and writes a language model image: word records, their text, sorted follower
 * pairs, a hash index and optional triples. LanguageModelFile::open maps a file, and parse_model
 * turns its sections into a model that points into the mapped bytes. A full check reads every
 * record; with a stamp path given, its success is noted in a stamp naming that very file, and a
 * matching stamp lets a later open skip the record loops. The lookups rely on the order and ranges
 * those loops prove, and model_image sorts and removes duplicates to meet them.
 */
#include "platform/zyengine/language_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace ZY_W::Model {
namespace {

std::int16_t quantize(double ln_probability) {
    const double v = std::round(ln_probability * kScoreScale);
    return static_cast<std::int16_t>(std::clamp(v, -32767.0, 32767.0));
}

// The cost shares a 32-bit record with the word number and has the bits above kPairWordBits to
// itself; a larger one would lose its top bits in the shift, so it is capped at the limit. A
// positive logarithm becomes 0.
std::uint32_t pack_cost(double ln_probability) {
    const double limit = double((1u << (32 - kPairWordBits)) - 1);
    return static_cast<std::uint32_t>(
        std::clamp(std::round(-ln_probability * kPairCostScale), 0.0, limit));
}

template <typename T>
std::string bytes_of(const std::vector<T>& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

}  // namespace

// model_image places words by this hash and find looks for them by it, so a change here makes
// models already written unsearchable.
std::uint32_t text_hash(std::string_view text) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    // The unsigned type matters: 0xE4 is mixed in as 228, where a signed char would spread its
    // sign over the upper bits.
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// Linear probing over a power-of-two table, so the mask does the wrapping: with 8 slots a hash of
// 15 starts at slot 7 and goes on to 0. Slots hold the word number plus one, which leaves 0 to
// mean empty.
std::uint32_t LanguageModel::find(std::string_view text) const {
    if (!slots_) return kNoWord;
    // Validation proved every probe sequence reaches an empty slot.
    for (std::uint32_t i = text_hash(text) & slot_mask_;; i = (i + 1) & slot_mask_) {
        const std::uint32_t v = slots_[i].word_plus_one;
        if (v == 0) return kNoWord;
        if (this->text(v - 1) == text) return v - 1;
    }
}

// Takes the stored pair if there is one, else adds the previous word's backoff to the word's own
// score: a backoff of -300 and a unigram of -1200 give 1500 / kScoreScale. Word numbers are not
// range-checked here, so they must come from this model.
float LanguageModel::cost(std::uint32_t previous, std::uint32_t word) const {
    if (previous == kNoWord) return unigram_cost(word);
    const auto pairs = followers(previous);
    auto it = std::lower_bound(pairs.begin(), pairs.end(), word,
                               [](BigramRecord r, std::uint32_t w) { return pair_next(r) < w; });
    if (it != pairs.end() && pair_next(*it) == word) return pair_cost(*it);
    return static_cast<float>(-(words_[previous].backoff + words_[word].unigram) / kScoreScale);
}

// The result is an index into the sorted contexts, for stored_cost and backoff_cost. With contexts
// (2,5), (2,9), (4,1), looking up (2,9) gives 1, while (3,0) lands on (4,1), does not match and
// gives kNoContext.
std::uint32_t LanguageModel::context(std::uint32_t first, std::uint32_t second) const {
    if (context_count_ == 0 || first == kNoWord || second == kNoWord) return kNoContext;
    const ContextRecord* end = contexts_ + context_count_;
    const ContextRecord* it = std::lower_bound(
        contexts_, end, std::make_pair(first, second),
        [](const ContextRecord& r, std::pair<std::uint32_t, std::uint32_t> key) {
            return r.first != key.first ? r.first < key.first : r.second < key.second;
        });
    if (it == end || it->first != first || it->second != second) return kNoContext;
    return static_cast<std::uint32_t>(it - contexts_);
}

// Falls back step by step: the stored triple, else the context's backoff plus the pair cost, which
// may itself back off. With kNoContext the backoff is 0 and this equals cost(second, word). The
// caller must pass the second word the context was looked up with.
float LanguageModel::cost(std::uint32_t context, std::uint32_t second, std::uint32_t word) const {
    if (const auto stored = stored_cost(context, word)) return *stored;
    return backoff_cost(context) + cost(second, word);
}

std::optional<float> LanguageModel::stored_cost(std::uint32_t context, std::uint32_t word) const {
    if (context == kNoContext || context >= context_count_) return std::nullopt;
    const BigramRecord* first = trigrams_ + contexts_[context].first_trigram;
    // The last context's run is closed by the sentinel record, so context + 1 can be read for it
    // too.
    const BigramRecord* last = trigrams_ + contexts_[context + 1].first_trigram;
    const BigramRecord* it = std::lower_bound(
        first, last, word, [](BigramRecord r, std::uint32_t w) { return pair_next(r) < w; });
    if (it != last && pair_next(*it) == word) return pair_cost(*it);
    return std::nullopt;
}

float LanguageModel::backoff_cost(std::uint32_t context) const {
    if (context == kNoContext || context >= context_count_) return 0;
    return static_cast<float>(-contexts_[context].backoff / kScoreScale);
}

namespace {

// Whether the pairs [begin, end) all name a word below word_count and rise
// strictly within each run, the runs being [start(owners[i]), start(owners[i +
// 1])) for i below owner_count, which the caller has found rising and within
// [begin, end]. The whole range is read once without a branch per pair; a fall
// is allowed only where a run begins, so the falls found there are taken off.
template <typename Owner, typename Start>
bool runs_rise(const BigramRecord* pairs, std::uint64_t begin, std::uint64_t end,
               std::uint64_t word_count, const Owner* owners, std::uint64_t owner_count,
               Start start) {
    if (begin >= end) return true;
    // Fixed-length blocks, which the compiler unrolls without a branch per pair.
    constexpr std::uint64_t kBlock = 16;
    const auto words = static_cast<std::uint32_t>(word_count);
    std::uint32_t beyond = pair_next(pairs[begin]) >= words;
    std::uint64_t falls = 0;
    std::uint64_t k = begin + 1;
    for (; end - k >= kBlock; k += kBlock) {
        std::uint32_t block_beyond = 0;
        std::uint32_t block_falls = 0;
        for (std::uint64_t j = 0; j < kBlock; ++j) {
            const std::uint32_t next = pair_next(pairs[k + j]);
            block_beyond |= next >= words;
            // An equal neighbour counts as a fall too, which is what refuses the same word twice
            // in a run. For j = 0 this reaches back to the pair before the block.
            block_falls += next <= pair_next(pairs[k + j - 1]);
        }
        beyond |= block_beyond;
        falls += block_falls;
    }
    for (; k < end; ++k) {
        const std::uint32_t next = pair_next(pairs[k]);
        beyond |= next >= words;
        falls += next <= pair_next(pairs[k - 1]);
    }
    if (beyond != 0) return false;
    // Pairs 3, 7, 2, 5 have one fall, at 2. With runs of two and two a run begins there, the fall
    // is taken off and 0 is left; as one run of four the fall stays and the result is false.
    for (std::uint64_t i = 0; falls != 0 && i < owner_count; ++i) {
        const std::uint64_t first = start(owners[i]);
        // An empty run shares its start with the next run and is skipped, or the same fall would
        // be taken off twice. The very first pair was never counted, hence first > begin.
        if (first > begin && first < start(owners[i + 1]))
            falls -= pair_next(pairs[first]) <= pair_next(pairs[first - 1]);
    }
    return falls == 0;
}

// Sizes, counts and the closing sentinels are checked in either mode; every_record adds the loops
// over all records. The returned model points into data, which must outlive it.
std::optional<LanguageModel> parse_model(const std::uint8_t* data, std::uint64_t size,
                                         bool every_record) {
    auto view = Dict::parse_sectioned(data, size);
    if (!view || view->kind != kKindLanguageModel) return std::nullopt;
    const auto words = view->find(kSectionWords);
    const auto text = view->find(kSectionText);
    const auto bigrams = view->find(kSectionBigrams);
    const auto hash = view->find(kSectionHash);
    if (words.size % sizeof(WordRecord) || bigrams.size % sizeof(BigramRecord) ||
        hash.size % sizeof(HashSlot))
        return std::nullopt;
    const std::uint64_t records = words.size / sizeof(WordRecord);
    const std::uint64_t pair_count = bigrams.size / sizeof(BigramRecord);
    const std::uint64_t slot_count = hash.size / sizeof(HashSlot);
    if (records == 0) return std::nullopt;  // the sentinel is always there
    const std::uint64_t word_count = records - 1;
    if (word_count > kMaxModelWords) return std::nullopt;
    // A power of two with room to spare, so that every probe meets an empty slot.
    if (slot_count == 0 || (slot_count & (slot_count - 1)) || slot_count <= word_count ||
        slot_count > 0x40000000)
        return std::nullopt;
    auto* w = reinterpret_cast<const WordRecord*>(words.data);
    auto* b = reinterpret_cast<const BigramRecord*>(bigrams.data);
    auto* s = reinterpret_cast<const HashSlot*>(hash.data);
    if (w[word_count].first_bigram != pair_count) return std::nullopt;
    for (std::uint64_t i = 0; every_record && i < records; ++i) {
        // Added in 64 bits: an offset of 0xFFFFFFFF and a length of 1 would wrap to 0 in 32 bits
        // and pass.
        if (std::uint64_t(w[i].text_offset) + w[i].text_length > text.size) return std::nullopt;
        if (w[i].first_bigram > pair_count) return std::nullopt;
        if (i > 0 && w[i].first_bigram < w[i - 1].first_bigram) return std::nullopt;
    }
    if (every_record &&
        !runs_rise(b, w[0].first_bigram, pair_count, word_count, w, word_count,
                   [](const WordRecord& r) { return std::uint64_t(r.first_bigram); }))
        return std::nullopt;
    if (every_record) {
        std::uint64_t filled = 0;
        bool beyond = false;
        for (std::uint64_t i = 0; i < slot_count; ++i) {
            beyond |= s[i].word_plus_one > word_count;
            filled += s[i].word_plus_one != 0;
        }
        // More slots than words does not prove that one is empty, since several slots could name
        // the same word. With none empty, find would circle for ever on an unknown text.
        if (beyond || filled >= slot_count) return std::nullopt;
    }
    // The triples are optional; when there, every context and range is checked.
    const auto contexts = view->find(kSectionContexts);
    const auto trigrams = view->find(kSectionTrigrams);
    if (contexts.size == 0 && trigrams.size == 0)
        return LanguageModel(w, word_count, reinterpret_cast<const char*>(text.data), b, s,
                             slot_count);
    if (contexts.size % sizeof(ContextRecord) || trigrams.size % sizeof(BigramRecord) ||
        contexts.size < sizeof(ContextRecord))
        return std::nullopt;
    const std::uint64_t context_count = contexts.size / sizeof(ContextRecord) - 1;
    const std::uint64_t triple_count = trigrams.size / sizeof(BigramRecord);
    auto* c = reinterpret_cast<const ContextRecord*>(contexts.data);
    auto* t = reinterpret_cast<const BigramRecord*>(trigrams.data);
    if (c[0].first_trigram != 0 || c[context_count].first_trigram != triple_count)
        return std::nullopt;
    for (std::uint64_t i = 0; every_record && i < context_count; ++i) {
        if (c[i].first >= word_count || c[i].second >= word_count) return std::nullopt;
        // Contexts must rise strictly by first and then second word, or the binary search in
        // context() could miss one.
        if (i > 0 && (c[i].first < c[i - 1].first ||
                      (c[i].first == c[i - 1].first && c[i].second <= c[i - 1].second)))
            return std::nullopt;
        if (c[i].first_trigram > c[i + 1].first_trigram || c[i + 1].first_trigram > triple_count)
            return std::nullopt;
    }
    if (every_record &&
        !runs_rise(t, 0, triple_count, word_count, c, context_count,
                   [](const ContextRecord& r) { return std::uint64_t(r.first_trigram); }))
        return std::nullopt;
    return LanguageModel(w, word_count, reinterpret_cast<const char*>(text.data), b, s, slot_count,
                         c, context_count, t);
}

constexpr std::uint64_t kMaxStampBytes = 512;

// The stamp's bytes, empty when there is none or it is not a small regular file.
std::string read_stamp(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    // One byte more than the limit: a longer file comes back as 513 bytes, which cannot equal the
    // much shorter line from checked_stamp and so does not match.
    std::string bytes(kMaxStampBytes + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    bytes.resize(filled);
    return bytes;
}

// Best effort: a stamp that is never written only means a full check next time,
// so no sync is paid for it; the rename keeps a reader from seeing half of one.
// The temporary file has one fixed name, so one left by a killed start is simply
// replaced by the next write; two writers at once write the same bytes, and a torn
// stamp reads as no stamp.
void write_stamp(const std::string& path, std::string_view line) {
    const std::filesystem::path target(path);
    std::error_code ignored;
    std::filesystem::create_directories(target.parent_path(), ignored);
    const std::string temporary = path + ".new";
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    bool written = true;
    for (std::string_view rest = line; written && !rest.empty();) {
        const ssize_t put = ::write(fd, rest.data(), rest.size());
        if (put < 0 && errno == EINTR) continue;
        // A write may take only part of the rest, so the loop goes on from there; 0 bytes counts
        // as failure, or the loop could spin.
        written = put > 0;
        if (written) rest.remove_prefix(static_cast<std::size_t>(put));
    }
    // Some file systems report a failed write only at close, so that too keeps the stamp from
    // being renamed into place.
    if (::close(fd) != 0) written = false;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) ::unlink(temporary.c_str());
}

}  // namespace

std::optional<LanguageModel> LanguageModel::parse(const std::uint8_t* data, std::uint64_t size) {
    return parse_model(data, size, true);
}

// Only for bytes that a full parse has accepted before. The record loops are skipped, yet find and
// the run lookups still depend on what those loops prove.
std::optional<LanguageModel> LanguageModel::parse_checked_before(const std::uint8_t* data,
                                                                 std::uint64_t size) {
    return parse_model(data, size, false);
}

// Names the format, the file and its content, so a difference in any of them makes the line differ
// and brings back the full check. The digest is padded to 16 hex digits, 255 giving
// 00000000000000ff.
std::string checked_stamp(const Dict::FileIdentity& identity, std::uint64_t digest) {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(digest));
    return "language model checked: format " + std::to_string(Dict::kFormatVersion) + " device " +
           std::to_string(identity.device) + " inode " + std::to_string(identity.inode) + " size " +
           std::to_string(identity.size) + " modified " + std::to_string(identity.modified_ns) +
           " changed " + std::to_string(identity.changed_ns) + " digest " + digits + "\n";
}

// An empty stamp_path turns stamps off: each such open is a full check and nothing is written.
// Null means the file did not map or did not pass.
std::unique_ptr<LanguageModelFile> LanguageModelFile::open(const std::string& path,
                                                           const std::string& stamp_path) {
    auto mapped = Dict::MappedFile::open(path);
    if (!mapped) return nullptr;
    std::string stamp;
    bool stamped = false;
    if (!stamp_path.empty()) {
        stamp =
            checked_stamp(mapped->identity(), Dict::content_digest(mapped->data(), mapped->size()));
        stamped = read_stamp(stamp_path) == stamp;
    }
    auto model = stamped ? LanguageModel::parse_checked_before(mapped->data(), mapped->size())
                         : LanguageModel::parse(mapped->data(), mapped->size());
    if (!model) return nullptr;
    // Written only after a full parse succeeded, so a refused file gets no stamp.
    if (!stamp_path.empty() && !stamped) write_stamp(stamp_path, stamp);
    mapped->release_pages();
    auto out = std::unique_ptr<LanguageModelFile>(new LanguageModelFile());
    out->file_ = std::move(mapped);
    out->model_ = *model;
    out->checked_in_full_ = !stamped;
    return out;
}

std::string model_image(const std::vector<ModelWord>& words, std::vector<ModelPair> pairs,
                        std::vector<ModelContext> contexts, std::vector<ModelTriple> triples) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(words.size(), kMaxModelWords));
    std::erase_if(pairs, [&](const ModelPair& p) { return p.first >= n || p.next >= n; });
    std::sort(pairs.begin(), pairs.end(), [](const ModelPair& a, const ModelPair& b) {
        return a.first != b.first ? a.first < b.first : a.next < b.next;
    });
    // parse_model refuses a word twice in a run, so one pair is kept. std::sort does not keep the
    // order of equals, so which score survives is open.
    pairs.erase(std::unique(pairs.begin(), pairs.end(),
                            [](const ModelPair& a, const ModelPair& b) {
                                return a.first == b.first && a.next == b.next;
                            }),
                pairs.end());
    std::vector<WordRecord> records;
    std::vector<BigramRecord> bigrams;
    std::string text;
    records.reserve(words.size() + 1);
    // Words and sorted pairs are walked together, p never going back. With three words and pairs
    // (0,1), (0,2), (2,1) the runs start at 0, 2 and 2, and the sentinel holds 3; word 1 has an
    // empty run.
    std::size_t p = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto length =
            static_cast<std::uint16_t>(std::min<std::size_t>(words[i].text.size(), 0xFFFF));
        records.push_back({static_cast<std::uint32_t>(text.size()), length,
                           quantize(words[i].unigram), quantize(words[i].backoff), 0,
                           static_cast<std::uint32_t>(bigrams.size())});
        text.append(words[i].text, 0, length);
        for (; p < pairs.size() && pairs[p].first == i; ++p)
            bigrams.push_back({pairs[p].next | pack_cost(pairs[p].score) << kPairWordBits});
    }
    records.push_back({0, 0, 0, 0, 0, static_cast<std::uint32_t>(bigrams.size())});
    // The smallest power of two that leaves the table at most half full: 3 words need 8 slots, no
    // words need 2.
    std::uint32_t slot_count = 1;
    while (slot_count < 2 * (n + 1)) slot_count <<= 1;
    std::vector<HashSlot> slots(slot_count, HashSlot{0});
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::string_view t(text.data() + records[i].text_offset, records[i].text_length);
        std::uint32_t at = text_hash(t) & (slot_count - 1);
        bool duplicate = false;
        while (slots[at].word_plus_one != 0) {
            const auto& other = records[slots[at].word_plus_one - 1];
            if (std::string_view(text.data() + other.text_offset, other.text_length) == t) {
                duplicate = true;  // the first entry of a text is the one found
                break;
            }
            at = (at + 1) & (slot_count - 1);
        }
        // A repeated text keeps its record and number but gets no slot, so find never returns that
        // number.
        if (!duplicate) slots[at].word_plus_one = i + 1;
    }
    Dict::SectionedWriter writer(kKindLanguageModel);
    writer.add(kSectionWords, bytes_of(records));
    writer.add(kSectionText, text);
    writer.add(kSectionBigrams, bytes_of(bigrams));
    writer.add(kSectionHash, bytes_of(slots));
    std::erase_if(contexts, [&](const ModelContext& c) { return c.first >= n || c.second >= n; });
    std::erase_if(triples, [&](const ModelTriple& t) {
        return t.first >= n || t.second >= n || t.next >= n;
    });
    if (contexts.empty() || triples.empty()) return writer.finish();
    auto context_less = [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    };
    std::sort(contexts.begin(), contexts.end(), context_less);
    contexts.erase(std::unique(contexts.begin(), contexts.end(),
                               [](const ModelContext& a, const ModelContext& b) {
                                   return a.first == b.first && a.second == b.second;
                               }),
                   contexts.end());
    std::sort(triples.begin(), triples.end(), [](const ModelTriple& a, const ModelTriple& b) {
        if (a.first != b.first) return a.first < b.first;
        if (a.second != b.second) return a.second < b.second;
        return a.next < b.next;
    });
    std::vector<ContextRecord> context_records;
    std::vector<BigramRecord> triple_records;
    std::size_t k = 0;
    for (const auto& c : contexts) {
        context_records.push_back({c.first, c.second, quantize(c.backoff), 0,
                                   static_cast<std::uint32_t>(triple_records.size())});
        while (k < triples.size() && context_less(triples[k], c)) ++k;  // no context: dropped
        for (; k < triples.size() && triples[k].first == c.first && triples[k].second == c.second;
             ++k) {
            // A triple with the same next word as the last one written is dropped, but only if
            // that one belongs to this context. The first_trigram test sees to it: when one
            // context ends on word 5 and the next begins with 5, both are kept.
            if (!triple_records.empty() &&
                context_records.back().first_trigram < triple_records.size() &&
                pair_next(triple_records.back()) == triples[k].next)
                continue;
            triple_records.push_back(
                {triples[k].next | pack_cost(triples[k].score) << kPairWordBits});
        }
    }
    // The sentinel closes the last run. context() searches only the records before it, so its
    // kNoWord pair is never matched.
    context_records.push_back(
        {kNoWord, kNoWord, 0, 0, static_cast<std::uint32_t>(triple_records.size())});
    writer.add(kSectionContexts, bytes_of(context_records));
    writer.add(kSectionTrigrams, bytes_of(triple_records));
    return writer.finish();
}

}  // namespace ZY_W::Model
