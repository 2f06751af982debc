/*
 * Builds consistent snapshots of the files and settings a speech session depends on, and tells
 * later whether a snapshot still holds. An attempt drains the file watch, watches its sources,
 * reads and parses them, then checks watch and stamps again; a change meanwhile discards the work
 * and allows one retry. A finished snapshot is registered with its file stamps, which current()
 * compares again. Detected changes and failed captures raise the generation, so older snapshots
 * stop matching; account changes also raise the account epoch. Captures, refreshes and checks must
 * run on the constructing thread.
 */
#include "speech/preparation/native_session_preparation.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/ini_document.h"
#include "common/json_values.h"
#include "common/native_config_path.h"
#include "common/sha256.h"
#include "common/utf8.h"
#include "speech/preparation/offline_model_config.h"
#include "speech/preparation/skill_settings.h"
#include "speech/preparation/speech_account.h"
#include "speech/preparation/speech_client_metadata.h"
#include "speech/preparation/speech_unicode.h"

namespace Tesselink::Linux::Asr {
namespace {

namespace A = Tesselink::Asr;
namespace fs = std::filesystem;

// Byte limits passed to FileCapture::capture, one per kind of source: 524288 is 512 KiB, 1048576
// is 1 MiB and 8388608 is 8 MiB.
constexpr std::uint64_t kPreferencesBytes = 524288;
constexpr std::uint64_t kAccountBytes = 65536;
constexpr std::uint64_t kCatalogBytes = 1048576;
constexpr std::uint64_t kAccountHotwordsBytes = 524288;
constexpr std::uint64_t kServiceConfigurationBytes = 65536;
constexpr std::uint64_t kPublicKeyBytes = 1048576;
constexpr std::uint64_t kCloudHotwordCacheBytes = 8388608;
constexpr std::uint64_t kModelConfigurationBytes = 1048576;

// The session, user catalog and account hotword files are looked up beside the preferences file;
// the shipped catalog, public key and shipped model folder are looked up under the executable
// directory.
constexpr std::string_view kAccountSessionName = "account_session.json";
constexpr std::string_view kSkillsCatalogName = "speech_skills.json";
constexpr std::string_view kShippedCatalog = "Tesselink/config/speech_skills.json";
constexpr std::string_view kAccountHotwordsName = "account_hotwords.ini";
constexpr std::string_view kPublicKey = "data/rsa_public_key.pem";
constexpr std::string_view kModelConfigurationName = "config.json";
constexpr std::string_view kShippedModelFolder = "models/asr";
constexpr std::string_view kCloudHotwordPath = "/v1/asrsdk/hotwords";

// What follows this prefix in a preference key is the group's id.
constexpr std::string_view kHotwordGroupPrefix = "SpeechHotwords/Groups/";
constexpr std::string_view kBuiltinGroupPrefix = "builtin-";
constexpr std::string_view kSkillPrefix = "SpeechSkills/";
constexpr std::string_view kMasterEnabled = "SpeechSkills/MasterEnabled";
constexpr std::string_view kDisabledApplications = "SpeechSkills/DisabledApplications";
constexpr std::string_view kAllowedApplications = "SpeechSkills/AllowedApplications";
constexpr std::string_view kLearningLedger = "SpeechHotwords/LearningLedgerV1";
constexpr std::string_view kAccountSwitchSuffix = "/enabled";
constexpr std::string_view kAllowSessionHotwords = "allow_session_hotwords";
constexpr std::string_view kCloudCatalog = "catalog";
// Snapshot keys are this prefix, the instance identity, a colon and the account epoch.
constexpr std::u16string_view kKeyPrefix = u"native-asr:";

// Inside a capture the thrown code ends up in the returned result; from the constructor, through
// hex_identity, the Error reaches the caller.
[[noreturn]] void fail(std::string_view code) {
    throw Error{std::string(code)};
}

// A path may hold a NUL in its text, but system calls stop reading there and would open a
// different, shorter path.
bool holds_nul(const fs::path& path) {
    return path.native().find('\0') != std::string::npos;
}

// Also false for an empty path, which has no root directory.
bool usable_absolute(const fs::path& path) {
    return path.has_root_directory() && !holds_nul(path);
}

// UTF-8 of an identifier that must be well-formed UTF-16.
std::string identifier_utf8(std::u16string_view id) {
    if (!Storage::is_well_formed_utf16(id)) fail(kValueEncoding);
    return Storage::encode_utf8(id);
}

// Widens byte by byte, so the text must be ASCII; a multi-byte UTF-8 character would come out as
// several wrong units.
std::u16string ascii_utf16(std::string_view text) {
    return {text.begin(), text.end()};
}

// Collects 16 random bytes and writes them as 32 lowercase hex digits. The source may deliver
// fewer bytes than asked, so reading goes on from where it stopped; an interrupted read is
// repeated. A return of 0 counts as failure, otherwise the loop might never end.
std::string hex_identity(const RandomBytesSource& source) {
    unsigned char bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const long got = source(bytes + filled, sizeof bytes - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) fail(kIdentityUnavailable);
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string identity;
    for (const unsigned char byte : bytes) {
        // High half first: byte 0xAF gives "af", and 0x05 keeps its leading zero as "05".
        identity.push_back(kHex[byte >> 4]);
        identity.push_back(kHex[byte & 0xF]);
    }
    return identity;
}

std::string sha256(std::string_view bytes) {
    return sha256_hex(bytes);
}

// One attempt's files, each kept where it was read so its content can be used.
using Sources = std::deque<FileCapture>;

}  // namespace

std::u16string cloud_hotword_endpoint() {
    return ascii_utf16("https://" + speech_service_hosts().online + std::string(kCloudHotwordPath));
}

struct NativeSessionPreparation::Impl {
    // Ties a handed-out snapshot to the stamps of the files it was built from. The weak pointer
    // lets the snapshot die with its last user; the next successful attempt then removes the
    // entry.
    struct SourceRegistration {
        std::weak_ptr<const NativePreparationSnapshot> snapshot;
        std::vector<FileCapture> sources;
    };

