#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "common/utf8.h"
#include "platform/zyengine/dict_file.h"
#include "platform/zyengine/user_dict_format.h"
#include "platform/zyengine/zy_engine.h"

namespace ZY_W {
namespace {

constexpr std::uint32_t kPinyinVersion = 0x00010002;

bool write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

struct ZYDictFileMgr::Impl {
    bool initialized = false;
    bool open = false;
    std::int32_t type = 0;
    // Items in the library's order. Deleted items are only marked, and the
    // index finds an item by phrase and code, so a long run of inserts and
    // deletes stays linear; the marks are swept before the order is shown.
    mutable std::vector<ZYDictItem> items;
    mutable std::vector<bool> deleted;
    mutable std::size_t deleted_count = 0;
    mutable std::unordered_map<std::string, std::size_t> index;
    std::vector<UserDict::PinyinEntry> blocked;

    static std::string key_of(const std::string& phrase, const std::string& code) {
        return std::to_string(phrase.size()) + ':' + phrase + code;
    }
    void reset(std::vector<ZYDictItem> list) {
        items = std::move(list);
        deleted.assign(items.size(), false);
        deleted_count = 0;
        index.clear();
        for (std::size_t i = 0; i < items.size(); ++i)
            index.emplace(key_of(items[i].phrase, items[i].code), i);
    }
    // A list read back may repeat a phrase and code; the first one counts.
    void reset_unique(std::vector<ZYDictItem> list) {
        items.clear();
        items.reserve(list.size());
        index.clear();
        index.reserve(list.size());
        for (auto& item : list)
            if (index.emplace(key_of(item.phrase, item.code), items.size()).second)
                items.push_back(std::move(item));
        deleted.assign(items.size(), false);
        deleted_count = 0;
    }
    void compact() const {
        if (deleted_count == 0) return;
        std::vector<ZYDictItem> kept;
        kept.reserve(items.size() - deleted_count);
        for (std::size_t i = 0; i < items.size(); ++i)
            if (!deleted[i]) kept.push_back(std::move(items[i]));
        items = std::move(kept);
        deleted.assign(items.size(), false);
        deleted_count = 0;
        index.clear();
        for (std::size_t i = 0; i < items.size(); ++i)
            index.emplace(key_of(items[i].phrase, items[i].code), i);
    }
    [[nodiscard]] std::size_t live() const { return items.size() - deleted_count; }

