#include "platform/zyengine/pinyin_converter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "platform/zyengine/repeated_texts.h"

namespace ZY_W::Pinyin {
namespace {

// Prices, in nats on top of the words' own log probabilities. A word boundary
// costs something so that one long word beats the same syllables in pieces; an
// initial standing for a whole syllable costs more than a finished syllable.
constexpr float kWordCost = 2.0f;
constexpr float kLearnedCost = 6.0f;
constexpr float kLetterCost = 20.0f;
constexpr float kInitialPenalty = 2.5f;
constexpr float kUnfinishedPenalty = 1.5f;
constexpr float kCorrectionPenalty = 0.7f;
constexpr float kFuzzyPenalty = 0.5f;
constexpr float kLongerSyllablePenalty = 3.0f;
constexpr float kMaxWordPenalty = 5 * kInitialPenalty;
constexpr std::uint32_t kWordsPerLooseReading = 24;
constexpr std::size_t kMaxSpelling = 7;
// The most letters one edge covers in any scheme: an edge's readings depend on
// its own letters and on whether the run of letters ends within them.
constexpr std::size_t kEdgeReach = kMaxSpelling;

// The model search. Its word prices are the model's -ln P(word | the words before),
// so the boundary price and the price of a word the model lacks are on that
// scale; tuned on tools/devset/tune.tsv and confirmed on the development set.
constexpr float kModelWeight = 1.15f;
constexpr float kStoredTripleShare = 0.75f;
constexpr float kBackoffShare = 0.5f;
constexpr float kModelWordCost = 0.0f;
constexpr float kUnknownWordCost = 10.0f;
constexpr float kStartLexiconShare = 0.7f;
// A lexicon word the model lacks is priced as the model words that spell it
// (一幅: 一 then 幅), so that the word after it is priced after them; the whole
// costs a little more than its parts, which the model saw only apart.
constexpr float kPartsCost = 1.0f;
// The model prices a text whatever its reading; a reading the lexicon weighs
// below the model's own price of the text (说 read "yue") pays a share of the gap.
constexpr float kRareReadingShare = 0.6f;
constexpr std::size_t kBeam = 8;  // paths kept per position, each with another model context
constexpr std::uint32_t kNotLookedUp = 0xFFFFFFFE;
constexpr std::size_t kPriceSlots = 4096;    // a power of two
constexpr std::size_t kContextSlots = 4096;  // a power of two

bool is_letter(char c) {
    return c >= 'a' && c <= 'z';
}
bool is_key(char c, InputScheme scheme) {
    if (scheme == InputScheme::kNineKey) return c >= '2' && c <= '9';
    if (scheme == InputScheme::kDouble) return is_letter(c) || c == ';';
    return is_letter(c);
}

char nine_key_digit(char c) {
    static constexpr char kKeys[] = "22233344455566677778889999";
    return is_letter(c) ? kKeys[c - 'a'] : c;
}

std::vector<IdRange> ranges_of(std::vector<SyllableId> ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<IdRange> out;
    for (SyllableId id : ids) {
        if (!out.empty() && out.back().last + 1 == id)
            out.back().last = id;
        else
            out.push_back({id, id});
    }
    return out;
}

const std::unordered_map<std::string, std::vector<SyllableId>>& nine_key_spellings() {
    static const auto table = [] {
        std::unordered_map<std::string, std::vector<SyllableId>> t;
        for (SyllableId id = 0; id < syllable_count(); ++id) {
            std::string digits;
            for (char c : syllable_spelling(id)) digits += nine_key_digit(c);
            t[digits].push_back(id);
        }
        return t;
    }();
    return table;
}

struct SpellingIndex {
    std::unordered_map<std::string, std::pair<SyllableId, bool>> spellings;  // bool: corrected
};

const SpellingIndex& spelling_index(std::uint32_t correction_flags) {
    // Node-based map: references handed out stay valid while others are added.
    static std::unordered_map<std::uint32_t, SpellingIndex> cache;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto it = cache.find(correction_flags);
    if (it != cache.end()) return it->second;
    SpellingIndex index;
    for (SyllableId id = 0; id < syllable_count(); ++id)
        index.spellings.emplace(std::string(syllable_spelling(id)), std::make_pair(id, false));
    for (auto& s : correction_spellings(correction_flags))
        index.spellings.emplace(s.text, std::make_pair(s.id, true));
    return cache.emplace(correction_flags, std::move(index)).first->second;
}

}  // namespace

std::string blocked_key(std::string_view text, const std::vector<SyllableId>& ids) {
    std::string key{text};
    key += '\0';
    for (SyllableId id : ids) {
        key += static_cast<char>(id & 0xFF);
        key += static_cast<char>(id >> 8);
    }
    return key;
}

Converter::Converter(ConverterSettings settings, std::vector<LexiconSource> sources,
                     const BlockedSet* blocked, const Model::LanguageModel* model)
    : settings_(settings), sources_(std::move(sources)), blocked_(blocked), model_(model) {
    model_ids_.resize(sources_.size());
    if (model_) {
        particles_[0] = model_->find("的");
        particles_[1] = model_->find("得");
        particles_[2] = model_->find("地");
    }
    std::uint64_t total = 0;
    for (const auto& s : sources_)
        if (!s.learned && s.lexicon) total += s.lexicon->total_weight();
    log_total_ = std::log(static_cast<double>(std::max<std::uint64_t>(total, 1000)));
    // Built once per flag set, before any conversion needs it.
    if (settings_.scheme == InputScheme::kFull) (void)spelling_index(settings_.correction_flags);
}

float Converter::word_cost(const LexiconSource& source, const TrieWord& w) const {
    if (source.learned) return kLearnedCost;
    return static_cast<float>(log_total_ - w.log_weight / kLogWeightScale);
}

void Converter::add_edge(std::size_t start, std::size_t end, float penalty,
                         std::vector<IdRange> ids) {
    if (ids.empty() || start < rebuild_from_) return;
    edges_[start].push_back(Edge{static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(end),
                                 penalty, std::move(ids)});
    any_syllable_ = true;
}

void Converter::build_full_edges() {
    const std::size_t n = raw_.size();
    const auto& index = spelling_index(settings_.correction_flags);
    const std::uint32_t fuzzy = settings_.fuzzy_flags;
    for (std::size_t i = rebuild_from_; i < n; ++i) {
        if (!is_letter(raw_[i])) continue;
        std::size_t run_end = i;
        while (run_end < n && is_letter(raw_[run_end])) ++run_end;
        // An initial stands for a whole syllable only where the letters after it
        // cannot make a longer syllable ("zg", not the "h" of "nihao").
        std::size_t longest_full = 0;
        for (std::size_t len = 1; len <= kMaxSpelling && i + len <= run_end; ++len)
            if (index.spellings.count(raw_.substr(i, len))) longest_full = len;
        for (std::size_t len = 1; len <= kMaxSpelling && i + len <= run_end; ++len) {
            const std::size_t j = i + len;
            std::string s = raw_.substr(i, len);
            bool full = false;
            if (auto it = index.spellings.find(s); it != index.spellings.end()) {
                full = true;
                auto alts = fuzzy_alternatives(it->second.first, fuzzy);
                float penalty = it->second.second ? kCorrectionPenalty : 0.0f;
                add_edge(i, j, penalty, {IdRange{alts[0], alts[0]}});
                if (alts.size() > 1)
                    add_edge(i, j, penalty + kFuzzyPenalty,
                             ranges_of(std::vector<SyllableId>(alts.begin() + 1, alts.end())));
            }
            const bool at_end = j == run_end;
            if (!at_end && !(len <= 2 && is_initial(s) && longest_full <= len)) continue;
            auto range = syllables_with_prefix(s);
            if (!range) continue;
            if (full && range->first == range->last) continue;
            std::vector<IdRange> ranges{*range};
            // Fuzzy initials widen an abbreviation to the paired initial as well.
            struct InitialPair {
                std::uint32_t flag;
                const char* a;
                const char* b;
            };
            static constexpr InitialPair kPairs[] = {
                {kFuzzyZZh, "z", "zh"}, {kFuzzyCCh, "c", "ch"}, {kFuzzySSh, "s", "sh"},
                {kFuzzyNL, "n", "l"},   {kFuzzyFH, "f", "h"},   {kFuzzyRL, "r", "l"},
            };
            for (const auto& pair : kPairs) {
                if (len > 2 || !(fuzzy & pair.flag)) continue;
                const std::string_view a = pair.a, b = pair.b;
                std::string other;
                if (s.starts_with(a) && !(a.size() == 1 && s.size() > 1 && s[1] == 'h'))
                    other = std::string(b.data(), b.size()) + s.substr(a.size());
                else if (s.starts_with(b))
                    other = std::string(a.data(), a.size()) + s.substr(b.size());
                if (auto r = syllables_with_prefix(other)) ranges.push_back(*r);
            }
            const bool initial_only = len <= 2 && is_initial(s);
            // A finished syllable read as the start of a longer one costs more.
            float penalty = at_end && !initial_only ? kUnfinishedPenalty : kInitialPenalty;
            if (full) penalty += kLongerSyllablePenalty;
            add_edge(i, j, penalty, std::move(ranges));
        }
    }
}

void Converter::build_double_edges() {
    const std::size_t n = raw_.size();
    const DoublePinyinScheme* scheme = settings_.double_pinyin;
    if (!scheme) return;
    // Keys pair up from the start of each run between separators; a last odd key
    // is the initial of an unfinished syllable.
    for (std::size_t run = 0; run < n;) {
        if (!is_key(raw_[run], InputScheme::kDouble)) {
            ++run;
            continue;
        }
        std::size_t run_end = run;
        while (run_end < n && is_key(raw_[run_end], InputScheme::kDouble)) ++run_end;
        for (std::size_t i = run; i < run_end; i += 2) {
            if (i + 2 <= run_end) {
                std::vector<SyllableId> all;
                for (SyllableId id : scheme->pair(raw_[i], raw_[i + 1]))
                    for (SyllableId alt : fuzzy_alternatives(id, settings_.fuzzy_flags))
                        all.push_back(alt);
                add_edge(i, i + 2, 0.0f, ranges_of(all));
            } else {
                std::vector<IdRange> ranges;
                for (const auto& initial : scheme->initials(raw_[i]))
                    if (auto r = syllables_with_prefix(initial)) ranges.push_back(*r);
                add_edge(i, i + 1, kUnfinishedPenalty, std::move(ranges));
            }
        }
        if (settings_.double_takes_initials) {
            // Every key may also stand for a syllable by its initial alone.
            for (std::size_t i = run; i + 1 < run_end; ++i) {
                std::vector<IdRange> ranges;
                for (const auto& initial : scheme->initials(raw_[i]))
                    if (auto r = syllables_with_prefix(initial)) ranges.push_back(*r);
                add_edge(i, i + 1, kInitialPenalty, std::move(ranges));
            }
        }
        run = run_end;
    }
    if (settings_.double_takes_full) build_full_edges();
}

void Converter::build_nine_key_edges() {
    const std::size_t n = raw_.size();
    const auto& table = nine_key_spellings();
    for (std::size_t i = rebuild_from_; i < n; ++i) {
        if (!is_key(raw_[i], InputScheme::kNineKey)) continue;
        std::size_t run_end = i;
        while (run_end < n && is_key(raw_[run_end], InputScheme::kNineKey)) ++run_end;
        for (std::size_t len = 1; len <= 6 && i + len <= run_end; ++len) {
            const std::size_t j = i + len;
            std::string s = raw_.substr(i, len);
            if (auto it = table.find(s); it != table.end())
                add_edge(i, j, 0.3f, ranges_of(it->second));
            if (j == run_end || len == 1) {
                std::vector<SyllableId> ids;
                for (const auto& [digits, list] : table)
                    if (digits.size() > len && digits.starts_with(s))
                        ids.insert(ids.end(), list.begin(), list.end());
                add_edge(i, j, j == run_end ? kUnfinishedPenalty : kInitialPenalty,
                         ranges_of(std::move(ids)));
            }
        }
    }
}

void Converter::walk(std::size_t source, std::uint32_t node, std::size_t pos, std::size_t depth,
                     float penalty, Match& m, bool collect_all, std::size_t after,
                     std::size_t& reach) {
    const std::size_t n = raw_.size();
    while (pos < n && raw_[pos] == '\'') ++pos;
    reach = std::max(reach, pos);
    if (pos >= n) return;
    const Lexicon& lex = *sources_[source].lexicon;
    const bool check_blocked = blocked_ && !blocked_->empty();
    for (const Edge& edge : edges_[pos]) {
        const float p = penalty + edge.penalty;
        // Words spelled mostly by initials get too many readings to be worth
        // following; a handful of them is as far as a word goes.
        if (p > kMaxWordPenalty) continue;
        reach = std::max<std::size_t>(reach, edge.end);
        for (const IdRange& r : edge.ids) {
            const TrieNode& parent = lex.node(node);
            const std::uint32_t stop = parent.first_child + parent.child_count;
            for (std::uint32_t c = lex.lower_child(node, r.first);
                 c < stop && lex.node(c).syllable <= r.last; ++c) {
                const TrieNode& child = lex.node(c);
                m.syllables[depth] = {child.syllable, edge.end};
                m.length = static_cast<std::uint8_t>(depth + 1);
                m.end = edge.end;
                // Through an abbreviation or an unfinished syllable, only the
                // heaviest words of each reading are worth listing. Words ending
                // by `after` are kept from the last conversion.
                const std::uint32_t words =
                    !collect_all && edge.end <= after ? 0
                    : p > 0 ? std::min<std::uint32_t>(child.word_count, kWordsPerLooseReading)
                            : child.word_count;
                for (std::uint32_t k = 0; k < words; ++k) {
                    const TrieWord& w = lex.word(child.first_word + k);
                    if (check_blocked) {
                        std::vector<SyllableId> ids;
                        for (std::size_t d = 0; d <= depth; ++d) ids.push_back(m.syllables[d].id);
                        if (blocked_->count(blocked_key(lex.text(w), ids))) continue;
                    }
                    m.word = child.first_word + k;
                    m.weight = w.weight;
                    m.penalty = p;
                    m.cost = word_cost(sources_[source], w) + p;
                    keep_match(m);
                    if (!collect_all) {
                        // Words are heaviest first: the sentence needs the first
                        // alone, or with a model the few the context may prefer.
                        if (k + 1 >= (model_ ? kSpanWords : 1)) break;
                        continue;
                    }
                    start_matches_.push_back(m);
                }
                if (child.child_count > 0 && depth + 1 < kMaxWordSyllables && edge.end < n)
                    walk(source, c, edge.end, depth + 1, p, m, collect_all, after, reach);
            }
        }
    }
}

void Converter::convert(std::string_view raw, std::uint64_t words_revision) {
    const std::string_view next = raw.substr(0, 255);
    std::size_t same = 0;
    if (converted_ && words_revision == revision_) {
        const std::size_t shorter = std::min(next.size(), raw_.size());
        while (same < shorter && next[same] == raw_[same]) ++same;
        if (same == raw_.size() && same == next.size()) return;
    }
    converted_ = true;
    revision_ = words_revision;
    raw_.assign(next);
    const std::size_t n = raw_.size();
    // Edges starting this far before the first changed letter end before it.
    const std::size_t rebuild = same > kEdgeReach ? same - kEdgeReach : 0;
    rebuild_from_ = rebuild;
    edges_.resize(n + 1);
    // The edges found again are compared with the ones they replace.
    if (old_edges_.size() < n + 1 - rebuild) old_edges_.resize(n + 1 - rebuild);
    for (std::size_t i = rebuild; i <= n; ++i) {
        old_edges_[i - rebuild].swap(edges_[i]);
        edges_[i].clear();
    }
    switch (settings_.scheme) {
        case InputScheme::kFull:
            build_full_edges();
            break;
        case InputScheme::kDouble:
            build_double_edges();
            break;
        case InputScheme::kNineKey:
            build_nine_key_edges();
            break;
    }
    any_syllable_ =
        std::any_of(edges_.begin(), edges_.end(), [](const auto& e) { return !e.empty(); });
    // Up to the first start whose edges differ, and not past the first changed
    // letter, every edge is as it was: what rests on those edges alone is kept.
    // A letter typed at the end mostly changes the edges of the last syllable.
    const auto same_edges = [](const std::vector<Edge>& a, const std::vector<Edge>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Edge& x, const Edge& y) {
            return x.start == y.start && x.end == y.end && x.penalty == y.penalty && x.ids == y.ids;
        });
    };
    std::size_t keep = rebuild;
    if (same > 0)
        while (keep < same && same_edges(edges_[keep], old_edges_[keep - rebuild])) ++keep;
    const std::size_t old_first = first_letter_;
    first_letter_ = 0;
    while (first_letter_ < n && raw_[first_letter_] == '\'') ++first_letter_;
    // A walk that looked only at unchanged edges finds the same words again;
    // every other start is walked anew. Before keep, the words ending by keep
    // rest on unchanged edges as well: such a walk keeps them and finds only
    // the words ending after keep, each span's in the order a whole walk finds
    // them. The first letter's walk lists every word and is walked whole.
    spans_.resize(n + 1);
    walk_reach_.resize(n + 1, 0);
    std::vector<bool> again(n + 1, false);
    std::vector<bool> whole(n + 1, false);
    for (std::size_t start = 0; start <= n; ++start) {
        again[start] = keep == 0 || start >= keep || walk_reach_[start] >= keep;
        if (!again[start]) continue;
        whole[start] = keep == 0 || start >= keep || start == first_letter_;
        if (whole[start])
            spans_[start].clear();
        else
            std::erase_if(spans_[start], [&](const Span& span) { return span.end > keep; });
        walk_reach_[start] = 0;
    }
    if (again[first_letter_] || first_letter_ != old_first) {
        start_matches_.clear();
        start_words_valid_ = false;
    }
    for (std::size_t start = 0; start < n; ++start) {
        if (!again[start] || edges_[start].empty()) continue;
        for (std::size_t s = 0; s < sources_.size(); ++s) {
            if (!sources_[s].lexicon || sources_[s].lexicon->empty()) continue;
            Match m;
            m.start = static_cast<std::uint8_t>(start);
            m.source = static_cast<std::uint8_t>(s);
            m.learned = sources_[s].learned;
            walk(s, 0, start, 0, 0.0f, m, start == first_letter_, whole[start] ? 0 : keep,
                 walk_reach_[start]);
        }
    }
    sentence_.clear();
    solve();
    if (model_) solve_with_model(keep);
}

