/*
 * Runs the statistics writer on real files and checks both the JSON it leaves and the names left
 * in the directory. Most tests plant a statistics.json, write one sample record, and look at the
 * result either as raw bytes or parsed again through read_object. The record and the planted
 * preferences must carry the same generation, or the writer withdraws instead of writing. Expected
 * JSON is put together by the small text helpers from the sample's counts, so a change to
 * sample_record has to be carried into them.
 */
#include "host/typing_statistics_file.h"

#include <gtest/gtest.h>

#include <string>

#include "common/lock_file.h"
#include "host/tests/statistics_test_support.h"

namespace Tesselink::Linux {
namespace {

using namespace StatisticsTesting;

constexpr std::int64_t kNoonSeconds = 1782822896;  // 2026-06-30T12:34:56Z
// The same instant in nanoseconds and in milliseconds: dividing this by 1000000 gives kNoonMs
// exactly.
constexpr std::int64_t kNoonNs = kNoonSeconds * 1000000000 + 789000000;
constexpr std::int64_t kNoonMs = kNoonSeconds * 1000 + 789;

// One commit of 12 characters, the sum of its classes 2 + 3 + 3 + 3 + 1. Tests vary only the time,
// which decides the day and hour, and the session name.
StatisticsRecord sample_record(std::int64_t time_ns = kNoonNs, std::string session = "s1") {
    StatisticsRecord record;
    record.counts.by_class = {2, 3, 3, 3, 1};
    record.counts.characters = 12;
    record.generation = kGenerationA;
    record.scheme = "luna_pinyin";
    record.session = std::move(session);
    record.time_ns = time_ns;
    return record;
}

// The text of a 24-slot array with `value` in slot `hour` and plain zeros elsewhere. The value is
// given as text so that the caller chooses "12.0" over "12", which matters where bytes are
// compared.
std::string hours_with(int hour, const std::string& value) {
    std::string text = "[";
    for (int i = 0; i < 24; ++i) {
        if (i > 0) text += ",";
        text += i == hour ? value : "0";
    }
    return text + "]";
}

// The counters of `times` sample records at 12:xx.
std::string counters(int times) {
    // Each count is written as a floating number: two records of 12 characters give "24.0".
    const auto n = [times](int each) { return std::to_string(each * times) + ".0"; };
    return "\"characters\":" + n(12) + ",\"chinese\":" + n(2) + ",\"commits\":" + n(1) +
           ",\"delivery_commits\":" + n(1) + ",\"digits\":" + n(3);
}
// The counters that sort after "hours". They are split from counters() because "hours" belongs
// between "digits" and "latin", and a session has further members around it.
std::string counters_tail(int times) {
    const auto n = [times](int each) { return std::to_string(each * times) + ".0"; };
    return "\"latin\":" + n(3) + ",\"other\":" + n(1) + ",\"punctuation\":" + n(3);
}
std::string counters_object(int times, int hour = 12) {
    return "{" + counters(times) +
           ",\"hours\":" + hours_with(hour, std::to_string(12 * times) + ".0") + "," +
           counters_tail(times) + "}";
}

class TypingStatisticsFile : public StatisticsDirectory {
protected:
    void SetUp() override {
        StatisticsDirectory::SetUp();
        // The generation matches sample_record's, so a plain write is accepted unless a test
        // changes this file.
        write_file(directory_ / "preferences.json", preferences_text(kGenerationA));
    }
    std::filesystem::path statistics() const { return directory_ / "statistics.json"; }
};

// Compares the whole file as one string, so spacing, member order and number form all count. No
// statistics.json exists beforehand: a missing file is a fresh start, unlike an empty one.
TEST_F(TypingStatisticsFile, WritesTheFirstRecordCompactlyInByteOrder) {
    ASSERT_EQ(write_statistics_record(directory_, sample_record()), StatisticsWrite::Written);

    const std::string hours = hours_with(12, "12.0");
    // The same counts appear three times: for the day, under the record's scheme and under the
    // source "engine", which sample_record does not set.
    const std::string day = "{" + counters(1) + ",\"hours\":" + hours + "," + counters_tail(1) +
                            ",\"schemas\":{\"luna_pinyin\":" + counters_object(1) +
                            "},\"sources\":{\"engine\":" + counters_object(1) + "}}";
    // The session's extra members fall in byte order too: "end_msecs" before "hours", "id" after
    // it, "start_msecs" near the end. Start and end are equal because only one record has been
    // written.
    const std::string expected =
        "{\"days\":{\"2026-06-30\":" + day +
        "},\"delivery_counting_since\":\"2026-06-30T12:34:56Z\",\"sessions\":[{" +
        "\"characters\":12.0,\"chinese\":2.0,\"commits\":1.0,\"day\":\"2026-06-30\","
        "\"delivery_commits\":1.0,\"digits\":3.0,\"end_msecs\":" +
        std::to_string(kNoonMs) + ",\"hours\":" + hours + ",\"id\":\"s1\"," + counters_tail(1) +
        ",\"start_msecs\":" + std::to_string(kNoonMs) + "}],\"version\":1}";
    EXPECT_EQ(read_file(statistics()), expected);
    // Neither a lock file nor a temporary file remains after a successful write.
    EXPECT_EQ(entries_of(directory_),
              (std::vector<std::string>{"preferences.json", "statistics.json"}));
}

// Three records with the same session name: two on one day, a second apart, and one after
// midnight. The first two share an entry; the third opens a new one although its name is the same.
TEST_F(TypingStatisticsFile, OneSessionPerContextAndLocalDay) {
    ASSERT_EQ(write_statistics_record(directory_, sample_record()), StatisticsWrite::Written);
    ASSERT_EQ(write_statistics_record(directory_, sample_record(kNoonNs + 1000000000)),
              StatisticsWrite::Written);
    const std::int64_t after_midnight = 1782864030LL * 1000000000;  // 2026-07-01T00:00:30Z
    ASSERT_EQ(write_statistics_record(directory_, sample_record(after_midnight)),
              StatisticsWrite::Written);

    auto document = read_object(statistics(), kStatisticsFileLimit);
    ASSERT_TRUE(document);
    const auto& sessions = (*document)["sessions"];
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0]["day"], "2026-06-30");
    EXPECT_EQ(sessions[0]["commits"], 2.0);
    EXPECT_EQ(sessions[0]["start_msecs"], kNoonMs);
    // The later record moves the end by 1000 milliseconds and leaves the start alone.
    EXPECT_EQ(sessions[0]["end_msecs"], kNoonMs + 1000);
    EXPECT_EQ(sessions[1]["day"], "2026-07-01");
    EXPECT_EQ(sessions[1]["start_msecs"], after_midnight / 1000000);
    // Thirty seconds past midnight counts in hour 0, since the fixture pins local time to UTC.
    EXPECT_EQ(sessions[1]["hours"][0], 12.0);
    EXPECT_EQ(compact_json((*document)["days"]["2026-06-30"]["sources"]),
              "{\"engine\":" + counters_object(2) + "}");
    // Later records, even on another day, do not move this time on.
    EXPECT_EQ((*document)["delivery_counting_since"], "2026-06-30T12:34:56Z");
}

