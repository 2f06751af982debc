/*
 * Turns one or more phrase dictionaries into a single engine dictionary inside a staging
 * directory. Each source is checked against its recorded stamp, then copied under one reused name.
 * With several sources, the engine's reader yields rows that parse_phrase_row cleans, a map keyed
 * by code and text drops the duplicates, and phrase_record writes the rest as text for the engine
 * to import. The same map then serves as the checklist for the rebuilt dictionary, so it must hold
 * exactly the rows that were written.
 */
#include "dictionary/phrase_dictionary_merge.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "common/ini_codec.h"
#include "common/utf8.h"

namespace Tesselink::Linux::PhraseMerge {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kUpArrow = "\xE2\x86\x91";  // U+2191
constexpr std::string_view kWeight1000Ending = "\t1000";
constexpr std::int32_t kHighestWeight = 1000;

[[noreturn]] void fail(const char* reason) {
    throw std::runtime_error(reason);
}

// A reader that is closed (CloseDict, Terminate) whenever it leaves scope.
struct CloseReader {
    void operator()(ZY_W::ZYPPDictManager* reader) const {
        close_phrase_reader(std::unique_ptr<ZY_W::ZYPPDictManager>(reader));
    }
};
using OpenReader = std::unique_ptr<ZY_W::ZYPPDictManager, CloseReader>;

// An open reader and its row count; a reader that failed to initialise or
// open gets only the calls its state allows.
std::pair<OpenReader, int> open_reader(const fs::path& path) {
    auto reader = std::make_unique<ZY_W::ZYPPDictManager>();
    if (!reader->Initialize()) fail("cannot initialize phrase reader");
    if (!reader->OpenDict(path.string())) {
        reader->Terminate();
        fail("cannot open phrase dictionary");
    }
    // Ownership passes to the closing deleter only after a successful open, so the throw on a bad
    // count below still runs CloseDict and Terminate.
    OpenReader open(reader.release());
    const int count = open->GetItemSum();
    if (count < 0) fail("invalid phrase dictionary entry count");
    return {std::move(open), count};
}

PhraseRow read_row(const ZY_W::ZYPPDictManager& reader, int index) {
    ZY_W::ZYPPDictItem item;
    if (!reader.GetItemData(index, item)) fail("cannot read phrase dictionary row");
    return parse_phrase_row(item);
}

// Surrogate pairs the engine stored as two three-byte sequences become the
// four-byte sequence of their code point; every other byte is kept.
std::string join_surrogates(std::string_view bytes) {
    const auto u = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        // Both halves must match in full, and a lone half is copied byte by byte. ED A0 BD ED B8
        // 80 gives high 0xD83D and low 0xDE00, which join as 0x10000 + 0xF400 + 0x200 = U+1F600.
        if (i + 6 <= bytes.size() && u(i) == 0xED && u(i + 1) >= 0xA0 && u(i + 1) <= 0xAF &&
            u(i + 2) >= 0x80 && u(i + 2) <= 0xBF && u(i + 3) == 0xED && u(i + 4) >= 0xB0 &&
            u(i + 4) <= 0xBF && u(i + 5) >= 0x80 && u(i + 5) <= 0xBF) {
            const char32_t high = 0xD000u | ((u(i + 1) & 0x3Fu) << 6) | (u(i + 2) & 0x3Fu);
            const char32_t low = 0xD000u | ((u(i + 4) & 0x3Fu) << 6) | (u(i + 5) & 0x3Fu);
            Storage::append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
            i += 6;
        } else {
            out += bytes[i];
            ++i;
        }
    }
    return out;
}

