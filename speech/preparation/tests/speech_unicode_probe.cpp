// Reads one text a line as hexadecimal UTF-16 units separated by spaces and answers
// with three lines: NFC, NFKC and the grapheme boundaries.
// The differential script compares them with Node's own Unicode implementation.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "speech/preparation/speech_unicode.h"

namespace {

void write_units(std::ostream& out, std::u16string_view text) {
    bool first = true;
    for (const char16_t unit : text) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "%s%X", first ? "" : " ", unit);
        out << buffer;
        first = false;
    }
    out << '\n';
}

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    const Tesselink::Linux::Asr::PreparationUnicode unicode;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::u16string text;
        std::istringstream units(line);
        for (std::string unit; units >> unit;) {
            text.push_back(static_cast<char16_t>(std::stoul(unit, nullptr, 16)));
        }
        write_units(std::cout, unicode.normalize_nfc(text));
        write_units(std::cout, unicode.normalize_nfkc(text));
        bool first = true;
        for (const std::size_t at : Tesselink::Asr::grapheme_boundaries(text)) {
            std::cout << (first ? "" : " ") << at;
            first = false;
        }
        std::cout << '\n';
    }
    return 0;
}
