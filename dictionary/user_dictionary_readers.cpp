#include "dictionary/user_dictionary_readers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "common/file_capture.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "dictionary/little_endian.h"
#include "dictionary/stroke_dictionary_reader.h"
#include "dictionary/synced_text.h"
#include "platform/zyengine/zy_engine.h"

namespace Tesselink::Linux::UserDictionary {

namespace {

constexpr int kPinyinBatch = 200;
constexpr int kOtherBatch = 256;

bool stable_capture(const std::filesystem::path& path, std::string& bytes,
                    std::uint64_t limit = kMaxUserDictionaryBytes) {
    FileCapture capture = FileCapture::capture(path, limit, false);
    if (!capture.ok || !capture.stamp.exists) {
        return false;
    }
    bytes = std::move(capture.content);
    return true;
}

// Without `keep_texts` a file of the current layout is read without its item
// table and active texts; an older one always with them, for the comparison
// after the engine upgraded it.
bool parse_pinyin_file(const std::filesystem::path& path, PinyinDictionaryImage& image,
                       bool keep_texts = true) {
    std::string bytes;
    if (!stable_capture(path, bytes)) {
        return false;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    constexpr std::size_t kVersionAt = 36;
    const bool current =
        bytes.size() >= kVersionAt + 4 && load_le32(data + kVersionAt) == kPinyinVersionCurrent;
    return parse_native_pinyin_dictionary(bytes.size(), data, image, keep_texts || !current);
}

// Opening an old layout may have brought the file to the current one; the
// new file must hold the same texts.
bool upgraded_image_agrees(const std::filesystem::path& path, PinyinDictionaryImage& image) {
    PinyinDictionaryImage upgraded;
    if (!parse_pinyin_file(path, upgraded) || upgraded.version != kPinyinVersionCurrent ||
        upgraded.texts.size() != image.texts.size() ||
        upgraded.active_texts.size() != image.active_texts.size() ||
        upgraded.pool_texts.size() != image.pool_texts.size()) {
        return false;
    }
    for (const auto& [text, value] : upgraded.texts) {
        auto it = image.texts.find(text);
        if (it == image.texts.end() || it->second != value) {
            return false;
        }
    }
    const auto inside = [](const auto& set, const auto& first) {
        return std::all_of(set.begin(), set.end(),
                           [&](const std::string& key) { return first.contains(key); });
    };
    if (!inside(upgraded.active_texts, image.active_texts) ||
        !inside(upgraded.pool_texts, image.pool_texts)) {
        return false;
    }
    image = std::move(upgraded);
    return true;
}

// The engine's UTF-16LE text of the file, without its byte-order mark; the
// file is removed once it has been read whole.
bool read_pinyin_snapshot(const std::filesystem::path& dictionary, std::size_t records,
                          std::u16string& text) {
    const std::filesystem::path snapshot = dictionary.string() + std::string(kPinyinSnapshotSuffix);
    {
        UniqueFd fd(
            ::open(snapshot.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            return false;
        }
        const int written =
            ZY_W::ZYDictFileMgr::ExportPYUserDictToTxt(dictionary.string(), snapshot.string());
        if (written < 0 || static_cast<std::size_t>(written) != records) {
            return false;
        }
    }
    std::string bytes;
    if (!stable_capture(snapshot, bytes, kMaxPinyinSnapshotBytes) || bytes.size() % 2 != 0) {
        return false;
    }
    ::unlink(snapshot.c_str());
    return decode_pinyin_snapshot(bytes, text);
}

bool read_pinyin_image(const std::filesystem::path& path, PinyinDictionaryImage& image,
                       const KeepGoing& keep_going, bool keep_lines);
bool export_entries(const std::filesystem::path& path, const UserDictionaryTypeInfo& type,
                    EntryMap& entries, const KeepGoing& keep_going);

// Runs `read` over the file at `path`; with `read_as`, records the file's
// stamp when it did not change while `read` ran (an upgrade on open, or
// anyone else's write, leaves nothing to rely on).
template <typename Read>
bool read_recording_stamp(const std::filesystem::path& path, FileCapture::Stamp* read_as,
                          Read read) {
    if (read_as == nullptr) {
        return read();
    }
    *read_as = {};
    const FileCapture::Stamp before = FileCapture::stamp_of(path);
    if (!read()) {
        return false;
    }
    if (before.exists && !before.error && FileCapture::stamp_of(path) == before) {
        *read_as = before;
    }
    return true;
}

bool non_empty_trimmed(std::u16string_view field) {
    return trim_space_view(field.size(), field.data()).first != 0;
}

}  // namespace

bool decode_pinyin_snapshot(std::string_view bytes, std::u16string& text) {
    text.clear();
    if (bytes.size() % 2 != 0) {
        return false;
    }
    const auto byte = [&bytes](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::size_t first = bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE ? 2 : 0;
    // Sized once and filled by index: a loop the compiler can widen, for
    // texts of millions of units.
    text.resize((bytes.size() - first) / 2);
    for (std::size_t k = 0; k < text.size(); ++k) {
        const std::size_t i = first + 2 * k;
        text[k] = static_cast<char16_t>(byte(i) | byte(i + 1) << 8);
    }
    // An unpaired surrogate would not survive the way through UTF-8.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                return false;
            }
            ++i;
        }
    }
    return true;
}

bool match_pinyin_snapshot(std::u16string_view text, const std::vector<PinyinEngineItem>& items,
                           PinyinDictionaryImage& image, const KeepGoing& keep_going,
                           bool keep_lines) {
    const auto& records = image.index_order;
    // The lines as views into the text, ordered once; only the keys kept are
    // copied out, so that a large file costs no allocation per line it does
    // not keep.
    struct Line {
        std::u16string_view word;
        std::u16string_view code;
        std::uint32_t frequency = 0;
        bool user = false;
        bool operator<(const Line& other) const {
            return word != other.word ? word < other.word : code < other.code;
        }
    };
    std::vector<Line> lines;
    lines.reserve(records.size());
    std::size_t next_item = 0;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find(u'\n', at), text.size());
        const std::u16string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) {
            continue;
        }
        if (!asks(keep_going)) {
            break;
        }
        if (lines.size() >= records.size() || std::count(line.begin(), line.end(), u'\t') != 2) {
            return false;
        }
        const std::size_t tab1 = line.find(u'\t');
        const std::size_t tab2 = line.find(u'\t', tab1 + 1);
        const std::u16string_view phrase = line.substr(0, tab1);
        const std::u16string_view pinyin = line.substr(tab1 + 1, tab2 - tab1 - 1);
        const std::u16string_view number = line.substr(tab2 + 1);
        std::uint32_t frequency = 0;
        const PinyinIndexRecord& record = records[lines.size()];
        if (!non_empty_trimmed(phrase) || !non_empty_trimmed(pinyin) ||
            !parse_decimal_u32(number.size(), number.data(), frequency, true) ||
            frequency != record.frequency) {
            return false;
        }
        Line& kept = lines.emplace_back(Line{phrase, pinyin, frequency, false});
        // Only the user's own records have an engine item, in the same order.
        if (record.outside_pool != 0) {
            if (next_item >= items.size()) {
                return false;
            }
            const PinyinEngineItem& item = items[next_item++];
            if (item.phrase != kept.word || item.code != kept.code || item.frequency != frequency) {
                return false;
            }
            kept.user = true;
        }
    }
    if (!asks(keep_going) || lines.size() != records.size() || next_item != items.size()) {
        return false;
    }
    std::sort(lines.begin(), lines.end());
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i - 1].word == lines[i].word && lines[i - 1].code == lines[i].code) {
            return false;  // no key twice
        }
    }
    for (const Line& line : lines) {
        if (keep_lines) {
            image.lines.emplace_hint(image.lines.end(),
                                     EntryKey{std::u16string(line.word), std::u16string(line.code)},
                                     line.frequency);
        }
        if (line.user) {
            image.user_entries.emplace_hint(
                image.user_entries.end(),
                EntryKey{std::u16string(line.word), std::u16string(line.code)}, line.frequency);
        }
    }
    return true;
}

