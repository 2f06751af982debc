// zy-dict-compile: turns the open dictionary tables (pinyin words with weights,
// wubi-86 codes, stroke codes) into the typing engine's mapped files, and
// writes the empty user dictionaries the engine ships with (zy-symbol-data
// writes its symbol dictionary).
//
//   zy-dict-compile --pinyin FILE [--extra-pinyin FILE] --wubi FILE --stroke FILE --out DIR

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/dictionary_catalogue.h"
#include "platform/zyengine/code_table.h"
#include "platform/zyengine/dict_file.h"
#include "platform/zyengine/pinyin_lexicon.h"
#include "platform/zyengine/user_dict_format.h"

namespace {

namespace Dictionaries = Tesselink::Dictionaries;
using ZY_W::Pinyin::SyllableId;

// One table line on its way from read_rows to the compilers. A line with no third column, or an
// empty one, keeps weight 0.
struct Row {
    std::string text, code;
    std::uint64_t weight = 0;
    bool has_weight = false;
};

// The tab-separated rows after the "..." line that ends the table's header.
bool read_rows(const std::string& path, std::vector<Row>& rows) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    bool body = false;
    while (std::getline(in, line)) {
        // Tables with CRLF endings would otherwise never match "..." and would carry the '\r' into
        // the last field.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!body) {
            if (line == "...") body = true;
            continue;
        }
        // '#' marks a comment only after the "..." line; the header is skipped whatever it holds.
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '\t')) f.push_back(field);
        // Text and code are both required, so later steps can rely on neither being empty.
        if (f.size() < 2 || f[0].empty() || f[1].empty()) continue;
        Row r{f[0], f[1], 0, false};
        if (f.size() >= 3 && !f[2].empty()) {
            try {
                r.weight = std::stoull(f[2]);
                r.has_weight = true;
            } catch (...) {
                // stoull throws when no number starts the field or when it exceeds 64 bits; the
                // row is then dropped, not kept at weight 0.
                continue;
            }
        }
        rows.push_back(std::move(r));
    }
    // False also when the file opened but had no "..." line. Rows are appended and never cleared,
    // which lets a second table extend the first.
    return body;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): two Chinese characters of
