#pragma once

// Independent readers of the pinyin ("ZY") and stroke ("BH") user-dictionary
// layouts, written from the layout rules alone and as strict as the host's
// readers, so that the engine's writer is checked against them and not against
// itself.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace ZyTest {

struct PinyinReference {
    std::uint32_t version = 0;
    std::unordered_map<std::string, std::uint32_t> texts;  // slot bytes -> frequency
    std::vector<std::string> pool;
    struct Record {
        std::uint32_t frequency;
        bool outside_pool;
        std::string text;
    };
    std::vector<Record> index_order;
};

// false for any broken rule.
bool read_pinyin_reference(const std::string& image, PinyinReference& out);

struct StrokeReference {
    std::map<std::pair<std::u16string, std::u16string>, std::uint32_t> entries;  // (word, code)
    std::uint32_t decoded = 0;
    std::string error;
};

bool read_stroke_reference(const std::string& image, StrokeReference& out);

}  // namespace ZyTest
