/*
 * Exercises a learning ledger from JSON text through to a score: loading, halting on broken input,
 * key making and the small value readers. The ledgers are assembled as text by entry_json and
 * ledger_json, and their keys come from test_key, so an error in learning_key shows up as a
 * mismatch instead of cancelling itself out. Loading cases are judged by the "halted" member that
 * load_learning_ledger leaves behind, and scoring cases hand the loaded ledger to learning_score.
 * Times are offsets from the constant kNow, so no result depends on the real clock.
 */
#include "speech/preparation/learning_ledger.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_values.h"
#include "common/sha256.h"
#include "speech/preparation/speech_unicode.h"

namespace Tesselink::Asr {
namespace {

const Linux::Asr::PreparationUnicode& unicode() {
    static const Linux::Asr::PreparationUnicode service;
    return service;
}

// Joins learning_key to the shared Unicode service and SHA-256, giving the two-argument form that
// the loader and the scorer take. The lambda captures nothing because unicode() is a static that
// outlives it.
const LearningKeyFunction& key_function() {
    static const LearningKeyFunction function = [](std::u16string_view app,
                                                   std::u16string_view word) {
        return learning_key(app, word, unicode(),
                            [](std::string_view bytes) { return Linux::sha256_hex(bytes); });
    };
    return function;
}

// Keys computed here from the bytes, without the code under test: ASCII words only
// fold by lowering their letters.
std::string test_key(const std::string& app, const std::string& ascii_word) {
    // Only A to Z are changed, so a word with other letters would get a key that proper case
    // folding does not give. The app is left as it is.
    std::string folded = ascii_word;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // The zero byte between app and word keeps pairs such as "ab" + "c" and "a" + "bc" apart. It
    // is built with a count because a "\0" literal would be read as an empty C string.
    return Linux::sha256_hex(app + std::string(1, '\0') + folded);
}

constexpr std::int64_t kNow = 1700000000;

// The defaults describe an entry that loads without halting, so a case can override one field and
// be sure that this field decides the result.
struct Entry {
    std::string app = "code";
    std::string word = "Kubernetes";
    std::string name{};  // the key of app and word when empty
    std::int64_t last = kNow;
    int events = 3;
    int confirmed = 0;
    std::string extra{};  // more members, each with a leading comma
};

// Values go into the text without JSON escaping, so words and apps given here must not contain
// quotes or backslashes.
std::string entry_json(const Entry& e) {
    // A given name replaces the computed key, which is how a case produces an entry stored under
    // the wrong key.
    const std::string name = e.name.empty() ? test_key(e.app, e.word) : e.name;
    return "\"" + name + "\": {\"word\": \"" + e.word + "\", \"app\": \"" + e.app +
           "\", \"previous\": \"cooper\", \"last\": " + std::to_string(e.last) +
           ", \"policy\": 2, \"phonetic\": 1, \"events\": " + std::to_string(e.events) +
           ", \"selected_errors\": 0, \"confirmed\": " + std::to_string(e.confirmed) + e.extra +
           "}";
}

// The text in more lands between the version and the history, so it has to bring its own leading
// comma, as Entry::extra does inside an entry.
std::string ledger_json(const std::vector<Entry>& entries, const std::string& more = "") {
    std::string text = "{\"version\": 1" + more + ", \"history\": {";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) text += ", ";
        text += entry_json(entries[i]);
    }
    return text + "}}";
}

bool halted(const LearningLedger& ledger) {
    const auto it = ledger.find(JsonValues::key("halted"));
    // A missing mark, or one that is not a boolean, counts as not halted. The type test comes
    // first so that get<bool>() is not asked of another type.
    return it != ledger.end() && it->is_boolean() && it->get<bool>();
}

std::string source(int events) {
    return "{\"previous\": \"p\", \"last\": 5, \"events\": " + std::to_string(events) +
           ", \"phonetic\": 0}";
}

// Returns a whole "sources" member with its leading comma, ready to be used as Entry::extra.
std::string sources(int count) {
    std::string text = ", \"sources\": [";
    for (int i = 0; i < count; ++i) text += (i ? ", " : "") + source(1);
    return text + "]";
}

