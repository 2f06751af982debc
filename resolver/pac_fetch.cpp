/*
 * Downloads a proxy auto-configuration script over HTTP or HTTPS into a string, using a libcurl
 * that is opened at run time. fetch_pac_script loads the library and owns the string; fetch
 * brackets one transfer with libcurl's global and handle setup and cleanup. While the transfer
 * runs, libcurl passes the body piece by piece to curl_append_body, which reaches the string
 * through a raw pointer and enforces the size limit as the data arrives. The string must therefore
 * outlive the transfer, and the library must stay open until the last cleanup has returned.
 */
#include <dlfcn.h>

#include <cstring>

#include "resolver/library_loader.h"
#include "resolver/pac_script.h"

namespace Tesselink::Linux::Resolver {
namespace {

// libcurl's documented option, information and flag numbers; its headers are
// not needed, as the library itself is only opened at run time.
constexpr int kOptWriteData = 10001;
constexpr int kOptUrl = 10002;
constexpr int kOptProxy = 10004;
constexpr int kOptWriteFunction = 20011;
constexpr int kOptFollowLocation = 52;
constexpr int kOptSslVerifyPeer = 64;
constexpr int kOptSslVerifyHost = 81;
constexpr int kOptNoSignal = 99;
constexpr int kOptTimeoutMs = 155;
constexpr int kOptConnectTimeoutMs = 156;
constexpr int kOptProtocols = 181;
// The 0x200000 part is libcurl's mark for information returned as a long, so the variable handed
// to easy_getinfo must be a long.
constexpr int kInfoResponseCode = 0x200000 + 2;
// A bit mask: 1 for HTTP plus 2 for HTTPS. It is a long, like the values below, because
// easy_setopt is variadic and reads a long; an int would not be widened on the way.
constexpr long kProtocolsHttpAndHttps = 3;
constexpr long kGlobalAll = 3;
constexpr long kTimeoutMs = 5000;
constexpr long kConnectTimeoutMs = 3000;

using WriteCallback = std::size_t (*)(char*, std::size_t, std::size_t, void*);

// libcurl as the fetch uses it, opened at run time.
struct CurlApi {
    void* handle = nullptr;
    void* (*easy_init)() = nullptr;
    int (*easy_setopt)(void* curl, int option, ...) = nullptr;
    int (*easy_perform)(void* curl) = nullptr;
    int (*easy_getinfo)(void* curl, int info, ...) = nullptr;
    void (*easy_cleanup)(void* curl) = nullptr;
    int (*global_init)(long flags) = nullptr;
    void (*global_cleanup)() = nullptr;

    // One missing function makes the whole table unusable, so the code that runs after this check
    // calls through the pointers without testing them.
    [[nodiscard]] bool complete() const {
        return easy_init != nullptr && easy_setopt != nullptr && easy_perform != nullptr &&
               easy_getinfo != nullptr && easy_cleanup != nullptr && global_init != nullptr &&
               global_cleanup != nullptr;
    }
};

template <typename Function>
void look_up(void* handle, const char* name, Function& slot) {
    // The slot's declared type decides the cast, so it has to agree with libcurl's real signature.
    // A symbol that is not found leaves null.
    slot = reinterpret_cast<Function>(::dlsym(handle, name));
}

CurlApi open_curl() {
    CurlApi api;
    api.handle = open_library(Library::curl);
    // The slots are still null here, so complete() is false and no call is attempted.
    if (api.handle == nullptr) return api;
    look_up(api.handle, "curl_easy_init", api.easy_init);
    look_up(api.handle, "curl_easy_setopt", api.easy_setopt);
    look_up(api.handle, "curl_easy_perform", api.easy_perform);
    look_up(api.handle, "curl_easy_getinfo", api.easy_getinfo);
    look_up(api.handle, "curl_easy_cleanup", api.easy_cleanup);
    look_up(api.handle, "curl_global_init", api.global_init);
    look_up(api.handle, "curl_global_cleanup", api.global_cleanup);
    return api;
}

// Sets every option, also after one failed; true when all were accepted.
bool set_options(const CurlApi& api, void* curl, const std::string& url, std::string* script) {
    bool accepted = true;
    auto check = [&](int result) { accepted = accepted && result == 0; };
    check(api.easy_setopt(curl, kOptUrl, url.c_str()));
    check(api.easy_setopt(curl, kOptProxy, ""));
    check(api.easy_setopt(curl, kOptFollowLocation, 0L));
    check(api.easy_setopt(curl, kOptProtocols, kProtocolsHttpAndHttps));
    check(api.easy_setopt(curl, kOptSslVerifyPeer, 1L));
    check(api.easy_setopt(curl, kOptSslVerifyHost, 2L));
    check(api.easy_setopt(curl, kOptTimeoutMs, kTimeoutMs));
    check(api.easy_setopt(curl, kOptConnectTimeoutMs, kConnectTimeoutMs));
    // Keeps libcurl from using signals for its timeouts, which would touch the signal handling of
    // the whole process.
    check(api.easy_setopt(curl, kOptNoSignal, 1L));
    // A variadic call checks no types, so the cast fixes the exact pointer type libcurl will call.
    check(api.easy_setopt(curl, kOptWriteFunction, static_cast<WriteCallback>(curl_append_body)));
    check(api.easy_setopt(curl, kOptWriteData, static_cast<void*>(script)));
    return accepted;
}

// Once global_init has succeeded, each way out runs global_cleanup, and the easy handle is
// released before it.
bool fetch(const CurlApi& api, const std::string& url, std::string& script) {
    if (api.global_init(kGlobalAll) != 0) return false;
    void* curl = api.easy_init();
    if (curl == nullptr) {
        api.global_cleanup();
        return false;
    }
    bool fetched = false;
    // The transfer starts only when all options were accepted, so a libcurl that refuses the
    // verification or protocol setting is not used with weaker ones.
    if (set_options(api, curl, url, &script) && api.easy_perform(curl) == 0) {
        long status = 0;
        // easy_perform also returns 0 for an answer such as 404, or 302 with redirects off, so the
        // status has to be checked separately.
        fetched = api.easy_getinfo(curl, kInfoResponseCode, &status) == 0 && status >= 200 &&
                  status <= 299;
    }
    api.easy_cleanup(curl);
    api.global_cleanup();
    return fetched;
}

}  // namespace

std::size_t curl_append_body(char* bytes, std::size_t size, std::size_t count,
                             void* script) noexcept {
    // append can throw when memory runs out, and an exception must not travel through libcurl's C
    // frames.
    try {
        auto* text = static_cast<std::string*>(script);
        // Dividing avoids an overflow in size * count: with count 16384 the quotient is 64, so
        // size 64 passes and 65 is refused. The count test prevents a division by zero.
        if (text == nullptr || (count != 0 && size > kMaxPacScript / count)) return 0;
        const std::size_t length = size * count;
        // Both terms are at most 1048576 here, so the sum cannot wrap. A body of exactly that size
        // is still taken.
        if (text->size() + length > kMaxPacScript) return 0;
        text->append(bytes, length);
        return length;
    } catch (...) {
        return 0;
    }
}

std::optional<std::string> fetch_pac_script(std::string_view location) {
    CurlApi api = open_curl();
    std::string script;
    const bool fetched = api.complete() && fetch(api, std::string(location), script);
    // The function pointers in api lead into the library and must not be called after this.
    close_library(api.handle);
    // A failed transfer may have left part of a body in script, so the result of fetch counts
    // before the content does.
    if (!fetched || script.empty() || script.find('\0') != std::string::npos) return std::nullopt;
    return script;
}

}  // namespace Tesselink::Linux::Resolver
