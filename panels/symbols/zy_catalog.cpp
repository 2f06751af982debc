/*
 * Builds the four tabs of the symbol catalogue from the engine's dictionary, the name tables, the
 * emoticon file and the recent file. A load copies the dictionary into memory, opens the engine on
 * that copy, and reads the name tables before the first engine item, because each entry looks up
 * its name and keywords there. The tabs grow in a local vector and replace the member only when
 * every required source has been read. The recent file comes last, and a failure there leaves a
 * notice instead of failing the load.
 */
#include "panels/symbols/zy_catalog.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "panels/symbols/symbol_text.h"
#include "platform/zyengine/zy_engine.h"

namespace Tesselink::Linux {
namespace {

constexpr std::size_t kMaxDictionaryBytes = 67108864;
constexpr int kMaxCategories = 128;
constexpr int kMaxItemsPerCategory = 4096;
// Shared by all symbol and emoji categories of one load. Eight full categories of 4096 items use
// it up, and as symbols are read first, emoji get what is left.
constexpr int kEngineItemBudget = 32768;
constexpr std::size_t kMaxEngineTextBytes = 1024;

constexpr std::string_view kSymbolTab = "符号";
constexpr std::string_view kEmojiTab = "Emoji";
constexpr std::string_view kEmoticonTab = "字符表情";
constexpr std::string_view kRecentTab = "最近使用";
constexpr std::string_view kEngineEmoticons = "表情";
constexpr std::string_view kClassicEmoticons = "经典表情";
constexpr std::string_view kRecentUnreadable = "最近记录不可读，原文件已保留";

// Engine symbol categories merged into the display categories of the symbol tab.
struct MergedCategory {
    std::string_view name;
    // The order here is the order of the merged entries; of two equal items the one from the
    // earlier name stays.
    std::vector<std::string_view> engine_names;
};
const std::vector<MergedCategory>& merged_categories() {
    static const std::vector<MergedCategory> table = {
        {"标点符号", {"中文", "英文", "常用"}},
        {"数字序号", {"序号"}},
        {"数学/单位", {"数学"}},
        {"希腊/拉丁/俄文", {"希腊", "拉丁", "俄文"}},
        {"拼音/注音", {"拼音", "注音"}},
        {"笔画部首", {"部首"}},
        {"英文音标", {"音标"}},
    };
    return table;
}

// A category read from the engine, each entry with the key it merges by.
struct EngineCategory {
    std::string label;
    UI::SymbolCategory category;
    // Runs parallel to the category's entries: keys[k] belongs to entries[k], so both must grow
    // together.
    std::vector<std::string> keys;
    // Set once a merged category has taken the entries, so that they are not listed again on their
    // own.
    bool used = false;
};

// A negative count from the engine becomes 0 and its loop does not run; 5000 items with a limit of
// 4096 become 4096.
int clamp_count(int count, int limit) {
    return std::clamp(count, 0, limit);
}

// The whole dictionary in an anonymous memory file, so that the engine reads a
// private copy that nothing can change while it is open.
class MemoryFile {
public:
    ~MemoryFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    // To be called once per object, as a second call would overwrite the descriptor without
    // closing it.
    [[nodiscard]] bool create(std::string_view bytes) {
        fd_ = ::memfd_create("tesselink-symbol-dictionary", MFD_CLOEXEC);
        if (fd_ < 0) return false;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            // An interrupted write stored nothing, so the same offset is tried again. A short
            // write moves the offset on instead.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Valid only inside this process and while the descriptor is open. Opening it gives a new file
    // position at 0, although the writes left this descriptor's position at the end.
    [[nodiscard]] std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_ = -1;
};

// Terminate is owed exactly when Initialize succeeded.
class EngineSession {
public:
    ~EngineSession() {
        if (initialized_) manager.Terminate();
    }
    [[nodiscard]] bool open(const std::string& path) {
        // Recorded before the dictionary is opened, so that a failed OpenDict still leads to
        // Terminate.
        initialized_ = manager.Initialize();
        return initialized_ && manager.OpenDict(path);
    }
    ZY_W::ZYSymEngineManager manager;

private:
    bool initialized_ = false;
};

}  // namespace

std::unique_ptr<UI::SymbolCatalog> make_symbol_catalog(SymbolCatalogPaths paths) {
    return std::make_unique<ZyCatalog>(std::move(paths));
}

std::string symbol_catalog_notice(const UI::SymbolCatalog& catalog) {
    const auto* ours = dynamic_cast<const ZyCatalog*>(&catalog);
    return ours ? ours->notice() : std::string();
}

ZyCatalog::ZyCatalog(SymbolCatalogPaths paths)
    : dictionary_file_(std::move(paths.dictionary_file)),
      data_directory_(std::move(paths.data_directory)),
      recent_file_(std::move(paths.recent_file)) {}

ZyCatalog::~ZyCatalog() = default;

const std::vector<UI::SymbolTab>& ZyCatalog::contents() const {
    return tabs_;
}

// Needs the tabs that load_files puts in place; before a successful load the vector is empty and
// has no index 3.
std::vector<UI::SymbolEntry>& ZyCatalog::recent_entries() {
    return tabs_[3].categories[0].entries;
}

// Does nothing after a success, while a failed load may be tried again.
bool ZyCatalog::load() {
    if (loaded_) return true;
    try {
        return load_files();
    } catch (...) {
        return false;  // out of memory: the contents stay as they were
    }
}

bool ZyCatalog::load_files() {
    std::error_code error;
    // Resolves links first, because read_symbol_file refuses a symbolic link and the dictionary
    // path may be one.
    const std::filesystem::path resolved = std::filesystem::canonical(dictionary_file_, error);
    if (error) return false;
    std::optional<std::string> dictionary = read_symbol_file(resolved, kMaxDictionaryBytes, false);
    if (!dictionary || dictionary->empty()) return false;
    MemoryFile copy;
    if (!copy.create(*dictionary)) return false;
    // Frees up to 64 MiB before the engine starts, since the memory file now holds the bytes.
    dictionary.reset();

    // Declared after the copy and so destroyed before it: the engine terminates while the
    // descriptor is still open.
    EngineSession engine;
    if (!engine.open(copy.path())) return false;

    // A load that failed later on may have left names here.
    names_.clear();
    if (!read_name_table("SymbolNames.tsv", false) || !read_name_table("EmojiNames.tsv", false) ||
        !read_name_table("SymbolSearchKeywords.tsv", true)) {
        return false;
    }
    std::optional<std::vector<UI::SymbolCategory>> emoticons = read_emoticons();
    if (!emoticons) return false;

    std::vector<UI::SymbolTab> tabs(4);
    tabs[0].name = kSymbolTab;
    tabs[1].name = kEmojiTab;
    tabs[2].name = kEmoticonTab;
    tabs[2].categories = std::move(*emoticons);
    tabs[3].name = kRecentTab;
    // Added even with no entries, because recent_entries() indexes this category directly.
    tabs[3].categories.push_back({std::string(kRecentTab), {}});

    auto& manager = engine.manager;
    int budget = kEngineItemBudget;
    // Reads up to `count` items through the given call. A rejected item yields an empty key and
    // adds neither entry nor key, but still costs one unit of the budget.
    auto fetch = [&](const std::string& label, int count, auto&& item_at) {
        EngineCategory read;
        read.label = label;
        read.category.name = label;
        for (int j = 0; j < count && budget > 0; ++j, --budget) {
            std::string key = add_engine_entry(read.category, item_at(j));
            if (!key.empty()) read.keys.push_back(std::move(key));
        }
        return read;
    };

    // Chosen once: every later symbol call must pass the same value, or the indexes would refer to
    // another set of categories.
    const bool alt = manager.GetCateTotal(false) == 0;
    const int symbol_count = clamp_count(manager.GetCateTotal(alt), kMaxCategories);
    std::vector<EngineCategory> symbols;
    for (int i = 0; i < symbol_count; ++i) {
        const std::string label = normalize_symbol_label(manager.GetCateName(i, alt));
        const int items = clamp_count(manager.GetItemTotal(i, alt), kMaxItemsPerCategory);
        EngineCategory read =
            fetch(label, items, [&](int j) { return manager.GetItemData(i, j, alt); });
        if (!read.label.empty() && !read.category.entries.empty())
            symbols.push_back(std::move(read));
    }

    for (const MergedCategory& row : merged_categories()) {
        UI::SymbolCategory merged{std::string(row.name), {}};
        std::unordered_set<std::string> seen;
        for (const std::string_view engine_name : row.engine_names) {
            // Takes the first category with this label; a second one with the same label stays
            // unused and is listed separately below.
            auto it = std::find_if(symbols.begin(), symbols.end(),
                                   [&](const EngineCategory& c) { return c.label == engine_name; });
            if (it == symbols.end()) continue;
            it->used = true;
            for (std::size_t k = 0; k < it->category.entries.size(); ++k) {
                // The key is the whole item with its name, so one text under two different names
                // is kept twice.
                if (seen.insert(it->keys[k]).second)
                    merged.entries.push_back(it->category.entries[k]);
            }
        }
        if (!merged.entries.empty()) tabs[0].categories.push_back(std::move(merged));
    }
    // What no merged category took follows in the engine's order, except the emoticons, which go
    // behind the groups read from the file.
    for (EngineCategory& read : symbols) {
        if (read.used) continue;
        if (read.label == kEngineEmoticons) {
            read.category.name = kClassicEmoticons;
            tabs[2].categories.push_back(std::move(read.category));
        } else {
            tabs[0].categories.push_back(std::move(read.category));
        }
    }

    const int emoji_count = clamp_count(manager.GetEmojiCateTotal(), kMaxCategories);
    for (int i = 0; i < emoji_count; ++i) {
        const std::string label = normalize_symbol_label(manager.GetEmojiCateName(i));
        const int items = clamp_count(manager.GetEmojiItemTotal(i), kMaxItemsPerCategory);
        EngineCategory read =
            fetch(label, items, [&](int j) { return manager.GetEmojiItemData(i, j); });
        if (!read.label.empty() && !read.category.entries.empty())
            tabs[1].categories.push_back(std::move(read.category));
    }

    // Must come before reload_recent(), which fills a category that exists only once these tabs
    // are in place.
    tabs_ = std::move(tabs);
    notice_ = reload_recent() ? std::string() : std::string(kRecentUnreadable);
    loaded_ = true;
    return true;
}

// For "name TAB x" the key is the whole item, the value is "x" and the tables are searched for
// "x". Without a tab, key and value are the same.
std::string ZyCatalog::add_engine_entry(UI::SymbolCategory& category, std::string_view raw) {
    std::string s = normalize_symbol_label(raw);
    if (s.empty() || s.size() > kMaxEngineTextBytes) return {};
    const std::size_t tab = s.find('\t');
    std::string value =
        tab == std::string::npos ? s : trim_symbol_text(std::string_view(s).substr(tab + 1));
    if (value.empty()) return {};
    UI::SymbolEntry entry{value, {}, {}};
    if (auto it = names_.find(value); it != names_.end()) {
        entry.name = it->second.name;
        entry.keywords = it->second.keywords;
    }
    // A name from the engine replaces the one from the table, while the table's keywords stay.
    if (tab != std::string::npos) entry.name = trim_symbol_text(std::string_view(s).substr(0, tab));
    category.entries.push_back(std::move(entry));
    return s;
}

}  // namespace Tesselink::Linux
