#include "host/engine_dictionary_seed.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/dictionary_catalogue.h"
#include "common/ini_codec.h"
#include "common/sha256.h"
#include "common/utf8.h"
#include "host/legacy_pinyin_merge.h"

namespace Tesselink::Linux::UserData {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCommonName = Dictionaries::kPinyinCommonFile;
constexpr std::string_view kSeedMarkerName = ".engine-dict-seed-v1";
constexpr std::uintmax_t kCommonMinimum = 5;
constexpr std::uintmax_t kCommonLimit = 0x4000000;
constexpr std::string_view kCommonHeader{"Z\0Y\0", 4};
// A marker longer than this is not one we wrote; it simply does not match.
constexpr std::size_t kSeedMarkerReadLimit = 4096;

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool common_dictionary_valid(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char header[4] = {};
    in.read(header, sizeof header);
    if (in.gcount() != static_cast<std::streamsize>(sizeof header)) return false;
    return common_dictionary_header_valid(std::string_view(header, sizeof header), size);
}

std::string read_seed_marker(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text(kSeedMarkerReadLimit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return seed_marker_word(text);
}

bool regular_file_of_size(const fs::path& path, std::uint64_t size) {
    if (!fs::is_regular_file(fs::status(path))) return false;
    return fs::file_size(path) == size;
}

fs::path installed_dictionaries(const fs::path& install_root) {
    for (const char* candidate : {"dict", "Tesselink/dict", "Tesselink/Dict"}) {
        const fs::path directory = install_root / candidate;
        if (fs::is_directory(directory)) return directory;
    }
    throw std::runtime_error("bundled engine dictionaries missing");
}

}  // namespace

bool is_user_dictionary(const fs::path& path) {
    const std::string name = lower_ascii(path.filename().string());
    return name.find("user") != std::string::npos || name.starts_with("clipboard") ||
           name.starts_with("memo") || name.starts_with("fixedtop") ||
           name == Dictionaries::kWebsiteUserFile || name == Dictionaries::kMailUserFile;
}

std::string seed_text(const SeedManifest& manifest) {
    std::string text;
    for (const auto& [name, size] : manifest) {
        text += Storage::encode_utf8(name);
        text.push_back('\0');
        text += std::to_string(size);
        text.push_back('\0');
    }
    return text;
}

std::string seed_digest(const SeedManifest& manifest) {
    if (manifest.empty()) return {};
    return sha256_hex(seed_text(manifest));
}

std::string seed_marker_word(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && is_space(text[begin])) ++begin;
    std::size_t end = begin;
    while (end < text.size() && !is_space(text[end])) ++end;
    return std::string(text.substr(begin, end - begin));
}

bool common_dictionary_header_valid(std::string_view first_bytes, std::uintmax_t size) {
    return size >= kCommonMinimum && size <= kCommonLimit && first_bytes.starts_with(kCommonHeader);
}

void seed_engine_dictionaries(Files& files, const fs::path& install_root,
                              const fs::path& data_root) {
    const fs::path installed = installed_dictionaries(install_root);
    legacy_pinyin(files, data_root, installed);

    std::vector<fs::path> list = list_regular_files(installed);
    require(!list.empty(), "bundled engine dictionaries empty");
    // The engine reads the language model from the installed "dict" folder,
    // beside the other models; an older layout's is seeded as before.
    if (installed == install_root / Dictionaries::kInstalledDictionaryFolder)
        std::erase(list, installed / Dictionaries::kLanguageModelFile);
    const fs::path common = installed / kCommonName;
    if (const auto it = std::find(list.begin(), list.end(), common); it != list.end()) {
        if (!common_dictionary_valid(common)) list.erase(it);
    }

    SeedManifest manifest;
    std::map<std::u16string, fs::path> relatives;
    for (const fs::path& file : list) {
        if (is_user_dictionary(file)) continue;
        const fs::path relative = file.lexically_relative(installed);
        const auto name = Storage::decode_utf8(relative.generic_string());
        require(name.has_value(), "invalid dictionary filename encoding");
        manifest[*name] = fs::file_size(file);
        relatives[*name] = relative;
    }
    const std::string digest = seed_digest(manifest);

    const fs::path engine = data_root / Dictionaries::kEngineDictionaryFolder;
    const fs::path marker = data_root / "dict" / kSeedMarkerName;
    bool up_to_date = !digest.empty() && read_seed_marker(marker) == digest;
    for (auto it = manifest.begin(); up_to_date && it != manifest.end(); ++it) {
        up_to_date = regular_file_of_size(engine / relatives[it->first], it->second);
    }
    const std::u16string common_name(kCommonName.begin(), kCommonName.end());
    if (up_to_date && manifest.contains(common_name)) {
        up_to_date = files_equal(common, engine / kCommonName);
    }
    if (up_to_date) return;

    // A start killed in the middle of this phase may have left temporaries.
    files.remove_leftovers(engine, true);
    // Each copy's content is on disk before it is placed; the names are made
    // lasting together, before the marker that vouches for them is written.
    constexpr auto kContent = Storage::Durability::content;
    for (const fs::path& file : list) {
        const fs::path target = engine / file.lexically_relative(installed);
        const bool user = is_user_dictionary(file);
        if (!fs::exists(fs::symlink_status(target))) {
            (void)files.copy_file_atomic(file, target, user, kContent);
        } else if (!user && !files_equal(file, target)) {
            (void)files.copy_file_atomic(file, target, false, kContent);
        }
    }
    files.sync_directories();
    if (!digest.empty()) {
        (void)files.publish(
            marker, [&digest](int fd) { write_all(fd, digest); }, false, kContent);
    }
}

}  // namespace Tesselink::Linux::UserData