TEST(LearningLedger, LoadingHaltsEveryBrokenRule) {
    // A well-formed key that belongs to the word x. It serves where any valid key will do, and
    // also as the wrong name for an entry whose word is Kubernetes.
    const std::string k = test_key("code", "x");
    std::vector<Entry> many(129);
    // Distinct words w0 to w128 give each entry its own key, so the case tests the number of
    // entries and not repeated names.
    for (std::size_t i = 0; i < many.size(); ++i) many[i].word = "w" + std::to_string(i);
    std::vector<Entry> most(128);
    for (std::size_t i = 0; i < most.size(); ++i) most[i].word = "w" + std::to_string(i);
    // Several cases sit in pairs on either side of a limit: 4 and 5 sources, 128 and 129 entries.
    // Empty text is a fresh ledger and does not halt, while "{}" does, because it lacks a version.
    // The version is compared as a number, so 1.0 passes and "1" does not.
    const struct {
        const char* name;
        std::string text;
        bool halted;
    } cases[] = {
        {"empty text", "", false},
        {"empty object", "{}", true},
        {"version 1", R"({"version": 1})", false},
        {"version 1.0", R"({"version": 1.0})", false},
        {"version 2", R"({"version": 2})", true},
        {"version as text", R"({"version": "1"})", true},
        {"not json", "{version", true},
        {"array", "[1]", true},
        {"over 262144 bytes", R"({"version": 1, "pad": ")" + std::string(262144, 'x') + "\"}",
         true},
        {"suppressed true", R"({"version": 1, "suppressed": {")" + k + R"(": true}})", false},
        {"suppressed false", R"({"version": 1, "suppressed": {")" + k + R"(": false}})", true},
        {"suppressed upper-case key",
         R"({"version": 1, "suppressed": {")" + std::string(64, 'A') + R"(": true}})", true},
        {"groups not an object", R"({"version": 1, "groups": []})", true},
        {"cooldown 1", R"({"version": 1, "cooldowns": {")" + k + R"(": 1}})", false},
        {"cooldown 0", R"({"version": 1, "cooldowns": {")" + k + R"(": 0}})", true},
        {"event 1.5", R"({"version": 1, "events": {")" + k + R"(": 1.5}})", true},
        {"event true", R"({"version": 1, "events": {")" + k + R"(": true}})", true},
        {"history event",
         R"({"version": 1, "history_events": {")" + k +
             R"(": {"expires": 9, "confirmed": false}}})",
         false},
        {"history event without confirmed",
         R"({"version": 1, "history_events": {")" + k + R"(": {"expires": 9}}})", true},
        {"one entry", ledger_json({Entry{}}), false},
        {"misnamed entry", ledger_json({Entry{.name = k}}), true},
        {"entry named for another app",
         ledger_json({Entry{.name = test_key("mail", "Kubernetes")}}), true},
        {"events 0", ledger_json({Entry{.events = 0}}), true},
        {"events 1001", ledger_json({Entry{.events = 1001}}), true},
        {"confirmed 1001", ledger_json({Entry{.confirmed = 1001}}), true},
        {"last 0", ledger_json({Entry{.last = 0}}), true},
        {"word of 65 bytes", ledger_json({Entry{.word = std::string(65, 'w')}}), true},
        {"app of 256 units", ledger_json({Entry{.app = std::string(256, 'a')}}), true},
        {"four sources", ledger_json({Entry{.extra = sources(4)}}), false},
        {"five sources", ledger_json({Entry{.extra = sources(5)}}), true},
        {"source events 1001",
         ledger_json({Entry{.extra = ", \"sources\": [" + source(1001) + "]"}}), true},
        {"128 entries", ledger_json(most), false},
        {"129 entries", ledger_json(many), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LearningLedger ledger = load_learning_ledger(c.text, key_function());
        // Even text that is not JSON, or is an array, must yield an object, so callers can look up
        // members without checking first.
        EXPECT_TRUE(ledger.is_object());
        EXPECT_EQ(halted(ledger), c.halted);
    }
}

// Halting marks the ledger but does not throw away what was read, here an unsupported version and
// an empty groups object.
TEST(LearningLedger, HaltedLedgerKeepsItsMembers) {
    const LearningLedger ledger =
        load_learning_ledger(R"({"version": 2, "groups": {}})", key_function());
    EXPECT_TRUE(halted(ledger));
    EXPECT_TRUE(ledger.contains(JsonValues::key("version")));
    EXPECT_TRUE(ledger.contains(JsonValues::key("groups")));
    EXPECT_TRUE(learning_ledger_invalid(ledger, {}));
}

