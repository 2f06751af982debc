#pragma once

// The personal phrase dictionaries the engine loads: the dictionaries enabled
// in the phrase manifests of "Phrase" and "SPPhrase" under the dictionary
// root (merged into one), the user's default phrase dictionary
// "Cate/spec2phrase.lexon" and the defaults installed in the dictionary
// directory. Each build stages private copies in a fresh directory that its
// mapping owns, so the engine never reads a user's file directly.
//
// The constructor builds the first mapping on the calling thread; after that
// the files are checked every 500 ms on the delayed executor and rebuilt only
// when a stamp of a consulted file moved. A new mapping waits as `pending`
// until the loop has the engine load it and calls `acknowledge`. Each mapping
// carries the engine's phrase table, read on the executor, so the engine takes
// it between keys without reading a file; the mapping the engine let go is
// freed (its table and staged copies) on the executor too. Failures are one
// "Native Host: " line at most; nothing is thrown.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "dictionary/phrase_dictionary_records.h"
#include "dictionary/stamp_map.h"

namespace Tesselink::Linux {

class NativePersonalPhraseSource {
public:
    using DelayedPost = std::function<bool(std::chrono::milliseconds, std::function<void()>)>;
    using Mapping = std::shared_ptr<const input_engine::ZyNativePersonalPhrases>;

    static constexpr std::chrono::milliseconds kCheckPeriod{500};

    // `post_after` runs its tasks one at a time on one thread; `wake` is
    // called there after each newly published mapping and must only queue.
    // `between_chunks` runs inside every file capture (tests change files
    // there); empty in the host.
    NativePersonalPhraseSource(std::filesystem::path dictionary_root,
                               std::filesystem::path dictionary_directory, DelayedPost post_after,
                               std::function<void()> wake,
                               std::function<void()> between_chunks = {});
    // Does not wait: a check already queued sees the stop and ends.
    ~NativePersonalPhraseSource();
    NativePersonalPhraseSource(const NativePersonalPhraseSource&) = delete;
    NativePersonalPhraseSource& operator=(const NativePersonalPhraseSource&) = delete;

    // The mapping waiting to be loaded, or empty. Loop thread.
    [[nodiscard]] Mapping pending() const;
    // Retires `mapping` when it is still the pending one (a newer one stays).
    // With `loaded`, the engine now uses it: the source keeps it until the
    // next loaded one and frees the one before on the executor, so that the
    // loop thread never frees a table or removes staged copies. Loop thread.
    void acknowledge(const Mapping& mapping, bool loaded);

    // The directories whose files a build consults: a change anywhere else
    // cannot move a stamp, so a check held until one of them changes misses
    // nothing.
    [[nodiscard]] static std::vector<std::filesystem::path> watched_directories(
        const std::filesystem::path& dictionary_root,
        const std::filesystem::path& dictionary_directory);

    struct State;

private:
    std::shared_ptr<State> state_;
};

namespace PersonalPhrases {

inline constexpr std::string_view kManifestName = "Tesselink-phrase-install.ini";

// One build into `stamps`; throws std::runtime_error with the reason.
[[nodiscard]] std::shared_ptr<input_engine::ZyNativePersonalPhrases> build_personal_phrases(
    const std::filesystem::path& dictionary_root, const std::filesystem::path& dictionary_directory,
    StampMap& stamps, const std::function<void()>& between_chunks = {});

}  // namespace PersonalPhrases
}  // namespace Tesselink::Linux
