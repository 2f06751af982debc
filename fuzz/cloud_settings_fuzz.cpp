// The cloud service's settings from arbitrary INI text, and its service URL
// from arbitrary bytes: the text itself and the URL the settings hold.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/ini_preferences.h"
#include "engine/cloud_query_settings.h"
#include "platform/cloudloader/cloud_wire.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void check_url(std::string_view text) {
    const auto url = Tesselink::Cloud::parse_service_url(text);
    if (!url) return;
    check(!url->host.empty() && url->port != 0);
    check(url->path.starts_with('/'));
    for (const char c : url->path) check(static_cast<unsigned char>(c) > 0x20 && c != 0x7f);
    // Plain HTTP only ever reaches this machine.
    if (!url->tls) check(url->ip_literal);
    check(Tesselink::Cloud::parse_service_url(text) == url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_url(bytes);
    const Storage::IniPreferences doc(
        std::string(bytes), Storage::standard_ini_codec(Storage::IniUtf8Mode::replace), 1);
    const Linux::CloudQuerySettings settings = Linux::read_cloud_query_settings(doc);
    check(settings.timeout_ms >= 1 && settings.timeout_ms <= Linux::kCloudMaxTimeoutMs);
    check(settings.request_key.empty() || settings.request_key.size() == 32);
    check(settings.device_key.empty() || settings.device_key.size() == 32);
    check_url(settings.url);
    return 0;
}
