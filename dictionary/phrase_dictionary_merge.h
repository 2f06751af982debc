#pragma once

// The file work under the personal phrase source: staged copies, the engine's
// phrase dictionary reader, parsing the rows it reads back, and merging
// several phrase dictionaries into one through the engine's text import,
// verified row by row before it is used.
//
// Everything runs on the thread of one build and fails by throwing
// std::runtime_error with a one-phrase reason; files made in the staging
// directory stay until the directory goes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/stamp_map.h"
#include "platform/zyengine/zy_engine.h"

namespace Tesselink::Linux::PhraseMerge {

inline constexpr std::uint64_t kSourceLimit = 67108864;
inline constexpr std::uint64_t kMergeLimit = 268435456;
inline constexpr std::uint64_t kTextLimit = 52428800;  // UTF-16 bytes, mark included
inline constexpr std::string_view kImportedName = "imported.lexon";
inline constexpr std::string_view kMergedTextName = "merged.txt";
inline constexpr std::string_view kMergedName = "merged.lexon";

struct PhraseRow {
    std::int32_t weight = 1;  // 1..1000
    std::string text;         // UTF-8
    std::string code;         // UTF-8
    friend bool operator==(const PhraseRow&, const PhraseRow&) = default;
};

// The row an item stands for, with the weight suffix the engine may append
// to the text (after a NUL, a tab or "↑") undone; throws "invalid phrase
// dictionary row" for a row the merged text cannot carry.
[[nodiscard]] PhraseRow parse_phrase_row(const ZY_W::ZYPPDictItem& item);

// The record of one row in the merged phrase text, line feed included.
[[nodiscard]] std::string phrase_record(const PhraseRow& row);

// Merges `sources` (paths whose stamps `stamps` holds) into `staging`: one
// source is only copied to "imported.lexon" and opened; two or more become
// "merged.lexon". The path of the result; empty when two or more sources
// hold no row. `between_chunks` runs inside every capture (tests).
[[nodiscard]] std::filesystem::path merge_phrase_dictionaries(
    const std::vector<std::filesystem::path>& sources, StampMap& stamps,
    const std::filesystem::path& staging, const std::function<void()>& between_chunks = {});

// The bytes of a file that still carries `expected` and fits `limit`; else
// throws "phrase file unavailable or changed during capture".
[[nodiscard]] std::string capture_phrase_file(const std::filesystem::path& path,
                                              const FileCapture::Stamp& expected,
                                              std::uint64_t limit,
                                              const std::function<void()>& between_chunks = {});

// Writes `bytes` to `path`, replacing it; throws "cannot write staged phrase
// data".
void write_staged_file(const std::filesystem::path& path, std::string_view bytes);

// CloseDict, Terminate, then destruction.
void close_phrase_reader(std::unique_ptr<ZY_W::ZYPPDictManager> reader);

// Throws unless the engine opens `path` as a phrase dictionary with a row
// count of zero or more.
void check_phrase_dictionary(const std::filesystem::path& path);

}  // namespace Tesselink::Linux::PhraseMerge
