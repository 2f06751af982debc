#include "speech/preparation/offline_model_config.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_files.h"

namespace {

// A model folder whose files the members can name: good ones, an empty one, a
// directory and a link out of the folder.
const FuzzDirectory& model_folder() {
    static const FuzzDirectory directory("offline-model-config-fuzz");
    static const bool laid_out = [] {
        std::filesystem::create_directories(directory.path / "model" / "dir");
        for (const char* name :
             {"model/m", "model/t", "model/e", "model/d", "model/j", "outside"}) {
            (void)directory.write(name, "bytes");
        }
        (void)directory.write("model/empty", "");
        std::filesystem::create_symlink(directory.path / "outside",
                                        directory.path / "model" / "out");
        return true;
    }();
    (void)laid_out;
    return directory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Asr;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path folder = model_folder().path / "model";
    const auto config = load_offline_model_config(folder, text);
    if (!config) return 0;
    // Whatever loads has its vocabulary, its model files and a language, all inside.
    const auto inside = [&](const std::filesystem::path& file) {
        const std::string prefix = std::filesystem::canonical(folder).string() + "/";
        return file.string().starts_with(prefix);
    };
    if (config->languages.empty() || !inside(config->tokens)) std::abort();
    if (config->streaming
            ? !inside(config->encoder) || !inside(config->decoder) || !inside(config->joiner)
            : !inside(config->model)) {
        std::abort();
    }
    // A declared language serves itself; only the mixed tag asks for two.
    const std::string& first = config->languages.front();
    if (first != "zh-Hans-mixed-en" && !supports_language(*config, first)) std::abort();
    return 0;
}