const Converter::Span* Converter::span(std::size_t start, std::size_t end) const {
    for (const Span& s : spans_[start])
        if (s.end == end) return &s;
    return nullptr;
}

void Converter::keep_match(const Match& m) {
    const std::size_t capacity = model_ ? kSpanWords : 1;
    auto& spans = spans_[m.start];
    Span* found = nullptr;
    for (Span& s : spans)
        if (s.end == m.end) found = &s;
    if (!found) {
        found = &spans.emplace_back();
        found->end = m.end;
    }
    Span& span = *found;
    // Dearer than every kept word: nothing to replace, not even its own text.
    if (span.size == capacity && m.cost >= span.words[capacity - 1].cost) return;
    // One text once per span (several readings or lexicons may spell it): the cheaper.
    std::size_t at = span.size;
    const std::string_view text = text_of(m);
    if (capacity > 1) {
        for (std::size_t i = 0; i < span.size; ++i) {
            const Match& other = span.words[i];
            // Most words of a span differ in length or in their last character.
            const std::string_view t = span.texts[i];
            const bool same =
                (other.source == m.source && other.word == m.word) ||
                (t.size() == text.size() && !t.empty() && t.back() == text.back() && t == text);
            if (same) {
                if (m.cost >= span.words[i].cost) return;
                at = i;
                break;
            }
        }
    }
    if (at == span.size) {
        if (span.size < capacity) {
            ++span.size;
        } else {
            at = span.size - 1;
            if (m.cost >= span.words[at].cost) return;
        }
    }
    // Slot at leaves; the words dearer than m before it move up one place.
    std::size_t to = at;
    while (to > 0 && span.words[to - 1].cost > m.cost) --to;
    std::move_backward(span.words + to, span.words + at, span.words + at + 1);
    std::move_backward(span.texts + to, span.texts + at, span.texts + at + 1);
    span.words[to] = m;
    span.texts[to] = text;
}

