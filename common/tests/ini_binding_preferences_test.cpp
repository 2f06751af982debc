#include "common/ini_binding_preferences.h"

#include <gtest/gtest.h>

#include "common/ini_document.h"

namespace Tesselink::Storage {
namespace {

// The variant payloads as the settings application writes them into the file.
constexpr const char* kInt32Of65 = "@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x41)";
constexpr const char* kBoolTrue = "@Variant(\\0\\0\\0\\x1\\x1)";

IniDocument document_with(const std::string& key_line) {
    return IniDocument("[K]\n" + key_line + "\n", IniDocument::Utf8Mode::strict);
}

TEST(IniBindingPreferences, ReadsKeyCodesByRuleK) {
    struct Case {
        const char* name;
        std::string line;
        int variant_mode;
        int plain_mode;
    };
    const Case cases[] = {
        {"decimal", "v=65", 65, 65},
        {"ideographic spaces around hex",
         "v=\xe3\x80\x80"
         "0x41\xe3\x80\x80",
         65, 65},
        {"binary", "v=0b1000001", 65, 65},
        {"octal", "v=0101", 65, 65},
        {"negative hex", "v=-0x10", -16, -16},
        {"upper-case prefix", "v=0X1f", 31, 31},
        {"08 is not octal", "v=08", 8, 8},
        {"0x alone", "v=0x", 0, 0},
        {"2^31", "v=2147483648", -2147483647 - 1, 0},
        {"-2^31", "v=-2147483648", -2147483647 - 1, -2147483647 - 1},
        {"hex past int32", "v=0x80000000", 0, 0},
        {"plus sign", "v=+7", 7, 7},
        {"word", "v=F1", 0, 0},
        {"typed int32 65", std::string("v=") + kInt32Of65, 65, 0},
        {"typed bool true", std::string("v=") + kBoolTrue, 1, 0},
        {"rect", "v=@Rect(1 2 3 4)", 0, 0},
        {"list", "v=1, 2", 0, 0},
        {"missing", "other=1", 99, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const IniDocument doc = document_with(c.line);
        ASSERT_TRUE(doc.valid());
        EXPECT_EQ(IniBindingPreferences(&doc, &doc, true).key_code("K/v", 99), c.variant_mode);
        EXPECT_EQ(IniBindingPreferences(&doc, &doc, false).key_code("K/v", 99), c.plain_mode);
    }
}

TEST(IniBindingPreferences, UnreadableValuesGiveZeroNotTheFallback) {
    struct Case {
        const char* name;
        std::string line;
        int variant_integer;
        bool variant_boolean;
        int plain_integer;
        bool plain_boolean;
    };
    const Case cases[] = {
        {"number", "v=12", 12, true, 12, true},
        {"text false", "v=false", 0, false, 0, false},
        {"text true", "v=true", 0, true, 0, true},
        {"list", "v=1, 2", 0, false, 0, false},
        {"rect", "v=@Rect(1 2 3 4)", 0, false, 0, false},
        {"typed bool", std::string("v=") + kBoolTrue, 1, true, 0, false},
        {"missing", "other=1", 5, true, 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const IniDocument doc = document_with(c.line);
        const IniBindingPreferences variants(&doc, &doc, true);
        const IniBindingPreferences plain(&doc, &doc, false);
        EXPECT_EQ(variants.integer("K/v", 5), c.variant_integer);
        EXPECT_EQ(variants.boolean("K/v", true), c.variant_boolean);
        EXPECT_EQ(plain.integer("K/v", 5), c.plain_integer);
        EXPECT_EQ(plain.boolean("K/v", true), c.plain_boolean);
        EXPECT_EQ(variants.contains("K/v"), std::string(c.name) != "missing");
    }
}

TEST(IniBindingPreferences, WorksWithoutAPlainSourceWhenDecoding) {
    const IniDocument doc = document_with("v=@Rect(1 2 3 4)\nw=0x41");
    const IniBindingPreferences prefs(&doc, nullptr, true);
    EXPECT_TRUE(prefs.valid());
    EXPECT_EQ(prefs.key_code("K/v", 9), 0);
    EXPECT_EQ(prefs.key_code("K/w", 9), 65);
    EXPECT_EQ(prefs.key_code("K/none", 9), 9);
}

TEST(KeyBinding, StoresOnlyGrabbableBindings) {
    struct Case {
        const char* name;
        const char* file;
        KeyBinding want;
    };
    const KeyBinding before{false, 24, 70};
    const Case cases[] = {
        {"one modifier and a letter", "HoldKey=65\nHoldModifiers=2\nHoldEnabled=1", {true, 2, 65}},
        {"bit 2 with bit 16", "HoldKey=65\nHoldModifiers=18\nHoldEnabled=1", {true, 24, 70}},
        {"three modifiers and a key", "HoldKey=65\nHoldModifiers=7\nHoldEnabled=1", {true, 24, 70}},
        {"two modifiers and a key", "HoldKey=65\nHoldModifiers=12", {false, 12, 65}},
        {"Windows key with space", "HoldKey=32\nHoldModifiers=16", {false, 16, 32}},
        {"Windows key with a letter", "HoldKey=65\nHoldModifiers=16", {false, 24, 70}},
        {"modifier 32 with space", "HoldKey=32\nHoldModifiers=32", {false, 32, 32}},
        {"F2", "HoldKey=113\nHoldModifiers=8", {false, 8, 113}},
        {"past F12", "HoldKey=124\nHoldModifiers=8", {false, 24, 70}},
        {"digit", "HoldKey=48\nHoldModifiers=4", {false, 4, 48}},
        {"punctuation", "HoldKey=186\nHoldModifiers=4", {false, 24, 70}},
        {"modifier only", "HoldKey=0\nHoldModifiers=24", {false, 24, 0}},
        {"modifiers out of range", "HoldKey=65\nHoldModifiers=1024", {false, 24, 70}},
        {"cleared", "HoldKey=0\nHoldModifiers=0\nHoldEnabled=false", {false, 0, 0}},
        {"cleared but enabled", "HoldKey=0\nHoldModifiers=0\nHoldEnabled=true", {true, 24, 70}},
        {"negative modifiers", "HoldKey=0\nHoldModifiers=-1", {false, 24, 70}},
        {"nothing stored", "Other=1", {false, 24, 70}},
        {"typed values",
         "HoldKey=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x41)\nHoldModifiers=2\n"
         "HoldEnabled=@Variant(\\0\\0\\0\\x1\\x1)",
         {true, 2, 65}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const IniDocument doc(std::string("[Speech]\n") + c.file + "\n",
                              IniDocument::Utf8Mode::strict);
        ASSERT_TRUE(doc.valid());
        KeyBinding binding = before;
        read_key_binding(IniBindingPreferences(&doc, &doc, true), "Speech/Hold", binding);
        EXPECT_EQ(binding, c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Storage
