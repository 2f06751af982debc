/*
 * Turns the phrase manifests and files on disk into a mapping the engine can take, and keeps that
 * mapping current. build_personal_phrases collects the sources, stages and merges them and loads
 * the table; State::rebuild runs it against a fresh stamp map and publishes the result as pending.
 * check compares the stamps, rebuilds if needed, wakes the loop and posts itself again, until
 * stopped is set or a post is refused. The mutex guards only pending: stamps pass from the
 * constructing thread to the executor, and loaded stays with the thread that calls acknowledge.
 */
#include "dictionary/native_personal_phrase_source.h"

#include <array>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/ini_document.h"
#include "common/stderr_line.h"
#include "dictionary/dictionary_set_manifest.h"
#include "dictionary/phrase_dictionary_merge.h"
#include "dictionary/staging_directory.h"
#include "platform/zyengine/zy_engine.h"

namespace Tesselink::Linux {

namespace fs = std::filesystem;
namespace Manifest = DictionarySetManifest;
using input_engine::ZyNativePersonalPhrases;

namespace {

constexpr std::string_view kPhraseDirectory = "Phrase";
constexpr std::string_view kSpecialPhraseDirectory = "SPPhrase";
constexpr std::string_view kUserDefaultDirectory = "Cate";
constexpr std::string_view kUserDefaultName = "spec2phrase.lexon";
constexpr std::string_view kInstalledDefaultName = "spec2phrase_v0.3.lexon";
constexpr std::string_view kSystemDefaultName = "spec2default.lexon";
constexpr std::string_view kStagingTemplate = "tesselink-pp-XXXXXX";
constexpr std::uint64_t kLargestCount = 1024;
constexpr int kMostEnabled = 64;
constexpr std::string_view kFailedLine =
    "Native Host: personal phrase files unavailable; previous mapping retained";

[[noreturn]] void fail(const char* reason) {
    throw std::runtime_error(reason);
}

// Appends the file of every enabled group of dir's manifest to `sources`.
void read_phrase_manifest(const fs::path& dir, StampMap& stamps, std::vector<fs::path>& sources,
                          const std::function<void()>& between_chunks) {
    const fs::path manifest_path = dir / PersonalPhrases::kManifestName;
    const FileCapture::Stamp& manifest_stamp = record_stamp(stamps, manifest_path);
    // A missing manifest adds no sources, but a stamp with an error is not taken for absence and
    // goes on to the capture.
    if (!manifest_stamp.exists && !manifest_stamp.error) return;
    const std::string text = PhraseMerge::capture_phrase_file(manifest_path, manifest_stamp,
                                                              Manifest::kByteLimit, between_chunks);
    const Storage::IniDocument manifest(text, Storage::IniDocument::Utf8Mode::replace);
    bool count_ok = true;
    // An absent count reads as -1, which the cast below turns into 18446744073709551615, so the
    // one comparison with 1024 refuses missing, negative and too large counts alike. 0 passes and
    // the loop then does nothing.
    const std::int64_t count = manifest.int64_value(Manifest::kCountKey, -1, &count_ok);
    if (!manifest.valid() || !count_ok || static_cast<std::uint64_t>(count) > kLargestCount)
        fail("invalid phrase manifest");

    const bool special = dir.filename() == kSpecialPhraseDirectory;
    int enabled = 0;
    for (std::uint64_t group = 1; group <= static_cast<std::uint64_t>(count); ++group) {
        const std::string enable_key = Manifest::group_key(group, Manifest::kEnableName);
        // Only a present key can turn a group off; a word reads as 0.
        if (manifest.find(enable_key) != nullptr && manifest.int32_value(enable_key, 0) == 0)
            continue;
        // Groups turned off are skipped before this and do not count: the 65th enabled one ends
        // the build.
        if (++enabled > kMostEnabled) fail("too many enabled phrase dictionaries");
        const std::string guid =
            manifest.string_value(Manifest::group_key(group, Manifest::kGuidName), "");
        const std::string version = manifest.string_value(
            Manifest::group_key(group, Manifest::kVersionName), Manifest::kDefaultVersion);
        // Both strings become part of file names below, so they are checked first. One bad group
        // fails the whole build, not just its own dictionary.
        if (!Manifest::is_identifier(guid) || !Manifest::is_identifier(version))
            fail("invalid phrase dictionary identifier");

        // The order is the precedence. Guid "a1" with version "2" tries Phrase-a1.lexon, then
        // Phrase-a1-v2.lexon and, under SPPhrase only, SPPhrase-a1.lexon; the first one found is
        // used.
        std::vector<fs::path> candidates = {dir / ("Phrase-" + guid + ".lexon"),
                                            dir / ("Phrase-" + guid + "-v" + version + ".lexon")};
        if (special) candidates.push_back(dir / ("SPPhrase-" + guid + ".lexon"));
        bool found = false;
        for (const fs::path& candidate : candidates) {
            // Stamps the names that are absent too: if Phrase-a1.lexon turns up later, its stamp
            // moves and the rebuild prefers it. A candidate with an error ends the search like a
            // found one, so a lower name never quietly stands in for it.
            const FileCapture::Stamp& stamp = record_stamp(stamps, candidate);
            if (stamp.exists || stamp.error) {
                sources.push_back(candidate);
                found = true;
                break;
            }
        }
        if (!found) fail("enabled phrase dictionary is missing");
    }
}

void add_default_phrase_dictionary(const fs::path& dictionary_directory, StampMap& stamps,
                                   std::vector<ZyNativePersonalPhrases::Dictionary>& dictionaries,
                                   std::string_view name, std::int32_t type) {
    const fs::path path = dictionary_directory / name;
    const FileCapture::Stamp& stamp = record_stamp(stamps, path);
    if (stamp.error || (stamp.exists && !is_regular(stamp)))
        fail("invalid default phrase dictionary");
    if (stamp.exists) dictionaries.push_back({path.string(), type});
}

}  // namespace

namespace PersonalPhrases {

std::shared_ptr<ZyNativePersonalPhrases> build_personal_phrases(
    const fs::path& dictionary_root, const fs::path& dictionary_directory, StampMap& stamps,
    const std::function<void()>& between_chunks) {
    const fs::path phrase_dirs[] = {dictionary_root / kPhraseDirectory,
                                    dictionary_root / kSpecialPhraseDirectory};
    for (const fs::path& dir : phrase_dirs) (void)record_stamp(stamps, dir / kManifestName);
    std::vector<fs::path> sources;
    for (const fs::path& dir : phrase_dirs)
        read_phrase_manifest(dir, stamps, sources, between_chunks);

    const fs::path user_default = dictionary_root / kUserDefaultDirectory / kUserDefaultName;
    const FileCapture::Stamp& user_stamp = record_stamp(stamps, user_default);
    // An error here must not fall through to the installed default, which would swap the user's
    // dictionary for another without a word.
    if (user_stamp.error) fail("cannot inspect user default phrase dictionary");

    auto mapping = std::make_shared<ZyNativePersonalPhrases>();
    std::shared_ptr<StagingDirectory> staging;
    // Made only when there is something to write. The condition covers both later uses of
    // staging->path(), so staging is not null there; change them together.
    if (user_stamp.exists || !sources.empty()) {
        staging = StagingDirectory::create(kStagingTemplate);
        if (!staging) fail("cannot create phrase staging directory");
    }
    if (user_stamp.exists) {
        const fs::path copy = staging->path() / kUserDefaultName;
        PhraseMerge::write_staged_file(
            copy, PhraseMerge::capture_phrase_file(user_default, user_stamp,
                                                   PhraseMerge::kSourceLimit, between_chunks));
        // Checks the staged copy and not the user's file, so the bytes checked are the ones the
        // engine loads even if the original changes meanwhile.
        PhraseMerge::check_phrase_dictionary(copy);
        mapping->dictionaries.push_back(
            {copy.string(), input_engine::kDefaultPhraseDictionaryType});
        // The mapping shares the directory because its dictionaries name files inside; otherwise
        // the last owner would go when this function returns.
        mapping->staging = staging;
    } else {
        add_default_phrase_dictionary(dictionary_directory, stamps, mapping->dictionaries,
                                      kInstalledDefaultName,
                                      input_engine::kDefaultPhraseDictionaryType);
    }
    add_default_phrase_dictionary(dictionary_directory, stamps, mapping->dictionaries,
                                  kSystemDefaultName,
                                  input_engine::kSystemDefaultPhraseDictionaryType);
    if (!sources.empty()) {
        const fs::path merged = PhraseMerge::merge_phrase_dictionaries(
            sources, stamps, staging->path(), between_chunks);
        if (!merged.empty()) {
            mapping->dictionaries.push_back(
                {merged.string(), input_engine::kMergedPhraseDictionaryType});
            mapping->staging = staging;
        }
    }
    std::vector<ZY_W::ZYDictionarySource> engine_sources;
    for (const auto& e : mapping->dictionaries) engine_sources.push_back({e.path, e.type, 1, 1});
    mapping->phrases = ZY_W::ZYEngineMgr::LoadPersonalPhrases(engine_sources);
    if (!mapping->phrases) fail("unreadable personal phrase dictionary");
    return mapping;
}

}  // namespace PersonalPhrases

struct NativePersonalPhraseSource::State : std::enable_shared_from_this<State> {
    const fs::path dictionary_root;
    const fs::path dictionary_directory;
    const DelayedPost post_after;
    const std::function<void()> wake;
    const std::function<void()> between_chunks;
    std::atomic<bool> stopped{false};

