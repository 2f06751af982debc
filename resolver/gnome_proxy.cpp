#include "resolver/gnome_proxy.h"

#include <dlfcn.h>

#include <cstring>

#include "common/host_name.h"
#include "resolver/library_loader.h"

namespace Tesselink::Linux::Resolver {
namespace {

constexpr const char* kProxySchema = "org.gnome.system.proxy";
constexpr const char* kHttpsSchema = "org.gnome.system.proxy.https";
constexpr const char* kHttpSchema = "org.gnome.system.proxy.http";
constexpr const char* kSocksSchema = "org.gnome.system.proxy.socks";
constexpr std::size_t kMaxSettingsString = 32768;
constexpr std::size_t kMaxIgnoreEntries = 128;
constexpr std::size_t kMaxIgnoreEntry = 2048;

using Kind = ProxyDecision::Kind;

const ProxyDecision kUnavailable{Kind::unavailable, {}};

template <typename Function>
void look_up(void* handle, const char* name, Function& slot) {
    slot = handle != nullptr ? reinterpret_cast<Function>(::dlsym(handle, name)) : nullptr;
}

// The settings object of a schema that has `key`, or null; the schema is released.
void* settings_with_key(const GioSettingsApi& api, const char* schema_id, const char* key) {
    if (!api.complete()) return nullptr;
    void* source = api.schema_source_get_default();
    if (source == nullptr) return nullptr;
    void* schema = api.schema_source_lookup(source, schema_id, 1);
    if (schema == nullptr) return nullptr;
    if (api.schema_has_key(schema, key) == 0) {
        api.schema_unref(schema);
        return nullptr;
    }
    void* settings = api.settings_new_full(schema, nullptr, nullptr);
    api.schema_unref(schema);
    return settings;
}

enum class IgnoreResult { matched, not_matched, unusable };

IgnoreResult ignore_hosts_match(const GioSettingsApi& api, std::string_view host) {
    void* settings = settings_with_key(api, kProxySchema, "ignore-hosts");
    if (settings == nullptr) return IgnoreResult::unusable;
    char** list = api.get_strv(settings, "ignore-hosts");
    if (list == nullptr) {
        api.object_unref(settings);
        return IgnoreResult::unusable;
    }
    std::size_t count = 0;
    bool acceptable = true;
    bool matched = false;
    for (; list[count] != nullptr; ++count) {
        const std::size_t length = ::strnlen(list[count], kMaxIgnoreEntry + 1);
        if (count >= kMaxIgnoreEntries || length > kMaxIgnoreEntry) acceptable = false;
        if (acceptable && !matched) matched = no_proxy_matches(list[count], length, host);
    }
    for (std::size_t i = 0; i < count; ++i) api.free(list[i]);
    api.free(list);
    api.object_unref(settings);
    if (!acceptable) return IgnoreResult::unusable;
    return matched ? IgnoreResult::matched : IgnoreResult::not_matched;
}

ProxyDecision manual_decision(const GioSettingsApi& api) {
    auto host = read_gsettings_string(api, kHttpsSchema, "host");
    if (!host) return kUnavailable;
    const char* port_schema = kHttpsSchema;
    std::string scheme = "http://";
    if (host->empty()) {
        const auto same = read_gsettings_scalar(api, kProxySchema, "use-same-proxy", true);
        if (same && *same == 1) {
            host = read_gsettings_string(api, kHttpSchema, "host");
            if (!host) return kUnavailable;
            port_schema = kHttpSchema;
        }
    }
    if (host->empty()) {
        host = read_gsettings_string(api, kSocksSchema, "host");
        if (!host) return kUnavailable;
        if (host->empty()) return {};
        scheme = "socks5://";
        port_schema = kSocksSchema;
    }
    const auto port = read_gsettings_scalar(api, port_schema, "port", false);
    if (!port || *port < 1 || *port > 65535) return kUnavailable;
    if (!valid_host_name(host->c_str())) return kUnavailable;
    std::string user_information;
    if (scheme == "http://") {
        const auto use = read_gsettings_scalar(api, kHttpSchema, "use-authentication", true);
        if (use && *use == 1) {
            const auto user = read_gsettings_string(api, kHttpSchema, "authentication-user");
            const auto password =
                read_gsettings_string(api, kHttpSchema, "authentication-password");
            if (!user || !password) return kUnavailable;
            user_information = percent_encode(*user) + ":" + percent_encode(*password) + "@";
        }
    }
    const std::string shown_host = host->find(':') != std::string::npos ? "[" + *host + "]" : *host;
    return {Kind::proxy, scheme + user_information + shown_host + ":" + std::to_string(*port)};
}

ProxyDecision decide(const GioSettingsApi& api, std::string_view host) {
    const auto mode = read_gsettings_string(api, kProxySchema, "mode");
    if (!mode) return kUnavailable;
    if (*mode == "none") return {};
    // A proxy elsewhere cannot reach this machine's own services, whatever the list says.
    if (is_loopback_host(host)) return {};
    switch (ignore_hosts_match(api, host)) {
        case IgnoreResult::unusable:
            return kUnavailable;
        case IgnoreResult::matched:
            return {};
        case IgnoreResult::not_matched:
            break;
    }
    if (*mode == "auto") {
        const auto url = read_gsettings_string(api, kProxySchema, "autoconfig-url");
        if (!url || url->empty()) return kUnavailable;
        return {Kind::pac, *url};
    }
    if (*mode == "manual") return manual_decision(api);
    return kUnavailable;
}

}  // namespace

bool GioSettingsApi::complete() const {
    return schema_source_get_default != nullptr && schema_source_lookup != nullptr &&
           schema_has_key != nullptr && settings_new_full != nullptr && schema_unref != nullptr &&
           object_unref != nullptr && free != nullptr && get_string != nullptr &&
           get_int != nullptr && get_boolean != nullptr && get_strv != nullptr;
}

GioSettingsApi open_gio_settings_api() {
    GioSettingsApi api;
    api.handle = open_library(Library::gio);
    look_up(api.handle, "g_settings_schema_source_get_default", api.schema_source_get_default);
    look_up(api.handle, "g_settings_schema_source_lookup", api.schema_source_lookup);
    look_up(api.handle, "g_settings_schema_has_key", api.schema_has_key);
    look_up(api.handle, "g_settings_new_full", api.settings_new_full);
    look_up(api.handle, "g_settings_schema_unref", api.schema_unref);
    look_up(api.handle, "g_object_unref", api.object_unref);
    look_up(api.handle, "g_free", api.free);
    look_up(api.handle, "g_settings_get_string", api.get_string);
    look_up(api.handle, "g_settings_get_int", api.get_int);
    look_up(api.handle, "g_settings_get_boolean", api.get_boolean);
    look_up(api.handle, "g_settings_get_strv", api.get_strv);
    return api;
}

void close_gio_settings_api(GioSettingsApi& api) {
    close_library(api.handle);
    api = GioSettingsApi{};
}

std::optional<std::string> read_gsettings_string(const GioSettingsApi& api, const char* schema_id,
                                                 const char* key) {
    void* settings = settings_with_key(api, schema_id, key);
    if (settings == nullptr) return std::nullopt;
    char* value = api.get_string(settings, key);
    api.object_unref(settings);
    if (value == nullptr) return std::nullopt;
    const std::size_t length = ::strnlen(value, kMaxSettingsString + 1);
    std::optional<std::string> text;
    if (length <= kMaxSettingsString) text.emplace(value, length);
    api.free(value);
    return text;
}

std::optional<std::int32_t> read_gsettings_scalar(const GioSettingsApi& api, const char* schema_id,
                                                  const char* key, bool boolean) {
    void* settings = settings_with_key(api, schema_id, key);
    if (settings == nullptr) return std::nullopt;
    const std::int32_t value =
        boolean ? (api.get_boolean(settings, key) != 0 ? 1 : 0) : api.get_int(settings, key);
    api.object_unref(settings);
    return value;
}

ProxyDecision read_gnome_proxy_settings(std::string_view host) {
    GioSettingsApi api = open_gio_settings_api();
    const ProxyDecision decision = decide(api, host);
    close_gio_settings_api(api);
    return decision;
}

}  // namespace Tesselink::Linux::Resolver
