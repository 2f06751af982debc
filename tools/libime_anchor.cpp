// libime-anchor: the yardstick for the typing engine's conversion. It converts
// toneless pinyin lines with Debian's libime (its own pinyin dictionary and
// Chinese language model, through libime's public API) exactly as
// `zy-query --eval` does with ours: each line typed whole, the first sentence
// candidate printed; --timing also types every line letter by letter, reads
// the first page of candidates after each key, and prints the per-key median
// and p99 to stderr in zy-query's format.
//
//   libime-anchor [--dict sc.dict] [--model zh_CN.lm] [--timing] < LINES
//
// libime is only measured against here; no program of ours links it.

#include <libime/core/languagemodel.h>
#include <libime/core/userlanguagemodel.h>
#include <libime/pinyin/pinyincontext.h>
#include <libime/pinyin/pinyindictionary.h>
#include <libime/pinyin/pinyinime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/key_timing.h"

namespace {

constexpr std::size_t kPageSize = 5;
constexpr const char* kDefaultDict = "/usr/share/libime/sc.dict";
constexpr const char* kDefaultModel = "/usr/lib/x86_64-linux-gnu/libime/zh_CN.lm";

std::string letters_of(const std::string& line) {
    std::string out;
    for (char c : line)
        if ((c >= 'a' && c <= 'z') || c == '\'') out += c;
    return out;
}

int run(const std::string& dict_path, const std::string& model_path, bool timing) {
    auto dict = std::make_unique<libime::PinyinDictionary>();
    dict->load(libime::PinyinDictionary::SystemDict, dict_path.c_str(),
               libime::PinyinDictFormat::Binary);
    auto model = std::make_unique<libime::UserLanguageModel>(model_path.c_str());
    libime::PinyinIME ime(std::move(dict), std::move(model));
    libime::PinyinContext context(&ime);

    std::vector<double> key_micros;
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::string keys = letters_of(line);
        context.clear();
        context.type(keys);
        const auto& whole = context.candidates();
        std::cout << (whole.empty() ? std::string() : whole.front().toString()) << '\n';
        if (!timing) continue;
        context.clear();
        for (char c : keys) {
            const auto start = std::chrono::steady_clock::now();
            context.type(std::string_view(&c, 1));
            const auto& page = context.candidates();
            for (std::size_t i = 0; i < page.size() && i < kPageSize; ++i) (void)page[i].toString();
            const auto end = std::chrono::steady_clock::now();
            key_micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
    }
    context.clear();
    if (timing) Tesselink::Tools::print_key_timing(std::move(key_micros));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dict = kDefaultDict, model = kDefaultModel;
    bool timing = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--timing") {
            timing = true;
        } else if ((a == "--dict" || a == "--model") && i + 1 < argc) {
            (a == "--dict" ? dict : model) = argv[++i];
        } else {
            std::cerr << "usage: libime-anchor [--dict FILE] [--model FILE] [--timing] < LINES\n";
            return 2;
        }
    }
    try {
        return run(dict, model, timing);
    } catch (const std::exception& e) {
        std::cerr << "libime-anchor: cannot convert with libime: " << dict << ", " << model << " ("
                  << e.what() << ")\n";
        return 1;
    }
}
