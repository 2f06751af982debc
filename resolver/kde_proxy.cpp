#include "resolver/kde_proxy.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>

#include "common/ini_document.h"
#include "common/ini_value.h"

namespace Tesselink::Linux::Resolver {
namespace {

constexpr std::size_t kMaxDirectories = 16;
constexpr std::string_view kGroupPrefix = "Proxy Settings/";
constexpr std::string_view kImmutableMarker = "[$i]";
constexpr const char* kFileName = "/kioslaverc";
constexpr const char* kDefaultConfigDirs = "/etc/xdg";

using Kind = ProxyDecision::Kind;
using Settings = std::map<std::string, std::string>;

// KDE writes its exception list as "a,b,c", which the INI dialect reads as a
// list of texts rather than one text: join it back, so that every host of the
// list stays exempt instead of none.
std::string value_text(const Storage::PreferenceSnapshot& document, const std::string& key,
                       std::string_view name) {
    const Storage::IniValue* value = document.find(key);
    if (name != "NoProxyFor" || value == nullptr || !value->list) {
        return document.string_value(key, "");
    }
    std::string joined;
    for (const auto& part : value->parts) {
        if (part.kind != Storage::IniValue::Kind::text) return {};
        if (&part != &value->parts.front()) joined += ',';
        joined += part.bytes;
    }
    return joined;
}

// Adds the document's "Proxy Settings" entries that are not there yet; false
// when a key carries a bracket suffix other than "[$i]".
bool merge(const Storage::PreferenceSnapshot& document, Settings& settings) {
    for (const auto& key : document.keys()) {
        if (!std::string_view(key).starts_with(kGroupPrefix)) continue;
        std::string name = key.substr(kGroupPrefix.size());
        if (const auto bracket = name.find('['); bracket != std::string::npos) {
            if (std::string_view(name).substr(bracket) != kImmutableMarker) return false;
            name.resize(bracket);
        }
        if (settings.contains(name)) continue;
        std::string text = value_text(document, key, name);
        settings.emplace(std::move(name), std::move(text));
    }
    return true;
}

std::string entry(const Settings& settings, const std::string& name) {
    const auto found = settings.find(name);
    return found != settings.end() ? found->second : std::string();
}

ProxyDecision decide(const Settings& settings, std::string_view host) {
    const auto type = settings.find("ProxyType");
    const std::string kind = type != settings.end() ? type->second : "0";
    if (kind == "0" || kind == "4") return {};
    if (kind == "2") {
        std::string script = entry(settings, "Proxy Config Script");
        if (script.empty()) return {Kind::unavailable, {}};
        return {Kind::pac, std::move(script)};
    }
    if (kind != "1") return {Kind::unavailable, {}};
    const bool reversed = entry(settings, "ReversedException") == "true";
    const std::string exceptions = entry(settings, "NoProxyFor");
    const bool matched = no_proxy_matches(exceptions.data(), exceptions.size(), host);
    if (matched != reversed) return {};
    std::string text = entry(settings, "httpsProxy");
    if (text.empty()) text = entry(settings, "httpProxy");
    if (text.empty()) text = entry(settings, "socksProxy");
    std::replace(text.begin(), text.end(), ' ', ':');
    return proxy_decision_from_text(text);
}

}  // namespace

std::vector<std::string> kde_config_directories(const Environment& environment) {
    std::vector<std::string> directories;
    const char* config_home = environment("XDG_CONFIG_HOME");
    const char* home = environment("HOME");
    if (config_home != nullptr && config_home[0] == '/') {
        directories.emplace_back(config_home);
    } else if (home != nullptr && home[0] == '/') {
        directories.push_back(std::string(home) + "/.config");
    } else {
        return {};
    }
    const char* dirs = environment("XDG_CONFIG_DIRS");
    const std::string_view list = dirs != nullptr && dirs[0] != '\0' ? dirs : kDefaultConfigDirs;
    std::size_t start = 0;
    while (start <= list.size() && directories.size() < kMaxDirectories) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        const std::string_view item = list.substr(start, end - start);
        if (!item.empty() && item.front() == '/') directories.emplace_back(item);
        start = end + 1;
    }
    return directories;
}

ProxyDecision read_kde_proxy_settings(std::string_view host, const Environment& environment) {
    const auto directories = kde_config_directories(environment);
    if (directories.empty()) return {Kind::unavailable, {}};
    Settings settings;
    for (const auto& directory : directories) {
        const std::string path = directory + kFileName;
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) {
            if (errno == ENOENT) continue;
            return {Kind::unavailable, {}};
        }
        const auto document =
            std::make_unique<Storage::Unix::IniSnapshot>(path, true, Storage::IniUtf8Mode::strict);
        if (!document->valid() || !merge(*document, settings)) return {Kind::unavailable, {}};
    }
    return decide(settings, host);
}

ProxyDecision kde_decision_from_text(std::string_view text, std::string_view host) {
    const Storage::IniDocument document(text, Storage::IniUtf8Mode::strict);
    Settings settings;
    if (!document.valid() || !merge(document, settings)) return {Kind::unavailable, {}};
    return decide(settings, host);
}

}  // namespace Tesselink::Linux::Resolver