    // What one attempt built, or nothing when its sources changed meanwhile.
    struct Attempt {
        std::shared_ptr<NativePreparationSnapshot> snapshot;
        Sources sources;
        // The counter as read just before the closing checks; it becomes the snapshot's generation
        // when these pass.
        std::uint64_t generation = 0;
    };

    fs::path preferences_file;
    fs::path executable_directory;
    fs::path hotword_cache_directory;
    fs::path default_model_directory;
    fs::path service_configuration;
    // Not owned, so the source must outlive this object; null makes each capture fail once it
    // reaches the metadata step.
    const A::SpeechClientMetadataSource* metadata = nullptr;
    pthread_t owner_thread;
    FileWatchSet watch;
    std::string identity;
    // Starts at 1, so a fresh counter differs from the 0 the worker reports before its sources
    // exist.
    std::atomic<std::uint64_t> generation{1};  // read from any thread
    // Owner thread only from here on.
    std::uint64_t account_epoch = 1;
    // The account file's stamp as last seen by refresh() or capture_account(), meaningful only
    // once account_stamp_valid is set. Both compare against it to decide whether the account
    // changed.
    FileCapture::Stamp account_stamp;
    bool account_stamp_valid = false;
    std::vector<SourceRegistration> registrations;
    fs::path account_session_file;
    Ports ports;
    PreparationUnicode unicode;

