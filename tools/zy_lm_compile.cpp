// zy-lm-compile: builds the typing engine's word language model ("pylm.lexon")
// from libime's Chinese model (libime-data-language-model, LGPL-2.1+), read
// through libime's public LanguageModel API, and writes the words of libime's
// pinyin dictionary (libime-data) that the rime table lacks, weighted on the
// rime table's scale, for zy-dict-compile to merge into the lexicon.
//
//   zy-lm-compile --model zh_CN.lm --pinyin pinyin_simp.dict.yaml
//                 --words sc-words.txt --out-model pylm.lexon --out-words lm-words.txt
//
// --words is libime's dictionary as text ("word pin'yin cost" per line, what
// libime_pinyindict -d writes). The model keeps for every word of either table
// its unigram and back-off weight, and the pairs whose probability differs
// clearly from the back-off estimate: the model's own prediction pairs, the
// splits of the lexicon's longer words, and every pair of frequent words.

#include <libime/core/datrie.h>
#include <libime/core/languagemodel.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/zyengine/dict_file.h"
#include "platform/zyengine/language_model.h"

namespace {

constexpr double kLn10 = 2.302585092994046;
// Pairs are kept when they differ from the back-off estimate by this much
// (log10): weaker differences cost memory and hardly change a choice.
constexpr double kKeepDifference = 0.25;
constexpr std::size_t kMaxPairs = 2000000;

struct Entry {
    std::string text, code;
    std::uint64_t weight = 0;
};

std::size_t utf8_chars(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The rows after the "..." line of a rime table: text, spaced pinyin, weight.
bool read_rime(const std::string& path, std::vector<Entry>& out) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    bool body = false;
    while (std::getline(in, line)) {
        if (!body) {
            body = line == "...";
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '\t')) f.push_back(field);
        if (f.size() < 2) continue;
        Entry e{f[0], f[1], 0};
        if (f.size() >= 3) e.weight = std::strtoull(f[2].c_str(), nullptr, 10);
        out.push_back(std::move(e));
    }
    return body;
}

