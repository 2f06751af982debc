#include "host/candidate_search.h"

#include <gio/gio.h>

#include <memory>

#include "common/stderr_line.h"

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kSearchUrlPrefix = "https://www.baidu.com/s?wd=";
constexpr std::string_view kSearchFailed =
    "Native Host: could not open candidate search in the default browser";

struct GFreeDeleter {
    void operator()(char* text) const { g_free(text); }
};

}  // namespace

std::string_view candidate_search_url_prefix() {
    return kSearchUrlPrefix;
}

std::optional<std::string> candidate_search_url(std::string_view text, std::string_view prefix) {
    // GLib reads a C string: a NUL would silently cut the query short.
    if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string terminated(text);
    const std::unique_ptr<char, GFreeDeleter> escaped(
        g_uri_escape_string(terminated.c_str(), nullptr, FALSE));
    if (escaped == nullptr || *escaped == '\0') return std::nullopt;
    std::string url(prefix);
    url += escaped.get();
    return url;
}

void open_candidate_search(std::string_view text) {
    const std::optional<std::string> url = candidate_search_url(text);
    if (!url) return;
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error) == FALSE) {
        // The error names the address, which holds what the user typed: not logged.
        g_clear_error(&error);
        write_stderr_line(kSearchFailed);
    }
}

}  // namespace Tesselink::Linux