// Damaged counters are repaired one by one while usable ones are kept: "many" counts as zero and
// becomes 12, whereas 5 commits become 6. The three-slot hours, the number under "schemas" and the
// null sessions are each replaced by a proper value.
TEST_F(TypingStatisticsFile, KeepsUnknownMembersAndRepairsCounterShapes) {
    write_file(statistics(),
               "{\"version\":1.0,\"extra\":[1,{\"x\":null}],\"days\":{\"2026-06-30\":{"
               "\"characters\":\"many\",\"commits\":5,\"hours\":[1,2,3],\"schemas\":7}},"
               "\"sessions\":null}");
    ASSERT_EQ(write_statistics_record(directory_, sample_record()), StatisticsWrite::Written);
    auto document = read_object(statistics(), kStatisticsFileLimit);
    ASSERT_TRUE(document);
    const auto& day = (*document)["days"]["2026-06-30"];
    EXPECT_EQ(compact_json((*document)["extra"]), "[1,{\"x\":null}]");
    EXPECT_EQ(day["characters"], 12.0);
    EXPECT_EQ(day["commits"], 6.0);
    EXPECT_EQ(compact_json(day["hours"]), hours_with(12, "12.0"));
    EXPECT_EQ(compact_json(day["schemas"]), "{\"luna_pinyin\":" + counters_object(1) + "}");
    EXPECT_EQ((*document)["sessions"].size(), 1u);
    // A version of 1.0 is accepted on reading and written back as the integer 1.
    EXPECT_EQ(compact_json((*document)["version"]), "1");
}