    // Records the constructing thread as the owner, so the object must be built on the thread that
    // will capture.
    Impl(NativePreparationPaths paths, const A::SpeechClientMetadataSource* source, Ports given)
        : preferences_file(std::move(paths.preferences_file)),
          executable_directory(std::move(paths.executable_directory)),
          hotword_cache_directory(std::move(paths.hotword_cache_directory)),
          default_model_directory(std::move(paths.default_model_directory)),
          service_configuration(std::move(paths.service_configuration)),
          metadata(source),
          owner_thread(pthread_self()),
          ports(std::move(given)) {
        // These three paths are required. The default model directory is not checked here;
        // capture_model_folder skips it when it is unusable.
        if (!usable_absolute(preferences_file) || !usable_absolute(executable_directory) ||
            !usable_absolute(hotword_cache_directory)) {
            throw std::invalid_argument(std::string(kPreparationPathsError));
        }
        // An empty path is allowed and means there is no service configuration to read.
        if (!service_configuration.empty() && !usable_absolute(service_configuration)) {
            throw std::invalid_argument(std::string(kServiceConfigurationError));
        }
        account_session_file = preferences_file.parent_path() / kAccountSessionName;
        identity = hex_identity(ports.random_bytes ? ports.random_bytes : kernel_random_bytes());
    }

    // Called ahead of the try block in capture(), so use from a wrong thread surfaces as an
    // exception and not as an error code.
    void check_owner() const {
        if (!pthread_equal(pthread_self(), owner_thread)) {
            throw std::logic_error(std::string(kPreparationExecutorMismatch));
        }
    }

    // Drains pending watch events and moves the counters. Events that leave the account path alone
    // raise only the generation. If the account path is affected, the file is watched again and
    // its stamp compared: an unchanged stamp still raises only the generation, a new one raises
    // the account epoch as well.
    FileWatchSet::DrainResult refresh() {
        const FileWatchSet::DrainResult flags = watch.drain(account_session_file);
        if (!flags.path_changed) {
            if (flags.changed) generation.fetch_add(1);
            return flags;
        }
        bool rewatched = false;
        try {
            // Watch first, stamp second: a change after the stamp then leaves an event. In the
            // other order, a change between the two would escape the watch.
            rewatched = watch.watch(account_session_file);
        } catch (...) {
            // A failed watch is not fatal here, but it rules out the "account unchanged" shortcut
            // below.
            rewatched = false;
        }
        const FileCapture::Stamp stamp = FileCapture::stamp_of(account_session_file);
        if (rewatched && !flags.target_changed && account_stamp_valid && account_stamp == stamp) {
            if (flags.changed) generation.fetch_add(1);
            return flags;
        }
        // Saved now so that capture_account(), reading the same stamp later, does not count this
        // change a second time.
        account_stamp = stamp;
        account_stamp_valid = true;
        if (flags.changed) {
            generation.fetch_add(1);
            ++account_epoch;
        }
        return flags;
    }

    // Counts a changed source: the generation, and the epoch for the account file.
    void source_changed(const fs::path& path) {
        generation.fetch_add(1);
        if (path == account_session_file) ++account_epoch;
    }

    // Returns a reference into the deque. Adding at the end of a deque does not move its elements,
    // so earlier captures stay usable while further files are read; a vector would break that.
    const FileCapture& read(Sources& sources, const fs::path& path, std::uint64_t max_bytes,
                            bool require_private) {
        std::function<void()> hook;
        // The hook holds path by reference, so it is good only for the duration of this call.
        if (ports.between_chunks) hook = [this, &path] { ports.between_chunks(path); };
        sources.push_back(FileCapture::capture(path, max_bytes, require_private, hook));
        return sources.back();
    }

    // Callers pass the whole list gathered so far, not just the new path. Without a working watch
    // later changes could be missed, so failure ends the capture.
    void update_watch(const std::vector<fs::path>& targets, bool prune) {
        if (!watch.update(targets, account_session_file, prune)) fail(kWatchUnavailable);
    }

    // The returned function uses this object's unicode member and must not outlive it. It has to
    // form keys exactly as learned_weights() does in the resolution code, since one loads the
    // ledger and the other looks words up in it.
    A::LearningKeyFunction learning_key_function() const {
        return [this](std::u16string_view application, std::u16string_view word) {
            return A::learning_key(application, word, unicode, &sha256);
        };
    }

