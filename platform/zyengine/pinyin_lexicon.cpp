/*
 * Turns weighted words into a flat trie of three arrays (nodes, words, text bytes), looks words up
 * in it, edits it in place, and writes it to or reads it from a sectioned file image. A store is
 * built once from its entries; view() then lends out pointers to its arrays, and find_path walks
 * them by calling lower_child once per syllable. Bytes from a file reach the same Lexicon type
 * only through parse, which runs validate first because the walks do no full checking of their
 * own. A view owns nothing, so the store, mapping or buffer beneath it has to outlive it.
 */
#include "platform/zyengine/pinyin_lexicon.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <unordered_set>

namespace ZY_W::Pinyin {

// Binary search over the node's children, which sit side by side in ascending syllable order. When
// every child is smaller, the result is one past the last child, which may be another node's child
// or the end of the array, so callers must test it against the child range before trusting it.
std::uint32_t Lexicon::lower_child(std::uint32_t n, SyllableId id) const {
    const TrieNode& parent = nodes_[n];
    std::uint32_t lo = parent.first_child;
    std::uint32_t hi = parent.first_child + parent.child_count;
    while (lo < hi) {
        std::uint32_t mid = lo + (hi - lo) / 2;
        if (nodes_[mid].syllable < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Descends one level per syllable and stops at the first one missing. An empty path yields the
// root, and a node that merely leads to longer words is returned too, so success does not mean
// that the node has words.
std::optional<std::uint32_t> Lexicon::find_path(const std::vector<SyllableId>& path) const {
    if (empty()) return std::nullopt;
    std::uint32_t n = 0;
    for (SyllableId id : path) {
        std::uint32_t c = lower_child(n, id);
        // The range test has to come first, since c may lie outside the array. It also covers a
        // leaf: with first_child and child_count both 0, lower_child returns 0 and 0 >= 0 ends the
        // search.
        if (c >= nodes_[n].first_child + nodes_[n].child_count || nodes_[c].syllable != id)
            return std::nullopt;
        n = c;
    }
    return n;
}

bool Lexicon::validate(const TrieNode* nodes, std::uint64_t node_count, const TrieWord* words,
                       std::uint64_t word_count, std::uint64_t text_size) {
    // A trie needs at least its root. The upper limits also keep the 32-bit sums of a first index
    // and a count, here and in lower_child, from wrapping once the range checks have passed.
    if (node_count == 0 || node_count > 0xFFFFFFF || word_count > 0xFFFFFFF) return false;
    for (std::uint64_t i = 0; i < node_count; ++i) {
        const TrieNode& n = nodes[i];
        // Children always lie after their parent, so no walk can loop.
        if (n.child_count > 0) {
            // Widened to 64 bits before adding, so a huge first_child cannot wrap round to a small
            // sum and pass.
            if (std::uint64_t(n.first_child) <= i ||
                std::uint64_t(n.first_child) + n.child_count > node_count)
                return false;
            for (std::uint64_t c = n.first_child; c < n.first_child + n.child_count; ++c) {
                if (nodes[c].syllable >= syllable_count()) return false;
                // Siblings must strictly ascend: lower_child's search depends on the order, and a
                // repeated syllable would hide one of the two subtrees.
                if (c > n.first_child && nodes[c].syllable <= nodes[c - 1].syllable) return false;
            }
        }
        if (std::uint64_t(n.first_word) + n.word_count > word_count) return false;
    }
    for (std::uint64_t i = 0; i < word_count; ++i) {
        if (std::uint64_t(words[i].text_offset) + words[i].text_length > text_size) return false;
    }
    return true;
}

namespace {

// Computes round(ln(weight + 1) * 1024). Adding 1 makes weight 0 give 0 rather than minus
// infinity; weight 1 gives 710, and the largest 32-bit weight gives about 22713, so the result
// fits 16 bits.
std::uint16_t log_weight_of(std::uint32_t weight) {
    return static_cast<std::uint16_t>(
        std::lround(std::log(static_cast<double>(weight) + 1.0) * kLogWeightScale));
}

}  // namespace

// Sorted by syllables, then heaviest first, then by text: every node's words are then
// the leading entries of the range sharing its syllables, and its children the groups
// of the rest by their next syllable, so the trie is laid out level by level straight
// from the sorted list, each level's nodes in the order of their syllables.
template <typename Entry>
void LexiconStore::build(std::vector<Entry>& entries) {
    const auto syllables_of = [](const Entry& e) {
        return std::span<const SyllableId>(e.syllables.data(), e.syllables.size());
    };
    const auto before = [&](const Entry& a, const Entry& b) {
        const auto sa = syllables_of(a);
        const auto sb = syllables_of(b);
        if (!std::equal(sa.begin(), sa.end(), sb.begin(), sb.end()))
            return std::lexicographical_compare(sa.begin(), sa.end(), sb.begin(), sb.end());
        if (a.weight != b.weight) return a.weight > b.weight;
        return std::string_view(a.text) < std::string_view(b.text);
    };
    std::sort(entries.begin(), entries.end(), before);
    // Indices of the accepted entries, in sorted order. The entries themselves stay put from here
    // on, because the string views in texts point into them.
    std::vector<std::uint32_t> keep;
    keep.reserve(entries.size());
    // The texts of the current run of equal syllables: of one word the heaviest came first.
    std::unordered_set<std::string_view> texts;
    for (std::size_t e = 0; e < entries.size(); ++e) {
        const auto& entry = entries[e];
        const auto ids = syllables_of(entry);
        // The comparison is with the previous sorted entry even if that one was skipped, since
        // only the syllables decide where a run ends.
        if (e == 0 || !std::ranges::equal(syllables_of(entries[e - 1]), ids)) texts.clear();
        // Texts over 0xFFFF bytes would not fit text_length. A repeated word is dropped, not added
        // up: the same text and syllables with weights 50 and 20 leave one word of weight 50.
        if (ids.empty() || ids.size() > kMaxWordSyllables || entry.text.empty() ||
            entry.text.size() > 0xFFFF || !texts.insert(std::string_view(entry.text)).second)
            continue;
        keep.push_back(static_cast<std::uint32_t>(e));
    }
    std::size_t text_bytes = 0;
    for (const std::uint32_t e : keep) text_bytes += entries[e].text.size();
    words_.reserve(keep.size());
    text_.reserve(text_bytes);
    struct Range {
        std::uint32_t first, last;  // into keep
        SyllableId syllable;
    };
    // The root covers all kept entries. Every range in a level shares its first depth syllables,
    // and with nothing kept the root is still written, so a built store has at least one node.
    std::vector<Range> level{{0, static_cast<std::uint32_t>(keep.size()), 0}};
    std::vector<Range> next;
    // Index that the first node of the next level will get. For the paths [5], [5,9] and [7], the
    // root is node 0, [5] and [7] are nodes 1 and 2, and next_start becomes 3, which is where
    // [5,9] lands.
    std::size_t next_start = 1;
    for (std::size_t depth = 0; !level.empty(); ++depth) {
        next.clear();
        for (const Range& range : level) {
            TrieNode out{};
            out.syllable = range.syllable;
            // A path sorts before its own extensions, so the words ending at this node form the
            // front of the range, and everything from rest on has a syllable at position depth.
            std::uint32_t rest = range.first;
            while (rest < range.last && syllables_of(entries[keep[rest]]).size() == depth) ++rest;
            out.first_word = static_cast<std::uint32_t>(words_.size());
            // The count field has 16 bits. Past 65535 words the lightest are left out, while rest
            // still steps over them so that they are not taken for children.
            out.word_count =
                static_cast<std::uint16_t>(std::min<std::uint32_t>(rest - range.first, 0xFFFF));
            for (std::uint32_t k = range.first; k < range.first + out.word_count; ++k) {
                const auto& entry = entries[keep[k]];
                TrieWord w{};
                w.text_offset = static_cast<std::uint32_t>(text_.size());
                w.text_length = static_cast<std::uint16_t>(entry.text.size());
                w.weight = entry.weight;
                w.log_weight = log_weight_of(entry.weight);
                text_ += std::string_view(entry.text);
                total_weight_ += entry.weight;
                words_.push_back(w);
            }
            // Children are only queued here, yet their final index is already known, because the
            // next level is written in exactly the order of next.
            out.first_child = static_cast<std::uint32_t>(next_start + next.size());
            const std::size_t children_before = next.size();
            while (rest < range.last) {
                const SyllableId id = syllables_of(entries[keep[rest]])[depth];
                std::uint32_t end = rest + 1;
                while (end < range.last && syllables_of(entries[keep[end]])[depth] == id) ++end;
                next.push_back({rest, end, id});
                rest = end;
            }
            out.child_count = static_cast<std::uint32_t>(next.size() - children_before);
            // Leaves get a fixed 0 instead of the index where the next node's children begin.
            if (out.child_count == 0) out.first_child = 0;
            nodes_.push_back(out);
        }
        next_start += next.size();
        level.swap(next);
    }
    nodes_.shrink_to_fit();
}

LexiconStore::LexiconStore(std::vector<LexiconEntry> entries) {
    build(entries);
}

LexiconStore::LexiconStore(std::vector<LexiconEntryView> entries) {
    build(entries);
}

// Finds the word by a linear scan, as a node's words are ordered by weight and not by text. Only
// records within the node move; text bytes and array sizes stay the same. The total is copied into
// a view when it is made, so an earlier view keeps the old total.
bool LexiconStore::set_weight(const std::vector<SyllableId>& syllables, std::string_view text,
                              std::uint32_t weight) {
    const auto node = view().find_path(syllables);
    if (!node || syllables.empty()) return false;
    const TrieNode& n = nodes_[*node];
    const auto first = words_.begin() + n.first_word;
    const auto last = first + n.word_count;
    const auto text_of = [&](const TrieWord& w) {
        return std::string_view(text_).substr(w.text_offset, w.text_length);
    };
    const auto found =
        std::find_if(first, last, [&](const TrieWord& w) { return text_of(w) == text; });
    if (found == last) return false;
    total_weight_ = total_weight_ - found->weight + weight;
    found->weight = weight;
    found->log_weight = log_weight_of(weight);
    // The order the builder gives: heaviest first, then by text.
    std::sort(first, last, [&](const TrieWord& a, const TrieWord& b) {
        if (a.weight != b.weight) return a.weight > b.weight;
        return text_of(a) < text_of(b);
    });
    return true;
}

// Shrinks the node's word range by one without shrinking any array, so the indices held by other
// nodes stay right. A node left with no words remains in the trie and can still be found by its
// path.
bool LexiconStore::remove(const std::vector<SyllableId>& syllables, std::string_view text) {
    const auto node = view().find_path(syllables);
    if (!node || syllables.empty()) return false;
    TrieNode& n = nodes_[*node];
    const auto first = words_.begin() + n.first_word;
    const auto last = first + n.word_count;
    const auto found = std::find_if(first, last, [&](const TrieWord& w) {
        return std::string_view(text_).substr(w.text_offset, w.text_length) == text;
    });
    if (found == last) return false;
    total_weight_ -= found->weight;
    // The word's record stays past the node's end, where no walk reaches it.
    std::rotate(found, found + 1, last);
    --n.word_count;
    return true;
}

Lexicon LexiconStore::view() const {
    return Lexicon(nodes_.data(), nodes_.size(), words_.data(), words_.size(), text_.data(),
                   text_.size(), total_weight_);
}

// Writes the node and word arrays as raw bytes, so the packed record layout is the file format.
// Records hidden by remove are written as well. The syllable table goes in too, for parse to
// compare.
std::string LexiconStore::file_image(std::uint32_t kind) const {
    Dict::SectionedWriter writer(kind);
    writer.add(kSectionNodes, std::string(reinterpret_cast<const char*>(nodes_.data()),
                                          nodes_.size() * sizeof(TrieNode)));
    writer.add(kSectionWords, std::string(reinterpret_cast<const char*>(words_.data()),
                                          words_.size() * sizeof(TrieWord)));
    writer.add(kSectionText, text_);
    writer.add(kSectionSyllables, syllable_table_text());
    std::string stats;
    // The 64-bit total is stored as two 32-bit halves, low half first, which parse joins again in
    // that order.
    Dict::append_u32(stats, static_cast<std::uint32_t>(total_weight_));
    Dict::append_u32(stats, static_cast<std::uint32_t>(total_weight_ >> 32));
    writer.add(kSectionStats, stats);
    return writer.finish();
}

// Rejects the image at the first mismatch and copies none of the arrays: the result points into
// data, which must stay in place while it is used.
std::optional<Lexicon> LexiconFile::parse(const std::uint8_t* data, std::uint64_t size,
                                          std::uint32_t kind) {
    auto view = Dict::parse_sectioned(data, size);
    if (!view || view->kind != kind) return std::nullopt;
    auto nodes = view->find(kSectionNodes);
    auto words = view->find(kSectionWords);
    auto text = view->find(kSectionText);
    auto syllables = view->find(kSectionSyllables);
    auto stats = view->find(kSectionStats);
    if (nodes.size % sizeof(TrieNode) || words.size % sizeof(TrieWord) || stats.size < 8)
        return std::nullopt;
    // Ids in the file mean something only with the same syllable table.
    if (std::string_view(reinterpret_cast<const char*>(syllables.data), syllables.size) !=
        syllable_table_text())
        return std::nullopt;
    // Sections start 8-aligned inside a page-aligned mapping; an image handed in
    // from elsewhere may not be aligned, which the packed records tolerate.
    auto* n = reinterpret_cast<const TrieNode*>(nodes.data);
    auto* w = reinterpret_cast<const TrieWord*>(words.data);
    const std::uint64_t nc = nodes.size / sizeof(TrieNode);
    const std::uint64_t wc = words.size / sizeof(TrieWord);
    if (!Lexicon::validate(n, nc, w, wc, text.size)) return std::nullopt;
    std::uint64_t total = Dict::load_u32(stats.data) | std::uint64_t(Dict::load_u32(stats.data + 4))
                                                           << 32;
    return Lexicon(n, nc, w, wc, reinterpret_cast<const char*>(text.data), text.size, total);
}

// Parses before the mapping is moved into the result. The move hands over ownership but leaves the
// mapped bytes where they are, so the pointers in the lexicon stay good for as long as the
// returned object lives.
std::unique_ptr<LexiconFile> LexiconFile::open(const std::string& path, std::uint32_t kind) {
    auto mapped = Dict::MappedFile::open(path);
    if (!mapped) return nullptr;
    auto lexicon = parse(mapped->data(), mapped->size(), kind);
    if (!lexicon) return nullptr;
    mapped->release_pages();
    auto out = std::unique_ptr<LexiconFile>(new LexiconFile());
    out->file_ = std::move(mapped);
    out->lexicon_ = *lexicon;
    out->path_ = path;
    return out;
}

}  // namespace ZY_W::Pinyin