std::uint32_t Converter::model_word(const Match& m) const {
    if (!model_) return Model::kNoWord;
    const LexiconSource& source = sources_[m.source];
    // Learned words are re-indexed as they change; only the system ones are remembered.
    if (source.learned) return model_->find(text_of(m));
    auto& ids = model_ids_[m.source];
    if (ids.empty()) ids.assign(source.lexicon->word_count(), kNotLookedUp);
    std::uint32_t& id = ids[m.word];
    if (id == kNotLookedUp) id = model_->find(text_of(m));
    return id;
}

float Converter::model_price(const PathState& from, std::uint32_t word) const {
    const bool context = from.context != Model::kNoContext;
    const std::uint32_t after = context ? from.context : from.last;
    if (prices_.empty()) prices_.resize(kPriceSlots);
    PriceSlot& slot = prices_[((after * 0x9E3779B1u) ^ (word * 0x85EBCA77u)) & (kPriceSlots - 1)];
    if (slot.after == after && slot.word == word && slot.context == context) return slot.price;
    // After two words with stored triples, a stored triple's price is mixed
    // with the pair's, and a context's back-off counts half: the triples alone
    // overrule too many technical words, and a stored triple is surer than a
    // back-off.
    const float pair = model_->cost(from.last, word);
    float price = pair;
    if (context) {
        if (const auto stored = model_->stored_cost(from.context, word))
            price = kStoredTripleShare * *stored + (1 - kStoredTripleShare) * pair;
        else
            price = pair + kBackoffShare * model_->backoff_cost(from.context);
    }
    slot = {after, word, price, context};
    return price;
}