    // An unreadable, missing or unparsable file all give nullopt, which lets the caller move on to
    // the next catalog.
    std::optional<std::vector<A::SpeechSkill>> read_catalog(Sources& sources,
                                                            const fs::path& path) {
        const FileCapture& file = read(sources, path, kCatalogBytes, false);
        if (!file.ok || !file.stamp.exists) return std::nullopt;
        return A::parse_speech_skill_catalog(file.content);
    }

    // Must run before capture_account_hotwords, which needs the account key. No session file means
    // no account and is not an error; an unreadable file or an incomplete account fails the
    // capture.
    void capture_account(Sources& sources, NativePreparationSnapshot& snapshot) {
        const FileCapture& file = read(sources, account_session_file, kAccountBytes, true);
        if (!file.ok) fail(kAccountUnavailable);
        // Catches a change that refresh() has not seen, so the epoch given to the snapshot matches
        // the content read here. The first capture has nothing to compare with and only records
        // the stamp.
        if (account_stamp_valid && !(account_stamp == file.stamp)) {
            generation.fetch_add(1);
            ++account_epoch;
        }
        account_stamp = file.stamp;
        account_stamp_valid = true;
        // Left only after the stamp is saved, so a session file that appears later shows up as a
        // change.
        if (!file.stamp.exists) return;
        A::SpeechAccount account = A::make_speech_account(file.content);
        for (const std::u16string* text :
             {&account.account_id, &account.cookie_z, &account.cookie_t}) {
            if (text->empty() || !Storage::is_well_formed_utf16(*text)) fail(kAccountInvalid);
        }
        snapshot.account_key = std::move(account.account_id);
        snapshot.account_cookie_header = std::move(account.cookie_header);
        snapshot.account_first_cookie = std::move(account.cookie_z);
        snapshot.account_second_cookie = std::move(account.cookie_t);
    }

    A::StoredHotwordGroup read_group(const Storage::PreferenceSnapshot& preferences,
                                     std::u16string id, std::string_view key) {
        const std::optional<PreferenceText> value = read_typed_preference(preferences, key);
        // A group with no stored preference is read from empty text instead of being skipped, so
        // each built-in group gets an entry.
        const std::string text = value ? Storage::encode_utf8(value->text) : std::string();
        return A::read_hotword_group(std::move(id), text);
    }

    // Gathers built-in groups first, in their listed order, then the user's groups in the order of
    // the preference keys, and hands both to the shared resolver in one list.
    void capture_hotword_groups(const Storage::PreferenceSnapshot& preferences,
                                NativePreparationSnapshot& snapshot) {
        std::vector<A::StoredHotwordGroup> stored;
        for (const A::BuiltinHotwordGroup& builtin : A::builtin_hotword_groups()) {
            const std::string key = std::string(kHotwordGroupPrefix) + identifier_utf8(builtin.id);
            stored.push_back(read_group(preferences, builtin.id, key));
        }
        for (const std::string& key : preferences.keys()) {
            if (!key.starts_with(kHotwordGroupPrefix)) continue;
            const std::string_view rest = std::string_view(key).substr(kHotwordGroupPrefix.size());
            // Checked before decoding, since a lossy decode could turn two different broken ids
            // into the same one.
            if (!Storage::is_well_formed_utf8(rest)) fail(kPathEncoding);
            // Such keys belong to the loop above, which reads only the listed built-in ids; a
            // builtin- key outside that list is ignored.
            if (rest.starts_with(kBuiltinGroupPrefix)) continue;
            stored.push_back(read_group(preferences, Storage::decode_utf8_lossy(rest, false), key));
        }
        const A::ControlOrFormatPredicate control_or_format = [](char16_t unit) {
            return has_unicode_class(unit);
        };
        for (A::ResolvedHotwordGroup& resolved :
             A::resolve_hotword_groups(stored, unicode, control_or_format)) {
            snapshot.hotword_groups.push_back(std::move(resolved.group));
        }
    }

