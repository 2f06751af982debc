#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "resolver/proxy_discovery.h"

namespace Tesselink::Linux::Resolver {

// GIO's GSettings as far as proxy discovery reads it, opened at run time. A
// pointer is null when the library or that symbol is missing.
struct GioSettingsApi {
    void* handle = nullptr;
    void* (*schema_source_get_default)() = nullptr;
    void* (*schema_source_lookup)(void* source, const char* schema_id, int recursive) = nullptr;
    int (*schema_has_key)(void* schema, const char* name) = nullptr;
    void* (*settings_new_full)(void* schema, void* backend, const char* path) = nullptr;
    void (*schema_unref)(void* schema) = nullptr;
    void (*object_unref)(void* object) = nullptr;
    void (*free)(void* memory) = nullptr;
    char* (*get_string)(void* settings, const char* key) = nullptr;
    int (*get_int)(void* settings, const char* key) = nullptr;
    int (*get_boolean)(void* settings, const char* key) = nullptr;
    char** (*get_strv)(void* settings, const char* key) = nullptr;

    // All eleven functions are there.
    [[nodiscard]] bool complete() const;
};

// Opens "libgio-2.0.so.0" through the loading seam and looks the eleven names
// up; close_gio_settings_api releases it.
[[nodiscard]] GioSettingsApi open_gio_settings_api();
void close_gio_settings_api(GioSettingsApi& api);

// One key of one schema; none when the table is incomplete, the schema or key
// is missing, or a string has 32769 bytes or more.
[[nodiscard]] std::optional<std::string> read_gsettings_string(const GioSettingsApi& api,
                                                               const char* schema_id,
                                                               const char* key);
[[nodiscard]] std::optional<std::int32_t> read_gsettings_scalar(const GioSettingsApi& api,
                                                                const char* schema_id,
                                                                const char* key, bool boolean);

// The decision of GNOME's proxy settings for the target host; GIO is opened
// and closed within the call.
[[nodiscard]] ProxyDecision read_gnome_proxy_settings(std::string_view host);

}  // namespace Tesselink::Linux::Resolver
