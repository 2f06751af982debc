// zy-symbol-data: builds the engine's symbol dictionary and the symbol panel's
// data directory from Debian's Unicode data (emoji-test.txt, UnicodeData.txt,
// Unihan readings) and CLDR's Chinese annotations.
//
//   zy-symbol-data --unicode DIR --cldr DIR --emoticons FILE --dict DIR --data DIR
//
// Writes DIR/symbol_v0.2.lexon under --dict, and EmojiNames.tsv, SymbolNames.tsv,
// SymbolSearchKeywords.tsv and a copy of the emoticons file under --data.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/dictionary_catalogue.h"
#include "platform/zyengine/dict_file.h"
#include "platform/zyengine/symbol_dict_format.h"
#include "tools/symbol_tables.h"
#include "tools/unicode_sources.h"
#include "tools/unihan_readings.h"

namespace {

using namespace Tesselink::Tools;
using ZY_W::Dict::SymbolDictCategory;

// emoji-test.txt's groups under the names the panel shows; "Component" holds
// only the skin tones and hair styles that sequences are built from.
const std::vector<std::pair<std::string, std::string>> kEmojiGroups = {
    {"Smileys & Emotion", "笑脸与情感"},
    {"People & Body", "人物与身体"},
    {"Animals & Nature", "动物与自然"},
    {"Food & Drink", "食物与饮料"},
    {"Travel & Places", "旅行与地点"},
    {"Activities", "活动"},
    {"Objects", "物品"},
    {"Symbols", "符号"},
    {"Flags", "旗帜"},
};

// The five code points from U+1F3FB to U+1F3FF are Unicode's skin tone modifiers. One anywhere in
// the sequence is enough: 1F44B 1F3FD gives true, plain 1F44B gives false.
bool has_skin_tone(const EmojiTestEntry& e) {
    for (char32_t c : e.code_points)
        if (c >= 0x1F3FB && c <= 0x1F3FF) return true;
    return false;
}

// Bytes of multi-byte UTF-8 characters lie outside A to Z, so non-ASCII text passes through
// unchanged.
std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

// The only code point of a one-character UTF-8 text.
std::optional<char32_t> single_code_point(std::string_view text) {
    // The text has to be well-formed UTF-8, since only the lead byte and the total size are
    // examined. An emoji followed by U+FE0F is longer than its lead byte announces and therefore
    // yields nullopt.
    if (text.empty()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (text.size() != length) return std::nullopt;
    // The mask keeps the payload bits of the lead byte, and each further byte adds six. For "→"
    // (E2 86 92) the length is 3, so E2 & 0F gives 2, then 0x86, then 0x2192.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (text[k] & 0x3F);
    return c;
}

// Reports the failing path itself, so callers only have to return their exit code.
bool write(const std::filesystem::path& path, const std::string& bytes) {
    if (!ZY_W::Dict::write_file_atomic(path.string(), bytes)) {
        std::cerr << "zy-symbol-data: cannot write: " << path.string() << "\n";
        return false;
    }
    return true;
}

// Gives nullopt only when the file cannot be opened. An empty file gives an empty string, which is
// why generate tests the emoticons for emptiness separately.
std::optional<std::string> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Returns 2 for bad usage, 1 for unreadable sources or a failed write, and 0 on success. All
// sources are read before the first directory or file is created, so bad input leaves existing
// output as it was.
int generate(int argc, char** argv) {
    std::map<std::string, std::string> args;
    // Arguments are taken in pairs, and a repeated flag keeps its last value. A final flag without
    // a value is not stored: with "--data" as the last of nine arguments, the loop ends before it
    // and the check below prints the usage.
    for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    for (const char* key : {"--unicode", "--cldr", "--emoticons", "--dict", "--data"}) {
        if (!args.count(key)) {
            std::cerr << "usage: zy-symbol-data --unicode DIR --cldr DIR --emoticons FILE --dict "
                         "DIR --data DIR\n";
            return 2;
        }
    }
    const std::string unicode = args["--unicode"];
    const std::string cldr = args["--cldr"];
    const auto emoji_test = read_emoji_test(unicode + "/emoji/emoji-test.txt");
    const auto unicode_names = read_unicode_names(unicode + "/UnicodeData.txt");
    const auto readings = read_mandarin_readings(unicode + "/Unihan_Readings.txt.bz2");
    std::map<std::string, Annotation> annotations;
    // The hand-made annotations win over the derived ones where both name a text.
    const bool have_annotations =
        read_cldr_annotations(cldr + "/common/annotationsDerived/zh.xml", annotations) &&
        read_cldr_annotations(cldr + "/common/annotations/zh.xml", annotations);
    const auto emoticons = read_all(args["--emoticons"]);
    if (!emoji_test || !unicode_names || !readings || !have_annotations || !emoticons ||
        emoticons->empty()) {
        std::cerr << "zy-symbol-data: cannot read the Unicode, CLDR or emoticon data\n";
        return 1;
    }

    ZY_W::Dict::SymbolDictContent dictionary;
    dictionary.symbols = ZY_W::Dict::parse_symbol_categories(symbol_categories_text());
    std::unordered_set<std::string> emoji_keys;
    std::unordered_map<std::string, std::string> emoji_english;
    std::map<std::string, std::size_t> group_index;
    // One category is pushed for each group in table order, so the index stored here is also the
    // position in dictionary.emoji. A group that receives no items stays as an empty category.
    for (std::size_t i = 0; i < kEmojiGroups.size(); ++i) {
        group_index[kEmojiGroups[i].first] = i;
        dictionary.emoji.push_back({kEmojiGroups[i].second, {}});
    }
    for (const EmojiTestEntry& e : *emoji_test) {
        // Recorded before the filter below, so that skin tone variants, components and less
        // qualified spellings are also kept out of SymbolNames.tsv.
        emoji_keys.insert(without_fe0f(e.text));
        const auto group = group_index.find(e.group);
        if (e.status != "fully-qualified" || group == group_index.end() || has_skin_tone(e))
            continue;
        dictionary.emoji[group->second].items.push_back(e.text);
        // Keyed by the full text, as the dictionary items are, whereas emoji_keys and the
        // annotation lookups go through without_fe0f.
        emoji_english[e.text] = lower_ascii(e.name);
    }

    const std::filesystem::path dict_dir = args["--dict"];
    const std::filesystem::path data_dir = args["--data"];
    std::error_code error;
    // The error code is not inspected; a directory that could not be made is left for the writes
    // below to report.
    std::filesystem::create_directories(dict_dir, error);
    std::filesystem::create_directories(data_dir, error);
    if (!write(dict_dir / Tesselink::Dictionaries::kSymbolFile,
               ZY_W::Dict::write_symbol_dictionary(dictionary)))
        return 1;

    auto annotation_line = [&](const std::string& key, const Annotation& a) {
        return key + '\t' + a.tts + '\t' + joined(a.keywords) + '\n';
    };
    std::string emoji_names;
    for (const SymbolDictCategory& category : dictionary.emoji) {
        for (const std::string& text : category.items) {
            // The lookup uses the key without U+FE0F, but the line carries the dictionary's own
            // spelling, so that the names match its items.
            const auto it = annotations.find(without_fe0f(text));
            if (it != annotations.end()) emoji_names += annotation_line(text, it->second);
        }
    }
    std::string symbol_names;
    std::vector<std::string> symbol_keys;
    for (const auto& [key, annotation] : annotations) {
        // A tab or newline inside a key would break the tab-separated lines, so such keys are
        // dropped along with the emoji.
        if (emoji_keys.contains(key) || key.find_first_of("\t\n") != std::string::npos) continue;
        symbol_names += annotation_line(key, annotation);
        symbol_keys.push_back(key);
    }

    // English names in lower case and the toneless pinyin of the Chinese name,
    // so that "arrow" and "jiantou" both find "→".
    std::string keywords;
    std::unordered_set<std::string> keyed;
    // Appends at most one line per key, however many sources name it. For "→" the words are
    // "rightwards arrow" followed by the pinyin of its Chinese annotation.
    auto add_keywords = [&](const std::string& key) {
        if (!keyed.insert(key).second) return;
        std::vector<std::string> words;
        // The emoji name comes first because a sequence of several code points has no entry in
        // UnicodeData.txt; that table serves single characters only.
        if (auto it = emoji_english.find(key); it != emoji_english.end()) {
            words.push_back(it->second);
        } else if (auto c = single_code_point(key)) {
            if (auto name = unicode_names->find(*c); name != unicode_names->end())
                words.push_back(lower_ascii(name->second));
        }
        // A Han character without a name of its own (a radical, say) is
        // found by its own reading.
        std::string pinyin;
        // The character's own reading is used only if no annotation exists, not when an annotation
        // yields no pinyin.
        if (auto a = annotations.find(without_fe0f(key)); a != annotations.end())
            pinyin = text_pinyin(a->second.tts, *readings);
        else if (auto c = single_code_point(key); c && readings->contains(*c))
            pinyin = text_pinyin(key, *readings);
        if (!pinyin.empty()) words.push_back(std::move(pinyin));
        if (!words.empty()) keywords += key + '\t' + joined(words) + '\n';
    };
    // The call order fixes the line order: dictionary symbols, then emoji, then the keys known
    // only from annotations.
    for (const auto* set : {&dictionary.symbols, &dictionary.emoji})
        for (const SymbolDictCategory& category : *set)
            for (const std::string& item : category.items) add_keywords(item);
    for (const std::string& key : symbol_keys) add_keywords(key);

    // The first failed write skips the remaining ones; files written before it, the dictionary
    // included, stay in place.
    if (!write(data_dir / "EmojiNames.tsv", emoji_names) ||
        !write(data_dir / "SymbolNames.tsv", symbol_names) ||
        !write(data_dir / "SymbolSearchKeywords.tsv", keywords) ||
        !write(data_dir / "emoticons.json", *emoticons)) {
        return 1;
    }
    return 0;
}

}  // namespace

// An exception from the parsers ends with exit code 1, the same as sources that cannot be read.
int main(int argc, char** argv) {
    try {
        return generate(argc, argv);
    } catch (const std::exception& e) {
        // A code point field that is not hexadecimal, say.
        std::cerr << "zy-symbol-data: malformed source data (" << e.what() << ")\n";
        return 1;
    }
}