    // Needs snapshot.catalog to be filled already: the switches are looked up per catalog skill,
    // so a stored switch for an unknown skill is never read.
    void capture_skills(const Storage::PreferenceSnapshot& preferences,
                        NativePreparationSnapshot& snapshot) {
        std::optional<bool> master;
        if (const auto value = read_typed_preference(preferences, kMasterEnabled)) {
            master = value->boolean;
        }
        std::map<std::u16string, bool> switches;
        for (const A::SpeechSkill& skill : snapshot.catalog) {
            const std::string key = std::string(kSkillPrefix) + identifier_utf8(skill.id);
            // Only a stored switch gets an entry; a skill without one is left for
            // make_skill_settings to decide.
            if (const auto value = read_typed_preference(preferences, key)) {
                switches.insert_or_assign(skill.id, value->boolean);
            }
        }
        std::vector<std::u16string> disabled =
            A::application_ids_from_json(read_text_preference(preferences, kDisabledApplications));
        std::vector<std::u16string> allowed;
        // A missing key gives an empty list, but a key that is there and cannot be read as a list
        // fails the capture, so a broken restriction is not mistaken for none.
        if (preferences.find(kAllowedApplications) != nullptr) {
            std::optional<std::vector<std::u16string>> list =
                read_list_preference(preferences, kAllowedApplications);
            if (!list) fail(kUnsupportedPreference);
            allowed = std::move(*list);
        }
        A::SkillSettings settings = A::make_skill_settings(master, switches, std::move(allowed),
                                                           std::move(disabled), snapshot.catalog);
        // A master switch still undecided after make_skill_settings counts as off.
        snapshot.skills_enabled = settings.master.value_or(false);
        snapshot.skill_states = std::move(settings.enabled);
        snapshot.allowed_applications = std::move(settings.allowed_applications);
        snapshot.disabled_applications = std::move(settings.disabled_applications);
        snapshot.application_rules.clear();
    }

    void capture_account_hotwords(Sources& sources, const fs::path& path,
                                  NativePreparationSnapshot& snapshot) {
        const FileCapture& file = read(sources, path, kAccountHotwordsBytes, false);
        if (!file.ok) fail(kAccountPreferencesUnavailable);
        // Parsed even when there is no account, so a malformed file fails the capture in that case
        // too.
        const Storage::IniDocument document(file.content, Storage::IniDocument::Utf8Mode::strict);
        if (!document.valid()) fail(kAccountPreferencesInvalid);
        if (snapshot.account_key.empty()) return;
        // The section name is derived from the product id and account key by way of SHA-256, so
        // each account has its own switch under "<section>/enabled".
        const std::string section =
            A::preparation_key(A::kSpeechProductId, snapshot.account_key, &sha256);
        const auto value =
            read_typed_preference(document, section + std::string(kAccountSwitchSuffix));
        // An account that has never stored the switch gets cloud hotwords enabled.
        snapshot.cloud_hotwords_enabled = value ? value->boolean : true;
    }

    // Optional input: an unset path, unreadable file or invalid JSON leaves the snapshot's default
    // in place, where bad preferences would end the capture.
    void capture_service_configuration(Sources& sources, NativePreparationSnapshot& snapshot) {
        if (service_configuration.empty()) return;
        const FileCapture& file =
            read(sources, service_configuration, kServiceConfigurationBytes, false);
        if (!file.ok) return;
        const std::optional<nlohmann::json> object =
            A::JsonValues::parse_object_utf8(file.content, false);
        if (object)
            snapshot.session_hotwords_allowed =
                A::JsonValues::bool_member(*object, kAllowSessionHotwords);
    }