// The day has 25 slots and is kept, while the session's shorter list is thrown away and started
// from zeros.
TEST_F(TypingStatisticsFile, ShortHoursAreReplacedAndLongOnesKept) {
    std::string long_hours = "[";
    for (int i = 0; i < 25; ++i) long_hours += (i ? ",1" : "1");
    long_hours += "]";
    write_file(statistics(),
               "{\"version\":1,\"days\":{\"2026-06-30\":{\"hours\":" + long_hours +
                   "},\"2026-06-29\":{}},\"sessions\":[{\"id\":\"s1\",\"day\":"
                   "\"2026-06-30\",\"hours\":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,"
                   "1,1,1]}]}");
    ASSERT_EQ(write_statistics_record(directory_, sample_record()), StatisticsWrite::Written);
    auto document = read_object(statistics(), kStatisticsFileLimit);
    ASSERT_TRUE(document);
    const auto& day_hours = (*document)["days"]["2026-06-30"]["hours"];
    ASSERT_EQ(day_hours.size(), 25u);
    // The record's 12 characters are added to the planted 1; slot 24, which no hour reaches, keeps
    // its own.
    EXPECT_EQ(day_hours[12], 13.0);
    EXPECT_EQ(day_hours[24], 1);
    // The planted session has the same id and day as the record, so it is continued and stays at
    // index 0.
    EXPECT_EQ(compact_json((*document)["sessions"][0]["hours"]), hours_with(12, "12.0"));
}

