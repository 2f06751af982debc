/*
 * Checks how a pair of dictionary files is published into a store and how readers find it again,
 * along with the store's schedule, client identity and fallback to the installed files. The
 * Publisher fixture writes source files in one temporary directory and publishes them into
 * another. A publication builds the generation under staging, makes it final under
 * artifacts/core_common, and last of all names it in snapshots/desired.json, keeping the selection
 * it replaces as desired.previous.json. The tests break this sequence at different points and
 * check which files remain and which selection is in force.
 */
#include "dictionary/dictionary_publisher.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "dictionary/dictionary_store.h"
#include "dictionary/tests/dictionary_test_files.h"
#include "dictionary/utc_text.h"

namespace {

using namespace Tesselink::Linux::DictionaryStorage;
using namespace DictionaryTest;

// The stop flag for readers. It stays false, so a reader that finds nothing did so because of the
// files and not because it was stopped.
const std::atomic<bool> kRunning{false};

bool always() {
    return true;
}
// Runs the commit step at once in the calling thread and passes its result back, so a failed
// commit shows up as a failed publication.
bool run_directly(const std::function<bool()>& commit) {
    return commit();
}

// Each test gets two new temporary directories. Sources stay apart from the store, so checks on
// what the store contains never see them.
class Publisher : public ::testing::Test {
protected:
    // Source files outside the store, described as a publisher would.
    Generation sources(const std::string& id, const std::string& tag) {
        // The id also names the source files, so different ids can be prepared side by side. The
        // tag goes into the bytes and gives each generation its own hashes.
        Generation g;
        g.generation = id;
        g.primary = describe(sources_dir.path() / (id + ".core"), dictionary_bytes("core " + tag));
        g.companion = describe(sources_dir.path() / (id + ".com"), dictionary_bytes("com " + tag));
        // Only the companion gets an origin, which lets the first test check that the field
        // survives publishing and reading.
        g.companion.origin = FileOrigin::online;
        return g;
    }

    // Hash and size are taken from the same bytes that were written, so the description matches
    // the file until a test alters one of them.
    static GenerationFile describe(const fs::path& path, const std::string& bytes) {
        write_file(path, bytes);
        GenerationFile file;
        file.file = path;
        file.version = u"7";
        file.show_version = u"7.0";
        file.md5 = md5_of(bytes);
        file.byte_count = static_cast<std::int64_t>(bytes.size());
        return file;
    }

    // With no sync function given an empty one is passed, and publishing works without it. Tests
    // that need a failing sync supply their own.
    [[nodiscard]] bool publish(const Generation& g, const KeepGoing& keep_going = always,
                               const SyncDirectory& sync = {}) {
        return publish_generation(root.path(), g, keep_going, run_directly, sync);
    }

    [[nodiscard]] std::string desired() const {
        return read_file(root.path() / "snapshots/desired.json");
    }
    // Looks at the entry itself and doesn't follow links, so a link with no target would count as
    // present too.
    [[nodiscard]] bool exists(const std::string& relative) const {
        return fs::exists(fs::symlink_status(root.path() / relative));
    }

    TempRoot sources_dir;
    TempRoot root;
};

TEST_F(Publisher, PublishesAGenerationThatReadersAccept) {
    const Generation g = sources("gen-1", "one");
    ASSERT_TRUE(publish(g));
    const auto read = desired_generation(root.path(), &kRunning);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->generation, "gen-1");
    EXPECT_EQ(read->primary.md5, g.primary.md5);
    EXPECT_EQ(read->companion.origin, FileOrigin::online);
    EXPECT_EQ(read->primary.version, u"7");
    EXPECT_FALSE(exists("snapshots/desired.previous.json"));
    EXPECT_FALSE(exists("staging/gen-1.part-native"));