std::uint32_t Converter::model_context(std::uint32_t first, std::uint32_t second) const {
    if (first == Model::kNoWord || second == Model::kNoWord) return Model::kNoContext;
    if (contexts_.empty()) contexts_.resize(kContextSlots);
    ContextSlot& slot =
        contexts_[((first * 0x9E3779B1u) ^ (second * 0x85EBCA77u)) & (kContextSlots - 1)];
    if (slot.first != first || slot.second != second)
        slot = {first, second, model_->context(first, second)};
    return slot.context;
}

const Converter::Parts* Converter::model_parts(const Match& m) const {
    constexpr std::uint32_t kNoParts = 0xFFFFFFFF;
    const LexiconSource& source = sources_[m.source];
    if (source.learned) return nullptr;
    const auto [found, fresh] =
        part_ids_.try_emplace(std::uint64_t{m.source} << 32 | m.word, kNoParts);
    std::uint32_t& id = found->second;
    if (fresh) {
        const std::string_view text = text_of(m);
        std::vector<std::size_t> starts;  // of characters, and the end
        for (std::size_t i = 0; i < text.size(); ++i)
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
        starts.push_back(text.size());
        const std::size_t chars = starts.size() - 1;
        if (chars >= 2 && chars <= 2 * kMaxParts) {
            // Fewest parts first, then the likelier ones.
            struct Best {
                std::size_t parts = kMaxParts + 1;
                float cost = 0;
                std::size_t from = 0;
                std::uint32_t word = Model::kNoWord;
            };
            std::vector<Best> best(chars + 1);
            best[0].parts = 0;
            for (std::size_t end = 1; end <= chars; ++end)
                for (std::size_t from = end; from-- > 0;) {
                    if (best[from].parts >= kMaxParts) continue;
                    const std::uint32_t w =
                        model_->find(text.substr(starts[from], starts[end] - starts[from]));
                    if (w == Model::kNoWord) continue;
                    const std::size_t parts = best[from].parts + 1;
                    const float cost = best[from].cost + model_->unigram_cost(w);
                    if (parts < best[end].parts ||
                        (parts == best[end].parts && cost < best[end].cost))
                        best[end] = {parts, cost, from, w};
                }
            if (best[chars].parts <= kMaxParts) {
                Parts parts;
                parts.size = static_cast<std::uint8_t>(best[chars].parts);
                for (std::size_t at = chars, k = parts.size; at > 0; at = best[at].from)
                    parts.words[--k] = best[at].word;
                id = static_cast<std::uint32_t>(parts_.size());
                parts_.push_back(parts);
            }
        }
    }
    return id == kNoParts ? nullptr : &parts_[id];
}

