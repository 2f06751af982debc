#pragma once

// Private to the IniPreferences sources: parsing and editing share this state.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/ini_preferences.h"

namespace Tesselink::Storage {

struct IniPreferences::Impl {
    std::string content;  // always the current text
    IniCodec codec;
    int read_only = 1;
    std::size_t max_bytes = kIniMaxBytes;
    bool parse_ok = false;
    std::map<std::string, IniValue, std::less<>> entries;
    std::vector<Line> lines;                                       // editable only
    std::map<std::string, std::size_t, std::less<>> section_ends;  // editable only

    [[nodiscard]] bool editable() const { return read_only == 0; }
    [[nodiscard]] bool codec_complete() const {
        return codec.decode && codec.encode && codec.fold_case && codec.is_space;
    }
    // decode_bytes when the codec has one, else decode.
    [[nodiscard]] std::u16string decode_faithfully(std::string_view bytes) const {
        return codec.decode_bytes ? codec.decode_bytes(bytes) : codec.decode(bytes);
    }
    void parse();

    class Parser;    // ini_preferences.cpp
    class Rollback;  // ini_preferences_edit.cpp
};

}  // namespace Tesselink::Storage
