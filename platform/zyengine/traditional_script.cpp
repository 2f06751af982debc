#include "platform/zyengine/traditional_script.h"
#include "common/stderr_line.h"

#include <opencc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

namespace ZY_W {
namespace {

// One switch, no regional variant: the plain simplified-to-traditional tables.
constexpr const char* kConfig = "s2t.json";
// A page of candidates is converted again on every key; past this many
// remembered texts the memory is given back and the cache starts over.
constexpr std::size_t kMaxCached = 4096;
const opencc_t kNotOpen = reinterpret_cast<opencc_t>(-1);

bool is_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

struct TraditionalScript::Impl {
    opencc_t handle = kNotOpen;
    bool failed = false;
    std::unordered_map<std::string, std::string> cache;

    ~Impl() {
        if (handle != kNotOpen) (void)opencc_close(handle);
    }

    bool open() {
        if (handle != kNotOpen) return true;
        if (failed) return false;
        handle = opencc_open(kConfig);
        if (handle == kNotOpen) {
            failed = true;
            const char* cause = opencc_error();
            Tesselink::write_stderr_line(std::string("zyengine: cannot load traditional tables: ") +
                                         kConfig + " (" + (cause ? cause : "unknown") + ")");
            return false;
        }
        return true;
    }
};

TraditionalScript::TraditionalScript() : impl_(std::make_unique<Impl>()) {}
TraditionalScript::~TraditionalScript() = default;

std::string TraditionalScript::convert(std::string_view text) {
    if (text.empty() || is_ascii(text) || !impl_->open()) return std::string(text);
    std::string key(text);
    if (auto it = impl_->cache.find(key); it != impl_->cache.end()) return it->second;
    std::string converted;
    try {
        char* out = opencc_convert_utf8(impl_->handle, key.data(), key.size());
        if (!out) return key;
        converted = out;
        opencc_convert_utf8_free(out);
    } catch (...) {
        return key;  // a table that fails mid-text leaves the text as it is
    }
    if (impl_->cache.size() >= kMaxCached) impl_->cache.clear();
    impl_->cache.emplace(std::move(key), converted);
    return converted;
}

}  // namespace ZY_W
