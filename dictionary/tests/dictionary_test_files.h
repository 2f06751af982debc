#pragma once

// Test-side files of the system dictionary store: a temporary root, and
// generations written byte for byte here rather than by the publisher, so
// the reader is checked against the format and not against itself.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "dictionary/dictionary_file_primitives.h"

namespace DictionaryTest {

namespace fs = std::filesystem;

class TempRoot {
public:
    TempRoot() {
        char name[] = "/tmp/d1-dictionary-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~TempRoot() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string md5_of(const std::string& bytes) {
    return Tesselink::Linux::hex_digest(bytes, Tesselink::Linux::DigestAlgorithm::md5);
}

inline std::string sha256_of(const std::string& bytes) {
    return Tesselink::Linux::hex_digest(bytes, Tesselink::Linux::DigestAlgorithm::sha256);
}

// A dictionary file's bytes: the engine magic and some text.
inline std::string dictionary_bytes(const std::string& text) {
    return std::string("Z\0Y\0", 4) + text;
}

inline std::string entry_json(const std::string& file, const std::string& bytes,
                              const std::string& version = "\"1.0\"",
                              const std::string& byte_count = "", const std::string& extra = "") {
    return "{\"file\":\"" + file + "\",\"version\":" + version +
           ",\"show_version\":\"v\",\"md5\":\"" + md5_of(bytes) +
           "\",\"byte_count\":" + (byte_count.empty() ? std::to_string(bytes.size()) : byte_count) +
           extra + "}";
}

struct GenerationText {
    std::string id = "gen-1";
    std::string primary = dictionary_bytes("primary");
    std::string companion = dictionary_bytes("companion");
    std::string published = "2026-01-02T03:04:05.678Z";
    std::string primary_entry;    // written from primary when empty
    std::string companion_entry;  // written from companion when empty

    [[nodiscard]] std::string manifest() const {
        return "{\"schema_version\":1,\"kind\":\"core_common\",\"generation\":\"" + id +
               "\",\"published_at_utc\":\"" + published + "\",\"primary\":" +
               (primary_entry.empty() ? entry_json("pycore.lexon", primary) : primary_entry) +
               ",\"companion\":" +
               (companion_entry.empty() ? entry_json("pycom.lexon", companion) : companion_entry) +
               "}";
    }
};

// Writes the generation's directory and returns the selection text naming it.
inline std::string write_generation(const fs::path& root, const GenerationText& generation) {
    const fs::path dir = root / "artifacts/core_common" / generation.id;
    const std::string manifest = generation.manifest();
    write_file(dir / "manifest.json", manifest);
    write_file(dir / "pycore.lexon", generation.primary);
    write_file(dir / "pycom.lexon", generation.companion);
    return "{\"generation\":\"" + generation.id +
           "\",\"kind\":\"core_common\",\"manifest\":\"artifacts/core_common/" + generation.id +
           "/manifest.json\",\"manifest_sha256\":\"" + sha256_of(manifest) +
           "\",\"schema_version\":1}";
}

// By rename, as publishers do: a reader polling meanwhile must never see a
// half-written selection.
inline void select(const fs::path& root, const std::string& selection,
                   const char* file = "snapshots/desired.json") {
    const fs::path target = root / file;
    write_file(target.string() + ".test-new", selection);
    fs::rename(target.string() + ".test-new", target);
}

}  // namespace DictionaryTest