// The word pairs of libime's model file, which is KenLM's binary trigram
// format with quantised, array-compressed tries: the header, the counts, the
// sorted vocabulary hashes, the quantisation tables, the unigram records (each
// with the start of its pair range) and the bit-packed pair records, whose
// word field names the word before. The vocabulary's texts end the file, in
// index order. Nothing here is trusted: every size is checked against the
// file, and the field offsets are confirmed by the order of the records.
std::optional<std::vector<std::pair<std::string, std::string>>> stored_pairs(
    const std::string& path) {
    auto mapped = ZY_W::Dict::MappedFile::open(path, 1ull << 32);
    if (!mapped) return std::nullopt;
    const std::uint8_t* d = mapped->data();
    const std::uint64_t size = mapped->size();
    auto u64 = [&](std::uint64_t at) {
        std::uint64_t v = 0;
        std::memcpy(&v, d + at, 8);
        return v;
    };
    static constexpr std::string_view kMagic =
        "mmap lm http://kheafield.com/code format version 5\n";
    constexpr std::uint64_t kParameters = 0x58, kCounts = 0x6c, kVocabulary = 0x88;
    if (size < 0x100 || std::string_view(reinterpret_cast<const char*>(d), kMagic.size()) != kMagic)
        return std::nullopt;
    std::uint32_t model_type = 0;
    std::memcpy(&model_type, d + kParameters + 8, 4);
    if (d[kParameters] != 3 || model_type != 5 /* quantised array trie */) return std::nullopt;
    const std::uint64_t unigrams = u64(kCounts), bigrams = u64(kCounts + 8),
                        trigrams = u64(kCounts + 16);
    if (unigrams < 3 || unigrams > (1u << 24) || bigrams > (1ull << 32) || trigrams > (1ull << 32))
        return std::nullopt;
    if (u64(kVocabulary) != unigrams - 1) return std::nullopt;
    const std::uint64_t quant = kVocabulary + 8 + 8 * unigrams;
    if (quant + 8 > size) return std::nullopt;
    const unsigned prob_bits = d[quant + 1], backoff_bits = d[quant + 2];
    if (prob_bits == 0 || prob_bits > 16 || backoff_bits == 0 || backoff_bits > 16)
        return std::nullopt;
    const std::uint64_t tables = quant + 8;
    const std::uint64_t unigram_at =
        tables + 4 * ((1ull << prob_bits) + (1ull << backoff_bits)) + 4 * (1ull << prob_bits);
    const std::uint64_t bhiksha = unigram_at + 16 * (unigrams + 2);
    if (bhiksha + 8 > size) return std::nullopt;
    std::vector<std::uint64_t> next(unigrams + 1);
    for (std::uint64_t i = 0; i <= unigrams; ++i) {
        next[i] = u64(unigram_at + 16 * i + 8);
        if (next[i] > bigrams || (i > 0 && next[i] < next[i - 1])) return std::nullopt;
    }
    if (next[unigrams] != bigrams) return std::nullopt;
    unsigned word_bits = 0;
    while ((1ull << word_bits) < unigrams) ++word_bits;
    unsigned trigram_bits = 0;
    while ((1ull << trigram_bits) <= trigrams) ++trigram_bits;
    // The pointers into the trigrams keep their low bits inline and find their
    // high bits in a table of record offsets; the table's length tells the split.
    const std::uint64_t offsets = bhiksha + 8;
    for (unsigned inline_bits = 0; inline_bits <= trigram_bits; ++inline_bits) {
        const std::uint64_t count = (trigrams >> inline_bits) + 1;
        const std::uint64_t records = offsets + 8 * count;
        const unsigned total = word_bits + prob_bits + backoff_bits + inline_bits;
        const std::uint64_t records_end = records + (bigrams * total + 7) / 8 + 8;
        if (records_end > size) continue;
        bool sorted_table = true;
        for (std::uint64_t k = 1; k < count && sorted_table; ++k)
            sorted_table = u64(offsets + 8 * k) >= u64(offsets + 8 * (k - 1)) &&
                           u64(offsets + 8 * k) <= bigrams;
        if (!sorted_table) continue;
        auto field = [&](std::uint64_t record, unsigned at) {
            const std::uint64_t bit = records * 8 + record * total + at;
            return (u64(bit >> 3) >> (bit & 7)) & ((1ull << word_bits) - 1);
        };
        // The word field is where the records of each range come out in order.
        unsigned best_at = 0;
        std::uint64_t best_sorted = 0, compared = 0;
        for (unsigned at = 0; at + word_bits <= total; ++at) {
            std::uint64_t in_order = 0, pairs_seen = 0;
            for (std::uint64_t i = 0; i < unigrams && pairs_seen < 200000; i += 7)
                for (std::uint64_t e = next[i] + 1; e < next[i + 1]; ++e, ++pairs_seen)
                    in_order += field(e, at) > field(e - 1, at);
            if (in_order > best_sorted) {
                best_sorted = in_order;
                best_at = at;
                compared = pairs_seen;
            }
        }
        if (compared == 0 || best_sorted < compared * 9 / 10) continue;
        // The texts: from "<unk>" on, one per index.
        static constexpr std::string_view kUnknown{"<unk>\0", 6};
        const std::string_view rest(reinterpret_cast<const char*>(d + records_end - 8),
                                    size - (records_end - 8));
        const auto first = rest.find(kUnknown);
        if (first == std::string_view::npos) return std::nullopt;
        std::vector<std::string_view> texts;
        for (std::size_t at = first; at < rest.size() && texts.size() < unigrams;) {
            const auto end = rest.find('\0', at);
            if (end == std::string_view::npos) break;
            texts.push_back(rest.substr(at, end - at));
            at = end + 1;
        }
        if (texts.size() != unigrams) return std::nullopt;
        std::vector<std::pair<std::string, std::string>> out;
        out.reserve(bigrams);
        for (std::uint64_t i = 0; i < unigrams; ++i)
            for (std::uint64_t e = next[i]; e < next[i + 1]; ++e) {
                const std::uint64_t before = field(e, best_at);
                if (before < unigrams) out.emplace_back(texts[before], texts[i]);
            }
        return out;
    }
    return std::nullopt;
}