// three bytes each give 2, not 6.
std::size_t utf8_chars(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

bool write(const std::string& dir, std::string_view name, const std::string& image) {
    if (!ZY_W::Dict::write_file_atomic(dir + "/" + std::string(name), image)) {
        std::cerr << "zy-dict-compile: cannot write: " << dir << "/" << name << "\n";
        return false;
    }
    return true;
}

// Saturates, since a plain cast would wrap: 4294967296 would become 0 and turn the heaviest entry
// into the lightest.
std::uint32_t clamp32(std::uint64_t v) {
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    // Options are taken strictly in name and value pairs; a repeated option keeps its last value,
    // and a lone last argument is ignored.
    for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    for (const char* key : {"--pinyin", "--wubi", "--stroke", "--out"}) {
        if (!args.count(key)) {
            std::cerr
                << "usage: zy-dict-compile --pinyin FILE --wubi FILE --stroke FILE --out DIR\n";
            return 2;
        }
    }
    // The result of mkdir is not checked because the directory may already exist. Only the last
    // path component is created.
    const std::string out = args["--out"];
    ::mkdir(out.c_str(), 0755);

    std::vector<Row> pinyin, wubi, stroke;
    if (!read_rows(args["--pinyin"], pinyin) || !read_rows(args["--wubi"], wubi) ||
        !read_rows(args["--stroke"], stroke)) {
        std::cerr << "zy-dict-compile: cannot read the dictionary tables\n";
        return 1;
    }
    // More words in the same layout and on the same weight scale (zy-lm-compile's).
    if (args.count("--extra-pinyin") && !read_rows(args["--extra-pinyin"], pinyin)) {
        std::cerr << "zy-dict-compile: cannot read: " << args["--extra-pinyin"] << "\n";
        return 1;
    }

    std::vector<ZY_W::Pinyin::LexiconEntry> chars, words;
    // The heaviest weight among a character's readings, gathered here because the stroke table is
    // weighted from it further down.
    std::unordered_map<std::string, std::uint32_t> char_weight;
    std::size_t skipped = 0;
    for (const auto& r : pinyin) {
        std::vector<SyllableId> ids;
        std::stringstream ss(r.code);
        std::string syllable;
        bool ok = true;
        while (ss >> syllable) {
            auto id = ZY_W::Pinyin::find_syllable(syllable);
            if (!id)
                ok = false;
            else
                ids.push_back(*id);
        }
        // The lexicon needs one known syllable per character: a two-character word coded "zhong
        // guo" passes, while three characters with that code are counted as skipped.
        if (!ok || ids.empty() || ids.size() != utf8_chars(r.text) ||
            ids.size() > ZY_W::Pinyin::kMaxWordSyllables) {
            ++skipped;
            continue;
        }
        ZY_W::Pinyin::LexiconEntry e{ids, r.text, clamp32(r.weight)};
        if (ids.size() == 1) {
            auto& w = char_weight[r.text];
            // A new key starts at 0, so readings weighted 20 and 500 leave 500 in either order.
            w = std::max(w, e.weight);
            chars.push_back(std::move(e));
        } else {
            words.push_back(std::move(e));
        }
    }
    // Single characters and longer words go to separate files. Both vectors are moved from here
    // and must not be used afterwards.
    ZY_W::Pinyin::LexiconStore core(std::move(chars)), common(std::move(words));
    if (!write(out, Dictionaries::kPinyinCoreFile, core.file_image(ZY_W::Dict::kKindPinyinCore)) ||
        !write(out, Dictionaries::kPinyinCommonFile,
               common.file_image(ZY_W::Dict::kKindPinyinCommon)))
        return 1;

    // Wubi weights in the table reach 4.2e9; they are kept as they are.
    std::vector<ZY_W::Shape::CodeTableEntry> wubi_entries;
    for (const auto& r : wubi) {
        // Only the letters a to y are accepted; a row with z or any other character is dropped
        // without being counted.
        if (r.code.find_first_not_of("abcdefghijklmnopqrstuvwxy") != std::string::npos) continue;
        wubi_entries.push_back({r.code, r.text, clamp32(r.weight)});
    }
    // Stroke codes h s p n z become 1-5; a character weighs as much as its pinyin use.
    std::vector<ZY_W::Shape::CodeTableEntry> stroke_entries;
    for (const auto& r : stroke) {
        std::string code;
        bool ok = true;
        for (char c : r.code) {
            // strchr also finds the terminating '\0', hence the extra test below. The offset gives
            // the digit: "hsz" has offsets 0, 1 and 4 and becomes "125".
            const char* at = std::strchr("hspnz", c);
            if (!at || c == '\0')
                ok = false;
            else
                code += static_cast<char>('1' + (at - "hspnz"));
        }
        if (!ok || code.empty()) continue;
        auto it = char_weight.find(r.text);
        // A text with no accepted single-syllable pinyin row stays in the table at weight 0.
        stroke_entries.push_back({code, r.text, it == char_weight.end() ? 0 : it->second});
    }
    if (!write(out, Dictionaries::kWubiBaseFile,
               ZY_W::Shape::build_code_table(std::move(wubi_entries), ZY_W::Dict::kKindWubiBase)) ||
        !write(
            out, Dictionaries::kStrokeBaseFile,
            ZY_W::Shape::build_code_table(std::move(stroke_entries), ZY_W::Dict::kKindStrokeBase)))
        return 1;

    // The empty user dictionaries an installation starts from.
    if (!write(out, Dictionaries::kPinyinUserFile,
               ZY_W::UserDict::write_pinyin_dictionary({}, {})) ||
        !write(out, Dictionaries::kStrokeUserFile, ZY_W::UserDict::write_stroke_dictionary({})) ||
        !write(out, Dictionaries::kEnglishUserFile,
               ZY_W::UserDict::write_plain_dictionary({}, ZY_W::Dict::kKindEnglishUser)) ||
        !write(out, Dictionaries::kWebsiteUserFile,
               ZY_W::UserDict::write_plain_dictionary({}, ZY_W::Dict::kKindWebsiteUser)) ||
        !write(out, Dictionaries::kMailUserFile,
               ZY_W::UserDict::write_plain_dictionary({}, ZY_W::Dict::kKindMailUser)))
        return 1;

    // Covers pinyin rows refused for their syllables, extra table included, but not lines
    // read_rows dropped. The exit status stays 0.
    if (skipped > 0) std::cerr << "zy-dict-compile: pinyin rows left out: " << skipped << "\n";
    return 0;
}