float Converter::parts_cost(const PathState& from, const Match& m, const Parts& parts) const {
    PathState at = from;
    float c = 0;
    for (std::size_t k = 0; k < parts.size; ++k) {
        c += kModelWeight * model_price(at, parts.words[k]);
        at.before = at.last;
        at.last = parts.words[k];
        at.context = model_context(at.before, at.last);
    }
    const float own = m.cost - m.penalty;
    if (from.last == Model::kNoWord) c = (1 - kStartLexiconShare) * c + kStartLexiconShare * own;
    return c + m.penalty + kModelWordCost + kPartsCost;
}

float Converter::reading_cost(const Match& m, std::uint32_t word) const {
    if (word == Model::kNoWord) return 0;
    return kRareReadingShare * std::max(0.0f, m.cost - m.penalty - model_->unigram_cost(word));
}

float Converter::step_cost(const PathState& from, const Match& m, std::uint32_t word,
                           float reading) const {
    const float own = m.cost - m.penalty;  // the word's price by its lexicon weight
    const std::uint32_t last = from.last;
    float c = own + kUnknownWordCost;
    if (word != Model::kNoWord) {
        c = kModelWeight * model_price(from, word);
        // With no word before it, the model's unigram (written text) is mixed
        // with the lexicon's weight (what people type): "nih" is 你好, not 拟合.
        if (last == Model::kNoWord) c = (1 - kStartLexiconShare) * c + kStartLexiconShare * own;
        c += reading;
    }
    if (m.learned) c = std::min(c, kLearnedCost);
    return c + m.penalty + kModelWordCost;
}

