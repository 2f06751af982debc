// "statistics.json" and "preferences.json" are written by other programs: any
// bytes must be read, refused or added to without a crash, and a refused
// statistics file must stay exactly as it was.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/typing_statistics_file.h"

namespace {

using namespace Tesselink::Linux;

// The record and the planted preferences share this text, so a record is not tried against a
// foreign generation.
const std::string kGeneration = "00000000-0000-4000-8000-000000000000";

std::filesystem::path make_directory() {
    // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable array, not a
    // pointer to a literal.
    char pattern[] = "/tmp/tesselink-statistics-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) abort();
    return pattern;
}

void put(const std::filesystem::path& path, const std::string& bytes) {
    // The stream is a temporary that closes at the end of the statement, so the bytes are flushed
    // before a caller reads the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Made once per process and reused by later inputs; put truncates both documents, so no
    // earlier bytes remain in them.
    static const std::filesystem::path writes = make_directory();
    static const std::filesystem::path reads = make_directory();
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    put(reads / "preferences.json", bytes);
    const StatisticsPreferences preferences = read_preferences(reads);
    // An empty generation is an accepted answer; any other must have the exact length.
    if (!preferences.generation.empty() &&
        preferences.generation.size() != kStatisticsGenerationBytes) {
        abort();
    }

    put(writes / "preferences.json",
        "{\"version\":1,\"enabled\":true,\"generation\":\"" + kGeneration + "\"}");
    put(writes / "statistics.json", bytes);
    StatisticsRecord record;
    record.counts.by_class = {1, 0, 0, 0, 0};
    record.counts.characters = 1;
    record.generation = kGeneration;
    record.scheme = "luna_pinyin";
    record.session = "s";
    record.time_ns = 1782822896000000000;
    const StatisticsWrite result = write_statistics_record(writes, record);
    std::ifstream in(writes / "statistics.json", std::ios::binary);
    const std::string after(std::istreambuf_iterator<char>(in), {});
    // Comparing whole contents also catches a refusal that truncated or partly rewrote the file.
    if (result == StatisticsWrite::Failed && after != bytes) abort();
    if (result == StatisticsWrite::Written &&
        !read_object(writes / "statistics.json", kStatisticsFileLimit)) {
        abort();
    }
    return 0;
}
