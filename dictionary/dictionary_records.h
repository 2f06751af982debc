#pragma once

// Records of the shared system dictionary that travel from the dictionary
// store to the engine session. Header only, so that the engine reads them
// without depending on the code that writes and checks them.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ZY_W {
struct ZYLearnedWordsImage;
}

namespace Tesselink::Linux::DictionaryStorage {

// Where a dictionary file came from; "bundled" and "online" in JSON.
enum class FileOrigin : std::int32_t { unspecified = 0, bundled = 1, online = 2 };

// One dictionary file of a generation, as its manifest describes it.
struct GenerationFile {
    std::filesystem::path file;
    std::u16string version;  // holds at least one unit that is not white space
    std::u16string show_version;
    std::string md5;               // 32 lower-case hex digits of the whole file
    std::int64_t byte_count = 0;   // 1 to 64 MiB
    std::shared_ptr<void> handle;  // carried for a holder; the store never sets it
    FileOrigin origin = FileOrigin::unspecified;

    // True when the file at `path` has exactly byte_count bytes and this MD5.
    // `stop` is another thread's flag: non-zero abandons the hash (false).
    // Defined in the dictionary library; the engine never calls it.
    [[nodiscard]] bool matches(const std::filesystem::path& path,
                               const std::atomic<bool>* stop) const;
};

// A generation of the "core_common" pair: "pycore.lexon" and "pycom.lexon".
struct Generation {
    std::string generation;  // the id
    GenerationFile primary;
    GenerationFile companion;
};

}  // namespace Tesselink::Linux::DictionaryStorage

namespace Tesselink::Linux {

// One verified generation whose files are pinned for this host run. Never
// changed once made; offer or apply it only while both flags are true.
struct NativeDictionaryPrepared {
    std::string generation;
    DictionaryStorage::GenerationFile primary;          // file: the pin of "pycore.lexon"
    DictionaryStorage::GenerationFile companion;        // file: the pin of "pycom.lexon"
    std::shared_ptr<std::atomic<bool>> current;         // false once a selection file changed
    std::shared_ptr<std::atomic<bool>> consumer_alive;  // false once the consumer is gone

    [[nodiscard]] bool usable() const {
        return current && consumer_alive && current->load() && consumer_alive->load();
    }
};

}  // namespace Tesselink::Linux

// User dictionary mapping records (kept apart from the system dictionary
// records above).
namespace Tesselink::Linux {

// One file of a user dictionary mapping: as the owner keeps it, as a
// prepared stage lists it, and as the engine snapshot lists it.
struct UserDictionaryMappingEntry {
    std::string path;  // absolute
    std::uint32_t type = 0;
    friend bool operator==(const UserDictionaryMappingEntry&,
                           const UserDictionaryMappingEntry&) = default;
};

// A staged set of user dictionaries that the engine may switch to. Made once
// by the staging on the owner's worker and then shared with the engine on the
// main thread: `dictionaries` and `resources` never change after that, and
// `cancelled` only ever goes from false to true.
struct NativeUserDictionaryPrepared {
    std::vector<UserDictionaryMappingEntry> dictionaries;  // by type, in type-table order
    // Holds the stage directory and every staged file open, so they stay the
    // objects that were validated; the last holder's release closes them.
    std::shared_ptr<const void> resources;
    // The staged pinyin user dictionary as the engine reads it, read and built on
    // the owner's worker, so that the switch costs the engine's thread neither.
    // Null: the engine reads the staged file itself.
    std::shared_ptr<ZY_W::ZYLearnedWordsImage> learned_words;
    // Set by the owner on its worker when it retires the work carrying this
    // handle, read by the engine adapter on the main thread.
    std::atomic<bool> cancelled{false};

    void cancel() { cancelled.store(true, std::memory_order_release); }
    [[nodiscard]] bool is_cancelled() const { return cancelled.load(std::memory_order_acquire); }
};

}  // namespace Tesselink::Linux
