#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini_codec.h"
#include "common/preference_snapshot.h"

namespace Tesselink::Storage {

// The largest preferences text any builder accepts.
inline constexpr std::size_t kIniMaxBytes = 0x80000;

// One INI document in the dialect users and the settings application share.
// Read-only documents (read_only != 0) parse leniently and skip bad lines.
// Editable documents (read_only == 0) parse strictly and remember where every
// entry stands, so that an edit changes one line and leaves every other byte of
// the text as it was. No lock inside: reads may run in parallel, an edit needs
// exclusive access.
class IniPreferences : public PreferenceSnapshot {
public:
    // One entry line of an editable document; offsets are bytes into content().
    struct Line {
        std::string key;      // full key, UTF-8
        std::string section;  // empty for General
        std::string name;     // unescaped entry name
        std::size_t line_begin = 0;
        std::size_t line_next = 0;  // past the terminating CR or LF
        std::size_t value_begin = 0;
        std::size_t value_end = 0;  // trailing spaces, tabs and CRs left out
        bool open_quote = false;    // the text ends inside a quote on this line
        bool operator==(const Line&) const = default;
    };

    // Parses once and never fails: a text that does not parse gives a document
    // whose valid() is false and that holds no entries.
    IniPreferences(std::string text, IniCodec codec, int read_only,
                   std::size_t max_bytes = kIniMaxBytes);
    ~IniPreferences() override;
    IniPreferences(const IniPreferences&) = delete;
    IniPreferences& operator=(const IniPreferences&) = delete;

    [[nodiscard]] bool valid() const override;
    // Invalidated by the next edit.
    [[nodiscard]] const IniValue* find(std::string_view key) const override;
    [[nodiscard]] std::vector<std::string> keys() const override;

    // Parses content() again from scratch.
    void reparse();

    [[nodiscard]] const std::string& content() const;
    [[nodiscard]] bool read_only() const;
    // Editable documents only; empty in read-only mode.
    [[nodiscard]] const std::vector<Line>& lines() const;
    // Section name (empty for General) to the offset just past its last line.
    [[nodiscard]] const std::map<std::string, std::size_t, std::less<>>& section_ends() const;

    // The document's own getters used by editors. Unlike the snapshot getters,
    // in editable mode a byte array reads as text through the codec and an
    // integer is cut at its first U+0000.
    [[nodiscard]] std::string string_value(std::string_view key, std::string_view fallback) const;
    [[nodiscard]] std::int64_t int64_value(std::string_view key, std::int64_t fallback,
                                           bool* ok = nullptr) const;
    [[nodiscard]] int int32_value(std::string_view key, int fallback, bool* ok = nullptr) const;
    [[nodiscard]] bool bool_value(std::string_view key, bool fallback) const;

    // Edits (editable, valid documents only). Each is checked by parsing the new
    // text; a refused edit leaves the text and every map exactly as before.
    // A key's section is the text before its first slash.
    [[nodiscard]] bool set_raw_value(std::string_view key, std::string_view encoded_value);
    [[nodiscard]] bool set_string(std::string_view key, std::string_view value);
    [[nodiscard]] bool set_bytes(std::string_view key, std::string_view bytes);
    [[nodiscard]] bool set_string_list(std::string_view key,
                                       const std::vector<std::string>& values);
    [[nodiscard]] bool set_int64(std::string_view key, std::int64_t value);
    // Deletes every line of the key; true also when the key has no line.
    [[nodiscard]] bool remove(std::string_view key);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// File forms of names and values, written with the document's codec.
// Empty when the name is not faithful text; with slash_to_backslash a '/'
// becomes '\' (entry names), otherwise it is percent-escaped (section names).
[[nodiscard]] std::string escape_ini_key(std::string_view name, const IniCodec& codec,
                                         bool slash_to_backslash);
// What goes between the brackets of a section line; "General" for the
// unnamed section.
[[nodiscard]] std::string escape_ini_section(std::string_view section, const IniCodec& codec);
// The quoted form of a string; empty when the text is not faithful.
[[nodiscard]] std::optional<std::string> escape_ini_value(std::string_view text,
                                                          const IniCodec& codec);

}  // namespace Tesselink::Storage
