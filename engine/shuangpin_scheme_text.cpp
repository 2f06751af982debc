#include "engine/shuangpin_scheme_text.h"

#include <array>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>

namespace Tesselink::input_engine {
namespace {

constexpr std::string_view kNamePrefix = ";方案名=";
constexpr std::string_view kGuidePrefix = ";引导模式=";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr std::string_view kInitialSection = "声母";
constexpr std::string_view kFinalSection = "韵母";
constexpr std::string_view kSyllableSection = "音节";
constexpr std::string_view kZeroInitialSection = "零声母拼音";
constexpr std::string_view kInfoSection = "info";

constexpr std::string_view kMissingEquals = "行缺少=号";
constexpr std::string_view kUnknownSection = "行位于未知段落";
constexpr std::string_view kBadInitial = "行声母映射无效";
constexpr std::string_view kBadFinal = "行韵母映射无效";
constexpr std::string_view kBadSyllable = "行零声母拼音映射无效";
constexpr std::string_view kBadCode = "行双拼键位无效";
constexpr std::string_view kMissingInitial = "缺少声母定义：";
constexpr std::string_view kMissingFinal = "缺少韵母定义：";
constexpr std::string_view kMissingSyllable = "缺少零声母拼音定义：";
constexpr std::string_view kBadGuideMode = "无效的元音引导方式";
constexpr std::string_view kGuideKeyClash = "元音引导键不能同时用作声母，请调整键位或更换引导方式";
constexpr std::string_view kGuideMissingFinal = "元音引导缺少韵母定义：";

constexpr std::array<std::string_view, 23> kInitials = {"b",  "c", "ch", "d", "f", "g", "h", "j",
                                                        "k",  "l", "m",  "n", "p", "q", "r", "s",
                                                        "sh", "t", "w",  "x", "y", "z", "zh"};

constexpr std::array<std::string_view, 32> kRequiredFinals = {
    "a",   "ai",   "an",  "ang", "ao",   "e",   "ei",   "en", "eng", "i",   "ia",
    "ian", "iang", "iao", "ie",  "in",   "ing", "iong", "iu", "o",   "ong", "ou",
    "u",   "ua",   "uai", "uan", "uang", "ue",  "ui",   "un", "uo",  "v"};

constexpr std::array<std::string_view, 4> kExtraFinals = {"er", "van", "ve", "vn"};

constexpr std::array<std::string_view, 12> kZeroInitialSyllables = {
    "a", "ai", "an", "ang", "ao", "e", "ei", "en", "eng", "er", "o", "ou"};

constexpr std::string_view kSingleLetterInitials = "bpmfdtnlgkhjqxrzcswy";

constexpr std::string_view kSyllables =
    "a ai an ang ao ba bai ban bang bao bei ben beng bi bian biao bie bin bing bo bu ca "
    "cai can cang cao ce cen ceng cha chai chan chang chao che chen cheng chi chong chou "
    "chu chua chuai chuan chuang chui chun chuo ci cong cou cu cuan cui cun cuo da dai "
    "dan dang dao de dei den deng di dia dian diao die ding diu dong dou du duan dui dun "
    "duo e ei en eng er fa fan fang fei fen feng fiao fo fou fu ga gai gan gang gao ge "
    "gei gen geng gong gou gu gua guai guan guang gui gun guo ha hai han hang hao he hei "
    "hen heng hong hou hu hua huai huan huang hui hun huo ji jia jian jiang jiao jie jin "
    "jing jiong jiu ju juan jue jun ka kai kan kang kao ke kei ken keng kong kou ku kua "
    "kuai kuan kuang kui kun kuo la lai lan lang lao le lei leng li lia lian liang liao "
    "lie lin ling liu lo long lou lu luan lue lun luo lv lve ma mai man mang mao me mei "
    "men meng mi mian miao mie min ming miu mo mou mu na nai nan nang nao ne nei nen neng "
    "ni nian niang niao nie nin ning niu nong nou nu nuan nue nun nuo nv nve o ou pa pai "
    "pan pang pao pei pen peng pi pian piao pie pin ping po pou pu qi qia qian qiang qiao "
    "qie qin qing qiong qiu qu quan que qun ran rang rao re ren reng ri rong rou ru rua "
    "ruan rui run ruo sa sai san sang sao se sen seng sha shai shan shang shao she shei "
    "shen sheng shi shou shu shua shuai shuan shuang shui shun shuo si song sou su suan "
    "sui sun suo ta tai tan tang tao te tei teng ti tian tiao tie ting tong tou tu tuan "
    "tui tun tuo wa wai wan wang wei wen weng wo wu xi xia xian xiang xiao xie xin xing "
    "xiong xiu xu xuan xue xun ya yan yang yao ye yi yin ying yo yong you yu yuan yue yun "
    "za zai zan zang zao ze zei zen zeng zha zhai zhan zhang zhao zhe zhei zhen zheng zhi "
    "zhong zhou zhu zhua zhuai zhuan zhuang zhui zhun zhuo zi zong zou zu zuan zui zun "
    "zuo ";

using StringSet = std::unordered_set<std::string_view>;

struct Tables {
    StringSet initials;
    StringSet finals;  // required and extra
    StringSet zero_initial;
    StringSet syllables;
    std::map<std::string_view, std::string_view> section_names;  // alternative -> canonical
};

const Tables& tables() {
    static const Tables built = [] {
        Tables t;
        t.initials.insert(kInitials.begin(), kInitials.end());
        t.finals.insert(kRequiredFinals.begin(), kRequiredFinals.end());
        t.finals.insert(kExtraFinals.begin(), kExtraFinals.end());
        t.zero_initial.insert(kZeroInitialSyllables.begin(), kZeroInitialSyllables.end());
        std::string_view rest = kSyllables;
        while (!rest.empty()) {
            const auto space = rest.find(' ');
            const auto word = rest.substr(0, space);
            if (!word.empty()) t.syllables.insert(word);
            if (space == std::string_view::npos) break;
            rest.remove_prefix(space + 1);
        }
        for (auto name : {"声母", "shengmu", "sheng"}) t.section_names[name] = kInitialSection;
        for (auto name : {"韵母", "yunmu", "yun"}) t.section_names[name] = kFinalSection;
        for (auto name : {"音节", "yinjie", "lingshengmu", "lingshengmuyinjie",
                          "lingshengmuyinjiedeyunmu", "零声母", "零声母音节", "零声母音节的韵母"}) {
            t.section_names[name] = kSyllableSection;
        }
        t.section_names[kZeroInitialSection] = kZeroInitialSection;
        t.section_names[kInfoSection] = kInfoSection;
        return t;
    }();
    return built;
}

bool is_trimmed(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim_view(std::string_view text) {
    while (!text.empty() && is_trimmed(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_trimmed(text.back())) text.remove_suffix(1);
    return text;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string line_message(std::size_t line, std::string_view what) {
    return "第" + std::to_string(line) + std::string(what);
}

ShuangpinScheme failed(ShuangpinScheme scheme, std::string message) {
    scheme.ok = false;
    scheme.message = std::move(message);
    return scheme;
}

bool code_is_valid(std::string_view code, std::int32_t kind) {
    if (kind == kShuangpinFinal && code == ";") return true;
    const std::size_t longest = (kind == kShuangpinInitial || kind == kShuangpinFinal) ? 1 : 2;
    if (code.empty() || code.size() > longest) return false;
    for (char c : code) {
        if (c < 'a' || c > 'z') return false;
    }
    return true;
}

}  // namespace

std::string trim_scheme_text(std::string text) {
    return std::string(trim_view(text));
}

ShuangpinScheme parse_shuangpin_scheme(std::string text) {
    const Tables& t = tables();
    ShuangpinScheme result;
    std::string section;
    bool in_section = false;
    std::unordered_set<std::string> initials_seen;
    std::unordered_set<std::string> finals_seen;
    std::unordered_set<std::string> syllables_seen;
    std::set<std::tuple<std::int32_t, std::string, std::string>> taken;

    std::string_view rest = text;
    std::size_t number = 0;
    bool more = true;
    while (more) {
        ++number;
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (end == std::string_view::npos) {
            more = false;
        } else {
            rest.remove_prefix(end + 1);
        }
        if (number == 1 && line.starts_with(kByteOrderMark)) {
            line.remove_prefix(kByteOrderMark.size());
        }
        line = trim_view(line);

        if (line.starts_with(kNamePrefix)) {
            result.name = std::string(trim_view(line.substr(kNamePrefix.size())));
        } else if (line.starts_with(kGuidePrefix)) {
            const auto mode = trim_view(line.substr(kGuidePrefix.size()));
            if (mode.size() == 1 && mode[0] >= '0' && mode[0] <= '4') {
                result.guide_mode = mode[0] - '0';
            }
        }
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;

        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = lower_ascii(trim_view(line.substr(1, line.size() - 2)));
            in_section = true;
            const auto canonical = t.section_names.find(section);
            if (canonical != t.section_names.end()) section = std::string(canonical->second);
            continue;
        }

        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            return failed(std::move(result), line_message(number, kMissingEquals));
        }
        const auto raw_value = trim_view(line.substr(equals + 1));
        const std::string key = lower_ascii(trim_view(line.substr(0, equals)));
        const std::string value = lower_ascii(raw_value);

        if (!in_section) {
            return failed(std::move(result), line_message(number, kUnknownSection));
        }
        if (section == kInfoSection) {
            if (key == "name") result.name = std::string(raw_value);
            continue;
        }

        std::int32_t kind = kShuangpinInitial;
        if (section == kInitialSection) {
            if (!t.initials.contains(key) || value.empty()) {
                return failed(std::move(result), line_message(number, kBadInitial));
            }
            initials_seen.insert(key);
        } else if (section == kFinalSection) {
            if (!t.finals.contains(key) || value.empty()) {
                return failed(std::move(result), line_message(number, kBadFinal));
            }
            kind = kShuangpinFinal;
            finals_seen.insert(key);
        } else if (section == kSyllableSection || section == kZeroInitialSection) {
            const bool zero_initial = t.zero_initial.contains(key);
            if ((section == kZeroInitialSection && !zero_initial) || !t.syllables.contains(key)) {
                return failed(std::move(result), line_message(number, kBadSyllable));
            }
            kind = zero_initial ? kShuangpinZeroInitialSyllable : kShuangpinWholeSyllable;
            syllables_seen.insert(key);
            // A syllable listed without code counts as defined and adds nothing.
            if (value.empty()) continue;
        } else {
            return failed(std::move(result), line_message(number, kUnknownSection));
        }

        std::string_view codes = value;
        bool last = false;
        while (!last) {
            const auto bar = codes.find('|');
            const auto code = trim_view(codes.substr(0, bar));
            if (bar == std::string_view::npos) {
                last = true;
            } else {
                codes.remove_prefix(bar + 1);
            }
            if (!code_is_valid(code, kind)) {
                return failed(std::move(result), line_message(number, kBadCode));
            }
            if (taken.emplace(kind, key, std::string(code)).second) {
                result.entries.push_back({key, std::string(code), kind});
            }
        }
    }

    for (std::string_view initial : {"zh", "ch", "sh"}) {
        if (!initials_seen.contains(std::string(initial))) {
            return failed(std::move(result), std::string(kMissingInitial) + std::string(initial));
        }
    }
    for (std::string_view final_text : kRequiredFinals) {
        if (!finals_seen.contains(std::string(final_text))) {
            return failed(std::move(result), std::string(kMissingFinal) + std::string(final_text));
        }
    }

    if (result.guide_mode >= 0) {
        const auto mode = static_cast<unsigned>(result.guide_mode);
        ShuangpinScheme guided = apply_vowel_guide(std::move(result), mode);
        if (!guided.ok) return guided;
        result = std::move(guided);
        result.ok = false;
        syllables_seen.clear();
        for (const auto& entry : result.entries) {
            if (entry.kind == kShuangpinZeroInitialSyllable ||
                entry.kind == kShuangpinWholeSyllable) {
                syllables_seen.insert(entry.text);
            }
        }
    }

    for (std::string_view syllable : kZeroInitialSyllables) {
        if (!syllables_seen.contains(std::string(syllable))) {
            return failed(std::move(result), std::string(kMissingSyllable) + std::string(syllable));
        }
    }
    result.ok = true;
    result.message.clear();
    return result;
}

ShuangpinScheme apply_vowel_guide(ShuangpinScheme scheme, unsigned mode) {
    if (mode > 4) return failed(std::move(scheme), std::string(kBadGuideMode));

    std::unordered_set<std::string> initial_keys;
    for (char letter : kSingleLetterInitials) initial_keys.insert(std::string(1, letter));
    std::map<std::string, std::vector<std::string>> finals;
    for (const auto& entry : scheme.entries) {
        if (entry.kind == kShuangpinInitial) initial_keys.insert(entry.code);
        if (entry.kind == kShuangpinFinal) finals[entry.text].push_back(entry.code);
    }
    if (!finals.contains("er")) finals["er"] = {"r"};
    const auto codes_of = [&finals](const std::string& text) -> const std::vector<std::string>& {
        static const std::vector<std::string> none;
        const auto found = finals.find(text);
        return found == finals.end() ? none : found->second;
    };

    std::vector<std::string> guide;
    const auto add_guide = [&](const char* text) {
        const auto& codes = codes_of(text);
        guide.insert(guide.end(), codes.begin(), codes.end());
    };
    switch (mode) {
        case 0:
            add_guide("o");
            break;
        case 1:
            add_guide("a");
            break;
        case 2:
            add_guide("e");
            break;
        default:
            add_guide("a");
            add_guide("e");
            add_guide("o");
            break;
    }
    if (guide.empty()) return failed(std::move(scheme), std::string(kGuideKeyClash));
    for (const auto& key : guide) {
        if (initial_keys.contains(key)) {
            return failed(std::move(scheme), std::string(kGuideKeyClash));
        }
    }

    const StringSet& zero_initial = tables().zero_initial;
    std::vector<ShuangpinEntry> kept;
    for (auto& entry : scheme.entries) {
        const bool syllable =
            entry.kind == kShuangpinZeroInitialSyllable || entry.kind == kShuangpinWholeSyllable;
        if (!(syllable && zero_initial.contains(entry.text))) kept.push_back(std::move(entry));
    }
    const std::size_t remaining = kept.size();

    for (std::string_view syllable_view : kZeroInitialSyllables) {
        const std::string syllable(syllable_view);
        const std::string first(1, syllable.front());
        std::vector<std::string> codes;
        const auto lead_then_final = [&](const std::vector<std::string>& leads) {
            for (const auto& lead : leads) {
                for (const auto& code : codes_of(syllable)) codes.push_back(lead + code);
            }
        };
        if (mode <= 2) {
            lead_then_final(guide);
        } else if (mode == 4 && syllable.size() == 2) {
            const std::string second(1, syllable[1]);
            for (const auto& lead : codes_of(first)) {
                for (std::size_t i = 0; i < remaining; ++i) {
                    const auto& entry = kept[i];
                    if ((entry.kind == kShuangpinInitial || entry.kind == kShuangpinFinal) &&
                        entry.text == second) {
                        codes.push_back(lead + entry.code);
                    }
                }
            }
            if (codes.empty() && (syllable == "an" || syllable == "en" || syllable == "er")) {
                for (const auto& lead : codes_of(first)) codes.push_back(lead + second);
            }
        } else {
            lead_then_final(codes_of(first));
        }
        if (codes.empty()) {
            scheme.entries = std::move(kept);
            return failed(std::move(scheme), std::string(kGuideMissingFinal) + syllable);
        }
        for (auto& code : codes) {
            kept.push_back({syllable, std::move(code), kShuangpinZeroInitialSyllable});
        }
    }

    scheme.entries = std::move(kept);
    scheme.ok = true;
    scheme.message.clear();
    scheme.guide_mode = static_cast<std::int32_t>(mode);
    return scheme;
}

std::string format_shuangpin_scheme(const ShuangpinScheme& scheme) {
    std::string out;
    out.append(kNamePrefix).append(scheme.name).push_back('\n');
    if (scheme.guide_mode >= 0) {
        out.append(kGuidePrefix).append(std::to_string(scheme.guide_mode)).push_back('\n');
    }
    const auto write_section = [&](std::string_view heading, auto belongs) {
        out.append("\n[").append(heading).append("]\n");
        std::vector<std::string_view> order;
        std::map<std::string_view, std::string> codes;
        for (const auto& entry : scheme.entries) {
            if (!belongs(entry.kind)) continue;
            auto [slot, fresh] = codes.try_emplace(entry.text);
            if (fresh) {
                order.push_back(entry.text);
            } else {
                slot->second.push_back('|');
            }
            slot->second.append(entry.code);
        }
        for (std::string_view text : order) {
            out.append(text).append("=").append(codes[text]).push_back('\n');
        }
    };
    write_section(kInitialSection, [](std::int32_t kind) { return kind == kShuangpinInitial; });
    write_section(kFinalSection, [](std::int32_t kind) { return kind == kShuangpinFinal; });
    write_section(kSyllableSection, [](std::int32_t kind) {
        return kind == kShuangpinZeroInitialSyllable || kind == kShuangpinWholeSyllable;
    });
    return out;
}

}  // namespace Tesselink::input_engine
