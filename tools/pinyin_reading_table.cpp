// pinyin-reading-table UNIHAN_READINGS OUT.cpp: writes the reading table of the
// clipboard panel's automatic input code, one syllable index for every code point of
// U+3400..U+9FFF. Only U+4E00..U+9FFF get readings: the first kMandarin reading,
// without tones, ü as v, when it is one of the syllables below.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/unihan_readings.h"

namespace {

// Every toneless Mandarin syllable the table may name, in ascending order.
constexpr std::string_view kSyllables[] = {
    "a",     "ai",    "an",    "ang",    "ao",     "ba",    "bai",   "ban",   "bang",   "bao",
    "bei",   "ben",   "beng",  "bi",     "bian",   "biao",  "bie",   "bin",   "bing",   "bo",
    "bu",    "ca",    "cai",   "can",    "cang",   "cao",   "ce",    "cen",   "ceng",   "cha",
    "chai",  "chan",  "chang", "chao",   "che",    "chen",  "cheng", "chi",   "chong",  "chou",
    "chu",   "chua",  "chuai", "chuan",  "chuang", "chui",  "chun",  "chuo",  "ci",     "cong",
    "cou",   "cu",    "cuan",  "cui",    "cun",    "cuo",   "da",    "dai",   "dan",    "dang",
    "dao",   "de",    "den",   "deng",   "di",     "dian",  "diao",  "die",   "ding",   "diu",
    "dong",  "dou",   "du",    "duan",   "dui",    "dun",   "duo",   "e",     "ei",     "en",
    "eng",   "er",    "fa",    "fan",    "fang",   "fei",   "fen",   "feng",  "fiao",   "fo",
    "fou",   "fu",    "ga",    "gai",    "gan",    "gang",  "gao",   "ge",    "gei",    "gen",
    "geng",  "gong",  "gou",   "gu",     "gua",    "guai",  "guan",  "guang", "gui",    "gun",
    "guo",   "ha",    "hai",   "han",    "hang",   "hao",   "he",    "hei",   "hen",    "heng",
    "hm",    "hong",  "hou",   "hu",     "hua",    "huai",  "huan",  "huang", "hui",    "hun",
    "huo",   "ji",    "jia",   "jian",   "jiang",  "jiao",  "jie",   "jin",   "jing",   "jiong",
    "jiu",   "ju",    "juan",  "jue",    "jun",    "ka",    "kai",   "kan",   "kang",   "kao",
    "ke",    "kei",   "ken",   "keng",   "kong",   "kou",   "ku",    "kua",   "kuai",   "kuan",
    "kuang", "kui",   "kun",   "kuo",    "la",     "lai",   "lan",   "lang",  "lao",    "le",
    "lei",   "leng",  "li",    "lia",    "lian",   "liang", "liao",  "lie",   "lin",    "ling",
    "liu",   "lo",    "long",  "lou",    "lu",     "luan",  "lun",   "luo",   "lv",     "lve",
    "m",     "ma",    "mai",   "man",    "mang",   "mao",   "me",    "mei",   "men",    "meng",
    "mi",    "mian",  "miao",  "mie",    "min",    "ming",  "miu",   "mo",    "mou",    "mu",
    "n",     "na",    "nai",   "nan",    "nang",   "nao",   "ne",    "nei",   "nen",    "neng",
    "ng",    "ni",    "nian",  "niang",  "niao",   "nie",   "nin",   "ning",  "niu",    "nong",
    "nou",   "nu",    "nuan",  "nun",    "nuo",    "nv",    "nve",   "o",     "ou",     "pa",
    "pai",   "pan",   "pang",  "pao",    "pei",    "pen",   "peng",  "pi",    "pian",   "piao",
    "pie",   "pin",   "ping",  "po",     "pou",    "pu",    "qi",    "qia",   "qian",   "qiang",
    "qiao",  "qie",   "qin",   "qing",   "qiong",  "qiu",   "qu",    "quan",  "que",    "qun",
    "ran",   "rang",  "rao",   "re",     "ren",    "reng",  "ri",    "rong",  "rou",    "ru",
    "rua",   "ruan",  "rui",   "run",    "ruo",    "sa",    "sai",   "san",   "sang",   "sao",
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
// A syllable's position is its number in the generated table, so adding or removing one renumbers
// those after it. The output has two names more than this list, 417 in all, and declares them with
// kSyllableCount elements, so that constant has to change along with this count.
static_assert(std::size(kSyllables) == 415);

// Both ends are inclusive, which makes 0x9FFF - 0x3400 + 1 = 27648 entries. The 6656 entries below
// kFirstRead stay 0 but are still written, so an entry's position is simply the code point minus
// kFirst.
constexpr char32_t kFirst = 0x3400;
constexpr char32_t kLast = 0x9FFF;
constexpr char32_t kFirstRead = 0x4E00;

}  // namespace

int main(int argc, char** argv) {
    // Exit status 2 means wrong usage; 1 means that the list, the input or the output failed.
    if (argc != 3) {
        std::cerr << "usage: pinyin-reading-table UNIHAN_READINGS OUT.cpp\n";
        return 2;
    }
    // lower_bound below needs ascending order. In an unsorted list it could miss syllables that
    // are present, and their characters would silently lose their readings. The order is plain
    // byte order, which is why "lv" follows "luo".
    if (!std::is_sorted(std::begin(kSyllables), std::end(kSyllables))) {
        std::cerr << "pinyin-reading-table: the syllable list is not sorted\n";
        return 1;
    }
    const auto readings = Tesselink::Tools::read_mandarin_readings(argv[1]);
    if (!readings) {
        std::cerr << "pinyin-reading-table: cannot read " << argv[1] << "\n";
        return 1;
    }
    // Sixteen bits are needed because the largest entry is 2 + 414 = 416. Zero, the initial value,
    // already means no reading, so characters skipped below need no further work.
    std::vector<std::uint16_t> entries(kLast - kFirst + 1, 0);
    std::size_t read = 0;
    std::size_t unknown = 0;
    for (char32_t c = kFirstRead; c <= kLast; ++c) {
        const auto it = readings->find(c);
        // A character without a reading is not counted as unknown; that count is for readings
        // whose syllable is missing from the list.
        if (it == readings->end()) continue;
        const std::string syllable = Tesselink::Tools::toneless_pinyin(it->second);
        // lower_bound gives the first syllable not less than the one sought, which may be a
        // different one or the end. The test below therefore checks for the end before it
        // dereferences, and then for equality.
        const auto* found =
            std::lower_bound(std::begin(kSyllables), std::end(kSyllables), syllable);
        if (found == std::end(kSyllables) || *found != syllable) {
            ++unknown;
            continue;
        }
        // Entries 0 (none) and 1 (an apostrophe) come before the syllables.
        entries[c - kFirst] = static_cast<std::uint16_t>(2 + (found - std::begin(kSyllables)));
        ++read;
    }
    // Opened only once the table is complete, so an unreadable input leaves an existing output
    // file untouched. Binary mode keeps the line ends the same on every platform.
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << "// Generated by tools/pinyin_reading_table.cpp from Unihan_Readings.txt.\n"
           "#include \"panels/clipboard/pinyin_reading_table.h\"\n\n"
           "namespace Tesselink::Linux::PinyinReadingTable {\n\n"
           "const std::string_view kSyllableNames[kSyllableCount] = {\"\", \"'\",";
    // The two names already written, the empty one and the apostrophe, take positions 0 and 1, so
    // syllable i lands at i + 2, matching the entries. A new row starts at every twelfth syllable,
    // and the comma after the last one is valid in an initialiser.
    for (std::size_t i = 0; i < std::size(kSyllables); ++i) {
        out << (i % 12 == 0 ? "\n    " : " ") << '"' << kSyllables[i] << "\",";
    }
    out << "\n};\n\nconst std::uint16_t kEntries[kEntryCount] = {";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The entries are 16-bit integers, so the stream prints them as numbers; an 8-bit type
        // would come out as characters.
        out << (i % 16 == 0 ? "\n    " : " ") << entries[i] << ',';
    }
    // The count covers characters that got a syllable, not the length of the table.
    out << "\n};\n\nconst std::size_t kReadingCount = " << read << ";\n\n"
        << "}  // namespace Tesselink::Linux::PinyinReadingTable\n";
    // Closing flushes what is still buffered, so the state is tested only afterwards. A failed
    // open, write or flush leaves the stream in a failed state, and this one test catches all
    // three.
    out.close();
    if (!out) {
        std::cerr << "pinyin-reading-table: cannot write " << argv[2] << "\n";
        return 1;
    }
    // Readings outside the list do not fail the run. Their number is printed so that a syllable
    // missing from the list can be noticed.
    std::cout << "pinyin-reading-table: " << read << " readings, " << unknown
              << " outside the syllable list\n";
    return 0;
}
