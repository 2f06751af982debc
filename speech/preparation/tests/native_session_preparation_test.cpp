/*
 * Tests how NativeSessionPreparation turns the files of a user's home and an installed program
 * into one snapshot, which errors stop it, and when a snapshot ceases to be current. The fixture
 * builds a temporary directory tree; a test writes the sources it needs there, builds an instance,
 * calls capture() and compares the error or the snapshot's fields. Tables of cases share that
 * tree, so their loops overwrite or remove what an earlier case left. Changes in the middle of a
 * read and the random identity are driven through the Ports hooks, whose callbacks refer to locals
 * of the test.
 */
#include "speech/preparation/native_session_preparation.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/ini_document.h"
#include "common/native_config_path.h"
#include "common/sha256.h"
#include "speech/preparation/speech_account.h"
#include "speech/preparation/speech_client_metadata.h"
#include "speech/preparation/speech_skills.h"

namespace Tesselink::Linux::Asr {
namespace {

namespace fs = std::filesystem;
namespace A = Tesselink::Asr;

// The zid becomes the snapshot's account key, and the two cookies become its header, "Z=zz; T=tt".
constexpr const char* kAccount =
    R"({"version": 1, "profile": {"zid": "42"}, "cookieZ": "zz", "cookieT": "tt"})";
// Differs from kAccount in the last digit of the zid alone. The length and the cookies are the
// same, so a test that swaps the two shows that the zid by itself makes it another account.
constexpr const char* kOtherAccount =
    R"({"version": 1, "profile": {"zid": "43"}, "cookieZ": "zz", "cookieT": "tt"})";

// Hands out whatever texts holds at the moment of the call. The member is public so that a test
// can replace it before it captures.
class FixedMetadata final : public A::SpeechClientMetadataSource {
public:
    A::SpeechClientMetadata texts{"5.0.0.8194", "TesselinkASR", R"({"os":"Linux"})"};
    [[nodiscard]] A::SpeechClientMetadata device_metadata() const override { return texts; }
};

// Creates missing parent directories and replaces the whole content. The mode is set with chmod
// because the mode of a newly created file depends on the umask, and a rewritten file would keep
// its old one. A failed ASSERT here leaves this helper but not the calling test.
void write_file(const fs::path& path, std::string_view content, mode_t mode = 0644) {
    fs::create_directories(path.parent_path());
    {
        // The inner scope closes the stream, so the content is flushed before the mode changes and
        // before the caller goes on.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// The shipped catalog with only its clean-up and first item, so tests can tell it
// from the embedded one.
std::string small_catalog() {
    nlohmann::json catalog = nlohmann::json::parse(A::builtin_speech_skill_catalog());
    // The clean-up counts as a skill of its own, so a catalog with one item parses to two skills.
    catalog["items"] = nlohmann::json::array({catalog["items"][0]});
    return catalog.dump();
}

// A temporary home with the speech program's XDG layout beside an installed program.
class PreparationSnapshot : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name into its argument, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/tesselink-preparation-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        home = root / "home";
        config = home / ".config" / "Tesselink";
        fs::create_directories(config);
        executable = root / "opt" / "tesselink" / "bin";
        fs::create_directories(executable);
        // The order is that of the struct's members: preferences, executable directory, hotword
        // cache, default model, service configuration. The cache and model directories are named
        // but not created, and the empty last path means that no service configuration is set.
        paths = {
            config / "TesselinkSettings.ini",
            executable,
            home / ".cache" / "Tesselink" / "cache" / "asr" / "hotwords",
            home / ".local" / "share" / "Tesselink" / "models" / "asr" / "sensevoice-int8-20240717",
            {}};
        // This setting is global to the process, so TearDown has to clear it again. The host is
        // part of the address from which the name of the hotword cache file is derived, and the
        // cloud cache test spells out the same host.
        set_speech_service_hosts_for_testing(SpeechServiceHosts{"asr.example.test", ""});
    }
    void TearDown() override {
        set_speech_service_hosts_for_testing(std::nullopt);
        // The overload with an error code does not report a failed clean-up by throwing, so it
        // cannot turn a passed test into a failed one.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Builds a new instance over the fixture's paths. It gets a pointer to the fixture's metadata,
    // so a test that changes metadata.texts first has its texts used.
    std::unique_ptr<NativeSessionPreparation> make(NativeSessionPreparation::Ports ports = {}) {
        return std::make_unique<NativeSessionPreparation>(paths, &metadata, std::move(ports));
    }
    fs::path account_file() const { return config / "account_session.json"; }

    fs::path root, home, config, executable;
    NativePreparationPaths paths;
    FixedMetadata metadata;
};

TEST_F(PreparationSnapshot, EmptyHomeGivesTheDefaults) {
    auto preparation = make();
    const NativePreparationCapture capture = preparation->capture();
    // The error is checked first, so that a refused capture shows its code instead of a bare null
    // pointer.
    ASSERT_EQ(capture.error, "");
    ASSERT_NE(capture.snapshot, nullptr);
    const NativePreparationSnapshot& snapshot = *capture.snapshot;

    // The expected preferences come from reading an empty document, so the test does not repeat
    // the default values and stays right when they change.
    const Storage::IniDocument empty("", Storage::IniDocument::Utf8Mode::strict);
    EXPECT_EQ(snapshot.preferences, read_native_speech_preferences(empty).preferences);
    EXPECT_EQ(snapshot.account_key, u"");
    EXPECT_EQ(snapshot.account_cookie_header, u"");
    EXPECT_EQ(snapshot.account_first_cookie, u"");
    EXPECT_EQ(snapshot.account_second_cookie, u"");
    // Ties the counts below to this edition of the built-in catalog: a catalog with another
    // version text fails here as well as at the number of skills.
    EXPECT_NE(A::builtin_speech_skill_catalog().find(R"("skills-20261014-4")"), std::string::npos);
    EXPECT_EQ(snapshot.catalog, A::parse_speech_skill_catalog(A::builtin_speech_skill_catalog()));
    EXPECT_EQ(snapshot.catalog.size(), 21u);
    ASSERT_EQ(snapshot.hotword_groups.size(), 2u);
    EXPECT_EQ(snapshot.hotword_groups[0].words.size(), 38u);
    EXPECT_EQ(snapshot.hotword_groups[1].words.size(), 32u);
    EXPECT_TRUE(snapshot.cloud_hotwords.empty());
    EXPECT_FALSE(snapshot.cloud_hotwords_enabled);
    EXPECT_FALSE(snapshot.session_hotwords_allowed);
    EXPECT_FALSE(snapshot.skills_enabled);
    EXPECT_EQ(snapshot.skill_states.size(), 21u);
    EXPECT_TRUE(snapshot.application_rules.empty());
    // Neither the default model folder nor the one beside the executable exists in this home, and
    // no preference names one, so the folder stays empty.
    EXPECT_EQ(snapshot.model_folder, fs::path());
    EXPECT_EQ(snapshot.client_version, "5.0.0.8194");
    EXPECT_EQ(snapshot.client_name, "TesselinkASR");
    EXPECT_EQ(snapshot.device_description, R"({"os":"Linux"})");
    EXPECT_EQ(snapshot.generation, preparation->generation());
    EXPECT_EQ(snapshot.account_epoch, 1u);

    const std::u16string& key = snapshot.key;
    // The prefix has 11 characters, the identity 32 hexadecimal digits, and the ending is a colon
    // and the account epoch: 11 + 32 + 2 = 45 while the epoch has one digit.
    ASSERT_EQ(key.size(), std::u16string(u"native-asr:").size() + 32 + 2);
    EXPECT_TRUE(key.starts_with(u"native-asr:"));
    EXPECT_TRUE(key.ends_with(u":1"));
    // Takes the 32 characters after the prefix. Capital letters would fail, as the identity is
    // written in lower case.
    for (char16_t unit : key.substr(11, 32)) {
        EXPECT_TRUE((unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f'));
    }
    EXPECT_TRUE(preparation->current(capture.snapshot));
    EXPECT_GE(preparation->watch_descriptor(), 0);

    // Another instance has another identity.
    auto other = make();
    const NativePreparationCapture second = other->capture();
    ASSERT_NE(second.snapshot, nullptr);
    EXPECT_NE(second.snapshot->key, snapshot.key);
}

// The first three cases have the same valid content, so the mode alone decides there: access for
// the group or others makes the account unavailable. Unusable content in a private file is invalid
// instead. An empty file is an error too, whereas a missing one merely means that nobody is signed
// in.
TEST_F(PreparationSnapshot, AccountFileRules) {
    struct Case {
        const char* name;
        const char* content;
        mode_t mode;
        std::string error;
    };
    const Case cases[] = {
        {"private and valid", kAccount, 0600, ""},
        {"readable by the group", kAccount, 0640, "account-unavailable"},
        {"writable by others", kAccount, 0602, "account-unavailable"},
        {"not JSON", "{zid", 0600, "account-invalid"},
        {"no cookies", R"({"version": 1, "profile": {"zid": "42"}})", 0600, "account-invalid"},
        {"empty file", "", 0600, "account-invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(account_file(), c.content, c.mode);
        // A new instance for each case keeps the generation and the epoch from carrying over from
        // the case before.
        auto preparation = make();
        const std::uint64_t before = preparation->generation();
        const NativePreparationCapture capture = preparation->capture();
        EXPECT_EQ(capture.error, c.error);
        // A snapshot is missing exactly when there is an error; a partly filled snapshot is not
        // handed out.
        EXPECT_EQ(capture.snapshot == nullptr, !c.error.empty());
        if (capture.snapshot) {
            EXPECT_EQ(capture.snapshot->account_key, u"42");
            EXPECT_EQ(capture.snapshot->account_cookie_header, u"Z=zz; T=tt");
            EXPECT_EQ(capture.snapshot->account_first_cookie, u"zz");
            EXPECT_EQ(capture.snapshot->account_second_cookie, u"tt");
            // Signed in, with no switch stored: the account's cloud hotwords are on.
            EXPECT_TRUE(capture.snapshot->cloud_hotwords_enabled);
        } else {
            // A failed capture still moves the generation on, so someone who compares generations
            // notices it.
            EXPECT_GT(preparation->generation(), before);
        }
    }
}

// Three catalogs of different sizes show which one was taken: the user's gives 2 skills, the one
// beside the executable 3, and the built-in one 21. A user catalog that is too large or unreadable
// is passed over without an error, and the one beside the executable is used.
TEST_F(PreparationSnapshot, CatalogChoice) {
    const std::string shipped = small_catalog();
    const std::string user = nlohmann::json::parse(shipped).dump(2);
    struct Case {
        const char* name;
        std::string user_catalog;  // empty: none
        std::size_t want_skills;
    };
    // JSON allows spaces after the value, so the padding changes the size and not the meaning.
    // With 1048576 bytes in total the catalog is still read; with 1048577 it is skipped.
    const Case cases[] = {
        {"user catalog of exactly 1 MiB", user + std::string(1048576 - user.size(), ' '), 2},
        {"user catalog of 1 MiB + 1 skipped", user + std::string(1048577 - user.size(), ' '), 3},
        {"invalid user catalog skipped", "{", 3},
        {"no user catalog", "", 3},
    };
    // The shipped one differs from the user's: it has the second item as well.
    nlohmann::json shipped_three = nlohmann::json::parse(A::builtin_speech_skill_catalog());
    shipped_three["items"] =
        nlohmann::json::array({shipped_three["items"][0], shipped_three["items"][1]});
    write_file(executable / "Tesselink" / "config" / "speech_skills.json", shipped_three.dump());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // The next case may want no user catalog, so the one from the case before has to go.
        fs::remove(config / "speech_skills.json", ignored);
        if (!c.user_catalog.empty()) write_file(config / "speech_skills.json", c.user_catalog);
        auto preparation = make();
        const NativePreparationCapture capture = preparation->capture();
        ASSERT_EQ(capture.error, "");
        EXPECT_EQ(capture.snapshot->catalog.size(), c.want_skills);
    }
}

// Checks which preferences are accepted and which refuse the whole capture. For the refused cases
// the group count and the allowed list are placeholders, since the loop goes on to the next case
// when there is no snapshot.
TEST_F(PreparationSnapshot, PreferenceRules) {
    struct Case {
        const char* name;
        std::string preferences;
        std::string error;
        std::size_t groups;
        std::vector<std::u16string> allowed;
    };
    // After the C++ escapes the line in the file is Groups\builtin-ai="{\"enabled\": true}": a
    // quoted INI value that holds JSON. It names a built-in group, so it changes that group and
    // adds none.
    const std::string enable_ai =
        "[SpeechHotwords]\nGroups\\builtin-ai=\"{\\\"enabled\\\": true}\"\n";
    // The two built-in groups are present in each accepted case, so a group of the user's own
    // makes three. A value without a comma still gives a list, with one entry, and the space after
    // a comma is dropped. The last case has 524288 letters plus 7 other bytes, so 524295 in total,
    // which is over the limit of 524288.
    const Case cases[] = {
        {"built-in group key read once", enable_ai, "", 2, {}},
        {"user group beside",
         enable_ai + "Groups\\mine=\"{\\\"id\\\": \\\"mine\\\", \\\"name\\\": \\\"M\\\", "
                     "\\\"words\\\": [\\\"a\\\"]}\"\n",
         "",
         3,
         {}},
        {"one-text allowed list", "[SpeechSkills]\nAllowedApplications=code\n", "", 2, {u"code"}},
        {"allowed list",
         "[SpeechSkills]\nAllowedApplications=code, mail\n",
         "",
         2,
         {u"code", u"mail"}},
        {"unreadable allowed list",
         "[SpeechSkills]\nAllowedApplications=@Variant(\\0\\0)\n",
         "unsupported-preference",
         0,
         {}},
        {"unreadable master switch",
         "[SpeechSkills]\nMasterEnabled=@Variant(\\0\\0)\n",
         "unsupported-preference",
         0,
         {}},
        {"group id not UTF-8",
         "[SpeechHotwords]\nGroups\\\xFF=1\n",
         "configuration-invalid",
         0,
         {}},
        {"preferences over 512 KiB",
         "[G]\nx=" + std::string(524288, 'x') + "\n",
         "configuration-unavailable",
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(paths.preferences_file, c.preferences);
        auto preparation = make();
        const NativePreparationCapture capture = preparation->capture();
        EXPECT_EQ(capture.error, c.error);
        if (!capture.snapshot) continue;
        ASSERT_EQ(capture.snapshot->hotword_groups.size(), c.groups);
        EXPECT_EQ(capture.snapshot->allowed_applications, c.allowed);
        // The setting for builtin-ai switches on the second group, while the first keeps its
        // default of being off.
        if (c.preferences == enable_ai) {
            EXPECT_FALSE(capture.snapshot->hotword_groups[0].enabled);
            EXPECT_TRUE(capture.snapshot->hotword_groups[1].enabled);
        }
    }
}

// No refresh() is called between the write and the check, so current() has to find the change by
// itself.
TEST_F(PreparationSnapshot, TouchingASourceRetiresTheSnapshot) {
    write_file(paths.preferences_file, "[Speech]\nLanguage=0\n");
    write_file(config / "account_hotwords.ini", "");
    // The first two files exist before the capture and are rewritten; the other two are missing at
    // first, so their creation has to count as a change. For the last one even the directory is
    // new.
    const fs::path sources[] = {paths.preferences_file, config / "account_hotwords.ini",
                                config / "speech_skills.json",
                                executable / "data" / "rsa_public_key.pem"};
    for (const fs::path& source : sources) {
        SCOPED_TRACE(source.filename().string());
        auto preparation = make();
        const NativePreparationCapture capture = preparation->capture();
        ASSERT_NE(capture.snapshot, nullptr);
        ASSERT_TRUE(preparation->current(capture.snapshot));
        const std::uint64_t before = preparation->generation();
        // For the preferences the new text is as long as the old one, so a comparison of file
        // sizes alone would miss the change in the first round.
        write_file(source, "[Speech]\nLanguage=1\n");
        EXPECT_FALSE(preparation->current(capture.snapshot));
        EXPECT_GT(preparation->generation(), before);
        // The next capture is current again.
        const NativePreparationCapture next = preparation->capture();
        ASSERT_NE(next.snapshot, nullptr);
        EXPECT_TRUE(preparation->current(next.snapshot));
        // A new capture does not bring the old snapshot back: once retired, it stays retired.
        EXPECT_FALSE(preparation->current(capture.snapshot));
    }
}

// Waits until the watch descriptor is readable: the event itself, not a time.
bool watch_readable(const NativeSessionPreparation& preparation) {
    // The limit of ten seconds turns a missing event into a failed test instead of a hang. poll
    // gives 0 on a timeout and -1 on an error, and both count as not readable.
    pollfd descriptor{preparation.watch_descriptor(), POLLIN, 0};
    return ::poll(&descriptor, 1, 10000) == 1;
}

// A changed preference moves the generation alone; another account, or none, moves the account
// epoch as well.
TEST_F(PreparationSnapshot, RefreshFollowsTheWatch) {
    write_file(account_file(), kAccount, 0600);
    struct Case {
        const char* name;
        std::function<void()> change;
        bool epoch_moves;
    };
    const Case cases[] = {
        {"preferences rewritten",
         [&] { write_file(paths.preferences_file, "[Speech]\nLanguage=1\n"); }, false},
        {"account replaced",
         [&] {
             write_file(config / "account.new", kOtherAccount, 0600);
             fs::rename(config / "account.new", account_file());
         },
         true},
        {"account removed", [&] { fs::remove(account_file()); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases replace or remove the account, so it is put back before the instance is
        // built and begins to watch.
        write_file(account_file(), kAccount, 0600);
        auto preparation = make();
        const NativePreparationCapture capture = preparation->capture();
        ASSERT_NE(capture.snapshot, nullptr);
        const std::uint64_t generation = preparation->generation();
        const std::uint64_t epoch = preparation->account_epoch();
        // One change can cause several events, for instance truncating, writing and setting the
        // mode. They have happened by the time this returns, so a single refresh() has to take in
        // the whole burst; otherwise the second one below would report a change.
        c.change();
        ASSERT_TRUE(watch_readable(*preparation));
        EXPECT_TRUE(preparation->refresh().changed);
        EXPECT_GT(preparation->generation(), generation);
        EXPECT_EQ(preparation->account_epoch() > epoch, c.epoch_moves);
        EXPECT_FALSE(preparation->current(capture.snapshot));
        // Nothing further happened: a second refresh reports nothing and moves nothing.
        const std::uint64_t settled = preparation->generation();
        EXPECT_FALSE(preparation->refresh().changed);
        EXPECT_EQ(preparation->generation(), settled);
    }
}

// Here a second capture() notices the new account without a refresh() in between.
TEST_F(PreparationSnapshot, ChangedAccountRaisesTheEpoch) {
    write_file(account_file(), kAccount, 0600);
    auto preparation = make();
    const NativePreparationCapture first = preparation->capture();
    ASSERT_NE(first.snapshot, nullptr);
    EXPECT_TRUE(first.snapshot->key.ends_with(u":1"));
    write_file(account_file(), kOtherAccount, 0600);
    const NativePreparationCapture second = preparation->capture();
    ASSERT_NE(second.snapshot, nullptr);
    EXPECT_EQ(second.snapshot->account_key, u"43");
    // The exact number of steps is left open, since a rewrite in place can be noticed more than
    // once. The snapshot has to agree with the instance, whatever the value is.
    EXPECT_GE(second.snapshot->account_epoch, 2u);
    EXPECT_EQ(second.snapshot->account_epoch, preparation->account_epoch());
    // Picks the digit for the epoch out of the string, so 2 gives "2" and the key must end in
    // ":2". This works for epochs up to 9.
    EXPECT_TRUE(second.snapshot->key.ends_with(
        u":" + std::u16string(u"0123456789").substr(second.snapshot->account_epoch, 1)));
    // The first 44 characters are the prefix (11), the identity (32) and the colon. They belong to
    // the instance and stay the same; the part after them follows the account.
    EXPECT_EQ(first.snapshot->key.substr(0, 44), second.snapshot->key.substr(0, 44));
    EXPECT_FALSE(preparation->current(first.snapshot));
    EXPECT_TRUE(preparation->current(second.snapshot));
}

// The hook rewrites the preferences while the catalog is being read, so the sources no longer
// match by the end of the attempt. It does so in both attempts, and the capture gives up.
TEST_F(PreparationSnapshot, SourcesChangingDuringBothAttemptsFailTheCapture) {
    // This is no valid catalog, but that is no error: it is skipped, as the calm capture at the
    // end shows. It is there so that the hook has a file to be called for.
    write_file(config / "speech_skills.json", "{\"not\": \"a catalog\"}");
    int catalog_reads = 0;
    bool rewrite = true;
    int round = 0;
    NativeSessionPreparation::Ports ports;
    // The hook is called for other files too, so it filters by path. The file is short enough for
    // one call per read, which makes catalog_reads the number of attempts. The counters are
    // declared before the instance and so outlive the hook that refers to them.
    ports.between_chunks = [&](const fs::path& path) {
        if (path != config / "speech_skills.json") return;
        ++catalog_reads;
        if (rewrite)
            write_file(paths.preferences_file,
                       "[Speech]\nLanguage=" + std::to_string(++round) + "\n");
    };
    auto preparation = make(std::move(ports));
    const NativePreparationCapture failed = preparation->capture();
    EXPECT_EQ(failed.error, "sources-changed-during-capture");
    EXPECT_EQ(failed.snapshot, nullptr);
    EXPECT_EQ(catalog_reads, 2);

    // The hook refers to this variable, so it stops rewriting from here on although it was already
    // handed over. One more read, three in total, then shows that a quiet capture needs a single
    // attempt.
    rewrite = false;
    const NativePreparationCapture calm = preparation->capture();
    EXPECT_EQ(calm.error, "");
    EXPECT_EQ(catalog_reads, 3);
}

TEST_F(PreparationSnapshot, ChangeDuringOneAttemptIsRetriedOnce) {
    write_file(config / "speech_skills.json", "{}");
    int catalog_reads = 0;
    NativeSessionPreparation::Ports ports;
    ports.between_chunks = [&](const fs::path& path) {
        if (path != config / "speech_skills.json") return;
        // Only the first read causes a change, so the second attempt finds quiet sources. The
        // preferences file does not exist before this, and the language index 2 below proves that
        // the snapshot comes from the second attempt.
        if (++catalog_reads == 1) write_file(paths.preferences_file, "[Speech]\nLanguage=2\n");
    };
    auto preparation = make(std::move(ports));
    const NativePreparationCapture capture = preparation->capture();
    ASSERT_EQ(capture.error, "");
    EXPECT_EQ(catalog_reads, 2);
    EXPECT_EQ(capture.snapshot->preferences.language_index, 2);
    EXPECT_TRUE(preparation->current(capture.snapshot));
}

// The limit counts snapshots that someone still holds, not captures made. With 16 held the next
// capture is refused; releasing one leaves 15 and makes room again.
TEST_F(PreparationSnapshot, SixteenLiveSnapshotsAtMost) {
    auto preparation = make();
    std::vector<std::shared_ptr<const NativePreparationSnapshot>> held;
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        const NativePreparationCapture capture = preparation->capture();
        ASSERT_EQ(capture.error, "");
        // The local capture ends with each round, so from then on the vector holds the test's only
        // reference, and erasing an entry really releases that snapshot.
        held.push_back(capture.snapshot);
    }
    const NativePreparationCapture refused = preparation->capture();
    EXPECT_EQ(refused.error, "snapshot-limit");
    EXPECT_EQ(refused.snapshot, nullptr);
    held.erase(held.begin());
    const NativePreparationCapture again = preparation->capture();
    EXPECT_EQ(again.error, "");
    EXPECT_TRUE(preparation->current(again.snapshot));
}

// The order is the preference, then a usable default model, then the folder beside the executable,
// then none. The preferred folder is taken even though it does not exist.
TEST_F(PreparationSnapshot, ModelFolderChoice) {
    const fs::path shipped = executable / "models" / "asr";
    const fs::path folder = paths.default_model_directory;
    struct Case {
        const char* name;
        std::string preferences;
        bool default_usable;
        bool shipped_present;
        fs::path want;
    };
    const Case cases[] = {
        {"nothing", "", false, false, {}},
        {"beside the executable", "", false, true, shipped},
        {"the default model first", "", true, true, folder},
        {"the preference wins, unchecked", "[Speech]\nOfflineModelDirectory=/nowhere/模型\n", true,
         true, "/nowhere/模型"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Both folders are cleared, because a model left over from an earlier case would win over
        // the choice this case expects.
        fs::remove_all(folder, ignored);
        fs::remove_all(shipped, ignored);
        write_file(paths.preferences_file, c.preferences);
        if (c.default_usable) {
            write_file(folder / "model.onnx", "m");
            write_file(folder / "tokens.txt", "t");
            write_file(
                folder / "config.json",
                R"({"stream": false, "model": "model.onnx", "tokens": "tokens.txt", "languages": ["zh"]})");
        } else {
            // The default folder and its configuration exist here too, but an empty object names
            // no model, so the folder must not be chosen.
            write_file(folder / "config.json", "{}");
        }
        // Beside the executable an empty config.json is enough; unlike the default model, this
        // folder needs no readable configuration to be chosen.
        if (c.shipped_present) write_file(shipped / "config.json", "");
        auto preparation = make();
        const NativePreparationCapture capture = preparation->capture();
        ASSERT_EQ(capture.error, "");
        EXPECT_EQ(capture.snapshot->model_folder, c.want);
    }
}

// Covers three sources that the account's hotwords depend on: the account's switch, the service
// configuration and the cached reply. Trouble with the last two just leaves the defaults, while
// unreadable account settings refuse the capture.
TEST_F(PreparationSnapshot, AccountHotwordsServiceConfigurationAndCloudCache) {
    write_file(account_file(), kAccount, 0600);
    const std::string public_key = "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n";
    write_file(executable / "data" / "rsa_public_key.pem", public_key);
    // The name is derived from the service address, the application name and the public key. The
    // host has to match the one set in SetUp and the key the file written above, or the instance
    // would look for another cache file and find no entries.
    const std::string cache_name =
        A::preparation_key(u"https://asr.example.test/v1/asrsdk/hotwords", u"tesselink_input",
                           public_key, [](std::string_view b) { return sha256_hex(b); }) +
        ".json";
    // The switch is stored in a section derived from the application name and the account's zid,
    // so accounts on the same machine have separate switches.
    const std::string section = A::preparation_key(
        u"tesselink_input", u"42", [](std::string_view b) { return sha256_hex(b); });
    const std::string reply =
        R"({"catalog": {"err_code": 0, "data": [{"appName": "Code", "type": "t", "hotwords": ["甲", "乙"]}]}})";

    struct Case {
        const char* name;
        std::string account_hotwords;
        std::string service_configuration;  // empty: not configured
        std::string cache;                  // empty: no cache file
        std::string error;
        bool cloud_enabled;
        bool session_allowed;
        std::size_t entries;
    };
    // The switch and the cached words are independent: switched off, the snapshot still carries
    // the one cached entry. A switch in some other section has no effect. Session hotwords need a
    // JSON true; the string "true" does not count.
    const Case cases[] = {
        {"defaults", "", "", reply, "", true, false, 1},
        {"switched off", "[" + section + "]\nenabled=false\n", "", reply, "", false, false, 1},
        {"another account's switch", "[" + std::string(64, 'a') + "]\nenabled=false\n", "", "", "",
         true, false, 0},
        {"session hotwords allowed", "", R"({"allow_session_hotwords": true})", reply, "", true,
         true, 1},
        {"allowed as a string", "", R"({"allow_session_hotwords": "true"})", "", "", true, false,
         0},
        {"configuration not JSON", "", "allow", "", "", true, false, 0},
        {"cache without catalog", "", "", R"({"data": []})", "", true, false, 0},
        {"cache with a failed reply", "", "", R"({"catalog": {"err_code": 3}})", "", true, false,
         0},
        {"cache not JSON", "", "", "[", "", true, false, 0},
        {"settings not UTF-8", "[a]\nb=\xFF\n", "", "", "account-preferences-invalid", false, false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(config / "account_hotwords.ini", c.account_hotwords);
        std::error_code ignored;
        // Several cases expect no cached reply, so the file from the case before is removed first.
        fs::remove(paths.hotword_cache_directory / cache_name, ignored);
        if (!c.cache.empty()) write_file(paths.hotword_cache_directory / cache_name, c.cache);
        // The change goes into a copy, so a service configuration set for one case does not reach
        // the next. make() would use the fixture's own paths, which is why the instance is built
        // directly.
        NativePreparationPaths with = paths;
        if (!c.service_configuration.empty()) {
            with.service_configuration = root / "service.json";
            write_file(with.service_configuration, c.service_configuration);
        }
        NativeSessionPreparation preparation(with, &metadata);
        const NativePreparationCapture capture = preparation.capture();
        EXPECT_EQ(capture.error, c.error);
        if (!capture.snapshot) continue;
        EXPECT_EQ(capture.snapshot->cloud_hotwords_enabled, c.cloud_enabled);
        EXPECT_EQ(capture.snapshot->session_hotwords_allowed, c.session_allowed);
        ASSERT_EQ(capture.snapshot->cloud_hotwords.size(), c.entries);
        if (c.entries == 1) {
            EXPECT_EQ(capture.snapshot->cloud_hotwords[0].appName, u"Code");
            EXPECT_EQ(capture.snapshot->cloud_hotwords[0].hotwords,
                      (std::vector<std::u16string>{u"甲", u"乙"}));
        }
    }
}

// The version and the name must not be empty, and the device text must be a JSON object: an array
// is valid JSON but is refused. The error comes from capture(), not from the construction.
TEST_F(PreparationSnapshot, ClientMetadataIsChecked) {
    struct Case {
        const char* name;
        A::SpeechClientMetadata texts;
        std::string error;
    };
    const Case cases[] = {
        {"complete", {"1", "app", "{}"}, ""},
        {"no version", {"", "app", "{}"}, "client-metadata-unavailable"},
        {"no name", {"1", "", "{}"}, "client-metadata-unavailable"},
        {"device an array", {"1", "app", "[]"}, "client-metadata-unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        metadata.texts = c.texts;
        EXPECT_EQ(make()->capture().error, c.error);
    }
}

TEST_F(PreparationSnapshot, ConstructionChecksPathsAndIdentity) {
    struct Case {
        const char* name;
        NativePreparationPaths paths;
        std::string message;
    };
    // Returns a copy of the fixture's paths with one member replaced; the index follows the order
    // of the list below, from 0 for the preferences to 4 for the service configuration.
    auto with = [&](int index, fs::path value) {
        NativePreparationPaths changed = paths;
        fs::path* members[] = {&changed.preferences_file, &changed.executable_directory,
                               &changed.hotword_cache_directory, &changed.default_model_directory,
                               &changed.service_configuration};
        *members[index] = std::move(value);
        return changed;
    };
    const Case cases[] = {
        {"relative preferences", with(0, "config.ini"),
         "absolute native preparation paths required"},
        {"relative executable", with(1, "bin"), "absolute native preparation paths required"},
        {"empty cache", with(2, ""), "absolute native preparation paths required"},
        {"NUL in the cache", with(2, std::string("/tmp/a\0b", 8)),
         "absolute native preparation paths required"},
        {"relative default model is fine", with(3, "models"), ""},
        {"relative service configuration", with(4, "service.json"),
         "absolute service configuration required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            NativeSessionPreparation preparation(c.paths, &metadata);
            // Reached when nothing was thrown, so a case that expects a message fails here. In the
            // other direction, an unexpected exception fails below, where its text is compared
            // with the empty message.
            EXPECT_EQ(c.message, "");
            EXPECT_EQ(preparation.capture().error, "");
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }

    struct RandomCase {
        const char* name;
        std::vector<long> answers;  // per call: bytes given, or -1 with EINTR (-4) or EIO (-5)
        bool made;
    };
    // The identity needs 16 bytes. In the second case 5 bytes, an interruption and 11 more make up
    // the 16, so an interrupted call is repeated. A call that gives nothing ends the attempt, and
    // so does an error other than EINTR.
    const RandomCase random_cases[] = {
        {"in one call", {16}, true},
        {"short reads and EINTR", {5, -4, 0 + 11}, true},
        {"nothing read", {3, 0}, false},
        {"an error", {-5}, false},
    };
    for (const RandomCase& c : random_cases) {
        SCOPED_TRACE(c.name);
        std::size_t call = 0;
        NativeSessionPreparation::Ports ports;
        ports.random_bytes = [&](void* buffer, std::size_t size) -> long {
            // Once the answers run out the hook gives 0, so asking too often ends as a failure
            // instead of reading past the vector.
            const long answer = call < c.answers.size() ? c.answers[call++] : 0;
            if (answer == -4 || answer == -5) {
                errno = answer == -4 ? EINTR : EIO;
                return -1;
            }
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(answer), size);
            std::memset(buffer, 0xAB, n);
            return static_cast<long>(n);
        };
        try {
            // The identity is read during construction, so a failure throws here and not in
            // capture(). When 16 bytes of 0xAB were read, the key contains "ab" 16 times.
            auto preparation = make(std::move(ports));
            EXPECT_TRUE(c.made);
            const NativePreparationCapture capture = preparation->capture();
            ASSERT_NE(capture.snapshot, nullptr);
            EXPECT_EQ(capture.snapshot->key, u"native-asr:abababababababababababababababab:1");
        } catch (const Error& error) {
            EXPECT_FALSE(c.made);
            EXPECT_EQ(error.code, "identity-unavailable");
        }
    }
}

// The thread that builds the instance owns it. Four calls from another thread are refused with a
// logic_error, while generation() and watch_descriptor() may be used from there.
TEST_F(PreparationSnapshot, OnlyTheOwnerThreadMayUseIt) {
    auto preparation = make();
    const NativePreparationCapture capture = preparation->capture();
    ASSERT_NE(capture.snapshot, nullptr);
    std::vector<std::string> refused;
    std::uint64_t generation = 0;
    int descriptor = -1;
    std::thread other([&] {
        // The exception is caught inside the thread, because one that leaves a thread's function
        // ends the program. A call that is not refused adds no entry, so the comparison of the
        // lists fails.
        auto attempt = [&](const char* name, auto&& call) {
            try {
                call();
            } catch (const std::logic_error& error) {
                refused.push_back(std::string(name) + ": " + error.what());
            }
        };
        attempt("capture", [&] { (void)preparation->capture(); });
        attempt("current", [&] { (void)preparation->current(capture.snapshot); });
        attempt("refresh", [&] { (void)preparation->refresh(); });
        attempt("account_epoch", [&] { (void)preparation->account_epoch(); });
        generation = preparation->generation();
        descriptor = preparation->watch_descriptor();
    });
    // The results are read after the join, so the two threads do not touch them at the same time.
    other.join();
    EXPECT_EQ(refused, (std::vector<std::string>{
                           "capture: preparation I/O executor mismatch",
                           "current: preparation I/O executor mismatch",
                           "refresh: preparation I/O executor mismatch",
                           "account_epoch: preparation I/O executor mismatch",
                       }));
    EXPECT_EQ(generation, preparation->generation());
    EXPECT_EQ(descriptor, preparation->watch_descriptor());
    // The refused calls changed nothing: the owner can go on, and its snapshot is still current.
    EXPECT_TRUE(preparation->current(capture.snapshot));
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