    StampMap stamps;  // the constructing thread, then the executor's

    mutable std::mutex mutex;
    Mapping pending;  // guarded by mutex

    Mapping loaded;  // the loop thread's: the mapping the engine uses

    State(fs::path root, fs::path directory, DelayedPost post, std::function<void()> wake_up,
          std::function<void()> chunks)
        : dictionary_root(std::move(root)),
          dictionary_directory(std::move(directory)),
          post_after(std::move(post)),
          wake(std::move(wake_up)),
          between_chunks(std::move(chunks)) {}

    // True when a new mapping was published.
    bool rebuild() {
        {
            // Drops a mapping still waiting, as its files have moved on. A caller that already
            // fetched it keeps it alive with its own pointer.
            std::lock_guard lock(mutex);
            pending.reset();
        }
        StampMap fresh;
        std::shared_ptr<const ZyNativePersonalPhrases> built;
        bool failed = false;
        try {
            built = PersonalPhrases::build_personal_phrases(dictionary_root, dictionary_directory,
                                                            fresh, between_chunks);
        } catch (const std::exception&) {
            failed = true;
        }
        // Asked before looking at failed: a file replaced halfway can break a build, and then the
        // next check should try again without a failure line.
        if (!stamps_current(fresh)) {
            stamps.clear();  // changed while it was read: the next check rebuilds
            return false;
        }
        // Kept after a failure too. A broken manifest left as it is then costs one build and one
        // line, not a new try every 500 ms; only a moved stamp starts another.
        stamps = std::move(fresh);
        if (failed) {
            write_stderr_line(kFailedLine);
            return false;
        }
        std::lock_guard lock(mutex);
        pending = std::move(built);
        return true;
    }

