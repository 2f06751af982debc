/*
 * Holds the fixed list of pinyin syllables and answers questions about it: spelling to id and
 * back, id ranges by prefix, splitting into initial and final, and the alternative or mistyped
 * spellings that lead to a syllable. An id is a position in the sorted list, so find_syllable and
 * syllables_with_prefix use binary search and depend on the byte order. The fuzzy and correction
 * functions make candidate spellings and look them up with find_syllable to decide which ones
 * count. The tables are constant, and the one value built at run time is the joined text that
 * lexicon files carry.
 */
#include "platform/zyengine/syllable_table.h"

#include <algorithm>
#include <array>

namespace ZY_W::Pinyin {
namespace {

// Every syllable of the open pinyin data, in byte order; "hm", "m", "n" and "ng"
// are interjections that the data spells this way.
constexpr std::array<std::string_view, 415> kSyllables = {
    "a",     "ai",    "an",    "ang",    "ao",     "ba",    "bai",   "ban",   "bang",   "bao",
    "bei",   "ben",   "beng",  "bi",     "bian",   "biao",  "bie",   "bin",   "bing",   "bo",
    "bu",    "ca",    "cai",   "can",    "cang",   "cao",   "ce",    "cen",   "ceng",   "cha",
    "chai",  "chan",  "chang", "chao",   "che",    "chen",  "cheng", "chi",   "chong",  "chou",
    "chu",   "chua",  "chuai", "chuan",  "chuang", "chui",  "chun",  "chuo",  "ci",     "cong",
    "cou",   "cu",    "cuan",  "cui",    "cun",    "cuo",   "da",    "dai",   "dan",    "dang",
    "dao",   "de",    "dei",   "den",    "deng",   "di",    "dia",   "dian",  "diao",   "die",
    "ding",  "diu",   "dong",  "dou",    "du",     "duan",  "dui",   "dun",   "duo",    "e",
    "ei",    "en",    "eng",   "er",     "fa",     "fan",   "fang",  "fei",   "fen",    "feng",
    "fiao",  "fo",    "fou",   "fu",     "ga",     "gai",   "gan",   "gang",  "gao",    "ge",
    "gei",   "gen",   "geng",  "gong",   "gou",    "gu",    "gua",   "guai",  "guan",   "guang",
    "gui",   "gun",   "guo",   "ha",     "hai",    "han",   "hang",  "hao",   "he",     "hei",
    "hen",   "heng",  "hm",    "hong",   "hou",    "hu",    "hua",   "huai",  "huan",   "huang",
    "hui",   "hun",   "huo",   "ji",     "jia",    "jian",  "jiang", "jiao",  "jie",    "jin",
    "jing",  "jiong", "jiu",   "ju",     "juan",   "jue",   "jun",   "ka",    "kai",    "kan",
    "kang",  "kao",   "ke",    "kei",    "ken",    "keng",  "kong",  "kou",   "ku",     "kua",
    "kuai",  "kuan",  "kuang", "kui",    "kun",    "kuo",   "la",    "lai",   "lan",    "lang",
    "lao",   "le",    "lei",   "leng",   "li",     "lia",   "lian",  "liang", "liao",   "lie",
    "lin",   "ling",  "liu",   "lo",     "long",   "lou",   "lu",    "luan",  "lue",    "lun",
    "luo",   "lv",    "m",     "ma",     "mai",    "man",   "mang",  "mao",   "me",     "mei",
    "men",   "meng",  "mi",    "mian",   "miao",   "mie",   "min",   "ming",  "miu",    "mo",
    "mou",   "mu",    "n",     "na",     "nai",    "nan",   "nang",  "nao",   "ne",     "nei",
    "nen",   "neng",  "ng",    "ni",     "nian",   "niang", "niao",  "nie",   "nin",    "ning",
    "niu",   "nong",  "nou",   "nu",     "nuan",   "nue",   "nuo",   "nv",    "o",      "ou",
    "pa",    "pai",   "pan",   "pang",   "pao",    "pei",   "pen",   "peng",  "pi",     "pian",
    "piao",  "pie",   "pin",   "ping",   "po",     "pou",   "pu",    "qi",    "qia",    "qian",
    "qiang", "qiao",  "qie",   "qin",    "qing",   "qiong", "qiu",   "qu",    "quan",   "que",
    "qun",   "ran",   "rang",  "rao",    "re",     "ren",   "reng",  "ri",    "rong",   "rou",
    "ru",    "ruan",  "rui",   "run",    "ruo",    "sa",    "sai",   "san",   "sang",   "sao",
    "se",    "sen",   "seng",  "sha",    "shai",   "shan",  "shang", "shao",  "she",    "shei",
    "shen",  "sheng", "shi",   "shou",   "shu",    "shua",  "shuai", "shuan", "shuang", "shui",
    "shun",  "shuo",  "si",    "song",   "sou",    "su",    "suan",  "sui",   "sun",    "suo",
    "ta",    "tai",   "tan",   "tang",   "tao",    "te",    "tei",   "teng",  "ti",     "tian",
    "tiao",  "tie",   "ting",  "tong",   "tou",    "tu",    "tuan",  "tui",   "tun",    "tuo",
    "wa",    "wai",   "wan",   "wang",   "wei",    "wen",   "weng",  "wo",    "wu",     "xi",
    "xia",   "xian",  "xiang", "xiao",   "xie",    "xin",   "xing",  "xiong", "xiu",    "xu",
    "xuan",  "xue",   "xun",   "ya",     "yan",    "yang",  "yao",   "ye",    "yi",     "yin",
    "ying",  "yo",    "yong",  "you",    "yu",     "yuan",  "yue",   "yun",   "za",     "zai",
    "zan",   "zang",  "zao",   "ze",     "zei",    "zen",   "zeng",  "zha",   "zhai",   "zhan",
    "zhang", "zhao",  "zhe",   "zhei",   "zhen",   "zheng", "zhi",   "zhong", "zhou",   "zhu",
    "zhua",  "zhuai", "zhuan", "zhuang", "zhui",   "zhun",  "zhuo",  "zi",    "zong",   "zou",
    "zu",    "zuan",  "zui",   "zun",    "zuo",
};

// Two-letter initials are listed beside their one-letter beginnings; split_syllable tests the
// longer ones itself before it asks for a single letter.
constexpr std::array<std::string_view, 23> kInitials = {
    "b", "c", "ch", "d", "f",  "g", "h", "j", "k", "l", "m",  "n",
    "p", "q", "r",  "s", "sh", "t", "w", "x", "y", "z", "zh",
};

}  // namespace

// Valid ids run from 0 to one below this count, the bound that lexicon validation applies to child
// nodes.
std::size_t syllable_count() {
    return kSyllables.size();
}

// An id past the table gives an empty view instead of reading out of bounds. The other views point
// at constant data and never expire.
std::string_view syllable_spelling(SyllableId id) {
    return id < kSyllables.size() ? kSyllables[id] : std::string_view{};
}

// Exact match only: lower_bound gives the first entry not below the spelling, which for a partial
// one such as "zho" is "zhong", so equality has to be tested as well.
std::optional<SyllableId> find_syllable(std::string_view spelling) {
    auto it = std::lower_bound(kSyllables.begin(), kSyllables.end(), spelling);
    if (it == kSyllables.end() || *it != spelling) return std::nullopt;
    return static_cast<SyllableId>(it - kSyllables.begin());
}

// In byte order, the first entry not below the prefix is also the first that can start with it,
// and the matches follow without a gap. For "zu" that is "zu" to "zuo", ids 410 to 414.
std::optional<IdRange> syllables_with_prefix(std::string_view prefix) {
    // An empty prefix would match the whole table; it is answered as no match.
    if (prefix.empty()) return std::nullopt;
    auto first = std::lower_bound(kSyllables.begin(), kSyllables.end(), prefix);
    auto last = first;
    while (last != kSyllables.end() && last->starts_with(prefix)) ++last;
    if (first == last) return std::nullopt;
    // The range includes its last id while the iterator stands one past it, hence the 1 taken off.
    // The check above guarantees at least one match, so this cannot go below first.
    return IdRange{static_cast<SyllableId>(first - kSyllables.begin()),
                   static_cast<SyllableId>(last - kSyllables.begin() - 1)};
}

// Built on the first call and kept for the life of the program, so the reference stays good.
// Adding, removing or moving a syllable changes this text, and lexicon files written with the
// former table are then refused, as their ids would point at other syllables.
const std::string& syllable_table_text() {
    static const std::string text = [] {
        std::string out;
        for (auto s : kSyllables) {
            if (!out.empty()) out += ' ';
            out += s;
        }
        return out;
    }();
    return text;
}

// Compares the whole spelling, so "zh" is found but "zho" is not, and neither is an empty string.
bool is_initial(std::string_view spelling) {
    return std::find(kInitials.begin(), kInitials.end(), spelling) != kInitials.end();
}

// Returns views into s, so the characters behind s must outlive the result. It does not check that
// s is a known syllable. "zhong" gives "zh" and "ong", while "an" gives an empty initial and "an".
std::pair<std::string_view, std::string_view> split_syllable(std::string_view s) {
    // Tested before single letters, or "zhang" would be split into "z" and "hang".
    if (s.size() >= 2 && (s.starts_with("zh") || s.starts_with("ch") || s.starts_with("sh")))
        return {s.substr(0, 2), s.substr(2)};
    // "m", "n" and "ng" alone are syllables without a final in this sense.
    if (s == "m" || s == "n" || s == "ng" || s == "hm") return {s, {}};
    // The single-letter rule would cut "ng" into "n" and "g", which is why the whole-syllable
    // cases are handled before it.
    if (!s.empty() && is_initial(s.substr(0, 1))) return {s.substr(0, 1), s.substr(1)};
    return {{}, s};
}

// Collects the possible initials and finals separately, then tries every combination and keeps
// those the table knows. With the z/zh and an/ang flags, "zan" gives "zan", "zang", "zhan" and
// "zhang", in that order.
std::vector<SyllableId> fuzzy_alternatives(SyllableId id, std::uint32_t flags) {
    std::vector<SyllableId> out{id};
    // An id outside the table is handed back alone, which also protects the table access below.
    if (flags == 0 || id >= kSyllables.size()) return out;
    struct Pair {
        std::uint32_t flag;
        std::string_view a, b;
    };
    static constexpr Pair kInitialPairs[] = {
        {kFuzzyZZh, "z", "zh"}, {kFuzzyCCh, "c", "ch"}, {kFuzzySSh, "s", "sh"},
        {kFuzzyNL, "n", "l"},   {kFuzzyFH, "f", "h"},   {kFuzzyRL, "r", "l"},
    };
    // A final must match as a whole: "lian" has the final "ian", so the an/ang flag leaves it
    // alone and only ian/iang applies.
    static constexpr Pair kFinalPairs[] = {
        {kFuzzyAnAng, "an", "ang"},     {kFuzzyEnEng, "en", "eng"},     {kFuzzyInIng, "in", "ing"},
        {kFuzzyIanIang, "ian", "iang"}, {kFuzzyUanUang, "uan", "uang"},
    };
    auto [initial, final_part] = split_syllable(kSyllables[id]);
    std::vector<std::string_view> initials{initial};
    std::vector<std::string_view> finals{final_part};
    // Each pair is compared with the original initial, never with one just added, so swaps do not
    // chain: with both n/l and r/l on, "n" gains "l" but not "r", whereas "l" gains both.
    for (const auto& p : kInitialPairs) {
        if (!(flags & p.flag)) continue;
        if (initial == p.a) initials.push_back(p.b);
        if (initial == p.b) initials.push_back(p.a);
    }
    for (const auto& p : kFinalPairs) {
        if (!(flags & p.flag)) continue;
        if (final_part == p.a) finals.push_back(p.b);
        if (final_part == p.b) finals.push_back(p.a);
    }
    for (auto i : initials) {
        for (auto f : finals) {
            std::string spelling{i};
            spelling += f;
            // Combinations that are no syllable drop out here, such as "fong" made from "hong" by
            // f/h. The search in out skips the syllable itself, which is the first combination
            // tried and already in the list.
            if (auto other = find_syllable(spelling);
                other && std::find(out.begin(), out.end(), *other) == out.end())
                out.push_back(*other);
        }
    }
    return out;
}

// Applies each enabled rule to the end of each syllable and pairs the misspelling with the id of
// the right one. One syllable can give several: "zhong" yields "zhogn", "zhomg" and "zhonmg" when
// all three ng rules are on.
std::vector<Spelling> correction_spellings(std::uint32_t flags) {
    struct Rule {
        std::uint32_t flag;
        std::string_view right, slip;
    };
    static constexpr Rule kRules[] = {
        {kCorrectGn, "ng", "gn"},   {kCorrectMg, "ng", "mg"},   {kCorrectNmg, "ng", "nmg"},
        {kCorrectIou, "iu", "iou"}, {kCorrectUei, "ui", "uei"}, {kCorrectUen, "un", "uen"},
    };
    std::vector<Spelling> out;
    // lve and nve are common ways to type the syllables the data spells lue and nue.
    out.push_back({"lve", *find_syllable("lue")});
    // Both entries are added whatever the flags say. The lookups are dereferenced unchecked, so
    // "lue" and "nue" have to stay in the table.
    out.push_back({"nve", *find_syllable("nue")});
    for (SyllableId id = 0; id < kSyllables.size(); ++id) {
        std::string_view s = kSyllables[id];
        for (const auto& r : kRules) {
            // A syllable that is nothing but the ending is passed over, so the interjection "ng"
            // does not produce a bare "gn".
            if (!(flags & r.flag) || !s.ends_with(r.right) || s.size() == r.right.size()) continue;
            std::string slip{s.substr(0, s.size() - r.right.size())};
            slip += r.slip;
            // A slip that is itself a syllable would make the typed text ambiguous, so the real
            // syllable keeps that spelling.
            if (!find_syllable(slip)) out.push_back({std::move(slip), id});
        }
    }
    return out;
}

}  // namespace ZY_W::Pinyin