    // Fills in hotwords from the local cache file. A missing or unusable key, cache or catalog
    // just leaves the snapshot without cloud hotwords; only a failing watch ends the capture.
    void capture_cloud_hotwords(Sources& sources, std::vector<fs::path>& targets,
                                const fs::path& public_key, NativePreparationSnapshot& snapshot) {
        const FileCapture& key_file = read(sources, public_key, kPublicKeyBytes, false);
        if (!key_file.ok || !key_file.stamp.exists) return;
        // The name depends on the content of the public key, so the cache file cannot be in the
        // first list of targets and is known only now.
        const std::string name = A::preparation_key(cloud_hotword_endpoint(), A::kSpeechProductId,
                                                    key_file.content, &sha256) +
                                 ".json";
        const fs::path cache_file = hotword_cache_directory / name;
        targets.push_back(cache_file);
        // The file is watched before it is read, so that a write after the read still raises an
        // event.
        update_watch(targets, true);
        const FileCapture& cache = read(sources, cache_file, kCloudHotwordCacheBytes, false);
        if (!cache.ok || !cache.stamp.exists) return;
        const std::optional<nlohmann::json> object =
            A::JsonValues::parse_object_utf8(cache.content, false);
        if (!object) return;
        const nlohmann::json& catalog = A::member_or_null(*object, kCloudCatalog);
        if (!catalog.is_object()) return;
        // The member came from at most 8 MiB, and escapes at most double a byte.
        const A::JsonValues::SerializeLimits limits{
            .max_bytes = 2 * kCloudHotwordCacheBytes + 16,
            .max_values = std::numeric_limits<std::uint64_t>::max(),
            .max_depth = A::JsonValues::kMaxNesting,
        };
        // Serves as a test only, and the text is dropped: a catalog that would take more than
        // 16777232 bytes, or nests too deeply, is ignored.
        if (!A::JsonValues::serialize(catalog, limits)) return;
        // The written member reads back as the same tree (numbers by their value, all
        // the reply reader looks at), so the tree in hand is read in its place.
        A::CloudHotwordReply reply = A::read_cloud_hotword_reply(catalog);
        if (reply.status == A::CloudHotwordStatus::ok)
            snapshot.cloud_hotwords = std::move(reply.entries);
    }

    // The device text must parse as a JSON object but is stored as received, not rewritten. Any
    // missing text fails the whole capture.
    void capture_metadata(NativePreparationSnapshot& snapshot) {
        if (metadata == nullptr) fail(kClientMetadataUnavailable);
        A::SpeechClientMetadata texts = metadata->device_metadata();
        if (texts.application.empty() || texts.version.empty() ||
            !A::JsonValues::parse_object_utf8(texts.device, false)) {
            fail(kClientMetadataUnavailable);
        }
        snapshot.client_version = std::move(texts.version);
        snapshot.client_name = std::move(texts.application);
        snapshot.device_description = std::move(texts.device);
    }

    // Picks the first match of three: the folder set in the preferences, the default folder if its
    // configuration loads, then the shipped folder if its configuration file exists. With no match
    // the folder is left unset and the capture still succeeds.
    void capture_model_folder(Sources& sources, std::vector<fs::path>& targets,
                              NativePreparationSnapshot& snapshot) {
        // The user's choice is taken as it stands, without looking for a configuration file in it.
        if (!snapshot.preferences.offline_model_directory.empty()) {
            snapshot.model_folder =
                Storage::encode_utf8(snapshot.preferences.offline_model_directory);
            return;
        }
        // A relative default would read "config.json" wherever the program was started.
        if (usable_absolute(default_model_directory)) {
            const fs::path candidate = default_model_directory / kModelConfigurationName;
            targets.push_back(candidate);
            update_watch(targets, true);
            const FileCapture& file = read(sources, candidate, kModelConfigurationBytes, false);
            if (file.ok && file.stamp.exists &&
                A::load_offline_model_config(default_model_directory, file.content)) {
                snapshot.model_folder = default_model_directory;
                return;
            }
        }
        const fs::path shipped = executable_directory / kShippedModelFolder;
        std::error_code error;
        // The error_code form does not throw for a path it cannot examine; such a folder is
        // treated like one without a configuration.
        const fs::file_status status = fs::status(shipped / kModelConfigurationName, error);
        if (!error && status.type() != fs::file_type::not_found) snapshot.model_folder = shipped;
    }