    // Kept before the second publication, because desired.previous.json must then hold exactly
    // these bytes.
    const std::string first = desired();
    ASSERT_TRUE(publish(sources("gen-2", "two")));
    EXPECT_EQ(read_file(root.path() / "snapshots/desired.previous.json"), first);
    EXPECT_EQ(desired_generation(root.path(), &kRunning)->generation, "gen-2");
}

// A refused publication returns false and leaves no selection, no final directory and no staging
// directory, so the same id can be used again; the loop depends on this, since each case reuses
// gen-1.
TEST_F(Publisher, RefusesBadInputAndCreatesNothing) {
    const Generation good = sources("gen-1", "one");
    struct Case {
        const char* name;
        std::function<void(Generation&)> spoil;
    };
    // Each function spoils one field of a good description. In the last case byte_count is lowered
    // by one, so the copy finds one byte more than announced.
    const Case cases[] = {
        {"baseline id", [](Generation& g) { g.generation = "baseline"; }},
        {"id with a slash", [](Generation& g) { g.generation = "a/b"; }},
        {"md5 upper case", [](Generation& g) { g.primary.md5[0] = 'A'; }},
        {"wrong md5", [](Generation& g) { g.companion.md5 = std::string(32, '0'); }},
        {"empty version", [](Generation& g) { g.primary.version.clear(); }},
        // Readers refuse these, so publishing them would report a success
        // that no consumer ever sees.
        {"version of spaces", [](Generation& g) { g.primary.version = u"   "; }},
        {"version of ideographic spaces", [](Generation& g) { g.companion.version = u"\u3000"; }},
        {"byte_count 0", [](Generation& g) { g.primary.byte_count = 0; }},
        {"byte_count over 64 MiB",
         [](Generation& g) { g.primary.byte_count = kMaxDictionaryFileBytes + 1; }},
        {"source one byte longer than byte_count",
         [](Generation& g) { g.primary.byte_count -= 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Generation g = good;
        c.spoil(g);
        EXPECT_FALSE(publish(g));
        EXPECT_FALSE(exists("snapshots/desired.json"));
        EXPECT_FALSE(exists("artifacts/core_common/gen-1"));
        EXPECT_FALSE(exists("staging/gen-1.part-native"));
    }
    // An empty keep_going or commit function is refused up front, before the artifacts directory
    // is created.
    EXPECT_FALSE(publish_generation(root.path(), good, {}, run_directly));
    EXPECT_FALSE(publish_generation(root.path(), good, always, {}));
    EXPECT_FALSE(exists("artifacts"));

    ASSERT_TRUE(publish(good));
    const std::string selection = desired();
    // A published id can't be published again, even with identical content, and the attempt must
    // leave the current selection untouched.
    EXPECT_FALSE(publish(good)) << "the final directory exists";
    EXPECT_EQ(desired(), selection);
}

TEST_F(Publisher, ACancelStopsAtEveryAskPoint) {
    // Both sources fit one chunk: the publication asks at its start, twice
    // per copy before a read and once after it, after the manifest, and twice
    // in the commit. From the ninth ask on the generation directory is final.
    constexpr int kAsks = 10;
    // The count is 1 at the start, 3 for each of the two copies, 1 after the manifest and 2 in the
    // commit: 1 + 6 + 1 + 2 = 10. Each round refuses at one of them.
    for (int refuse_at = 1; refuse_at <= kAsks; ++refuse_at) {
        SCOPED_TRACE(refuse_at);
        // A new store for each round. In rounds 9 and 10 gen-new stays behind in final form, and
        // publishing the same id there again would fail for that reason alone.
        const TempRoot store;
        const Generation old = sources("gen-old", "old");
        ASSERT_TRUE(publish_generation(store.path(), old, always, run_directly));
        const std::string old_selection = read_file(store.path() / "snapshots/desired.json");
        int asks = 0;
        // Says no exactly once and yes again afterwards, so a publisher that overlooked the
        // refusal would carry on and succeed.
        const auto keep_going = [&] { return ++asks != refuse_at; };
        EXPECT_FALSE(
            publish_generation(store.path(), sources("gen-new", "new"), keep_going, run_directly));
        EXPECT_FALSE(fs::exists(store.path() / "staging/gen-new.part-native"));
        // The commit first makes the directory final and then changes the selection. A cancel
        // between the two leaves a complete generation that nothing points to, and the old
        // selection stays.
        EXPECT_EQ(fs::exists(store.path() / "artifacts/core_common/gen-new"), refuse_at >= 9);
        EXPECT_EQ(read_file(store.path() / "snapshots/desired.json"), old_selection);
    }
    int asks = 0;
    // Never refuses, only counts. Together with the next check it proves that the loop above
    // reached every point where the publisher asks.
    EXPECT_TRUE(publish(sources("gen-3", "three"), [&] { return ++asks > 0; }));
    EXPECT_EQ(asks, kAsks);
}

TEST_F(Publisher, AFailingSyncOfTheSelectionRestoresOrRemovesIt) {
    // Builds a sync function that fails for one directory and succeeds for the others, so the
    // fault hits only the chosen step. The path is captured by copy because the inner function
    // outlives the parameter.
    const auto failing_for = [&](const fs::path& directory) {
        return [directory](const fs::path& p) { return p != directory; };
    };
    const fs::path snapshots = root.path() / "snapshots";
    // Nothing was selected before, so there is nothing to restore and the new selection has to be
    // removed.
    EXPECT_FALSE(publish(sources("gen-1", "one"), always, failing_for(snapshots)));
    EXPECT_FALSE(exists("snapshots/desired.json"));
    EXPECT_FALSE(exists("snapshots/desired.previous.json"));
    EXPECT_TRUE(exists("artifacts/core_common/gen-1")) << "kept, just not selected";

    ASSERT_TRUE(publish(sources("gen-2", "two")));
    const std::string selection = desired();
    // This time gen-2 is selected, and the failed sync must bring back its exact bytes.
    EXPECT_FALSE(publish(sources("gen-3", "three"), always, failing_for(snapshots)));
    EXPECT_EQ(desired(), selection);
}

TEST_F(Publisher, ADamagedCurrentSelectionIsNotRotated) {
    ASSERT_TRUE(publish(sources("gen-1", "one")));
    ASSERT_TRUE(publish(sources("gen-2", "two")));
    const std::string previous = read_file(root.path() / "snapshots/desired.previous.json");
    // Cuts a file of the selected generation down to two bytes, so desired.json now names
    // something readers can't use. Rotating it would overwrite the record of gen-1, the last good
    // selection, so desired.previous.json has to stay as it was.
    fs::resize_file(root.path() / "artifacts/core_common/gen-2/pycore.lexon", 2);
    ASSERT_TRUE(publish(sources("gen-3", "three")));
    EXPECT_EQ(read_file(root.path() / "snapshots/desired.previous.json"), previous);
}

TEST(FileEntryJson, WritesTheFixedForm) {
    GenerationFile entry;
    entry.file = "/somewhere/else.bin";
    entry.version = u"1 \"q\"";
    entry.show_version = u"\u4e2d";
    entry.md5 = std::string(32, 'a');
    entry.byte_count = 1024;
    // The file name comes from the second argument and not from entry.file, so the source path
    // doesn't reach the manifest. Quotes are escaped, other characters are written directly, and
    // origin is left out while it is unset.
    EXPECT_EQ(file_entry_json(entry, "pycom.lexon"),
              "{\"file\":\"pycom.lexon\",\"version\":\"1 \\\"q\\\"\",\"show_version\":\"\u4e2d\","
              "\"md5\":\"" +
                  std::string(32, 'a') + "\",\"byte_count\":1024}");
    entry.origin = FileOrigin::bundled;
    // Once set, origin comes last, so the text before it keeps its form.
    EXPECT_NE(file_entry_json(entry, "x").find(",\"origin\":\"bundled\"}"), std::string::npos);
}

TEST(ScheduleRecord, RoundTripsAndReadsDamageAsEmpty) {
    const TempRoot root;
    // The values are last attempt, last success and failure count, in that order. A missing time
    // is written as an empty string, and 1000 ms appears as one second past the epoch.
    ASSERT_TRUE(write_schedule(root.path(), {std::nullopt, 1000, 0}));
    EXPECT_EQ(read_file(root.path() / "snapshots/schedule.json"),
              "{\"consecutive_failures\":0,\"last_attempt_utc\":\"\",\"last_success_utc\":"
              "\"1970-01-01T00:00:01.000Z\",\"schema_version\":1}");
    Schedule read = read_schedule(root.path());
    EXPECT_FALSE(read.last_attempt);
    EXPECT_EQ(read.last_success, 1000);
    // A negative failure count is refused instead of being written.
    EXPECT_FALSE(write_schedule(root.path(), {1, 1, -1}));
    // A count of 2.5 spoils the whole record: last_success_utc is well formed here and still reads
    // as absent, so a caller never works with half of a damaged schedule.
    write_file(root.path() / "snapshots/schedule.json",
               "{\"schema_version\":1,\"consecutive_failures\":2.5,\"last_success_utc\":"
               "\"1970-01-01T00:00:01Z\"}");
    read = read_schedule(root.path());
    EXPECT_FALSE(read.last_success);
    EXPECT_EQ(read.consecutive_failures, 0);
}

// A good identifier has 32 upper case hexadecimal digits, and white space around it is ignored.
// Anything else, including a missing file, leads to a new one that is stored.
TEST(ClientIdentity, KeepsAGoodIdentifierAndReplacesOthers) {
    const std::string good = "0123456789ABCDEF0123456789ABCDEF";
    struct Case {
        const char* name;
        std::string stored;
        bool kept;
    };
    const Case cases[] = {
        {"exact", good, true},
        {"surrounded by spaces and a line end", "  " + good + "\n", true},
        {"lower case", "0123456789abcdef0123456789abcdef", false},
        {"31 characters", good.substr(1), false},
        {"missing", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempRoot root;
        // An empty stored value means that no file is written at all.
        if (!c.stored.empty()) write_file(root.path() / "client_identity", c.stored);
        const std::string identity = client_identity(root.path());
        ASSERT_EQ(identity.size(), 32u);
        EXPECT_EQ(identity == good, c.kept);
        const std::string on_disk = read_file(root.path() / "client_identity");
        // A good identifier leaves its file untouched, surrounding spaces included. A new one is
        // written without extra characters, so the file equals the returned text.
        EXPECT_EQ(on_disk, c.kept ? c.stored : identity);
        // The second call must return the same value, which for a replaced identifier shows that
        // it was really saved and not made anew each time.
        EXPECT_EQ(client_identity(root.path()), identity);
    }
}

// With nothing published, the installed files form a generation named baseline. The companion is
// looked for in several places, and each case checks which copy is chosen; if no usable one
// exists, the result is empty.
TEST(EffectiveGeneration, FallsBackToTheInstalledFilesInTheirPlaces) {
    const std::string core = dictionary_bytes("installed core");
    const std::string com = dictionary_bytes("installed com");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // relative path, bytes
        bool present;
        const char* companion_under;  // "data" or "resource"
        const char* companion_path;
    };
    // Paths begin with d or r, the first and second directory passed to effective_generation. The
    // copy under d/dict/Engine is chosen if its bytes equal the installed companion or if it is
    // the only one; if the bytes differ, the installed companion is used.
    const Case cases[] = {
        {"resource dict",
         {{"r/dict/pycore.lexon", core}, {"r/dict/pycom.lexon", com}},
         true,
         "r",
         "dict/pycom.lexon"},
        {"Tesselink/dict",
         {{"r/dict/pycore.lexon", core}, {"r/Tesselink/dict/pycom.lexon", com}},
         true,
         "r",
         "Tesselink/dict/pycom.lexon"},
        {"Tesselink/Dict",
         {{"r/dict/pycore.lexon", core}, {"r/Tesselink/Dict/pycom.lexon", com}},
         true,
         "r",
         "Tesselink/Dict/pycom.lexon"},
        {"the engine's copy only",
         {{"r/dict/pycore.lexon", core}, {"d/dict/Engine/pycom.lexon", com}},
         true,
         "d",
         "dict/Engine/pycom.lexon"},
        {"the engine's equal copy wins",
         {{"r/dict/pycore.lexon", core},
          {"r/dict/pycom.lexon", com},
          {"d/dict/Engine/pycom.lexon", com}},
         true,
         "d",
         "dict/Engine/pycom.lexon"},
        {"the engine's different copy loses",
         {{"r/dict/pycore.lexon", core},
          {"r/dict/pycom.lexon", com},
          {"d/dict/Engine/pycom.lexon", dictionary_bytes("other")}},
         true,
         "r",
         "dict/pycom.lexon"},
        {"a companion without the magic",
         {{"r/dict/pycore.lexon", core}, {"r/dict/pycom.lexon", "plain text"}},
         false,
         "",
         ""},
        {"no companion anywhere", {{"r/dict/pycore.lexon", core}}, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempRoot root;
        for (const auto& [path, bytes] : c.files) write_file(root.path() / path, bytes);
        const auto generation =
            effective_generation(root.path() / "d", root.path() / "r", &kRunning);
        // Must stop the test on a mismatch, because the checks below dereference generation.
        ASSERT_EQ(generation.has_value(), c.present);
        if (!c.present) continue;
        EXPECT_EQ(generation->generation, "baseline");
        EXPECT_EQ(generation->primary.file, root.path() / "r/dict/pycore.lexon");
        EXPECT_EQ(generation->primary.md5, md5_of(core));
        EXPECT_EQ(generation->companion.file, root.path() / c.companion_under / c.companion_path);
        EXPECT_EQ(generation->companion.origin, FileOrigin::bundled);
    }
    const TempRoot root;
    write_file(root.path() / "r/dict/pycore.lexon", core);
    write_file(root.path() / "r/dict/pycom.lexon", com);
    // Nothing has been published under d, so this answer also has to come from the installed
    // files.
    const auto version = effective_core_version(root.path() / "d", root.path() / "r", &kRunning);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->kind, 3);
    EXPECT_EQ(version->version, u"0");
}

}  // namespace

// The host sweeps its own temporaries at start; a publication running beside a
// starting host must not lose its in-flight files to that sweep.
TEST_F(Publisher, WritesItsTemporariesUnderAPatternOfItsOwn) {
    // Creates the snapshots directory, which must exist before inotify can watch it. It also
    // leaves a selection behind for the second publication to rotate.
    ASSERT_TRUE(publish(sources("gen-1", "one")));
    // Non-blocking, so the read loop below ends when the queue is empty instead of waiting for
    // further events.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Only creations are watched. Renaming a finished file into place is reported as a move, so
    // just the temporaries show up, one for each of the two records.
    ASSERT_GE(::inotify_add_watch(watch, (root.path() / "snapshots").c_str(), IN_CREATE), 0);
    ASSERT_TRUE(publish(sources("gen-2", "two")));
    std::vector<std::string> created;
    // Aligned because its bytes are read as inotify_event objects.
    alignas(inotify_event) char buffer[16384];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0) created.emplace_back(event->name);
            // Events vary in length: the name follows the structure and takes len bytes, padding
            // included. Advancing by the structure size alone would land inside the name.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    ASSERT_EQ(created.size(), 2u) << "the previous selection and the new one";
    for (const std::string& name : created) {
        SCOPED_TRACE(name);
        EXPECT_NE(name.find(kPublisherTemporaryInfix), std::string::npos);
        // The .native- pattern belongs to other temporaries of the store, so a sweep that goes by
        // it must not match these names.
        EXPECT_EQ(name.find(".native-"), std::string::npos);
    }
}
