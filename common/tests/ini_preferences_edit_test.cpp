#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "common/ini_preferences.h"
#include "common/tests/ini_test_values.h"

namespace Tesselink::Storage {
namespace {

using namespace std::string_literals;

IniPreferences editable(std::string text, std::size_t max_bytes = kIniMaxBytes) {
    return IniPreferences(std::move(text), standard_ini_codec(IniUtf8Mode::strict), 0, max_bytes);
}

using Edit = std::function<bool(IniPreferences&)>;
using Check = std::function<void(const IniPreferences&)>;

struct EditCase {
    const char* name;
    std::string before;
    Edit edit;
    std::string after;  // the whole text, byte for byte
    Check check;        // the edited value read back
};

Check reads_string(std::string key, std::string want) {
    return [=](const IniPreferences& doc) { EXPECT_EQ(doc.string_value(key, "(absent)"), want); };
}
Check reads_int(std::string key, std::int64_t want) {
    return [=](const IniPreferences& doc) {
        bool ok = false;
        EXPECT_EQ(doc.int64_value(key, -1, &ok), want);
        EXPECT_TRUE(ok);
    };
}
Check reads_value(std::string key, IniValue want) {
    return [=](const IniPreferences& doc) {
        ASSERT_NE(doc.find(key), nullptr);
        EXPECT_EQ(*doc.find(key), want);
    };
}
Check reads_absent(std::string key) {
    return [=](const IniPreferences& doc) { EXPECT_EQ(doc.find(key), nullptr); };
}

const std::string kBase = "; head comment\n[s]\nk = old  ; keep\n\nother=1\n\n[t]\nx=2\n";

const EditCase kEdits[] = {
    {"string over an existing value keeps spaces and comment", kBase,
     [](auto& d) { return d.set_string("s/k", "new"); },
     "; head comment\n[s]\nk = \"new\"  ; keep\n\nother=1\n\n[t]\nx=2\n",
     reads_string("s/k", "new")},
    {"most negative int64", kBase,
     [](auto& d) { return d.set_int64("s/k", std::numeric_limits<std::int64_t>::min()); },
     "; head comment\n[s]\nk = -9223372036854775808  ; keep\n\nother=1\n\n[t]\nx=2\n",
     reads_int("s/k", std::numeric_limits<std::int64_t>::min())},
    {"bytes 00 31", kBase,
     [](auto& d) {
         return d.set_bytes("s/k",
                            "\0"
                            "1"s);
     },
     "; head comment\n[s]\nk = \"@ByteArray(\\0\\x31)\"  ; keep\n\nother=1\n\n[t]\nx=2\n",
     reads_value("s/k", testing::value_of({testing::bytes_part("\0"
                                                               "1"s)}))},
    {"bytes with every escape", "k=0\n",
     [](auto& d) {
         return d.set_bytes("k",
                            "\a\b\t\n\v\f\r\"\\\x01\x7f\xff"
                            "a\x05"
                            "F9g"s);
     },
     "k=\"@ByteArray(\\a\\b\\t\\n\\v\\f\\r\\\"\\\\\\x1\\x7f\\xff\\x61\\x5\\x46\\x39g)\"\n",
     reads_value("k", testing::value_of({testing::bytes_part("\a\b\t\n\v\f\r\"\\\x01\x7f\xff"
                                                             "a\x05"
                                                             "F9g"s)}))},
    {"string list of two", kBase,
     [](auto& d) {
         return d.set_string_list("s/k", {"a", "b, c"});
     },
     "; head comment\n[s]\nk = \"a\", \"b, c\"  ; keep\n\nother=1\n\n[t]\nx=2\n",
     reads_value("s/k",
                 testing::value_of({testing::text_part("a"), testing::text_part("b, c")}, true))},
    {"string list of one reads as a string", kBase,
     [](auto& d) { return d.set_string_list("s/k", {"only"}); },
     "; head comment\n[s]\nk = \"only\"  ; keep\n\nother=1\n\n[t]\nx=2\n",
     reads_value("s/k", testing::text_value("only"))},
    {"empty string list", kBase, [](auto& d) { return d.set_string_list("s/k", {}); },
     "; head comment\n[s]\nk = @Invalid()  ; keep\n\nother=1\n\n[t]\nx=2\n",
     reads_value("s/k", testing::value_of({testing::typed_part("@Invalid()")}))},
    {"new key after the section's blank lines", kBase,
     [](auto& d) { return d.set_string("s/new", "v"); },
     "; head comment\n[s]\nk = old  ; keep\n\nother=1\n\nnew=\"v\"\n[t]\nx=2\n",
     reads_string("s/new", "v")},
    {"new key of a new section at the end", kBase, [](auto& d) { return d.set_int64("u/n", 5); },
     kBase + "[u]\nn=5\n", reads_int("u/n", 5)},
    {"new section after a last line without line end", "k=1",
     [](auto& d) { return d.set_int64("u/n", 5); }, "k=1\n[u]\nn=5\n", reads_int("u/n", 5)},
    {"new General key before a leading section", "[s]\nk=1\n",
     [](auto& d) { return d.set_int64("g", 7); }, "g=7\n[s]\nk=1\n", reads_int("g", 7)},
    {"new General key after a byte-order mark", "\xef\xbb\xbf[s]\nk=1\n",
     [](auto& d) { return d.set_int64("g", 7); }, "\xef\xbb\xbf\ng=7\n[s]\nk=1\n",
     reads_int("g", 7)},
    {"CR LF file gets CR LF lines", "[s]\r\nk=1\r\n", [](auto& d) { return d.set_int64("s/n", 2); },
     "[s]\r\nk=1\r\nn=2\r\n", reads_int("s/n", 2)},
    {"CR LF file, new section", "[s]\r\nk=1\r\n", [](auto& d) { return d.set_int64("u/n", 2); },
     "[s]\r\nk=1\r\n[u]\r\nn=2\r\n", reads_int("u/n", 2)},
    {"a key written twice changes its last line", "k=1\n[s]\n[General]\nk=2 ;x\n",
     [](auto& d) { return d.set_int64("k", 3); }, "k=1\n[s]\n[General]\nk=3 ;x\n",
     reads_int("k", 3)},
    {"open quote at the end, same section", "[s]\nk=1\n[t]\nq=\"open",
     [](auto& d) { return d.set_int64("t/n", 1); }, "[s]\nk=1\n[t]\nn=1\nq=\"open",
     reads_int("t/n", 1)},
    {"open quote at the end, new section", "[s]\nk=1\n[t]\nq=\"open",
     [](auto& d) { return d.set_int64("u/n", 1); }, "[s]\nk=1\n[t]\n[u]\nn=1\n[t]\nq=\"open",
     reads_int("u/n", 1)},
    {"open quote at the end, other existing section", "[s]\nk=1\n[t]\nq=\"open",
     [](auto& d) { return d.set_int64("s/n", 1); }, "[s]\nk=1\nn=1\n[t]\nq=\"open",
     reads_int("s/n", 1)},
    {"open quote in General, new section", "q=\"open",
     [](auto& d) { return d.set_int64("u/n", 1); }, "[u]\nn=1\n[General]\nq=\"open",
     reads_string("q", "open")},
    {"section literally called General", "", [](auto& d) { return d.set_int64("General/k", 1); },
     "[%General]\nk=1\n", reads_int("General/k", 1)},
    {"escaped section and entry names", "", [](auto& d) { return d.set_string("a b/c/d", "v"); },
     "[a%20b]\nc\\d=\"v\"\n", reads_string("a b/c/d", "v")},
    {"non-ASCII names", "",
     [](auto& d) { return d.set_int64("\xe4\xb8\xad/\xc3\xa9\xf0\x9f\x98\x80", 1); },
     "[%U4E2D]\n%E9%UD83D%UDE00=1\n", reads_int("\xe4\xb8\xad/\xc3\xa9\xf0\x9f\x98\x80", 1)},
    {"raw value", "k=1\n", [](auto& d) { return d.set_raw_value("k", "\"a;b\", 2"); },
     "k=\"a;b\", 2\n",
     reads_value("k",
                 testing::value_of({testing::text_part("a;b"), testing::text_part("2")}, true))},
    {"remove in a CR LF file leaves the LF", "a=1\r\nb=2\r\n",
     [](auto& d) { return d.remove("a"); }, "\nb=2\r\n", reads_absent("a")},
    {"remove deletes every line of the key", "k=1\nx=0\n[s]\n[General]\nk=2",
     [](auto& d) { return d.remove("k"); }, "x=0\n[s]\n[General]\n", reads_absent("k")},
    {"remove of a missing key", "x=0\n", [](auto& d) { return d.remove("nothing"); }, "x=0\n",
     reads_absent("nothing")},
};

TEST(IniPreferencesEdit, ChangesOnlyTheEditedLine) {
    for (const auto& c : kEdits) {
        SCOPED_TRACE(c.name);
        IniPreferences doc = editable(c.before);
        ASSERT_TRUE(doc.valid());
        ASSERT_TRUE(c.edit(doc));
        EXPECT_EQ(doc.content(), c.after);
        EXPECT_TRUE(doc.valid());
        c.check(doc);
        // The new text reads the same from scratch, in both modes.
        const IniPreferences reread = editable(doc.content());
        c.check(reread);
        const IniPreferences read_only(doc.content(), standard_ini_codec(IniUtf8Mode::strict), 1);
        EXPECT_EQ(read_only.keys(), doc.keys());
    }
}

TEST(IniPreferencesEdit, OtherEntriesKeepTheirValues) {
    IniPreferences doc = editable(kBase);
    ASSERT_TRUE(doc.set_string("s/k", "x"));
    ASSERT_TRUE(doc.set_int64("t/y", 3));
    ASSERT_TRUE(doc.remove("t/x"));
    EXPECT_EQ(doc.keys(), (std::vector<std::string>{"s/k", "s/other", "t/y"}));
    EXPECT_EQ(doc.string_value("s/other", {}), "1");
    EXPECT_EQ(doc.content(), "; head comment\n[s]\nk = \"x\"  ; keep\n\nother=1\n\n[t]\ny=3\n");
}

TEST(IniPreferencesEdit, StringsRoundTripThroughTheirEscapes) {
    struct Case {
        const char* name;
        std::string value;
        std::string written;  // the line's value text
    };
    const Case cases[] = {
        {"plain", "abc", "\"abc\""},
        {"empty", "", "\"\""},
        {"at sign", "@x", "\"@@x\""},
        {"looks typed", "@Variant(\x01)", "\"@@Variant(\\x0001)\""},
        {"nul", "a\0b"s, "\"@String(a\\x0000\\x0062)\""},
        {"nul then non-hex", "a\0z"s, "\"@String(a\\x0000z)\""},
        {"tab newline CR", "a\tb\nc\rd", "\"a\\tb\\nc\\rd\""},
        {"control then hex letters",
         "\x01"
         "bc",
         "\"\\x0001\\x0062\\x0063\""},
        {"control then non-hex", "\x01g", "\"\\x0001g\""},
        {"quote and backslash", "say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
        {"separators stay", " a, b; c = d ", "\" a, b; c = d \""},
        {"non-ASCII stays UTF-8", "\xe4\xb8\xad\xf0\x9f\x98\x80",
         "\"\xe4\xb8\xad\xf0\x9f\x98\x80\""},
        {"DEL stays", "\x7f", "\"\x7f\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escape_ini_value(c.value, standard_ini_codec(IniUtf8Mode::strict)), c.written);
        IniPreferences doc = editable("[s]\nk=1\n");
        ASSERT_TRUE(doc.set_string("s/k", c.value));
        EXPECT_EQ(doc.content(), "[s]\nk=" + c.written + "\n");
        EXPECT_EQ(doc.string_value("s/k", "(absent)"), c.value);
    }
}

TEST(IniPreferencesEdit, EscapesNamesForTheirPlace) {
    const IniCodec codec = standard_ini_codec(IniUtf8Mode::strict);
    EXPECT_EQ(escape_ini_key("a/b c-d.e_f", codec, true), "a\\b%20c-d.e_f");
    EXPECT_EQ(escape_ini_key("a/b", codec, false), "a%2Fb");
    EXPECT_EQ(escape_ini_key("%\\=\xc3\xa9\xe4\xb8\xad", codec, true), "%25%5C%3D%E9%U4E2D");
    EXPECT_EQ(escape_ini_key("bad\xff", codec, true), "");
    EXPECT_EQ(escape_ini_section("", codec), "General");
    EXPECT_EQ(escape_ini_section("gEnEral", codec), "%gEnEral");
    EXPECT_EQ(escape_ini_section("x/y", codec), "x%2Fy");
    EXPECT_EQ(escape_ini_value("bad\xff", codec), std::nullopt);
}

struct RefusedCase {
    const char* name;
    Edit edit;
};

const RefusedCase kRefused[] = {
    {"empty key", [](auto& d) { return d.set_int64("", 1); }},
    {"key starting with a slash", [](auto& d) { return d.set_int64("/s/k", 1); }},
    {"key ending with a slash", [](auto& d) { return d.set_int64("s/", 1); }},
    {"key with LF", [](auto& d) { return d.set_int64("s/a\nb", 1); }},
    {"key with CR", [](auto& d) { return d.set_int64("a\rb", 1); }},
    {"key with NUL", [](auto& d) { return d.set_int64("a\0b"s, 1); }},
    {"key not UTF-8", [](auto& d) { return d.set_int64("s/\xff", 1); }},
    {"section not UTF-8", [](auto& d) { return d.set_int64("\xc3/k", 1); }},
    {"raw value with LF", [](auto& d) { return d.set_raw_value("s/k", "a\nb"); }},
    {"raw value with CR", [](auto& d) { return d.set_raw_value("s/k", "a\r"); }},
    {"raw value leaving a quote open", [](auto& d) { return d.set_raw_value("s/k", "\"a"); }},
    {"raw value that does not parse", [](auto& d) { return d.set_raw_value("s/k", "\xff"); }},
    {"string not UTF-8", [](auto& d) { return d.set_string("s/k", "\xe4\xb8"); }},
    {"list element not UTF-8",
     [](auto& d) {
         return d.set_string_list("s/k", {"a", "\x80"});
     }},
    {"string past the size limit",
     [](auto& d) { return d.set_string("s/k", std::string(kIniMaxBytes, 'x')); }},
    {"new key past the size limit",
     [](auto& d) { return d.set_string("n", std::string(kIniMaxBytes - 30, 'x')); }},
    {"bytes past the size limit",
     [](auto& d) { return d.set_bytes("s/k", std::string(kIniMaxBytes / 2, '\x01')); }},
    {"list past the size limit",
     [](auto& d) {
         return d.set_string_list("s/k", std::vector<std::string>(kIniMaxBytes / 4, "ab"));
     }},
};

TEST(IniPreferencesEdit, ARefusedEditLeavesEverythingAsItWas) {
    const std::string text = "; c\n[s]\nk=\"v\" ; note\r\npad=" + std::string(20, 'p') + "\n";
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.name);
        IniPreferences doc = editable(text);
        ASSERT_TRUE(doc.valid());
        const auto lines = doc.lines();
        const auto ends = doc.section_ends();
        EXPECT_FALSE(c.edit(doc));
        EXPECT_EQ(doc.content(), text);
        EXPECT_TRUE(doc.valid());
        EXPECT_EQ(doc.lines(), lines);
        EXPECT_EQ(doc.section_ends(), ends);
        EXPECT_EQ(doc.keys(), (std::vector<std::string>{"s/k", "s/pad"}));
        EXPECT_EQ(doc.string_value("s/k", {}), "v");
        // Still editable afterwards.
        EXPECT_TRUE(doc.set_int64("s/k", 1));
        EXPECT_EQ(doc.int64_value("s/k", 0), 1);
    }
}

TEST(IniPreferencesEdit, RefusesEditsThatWouldPullOtherLinesIntoAnEntry) {
    struct Case {
        const char* name;
        std::string text;
        Edit edit;
    };
    const Case cases[] = {
        {"value leaving a quote open", "a=1\nb=2\n",
         [](auto& d) { return d.set_raw_value("a", "\"x"); }},
        {"value ending in a backslash", "a=1\nb=2\n",
         [](auto& d) { return d.set_raw_value("a", "x\\"); }},
        {"new section after a trailing backslash", "k=v\\",
         [](auto& d) { return d.set_int64("s/n", 1); }},
        {"new General key after a trailing backslash", "k=v\\",
         [](auto& d) { return d.set_int64("n", 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IniPreferences doc = editable(c.text);
        ASSERT_TRUE(doc.valid());
        const auto keys = doc.keys();
        EXPECT_FALSE(c.edit(doc));
        EXPECT_EQ(doc.content(), c.text);
        EXPECT_EQ(doc.keys(), keys);
    }
    // A quote left open on the very last line swallows nothing.
    IniPreferences last = editable("a=1\nb=2");
    EXPECT_TRUE(last.set_raw_value("b", "\"x"));
    EXPECT_EQ(last.content(), "a=1\nb=\"x");
}

TEST(IniPreferencesEdit, AnEditJustUnderTheLimitIsAccepted) {
    const std::string text = "k=1\n";
    IniPreferences doc = editable(text, 16);
    EXPECT_TRUE(doc.set_string("k", "abcdefghij"));  // "k=\"abcdefghij\"\n" is 15 bytes
    EXPECT_FALSE(doc.set_string("k", "abcdefghijk1"));
    EXPECT_EQ(doc.content(), "k=\"abcdefghij\"\n");
}

TEST(IniPreferencesEdit, ReadOnlyAndInvalidDocumentsRefuseEveryEdit) {
    IniPreferences read_only("k=1\n", standard_ini_codec(IniUtf8Mode::strict), 1);
    IniPreferences invalid = editable("k=1\njunk\n");
    for (IniPreferences* doc : {&read_only, &invalid}) {
        const std::string before = doc->content();
        EXPECT_FALSE(doc->set_int64("k", 2));
        EXPECT_FALSE(doc->set_string("n", "x"));
        EXPECT_FALSE(doc->set_bytes("n", "x"));
        EXPECT_FALSE(doc->set_string_list("n", {"x"}));
        EXPECT_FALSE(doc->set_raw_value("n", "x"));
        EXPECT_FALSE(doc->remove("k"));
        EXPECT_EQ(doc->content(), before);
    }
}

TEST(IniPreferencesEdit, ACodecThatThrowsNeverLetsTheExceptionOut) {
    IniCodec codec = standard_ini_codec(IniUtf8Mode::strict);
    bool fail = false;
    codec.decode_bytes = [&fail](std::string_view bytes) -> std::u16string {
        if (fail) throw std::runtime_error("codec down");
        return ini_decode_utf8(bytes, IniUtf8Mode::strict);
    };
    IniPreferences doc("k=1\n", std::move(codec), 0);
    fail = true;
    EXPECT_FALSE(doc.set_string("k", "x"));
    EXPECT_FALSE(doc.set_int64("n", 1));
    EXPECT_EQ(doc.content(), "k=1\n");
    fail = false;
    EXPECT_TRUE(doc.set_string("k", "x"));
}

}  // namespace
}  // namespace Tesselink::Storage
