// zy-query: loads the engine's dictionaries and prints the candidates for a raw
// input, one per line as "index<TAB>text<TAB>encoding".
//
//   zy-query [--dict DIR] [--scheme full|double|wubi|nine] [--double-id N] [--count N] INPUT...

#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/zyengine/zy_engine.h"

namespace {

std::string default_dictionary_directory() {
    if (const char* build = std::getenv("TESSELINK_BUILD_DIR")) return std::string(build) + "/dict";
    return "dict";
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = default_dictionary_directory();
    std::string scheme = "full";
    int double_id = 8;
    int count = 10;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--dict" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "--scheme" && i + 1 < argc)
            scheme = argv[++i];
        else if (a == "--double-id" && i + 1 < argc)
            double_id = std::atoi(argv[++i]);
        else if (a == "--count" && i + 1 < argc)
            count = std::atoi(argv[++i]);
        else
            inputs.push_back(a);
    }
    if (inputs.empty()) {
        std::cerr
            << "usage: zy-query [--dict DIR] [--scheme full|double|wubi|nine] [--double-id N] "
               "[--count N] INPUT...\n";
        return 2;
    }
    ZY_W::ZYEngineMgr engine;
    if (!engine.Initialize(dir, ZY_W::ZY_SEARCH_LEVEL_DEFAULT)) {
        std::cerr << "zy-query: cannot load dictionaries: " << dir << "\n";
        return 1;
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
        for (char c : input)
            engine.InputKey(static_cast<wchar_t>(static_cast<unsigned char>(c)), 0);
        const int total = engine.PrepareCandidates(count);
        if (inputs.size() > 1) std::cout << input << "\n";
        for (int i = 0; i < total && i < count; ++i)
            std::cout << i << '\t' << engine.GetCandidateDisplay(i) << '\t'
                      << engine.GetCandidateEncode(i) << '\n';
    }
    engine.Terminate();
    return 0;
}