// The record's day is 2026-06-30 and counts as one of the ninety: 2026-04-02 lies 89 days before
// it and stays, 2026-04-01 lies 90 days before and goes. A day in the future is kept. The name
// "2026" is no date, and survives only when retention is 0, which keeps everything.
TEST_F(TypingStatisticsFile, RetentionKeepsTheMostRecentDays) {
    struct Case {
        const char* name;
        int retention;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"ninety days", 90, {"2026-04-02", "2026-06-30", "2027-01-01"}},
        {"everything", 0, {"2026-04-01", "2026-04-02", "2026-06-30", "2027-01-01", "2026"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(directory_ / "preferences.json", preferences_text(kGenerationA, c.retention));
        write_file(statistics(),
                   "{\"version\":1,\"days\":{\"2026-04-01\":{},\"2026-04-02\":{},\"2027-01-01\":{},"
                   "\"2026\":{}},\"sessions\":[{\"id\":\"old\",\"day\":\"2026-04-01\"},{\"id\":"
                   "\"kept\",\"day\":\"2026-04-02\"},{\"id\":\"no day\"},7]}");
        ASSERT_EQ(write_statistics_record(directory_, sample_record()), StatisticsWrite::Written);
        auto document = read_object(statistics(), kStatisticsFileLimit);
        ASSERT_TRUE(document);
        std::vector<std::string> days;
        for (const auto& [name, value] : (*document)["days"].items()) days.push_back(name);
        std::vector<std::string> want = c.kept;
        // The parsed days come out in byte order, where "2026" precedes "2026-04-01", so the
        // wanted names are sorted the same way.
        std::sort(want.begin(), want.end());
        EXPECT_EQ(days, want);
        const std::size_t sessions = (*document)["sessions"].size();
        // Four entries are planted and the record adds a fifth. Ninety days removes only "old";
        // the session without a day and the bare 7 cannot be dated and are kept.
        EXPECT_EQ(sessions, c.retention == 0 ? 5u : 4u);
    }
}

// The planted x0 to x1999 fill the list, so the new session makes 2001 and one must go. It is
// taken from the front: x1 becomes first and s1 is last.
TEST_F(TypingStatisticsFile, DropsTheOldestSessionBeyondTwoThousand) {
    std::string sessions;
    for (int i = 0; i < 2000; ++i) {
        sessions += (i ? "," : "") + std::string("{\"id\":\"x") + std::to_string(i) +
                    "\",\"day\":\"2026-06-30\"}";
    }
    write_file(statistics(), "{\"version\":1,\"sessions\":[" + sessions + "]}");
    ASSERT_EQ(write_statistics_record(directory_, sample_record()), StatisticsWrite::Written);
    auto document = read_object(statistics(), kStatisticsFileLimit);
    ASSERT_TRUE(document);
    const auto& after = (*document)["sessions"];
    ASSERT_EQ(after.size(), 2000u);
    EXPECT_EQ(after[0]["id"], "x1");
    EXPECT_EQ(after[1999]["id"], "s1");
}

// Whatever lies in "statistics.json", a record never replaces a file it could
// not read as ours, and leaves no temporary behind.
TEST_F(TypingStatisticsFile, RefusesTornOrHostileFilesAndLeavesThemAlone) {
    // The 70 arrays are properly closed, so the text is sound JSON and only its depth can be the
    // ground for refusal.
    std::string deep = "{\"version\":1,\"a\":";
    for (int i = 0; i < 70; ++i) deep += "[";
    for (int i = 0; i < 70; ++i) deep += "]";
    deep += "}";
    struct Case {
        const char* name;
        std::string content;
    };
    // Each case has a single defect. The last one gives its length, 14, because the text has 13
    // characters and the string would otherwise end before the NUL.
    const Case cases[] = {
        {"torn", "{\"version\":1,\"days\":{\"2026-06-30\":{\"char"},
        {"empty file", ""},
        {"array", "[]"},
        {"no version", "{\"days\":{}}"},
        {"version 2", "{\"version\":2}"},
        {"version true", "{\"version\":true}"},
        {"trailing data", "{\"version\":1} {}"},
        {"comment", "{\"version\":1 /* x */}"},
        {"days not an object", "{\"version\":1,\"days\":[]}"},
        {"sessions not an array", "{\"version\":1,\"sessions\":{}}"},
        {"nested too deeply", deep},
        {"invalid utf-8", "{\"version\":1,\"x\":\"\xff\"}"},
        {"nul byte", std::string("{\"version\":1}\0", 14)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(statistics(), c.content);
        EXPECT_EQ(write_statistics_record(directory_, sample_record()), StatisticsWrite::Failed);
        // Comparing the bytes shows that a refused file is neither repaired nor cut short.
        EXPECT_EQ(read_file(statistics()), c.content);
        EXPECT_EQ(entries_of(directory_),
                  (std::vector<std::string>{"preferences.json", "statistics.json"}));
    }
}

TEST_F(TypingStatisticsFile, RefusesOversizedFilesSymlinksAndDirectories) {
    {
        const int fd = ::open(statistics().c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // Extends the file to one byte over the limit without writing the contents out.
        ASSERT_EQ(::ftruncate(fd, kStatisticsFileLimit + 1), 0);
        ::close(fd);
    }
    EXPECT_EQ(write_statistics_record(directory_, sample_record()), StatisticsWrite::Failed);
    EXPECT_EQ(std::filesystem::file_size(statistics()), kStatisticsFileLimit + 1);
    std::filesystem::remove(statistics());

    // The target is a valid statistics file, so the refusal comes from the link itself. Both the
    // target and the link must be left as they were.
    write_file(root_ / "elsewhere.json", "{\"version\":1}");
    std::filesystem::create_symlink(root_ / "elsewhere.json", statistics());
    EXPECT_EQ(write_statistics_record(directory_, sample_record()), StatisticsWrite::Failed);
    EXPECT_EQ(read_file(root_ / "elsewhere.json"), "{\"version\":1}");
    EXPECT_TRUE(std::filesystem::is_symlink(statistics()));
    std::filesystem::remove(statistics());

    // An empty directory could be mistaken for a name free to replace, so it must still be one
    // afterwards.
    std::filesystem::create_directory(statistics());
    EXPECT_EQ(write_statistics_record(directory_, sample_record()), StatisticsWrite::Failed);
    EXPECT_TRUE(std::filesystem::is_directory(statistics()));
}

// Two ways to write nothing, told apart by the result: Failed while another holder has the lock,
// Withdrawn when the preferences carry a different generation from the record's.
TEST_F(TypingStatisticsFile, AHeldLockOrANewGenerationWritesNothing) {
    LockFile other;
    ASSERT_TRUE(other.try_acquire((directory_ / "statistics.lock").string()));
    EXPECT_EQ(write_statistics_record(directory_, sample_record()), StatisticsWrite::Failed);
    other.release();

    write_file(directory_ / "preferences.json", preferences_text(kGenerationB));
    EXPECT_EQ(write_statistics_record(directory_, sample_record()), StatisticsWrite::Withdrawn);
    // No statistics.json was begun in either case, and the lock file is gone too.
    EXPECT_EQ(entries_of(directory_), std::vector<std::string>{"preferences.json"});
}

// The stamp taken on reading ties a later replacement to that same file, so a change made by
// another process in between is not overwritten.
TEST_F(TypingStatisticsFile, ReplacesOnlyTheFileThatWasRead) {
    write_file(statistics(), "{\"version\":1}");
    FileCapture::Stamp stamp;
    ASSERT_TRUE(read_object(statistics(), kStatisticsFileLimit, &stamp));
    // Another process replaces the file between our read and our rename.
    write_file(directory_ / "other", "{\"version\":1,\"theirs\":1}");
    // The rename puts a different file under the same name, which the old stamp no longer
    // describes.
    std::filesystem::rename(directory_ / "other", statistics());
    EXPECT_FALSE(replace_file_if_unchanged(statistics(), stamp, "{\"version\":1,\"ours\":1}"));
    EXPECT_EQ(read_file(statistics()), "{\"version\":1,\"theirs\":1}");
    EXPECT_EQ(entries_of(directory_),
              (std::vector<std::string>{"preferences.json", "statistics.json"}));

    // Absent when read, present at rename: theirs wins too.
    FileCapture::Stamp absent;
    // Reading a missing file succeeds and the stamp records the absence, so a file that appears
    // afterwards counts as a change.
    ASSERT_TRUE(read_object(directory_ / "new.json", kStatisticsFileLimit, &absent));
    write_file(directory_ / "new.json", "{}");
    EXPECT_FALSE(replace_file_if_unchanged(directory_ / "new.json", absent, "{\"version\":1}"));
    EXPECT_EQ(read_file(directory_ / "new.json"), "{}");

    ASSERT_TRUE(read_object(statistics(), kStatisticsFileLimit, &stamp));
    ::chmod(statistics().c_str(), 0640);
    // The stamp is taken after the mode change, so it describes the file as it now stands and the
    // replacement goes through.
    ASSERT_TRUE(read_object(statistics(), kStatisticsFileLimit, &stamp));
    EXPECT_TRUE(replace_file_if_unchanged(statistics(), stamp, "{\"version\":1,\"ours\":1}"));
    EXPECT_EQ(read_file(statistics()), "{\"version\":1,\"ours\":1}");
    // The new file takes over the old one's mode and does not fall back to a default.
    EXPECT_EQ(std::filesystem::status(statistics()).permissions(), std::filesystem::perms(0640));
}

// Anything doubtful about consent turns counting off, while a doubtful retention only falls back
// to 365 days.
TEST_F(TypingStatisticsFile, ReadsPreferencesStrictly) {
    const std::string g = kGenerationA;
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no file
        StatisticsPreferences want;
    };
    const StatisticsPreferences off{};
    // Of the retentions tried, 0 and 90 are taken as given, and 30, text or no value at all give
    // 365. "paused" may be absent or false, but null already means off, and "enabled" must be a
    // real true, not 1. The oversized case is valid preferences followed by 4096 blanks, so its
    // size alone rules it out.
    const Case cases[] = {
        {"no file", std::nullopt, off},
        {"on", preferences_text(g), {g, 365}},
        {"ninety as a float",
         "{\"version\":1.0,\"enabled\":true,\"generation\":\"" + g + "\",\"retention_days\":90.0}",
         {g, 90}},
        {"zero", preferences_text(g, 0), {g, 0}},
        {"thirty gives a year", preferences_text(g, 30), {g, 365}},
        {"retention as text",
         "{\"version\":1,\"enabled\":true,\"generation\":\"" + g + "\",\"retention_days\":\"90\"}",
         {g, 365}},
        {"paused false",
         "{\"version\":1,\"enabled\":true,\"paused\":false,\"generation\":\"" + g + "\"}",
         {g, 365}},
        {"paused", "{\"version\":1,\"enabled\":true,\"paused\":true,\"generation\":\"" + g + "\"}",
         off},
        {"paused null",
         "{\"version\":1,\"enabled\":true,\"paused\":null,\"generation\":\"" + g + "\"}", off},
        {"enabled 1", "{\"version\":1,\"enabled\":1,\"generation\":\"" + g + "\"}", off},
        {"disabled", "{\"version\":1,\"enabled\":false,\"generation\":\"" + g + "\"}", off},
        {"short generation", "{\"version\":1,\"enabled\":true,\"generation\":\"abc\"}", off},
        {"generation not text", "{\"version\":1,\"enabled\":true,\"generation\":36}", off},
        {"no version", "{\"enabled\":true,\"generation\":\"" + g + "\"}", off},
        {"not an object", "[1]", off},
        {"oversized", preferences_text(g) + std::string(4096, ' '), off},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp has already written this file, so without the removal the "no file" case would
        // find it.
        std::filesystem::remove(directory_ / "preferences.json");
        if (c.content) write_file(directory_ / "preferences.json", *c.content);
        EXPECT_EQ(read_preferences(directory_), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
