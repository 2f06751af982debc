/*
 * Loads the fixed data around the symbols: names and search words from tab-separated tables, and
 * emoticon groups from a JSON file. The two differ in strictness. A table skips lines it cannot
 * use and adds the rest to the shared names_ map, so several tables can build up one entry. The
 * emoticon file is taken whole or not at all, and its groups are returned to the caller without
 * changing the catalogue.
 */
#include <nlohmann/json.hpp>

#include "common/ini_codec.h"
#include "panels/symbols/symbol_text.h"
#include "panels/symbols/zy_catalog.h"

namespace Tesselink::Linux {
namespace {

constexpr std::size_t kMaxDataFileBytes = 4194304;
constexpr std::size_t kMaxEmoticonGroups = 128;
constexpr std::size_t kMaxEmoticonItems = 32768;
constexpr std::string_view kVariationSelector16 = "\xEF\xB8\x8F";

// Comparing byte by byte is sound, because the first byte of the sequence cannot occur inside
// another UTF-8 character.
std::string without_variation_selectors(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (std::size_t pos = 0; pos < key.size();) {
        if (key.substr(pos).starts_with(kVariationSelector16)) {
            pos += kVariationSelector16.size();
        } else {
            out += key[pos++];
        }
    }
    return out;
}

// A text member that must be a string passing is_valid_symbol_text.
bool symbol_text_member(const nlohmann::json& object, const char* member, std::string& out) {
    const auto it = object.find(member);
    if (it == object.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return is_valid_symbol_text(out);
}

}  // namespace

// A line is key, name and optional keywords, or just key and keywords in keyword mode.
// "K\tcat\tpet animal" gives the name "cat" and the keywords " pet animal"; in keyword mode
// "K\tfeline" then adds " feline".
bool ZyCatalog::read_name_table(const std::string& file_name, bool keyword_mode) {
    const std::optional<std::string> bytes =
        read_symbol_file(data_directory_ / file_name, kMaxDataFileBytes, false);
    if (!bytes || bytes->empty()) return false;
    const std::string text = decode_symbol_text(*bytes);
    if (text.empty() || !Storage::decode_utf8(text)) return false;

    const std::string_view all(text);
    for (std::size_t pos = 0; pos < all.size();) {
        std::size_t end = all.find('\n', pos);
        if (end == std::string_view::npos) end = all.size();
        const std::string_view line = all.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t tab = line.find('\t');
        // Skips lines without a tab or with an empty key.
        if (tab == std::string_view::npos || tab == 0) continue;
        const std::string key(line.substr(0, tab));
        // Finds the entry of an earlier table if there is one: keywords are appended to it, while
        // a name replaces the old name.
        NameEntry& entry = names_[key];
        const std::string_view rest = line.substr(tab + 1);
        if (keyword_mode) {
            entry.keywords += ' ';
            entry.keywords += trim_symbol_text(rest);
        } else {
            const std::size_t second = rest.find('\t');
            // Without a second tab the position is npos, and substr then takes the whole rest as
            // the name.
            entry.name = trim_symbol_text(rest.substr(0, second));
            if (second != std::string_view::npos) {
                entry.keywords += ' ';
                entry.keywords += trim_symbol_text(rest.substr(second + 1));
            }
        }
        // Tables name emoji in their fully-qualified form; the engine and the
        // user may give the same emoji without U+FE0F.
        if (key.find(kVariationSelector16) != std::string::npos) {
            // Copied first, because the lookup below may insert into names_ while entry still
            // refers into it.
            const NameEntry copy = entry;
            names_[without_variation_selectors(key)] = copy;
        }
    }
    return true;
}

// An empty optional means that the file was unreadable or malformed; an empty vector means that it
// was well-formed but held nothing to show.
std::optional<std::vector<UI::SymbolCategory>> ZyCatalog::read_emoticons() const {
    const std::optional<std::string> bytes =
        read_symbol_file(data_directory_ / "emoticons.json", kMaxDataFileBytes, false);
    if (!bytes) return std::nullopt;
    // With exceptions switched off, a syntax error gives a discarded value, which the next check
    // catches.
    const nlohmann::json root = nlohmann::json::parse(*bytes, nullptr, false);
    if (root.is_discarded() || !root.is_array() || root.size() > kMaxEmoticonGroups)
        return std::nullopt;
    std::vector<UI::SymbolCategory> groups;
    // Counts across all groups, so the item limit applies to the file and not to each group.
    std::size_t items_seen = 0;
    for (const nlohmann::json& group : root) {
        if (!group.is_object()) return std::nullopt;
        UI::SymbolCategory category;
        if (!symbol_text_member(group, "name", category.name)) return std::nullopt;
        const auto items = group.find("items");
        if (items == group.end() || !items->is_array()) return std::nullopt;
        for (const nlohmann::json& item : *items) {
            if (++items_seen > kMaxEmoticonItems) return std::nullopt;
            if (!item.is_object()) return std::nullopt;
            UI::SymbolEntry entry;
            if (!symbol_text_member(item, "text", entry.text)) return std::nullopt;
            // The name may be absent, but one that is present and invalid rejects the file.
            if (item.contains("name") && !symbol_text_member(item, "name", entry.name))
                return std::nullopt;
            if (!entry.text.empty()) category.entries.push_back(std::move(entry));
        }
        // Groups left without entries are dropped, so the caller gets no empty category.
        if (!category.entries.empty()) groups.push_back(std::move(category));
    }
    return groups;
}

}  // namespace Tesselink::Linux
