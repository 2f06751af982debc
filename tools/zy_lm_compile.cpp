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
#include <unordered_set>
#include <vector>

#include "platform/zyengine/dict_file.h"
#include "platform/zyengine/language_model.h"
#include "tools/libime_model_file.h"

namespace {

constexpr double kLn10 = 2.302585092994046;
// Pairs are kept when they differ from the back-off estimate by this much
// (log10): weaker differences cost memory and hardly change a choice.
constexpr double kKeepDifference = 0.25;
constexpr std::size_t kMaxPairs = 2000000;
// The search prices a word after two by the triple averaged half and half with
// the pair, so a triple moves a price by half its difference: twice the pairs'
// threshold keeps the triples that move it as much as a kept pair does.
constexpr double kKeepTripleDifference = 2 * kKeepDifference;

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
        std::string why;
        const auto stored = Tesselink::Tools::read_libime_model_file(args["--model"], &why);
        if (!stored) {
            std::cerr << "zy-lm-compile: cannot read the entries of: " << args["--model"] << " ("
                      << why << ")\n";
            return 1;
        }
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
        // Every pair the model stores, with the probability its file holds.
        for (const auto& pair : stored->bigrams) {
            auto x = index.find(stored->texts[pair.first]);
            auto y = index.find(stored->texts[pair.second]);
            if (x == index.end() || y == index.end()) continue;
            ++probed;
            const auto a = x->second, b = y->second;
            if (std::abs(pair.prob - (bow10[a] + uni10[b])) >= kKeepDifference)
                pairs.push_back({a, b, pair.prob * kLn10});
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
        // The stored triples of words the engine knows, with their contexts' back-offs.
        std::vector<std::uint32_t> ours(stored->texts.size(), ZY_W::Model::kNoWord);
        for (std::size_t i = 0; i < stored->texts.size(); ++i)
            if (auto it = index.find(stored->texts[i]); it != index.end()) ours[i] = it->second;
        auto key = [](std::uint64_t a, std::uint64_t b) { return a << 32 | b; };
        // What the engine prices a pair at: the kept pair, else the back-off estimate (log10).
        std::unordered_map<std::uint64_t, double> kept_pairs;
        kept_pairs.reserve(pairs.size());
        for (const auto& p : pairs) kept_pairs.emplace(key(p.first, p.next), p.score / kLn10);
        auto engine_pair = [&](std::uint32_t b, std::uint32_t c) {
            const auto it = kept_pairs.find(key(b, c));
            return it != kept_pairs.end() ? it->second : bow10[b] + uni10[c];
        };
        std::unordered_map<std::uint64_t, double> context_backoff;
        for (const auto& pair : stored->bigrams) {
            const auto a = ours[pair.first], b = ours[pair.second];
            if (a != ZY_W::Model::kNoWord && b != ZY_W::Model::kNoWord)
                context_backoff.emplace(key(a, b), pair.backoff);
        }
        // A triple is kept only where it differs clearly from what the engine
        // would price it at without it: the context's back-off on top of the
        // pair the engine keeps.
        std::unordered_set<std::uint64_t> context_keys, stored_contexts;
        std::vector<ZY_W::Model::ModelTriple> triples;
        std::size_t triples_known = 0;
        for (const auto& t : stored->trigrams) {
            const auto a = ours[t.first], b = ours[t.second], c = ours[t.third];
            if (a == ZY_W::Model::kNoWord || b == ZY_W::Model::kNoWord || c == ZY_W::Model::kNoWord)
                continue;
            ++triples_known;
            stored_contexts.insert(key(a, b));
            const auto context = context_backoff.find(key(a, b));
            const double backoff = context != context_backoff.end() ? context->second : 0.0;
            if (std::abs(t.prob - (backoff + engine_pair(b, c))) < kKeepTripleDifference) continue;
            triples.push_back({a, b, c, t.prob * kLn10});
            context_keys.insert(key(a, b));
        }
        // A context stays while it keeps a triple or its back-off itself tells
        // its continuations apart from the pair's.
        std::vector<ZY_W::Model::ModelContext> contexts;
        for (const auto& [ab, backoff] : context_backoff) {
            if (context_keys.count(ab) ||
                (stored_contexts.count(ab) && std::abs(backoff) >= kKeepDifference))
                contexts.push_back({static_cast<std::uint32_t>(ab >> 32),
                                    static_cast<std::uint32_t>(ab & 0xFFFFFFFFu), backoff * kLn10});
        }
        const std::size_t pair_count = pairs.size(), triple_count = triples.size(),
                          context_count = contexts.size();
        const std::string image = ZY_W::Model::model_image(words, std::move(pairs),
                                                           std::move(contexts), std::move(triples));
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
                  << " triples " << triple_count << " of " << triples_known << " contexts "
                  << context_count << " probed " << probed << " added words " << added << "\n";
    } catch (const std::exception& e) {
        std::cerr << "zy-lm-compile: cannot read the model: " << args["--model"] << " (" << e.what()
                  << ")\n";
        return 1;
    }
    return 0;
}