bool is_suffix_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The weight a suffix names, when it is a valid one for an item whose
// integer is `integer`.
std::optional<std::int32_t> suffix_weight(std::string_view suffix, std::int32_t integer) {
    while (!suffix.empty() && is_suffix_space(suffix.front())) suffix.remove_prefix(1);
    while (!suffix.empty() && is_suffix_space(suffix.back())) suffix.remove_suffix(1);
    bool negative = false;
    if (!suffix.empty() && suffix.front() == '-') {
        negative = true;
        suffix.remove_prefix(1);
    }
    if (suffix.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : suffix) {
        if (c < '0' || c > '9') return std::nullopt;
        // Saturates at 1001, so a digit string of any length cannot overflow and still fails the
        // range check below.
        value = std::min<std::int64_t>(value * 10 + (c - '0'), kHighestWeight + 1);
    }
    if (negative) value = -value;
    if (value < 0 || value > kHighestWeight) return std::nullopt;
    // An integer of 0 or 1 leaves the choice to the suffix; from 2 up the two must agree. The
    // unsigned cast makes negative integers large, so they need a match too, which a value in
    // 0..1000 cannot give.
    if (static_cast<std::uint32_t>(integer) >= 2 && value != integer) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

bool has_visible(std::string_view bytes) {
    const std::u16string text = Storage::decode_utf8_lossy(bytes, false);
    return std::any_of(text.begin(), text.end(),
                       [](char16_t unit) { return !Storage::is_unicode_space(unit); });
}

// Dropping the CR of each CR LF pair makes texts that differ only in that line ending share a key,
// both when duplicates are dropped and when rebuilt rows are looked up. A lone CR stays, and the
// row's own text is not changed.
std::string normalised_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

using RowKey = std::pair<std::string, std::string>;  // code, normalised text

RowKey key_of(const PhraseRow& row) {
    return {row.code, normalised_text(row.text)};
}

}  // namespace

PhraseRow parse_phrase_row(const ZY_W::ZYPPDictItem& item) {
    PhraseRow row;
    row.code = join_surrogates(item.code);
    row.text = join_surrogates(item.phrase);
    row.weight = item.value;

    std::string& text = row.text;
    // With a NUL the text is cut there whether or not a valid weight follows. The tab and arrow
    // forms below cut only on a valid weight, because those characters may belong to the phrase.
    if (const std::size_t nul = text.find('\0'); nul != std::string::npos) {
        if (nul + 1 < text.size()) {
            if (auto weight = suffix_weight(std::string_view(text).substr(nul + 1), item.value))
                row.weight = *weight;
        }
        text.resize(nul);
    } else {
        // The last tab is the candidate, and an arrow is looked for only when there is no tab.
        // "hello", a tab and "5" with integer 1 becomes "hello" at weight 5; with integer 7 the
        // suffix disagrees, so the whole text stays at weight 7.
        std::size_t marker = text.rfind('\t');
        std::size_t marker_size = 1;
        if (marker == std::string::npos) {
            marker = text.rfind(kUpArrow);
            marker_size = kUpArrow.size();
        }
        if (marker != std::string::npos && marker + marker_size < text.size()) {
            if (auto weight = suffix_weight(std::string_view(text).substr(marker + marker_size),
                                            item.value)) {
                row.weight = *weight;
                // A lone arrow with a number is the phrase "↑" itself.
                const bool arrow_phrase = marker_size == kUpArrow.size() && marker == 0;
                text.resize(arrow_phrase ? marker_size : marker);
            }
        }
    }

    // Zero, whether from the item or its suffix, is raised to the lowest weight before the range
    // check, which would otherwise refuse the row.
    if (row.weight == 0) row.weight = 1;
    // The explicit length 5 keeps the NUL in the forbidden set. The comma, equals sign and line
    // breaks are the delimiters phrase_record writes, so a code containing one would make the
    // record ambiguous.
    const bool code_ok = has_visible(row.code) && row.code.find_first_of(std::string_view(
                                                      "\r\n,=\0", 5)) == std::string::npos;
    if (row.weight < 1 || row.weight > kHighestWeight || !code_ok || !has_visible(text))
        fail("invalid phrase dictionary row");
    return row;
}

std::string phrase_record(const PhraseRow& row) {
    std::string record = row.code;
    record += ',';
    // The top weight travels as 1 plus a suffix: code "ab" with text "hi" gives "ab,5=hi" at
    // weight 5, but "ab,1=hi", a tab and "1000" at weight 1000. When the item reads back with
    // integer 1, suffix_weight accepts the suffix and restores 1000.
    record += row.weight == kHighestWeight ? "1" : std::to_string(row.weight);
    record += '=';
    if (row.text.find_first_of("\r\n") != std::string::npos) record += '\n';
    record += row.text;
    if (row.weight == kHighestWeight) record += kWeight1000Ending;
    record += '\n';
    return record;
}

std::string capture_phrase_file(const fs::path& path, const FileCapture::Stamp& expected,
                                std::uint64_t limit, const std::function<void()>& between_chunks) {
    auto bytes = capture_stamped_file(path, expected, limit, between_chunks);
    if (!bytes) fail("phrase file unavailable or changed during capture");
    return std::move(*bytes);
}

