#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini_codec.h"
#include "common/preference_snapshot.h"

namespace Tesselink::Storage {

class IniPreferences;

// An immutable, shareable view of one INI text: a read-only IniPreferences
// with the standard codec and the 524288-byte limit. Read it from any number
// of threads; share it through std::shared_ptr.
class IniDocument : public PreferenceSnapshot {
public:
    using Utf8Mode = IniUtf8Mode;

    // Never throws; a text that cannot be held or parsed gives an invalid
    // document without keys.
    IniDocument(std::string_view text, Utf8Mode mode);
    ~IniDocument() override;
    IniDocument(const IniDocument&) = delete;
    IniDocument& operator=(const IniDocument&) = delete;

    [[nodiscard]] bool valid() const override;
    [[nodiscard]] const IniValue* find(std::string_view key) const override;
    [[nodiscard]] std::vector<std::string> keys() const override;

protected:
    // Adopts an already parsed document, or none.
    explicit IniDocument(std::unique_ptr<IniPreferences> document);

private:
    std::unique_ptr<IniPreferences> document_;
};

namespace Unix {

// Reads a preferences file: an absolute path without NUL bytes naming a regular
// file of at most 524288 bytes. With follow_symlinks false a final symbolic
// link is refused. Nothing is reported; any problem gives no text.
[[nodiscard]] std::optional<std::string> read_ini_file(const std::string& path,
                                                       bool follow_symlinks);

// An IniDocument of one file as read_ini_file reads it; invalid when the file
// cannot be read. The file is not watched: a changed file needs a new snapshot.
class IniSnapshot : public IniDocument {
public:
    IniSnapshot(const std::string& path, bool follow_symlinks, Utf8Mode mode);
    ~IniSnapshot() override;
};

}  // namespace Unix
}  // namespace Tesselink::Storage