void Converter::prune(std::vector<PathState>& at) const {
    // A total order (a step is one push from one path), so the same paths are
    // kept whatever order they were pushed in.
    auto before = [](const PathState& a, const PathState& b) {
        if (a.cost != b.cost) return a.cost < b.cost;
        if (a.from != b.from) return a.from < b.from;
        if (a.previous != b.previous) return a.previous < b.previous;
        return a.step < b.step;
    };
    // Only the cheapest few are needed; the rest is sorted only if those share
    // contexts. The order is total, so selecting them first and sorting them
    // after gives what a partial sort gives, in fewer steps than its heap.
    std::size_t sorted = std::min(at.size(), 4 * kBeam);
    if (sorted < at.size())
        std::nth_element(at.begin(), at.begin() + std::ptrdiff_t(sorted), at.end(), before);
    std::sort(at.begin(), at.begin() + std::ptrdiff_t(sorted), before);
    // Paths are told apart by what the model sees of them: the last word, and
    // the word before it where the two lead on to stored triples.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < at.size() && kept < kBeam; ++i) {
        if (i == sorted) {
            std::sort(at.begin() + std::ptrdiff_t(sorted), at.end(), before);
            sorted = at.size();
        }
        PathState& s = at[i];
        s.context = model_context(s.before, s.last);
        bool seen = false;
        for (std::size_t k = 0; k < kept && !seen; ++k)
            seen = at[k].last == s.last && at[k].context == s.context;
        if (!seen) at[kept++] = s;
    }
    at.resize(kept);
}