void write_staged_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, and stream errors stick, so the single test after it
    // also catches a failed open or write.
    out.close();
    if (!out) fail("cannot write staged phrase data");
}

void close_phrase_reader(std::unique_ptr<ZY_W::ZYPPDictManager> reader) {
    if (!reader) return;
    reader->CloseDict();
    reader->Terminate();
    reader.reset();
}

void check_phrase_dictionary(const fs::path& path) {
    (void)open_reader(path);
}

fs::path merge_phrase_dictionaries(const std::vector<fs::path>& sources, StampMap& stamps,
                                   const fs::path& staging,
                                   const std::function<void()>& between_chunks) {
    std::uint64_t total = 0;
    for (const fs::path& source : sources) {
        const FileCapture::Stamp& stamp = record_stamp(stamps, source);
        // A negative size becomes 0 and fails the lower bound instead of wrapping to a huge
        // unsigned value.
        const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(stamp.size, 0));
        // The total never passes kMergeLimit, so the subtraction cannot wrap. Four sources of the
        // full 67108864 bytes exactly use up the limit, and a fifth of any size is refused.
        if (!stamp.exists || !is_regular(stamp) || size < 1 || size > kSourceLimit ||
            size > kMergeLimit - total)
            fail("phrase snapshot exceeds file limits");
        total += size;
    }
    const fs::path imported = staging / kImportedName;
    const auto stage_source = [&](const fs::path& source) {
        write_staged_file(imported, capture_phrase_file(source, record_stamp(stamps, source),
                                                        kSourceLimit, between_chunks));
    };
    // A lone source keeps its bytes as captured: it must open with a valid count, but its rows are
    // neither parsed nor stripped of duplicates.
    if (sources.size() == 1) {
        stage_source(sources.front());
        check_phrase_dictionary(imported);
        return imported;
    }

    const fs::path text_path = staging / kMergedTextName;
    std::ofstream text(text_path, std::ios::binary | std::ios::trunc);
    text << kByteOrderMark;
    // The mark takes three bytes on disk but is one UTF-16 unit, hence 2 here.
    std::uint64_t text_bytes = 2;
    std::map<RowKey, std::int32_t> rows;
    for (const fs::path& source : sources) {
        stage_source(source);
        // Declared inside the loop so that the reader is closed before the next source overwrites
        // the same staged path.
        const auto [reader, count] = open_reader(imported);
        for (int index = 0; index < count; ++index) {
            PhraseRow row = read_row(*reader, index);
            // Source order therefore sets precedence: a phrase at weight 5 in the first source and
            // 9 in the second stays at 5.
            if (!rows.emplace(key_of(row), row.weight).second) continue;  // the first one wins
            const std::string record = phrase_record(row);
            text.write(record.data(), static_cast<std::streamsize>(record.size()));
            // Counts two bytes per UTF-16 unit, not the UTF-8 bytes written: "ab,5=hi" with its
            // line feed is 8 units, so 16 bytes.
            text_bytes += 2 * Storage::decode_utf8_lossy(record, false).size();
            if (text_bytes > kTextLimit || !text)
                fail("merged phrase text exceeds limit or cannot be written");
        }
    }
    // The text must be flushed and closed before the engine opens it by path for the import.
    text.close();
    if (!text) fail("cannot close merged phrase text");
    fs::remove(imported);
    if (rows.empty()) return {};

    const fs::path merged = staging / kMergedName;
    const int imported_rows =
        ZY_W::ZYPPDictManager::ImportDictByTxt(merged.string(), text_path.string(), {});
    // The sign is tested first because a negative result cast to size_t would turn into a huge
    // count.
    if (imported_rows < 0 || static_cast<std::size_t>(imported_rows) != rows.size())
        fail("cannot rebuild merged phrase dictionary");
    fs::remove(text_path);

    const auto [reader, count] = open_reader(merged);
    if (static_cast<std::size_t>(count) != rows.size())
        fail("merged phrase dictionary did not round-trip");
    for (int index = 0; index < count; ++index) {
        const PhraseRow row = read_row(*reader, index);
        const auto found = rows.find(key_of(row));
        if (found == rows.end() || found->second != row.weight)
            fail("merged phrase dictionary did not round-trip");
        // Erasing each match makes the check one to one: a row that comes back twice is not found
        // the second time. With the counts already equal, finishing the loop means that no row was
        // lost or altered.
        rows.erase(found);
    }
    return merged;
}

}  // namespace Tesselink::Linux::PhraseMerge
