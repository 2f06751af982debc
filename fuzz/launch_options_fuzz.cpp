// The host's command line: arguments separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/launch_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux;
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.emplace_back();
        } else {
            arguments.back().push_back(static_cast<char>(data[i]));
        }
    }
    const std::filesystem::path default_config = "/home/u/.local/share/Tesselink/config/c.ini";
    const auto options = read_launch_options(arguments, default_config, "/cwd");
    if (!options) return 0;
    // Every accepted path is absolute, and the dictionary directory is either
    // the default or an argument's.
    if (!options->config_file.is_absolute() || !options->dictionary_directory.is_absolute())
        std::abort();
    if (!options->skin_file.empty() && !options->skin_file.is_absolute()) std::abort();
    // Reading the same arguments again gives the same options.
    if (read_launch_options(arguments, default_config, "/cwd") != options) std::abort();
    return 0;
}