bool export_pinyin_dictionary(const std::filesystem::path& path, PinyinDictionaryImage& image,
                              const KeepGoing& keep_going, FileCapture::Stamp* read_as,
                              bool keep_lines) {
    return read_recording_stamp(
        path, read_as, [&] { return read_pinyin_image(path, image, keep_going, keep_lines); });
}

namespace {

bool read_pinyin_image(const std::filesystem::path& path, PinyinDictionaryImage& image,
                       const KeepGoing& keep_going, bool keep_lines) {
    // A caller that keeps no lines compares no texts either.
    if (!parse_pinyin_file(path, image, keep_lines)) {
        return false;
    }
    std::vector<PinyinEngineItem> items;
    {
        ManagerUse use;
        if (!asks(keep_going) ||
            !open_dictionary_file(*use.manager, path.string(), kPinyinType, false)) {
            return false;
        }
        if (image.version != kPinyinVersionCurrent && !upgraded_image_agrees(path, image)) {
            return false;
        }
        const int n = use.manager->GetItemSum();
        if (n < 0 || n > kMaxUserDictionaryItems ||
            static_cast<std::uint64_t>(n) != image.used_slots) {
            return false;
        }
        items.reserve(static_cast<std::size_t>(n));
        for (int offset = 0; offset < n;) {
            if (!asks(keep_going)) {
                break;
            }
            const int wanted = std::min(kPinyinBatch, n - offset);
            const auto batch = use.manager->GetItemData(offset, wanted);
            if (batch.empty()) {
                break;
            }
            if (batch.size() > static_cast<std::size_t>(wanted)) {
                return false;
            }
            for (const auto& item : batch) {
                items.push_back({Storage::decode_utf8_lossy(item.phrase, true),
                                 Storage::decode_utf8_lossy(item.code, true),
                                 static_cast<std::uint32_t>(item.frequency)});
            }
            offset += static_cast<int>(batch.size());
        }
    }
    if (!asks(keep_going)) {
        return false;
    }
    const auto& records = image.index_order;
    if (records.empty()) {
        return items.empty();
    }
    std::u16string text;
    if (!read_pinyin_snapshot(path, records.size(), text)) {
        return false;
    }
    return match_pinyin_snapshot(text, items, image, keep_going, keep_lines);
}

}  // namespace

