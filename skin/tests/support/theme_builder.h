#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "skin/tests/support/zip_writer.h"

namespace Tesselink::Skin::Fixtures {

inline constexpr char kThemeGuid[] = "0123456789ABCDEF0123456789ABCDEF";

// Builds a theme archive: "theme.json" plus resources under "light/", "dark/"
// and "shared/". Starts as the smallest valid version 3 theme: resources 000,
// 001 and 006 in both appearances, each holding its own path as data.
class ThemeBuilder {
public:
    ThemeBuilder();

    nlohmann::json& manifest() { return manifest_; }
    [[nodiscard]] const nlohmann::json& manifest() const { return manifest_; }
    // Replaces the serialised manifest with raw text (for malformed manifests).
    ThemeBuilder& manifest_text(std::string text);
    ThemeBuilder& without_manifest();

    ThemeBuilder& add(const std::string& path, std::string data);
    ThemeBuilder& remove(const std::string& path);
    [[nodiscard]] const std::map<std::string, std::string>& files() const { return files_; }

    // theme.json first, then the other files in path order.
    [[nodiscard]] std::vector<ZipFileSpec> entries() const;
    [[nodiscard]] std::string zip(const ZipLayout& layout = {}) const;
    // Writes the same files under `root`, for zipping by an outside tool.
    void write_directory(const std::filesystem::path& root) const;

private:
    [[nodiscard]] std::optional<std::string> manifest_bytes() const;

    nlohmann::json manifest_;
    std::optional<std::string> manifest_text_;
    bool has_manifest_ = true;
    std::map<std::string, std::string> files_;
};

}  // namespace Tesselink::Skin::Fixtures
