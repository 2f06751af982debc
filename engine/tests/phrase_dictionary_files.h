#pragma once

// Personal phrase dictionaries for the tests of the folders above the engine,
// made through the engine's own text import, so that only engine/ names the
// engine library.

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/zyengine/zy_engine.h"

namespace Tesselink::EngineTesting {

// Makes `path` from phrase text ("code,weight=text" records, one per line,
// written after a byte order mark); the rows imported, negative on failure.
inline int make_phrase_dictionary(const std::filesystem::path& path, const std::string& text) {
    const std::filesystem::path text_path = path.string() + ".txt";
    std::error_code ignored;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
    {
        std::ofstream out(text_path, std::ios::binary | std::ios::trunc);
        out << "\xEF\xBB\xBF" << text;
        if (!out) return -1;
    }
    const int rows = ZY_W::ZYPPDictManager::ImportDictByTxt(path.string(), text_path.string(), {});
    std::filesystem::remove(text_path, ignored);
    return rows;
}

}  // namespace Tesselink::EngineTesting
