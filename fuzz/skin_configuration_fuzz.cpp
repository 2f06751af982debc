// Preferences text resolved against the built-in default skin, for the
// preferred skin and for a skin named by the input's first line; the digest
// of each is computed twice and must not change.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/ini_document.h"
#include "skin/default_prepared_skin.h"
#include "skin/native_skin_configuration.h"
#include "skin/prepared_native_skin.h"

namespace {

namespace Linux = Tesselink::Linux;
namespace Storage = Tesselink::Storage;

void check(bool condition) {
    if (!condition) std::abort();
}

// Built on the first call and kept for the whole process, so each resolve starts from the same
// skin. The slot is local to the initialiser, and the static pointer is what keeps the skin alive
// afterwards.
const Linux::PreparedNativeSkin& default_skin() {
    static const std::shared_ptr<const Linux::PreparedNativeSkin> skin = [] {
        std::shared_ptr<Linux::PreparedNativeSkin> slot;
        return Linux::make_default_prepared_skin(slot, false, nullptr, nullptr, false);
    }();
    check(skin != nullptr);
    return *skin;
}

void resolve(const Storage::PreferenceSnapshot& preferences, std::optional<std::string_view> guid,
             std::uint64_t stamp) {
    const auto configuration =
        Linux::resolve_native_skin_configuration(default_skin(), preferences, guid);
    // Validity of the preferences alone decides whether there is a result. A guid that names no
    // known skin must still give a configuration.
    check(configuration.has_value() == preferences.valid());
    if (!configuration) return;
    check(configuration->preferences.has_value());
    const std::string digest = Linux::configuration_digest(*configuration, stamp);
    check(digest.size() == 64);
    // Both calls get the same configuration and stamp, so a digest that depended on anything else
    // could differ here.
    check(digest == Linux::configuration_digest(*configuration, stamp));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::uint64_t stamp = size;
    for (const auto mode : {Storage::IniUtf8Mode::replace, Storage::IniUtf8Mode::strict}) {
        const Storage::IniDocument preferences(text, mode);
        resolve(preferences, std::nullopt, stamp);
        // Without a newline, find gives npos and the whole text is the name. A newline at the very
        // start gives an empty name, which is still not the same as nullopt.
        resolve(preferences, text.substr(0, text.find('\n')), stamp);
    }
    return 0;
}