    [[nodiscard]] std::string image() const {
        compact();
        switch (static_cast<std::uint32_t>(type)) {
            case ZY_DICT_PINYIN_USER: {
                std::vector<UserDict::PinyinEntry> entries;
                entries.reserve(items.size());
                for (const auto& item : items) {
                    auto ids = UserDict::parse_pinyin_code(item.code);
                    if (ids)
                        entries.push_back(
                            {item.phrase, *ids, static_cast<std::uint32_t>(item.frequency)});
                }
                return UserDict::write_pinyin_dictionary(entries, blocked);
            }
            case ZY_DICT_STROKE_USER: {
                std::vector<UserDict::StrokeEntry> entries;
                for (const auto& item : items)
                    if (auto s = UserDict::parse_stroke_code(item.code))
                        entries.push_back(
                            {item.phrase, *s, static_cast<std::uint32_t>(item.frequency)});
                return UserDict::write_stroke_dictionary(entries);
            }
            default: {
                std::vector<UserDict::PlainEntry> entries;
                for (const auto& item : items)
                    entries.push_back(
                        {item.phrase, item.code, static_cast<std::uint32_t>(item.frequency)});
                return UserDict::write_plain_dictionary(
                    entries, Dict::plain_kind(static_cast<std::uint32_t>(type)));
            }
        }
    }
};

ZYDictFileMgr::ZYDictFileMgr() : impl_(std::make_unique<Impl>()) {}
ZYDictFileMgr::~ZYDictFileMgr() = default;

bool ZYDictFileMgr::Initialize() {
    impl_->initialized = true;
    return true;
}

bool ZYDictFileMgr::OpenDict(const ZYDictFileInfo& info) {
    Impl& s = *impl_;
    if (!s.initialized || s.open) return false;
    const auto type = static_cast<std::uint32_t>(info.type);
    if (type != ZY_DICT_PINYIN_USER && type != ZY_DICT_STROKE_USER &&
        Dict::plain_kind(static_cast<std::uint32_t>(info.type)) == 0)
        return false;
    std::vector<ZYDictItem> items;
    std::vector<UserDict::PinyinEntry> blocked;
    auto mapped = Dict::MappedFile::open(info.path);
    if (!mapped) {
        if (!info.writable) return false;
    } else if (type == ZY_DICT_PINYIN_USER) {
        auto image = UserDict::read_pinyin_dictionary(mapped->data(), mapped->size());
        if (!image) return false;
        items.reserve(image->entries.size());
        for (const auto& e : image->entries)
            items.push_back({e.text, UserDict::pinyin_code(e.syllables),
                             static_cast<std::int32_t>(e.frequency)});
        blocked = image->blocked;
        // Files of an older layout are brought to the current one on first open.
        if (Dict::load_u32(mapped->data() + 36) != kPinyinVersion) {
            std::vector<UserDict::PinyinEntry> entries = image->entries;
            mapped.reset();
            if (!Dict::write_file_atomic(info.path,
                                         UserDict::write_pinyin_dictionary(entries, blocked)))
                return false;
        }
    } else if (type == ZY_DICT_STROKE_USER) {
        auto entries = UserDict::read_stroke_dictionary(mapped->data(), mapped->size());
        if (!entries) return false;
        for (const auto& e : *entries)
            items.push_back({e.text, UserDict::stroke_code_text(e.strokes),
                             static_cast<std::int32_t>(e.frequency)});
    } else {
        auto entries = UserDict::read_plain_dictionary(
            mapped->data(), mapped->size(),
            Dict::plain_kind(static_cast<std::uint32_t>(info.type)));
        if (!entries) return false;
        for (const auto& e : *entries)
            items.push_back({e.phrase, e.code, static_cast<std::int32_t>(e.frequency)});
    }
    s.reset_unique(std::move(items));
    s.blocked = std::move(blocked);
    s.type = info.type;
    s.open = true;
    return true;
}

int ZYDictFileMgr::GetItemSum() const {
    return impl_->open ? static_cast<int>(impl_->live()) : -1;
}

std::vector<ZYDictItem> ZYDictFileMgr::GetItemData(int offset, int count) const {
    impl_->compact();
    const auto& items = impl_->items;
    if (!impl_->open || offset < 0 || count <= 0 ||
        static_cast<std::size_t>(offset) >= items.size())
        return {};
    const std::size_t end = std::min(items.size(), static_cast<std::size_t>(offset) + count);
    return {items.begin() + offset, items.begin() + static_cast<std::ptrdiff_t>(end)};
}

bool ZYDictFileMgr::InsertItem(const ZYDictItem& item) {
    Impl& s = *impl_;
    if (!s.open || item.phrase.empty()) return false;
    ZYDictItem normal = item;
    const auto type = static_cast<std::uint32_t>(s.type);
    if (type == ZY_DICT_PINYIN_USER) {
        auto ids = UserDict::parse_pinyin_code(item.code);
        if (!ids || !UserDict::pinyin_storable({item.phrase, *ids, 1})) return false;
        normal.code = UserDict::pinyin_code(*ids);
    } else if (type == ZY_DICT_STROKE_USER) {
        auto strokes = UserDict::parse_stroke_code(item.code);
        if (!strokes) return false;
        normal.code = UserDict::stroke_code_text(*strokes);
    }
    // The stroke layout cannot hold a zero frequency; the others keep it.
    if (normal.frequency < 0) normal.frequency = 0;
    if (type == ZY_DICT_STROKE_USER && normal.frequency == 0) normal.frequency = 1;
    const std::string key = Impl::key_of(normal.phrase, normal.code);
    if (auto it = s.index.find(key); it != s.index.end()) {
        ZYDictItem& kept = s.items[it->second];
        kept.frequency = std::max(kept.frequency, normal.frequency);
        return true;
    }
    s.index.emplace(key, s.items.size());
    s.items.push_back(std::move(normal));
    s.deleted.push_back(false);
    return true;
}

bool ZYDictFileMgr::DeleteItem(const ZYDictItem& item) {
    Impl& s = *impl_;
    if (!s.open) return false;
    std::string code = item.code;
    if (static_cast<std::uint32_t>(s.type) == ZY_DICT_PINYIN_USER) {
        if (auto ids = UserDict::parse_pinyin_code(item.code)) code = UserDict::pinyin_code(*ids);
    } else if (static_cast<std::uint32_t>(s.type) == ZY_DICT_STROKE_USER) {
        if (auto st = UserDict::parse_stroke_code(item.code))
            code = UserDict::stroke_code_text(*st);
    }
    auto it = s.index.find(Impl::key_of(item.phrase, code));
    if (it == s.index.end()) return false;
    s.deleted[it->second] = true;
    ++s.deleted_count;
    s.index.erase(it);
    return true;
}

bool ZYDictFileMgr::ClearDict() {
    if (!impl_->open) return false;
    impl_->reset({});
    impl_->blocked.clear();
    return true;
}

bool ZYDictFileMgr::SaveDict(const std::string& path) {
    if (!impl_->open || path.empty()) return false;
    return Dict::write_file_atomic(path, impl_->image());
}

void ZYDictFileMgr::CloseDict() {
    impl_->open = false;
    impl_->reset({});
    impl_->blocked.clear();
}

void ZYDictFileMgr::Terminate() {
    CloseDict();
    impl_->initialized = false;
}

bool ZYDictFileMgr::BuildWubiUserDict(const std::string& path, bool synced) {
    if (path.empty()) return false;
    return Dict::publish_file(
               path, UserDict::write_plain_dictionary({}, Dict::kKindWubiUser),
               synced ? Tesselink::Storage::Durability::full : Tesselink::Storage::Durability::none)
        .ok();
}

int ZYDictFileMgr::ExportPYUserDictToTxt(const std::string& dictionary_path,
                                         const std::string& text_path) {
    auto mapped = Dict::MappedFile::open(dictionary_path);
    if (!mapped) return -1;
    auto image = UserDict::read_pinyin_dictionary(mapped->data(), mapped->size());
    if (!image) return -1;
    std::string bytes;
    bytes.reserve(64 * image->entries.size() + 2);
    const auto append = [&bytes](std::u16string_view units) {
        for (char16_t u : units) Dict::append_u16(bytes, u);
    };
    append(u"\uFEFF");
    for (const auto& e : image->entries) {
        append(Tesselink::Storage::decode_utf8_lossy(e.text, false));
        append(u"\t");
        append(Tesselink::Storage::decode_utf8_lossy(UserDict::pinyin_code(e.syllables), false));
        append(u"\t");
        for (char c : std::to_string(e.frequency))
            Dict::append_u16(bytes, static_cast<char16_t>(c));
        append(u"\n");
    }
    int fd = ::open(text_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    const bool ok = write_all(fd, bytes);
    if (::close(fd) != 0 || !ok) return -1;
    return static_cast<int>(image->entries.size());
}

}  // namespace ZY_W
