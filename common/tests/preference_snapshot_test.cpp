/*
 * Checks the typed getters that PreferenceSnapshot builds on top of find: string, bool, int64 and
 * int32. Small helpers build IniValue entries of different shapes, MapSnapshot serves them from a
 * map, and tables compare what each getter makes of them. The rule shared by the getters is that
 * the fallback stands for a missing key only; a key that is present but unusable gives an empty
 * string, false or 0.
 */
#include "common/preference_snapshot.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

namespace Tesselink::Storage {
namespace {

using namespace std::string_literals;

// A snapshot that answers from a fixed map, so the getters are checked
// against find alone, as derived snapshots use them.
class MapSnapshot final : public PreferenceSnapshot {
public:
    // std::less<> lets find look up a string_view without building a std::string first.
    explicit MapSnapshot(std::map<std::string, IniValue, std::less<>> entries)
        : entries_(std::move(entries)) {}
    bool valid() const override { return true; }
    // The pointer leads into the map, so it is valid only as long as this snapshot lives.
    const IniValue* find(std::string_view key) const override {
        const auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : &it->second;
    }
    std::vector<std::string> keys() const override { return {}; }

private:
    std::map<std::string, IniValue, std::less<>> entries_;
};

// The bytes go into parts unchanged, while texts gets each byte widened to one unit, not decoded
// as UTF-8. For non-ASCII input the two therefore disagree: the three bytes of U+3000 become three
// units in texts, none of them white space.
IniValue text(std::string bytes) {
    IniValue v;
    v.parts.push_back({IniValue::Kind::text, bytes});
    v.texts.push_back(std::u16string(bytes.begin(), bytes.end()));
    return v;
}

IniValue of_kind(IniValue::Kind kind, std::string bytes) {
    IniValue v = text(bytes);
    v.parts.front().kind = kind;
    return v;
}

// Sets the list flag and keeps parts and texts the same length, one entry in each per element.
IniValue list_of(std::string a, std::string b) {
    IniValue v = text(a);
    v.list = true;
    v.parts.push_back({IniValue::Kind::text, b});
    v.texts.push_back(std::u16string(b.begin(), b.end()));
    return v;
}

// Built once and shared, as the getters only read it. The s suffix on the variant keeps its NUL
// bytes, where a plain literal would be cut at the first one.
const MapSnapshot& snapshot() {
    static const MapSnapshot snapshot({
        {"list", list_of("a", "b")},
        {"variant", of_kind(IniValue::Kind::typed, "@Variant(\0\0\0\x01\x01)"s)},
        {"bytes", of_kind(IniValue::Kind::byte_array, "ab\xff")},
        {"empty", text("")},
    });
    return snapshot;
}

// A list or a typed value is present but has no string form, so it reads as empty, not as "fb".
// Byte arrays come back byte for byte, even 0xff, which is not valid UTF-8.
TEST(PreferenceSnapshot, StringValueGivesFallbackOnlyForMissingKeys) {
    const MapSnapshot& s = snapshot();
    EXPECT_EQ(s.string_value("missing", "fb"), "fb");
    EXPECT_EQ(s.string_value("list", "fb"), "");
    EXPECT_EQ(s.string_value("variant", "fb"), "");
    EXPECT_EQ(s.string_value("bytes", "fb"), "ab\xff");
    EXPECT_EQ(s.string_value("empty", "fb"), "");
}

TEST(PreferenceSnapshot, BoolValueReadsFalseWordsInAnyCase) {
    struct Case {
        const char* name;
        std::optional<IniValue> value;  // nullopt: key absent
        bool fallback;
        bool want;
    };
    // Where the key is present, the fallback is the opposite of the wanted result, so a getter
    // that wrongly returned the fallback would fail. Nothing is trimmed: " false" is not a false
    // word and reads as true.
    const Case cases[] = {
        {"missing true fallback", std::nullopt, true, true},
        {"missing false fallback", std::nullopt, false, false},
        {"false", text("false"), true, false},
        {"FaLsE", text("FaLsE"), true, false},
        {"FALSE", text("FALSE"), true, false},
        {"zero", text("0"), true, false},
        {"empty", text(""), true, false},
        {"space before false", text(" false"), false, true},
        {"one", text("1"), false, true},
        {"any word", text("no"), false, true},
        {"list", list_of("0", "0"), true, false},
        {"variant token", of_kind(IniValue::Kind::typed, "@Variant(x)"), true, false},
        {"byte array", of_kind(IniValue::Kind::byte_array, "FALSE"), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, IniValue, std::less<>> entries;
        if (c.value) entries.emplace("k", *c.value);
        EXPECT_EQ(MapSnapshot(std::move(entries)).bool_value("k", c.fallback), c.want);
    }
}

TEST(PreferenceSnapshot, Int64ValueParsesWholeDecimalNumbers) {
    struct Case {
        const char* name;
        std::optional<IniValue> value;
        std::int64_t want;
        bool ok;
    };
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // The white space literals are split because a hex escape takes every hex digit after it:
    // "\x80" followed directly by "12" would be one escape. 12345678901234567890 fits an unsigned
    // 64-bit integer but not a signed one, so it must fail rather than turn negative.
    const Case cases[] = {
        {"missing gives fallback, ok", std::nullopt, 77, true},
        {"plain", text("42"), 42, true},
        {"negative", text("-42"), -42, true},
        {"plus sign", text("+42"), 42, true},
        {"ideographic spaces",
         text("\xe3\x80\x80"
              "12\xe3\x80\x80"),
         12, true},
        {"tabs", text("\t12\t"), 12, true},
        {"no-break space",
         text("\xc2\xa0"
              "5"),
         5, true},
        {"most negative", text("-9223372036854775808"), kMin, true},
        {"most positive", text("9223372036854775807"), kMax, true},
        {"just above max", text("9223372036854775808"), 0, false},
        {"twenty digits", text("12345678901234567890"), 0, false},
        {"two signs", text("+-3"), 0, false},
        {"two pluses", text("++3"), 0, false},
        {"lone sign", text("-"), 0, false},
        {"hex prefix", text("0x10"), 0, false},
        {"inner space", text("4 2"), 0, false},
        {"exponent", text("1e3"), 0, false},
        {"empty", text(""), 0, false},
        {"only spaces", text("  "), 0, false},
        {"fullwidth digit", text("\xef\xbc\x91"), 0, false},
        {"malformed utf8", text("1\xff"), 0, false},
        {"list", list_of("1", "2"), 0, false},
        {"variant", of_kind(IniValue::Kind::typed, "@Variant(\0\0\0\x02\0\0\0\x01)"s), 0, false},
        {"byte array digits", of_kind(IniValue::Kind::byte_array, "17"), 17, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, IniValue, std::less<>> entries;
        if (c.value) entries.emplace("k", *c.value);
        const MapSnapshot s(std::move(entries));
        // Starts as the opposite of the expected flag, so the getter has to write it on success as
        // well as on failure. A missing key counts as success.
        bool ok = !c.ok;
        EXPECT_EQ(s.int64_value("k", 77, &ok), c.want);
        EXPECT_EQ(ok, c.ok);
        // The flag is optional, and leaving it out must not change the value.
        EXPECT_EQ(s.int64_value("k", 77), c.want);
    }
}

TEST(PreferenceSnapshot, Int32ValueKeepsOnlyTheInt32Range) {
    struct Case {
        const char* name;
        std::optional<IniValue> value;
        int want;
    };
    // Out of range gives 0, neither the nearest limit nor the fallback: 2147483648 reads as 0,
    // while a missing key reads as -5. The minimum is written as -2147483647 - 1 because
    // 2147483648 does not fit an int.
    const Case cases[] = {
        {"missing", std::nullopt, -5},         {"max", text("2147483647"), 2147483647},
        {"above max", text("2147483648"), 0},  {"min", text("-2147483648"), -2147483647 - 1},
        {"below min", text("-2147483649"), 0}, {"unparsable", text("x"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, IniValue, std::less<>> entries;
        if (c.value) entries.emplace("k", *c.value);
        EXPECT_EQ(MapSnapshot(std::move(entries)).int32_value("k", -5), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Storage
