// zy-query: loads the engine's dictionaries and prints the candidates for a raw
// input, one per line as "index<TAB>text<TAB>encoding".
//
//   zy-query [--dict DIR] [--scheme full|double|wubi|nine] [--double-id N] [--count N] INPUT...
//   (--double-id: 3 ABC, the host's default, to 9; --count: 1 to 1000, default 10)
//   zy-query [--dict DIR] --eval [--timing] < LINES
//
// Without --dict the dictionaries are the ones in "dict" beside the program, as
// for TesselinkHost. --eval reads toneless pinyin lines (spaces are dropped, as
// a user types the line whole) and prints the first whole-input candidate of
// each; --timing also types every line letter by letter, asks for the first
// page after each key, and prints the per-key median and p99 to stderr.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/zyengine/zy_engine.h"
#include "tools/key_timing.h"

namespace {

constexpr int kPageSize = 5;

std::filesystem::path default_dictionary_directory() {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 1 || length >= static_cast<ssize_t>(buffer.size())) return "dict";
    return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)))
               .parent_path() /
           "dict";
}

std::optional<int> whole_number(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string letters_of(const std::string& line) {
    std::string out;
    for (char c : line)
        if ((c >= 'a' && c <= 'z') || c == '\'') out += c;
    return out;
}

void type(ZY_W::ZYEngineMgr& engine, const std::string& keys) {
    for (char c : keys)
        (void)engine.InputKey(static_cast<wchar_t>(static_cast<unsigned char>(c)), 0);
}

// Top-1 conversion of each line; with timing, the per-key figures as well.
int run_eval(ZY_W::ZYEngineMgr& engine, bool timing) {
    std::vector<double> key_micros;
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::string keys = letters_of(line);
        engine.ClearInput();
        type(engine, keys);
        const int total = engine.PrepareCandidates(1);
        std::cout << (total > 0 ? engine.GetCandidatePhrase(0) : std::string()) << '\n';
        if (!timing) continue;
        engine.ClearInput();
        for (char c : keys) {
            const auto start = std::chrono::steady_clock::now();
            (void)engine.InputKey(static_cast<wchar_t>(static_cast<unsigned char>(c)), 0);
            const int n = engine.PrepareCandidates(kPageSize);
            for (int i = 0; i < n && i < kPageSize; ++i) (void)engine.GetCandidateDisplay(i);
            const auto end = std::chrono::steady_clock::now();
            key_micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
    }
    engine.ClearInput();
    if (timing) Tesselink::Tools::print_key_timing(std::move(key_micros));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    std::string scheme = "full";
    // The host's own default (ShuangPinType 3: the ABC scheme, zh on "a").
    int double_id = ZY_W::ZY_PINYIN_SCHEME_ABC;
    int count = 10;
    bool eval = false, timing = false;
    std::vector<std::string> inputs;
    bool asked_help = false, bad_option = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h")
            asked_help = true;
        else if (a.starts_with("-") && a != "--dict" && a != "--scheme" && a != "--double-id" &&
                 a != "--count" && a != "--eval" && a != "--timing") {
            std::cerr << "zy-query: unknown option: " << a << "\n";
            bad_option = true;
        } else if (a == "--dict" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "--scheme" && i + 1 < argc)
            scheme = argv[++i];
        else if (a == "--double-id" && i + 1 < argc) {
            const auto value = whole_number(argv[++i]);
            if (!value || *value < ZY_W::ZY_PINYIN_SCHEME_ABC ||
                *value > ZY_W::ZY_PINYIN_SCHEME_SOGOU) {
                std::cerr << "zy-query: --double-id takes a scheme from 3 to 9: " << argv[i]
                          << "\n";
                return 2;
            }
            double_id = *value;
        } else if (a == "--count" && i + 1 < argc) {
            const auto value = whole_number(argv[++i]);
            if (!value || *value < 1 || *value > 1000) {
                std::cerr << "zy-query: --count takes a number from 1 to 1000: " << argv[i] << "\n";
                return 2;
            }
            count = *value;
        } else if (a == "--eval")
            eval = true;
        else if (a == "--timing")
            timing = true;
        else
            inputs.push_back(a);
    }
    if (scheme != "full" && scheme != "double" && scheme != "wubi" && scheme != "nine") {
        std::cerr << "zy-query: unknown scheme: " << scheme << " (full, double, wubi or nine)\n";
        return 2;
    }
    const bool only_help = asked_help && !bad_option;
    if (asked_help || bad_option || inputs.empty() == !eval) {
        (only_help ? std::cout : std::cerr)
            << "usage: zy-query [--dict DIR] [--scheme full|double|wubi|nine] [--double-id N] "
               "[--count N] INPUT...\n"
               "       zy-query [--dict DIR] --eval [--timing] < LINES\n";
        return only_help ? 0 : 2;
    }
    if (dir.empty()) dir = default_dictionary_directory().string();
    ZY_W::ZYEngineMgr engine;
    if (!engine.Initialize(dir, ZY_W::ZY_SEARCH_LEVEL_DEFAULT)) {
        std::cerr << "zy-query: cannot load dictionaries: " << dir << "\n";
        return 1;
    }
    if (eval) {
        const int rc = run_eval(engine, timing);
        engine.Terminate();
        return rc;
    }
    bool ok = true;
    if (scheme == "double") {
        ok = engine.SetShuangPinType(static_cast<ZY_W::_ZY_PINYIN_SCHEME_ID>(double_id), nullptr) &&
             engine.SetActiveKeyboard(ZY_W::ZY_KEYBOARD_SHUANGPIN);
    } else if (scheme == "wubi") {
        ok = engine.SetActiveKeyboard(ZY_W::ZY_KEYBOARD_SHAPE);
    } else if (scheme == "nine") {
        ok = engine.SetActiveKeyboard(ZY_W::ZY_KEYBOARD_NINE_KEY);
    }
    if (!ok) {
        std::cerr << "zy-query: scheme not available: " << scheme << "\n";
        return 1;
    }
    for (const auto& input : inputs) {
        engine.ClearInput();
        type(engine, input);
        const int total = engine.PrepareCandidates(count);
        if (inputs.size() > 1) std::cout << input << "\n";
        for (int i = 0; i < total && i < count; ++i)
            std::cout << i << '\t' << engine.GetCandidateDisplay(i) << '\t'
                      << engine.GetCandidateEncode(i) << '\n';
    }
    engine.Terminate();
    return 0;
}
