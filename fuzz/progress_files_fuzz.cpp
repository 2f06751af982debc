// Fuzzed bytes as "travel-party.json" through a load and a preserving save of
// the progress directory, with both ports run inline.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "motion/progress_files.h"

namespace {

// Creates the directory on the first call and returns the same path afterwards. mkdtemp replaces
// the X's inside pattern itself, so the string holds the real name when it is returned.
const std::filesystem::path& directory() {
    static const std::filesystem::path path = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tesselink-progress-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) abort();
        return std::filesystem::path(pattern);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& dir = directory();
    std::error_code ignored;
    // Clears what the previous input and its save left behind, so each load depends on the current
    // bytes alone.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
        std::filesystem::remove(entry.path(), ignored);
    }
    // The stream is a temporary: it closes at the end of this statement, so the bytes are in the
    // file before the load opens it.
    std::ofstream(dir / "travel-party.json", std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    // Runs a task at once on the calling thread, so whatever load and save hand to either port is
    // finished before that port returns.
    const auto inline_port = [](std::function<void()> task) { task(); };
    const auto storage = Tesselink::Linux::make_progress_storage(dir, {inline_port, inline_port});
    std::string loaded;
    storage->load([&](std::string text, std::string message) {
        // An empty message stands for success, and then the text must have the length that was
        // written; a reported failure may come with any text.
        if (message.empty() && text.size() != size) abort();
        loaded = std::move(text);
    });
    storage->save("{}", true, [](std::string) {});
    return 0;
}