// The steps from the paths at position from that end after position beyond.
void Converter::extend(std::size_t from, std::size_t beyond) {
    const std::size_t n = raw_.size();
    const auto& here = states_[from];
    const auto at = static_cast<std::uint8_t>(from);
    const bool apostrophe = raw_[from] == '\'';
    if (from + 1 > beyond) {
        for (std::size_t si = 0; si < here.size(); ++si) {
            const PathState& s = here[si];
            const auto previous = static_cast<std::int16_t>(si);
            if (apostrophe)
                states_[from + 1].push_back(
                    {s.cost, s.last, s.before, Model::kNoContext, previous, at, kApostropheStep});
            else
                states_[from + 1].push_back({s.cost + kLetterCost, Model::kNoWord, Model::kNoWord,
                                             Model::kNoContext, previous, at, kLetterStep});
        }
    }
    if (apostrophe) return;
    // Word by word, so that what a word's price needs of itself is found once
    // for every path it follows.
    for (const Span& span : spans_[from]) {
        if (span.end <= beyond || span.end > n) continue;
        auto& there = states_[span.end];
        for (std::size_t k = 0; k < span.size; ++k) {
            const Match& m = span.words[k];
            const std::uint32_t word = model_word(m);
            if (const Parts* parts = word == Model::kNoWord ? model_parts(m) : nullptr) {
                const std::uint32_t last = parts->words[parts->size - 1];
                for (std::size_t si = 0; si < here.size(); ++si) {
                    const PathState& s = here[si];
                    const std::uint32_t before =
                        parts->size >= 2 ? parts->words[parts->size - 2] : s.last;
                    there.push_back({s.cost + parts_cost(s, m, *parts), last, before,
                                     Model::kNoContext, static_cast<std::int16_t>(si), at,
                                     static_cast<std::int8_t>(k)});
                }
                continue;
            }
            const float reading = reading_cost(m, word);
            for (std::size_t si = 0; si < here.size(); ++si) {
                const PathState& s = here[si];
                there.push_back({s.cost + step_cost(s, m, word, reading), word, s.last,
                                 Model::kNoContext, static_cast<std::int16_t>(si), at,
                                 static_cast<std::int8_t>(k)});
            }
        }
    }
}

void Converter::solve_with_model(std::size_t keep) {
    const std::size_t n = raw_.size();
    // The paths up to keep rest on words that did not change; the steps from
    // before keep to after it are taken again.
    if (keep == 0 || states_.size() <= keep) keep = 0;
    states_.resize(n + 1);
    for (std::size_t i = keep + (keep > 0 ? 1 : 0); i <= n; ++i) states_[i].clear();
    if (keep == 0) {
        states_[0].clear();
        states_[0].push_back(
            {0.0f, Model::kNoWord, Model::kNoWord, Model::kNoContext, -1, 0, kStartStep});
    }
    for (std::size_t i = 0; i < keep; ++i) extend(i, keep);
    for (std::size_t i = keep; i < n; ++i) {
        if (states_[i].empty()) continue;
        prune(states_[i]);
        extend(i, i);
    }
    auto& end = states_[n];
    if (end.empty()) return;
    prune(end);
    std::vector<SentencePiece> pieces;
    std::size_t pos = n;
    for (const PathState* s = &end.front(); s->step != kStartStep;
         s = &states_[s->from][std::size_t(s->previous)]) {
        if (s->step == kApostropheStep) {
            pos = s->from;
            continue;
        }
        SentencePiece piece;
        if (s->step >= 0) {
            piece.is_word = true;
            piece.match = span(s->from, pos)->words[s->step];
            piece.start = piece.match.start;
            piece.end = piece.match.end;
        } else {
            piece.start = static_cast<std::uint8_t>(s->from);
            piece.end = static_cast<std::uint8_t>(pos);
        }
        pos = s->from;
        pieces.push_back(piece);
    }
    std::reverse(pieces.begin(), pieces.end());
    sentence_ = std::move(pieces);
    choose_particles();
}

// The model learnt from text that often writes 的 for 得 and 地 (说的很对), and
// its triples through 的 carry that habit. Between the two words around a 的,
// the pairs alone tell better which particle joins them: 说得很, 安静地看, 我的很多.
// Only a 的 is weighed again: where the search chose 得 or 地 against the
// model's habit, its evidence was strong.
void Converter::choose_particles() {
    const std::size_t count = sentence_.size();
    for (std::size_t i = 1; i + 1 < count; ++i) {
        SentencePiece& piece = sentence_[i];
        if (!piece.is_word || !sentence_[i - 1].is_word || !sentence_[i + 1].is_word) continue;
        const std::uint32_t current = model_word(piece.match);
        if (current == Model::kNoWord || current != particles_[0]) continue;
        const std::uint32_t before = model_word(sentence_[i - 1].match);
        const std::uint32_t after = model_word(sentence_[i + 1].match);
        if (before == Model::kNoWord || after == Model::kNoWord) continue;
        const Span* words = span(piece.start, piece.end);
        if (!words) continue;
        auto joined = [&](std::uint32_t x) {
            return model_->cost(before, x) + model_->cost(x, after);
        };
        // A reading that is corrected or fuzzy pays its penalty here as in the search.
        float best = joined(current) + piece.match.penalty;
        const Match* chosen = nullptr;
        for (std::size_t k = 0; k < words->size; ++k) {
            const std::uint32_t x = model_word(words->words[k]);
            if (x == Model::kNoWord || (x != particles_[1] && x != particles_[2])) continue;
            if (const float price = joined(x) + words->words[k].penalty; price < best) {
                best = price;
                chosen = &words->words[k];
            }
        }
        if (chosen) piece.match = *chosen;
    }
}

