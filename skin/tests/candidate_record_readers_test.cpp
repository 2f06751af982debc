/*
 * Feeds hand-built binary records to the low-level readers for candidate layouts, headers, fonts,
 * texts and elements, and compares what they decode with what the fixture writers were given. Many
 * size checks come in pairs, one byte short and just long enough, which fixes the minimum length
 * of a record. Several outputs are filled with odd values beforehand to show whether a failed read
 * leaves them alone or clears them. Input travels as a borrowed pointer and size, so the strings
 * built in a test must outlive the reads.
 */
#include "skin/candidate_record_readers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skin/tests/support/candidate_record_writer.h"
#include "skin/tests/support/container_writer.h"

namespace Tesselink::Linux {
namespace {

using namespace Skin::Fixtures;

// The result borrows the string's storage, so a blob made from a temporary dangles once the full
// expression ends.
Blob blob(const std::string& bytes) {
    return Blob{bytes.size(), bytes.data()};
}

const SkinTextDecoders& decoders() {
    static const SkinTextDecoders instance = make_text_decoders();
    return instance;
}

// The order is family, Latin family, size, Latin size, bold, colour. Family and size are empty
// here, so validity rests on the Latin half.
FontSpec arial() {
    return FontSpec{"", "Arial", 0, 14, 0, 0};
}

CandidateLayoutBlock read_block(const std::string& bytes, bool keep_raw = false) {
    CandidateLayoutBlock block;
    // The reader is told index 1, so starting from 7 proves that the reader wrote the value.
    block.index = 7;
    read_layout_block(1, blob(bytes), &block, decoders(), keep_raw);
    return block;
}

// The header takes 48 bytes and each directory entry 12, and entry offsets count from the end of
// the directory. A directory that does not fit whole gives no elements but leaves the block valid;
// a single bad entry is dropped and the others are still read.
TEST(CandidateRecordReaders, ReadsTheLayoutDirectoryOnlyInsideTheResource) {
    const std::string item = item_element({3, 1, 2, 30, 40}, 77);  // 16 bytes
    const std::string header = record_header({});
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
        std::vector<std::uint16_t> ids;  // of the elements read
    };
    // Three entries need 48 + 3 * 12 = 84 bytes, so the directory is incomplete at 70.
    std::string three_in_70 = layout_resource({}, {}, 3);
    three_in_70.resize(70);
    // Two entries: the first ends exactly at the end of the resource.
    std::string exact = layout_resource({}, {{1, 14, item}, {2, 14, "", 0, 16}});
    // The directory is followed by 16 bytes of data, and offset 1 plus length 16 ends at 17. In
    // the exact case both entries name the same 16 bytes, which is allowed.
    std::string one_past = layout_resource({}, {{1, 14, item}, {2, 14, "", 1, 16}});
    // A count whose directory size wraps to 8 bytes in 32 bits.
    std::string wrapping_count = layout_resource({}, {{1, 14, item}}, 0x15555556u);
    // Offsets whose sum with the directory end wraps in 32 bits; the last entry is fine.
    std::string wrapping_offset = layout_resource(
        {}, {{1, 14, item, 0xFFFFFFFFu, 16}, {2, 14, "", 0xFFFFFFC4u, 16}, {3, 14, "", 0, 16}});
    // With wrapping offsets the directory ends at 84 and the resource at 100. In 32 bits, 84 +
    // 0xFFFFFFFF gives 83 and 84 + 0xFFFFFFC4 gives 24, and 16 bytes from either place would lie
    // inside the resource. Wrapped sums would accept both entries, so the expected ids hold just
    // the third.
    const Case cases[] = {
        {"47 bytes", header.substr(0, 47), false, {}},
        {"48 bytes, no elements", header, true, {}},
        {"3 entries announced in 70 bytes", three_in_70, true, {}},
        {"entry ending at the end", exact, true, {1, 2}},
        {"entry one byte past the end", one_past, true, {1}},
        {"wrapping element count", wrapping_count, true, {}},
        {"wrapping offsets", wrapping_offset, true, {3}},
        {"zero length entry", layout_resource({}, {{1, 14, item, 0, 0}, {2, 14, ""}}), true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto block = read_block(c.bytes);
        EXPECT_EQ(block.valid, c.valid);
        // This holds for the 47-byte case too: the index is set even when the header is refused.
        EXPECT_EQ(block.index, 1);
        std::vector<std::uint16_t> ids;
        for (const auto& element : block.elements) {
            ids.push_back(element.id);
            EXPECT_EQ(element.kind, 5);
            EXPECT_EQ(element.item.image_id, 77);
        }
        EXPECT_EQ(ids, c.ids);
    }
}

TEST(CandidateRecordReaders, ReadsTheHeaderFields) {
    CandidateRecordHeader header;
    header.id = 9;
    header.reserved = 0xBEEF;
    header.image = {1, 2, 3, 4, 5, 0xDEAD, 6, 7, 8, 9};
    header.cursor_colour = 0x11223344;
    header.selected_text_colour = 0x55667788;
    header.selected_label_colour = 0x99AABBCC;
    header.background_id = 0x12340028;
    const std::string bytes = record_header(header);
    CandidateRecordHeader out;
    out.id = 1;
    EXPECT_FALSE(read_candidate_metric(47, bytes.data(), &out));
    EXPECT_EQ(out.id, 1);  // untouched
    EXPECT_FALSE(read_candidate_metric(bytes.size(), bytes.data(), nullptr));
    ASSERT_TRUE(read_candidate_metric(bytes.size(), bytes.data(), &out));
    // The values differ from field to field, so comparing the re-encoded bytes catches a swapped,
    // skipped or truncated field without naming each one.
    EXPECT_EQ(record_header(out), bytes);
}

TEST(CandidateRecordReaders, ImageSlicesStopAtTheFirstFieldThatDoesNotFit) {
    const std::string bytes = image_slices({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    RecordCursor cursor{bytes.data(), 10, 0, true};  // mode and three slices fit
    // The 9s would stay visible if the reader merely skipped fields it cannot fill. It zeroes
    // them, and it does the same for a cursor that has already failed, even though bytes are
    // available.
    ImageSlices out{9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    read_image_slices(cursor, out);
    EXPECT_FALSE(cursor.ok);
    EXPECT_EQ(cursor.position, 10u);
    EXPECT_EQ(image_slices(out), image_slices({1, 2, 3, 4, 0, 0, 0, 0, 0, 0}));
    // A cursor already down yields all zero.
    RecordCursor failed{bytes.data(), bytes.size(), 0, false};
    read_image_slices(failed, out);
    EXPECT_EQ(image_slices(out), image_slices({}));
    RecordCursor whole{bytes.data(), bytes.size(), 0, true};
    read_image_slices(whole, out);
    EXPECT_TRUE(whole.ok);
    EXPECT_EQ(image_slices(out), bytes);
}

TEST(CandidateRecordReaders, SplitHeaderNeedsSeventySixBytes) {
    SplitLayoutHeader header;
    header.id = 3;
    header.panel_image.slice_left = 4;
    header.panel_image_id = 11;
    header.panel_count = 2;
    header.window_image.margin_right = 5;
    header.window_image_id = 12;
    header.window_count = 9;
    // The encoded header has 80 bytes, with window_count in the last four. A 76-byte read succeeds
    // without it and reports the count as 0, not as the 9 set above.
    const std::string full = split_header(header);
    SplitLayoutHeader out;
    EXPECT_FALSE(read_split_layout_header(75, full.data(), &out));
    EXPECT_FALSE(read_split_layout_header(full.size(), full.data(), nullptr));
    ASSERT_TRUE(read_split_layout_header(76, full.data(), &out));
    EXPECT_EQ(out.window_count, 0u);
    EXPECT_EQ(out.window_image_id, 12u);
    EXPECT_EQ(out.window_image.margin_right, 5);
    ASSERT_TRUE(read_split_layout_header(80, full.data(), &out));
    EXPECT_EQ(split_header(out), full);
}

TEST(CandidateRecordReaders, ResourceBytesRefuseAtlasesAndOversizedResources) {
    std::string atlas(kMotionAtlasMagic, 16);
    std::string big(kCandidateResourceLimit + 1, 'x');
    struct Case {
        const char* name;
        Blob in;
        bool kept;
    };
    // The blobs point into atlas and big, which outlive the table. Fifteen bytes of the magic are
    // no match, and the size limit is inclusive: one byte more is refused.
    const Case cases[] = {
        {"atlas magic in 16 bytes", blob(atlas), false},
        {"the same first 15 bytes", Blob{15, atlas.data()}, true},
        {"4 MiB", Blob{kCandidateResourceLimit, big.data()}, true},
        {"4 MiB and a byte", blob(big), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Blob out = candidate_resource_bytes(c.in);
        EXPECT_EQ(out.size, c.kept ? c.in.size : 0u);
        // Equal pointers show that accepted bytes are passed through without a copy; a refusal
        // gives null and size 0.
        EXPECT_EQ(out.data, c.kept ? c.in.data : nullptr);
    }
}

TEST(CandidateRecordReaders, FontRecordValidity) {
    struct Case {
        const char* name;
        FontSpec font;
        bool valid;
    };
    // A record is valid when at least one part says something: a name that is not blank, a size
    // from 1 to 511, bold, or a colour. Sizes 0, 512 and -1 do not count, so the first two rows
    // are invalid although they hold numbers.
    const Case cases[] = {
        {"all empty, sizes 0 and 512", {"", "", 0, 512, 0, 0}, false},
        {"sizes 512 and -1", {"", "", 512, -1, 0, 0}, false},
        {"size 511", {"", "", 511, 0, 0, 0}, true},
        {"latin size 1", {"", "", 0, 1, 0, 0}, true},
        {"family only", {"Sans", "", 0, 0, 0, 0}, true},
        {"latin family only", {"", "Arial", 0, 0, 0, 0}, true},
        {"bold only", {"", "", 0, 0, 1, 0}, true},
        {"colour only", {"", "", 0, 0, 0, 0xFF}, true},
        {"white space family", {"   ", "", 0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = font_record(c.font);
        UI::CandidateLabelStyle out;
        out.size = 99;
        EXPECT_EQ(read_label_style(bytes.size(), bytes.data(), 0, &out, decoders()), c.valid);
        EXPECT_EQ(out.valid, c.valid);
        EXPECT_EQ(out.size, c.valid ? c.font.size : 99);  // untouched when invalid
    }
    // The padding puts the 144-byte record at offset 2 of 146 bytes. From offset 3 just 143 bytes
    // are left. For an offset past the end, an unsigned size minus offset would wrap to a huge
    // length, so that case is tried as well.
    const std::string bytes = "xx" + font_record({"微软雅黑", "Arial", 16, 14, 1, 0xFF0000FF});
    UI::CandidateLabelStyle out;
    EXPECT_FALSE(read_label_style(bytes.size(), bytes.data(), 3, &out, decoders()));
    EXPECT_FALSE(read_label_style(bytes.size(), bytes.data(), bytes.size() + 1, &out, decoders()));
    ASSERT_TRUE(read_label_style(bytes.size(), bytes.data(), 2, &out, decoders()));
    EXPECT_EQ(out.family, u"微软雅黑");
    EXPECT_EQ(out.latin_family, u"Arial");
    EXPECT_EQ(out.latin_size, 14);
    EXPECT_EQ(out.bold, 1u);
    EXPECT_EQ(out.colour, 0xFF0000FFu);
    // Without decoders the names are empty; the sizes still make it valid.
    ASSERT_TRUE(read_label_style(bytes.size(), bytes.data(), 2, &out, SkinTextDecoders{}));
    EXPECT_TRUE(out.family.empty());
    EXPECT_EQ(out.size, 16);
}

// A text payload carries no tag for its form; the reader looks for a valid font record at several
// offsets. The long form puts a 12-byte rectangle and a 12-byte frame before the font, the short
// form the frame alone. A font found at offset 8 or 0 brings neither.
TEST(CandidateRecordReaders, TextStyleForms) {
    const FontSpec font = arial();
    // The name is four 2-byte units and the sizes are zero, so a reader that starts 12 bytes into
    // this record finds nothing that makes it valid.
    const FontSpec sans{utf16le(u"Sans"), "", 0, 0, 0, 0};
    const CandidateRect rect{5, -2, 3, 40, 20};
    const TextFrame frame{77, 1, 2, 3, 4};
    struct Want {
        bool valid;
        bool has_rect;
        std::uint32_t value;
        std::uint16_t margin_top;
        std::u16string latin_family;
        std::u16string family;
    };
    struct Case {
        const char* name;
        std::string bytes;
        Want want;
    };
    // A 144-byte record at offset 8 would end at 152, so in 150 bytes offset 0 is the one place
    // that fits.
    const std::string font_at_0 = font_record(font) + std::string(6, '\0');  // 150 bytes
    // The name fits the four bytes that the short form (font at 12) skips.
    const std::string font_at_8 =
        std::string(8, '\0') + font_record({utf16le(u"Sa"), "", 0, 0, 0, 0}) + std::string(4, '\0');
    // 168 bytes whose font record sits where the short form looks (offset 12) and
    // reads as empty where the long form looks (offset 24).
    const std::string long_falls_to_short =
        rect_record(rect) + font_record(sans) + std::string(12, '\0');
    // In the fallback row the short form takes the 12 rectangle bytes for a frame: the leading 5
    // becomes value, and the next 16 bits, -2, become margin_top 0xFFFE.
    const Case cases[] = {
        {"long form", text_long(rect, frame, font), {true, true, 77, 1, u"Arial", u""}},
        {"short form", text_short(frame, font), {true, false, 77, 1, u"Arial", u""}},
        {"150 bytes, font at 0", font_at_0, {true, false, 0, 0, u"Arial", u""}},
        {"font at 8", font_at_8, {true, false, 0, 0, u"", u"Sa"}},
        {"long form fails, short form reads",
         long_falls_to_short,
         {true, false, 5, 0xFFFE, u"", u"Sans"}},
        {"no valid font", text_long({}, {}, FontSpec{}), {false, false, 0, 0, u"", u""}},
        {"too short", font_record(font).substr(0, 147), {false, false, 0, 0, u"", u""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UI::CandidateTextStyle out;
        EXPECT_EQ(read_text_style(c.bytes.size(), c.bytes.data(), &out, decoders()), c.want.valid);
        EXPECT_EQ(out.valid, c.want.valid);
        EXPECT_EQ(out.has_rect, c.want.has_rect);
        EXPECT_EQ(out.label.latin_family, c.want.latin_family);
        EXPECT_EQ(out.label.family, c.want.family);
        if (!c.want.valid) continue;
        EXPECT_EQ(out.value, c.want.value);
        EXPECT_EQ(out.margin_top, c.want.margin_top);
        if (c.want.has_rect) {
            EXPECT_EQ(rect_record(out.rect), rect_record(rect));
        }
    }
}

// The type selects the payload and its minimum length, while kind tells what was in fact decoded,
// 0 meaning nothing. Types 11 and 12 share one 84-byte layout but give different kinds.
TEST(CandidateRecordReaders, ElementPayloadsByType) {
    const CandidateRect rect{1, -3, 4, 50, 60};
    const std::string image = image_element(rect, 41, 0x112233, "close");
    const std::string button = button_element(rect, 1, 2, 3, 4, "next");
    const std::string item = item_element(rect, 42);
    const std::string sliced = sliced_element({1, 2, 3, 4, 5, 0, 6, 7, 8, 9}, 43, 0x445566);
    struct Case {
        const char* name;
        std::uint16_t type;
        std::string bytes;
        int kind;
    };
    // Type 6 fails on the image bytes because 84 bytes cannot hold a 144-byte font record.
    const Case cases[] = {
        {"image 83 bytes", 11, image.substr(0, 83), 0},
        {"image 84 bytes, type 11", 11, image, 2},
        {"image 84 bytes, type 12", 12, image, 3},
        {"button 91 bytes", 13, button.substr(0, 91), 0},
        {"button 92 bytes", 13, button, 4},
        {"item 15 bytes", 14, item.substr(0, 15), 0},
        {"item 16 bytes", 14, item, 5},
        {"sliced 31 bytes", 15, sliced.substr(0, 31), 0},
        {"sliced 32 bytes", 15, sliced, 6},
        {"no payload type", 16, image, 0},
        {"text type without a font", 6, image, 0},
        {"empty", 11, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UI::CandidateStyleValue out;
        EXPECT_EQ(
            read_style_value(9, c.type, c.bytes.size(), c.bytes.data(), &out, decoders(), false),
            c.kind != 0);
        // Id, type and raw bytes are filled in even when decoding fails, so an undecoded element
        // can still be identified.
        EXPECT_EQ(out.id, 9);
        EXPECT_EQ(out.type, c.type);
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.raw_bytes(), c.bytes);
        EXPECT_FALSE(out.raw_owner);
        EXPECT_EQ(out.image.present, c.kind == 2 || c.kind == 3);
        EXPECT_EQ(out.button.present, c.kind == 4);
        EXPECT_EQ(out.item.present, c.kind == 5);
        EXPECT_EQ(out.sliced.present, c.kind == 6);
        switch (c.kind) {
            case 2:
            case 3:
                EXPECT_EQ(out.image.rect.x, -3);
                EXPECT_EQ(out.image.image_id, 41);
                EXPECT_EQ(out.image.colour, 0x112233u);
                EXPECT_EQ(out.image.name, u"close");
                break;
            case 4:
                EXPECT_EQ(out.button.image_ids[2], 3);
                EXPECT_EQ(out.button.value, 4);
                EXPECT_EQ(out.button.name, u"next");
                break;
            case 5:
                EXPECT_EQ(out.item.rect.height, 60);
                EXPECT_EQ(out.item.image_id, 42);
                break;
            case 6:
                EXPECT_EQ(out.sliced.slices.margin_right, 9);
                EXPECT_EQ(out.sliced.image_id, 43);
                EXPECT_EQ(out.sliced.colour, 0x445566u);
                break;
        }
    }
}

TEST(CandidateRecordReaders, KeptBytesShareThePackageOrAreChargedCopies) {
    const auto payload = std::make_shared<const std::string>(item_element({}, 5) + "tail");
    const char* element = payload->data();
    const std::string outside = item_element({}, 6);
    // A limit of 20 admits one 16-byte copy but not two. The steps below depend on this running
    // total and so on their order.
    auto admission = std::make_shared<Skin::ResourceAdmission>(20);

    UI::CandidateStyleValue shared;
    ASSERT_TRUE(
        read_style_value(1, 14, 16, element, &shared, decoders(), true, {payload, admission}));
    EXPECT_EQ(shared.raw_owner.get(), payload.get());
    EXPECT_EQ(shared.raw.data, element);
    // The element lies inside the payload, so it takes a share in the payload's ownership and
    // nothing is charged.
    EXPECT_EQ(admission->used(), 0u);

    UI::CandidateStyleValue copied;
    ASSERT_TRUE(read_style_value(1, 14, outside.size(), outside.data(), &copied, decoders(), true,
                                 {payload, admission}));
    // These bytes lie outside the payload, which cannot keep them alive, so they are copied and
    // their 16 bytes charged.
    EXPECT_NE(copied.raw.data, outside.data());
    EXPECT_EQ(copied.raw_bytes(), outside);
    EXPECT_EQ(copied.item.image_id, 6);
    EXPECT_EQ(admission->used(), 16u);

    // The next copy does not fit the 4 bytes left: the element is not read.
    UI::CandidateStyleValue refused;
    EXPECT_FALSE(read_style_value(1, 14, outside.size(), outside.data(), &refused, decoders(), true,
                                  {payload, admission}));
    EXPECT_EQ(refused.kind, 0);
    EXPECT_FALSE(refused.raw_owner);
    EXPECT_EQ(admission->used(), 16u);

    const auto copy_of_copy = copied;  // shares, does not duplicate
    EXPECT_EQ(copy_of_copy.raw.data, copied.raw.data);
    // The charge belongs to the copied buffer, not to one element, so it stays while copy_of_copy
    // still holds that buffer.
    copied = {};
    EXPECT_EQ(admission->used(), 16u);
    EXPECT_EQ(copy_of_copy.raw_bytes(), outside);
}

TEST(CandidateRecordReaders, SlicesFit) {
    struct Case {
        int top, bottom, left, right, width, height;
        bool fit;
    };
    // Both extents must be positive, and on at least one axis the insets must add up to more than
    // 0 and less than the extent. So 1 + 1 fits in 3 but not in 2, where no middle is left. In the
    // last row the horizontal insets are far too large, yet 1 + 0 in a height of 9 is enough.
    const Case cases[] = {
        {0, 0, 1, 1, 3, 3, true},  {0, 0, 1, 1, 2, 3, false},  {1, 1, 0, 0, 3, 3, true},
        {1, 1, 0, 0, 3, 2, false}, {0, 0, 0, 0, 9, 9, false},  {0, 0, 1, 0, 1, 1, false},
        {0, 0, 1, 1, 0, 9, false}, {0, 0, 1, 1, 9, -1, false}, {1, 0, 65535, 65535, 9, 9, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << "+" << c.right << " in " << c.width << ", "
                                        << c.top << "+" << c.bottom << " in " << c.height);
        EXPECT_EQ(slices_fit(c.top, c.bottom, c.left, c.right, c.width, c.height), c.fit);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