    void check() {
        if (stopped.load()) return;
        try {
            // Evaluated left to right: no rebuild while the stamps hold, and no wake unless one
            // published a mapping. stopped is read again because the source may have gone during a
            // long build.
            if ((stamps.empty() || !stamps_current(stamps)) && rebuild() && !stopped.load()) wake();
        } catch (const std::exception&) {
            // Only allocation can throw here; the next check tries again.
        }
        if (stopped.load()) return;
        schedule();
    }

    void schedule() {
        (void)post_after(kCheckPeriod, [self = shared_from_this()] { self->check(); });
    }
};

NativePersonalPhraseSource::NativePersonalPhraseSource(fs::path dictionary_root,
                                                       fs::path dictionary_directory,
                                                       DelayedPost post_after,
                                                       std::function<void()> wake,
                                                       std::function<void()> between_chunks)
    : state_(std::make_shared<State>(std::move(dictionary_root), std::move(dictionary_directory),
                                     std::move(post_after), std::move(wake),
                                     std::move(between_chunks))) {
    // No wake follows this first build, as the caller can ask pending as soon as the constructor
    // returns. rebuild catches a failed build itself; the handler is for what is thrown outside
    // its try block.
    try {
        (void)state_->rebuild();
    } catch (const std::exception&) {
        write_stderr_line(kFailedLine);
    }
    state_->schedule();
}

// Keep in step with build_personal_phrases: if it reads a folder not listed here, a check held
// until a listed one changes misses that folder's changes.
std::vector<fs::path> NativePersonalPhraseSource::watched_directories(
    const fs::path& dictionary_root, const fs::path& dictionary_directory) {
    return {dictionary_root / kPhraseDirectory, dictionary_root / kSpecialPhraseDirectory,
            dictionary_root / kUserDefaultDirectory, dictionary_directory};
}

NativePersonalPhraseSource::~NativePersonalPhraseSource() {
    (void)state_->stopped.exchange(true);
}

NativePersonalPhraseSource::Mapping NativePersonalPhraseSource::pending() const {
    std::lock_guard lock(state_->mutex);
    return state_->pending;
}

void NativePersonalPhraseSource::acknowledge(const Mapping& mapping, bool loaded) {
    {
        std::lock_guard lock(state_->mutex);
        // If B was published while the loop loaded A, acknowledging A leaves B pending and still
        // makes A the loaded one.
        if (state_->pending == mapping) state_->pending.reset();
    }
    // A mapping that was not loaded leaves the pending slot, but the engine stays with its old
    // one, so nothing is retired; the same goes for a second acknowledge of the loaded mapping.
    if (!loaded || mapping == state_->loaded) return;
    Mapping retired = std::exchange(state_->loaded, mapping);
    if (!retired) return;
    // A refused post frees it here, which is no worse than before.
    (void)state_->post_after(std::chrono::milliseconds(0),
                             [retired = std::move(retired)]() mutable { retired.reset(); });
}

}  // namespace Tesselink::Linux
