/*
 * Builds the device description from files with fuzzed contents and checks the JSON that comes
 * out. Each run rewrites the same files in one scratch directory, points the metadata state at
 * them and calls describe_device(), so no input sees the contents of an earlier one.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "speech/runtime/client_metadata.h"
#include "speech/runtime/native_speech_paths.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace Tesselink::Linux::Asr;

// Created on first use and kept until the process exits, so the paths stay valid across inputs.
const fs::path& scratch() {
    static const Tesselink::Testing::TempDir dir("os-release-fuzz");
    return dir.path();
}

}  // namespace

// The input, cut in three, is the os-release file and the two DMI files. Whatever
// they hold, the device text parses back as an object of exactly the seven members,
// all strings.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t first = input.find('\x1f');
    // Without a first separator the search is skipped, as npos + 1 would wrap to 0 and start again
    // from the front.
    const std::size_t second =
        first == std::string_view::npos ? first : input.find('\x1f', first + 1);
    const std::string_view os_release = input.substr(0, first);
    // When only the second separator is absent, the count is huge and substr() stops at the end:
    // "a", separator, "b" gives vendor "b" and an empty product.
    const std::string_view vendor =
        first == std::string_view::npos ? "" : input.substr(first + 1, second - first - 1);
    const std::string_view product =
        second == std::string_view::npos ? "" : input.substr(second + 1);

    NativeSpeechClientMetadataSource::State state;
    state.version = std::string(client_version);
    state.application = std::string(kApplicationName);
    state.paths.machine_id = scratch() / "machine-id";
    // This file and the settings file are never written here, unlike the other five.
    state.paths.local_machine_id = scratch() / "local-machine-id";
    state.paths.sys_vendor = scratch() / "sys_vendor";
    state.paths.product_name = scratch() / "product_name";
    state.paths.os_release = scratch() / "os-release";
    state.paths.usr_os_release = scratch() / "usr-os-release";
    state.paths.settings_file = scratch() / "config/Tesselink/TesselinkSettings.conf";
    if (!Tesselink::Testing::write_file(state.paths.machine_id, "0123456789abcdef\n") ||
        !Tesselink::Testing::write_file(state.paths.os_release, os_release) ||
        !Tesselink::Testing::write_file(state.paths.usr_os_release, os_release) ||
        !Tesselink::Testing::write_file(state.paths.sys_vendor, vendor) ||
        !Tesselink::Testing::write_file(state.paths.product_name, product)) {
        std::abort();
    }
    const std::string device = describe_device(state).device;
    // With exceptions off, bad JSON gives a discarded value, which the is_object() test below
    // turns into an abort.
    const auto json = nlohmann::json::parse(device, nullptr, false);
    if (!json.is_object() || json.size() != 7) std::abort();
    for (const char* name : {"brand", "m2", "maker", "mid", "model", "os", "os_version"}) {
        if (!json.contains(name) || !json.at(name).is_string()) std::abort();
    }
    // The fixed machine id must come back in upper case and without its newline, and brand must
    // repeat maker.
    if (json.at("brand") != json.at("maker") || json.at("mid") != "0123456789ABCDEF") std::abort();
    // Even an empty or garbled os-release has to yield some version text.
    if (json.at("os_version") == "") std::abort();
    return 0;
}