void Converter::solve() {
    const std::size_t n = raw_.size();
    suffix_cost_.assign(n + 1, 0.0f);
    suffix_next_.assign(n + 1, -1);
    for (std::size_t i = n; i-- > 0;) {
        if (raw_[i] == '\'') {
            suffix_cost_[i] = suffix_cost_[i + 1];
            suffix_next_[i] = -2;
            continue;
        }
        float best = kLetterCost + suffix_cost_[i + 1];
        int next = -1;
        std::size_t next_end = n + 1;
        for (std::size_t k = 0; k < spans_[i].size(); ++k) {
            const Span& span = spans_[i][k];
            const float c = span.words[0].cost + kWordCost + suffix_cost_[span.end];
            // Equal prices go to the shorter word, as a scan by end would.
            if (c < best || (c == best && next >= 0 && span.end < next_end)) {
                best = c;
                next = static_cast<int>(k);
                next_end = span.end;
            }
        }
        suffix_cost_[i] = best;
        suffix_next_[i] = next;
    }
    for (std::size_t i = 0; i < n;) {
        int next = suffix_next_[i];
        if (next == -2) {
            ++i;
            continue;
        }
        SentencePiece piece;
        if (next >= 0) {
            piece.is_word = true;
            piece.match = spans_[i][std::size_t(next)].words[0];
            piece.start = piece.match.start;
            piece.end = piece.match.end;
        } else {
            piece.start = static_cast<std::uint8_t>(i);
            piece.end = static_cast<std::uint8_t>(i + 1);
        }
        i = piece.end;
        sentence_.push_back(piece);
    }
}

std::vector<Match> Converter::words_from_start(std::size_t limit) const {
    // Most keys leave the first letters' words as they were: sorted once.
    if (start_words_valid_ && start_words_limit_ == limit) return start_words_;
    std::vector<const Match*> all;
    all.reserve(start_matches_.size());
    for (const Match& m : start_matches_) all.push_back(&m);
    // A total order, so that the partial sort gives the same list every time.
    auto before = [](const Match* a, const Match* b) {
        if (a->end != b->end) return a->end > b->end;
        if (a->learned != b->learned) return a->learned;
        if (a->learned && a->weight != b->weight) return a->weight > b->weight;  // latest use first
        if (a->cost != b->cost) return a->cost < b->cost;
        if (a->source != b->source) return a->source < b->source;
        return a->word < b->word;
    };
    // Duplicates (one text by several readings) are dropped after sorting, so
    // sort somewhat more than asked for.
    const std::size_t keep = std::min(all.size(), limit + limit / 2 + 16);
    std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(keep), all.end(),
                      before);
    // A text's first place in that order is kept.
    const std::vector<char> repeated =
        repeated_texts(keep, [&](std::size_t i) { return text_of(*all[i]); });
    std::vector<Match> out;
    for (std::size_t i = 0; i < keep && out.size() < limit; ++i)
        if (!repeated[i]) out.push_back(*all[i]);
    start_words_ = out;
    start_words_limit_ = limit;
    start_words_valid_ = true;
    return out;
}

std::vector<std::pair<std::uint8_t, std::uint8_t>> Converter::pieces_from(std::size_t from) const {
    std::vector<std::pair<std::uint8_t, std::uint8_t>> out;
    const std::size_t n = raw_.size();
    for (std::size_t i = from; i < n;) {
        int next = suffix_next_[i];
        if (next == -2) {
            ++i;
            continue;
        }
        if (next < 0) {
            out.emplace_back(i, i + 1);
            ++i;
            continue;
        }
        const Match& m = spans_[i][std::size_t(next)].words[0];
        std::uint8_t s = static_cast<std::uint8_t>(i);
        for (std::size_t k = 0; k < m.length; ++k) {
            std::uint8_t e = m.syllables[k].end;
            while (s < e && raw_[s] == '\'') ++s;
            out.emplace_back(s, e);
            s = e;
        }
        i = m.end;
    }
    return out;
}

std::string_view Converter::text_of(const Match& m) const {
    const Lexicon& lex = *sources_[m.source].lexicon;
    return lex.text(lex.word(m.word));
}

}  // namespace ZY_W::Pinyin
