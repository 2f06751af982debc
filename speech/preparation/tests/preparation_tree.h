/*
 * Builds a new directory tree under /tmp, points the preparation's paths into it and removes it
 * when the object dies. Only the configuration and executable directories are created; the other
 * paths name places a test fills itself. The service hosts are set outside the object and reset by
 * the destructor, so two trees should not live at once.
 */
#pragma once

// A temporary home with the speech program's layout beside an installed program, for
// tests that run the real preparation over files.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/native_config_path.h"
#include "speech/preparation/native_session_preparation.h"
#include "speech/preparation/speech_client_metadata.h"

namespace Tesselink::Linux::Asr::Testing {

class FixedMetadata final : public Tesselink::Asr::SpeechClientMetadataSource {
public:
    [[nodiscard]] Tesselink::Asr::SpeechClientMetadata device_metadata() const override {
        return {"5.0.0.8194", "TesselinkASR", R"({"os":"Linux"})"};
    }
};

class PreparationTree {
public:
    PreparationTree() {
        // mkdtemp replaces the six X in place, so this must be a writable array.
        char pattern[] = "/tmp/tesselink-preparation-worker-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary directory");
        root = pattern;
        const std::filesystem::path home = root / "home";
        config = home / ".config" / "Tesselink";
        std::filesystem::create_directories(config);
        const std::filesystem::path executable = root / "opt" / "tesselink" / "bin";
        std::filesystem::create_directories(executable);
        paths = {
            config / "TesselinkSettings.ini",
            executable,
            home / ".cache" / "Tesselink" / "cache" / "asr" / "hotwords",
            home / ".local" / "share" / "Tesselink" / "models" / "asr" / "sensevoice-int8-20240717",
            {}};
        // Comes last: if a step above throws, no destructor runs to reset the hosts.
        set_speech_service_hosts_for_testing(SpeechServiceHosts{"asr.example.test", ""});
    }
    ~PreparationTree() {
        set_speech_service_hosts_for_testing(std::nullopt);
        // With an error code remove_all reports a failure without throwing, and an exception
        // leaving a destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    // A copy would remove the tree while the other object still uses it.
    PreparationTree(const PreparationTree&) = delete;
    PreparationTree& operator=(const PreparationTree&) = delete;

    // Replaces the preference file's content.
    void write_preferences(std::string_view content) const {
        std::ofstream out(paths.preferences_file, std::ios::binary | std::ios::trunc);
        out << content;
    }

    std::filesystem::path root, config;
    NativePreparationPaths paths;
    std::shared_ptr<FixedMetadata> metadata = std::make_shared<FixedMetadata>();
};

}  // namespace Tesselink::Linux::Asr::Testing
