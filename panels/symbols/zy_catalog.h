#pragma once

// The symbol catalogue over the engine's symbol dictionary (ZYSymEngineManager),
// the name and keyword tables and "emoticons.json" of the data directory, and
// the recent-symbols file. Its load runs in zy_catalog.cpp, the data tables in
// symbol_data_tables.cpp, the recent file in recent_symbols.cpp.

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "panels/symbols/symbol_catalog.h"

namespace Tesselink::Linux {

class ZyCatalog final : public UI::SymbolCatalog {
public:
    struct NameEntry {
        std::string name;
        std::string keywords;
        bool operator==(const NameEntry&) const = default;
    };

    explicit ZyCatalog(SymbolCatalogPaths paths);
    ~ZyCatalog() override;
    ZyCatalog(const ZyCatalog&) = delete;
    ZyCatalog& operator=(const ZyCatalog&) = delete;

    [[nodiscard]] bool load() override;
    [[nodiscard]] const std::vector<UI::SymbolTab>& contents() const override;
    [[nodiscard]] bool add_recent(const UI::SymbolEntry& entry) override;
    [[nodiscard]] bool clear_recent() override;

    [[nodiscard]] const std::string& notice() const { return notice_; }
    [[nodiscard]] bool loaded() const { return loaded_; }
    [[nodiscard]] const std::unordered_map<std::string, NameEntry>& names() const { return names_; }

    // One name table of the data directory into `names`: "key TAB name [TAB
    // keywords]" in name mode, "key TAB keywords" in keyword mode. False when the
    // file is missing, empty, too large, unstable or not text.
    [[nodiscard]] bool read_name_table(const std::string& file_name, bool keyword_mode);

    // The groups of "emoticons.json" that hold entries, in file order; none when
    // the file is missing or breaks its schema or limits.
    [[nodiscard]] std::optional<std::vector<UI::SymbolCategory>> read_emoticons() const;

    // Adds one engine item ("text" or "name TAB text") with its names from the
    // tables; the merge key, empty when nothing was added.
    std::string add_engine_entry(UI::SymbolCategory& category, std::string_view raw);

    // The recent file into the recent category; false, the list unchanged, when
    // the file is unreadable.
    [[nodiscard]] bool reload_recent();
    // Replaces the recent file atomically by the list; false when it did not.
    [[nodiscard]] bool write_recent_file(const std::vector<UI::SymbolEntry>& entries);

    // Called before each change the recent-file writer makes to the file system,
    // so that tests can stop a writer at each step in turn.
    void set_before_change(std::function<void()> hook) { before_change_ = std::move(hook); }

private:
    // The operations above without their guard against exceptions.
    [[nodiscard]] bool load_files();
    [[nodiscard]] bool add_recent_entry(const UI::SymbolEntry& entry);
    [[nodiscard]] bool clear_recent_entries();
    [[nodiscard]] std::vector<UI::SymbolEntry>& recent_entries();
    [[nodiscard]] bool prepare_change();
    void change_point() const;

    std::filesystem::path dictionary_file_;
    std::filesystem::path data_directory_;
    std::filesystem::path recent_file_;
    std::string notice_;
    std::unordered_map<std::string, NameEntry> names_;
    std::vector<UI::SymbolTab> tabs_;
    bool loaded_ = false;
    std::function<void()> before_change_;
};

}  // namespace Tesselink::Linux
