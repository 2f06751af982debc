#include "resolver/pac_evaluation.h"

#include <dlfcn.h>

#include <cstring>

#include "resolver/library_loader.h"
#include "resolver/pac_answer.h"
#include "resolver/pac_script.h"

namespace Tesselink::Linux::Resolver {
namespace {

constexpr std::size_t kMaxAnswer = 16384;
constexpr std::size_t kMaxFetchedLocation = 4096;

// pacparser as the evaluation uses it, opened at run time.
struct PacParserApi {
    void* handle = nullptr;
    int (*init)() = nullptr;
    int (*parse_pac_string)(const char* script) = nullptr;
    char* (*find_proxy)(const char* url, const char* host) = nullptr;
    void (*cleanup)() = nullptr;
    void (*set_error_printer)(PacErrorPrinter printer) = nullptr;

    [[nodiscard]] bool complete() const {
        return init != nullptr && parse_pac_string != nullptr && find_proxy != nullptr &&
               cleanup != nullptr && set_error_printer != nullptr;
    }
};

template <typename Function>
void look_up(void* handle, const char* name, Function& slot) {
    slot = reinterpret_cast<Function>(::dlsym(handle, name));
}

PacParserApi open_pacparser() {
    PacParserApi api;
    api.handle = open_library(Library::pacparser);
    if (api.handle == nullptr) api.handle = open_library(Library::pacparser_link);
    if (api.handle == nullptr) return api;
    look_up(api.handle, "pacparser_init", api.init);
    look_up(api.handle, "pacparser_parse_pac_string", api.parse_pac_string);
    look_up(api.handle, "pacparser_find_proxy", api.find_proxy);
    look_up(api.handle, "pacparser_cleanup", api.cleanup);
    look_up(api.handle, "pacparser_set_error_printer", api.set_error_printer);
    return api;
}

std::optional<std::string> obtain_script(std::string_view location) {
    if (location.starts_with("file://")) return read_pac_file(location);
    if ((location.starts_with("http://") || location.starts_with("https://")) &&
        location.size() <= kMaxFetchedLocation) {
        return fetch_pac_script(location);
    }
    return std::nullopt;
}

std::optional<std::string> find_answer(const PacParserApi& api, const std::string& script,
                                       const std::string& url, const std::string& host) {
    if (api.init() == 0) return std::nullopt;
    if (api.parse_pac_string(script.c_str()) == 0) {
        api.cleanup();
        return std::nullopt;
    }
    std::optional<std::string> answer;
    if (const char* found = api.find_proxy(url.c_str(), host.c_str())) {
        const std::size_t length = ::strnlen(found, kMaxAnswer + 1);
        if (length <= kMaxAnswer) answer.emplace(found, length);
    }
    api.cleanup();
    return answer;
}

std::optional<std::vector<std::string>> evaluate(const PacParserApi& api, std::string_view location,
                                                 std::string_view url, std::string_view host) {
    if (!api.complete()) return std::nullopt;
    api.set_error_printer(silent_pac_error_printer);
    const auto script = obtain_script(location);
    if (!script) return std::nullopt;
    const auto answer = find_answer(api, *script, std::string(url), std::string(host));
    if (!answer) return std::nullopt;
    return parse_pac_answer(*answer);
}

}  // namespace

int silent_pac_error_printer(const char*, va_list) {
    return 0;
}

std::optional<std::vector<std::string>> evaluate_pac(std::string_view location,
                                                     std::string_view url, std::string_view host) {
    PacParserApi api = open_pacparser();
    auto entries = evaluate(api, location, url, host);
    close_library(api.handle);
    return entries;
}

}  // namespace Tesselink::Linux::Resolver
