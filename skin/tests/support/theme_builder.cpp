/*
 * Holds a manifest and a map from path to bytes, and turns them into one list of entries that both
 * the archive and the directory writer use. The manifest is serialised only when that list is
 * made, so edits to it count until then.
 */
#include "skin/tests/support/theme_builder.h"

#include <fstream>

namespace Tesselink::Skin::Fixtures {

ThemeBuilder::ThemeBuilder()
    : manifest_({{"schema", "tesselink.skin-theme"},
                 {"version", 3},
                 {"variants", {{"light", "light"}, {"dark", "dark"}}},
                 {"guid", kThemeGuid},
                 {"name", "测试皮肤"}}) {
    for (const char* appearance : {"light", "dark"}) {
        for (const char* id : {"000", "001", "006"}) {
            const std::string path = std::string(appearance) + "/resource_" + id + ".data";
            files_[path] = path;
        }
    }
}

ThemeBuilder& ThemeBuilder::manifest_text(std::string text) {
    // From here on the raw text is written, and changes made through manifest() no longer show.
    manifest_text_ = std::move(text);
    return *this;
}

ThemeBuilder& ThemeBuilder::without_manifest() {
    // This outranks raw text as well: setting manifest_text() afterwards does not bring the
    // manifest back.
    has_manifest_ = false;
    return *this;
}

ThemeBuilder& ThemeBuilder::add(const std::string& path, std::string data) {
    files_[path] = std::move(data);
    return *this;
}

ThemeBuilder& ThemeBuilder::remove(const std::string& path) {
    files_.erase(path);
    return *this;
}

std::optional<std::string> ThemeBuilder::manifest_bytes() const {
    if (!has_manifest_) return std::nullopt;
    // dump() runs even when raw text is set, so the JSON must stay serialisable; it throws on
    // strings that are not valid UTF-8.
    return manifest_text_.value_or(manifest_.dump());
}

std::vector<ZipFileSpec> ThemeBuilder::entries() const {
    std::vector<ZipFileSpec> entries;
    if (auto manifest = manifest_bytes()) {
        entries.push_back(ZipFileSpec("theme.json", std::move(*manifest)));
    }
    // The map does not know about the manifest, so a "theme.json" put in with add() becomes a
    // second entry after it.
    for (const auto& [path, data] : files_) entries.push_back(ZipFileSpec(path, data));
    return entries;
}

std::string ThemeBuilder::zip(const ZipLayout& layout) const {
    return write_stored_zip(entries(), layout);
}

void ThemeBuilder::write_directory(const std::filesystem::path& root) const {
    for (const ZipFileSpec& entry : entries()) {
        const auto path = root / entry.name;
        // Opening a stream does not create directories, and "light/" may not exist yet.
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(entry.data.data(), static_cast<std::streamsize>(entry.data.size()));
    }
}

}  // namespace Tesselink::Skin::Fixtures