    // Steps of one attempt; the snapshot is null when a source changed meanwhile.
    Attempt attempt() {
        Attempt result;
        Sources& sources = result.sources;
        // Counts changes from before this attempt now, so that they do not make the closing
        // refresh discard it.
        refresh();
        const fs::path directory = preferences_file.parent_path();
        const fs::path user_catalog = directory / kSkillsCatalogName;
        const fs::path shipped_catalog = executable_directory / kShippedCatalog;
        const fs::path account_hotwords = directory / kAccountHotwordsName;
        const fs::path public_key = executable_directory / kPublicKey;
        std::vector<fs::path> targets = {preferences_file, account_session_file, user_catalog,
                                         shipped_catalog,  account_hotwords,     public_key};
        if (!service_configuration.empty()) targets.push_back(service_configuration);
        // Must come before the first read, or a write during the reads might raise no event.
        update_watch(targets, false);

        const FileCapture& preferences_capture =
            read(sources, preferences_file, kPreferencesBytes, false);
        // Only a failed read is refused here; whether the file exists is not tested.
        if (!preferences_capture.ok) fail(kConfigurationUnavailable);
        const Storage::IniDocument preferences(preferences_capture.content,
                                               Storage::IniDocument::Utf8Mode::strict);
        NativeSpeechPreferencesResult read_preferences =
            read_native_speech_preferences(preferences);
        if (!read_preferences.ok) fail(kConfigurationInvalid);

        auto snapshot = std::make_shared<NativePreparationSnapshot>();
        snapshot->preferences = std::move(read_preferences.preferences);
        capture_account(sources, *snapshot);

        // User catalog, shipped catalog, built-in text: the first that parses is used whole, and
        // they are not merged. Both files are watched whichever one wins.
        std::optional<std::vector<A::SpeechSkill>> catalog = read_catalog(sources, user_catalog);
        if (!catalog) catalog = read_catalog(sources, shipped_catalog);
        if (!catalog) catalog = A::parse_speech_skill_catalog(A::builtin_speech_skill_catalog());
        if (!catalog) fail(kBuiltinCatalogInvalid);
        snapshot->catalog = std::move(*catalog);

        capture_hotword_groups(preferences, *snapshot);
        capture_skills(preferences, *snapshot);
        snapshot->learning_ledger = A::load_learning_ledger(
            read_text_preference(preferences, kLearningLedger), learning_key_function());
        capture_account_hotwords(sources, account_hotwords, *snapshot);
        capture_service_configuration(sources, *snapshot);
        capture_cloud_hotwords(sources, targets, public_key, *snapshot);
        // Repeated because capture_cloud_hotwords returns before its own update when there is no
        // public key.
        update_watch(targets, true);
        capture_metadata(*snapshot);
        capture_model_folder(sources, targets, *snapshot);

        // Read ahead of the closing checks. Those raise the counter only when they also reject the
        // attempt, so an accepted snapshot carries the current value.
        result.generation = generation.load();
        if (refresh().changed) return result;
        // A second check beside the watch: each file's stamp is taken again and must equal the one
        // from when it was read.
        for (const FileCapture& source : sources) {
            if (source.path.empty()) continue;
            if (!(FileCapture::stamp_of(source.path) == source.stamp)) {
                source_changed(source.path);
                return result;
            }
        }
        result.snapshot = std::move(snapshot);
        return result;
    }

    // Retries only when sources changed underway, at most once; an Error from a step leaves the
    // loop at once. On success it stamps the snapshot with its counters and key and registers it.
    NativePreparationCapture capture_checked() {
        for (int attempts = 0; attempts < 2; ++attempts) {
            Attempt made = attempt();
            if (!made.snapshot) continue;
            // Expired entries go first, so released snapshots free their places before the limit
            // is applied.
            std::erase_if(registrations, [](const SourceRegistration& registration) {
                return registration.snapshot.expired();
            });
            // Fails the new capture instead of dropping an old entry, because current() would then
            // reject a snapshot still in use.
            if (registrations.size() >= kMaxLiveSnapshots) fail(kSnapshotLimit);
            made.snapshot->generation = made.generation;
            made.snapshot->account_epoch = account_epoch;
            // For epoch 3 this gives "native-asr:", 32 hex digits and ":3". Snapshots of one
            // instance within the same epoch share the key, so it does not tell two captures
            // apart.
            made.snapshot->key = std::u16string(kKeyPrefix) + ascii_utf16(identity) + u":" +
                                 ascii_utf16(std::to_string(account_epoch));
            SourceRegistration registration{made.snapshot, {}};
            registration.sources.reserve(made.sources.size());
            for (FileCapture& source : made.sources) {
                // Only path and stamp are needed from here on; keeping the contents would hold up
                // to 8 MiB for a cache file as long as the entry lives.
                source.content = std::string();
                registration.sources.push_back(std::move(source));
            }
            registrations.push_back(std::move(registration));
            return {std::move(made.snapshot), {}};
        }
        return {nullptr, std::string(kSourcesChanged)};
    }