// The expected numbers break down as 1000 for each day left of thirty, plus the events, plus
// 1000000 when confirmed. Three events today give 30 * 1000 + 3 = 30003, and one full day later
// 29003. With 250 events the event part is 100, so the confirmed case gives 1000000 + 30000 + 100
// = 1030100. Day thirty still scores 3; one second more scores 0, as does a clock that runs behind
// "last".
TEST(LearningLedger, ScoresFollowTimeConfirmationAndSuppression) {
    const struct {
        const char* name;
        Entry entry;
        std::string more;
        std::string app = "code";
        std::string word = "Kubernetes";
        std::int64_t now = kNow;
        std::int64_t want;
    } cases[] = {
        {"today", Entry{}, "", "code", "Kubernetes", kNow, 30003},
        {"folded word", Entry{}, "", "code", "KUBERNETES", kNow, 30003},
        {"another app", Entry{}, "", "mail", "Kubernetes", kNow, 0},
        {"unknown word", Entry{}, "", "code", "Docker", kNow, 0},
        {"a second short of a day", Entry{}, "", "code", "Kubernetes", kNow + 86399, 30003},
        {"a day", Entry{}, "", "code", "Kubernetes", kNow + 86400, 29003},
        {"thirty days", Entry{}, "", "code", "Kubernetes", kNow + 2592000, 3},
        {"past thirty days", Entry{}, "", "code", "Kubernetes", kNow + 2592001, 0},
        {"clock before last", Entry{}, "", "code", "Kubernetes", kNow - 1, 0},
        {"confirmed, 250 events", Entry{.events = 250, .confirmed = 1}, "", "code", "Kubernetes",
         kNow, 1030100},
        {"suppressed here", Entry{},
         R"(, "suppressed": {")" + test_key("code", "kubernetes") + R"(": true})", "code",
         "Kubernetes", kNow, 0},
        {"suppressed everywhere", Entry{},
         R"(, "suppressed": {")" + test_key("*", "kubernetes") + R"(": true})", "code",
         "Kubernetes", kNow, 0},
        {"suppressed elsewhere", Entry{},
         R"(, "suppressed": {")" + test_key("mail", "kubernetes") + R"(": true})", "code",
         "Kubernetes", kNow, 30003},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LearningLedger ledger =
            load_learning_ledger(ledger_json({c.entry}, c.more), key_function());
        // A halted ledger scores 0, so without this check the cases that expect 0 could pass for
        // the wrong reason.
        ASSERT_FALSE(halted(ledger));
        // Copies byte by byte into UTF-16 units, which is right for ASCII text only.
        const std::u16string app(c.app.begin(), c.app.end());
        const std::u16string word(c.word.begin(), c.word.end());
        EXPECT_EQ(learning_score(ledger, word, app, c.now, key_function()), c.want);
        // Without a key function no entry can be looked up, so the score is 0 even where the line
        // above expects more.
        EXPECT_EQ(learning_score(ledger, word, app, c.now, {}), 0);
    }
}

// Four ways to no score: nothing learned yet, no version, an entry under a wrong key, and a good
// entry beside a "halted" mark. The last would score 30003 without the mark.
TEST(LearningLedger, HaltedOrEmptyLedgerScoresNothing) {
    for (const std::string& text :
         {std::string(), std::string("{}"), ledger_json({Entry{.name = test_key("x", "y")}}),
          ledger_json({Entry{}}, R"(, "halted": true)")}) {
        SCOPED_TRACE(text);
        const LearningLedger ledger = load_learning_ledger(text, key_function());
        EXPECT_EQ(learning_score(ledger, u"Kubernetes", u"code", kNow, key_function()), 0);
    }
}

TEST(LearningLedger, KeysFoldCaseButKeepFullWidthLetters) {
    const auto key = [](std::u16string_view app, std::u16string_view word) {
        return key_function()(app, word);
    };
    EXPECT_EQ(key(u"code", u"Kubernetes"), key(u"code", u"kubernetes"));
    // Ties the keys under test to the independent computation; the other comparisons only set keys
    // from learning_key against each other.
    EXPECT_EQ(key(u"code", u"Kubernetes"), test_key("code", "kubernetes"));
    // Full-width letters fold among themselves, as the next check shows, but are not turned into
    // their ASCII look-alikes.
    EXPECT_NE(key(u"code", u"ｋｕｂｅ"), key(u"code", u"kube"));
    EXPECT_EQ(key(u"code", u"ｋｕｂｅ"), key(u"code", u"ＫＵＢＥ"));
    // Needs both composition and case folding: e with a combining acute accent on one side, the
    // single capital letter É on the other.
    EXPECT_EQ(key(u"code", u"e\u0301"), key(u"code", u"\u00c9"));
    EXPECT_NE(key(u"code", u"kube"), key(u"mail", u"kube"));
    try {
        (void)learning_key(u"a", u"b", unicode(), {});
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "learning SHA256 facility required");
    }
}

TEST(LearningLedger, SmallReaders) {
    const auto parsed = JsonValues::parse_object_utf8(
        R"({"s": "中文", "n": 5, "empty": "", "long": ")" + std::string(65, 'x') + "\"}", false);
    ASSERT_TRUE(parsed);
    // The const lookup cannot add a missing member, so the name must be one of the four written
    // above.
    const auto member = [&](const char* name) { return (*parsed)[JsonValues::key(name)]; };
    EXPECT_EQ(string_value(member("s")), u"中文");
    // A value that is not a string reads as empty text and does not throw.
    EXPECT_EQ(string_value(member("n")), u"");
    EXPECT_TRUE(is_ledger_word(member("s")));
    EXPECT_FALSE(is_ledger_word(member("n")));
    EXPECT_FALSE(is_ledger_word(member("empty")));
    // Its 65 characters are the same length that halts a ledger when used as an entry's word.
    EXPECT_FALSE(is_ledger_word(member("long")));
    // A key is exactly 64 lower-case hex digits. The three checks below break the length, the
    // digit range and the case in turn.
    EXPECT_TRUE(is_ledger_key(JsonValues::key(std::string(64, 'a'))));
    EXPECT_FALSE(is_ledger_key(JsonValues::key(std::string(63, 'a'))));
    EXPECT_FALSE(is_ledger_key(JsonValues::key(std::string(64, 'g'))));
    EXPECT_FALSE(is_ledger_key(JsonValues::key(std::string(64, 'F'))));
}

}  // namespace
}  // namespace Tesselink::Asr
