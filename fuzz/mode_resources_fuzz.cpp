// The custom double-pinyin scheme file as the input-mode resources read it:
// decoded from UTF-16, UTF-8 or GBK, parsed, and loaded from a real file.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/ini_codec.h"
#include "common/utf8.h"
#include "engine/native_resources.h"
#include "engine/shuangpin_scheme_text.h"

namespace {

namespace fs = std::filesystem;

std::string to_utf8(std::u16string_view text) {
    return Tesselink::Storage::encode_utf8(text);
}

// Makes one temporary directory on first use and returns it for every later input. mkdtemp writes
// the final name over the X characters, so the pattern has to be a writable array.
const fs::path& directory() {
    static const fs::path dir = [] {
        char pattern[] = "/tmp/tl-fuzz-scheme-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        return fs::path(pattern);
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> text = Linux::decode_scheme_file_text(bytes, to_utf8);
    if (text && !Storage::decode_utf8(*text)) std::abort();  // always well-formed UTF-8
    if (Storage::decode_utf8(bytes)) {                       // well-formed UTF-8 is taken as it is
        // A leading byte-order mark is the one thing dropped: the bytes EF BB BF 61 must come out
        // as "a".
        const std::string_view want = std::string_view(bytes).starts_with("\xEF\xBB\xBF")
                                          ? std::string_view(bytes).substr(3)
                                          : std::string_view(bytes);
        if (!text || *text != want) std::abort();
    }
    // Text that could not be decoded counts as not parsing. This result from memory is what the
    // load from disk is held to below.
    const bool parses = text && input_engine::parse_shuangpin_scheme(*text).ok;

    const fs::path file = directory() / std::string(Linux::kCustomShuangpinFileName);
    // Mode "wb" empties the file first, so nothing of a longer earlier input remains. Closing it
    // flushes the bytes, which has to happen before load_native_resources reads the directory.
    if (FILE* out = std::fopen(file.c_str(), "wb")) {
        if (size > 0 && std::fwrite(data, 1, size, out) != size) std::abort();
        std::fclose(out);
    }
    input_engine::ZyNativeResources resources;
    input_engine::ZyConfiguration configuration;
    configuration.shuangpin_type = 10;
    Linux::load_native_resources(resources, configuration, directory() / "config.ini", directory());
    if (resources.custom_scheme_ok != parses) std::abort();
    // A refused scheme must leave no entries behind, not even those read before the bad part.
    if (!parses && !resources.custom_scheme_entries.empty()) std::abort();
    return 0;
}