// libime's dictionary as text: word, pinyin with "'" between syllables, cost.
bool read_libime_words(const std::string& path, std::vector<Entry>& out) {
    std::ifstream in(path);
    if (!in) return false;
    std::string text, code, cost;
    while (in >> text >> code >> cost) {
        std::replace(code.begin(), code.end(), '\'', ' ');
        out.push_back({text, code, 0});
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    for (const char* key : {"--model", "--pinyin", "--words", "--out-model", "--out-words"}) {
        if (!args.count(key)) {
            std::cerr << "usage: zy-lm-compile --model FILE --pinyin FILE --words FILE "
                         "--out-model FILE --out-words FILE\n";
            return 2;
        }
    }
    std::vector<Entry> rime, extra;
    if (!read_rime(args["--pinyin"], rime) || !read_libime_words(args["--words"], extra)) {
        std::cerr << "zy-lm-compile: cannot read the word tables\n";
        return 1;
    }
    try {
        auto file = std::make_shared<libime::StaticLanguageModelFile>(args["--model"].c_str());
        libime::LanguageModel lm(file);
        const auto& null_state = lm.nullState();
        auto score = [&](std::string_view a) {
            return lm.wordsScore(null_state, std::vector<std::string_view>{a});
        };
        auto pair_score = [&](std::string_view a, std::string_view b) {
            return lm.wordsScore(null_state, std::vector<std::string_view>{a, b});
        };

        // The vocabulary: every word of either table that the model knows.
        std::vector<ZY_W::Model::ModelWord> words;
        std::unordered_map<std::string, std::uint32_t> index;
        std::vector<double> uni10, bow10;
        const std::string unknown = "\x01";
        const double unknown_uni = score(unknown);
        auto add = [&](const std::string& text) {
            if (index.count(text) || lm.index(text) == lm.unknown()) return;
            const double u = score(text);
            const double b = pair_score(text, unknown) - u - unknown_uni;
            index.emplace(text, static_cast<std::uint32_t>(words.size()));
            words.push_back({text, u * kLn10, b * kLn10});
            uni10.push_back(u);
            bow10.push_back(b);
        };
        for (const auto& e : rime) add(e.text);
        for (const auto& e : extra) add(e.text);

        std::vector<ZY_W::Model::ModelPair> pairs;
        std::size_t probed = 0;
        auto probe = [&](std::uint32_t a, std::uint32_t b) {
            ++probed;
            const double conditional = pair_score(words[a].text, words[b].text) - uni10[a];
            const double difference = conditional - (bow10[a] + uni10[b]);
            if (std::abs(difference) >= kKeepDifference)
                pairs.push_back({a, b, conditional * kLn10});
        };
        // The model's own prediction pairs, "first|next".
        file->predictionTrie().foreach ([&](float, std::size_t length, std::uint64_t pos) {
            std::string key;
            file->predictionTrie().suffix(key, length, pos);
            const auto bar = key.find('|');
            if (bar == std::string::npos) return true;
            auto a = index.find(key.substr(0, bar));
            auto b = index.find(key.substr(bar + 1));
            if (a != index.end() && b != index.end()) probe(a->second, b->second);
            return true;
        });
        // Splits of longer words: the pair inside a compound decides how it segments.
        for (const auto& [text, id] : index) {
            if (utf8_chars(text) < 3) continue;
            for (std::size_t cut = 1; cut < text.size(); ++cut) {
                if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) continue;
                auto a = index.find(text.substr(0, cut));
                auto b = index.find(text.substr(cut));
                if (a != index.end() && b != index.end()) probe(a->second, b->second);
            }
        }
        // Every pair the model stores, found in its file; scored through the API.
        const auto stored = stored_pairs(args["--model"]);
        if (!stored) {
            std::cerr << "zy-lm-compile: cannot list the pairs of: " << args["--model"]
                      << " (unknown layout)\n";
            return 1;
        }
        for (const auto& [a, b] : *stored) {
            auto x = index.find(a), y = index.find(b);
            if (x != index.end() && y != index.end()) probe(x->second, y->second);
        }

        std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : a.next < b.next;
        });
        pairs.erase(std::unique(pairs.begin(), pairs.end(),
                                [](const auto& a, const auto& b) {
                                    return a.first == b.first && a.next == b.next;
                                }),
                    pairs.end());
        if (pairs.size() > kMaxPairs) {
            // Keep the pairs that matter most: a likely first word, a large difference.
            auto weight = [&](const ZY_W::Model::ModelPair& p) {
                return uni10[p.first] +
                       std::log10(std::abs(p.score / kLn10 - bow10[p.first] - uni10[p.next]));
            };
            std::nth_element(pairs.begin(), pairs.begin() + kMaxPairs, pairs.end(),
                             [&](const auto& a, const auto& b) { return weight(a) > weight(b); });
            pairs.resize(kMaxPairs);
        }
        const std::size_t pair_count = pairs.size();
        const std::string image = ZY_W::Model::model_image(words, std::move(pairs));
        if (!ZY_W::Dict::write_file_atomic(args["--out-model"], image)) {
            std::cerr << "zy-lm-compile: cannot write: " << args["--out-model"] << "\n";
            return 1;
        }

        // libime's words the rime table lacks, on the rime table's weight scale:
        // the median ratio of rime weight to model probability over shared words.
        std::unordered_map<std::string, std::uint64_t> rime_weight;
        for (const auto& e : rime) rime_weight[e.text + '\t' + e.code] = e.weight;
        std::vector<double> ratios;
        for (const auto& e : rime) {
            auto it = index.find(e.text);
            if (e.weight > 0 && it != index.end() && utf8_chars(e.text) > 1)
                ratios.push_back(std::log10(static_cast<double>(e.weight)) - uni10[it->second]);
        }
        if (ratios.empty()) {
            std::cerr << "zy-lm-compile: the tables share no words\n";
            return 1;
        }
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        const double scale = ratios[ratios.size() / 2];
        std::ostringstream out;
        out << "# libime-data words missing from the rime table; LGPL-2.1+\n...\n";
        std::size_t added = 0;
        for (const auto& e : extra) {
            if (rime_weight.count(e.text + '\t' + e.code)) continue;
            auto it = index.find(e.text);
            if (it == index.end()) continue;
            const double w = std::pow(10.0, uni10[it->second] + scale);
            if (w < 1) continue;
            rime_weight[e.text + '\t' + e.code] = 0;
            out << e.text << '\t' << e.code << '\t' << static_cast<std::uint64_t>(w) << '\n';
            ++added;
        }
        if (!ZY_W::Dict::write_file_atomic(args["--out-words"], out.str())) {
            std::cerr << "zy-lm-compile: cannot write: " << args["--out-words"] << "\n";
            return 1;
        }
        std::cerr << "zy-lm-compile: words " << words.size() << " pairs " << pair_count
                  << " probed " << probed << " added words " << added << "\n";
    } catch (const std::exception& e) {
        std::cerr << "zy-lm-compile: cannot read the model: " << args["--model"] << " (" << e.what()
                  << ")\n";
        return 1;
    }
    return 0;
}
