/*
 * Checks how the text fields of a skin container's header are decoded, first on raw bytes and then
 * through a whole container. The bytes carry no reliable mark of their encoding, so the decoder
 * tries readings in turn, and prefer_wide puts the two-byte one first for plain ASCII bytes.
 * Trailing zeros and outer spaces are dropped. The container test shows the same texts arriving as
 * UTF-8 in the admitted archive.
 */
#include <gtest/gtest.h>

#include "skin/skin_file.h"
#include "skin/tests/support/container_writer.h"

namespace Tesselink::Skin {
namespace {

using Fixtures::utf16be;
using Fixtures::utf16le;

const std::string kBom = "\xEF\xBB\xBF";

// Fills a field with zero bytes up to its fixed width; a longer value would be cut to that width.
std::string padded(std::string bytes, std::size_t width) {
    bytes.resize(width, '\0');
    return bytes;
}

std::u16string decode(const std::string& bytes, bool prefer_wide) {
    return decode_legacy_text(bytes.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                              prefer_wide);
}

TEST(LegacyText, DecodesEachEncodingOfAHeaderField) {
    struct Case {
        const char* name;
        std::string bytes;
        bool prefer_wide;
        std::u16string want;
    };
    // In the wide ASCII case 41 42 reads as U+4241 and 43 00 as C. In the UTF-8 case with a mark,
    // the two letters A put 41 D8 on an even offset, where it forms the lone surrogate that rules
    // out the two-byte reading. FD FF would be U+FFFD, which is rejected too.
    const Case cases[] = {
        {"nothing", "", false, u""},
        {"one zero byte", std::string(1, '\0'), true, u""},
        {"all zero", std::string(32, '\0'), true, u""},
        {"32 ASCII characters", "0123456789ABCDEF0123456789ABCDEF", false,
         u"0123456789ABCDEF0123456789ABCDEF"},
        {"spaces only", std::string(32, ' '), false, u""},
        {"ASCII, narrow field", padded("ABC", 32), false, u"ABC"},
        {"ASCII, wide field reads two-byte units", padded("ABC", 64), true, u"\u4241C"},
        {"ASCII with inner spaces", padded(" a b ", 64), false, u"a b"},
        {"short ASCII", "AB", false, u"AB"},
        {"single letter, wide", "A", true, u"A"},
        {"single byte, Latin-1", "\xE9", true, u"\u00e9"},
        {"UTF-16LE", padded(utf16le(u"ABC"), 64), true, u"ABC"},
        {"UTF-16LE in the narrow field", padded(utf16le(u"ABC"), 32), false, u"ABC"},
        {"UTF-16LE with FF FE", padded("\xFF\xFE" + utf16le(u"皮肤 "), 64), true, u"皮肤"},
        {"UTF-16BE with FE FF", padded("\xFE\xFF" + utf16be(u"ABC"), 64), true, u"ABC"},
        {"UTF-16LE Chinese", padded(utf16le(u"默认皮肤"), 64), true, u"默认皮肤"},
        {"zero then text", padded(std::string("\0A", 2), 8), true, u"\u4100"},
        // The byte pair 41 D8 is an unpaired high surrogate, so the two-byte reading fails.
        {"UTF-8", padded("A\xD8\xAD", 64), true, u"A\u062d"},
        {"UTF-8 with a byte-order mark", padded(kBom + "AA\xD8\xAD", 64), true, u"AA\u062d"},
        {"GBK", padded("\xB0\xD8\xB0\xA1", 32), false, u"\u67cf\u554a"},
        {"neither: Latin-1", padded("\xFF\xD8\xFF\xD8", 32), false, u"\u00ff\u00d8\u00ff\u00d8"},
        {"U+FFFD unit: Latin-1", padded("\xFD\xFF", 16), true, u"\u00fd\u00ff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.bytes, c.prefer_wide), c.want);
    }
}

TEST(LegacyText, ReadsTheSixHeaderTextsOfAContainer) {
    Fixtures::ContainerSpec spec;
    spec.guid = "ABC";
    spec.name = utf16le(u"名称");
    spec.author = "\xFF\xFE" + utf16le(u"作者");
    spec.create_date = "\xFE\xFF" + utf16be(u"2026-12-27");
    // Holds nothing but spaces, including the ideographic space U+3000, so it is trimmed to an
    // empty text.
    spec.text_5 = utf16le(u"  \u3000 ");
    spec.description = utf16le(u"描述 text");
    spec.resources = {Fixtures::ContainerResource(1, 0, "x")};
    std::string error;
    auto archive = admit_skin_bytes(Fixtures::write_container(spec), 0, &error);
    ASSERT_TRUE(archive) << error;
    EXPECT_EQ(archive->guid, "ABC");
    EXPECT_EQ(archive->name, "名称");
    EXPECT_EQ(archive->author, "作者");
    EXPECT_EQ(archive->create_date, "2026-12-27");
    EXPECT_EQ(archive->header_text_5, "");
    EXPECT_EQ(archive->description, "描述 text");

    const std::string file = Fixtures::write_container(spec);
    // The same bytes read as the name field take the two-byte reading first.
    EXPECT_EQ(read_header_text(file, 0, 32), "ABC");
    // Offsets count from byte 16 of the file. At offset 0 the narrow reading wins even with a
    // width of 64, so the position of the field decides, not its width.
    EXPECT_EQ(read_header_text(file.substr(0, 16) + padded("ABC", 64), 0, 64), "ABC");
    // U+4241 is E4 89 81 in UTF-8. The literal is split because a C right after \x81 would be
    // taken as another hex digit.
    EXPECT_EQ(read_header_text(file.substr(0, 48) + padded("ABC", 64), 32, 64),
              "\xE4\x89\x81"
              "C");
    // A field cut by the end of the file reads what is there.
    EXPECT_EQ(read_header_text(file.substr(0, 16 + 32 + 4), 32, 64), "名称");
    // The field would start at byte 16 + 32 = 48, beyond the 20 bytes present, so there is nothing
    // to cut short and the read throws.
    EXPECT_THROW((void)read_header_text(file.substr(0, 20), 32, 64), std::out_of_range);
}

}  // namespace
}  // namespace Tesselink::Skin