    NativePreparationCapture capture() {
        check_owner();
        // An Error keeps its specific code, while any other exception, such as running out of
        // memory, is reported under the one general code.
        try {
            NativePreparationCapture result = capture_checked();
            // A capture that gave up still retires every snapshot handed out before it.
            if (!result.snapshot) generation.fetch_add(1);
            return result;
        } catch (const Error& error) {
            generation.fetch_add(1);
            return {nullptr, error.code};
        } catch (...) {
            generation.fetch_add(1);
            return {nullptr, std::string(kPreparationUnavailable)};
        }
    }

    // Runs from cheap to costly: pending watch events, then the generation, then a fresh stamp of
    // each file the snapshot came from. A change found on the way is counted, so other snapshots
    // of that generation are retired with it.
    bool current(const std::shared_ptr<const NativePreparationSnapshot>& snapshot) {
        check_owner();
        if (!snapshot) return false;
        if (refresh().changed) return false;
        if (snapshot->generation != generation.load()) return false;
        const SourceRegistration* found = nullptr;
        for (const SourceRegistration& registration : registrations) {
            // Neither pointer ordering before the other means both share one control block, that
            // is, the same snapshot object. A copy with equal content would not match.
            if (!registration.snapshot.owner_before(snapshot) &&
                !snapshot.owner_before(registration.snapshot) && !registration.snapshot.expired()) {
                found = &registration;
                break;
            }
        }
        // A snapshot this object did not hand out has no entry and is never current.
        if (found == nullptr) return false;
        for (const FileCapture& source : found->sources) {
            if (source.path.empty()) continue;
            if (!(FileCapture::stamp_of(source.path) == source.stamp)) {
                // Raises the generation as well, so the next call for this snapshot already fails
                // at the comparison above.
                source_changed(source.path);
                return false;
            }
        }
        return true;
    }
};

NativeSessionPreparation::NativeSessionPreparation(NativePreparationPaths paths,
                                                   const A::SpeechClientMetadataSource* metadata,
                                                   Ports ports)
    : impl_(std::make_unique<Impl>(std::move(paths), metadata, std::move(ports))) {}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
NativeSessionPreparation::~NativeSessionPreparation() = default;

NativePreparationCapture NativeSessionPreparation::capture() {
    return impl_->capture();
}

bool NativeSessionPreparation::current(
    const std::shared_ptr<const NativePreparationSnapshot>& snapshot) {
    return impl_->current(snapshot);
}

FileWatchSet::DrainResult NativeSessionPreparation::refresh() {
    // Impl::refresh() does not check the thread itself, since its other callers already have.
    impl_->check_owner();
    return impl_->refresh();
}

// For polling only; the events are consumed by refresh(), capture() or current() on the owner
// thread.
int NativeSessionPreparation::watch_descriptor() const {
    return impl_->watch.fd();
}

std::uint64_t NativeSessionPreparation::generation() const {
    return impl_->generation.load();
}

std::uint64_t NativeSessionPreparation::account_epoch() const {
    // The epoch is a plain integer, unlike the atomic generation, so it may be read on the owner
    // thread only.
    impl_->check_owner();
    return impl_->account_epoch;
}

}  // namespace Tesselink::Linux::Asr
