// Fuzzed preferences, account, catalog, "account_hotwords.ini", service configuration
// and cloud hotword cache files through one snapshot capture: never a crash, and
// either a snapshot or exactly one known error code.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "common/native_config_path.h"
#include "common/sha256.h"
#include "fuzz_files.h"
#include "speech/preparation/native_session_preparation.h"
#include "speech/preparation/speech_account.h"
#include "speech/preparation/speech_client_metadata.h"

namespace {

namespace fs = std::filesystem;
using namespace Tesselink::Linux::Asr;

// The same bytes go into the key file and into the hash behind the cache name. They have to stay
// one constant, or the name would belong to another key.
constexpr std::string_view kPublicKey =
    "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n";

// Fixed answers, so that the outcome of a capture does not vary with the machine's own version or
// system.
class FixedMetadata final : public Tesselink::Asr::SpeechClientMetadataSource {
public:
    [[nodiscard]] Tesselink::Asr::SpeechClientMetadata device_metadata() const override {
        return {"5.0.0.8194", "TesselinkASR", R"({"os":"Linux"})"};
    }
};

// The directory and the capture object shared by all inputs of the process. The preparation is
// given a pointer to metadata, so it is declared last and destroyed first.
struct Tree {
    FuzzDirectory directory{"preparation-sources"};
    FixedMetadata metadata;
    std::string cache_name;
    std::unique_ptr<NativeSessionPreparation> preparation;

    Tree() {
        // Comes before the endpoint is asked for the cache name and before the preparation is
        // built, so both happen with the test host in place.
        Tesselink::Linux::set_speech_service_hosts_for_testing(
            Tesselink::Linux::SpeechServiceHosts{"asr.example.test", ""});
        for (const char* sub : {"config", "bin/data", "cache", "models"}) {
            fs::create_directories(directory.path / sub);
        }
        (void)directory.write("bin/data/rsa_public_key.pem", kPublicKey);
        // The cache file's name is derived from the endpoint, the product and the public key,
        // hashed with SHA-256. Computing it the same way here puts the fuzzed bytes under the name
        // that belongs to this setup.
        cache_name = "cache/" +
                     Tesselink::Asr::preparation_key(
                         cloud_hotword_endpoint(), Tesselink::Asr::kSpeechProductId, kPublicKey,
                         [](std::string_view b) { return Tesselink::Linux::sha256_hex(b); }) +
                     ".json";
        preparation = std::make_unique<NativeSessionPreparation>(
            NativePreparationPaths{directory.path / "config" / "TesselinkSettings.ini",
                                   directory.path / "bin", directory.path / "cache",
                                   directory.path / "models", directory.path / "service.json"},
            &metadata);
    }
};

// The next part of the input: two length bytes, then that many bytes.
std::string_view part(const std::uint8_t*& data, std::size_t& size) {
    // A leftover of one byte cannot hold a length, so it is dropped, and each later call returns
    // an empty part as well.
    if (size < 2) {
        size = 0;
        return {};
    }
    // The high byte comes first: 01 02 asks for 258 bytes. With only 10 left the length is cut to
    // 10 instead of the input being rejected.
    std::size_t length = (std::size_t{data[0]} << 8) | data[1];
    data += 2;
    size -= 2;
    if (length > size) length = size;
    // A view into the fuzzer's buffer, not a copy; it is valid only while that input is being run.
    const std::string_view bytes(reinterpret_cast<const char*>(data), length);
    data += length;
    size -= length;
    return bytes;
}

// The codes a capture may fail with. A new code has to be added here too, or the first input that
// reaches it aborts.
const std::set<std::string> kCodes = {
    std::string(kWatchUnavailable),
    std::string(kConfigurationUnavailable),
    std::string(kConfigurationInvalid),
    std::string(kAccountUnavailable),
    std::string(kAccountInvalid),
    std::string(kBuiltinCatalogInvalid),
    std::string(kValueEncoding),
    std::string(kPathEncoding),
    "unsupported-preference",
    std::string(kAccountPreferencesUnavailable),
    std::string(kAccountPreferencesInvalid),
    std::string(kClientMetadataUnavailable),
    std::string(kSnapshotLimit),
    std::string(kSourcesChanged),
    std::string(kPreparationUnavailable),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first input and kept, so later captures run on the same preparation object
    // while the files change beneath it.
    static Tree tree;
    // The order decides which part of the input lands in which file; reordering the names changes
    // what stored inputs mean.
    const char* names[] = {"config/TesselinkSettings.ini",
                           "config/account_session.json",
                           "config/speech_skills.json",
                           "config/account_hotwords.ini",
                           "service.json",
                           tree.cache_name.c_str()};
    for (const char* name : names) {
        // Each file is rewritten for each input, with empty content once the input has run out, so
        // no earlier text stays behind.
        const std::string path = tree.directory.write(name, part(data, size));
        if (std::string_view(name).ends_with("account_session.json")) ::chmod(path.c_str(), 0600);
    }
    const NativePreparationCapture capture = tree.preparation->capture();
    // With a snapshot the error must be empty; without one it must be a listed code. A snapshot
    // together with an error aborts as well.
    if (capture.snapshot ? !capture.error.empty() : !kCodes.contains(capture.error)) std::abort();
    return 0;
}
