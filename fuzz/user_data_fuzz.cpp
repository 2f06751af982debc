// Local data initialisation reads a seed marker, a configured dictionary name
// from the INI file, dictionary file names and path texts that end up in
// markers. None of them may crash it, and what it writes must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/ini_document.h"
#include "host/engine_dictionary_seed.h"
#include "host/legacy_pinyin_merge.h"
#include "host/user_data_files.h"

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink;
    using namespace Tesselink::Linux::UserData;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string word = seed_marker_word(text);
    if (text.find(word) == std::string_view::npos) std::abort();
    for (char c : word) {
        if (is_space(c)) std::abort();
    }

    (void)is_user_dictionary(std::string(text));
    (void)common_dictionary_header_valid(text, size);

    const Storage::IniDocument document("[Dict]\nPinyinUser=" + std::string(text),
                                        Storage::IniUtf8Mode::replace);
    for (char c : configured_legacy_name(document)) {
        if (c == '/' || c == '\\' || (c >= 'A' && c <= 'Z')) std::abort();
    }
    const Storage::IniDocument whole(text, Storage::IniUtf8Mode::replace);
    (void)configured_legacy_name(whole);

    std::int64_t seconds = 0;
    for (std::size_t i = 0; i < size && i < 8; ++i) seconds = (seconds << 8) | data[i];
    try {
        const std::string marker = marker_text({{"root", std::string(text)}}, seconds);
        const nlohmann::json back = nlohmann::json::parse(marker);
        if (back.at("root") != std::string(text) || !back.at("completedAtUtc").is_string()) {
            std::abort();
        }
    } catch (const nlohmann::json::exception&) {
        // Text that is not UTF-8 cannot go into a marker; the step fails and repeats.
    } catch (const std::runtime_error&) {
        // A time gmtime cannot express.
    }

    if (const auto name = Storage::decode_utf8(text)) {
        const SeedManifest manifest{{*name, size}};
        if (seed_digest(manifest).size() != 64) std::abort();
    }
    return 0;
}
