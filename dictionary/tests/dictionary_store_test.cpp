/*
 * Checks how dictionary generations are read from disk, how a consumer's records are written and
 * released, and which ids are accepted. The reading tests write a complete generation into a
 * temporary root, publish the selection that names its manifest and the manifest's digest, and
 * read the result back. Damage goes in either before writing, where the digests still match the
 * edited text, or after it, where file and record disagree.
 */
#include "dictionary/dictionary_store.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "dictionary/legacy_companion_digests.h"
#include "dictionary/tests/dictionary_test_files.h"

namespace {

using namespace Tesselink::Linux::DictionaryStorage;
using namespace DictionaryTest;

const std::atomic<bool> kRunning{false};

// Falls back to the current directory when TESSELINK_BUILD_DIR is unset. A missing file gives an
// empty string and no error, so the caller has to check for that.
std::string built_companion() {
    const char* build = std::getenv("TESSELINK_BUILD_DIR");
    return read_file(fs::path(build ? build : ".") / "dict/pycom.lexon");
}

// change_text edits the generation before its digests are computed. change_files works on the
// written files and returns the selection to publish, which may then contradict them. An empty
// function is skipped.
struct GenerationCase {
    const char* name;
    std::function<void(GenerationText&)> change_text;
    std::function<std::string(const fs::path& root, std::string selection)> change_files;
    bool present;
};

TEST(ReadGeneration, AcceptsOnlyWhatTheManifestAndItsFilesProve) {
    // Captures by value because the returned function runs later, from the table. The digest stays
    // right, so the count or version is what gets refused. The default primary has 11 bytes (4
    // magic, 7 of text), so the quoted 11 fails on its type alone.
    const auto entry = [](const std::string& count, const std::string& version = "\"1.0\"") {
        return [count, version](GenerationText& g) {
            g.primary_entry = entry_json("pycore.lexon", g.primary, version, count);
        };
    };
    const GenerationCase cases[] = {
        {"as written", {}, {}, true},
        {"published with -00:00",
         [](GenerationText& g) { g.published = "2026-01-02T03:04:05-00:00"; },
         {},
         true},
        {"published with a one-digit fraction",
         [](GenerationText& g) { g.published = "2026-01-02T03:04:05.6Z"; },
         {},
         true},
        {"published at +08:00",
         [](GenerationText& g) { g.published = "2026-01-02T03:04:05+08:00"; },
         {},
         false},
        {"byte_count 1.5", entry("1.5"), {}, false},
        {"byte_count 0", entry("0"), {}, false},
        {"byte_count -1", entry("-1"), {}, false},
        {"byte_count 67108865", entry("67108865"), {}, false},
        {"byte_count as a string", entry("\"11\""), {}, false},
        {"byte_count 100.0 for 100 bytes",
         [](GenerationText& g) {
             // 4 magic bytes and 96 of text make 100, so 100.0 equals the real size. The entry is
             // built after primary is replaced because it carries the digest of those bytes.
             g.primary = dictionary_bytes(std::string(96, 'p'));
             g.primary_entry = entry_json("pycore.lexon", g.primary, "\"1\"", "100.0");
         },
         {},
         true},
        {"version of spaces", entry("", "\"   \""), {}, false},
        {"version of ideographic spaces", entry("", "\"\\u3000\\u3000\""), {}, false},
        {"empty version", entry("", "\"\""), {}, false},
        {"version not a string", entry("", "1"), {}, false},
        {"another file name",
         [](GenerationText& g) { g.primary_entry = entry_json("pycom.lexon", g.primary); },
         {},
         false},
        {"another generation's manifest",
         {},
         [](const fs::path& root, std::string selection) {
             GenerationText other;
             other.id = "gen-2";
             (void)write_generation(root, other);
             // gen-2 is complete on disk, but the selection still names gen-1 and carries the
             // digest of its manifest. 18 is the length of core_common/gen-1/.
             const auto at = selection.find("core_common/gen-1/");
             return selection.replace(at, 18, "core_common/gen-2/");
         },
         false},
        {"a manifest path that climbs out",
         {},
         [](const fs::path&, std::string selection) {
             const auto at = selection.find("artifacts/");
             return selection.replace(at, 10, "../artifacts/");
         },
         false},
        {"one manifest byte changed",
         {},
         [](const fs::path& root, std::string selection) {
             // The selection keeps the SHA-256 of the manifest as first written, so one added
             // space breaks the match.
             const fs::path manifest = root / "artifacts/core_common/gen-1/manifest.json";
             std::string text = read_file(manifest);
             text.insert(text.size() - 1, " ");  // same JSON, other bytes
             write_file(manifest, text);
             return selection;
         },
         false},
        {"truncated companion",
         {},
         [](const fs::path& root, std::string selection) {
             // The manifest still records 13 bytes (4 magic, 9 of text) and their MD5.
             fs::resize_file(root / "artifacts/core_common/gen-1/pycom.lexon", 3);
             return selection;
         },
         false},
        {"a dictionary file reached through a link inside the root",
         {},
         [](const fs::path& root, std::string selection) {
             // The bytes behind the link still have the recorded size and MD5, so the link itself
             // is the reason for refusal.
             const fs::path file = root / "artifacts/core_common/gen-1/pycore.lexon";
             fs::rename(file, root / "elsewhere.lexon");
             fs::create_symlink(root / "elsewhere.lexon", file);
             return selection;
         },
         false},
        {"schema_version 2",
         {},
         [](const fs::path&, std::string selection) {
             // This changes the selection; the manifest stays at schema 1.
             return selection.replace(selection.find("\"schema_version\":1"), 18,
                                      "\"schema_version\":2");
         },
         false},
    };
    for (const GenerationCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TempRoot root;
        GenerationText text;
        if (c.change_text) c.change_text(text);
        std::string selection = write_generation(root.path(), text);
        if (c.change_files) selection = c.change_files(root.path(), selection);
        select(root.path(), selection);
        const auto generation =
            read_generation(root.path(), root.path() / "snapshots/desired.json", &kRunning);
        // A mismatch ends the whole test, so later rows do not run and the checks below cannot
        // dereference an empty result.
        ASSERT_EQ(generation.has_value(), c.present);
        if (!c.present) continue;
        EXPECT_EQ(generation->generation, "gen-1");
        EXPECT_EQ(generation->primary.file,
                  root.path() / "artifacts/core_common/gen-1/pycore.lexon");
        EXPECT_EQ(generation->primary.md5, md5_of(text.primary));
        EXPECT_EQ(generation->primary.byte_count, static_cast<std::int64_t>(text.primary.size()));
        EXPECT_EQ(generation->companion.show_version, u"v");
    }
}

// The files stay the same between the two reads, so the stop flag alone explains the empty first
// result. The slots carry different origins so that a mix-up would show.
TEST(ReadGeneration, StopsWhenAskedAndReadsOrigins) {
    const TempRoot root;
    GenerationText text;
    text.companion_entry =
        entry_json("pycom.lexon", text.companion, "\"2\"", "", ",\"origin\":\"online\"");
    text.primary_entry =
        entry_json("pycore.lexon", text.primary, "\"2\"", "", ",\"origin\":\"bundled\"");
    select(root.path(), write_generation(root.path(), text));
    const std::atomic<bool> stopped{true};
    EXPECT_FALSE(desired_generation(root.path(), &stopped));
    const auto generation = desired_generation(root.path(), &kRunning);
    ASSERT_TRUE(generation);
    EXPECT_EQ(generation->primary.origin, FileOrigin::bundled);
    EXPECT_EQ(generation->companion.origin, FileOrigin::online);
}

// The same bytes go through each row. They read as bundled in the companion slot with version 0;
// another version or the primary slot leaves the origin unspecified.
TEST(ReadGeneration, TheInstalledCompanionWithoutOriginReadsAsBundledInItsOwnSlotOnly) {
    const std::string installed = built_companion();
    ASSERT_FALSE(installed.empty());
    // Ties the built file to the first listed digest, so this line points at the list when the
    // built bytes change.
    EXPECT_EQ(legacy_companion_digests()[0], md5_of(installed));
    struct Case {
        const char* name;
        bool in_companion;
        const char* version;
        FileOrigin origin;
    };
    const Case cases[] = {
        {"companion slot, version 0", true, "\"0\"", FileOrigin::bundled},
        {"companion slot, version 1", true, "\"1\"", FileOrigin::unspecified},
        {"primary slot, version 0", false, "\"0\"", FileOrigin::unspecified},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempRoot root;
        GenerationText text;
        if (c.in_companion) {
            text.companion = installed;
            text.companion_entry = entry_json("pycom.lexon", installed, c.version);
        } else {
            text.primary = installed;
            text.primary_entry = entry_json("pycore.lexon", installed, c.version);
        }
        select(root.path(), write_generation(root.path(), text));
        const auto generation = desired_generation(root.path(), &kRunning);
        ASSERT_TRUE(generation);
        EXPECT_EQ((c.in_companion ? generation->companion : generation->primary).origin, c.origin);
    }
}

TEST(DesiredGeneration, FallsBackToThePreviousSelectionWhenTheCurrentIsDamaged) {
    const TempRoot root;
    GenerationText old;
    old.id = "gen-old";
    select(root.path(), write_generation(root.path(), old), "snapshots/desired.previous.json");
    GenerationText fresh;
    fresh.id = "gen-new";
    select(root.path(), write_generation(root.path(), fresh));
    EXPECT_EQ(desired_generation(root.path(), &kRunning)->generation, "gen-new");
    // Cutting the companion to 2 of its 13 bytes leaves the selection and manifest of gen-new
    // intact, so the fallback depends on checking the dictionary files too.
    fs::resize_file(root.path() / "artifacts/core_common/gen-new/pycom.lexon", 2);
    EXPECT_EQ(desired_generation(root.path(), &kRunning)->generation, "gen-old");
    fs::remove(root.path() / "snapshots/desired.previous.json");
    EXPECT_FALSE(desired_generation(root.path(), &kRunning));
}

TEST(ConsumerRecords, AreWrittenCompactAndReleasedOnlyForTheirEpoch) {
    const TempRoot root;
    const fs::path& r = root.path();
    // A refused result must leave no file behind: "failed" is turned down here, while "busy" is
    // accepted below.
    EXPECT_FALSE(write_consumer_applied(r, "linux-host-1", "1-2", "gen-1", "baseline", "failed"));
    EXPECT_FALSE(fs::exists(r / "snapshots/applied/linux-host-1.json"));
    // The consumer id becomes a file name, so one that holds a path is refused. An empty epoch is
    // refused too, since release works by matching it.
    EXPECT_FALSE(write_consumer_lease(r, "../escape", "1-2"));
    EXPECT_FALSE(write_consumer_lease(r, "linux-host-1", ""));
    ASSERT_TRUE(write_consumer_applied(r, "linux-host-1", "1-2", "gen-1", "baseline", "busy"));
    ASSERT_TRUE(write_consumer_lease(r, "linux-host-1", "1-2"));

    const std::string applied = read_file(r / "snapshots/applied/linux-host-1.json");
    // The keys are in alphabetical order without spaces, so the text can be compared up to the
    // timestamp, which differs between runs.
    const std::string prefix =
        "{\"actual_generation\":\"baseline\",\"consumer_id\":\"linux-host-1\",\"engine_epoch\":"
        "\"1-2\",\"kind\":\"core_common\",\"result\":\"busy\",\"schema_version\":1,"
        "\"target_generation\":\"gen-1\",\"updated_at_utc\":\"";
    EXPECT_EQ(applied.substr(0, prefix.size()), prefix);
    // 24 is the length of a UTC time with milliseconds, such as 2026-01-02T03:04:05.678Z; 2 covers
    // the closing quote and brace.
    EXPECT_EQ(applied.size(), prefix.size() + 24 + 2);
    const std::string lease = read_file(r / "snapshots/leases/linux-host-1.json");
    // The commas on both sides pin the whole number: pid 123 would not match inside 1234.
    EXPECT_NE(
        lease.find(",\"process_id\":" + std::to_string(::getpid()) + ",\"schema_version\":1,"),
        std::string::npos);

    release_consumer_pins(r, "linux-host-1", "9-9");  // an earlier run's epoch
    EXPECT_TRUE(fs::exists(r / "snapshots/leases/linux-host-1.json"));
    release_consumer_pins(r, "linux-host-1", "1-2");
    EXPECT_FALSE(fs::exists(r / "snapshots/leases/linux-host-1.json"));
    EXPECT_FALSE(fs::exists(r / "snapshots/applied/linux-host-1.json"));
}

TEST(Identifiers, FollowTheOneIdRule) {
    const std::string longest(128, 'a');
    struct Case {
        std::string id;
        bool valid;
    };
    // The length limit lies between 128, accepted, and 129, refused. A hyphen may stand inside an
    // id but not first.
    const Case cases[] = {{"gen-1", true},        {"1.2_3", true},  {longest, true},
                          {longest + "a", false}, {"", false},      {"-gen", false},
                          {"gen/1", false},       {"gen 1", false}, {"baseline", true}};
    for (const Case& c : cases) EXPECT_EQ(is_valid_id(c.id), c.valid) << c.id;
}

}  // namespace