bool enumerate_dictionary(ZY_W::ZYDictFileMgr& manager, std::int32_t type, EntryMap& entries,
                          const KeepGoing& keep_going) {
    entries.clear();
    const UserDictionaryTypeInfo* row = find_user_dictionary_type(type);
    const int n = manager.GetItemSum();
    if (row == nullptr || n < 0 || n > kMaxUserDictionaryItems) {
        return false;
    }
    for (int offset = 0; offset < n;) {
        if (!asks(keep_going)) {
            break;
        }
        const int wanted = std::min(kOtherBatch, n - offset);
        const auto batch = manager.GetItemData(offset, wanted);
        if (batch.size() != static_cast<std::size_t>(wanted)) {
            return false;
        }
        for (const auto& item : batch) {
            std::u16string phrase = decode_engine_text(item.phrase.size(), item.phrase.data());
            if (!non_empty_trimmed(phrase)) {
                return false;
            }
            std::u16string code;
            std::uint32_t frequency = 0;
            if (row->plain_entries == 0) {
                code = decode_engine_text(item.code.size(), item.code.data());
                if (!non_empty_trimmed(code)) {
                    return false;
                }
                frequency = static_cast<std::uint32_t>(item.frequency);
            }
            insert_keeping_max(entries, {std::move(phrase), std::move(code)}, frequency);
        }
        offset += wanted;
    }
    return asks(keep_going) && entries.size() == static_cast<std::size_t>(n);
}

bool read_stroke_dictionary(const std::filesystem::path& path, EntryMap& entries,
                            const KeepGoing& keep_going) {
    std::string bytes;
    if (!stable_capture(path, bytes) || !asks(keep_going)) {
        return false;
    }
    std::uint32_t count = 0;
    std::string error;
    return parse_native_stroke_dictionary(bytes.size(),
                                          reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          entries, count, error) &&
           count == entries.size();
}

bool export_dictionary_file(const std::filesystem::path& path, const UserDictionaryTypeInfo& type,
                            EntryMap& entries, const KeepGoing& keep_going,
                            FileCapture::Stamp* read_as) {
    return read_recording_stamp(path, read_as,
                                [&] { return export_entries(path, type, entries, keep_going); });
}

namespace {

bool export_entries(const std::filesystem::path& path, const UserDictionaryTypeInfo& type,
                    EntryMap& entries, const KeepGoing& keep_going) {
    if (type.type == kPinyinType) {
        // Only the user entries are wanted; every line is still matched.
        PinyinDictionaryImage image;
        if (!export_pinyin_dictionary(path, image, keep_going, nullptr, false)) {
            return false;
        }
        entries = std::move(image.user_entries);
        return true;
    }
    ManagerUse use;
    if (!open_dictionary_file(*use.manager, path.string(), type.type, false)) {
        return false;
    }
    const int n = use.manager->GetItemSum();
    if (n < 0 || n > kMaxUserDictionaryItems) {
        return false;
    }
    if (type.type == kStrokeType) {
        return read_stroke_dictionary(path, entries, keep_going) &&
               entries.size() == static_cast<std::size_t>(n);
    }
    return enumerate_dictionary(*use.manager, type.type, entries, keep_going);
}

}  // namespace

}  // namespace Tesselink::Linux::UserDictionary
