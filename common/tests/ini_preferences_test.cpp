#include "common/ini_preferences.h"

#include <gtest/gtest.h>

#include <map>

#include "common/tests/ini_test_values.h"

namespace Tesselink::Storage {
namespace {

using namespace std::string_literals;
using namespace testing;

IniPreferences read_only_document(std::string text) {
    return IniPreferences(std::move(text), standard_ini_codec(IniUtf8Mode::strict), 1);
}
IniPreferences editable_document(std::string text) {
    return IniPreferences(std::move(text), standard_ini_codec(IniUtf8Mode::strict), 0);
}

void expect_entries(const IniPreferences& doc, const std::map<std::string, IniValue>& want) {
    std::vector<std::string> want_keys;
    for (const auto& [key, value] : want) {
        want_keys.push_back(key);
        SCOPED_TRACE("key " + key);
        const IniValue* got = doc.find(key);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(*got, value);
    }
    EXPECT_EQ(doc.keys(), want_keys);
}

// Parts whose UTF-16 text cannot be derived from their bytes.
IniValue unreadable(std::vector<IniValue::Part> parts, std::vector<std::u16string> texts,
                    bool list = false) {
    IniValue v;
    v.list = list;
    v.parts = std::move(parts);
    v.texts = std::move(texts);
    return v;
}

struct CorpusCase {
    const char* name;
    std::string text;
    std::map<std::string, IniValue> want;
    bool editable_valid = true;  // the strict editable parse accepts the text too
};

const CorpusCase kCorpus[] = {
    {"general section in any spelling",
     "a=1\n[General]\nb=2\n[ gEnErAl ]\nc=3\n[%General]\nd=4\n[Other]\ne=5\n",
     {{"a", text_value("1")},
      {"b", text_value("2")},
      {"c", text_value("3")},
      {"General/d", text_value("4")},
      {"Other/e", text_value("5")}}},
    {"sections and keys with slashes and percent escapes",
     "[s/t]\nk=v\n[s]\na\\b=1\nc%2Fd=2\n%U4E2D=3\n%u4e2dx=4\n%4=5\n%zz=6\n",
     {{"s/t/k", text_value("v")},
      {"s/a/b", text_value("1")},
      {"s/c/d", text_value("2")},
      {"s/\xe4\xb8\xad", text_value("3")},
      {"s/%u4e2dx", text_value("4")},
      {"s/%4", text_value("5")},
      {"s/%zz", text_value("6")}}},
    {"escaped section name", "[a%20b%U00E9]\nk=v\n", {{"a b\xc3\xa9/k", text_value("v")}}},
    {"quoted values with C escapes",
     "q=\"a, b ; c \"\n"
     "e=\"\\t\\x41\\101\\n\\a\\b\\f\\r\\v\\\\\\\"\\'\\?\"\n"
     "h=\\x4e2d\\x\n"
     "o=\\1018\n"
     "p=\\1012\n"
     "z=\\q!\n",
     {{"q", text_value("a, b ; c ")},
      {"e", text_value("\tAA\n\a\b\f\r\v\\\"'?")},
      {"h", text_value("\xe4\xb8\xad")},
      {"o", text_value("A8")},
      {"p", text_value("\xc8\x8a")},
      {"z", text_value("!")}}},
    {"spaces around unquoted and quoted values",
     "u=  abc   \nx=abc\\x20  \nq=\"  a  \"  \nt=a\t b\t\n",
     {{"u", text_value("abc")},
      {"x", text_value("abc ")},
      {"q", text_value("  a  ")},
      {"t", text_value("a\t b")}}},
    {"lists",
     "l=a, b\nc=,\nq=\"a,b\"\nm=\"x\" , \"y \",z\n",
     {{"l", value_of({text_part("a"), text_part("b")}, true)},
      {"c", value_of({text_part(""), text_part("")}, true)},
      {"q", text_value("a,b")},
      {"m", value_of({text_part("x"), text_part("y "), text_part("z")}, true)}}},
    {"typed tokens",
     "b=@ByteArray(abc)\n"
     "e=@ByteArray()\n"
     "i=@Invalid()\n"
     "o=@Invalid(\n"
     "a=@@x\n"
     "s=@String(abc)\n"
     "v=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n"
     "r=@Rect(1 2 3 4)\n"
     "w=\"@ByteArray(\\xff\\x4e2d)\"\n",
     {{"b", value_of({bytes_part("abc")})},
      {"e", value_of({bytes_part("")})},
      {"i", value_of({typed_part("@Invalid()")})},
      {"o", text_value("@Invalid(")},
      {"a", text_value("@x")},
      {"s", text_value("abc")},
      {"v", value_of({typed_part("@Variant(\0\0\0\x02\0\0\0\x05)"s)})},
      {"r", value_of({typed_part("@Rect(1 2 3 4)")})},
      {"w", value_of({bytes_part("\xff?")})}}},
    {"CR LF and bare CR line ends",
     "a=1\r\nb=2\rc=3\r\n\r\n[s]\rd=4",
     {{"a", text_value("1")},
      {"b", text_value("2")},
      {"c", text_value("3")},
      {"s/d", text_value("4")}}},
    {"byte-order mark",
     "\xef\xbb\xbf"
     "a=1\n",
     {{"a", text_value("1")}}},
    {"duplicate keys: the last wins",
     "k=1\n[s]\nx=0\n[General]\nk=2\n",
     {{"k", text_value("2")}, {"s/x", text_value("0")}}},
    {"comments",
     "k=v ; note\n; whole line\n  ;indented\nq=\"a;b\" ;c\n",
     {{"k", text_value("v")}, {"q", text_value("a;b")}}},
    {"continued and quoted multi-line values",
     "k=a\\\nb\nm=\"x\ny\"\nc=1\\\r\n2\nz=1\n",
     {{"k", text_value("ab")},
      {"m", text_value("x\ny")},
      {"c", text_value("12")},
      {"z", text_value("1")}}},
    {"empty values and names",
     "e=\n=1\nb=  \n",
     {{"", text_value("1")}, {"b", text_value("")}, {"e", text_value("")}}},
    {"equals sign in a quoted key",
     "\"a=b\"=1\nk=x=y\n",
     {{"\"a=b\"", text_value("1")}, {"k", text_value("x=y")}}},
    {"unpaired surrogate from an escape",
     "s=\\xd800\nt=1,\\xdc00\n",
     {{"s", unreadable({typed_part("")}, {u"\xd800"})},
      {"t", unreadable({text_part("1"), typed_part("")}, {u"1", u"\xdc00"}, true)}}},
    {"malformed lines are skipped when read only",
     "junk\nk=1\n[bad\nv=2\n%UD800=3\n",
     {{"k", text_value("1")}, {"bad/v", text_value("2")}},
     false},
};

TEST(IniPreferences, ReadsTheCorpusInBothModes) {
    for (const auto& c : kCorpus) {
        SCOPED_TRACE(c.name);
        const IniPreferences read_only = read_only_document(c.text);
        EXPECT_TRUE(read_only.valid());
        expect_entries(read_only, c.want);

        const IniPreferences editable = editable_document(c.text);
        EXPECT_EQ(editable.valid(), c.editable_valid);
        if (c.editable_valid) {
            expect_entries(editable, c.want);
        } else {
            expect_entries(editable, {});
        }
    }
}

TEST(IniPreferences, EditableModeRefusesWhatReadOnlyModeSkips) {
    const char* texts[] = {"[bad\nk=1\n", "k=1\njunk\n", "%UD800=1\n", "k=1\n[%UDC00]\n"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const IniPreferences doc = editable_document(text);
        EXPECT_FALSE(doc.valid());
        EXPECT_EQ(doc.find("k"), nullptr);
        EXPECT_TRUE(doc.keys().empty());
    }
}

TEST(IniPreferences, ABackslashBeforeAMultiByteCharacterEscapesOneByteWhenEditable) {
    const std::string text =
        "k=a\\\xe4\xb8\xad"
        "b\n";
    EXPECT_EQ(read_only_document(text).string_value("k", {}), "ab");
    EXPECT_FALSE(editable_document(text).valid());
    const IniPreferences replaced(text, standard_ini_codec(IniUtf8Mode::replace), 0);
    ASSERT_TRUE(replaced.valid());
    EXPECT_EQ(replaced.string_value("k", {}),
              "a\xef\xbf\xbd\xef\xbf\xbd"
              "b");
}

TEST(IniPreferences, RejectsTextsAboveTheLimitOrWithoutACompleteCodec) {
    const std::string limit_text = "k=" + std::string(kIniMaxBytes - 3, 'v') + "\n";
    ASSERT_EQ(limit_text.size(), kIniMaxBytes);
    EXPECT_TRUE(read_only_document(limit_text).valid());
    const IniPreferences too_big = read_only_document(limit_text + "\n");
    EXPECT_FALSE(too_big.valid());
    EXPECT_TRUE(too_big.keys().empty());

    IniCodec incomplete = standard_ini_codec(IniUtf8Mode::strict);
    incomplete.is_space = nullptr;
    const IniPreferences no_codec("k=1\n", std::move(incomplete), 1);
    EXPECT_FALSE(no_codec.valid());
    EXPECT_EQ(no_codec.find("k"), nullptr);
}

TEST(IniPreferences, StrictModeRejectsMalformedUtf8AnywhereReplaceModeKeepsIt) {
    const std::string text = "k=a\xff\n; \xc3\n";
    EXPECT_FALSE(read_only_document(text).valid());
    EXPECT_FALSE(editable_document(text).valid());
    const IniPreferences replaced(text, standard_ini_codec(IniUtf8Mode::replace), 1);
    EXPECT_TRUE(replaced.valid());
    EXPECT_EQ(replaced.string_value("k", {}), "a\xef\xbf\xbd");

    // An editable document never decodes its comments; a read-only one decodes
    // the whole text first.
    const std::string comment = "; \xd0\xa3\x87\nk=1\n";
    EXPECT_TRUE(editable_document(comment).valid());
    EXPECT_FALSE(read_only_document(comment).valid());
    EXPECT_EQ(IniPreferences(comment, standard_ini_codec(IniUtf8Mode::replace), 1).keys(),
              std::vector<std::string>{"k"});
}

TEST(IniPreferences, RecordsWhereEachEntryLineStands) {
    const std::string text =
        "\xef\xbb\xbf"
        "a = x  ; c\r\n[s]\r\nk=\"v\"\r\n\r\n;tail\r\nk=2\r\n[t]\nq=\"open";
    const IniPreferences doc = editable_document(text);
    ASSERT_TRUE(doc.valid());
    using Line = IniPreferences::Line;
    const std::vector<Line> want = {
        {"a", "", "a", 3, 14, 7, 8, false},
        {"s/k", "s", "k", 20, 26, 22, 25, false},
        {"s/k", "s", "k", 36, 40, 38, 39, false},
        {"t/q", "t", "q", 45, 52, 47, 52, true},
    };
    EXPECT_EQ(doc.lines(), want);
    const std::map<std::string, std::size_t, std::less<>> ends = {{"", 15}, {"s", 41}, {"t", 52}};
    EXPECT_EQ(doc.section_ends(), ends);
    EXPECT_EQ(doc.string_value("t/q", {}), "open");
}

TEST(IniPreferences, SectionEndStartsAfterTheByteOrderMark) {
    const IniPreferences doc = editable_document("\xef\xbb\xbf[s]\nk=1\n");
    const std::map<std::string, std::size_t, std::less<>> ends = {{"", 3}, {"s", 11}};
    EXPECT_EQ(doc.section_ends(), ends);
}

TEST(IniPreferences, OwnGettersFollowTheDocumentMode) {
    const std::string text =
        "b=@ByteArray(Tr\\x0UE)\n"
        "n=@ByteArray( 12 )\n"
        "s=\"\xe3\x80\x80"
        "7\"\n"
        "z=\"5\\0x\"\n"
        "big=2147483648\n"
        "f=FALSE\n"
        "l=1,2\n"
        "m=missing\n";
    const IniPreferences ro = read_only_document(text);
    const IniPreferences ed = editable_document(text);
    ASSERT_TRUE(ro.valid());
    ASSERT_TRUE(ed.valid());

    // Byte arrays: raw bytes when read only, text through the codec when editable.
    EXPECT_EQ(ro.string_value("b", "fb"), "Tr\0UE"s);
    EXPECT_EQ(ed.string_value("b", "fb"), "Tr\0UE"s);
    EXPECT_EQ(ro.string_value("nothing", "fb"), "fb");

    struct IntCase {
        const char* key;
        std::int64_t read_only;
        bool read_only_ok;
        std::int64_t editable;
        bool editable_ok;
    };
    const IntCase ints[] = {
        {"n", 12, true, 12, true},
        // Unicode space is trimmed only for text parts of read-only documents.
        {"s", 7, true, 0, false},
        // Editable documents cut the number at its first U+0000.
        {"z", 0, false, 5, true},
        {"l", 0, false, 0, false},
        {"absent", -1, true, -1, true},
    };
    for (const auto& c : ints) {
        SCOPED_TRACE(c.key);
        bool ok = !c.read_only_ok;
        EXPECT_EQ(ro.int64_value(c.key, -1, &ok), c.read_only);
        EXPECT_EQ(ok, c.read_only_ok);
        ok = !c.editable_ok;
        EXPECT_EQ(ed.int64_value(c.key, -1, &ok), c.editable);
        EXPECT_EQ(ok, c.editable_ok);
    }
    bool ok = true;
    EXPECT_EQ(ed.int32_value("big", 9, &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ed.int32_value("absent", 9, &ok), 9);
    EXPECT_TRUE(ok);

    EXPECT_FALSE(ro.bool_value("f", true));
    EXPECT_FALSE(ed.bool_value("l", true));
    EXPECT_TRUE(ed.bool_value("m", false));
    EXPECT_TRUE(ed.bool_value("absent", true));
}

}  // namespace
}  // namespace Tesselink::Storage
