// A selection and its manifest, read by the store in a temporary root. The
// input is the selection, a line "---", then the manifest; "@SHA@" in the
// selection becomes the manifest's real SHA-256, so the manifest's own rules
// are reached too.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dictionary/dictionary_file_primitives.h"
#include "dictionary/dictionary_store.h"

namespace {

namespace fs = std::filesystem;

const fs::path& fuzz_root() {
    static const fs::path root = [] {
        char name[] = "/tmp/sysdict-fuzz-XXXXXX";
        const fs::path made = ::mkdtemp(name);
        const std::string core = std::string("Z\0Y\0", 4) + "core";
        const std::string com = std::string("Z\0Y\0", 4) + "com";
        fs::create_directories(made / "artifacts/core_common/g");
        std::ofstream(made / "artifacts/core_common/g/pycore.lexon", std::ios::binary) << core;
        std::ofstream(made / "artifacts/core_common/g/pycom.lexon", std::ios::binary) << com;
        fs::create_directories(made / "snapshots");
        return made;
    }();
    return root;
}

void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find("\n---\n");
    std::string selection = input.substr(0, split);
    const std::string manifest = split == std::string::npos ? "" : input.substr(split + 5);
    const std::size_t placeholder = selection.find("@SHA@");
    if (placeholder != std::string::npos)
        selection.replace(placeholder, 5, hex_digest(manifest, DigestAlgorithm::sha256));
    const fs::path& root = fuzz_root();
    write(root / "snapshots/desired.json", selection);
    write(root / "artifacts/core_common/g/manifest.json", manifest);
    const std::atomic<bool> running{false};
    try {
        const auto generation =
            DictionaryStorage::read_generation(root, root / "snapshots/desired.json", &running);
        if (generation && generation->generation != "g") std::abort();
    } catch (const std::filesystem::filesystem_error&) {
        // Canonical paths may fail for odd names; callers catch these.
    }
    return 0;
}
