#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "speech/runtime/bounded_file_read.h"
#include "speech/runtime/device_identity.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace Tesselink::Linux::Asr;

// The failures a settings file of any content may cause; anything else is a fault.
bool expected_failure(std::string_view text) {
    static const std::set<std::string_view> allowed = {
        kDeviceSettingsUnreadable, kDeviceSettingsInvalid, kDeviceSettingsValueUnsupported,
        kDeviceSettingsUpdateFailed};
    return allowed.contains(text);
}

const fs::path& scratch() {
    static const Tesselink::Testing::TempDir dir("device-settings-fuzz");
    return dir.path();
}

}  // namespace

// The input is the settings file. Reading it either gives an id or one of the
// reading failures; when it gives none, storing one on a copy either succeeds and
// reads back the stored id, or fails with a listed reason and leaves the copy as it was.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    BoundedFileRead read;
    read.content = content;
    read.opened = true;
    std::u16string id;
    try {
        id = read_device_id(read);
    } catch (const std::runtime_error& error) {
        if (!expected_failure(error.what())) std::abort();
        return 0;
    }
    if (!id.empty()) return 0;

    const fs::path file = scratch() / "Tesselink/TesselinkSettings.conf";
    if (!Tesselink::Testing::write_file(file, content)) std::abort();
    try {
        const std::u16string stored = store_device_id(file);
        if (stored.empty()) std::abort();
        const BoundedFileRead again = read_bounded_file(file, kMaxDeviceSettingsBytes, false);
        if (read_device_id(again) != stored) std::abort();
    } catch (const std::runtime_error& error) {
        if (!expected_failure(error.what())) std::abort();
        if (Tesselink::Testing::read_file(file) != content) std::abort();
    }
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path().filename() != "TesselinkSettings.conf") std::abort();
    }
    return 0;
}
