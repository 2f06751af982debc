/*
 * Keeps a phrase dictionary in memory as plain rows for reading by index, and builds such a
 * dictionary file from a text file of "code,number=phrase" records. Reading needs Initialize, then
 * OpenDict, which fills the rows that GetItemSum and GetItemData serve until CloseDict or
 * Terminate. The import uses none of that state: it works without Initialize and leaves rows
 * already loaded as they were.
 */
#include <algorithm>

#include "platform/zyengine/dict_file.h"
#include "platform/zyengine/user_dict_format.h"
#include "platform/zyengine/zy_engine.h"

namespace ZY_W {
namespace {

// Writers bound their text at 50 MiB counted in UTF-16; the same text in UTF-8
// takes up to one and a half times as many bytes.
constexpr std::uint64_t kMaxPhraseText = 0x3200000 / 2 * 3;
// What one record of the dictionary file holds.
constexpr std::size_t kMaxFieldBytes = 0xFFFF;

bool is_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A record header "code,number=" at the start of a line: the code and number
// end, or nullopt.
std::optional<std::pair<std::size_t, std::size_t>> header(std::string_view line) {
    // Both searches take the first match, so later '=' signs belong to the phrase: "ab,12=x=y"
    // gives 2 and 5. An '=' before the first comma rules the line out, as does an empty code or
    // number.
    const std::size_t comma = line.find(',');
    const std::size_t eq = line.find('=');
    if (comma == 0 || comma == std::string_view::npos || eq == std::string_view::npos || eq < comma)
        return std::nullopt;
    if (!is_digits(line.substr(comma + 1, eq - comma - 1))) return std::nullopt;
    return std::make_pair(comma, eq);
}

}  // namespace

struct ZYPPDictManager::Impl {
    bool initialized = false;
    bool open = false;
    std::vector<UserDict::PlainEntry> rows;
};

ZYPPDictManager::ZYPPDictManager() : impl_(std::make_unique<Impl>()) {}
ZYPPDictManager::~ZYPPDictManager() = default;

bool ZYPPDictManager::Initialize() {
    impl_->initialized = true;
    return true;
}

bool ZYPPDictManager::OpenDict(const std::string& path) {
    if (!impl_->initialized || impl_->open) return false;
    auto mapped = Dict::MappedFile::open(path);
    if (!mapped) return false;
    // The rows are parsed into a local first, so a failed open leaves the manager closed and its
    // state unchanged.
    auto rows = UserDict::read_plain_dictionary(mapped->data(), mapped->size(), Dict::kKindPhrase);
    if (!rows) return false;
    impl_->rows = std::move(*rows);
    impl_->open = true;
    return true;
}

int ZYPPDictManager::GetItemSum() const {
    // -1 means no dictionary is open; an open one without rows gives 0.
    return impl_->open ? static_cast<int>(impl_->rows.size()) : -1;
}

bool ZYPPDictManager::GetItemData(int index, ZYPPDictItem& item) const {
    if (!impl_->open || index < 0 || static_cast<std::size_t>(index) >= impl_->rows.size())
        return false;
    const auto& row = impl_->rows[static_cast<std::size_t>(index)];
    item.code = row.code;
    item.phrase = row.phrase;
    item.value = static_cast<std::int32_t>(row.frequency);
    return true;
}

void ZYPPDictManager::CloseDict() {
    impl_->open = false;
    impl_->rows.clear();
}

void ZYPPDictManager::Terminate() {
    CloseDict();
    impl_->initialized = false;
}

int ZYPPDictManager::ImportDictByTxt(const std::string& dictionary_path,
                                     const std::string& text_path,
                                     std::function<bool(int, int)> progress) {
    auto text = Dict::read_file(text_path, kMaxPhraseText);
    if (!text) return -1;
    std::string_view t = *text;
    if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
    // These views point into text, which must outlive them. A final newline adds no empty last
    // line.
    std::vector<std::string_view> lines;
    for (std::size_t pos = 0; pos < t.size();) {
        std::size_t end = t.find('\n', pos);
        if (end == std::string_view::npos) end = t.size();
        lines.push_back(t.substr(pos, end - pos));
        pos = end + 1;
    }
    std::vector<UserDict::PlainEntry> rows;
    for (std::size_t i = 0; i < lines.size();) {
        auto h = header(lines[i]);
        // Blank lines between records are skipped, but other stray text fails the whole import,
        // including a second line after a phrase that began on its header line.
        if (!h) {
            if (lines[i].empty()) {
                ++i;
                continue;
            }
            return -1;
        }
        UserDict::PlainEntry row;
        row.code = std::string(lines[i].substr(0, h->first));
        std::uint64_t weight = 0;
        // Clamping at every digit keeps long numbers from overflowing: 999999 reaches 99999, then
        // 100000, and stays there whatever follows.
        for (char c : lines[i].substr(h->first + 1, h->second - h->first - 1))
            weight = std::min<std::uint64_t>(weight * 10 + static_cast<unsigned>(c - '0'), 100000);
        std::string phrase(lines[i].substr(h->second + 1));
        ++i;
        if (phrase.empty()) {
            // A phrase with line breaks starts on the next line and runs to the next record.
            std::string body;
            // Tracks the first line separately because body may still be empty after it; a leading
            // blank line then survives as "\nx".
            bool first = true;
            while (i < lines.size() && !header(lines[i])) {
                if (!first) body += '\n';
                body += lines[i];
                first = false;
                ++i;
            }
            phrase = std::move(body);
        }
        // A trailing tab and 1000 is cut off as a weight that overrides the header's number; the
        // suffix is 5 bytes long.
        if (phrase.ends_with("\t1000")) {
            phrase.resize(phrase.size() - 5);
            weight = 1000;
        }
        // A row the file could not hold would be dropped while it is counted.
        if (phrase.empty() || row.code.empty() || phrase.size() > kMaxFieldBytes ||
            row.code.size() > kMaxFieldBytes)
            return -1;
        row.phrase = std::move(phrase);
        row.frequency = static_cast<std::uint32_t>(weight);
        rows.push_back(std::move(row));
        // Reports records done against total lines, so multi-line phrases or blank lines end the
        // count below the total. Returning false cancels before anything is written.
        if (progress && !progress(static_cast<int>(rows.size()), static_cast<int>(lines.size())))
            return -1;
    }
    // Reached only once every record has parsed, so a bad record leaves an existing dictionary
    // file untouched.
    if (!Dict::write_file_atomic(dictionary_path,
                                 UserDict::write_plain_dictionary(rows, Dict::kKindPhrase)))
        return -1;
    return static_cast<int>(rows.size());
}

}  // namespace ZY_W
