#pragma once

// Double-pinyin key schemes: the engine's own tables for schemes 3-9 and custom
// schemes given as encode items. A scheme turns two keys into the syllables they
// type, and one key into the syllables of its initial.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/zyengine/syllable_table.h"
#include "platform/zyengine/zy_option.h"

namespace ZY_W::Pinyin {

class DoublePinyinScheme {
public:
    // The built-in scheme of id 3-9; nullopt for other ids.
    [[nodiscard]] static std::optional<DoublePinyinScheme> builtin(int id);
    // A scheme from encode items (id 10); nullopt when the items give no syllable.
    [[nodiscard]] static std::optional<DoublePinyinScheme> from_items(
        const std::vector<_ZY_PINYIN_SHUANGPIN_ENCODE_ITEM>& items);

    // Syllables typed by the two keys, in scheme order; empty when none.
    [[nodiscard]] const std::vector<SyllableId>& pair(char first, char second) const;
    // Initials typed by one key (for an unfinished last syllable or an abbreviation).
    [[nodiscard]] const std::vector<std::string>& initials(char key) const;
    // Keys of a syllable (the first code found), for showing the input back.
    [[nodiscard]] std::string keys_of(SyllableId id) const;

private:
    struct Entry {
        std::string text;
        std::string code;
        int kind;
    };
    static std::optional<DoublePinyinScheme> build(const std::vector<Entry>& entries);
    static int key_index(char c);
    std::vector<std::vector<SyllableId>> pairs_ = std::vector<std::vector<SyllableId>>(27 * 27);
    std::array<std::vector<std::string>, 27> initials_;
};

}  // namespace ZY_W::Pinyin
