/*
 * Builds theme ZIPs in memory, one fault or one limit at a time, and checks what admit_skin_file
 * makes of them. Faulty archives must give null, an exact error text and an unchanged resource
 * budget; archives at the edge of the format must open. Later tests look at the opened Archive:
 * how shared and per-appearance resources merge, how manifest references resolve, and how long the
 * budget stays charged. ThemeBuilder supplies a valid theme, and the helpers below alter its
 * manifest, its entries or the finished bytes before admission.
 */
#include "skin/theme_archive.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "skin/skin_file.h"
#include "skin/tests/support/theme_builder.h"

namespace Tesselink::Skin {
namespace {

using Fixtures::ThemeBuilder;
using Fixtures::ZipFileSpec;
using Fixtures::ZipLayout;

// 1,048,576 bytes, well above the size of the archives built here, so a refusal comes from the
// archive's content and not from a full budget.
constexpr std::uint32_t kBudget = 1 << 20;

ZipLayout layout(const std::function<void(ZipLayout&)>& edit) {
    ZipLayout result;
    edit(result);
    return result;
}

// Makes a new buffer per call, because admission takes over the string it is given and may keep it
// as the archive's payload.
std::shared_ptr<std::string> shared(std::string bytes) {
    return std::make_shared<std::string>(std::move(bytes));
}

// Writes the low byte first, as ZIP fields are little-endian. Both `at` and `at + 1` must lie
// inside the string, since nothing is checked here.
void patch_u16(std::string& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

// The theme's files with one changed by `edit` (found by name).
std::string zip_with(const ThemeBuilder& theme, const std::string& name,
                     const std::function<void(ZipFileSpec&)>& edit, const ZipLayout& layout = {}) {
    // The edit works on this local list, so one theme can serve many rows without a fault leaking
    // from one into the next.
    auto entries = theme.entries();
    bool found = false;
    for (auto& entry : entries) {
        if (entry.name == name) {
            edit(entry);
            found = true;
        }
    }
    // Without this check a misspelt name would yield an unedited, valid archive, and the test
    // would fail for a misleading reason.
    EXPECT_TRUE(found) << name;
    return Fixtures::write_stored_zip(entries, layout);
}

// Returns the builder and not the finished ZIP, so callers can still add files before calling
// zip().
ThemeBuilder with_manifest(const std::function<void(nlohmann::json&)>& edit) {
    ThemeBuilder theme;
    edit(theme.manifest());
    return theme;
}

// A manifest of exactly `size` bytes, padded through an unread member.
std::string manifest_of_size(std::size_t size) {
    ThemeBuilder theme;
    theme.manifest()["padding"] = "";
    // The base length already counts the key and its empty quotes, so each 'p' adds exactly one
    // byte. `size` must be at least `base`, otherwise the unsigned subtraction wraps round.
    const std::size_t base = theme.manifest().dump().size();
    theme.manifest()["padding"] = std::string(size - base, 'p');
    return theme.manifest().dump();
}

// A valid theme of `count` entries, filled up with extra resources.
ThemeBuilder many_entries(std::size_t count) {
    ThemeBuilder theme;
    // The + 1 counts the manifest, which is not among files(). Ids below 1000 go to light/ and
    // later ones to dark/, with the number starting again: id 7 gives light/resource_007.data and
    // id 1007 gives dark/resource_007.data.
    for (int id = 2; theme.files().size() + 1 < count; ++id) {
        // Adding 1000 and cutting the first digit pads to three places: 7 becomes 1007, then
        // "007".
        const std::string number = std::to_string(1000 + id % 1000).substr(1);
        // Ids 0, 1 and 6 are already in the default theme under both appearances, so adding them
        // again would make duplicates.
        if (id % 1000 == 0 || id % 1000 == 1 || id % 1000 == 6) continue;
        theme.add((id < 1000 ? "light/resource_" : "dark/resource_") + number + ".data", "x");
    }
    return theme;
}

// A theme whose manifest holds `depth` nested empty arrays: the innermost one has
// `depth` enclosing containers, counting the manifest object.
ThemeBuilder nested(int depth) {
    ThemeBuilder theme;
    std::string arrays = std::string(static_cast<std::size_t>(depth), '[') +
                         std::string(static_cast<std::size_t>(depth), ']');
    std::string text = theme.manifest().dump();
    // The last character of the dumped object is its closing brace, so the new member goes just
    // before it. A depth of 2 adds ,"deep":[[]] to the text.
    text.insert(text.size() - 1, ",\"deep\":" + arrays);
    theme.manifest_text(text);
    return theme;
}

// One faulty archive with the exact message it must produce. A number at the start of `name` is
// the reader code that the row is meant to reach.
struct Refusal {
    const char* name;
    std::string zip;
    std::string want;
};

// Rows mostly change one thing in a theme that is otherwise valid, so that the checks before the
// intended one pass. A new row should do the same, or an earlier check may answer with a different
// text.
std::vector<Refusal> refusals() {
    const ThemeBuilder theme;
    const std::string plain = theme.zip();
    std::vector<Refusal> rows;
    // ZIP structure, by reader code.
    rows.push_back({"2: ten bytes after the signature", std::string("PK\x03\x04", 4) + "123456",
                    "主题包大小无效"});
    rows.push_back({"3: one-byte comment",
                    theme.zip(layout([](ZipLayout& l) { l.archive_comment = "c"; })),
                    "无效或不支持的主题 ZIP 目录"});
    rows.push_back({"3: second disk", theme.zip(layout([](ZipLayout& l) { l.disk_number = 1; })),
                    "无效或不支持的主题 ZIP 目录"});
    rows.push_back({"3: entries on disk differ from total",
                    theme.zip(layout([](ZipLayout& l) { l.entries_on_disk = 6; })),
                    "无效或不支持的主题 ZIP 目录"});
    {
        std::string bytes = plain;
        // Without an archive comment the end record is the last 22 bytes, so this overwrites the
        // first byte of its signature.
        bytes[bytes.size() - 22] = 'X';
        rows.push_back({"3: no end record", bytes, "无效或不支持的主题 ZIP 目录"});
    }
    rows.push_back(
        {"4: two entries",
         Fixtures::write_stored_zip({ZipFileSpec("theme.json", "{}"), ZipFileSpec("LICENSE", "x")}),
         "主题 ZIP 目录越界"});
    rows.push_back({"4: 1,025 entries", many_entries(1025).zip(), "主题 ZIP 目录越界"});
    // These all-ones values are what ZIP writes when the real numbers are in a ZIP64 record. They
    // are expected to be refused as out of bounds, not followed.
    rows.push_back({"4: ZIP64-sized counts", theme.zip(layout([](ZipLayout& l) {
                        l.total_entries = 0xFFFF;
                        l.directory_size = 0xFFFFFFFF;
                        l.directory_offset = 0xFFFFFFFF;
                    })),
                    "主题 ZIP 目录越界"});
    {
        std::string bytes = plain;
        // The first central record follows the local ones; changing its fourth signature byte from
        // 02 to 09 makes it unrecognisable while the end record still points to it.
        const std::size_t first = bytes.find("PK\x01\x02");
        bytes[first + 3] = 0x09;
        rows.push_back({"5: central signature", bytes, "主题 ZIP 条目损坏"});
    }
    {
        auto entries = theme.entries();
        ZipLayout one_more;
        // The end record promises one more entry than was written, so the reader runs out of
        // directory while looking for the last one.
        one_more.total_entries = static_cast<std::uint16_t>(entries.size() + 1);
        rows.push_back({"5: directory cut short", Fixtures::write_stored_zip(entries, one_more),
                        "主题 ZIP 条目损坏"});
    }
    const std::string stored_only = "主题包仅支持无加密的 ZIP Stored 普通文件";
    // Method 8 is Deflate; the theme reader takes only method 0, Stored.
    rows.push_back({"6: deflated",
                    zip_with(theme, "light/resource_000.data", [](auto& e) { e.method = 8; }),
                    stored_only});
    rows.push_back({"6: encrypted",
                    zip_with(theme, "light/resource_000.data", [](auto& e) { e.flags = 1; }),
                    stored_only});
    // 0x0808 is the UTF-8 name flag 0x0800 plus bit 3, 0x0008. The UTF-8 flag alone is accepted in
    // the edge cases further down, so bit 3 is what causes the refusal.
    rows.push_back({"6: data descriptor (bit 3)",
                    zip_with(theme, "light/resource_000.data", [](auto& e) { e.flags = 0x0808; }),
                    stored_only});
    // A stored file has equal compressed and uncompressed sizes; here the central record claims 1
    // byte uncompressed for longer data.
    rows.push_back({"6: sizes differ",
                    zip_with(theme, "light/resource_000.data",
                             [](auto& e) { e.central_uncompressed_size = 1; }),
                    stored_only});
    rows.push_back({"6: other disk",
                    zip_with(theme, "light/resource_000.data", [](auto& e) { e.disk_start = 1; }),
                    stored_only});
    // The upper 16 bits hold the Unix mode: 0xA1FF is the symbolic link type 0xA000 with
    // permissions 0777.
    rows.push_back({"6: symbolic link",
                    zip_with(theme, "light/resource_000.data",
                             [](auto& e) { e.external_attributes = 0xA1FF0000; }),
                    stored_only});
    {
        std::string bytes = plain;
        // Offset 32 in a central record is the length of its file comment. Setting it to 65,535 in
        // the last record makes that record reach past the end of the file.
        patch_u16(bytes, bytes.rfind("PK\x01\x02") + 32, 0xFFFF);
        rows.push_back({"6: record past the end", bytes, stored_only});
    }
    const std::string bad_path = "主题包文件路径无效或重复";
    rows.push_back(
        {"7: parent component", ThemeBuilder().add("../theme.json", "x").zip(), bad_path});
    rows.push_back(
        {"7: absolute", ThemeBuilder().add("/light/resource_000.data", "x").zip(), bad_path});
    rows.push_back(
        {"7: backslash", ThemeBuilder().add("light\\resource_002.data", "x").zip(), bad_path});
    // C0 AF is an overlong encoding of '/', which strict UTF-8 forbids; a lax decoder would see an
    // extra path separator.
    rows.push_back(
        {"7: not UTF-8", ThemeBuilder().add("light/\xC0\xAF.data", "x").zip(), bad_path});
    {
        auto entries = theme.entries();
        // EF BB BF is the UTF-8 byte-order mark. Once it is ignored, this name is theme.json for
        // the second time.
        entries.push_back(ZipFileSpec("\xEF\xBB\xBFtheme.json", "{}"));
        rows.push_back(
            {"7: same name with a byte-order mark", Fixtures::write_stored_zip(entries), bad_path});
    }
    const std::string header = "主题 ZIP 文件头与目录不一致";
    // The local_ edits in this group change the local header and leave the central record as it
    // was, so the two disagree in a single field per row.
    rows.push_back(
        {"8: local flags",
         zip_with(theme, "dark/resource_001.data", [](auto& e) { e.local_flags = 0x0800; }),
         header});
    rows.push_back({"8: local method",
                    zip_with(theme, "dark/resource_001.data", [](auto& e) { e.local_method = 8; }),
                    header});
    rows.push_back({"8: local CRC",
                    zip_with(theme, "dark/resource_001.data", [](auto& e) { e.local_crc = 1; }),
                    header});
    rows.push_back({"8: local size",
                    zip_with(theme, "dark/resource_001.data", [](auto& e) { e.local_size = 2; }),
                    header});
    // Offset 1 lies inside the first local record, whose signature starts at 0, so the four bytes
    // read there are not a signature.
    rows.push_back({"8: no local header there",
                    zip_with(theme, "dark/resource_001.data", [](auto& e) { e.local_offset = 1; }),
                    header});
    const std::string bounds = "主题 ZIP 文件内容越界";
    // This name is one byte shorter than the central one, 21 against 22. The next row keeps the
    // length and changes one digit, so lengths and bytes are tested apart.
    rows.push_back({"9: local name length",
                    zip_with(theme, "dark/resource_001.data",
                             [](auto& e) { e.local_name = "dark/resource_001.dat"; }),
                    bounds});
    rows.push_back({"9: local name bytes",
                    zip_with(theme, "dark/resource_001.data",
                             [](auto& e) { e.local_name = "dark/resource_002.data"; }),
                    bounds});
    // One extra byte reaches the directory only if no other record follows this entry, so the row
    // depends on the order in which the builder writes its files.
    rows.push_back(
        {"9: data into the directory",
         zip_with(theme, "light/resource_006.data",
                  [](auto& e) { e.size = static_cast<std::uint32_t>(e.data.size() + 1); }),
         bounds});
    {
        // The first resource's data holds the second's whole local record.
        ZipFileSpec inner("light/resource_002.data", "inner");
        auto entries = theme.entries();
        ZipFileSpec outer("dark/resource_002.data", Fixtures::local_record(inner));
        // `before` is where the directory starts without the extra pair, and so where the outer
        // local record will begin. Its data follows the 30-byte fixed header and the 22-byte name,
        // at `before` + 52; the inner central record is pointed there, inside the outer file's
        // data.
        const auto before = Fixtures::write_stored_zip(entries).find("PK\x01\x02");
        inner.local_offset = static_cast<std::uint32_t>(before + 30 + outer.name.size());
        entries.push_back(outer);
        entries.push_back(inner);
        rows.push_back({"10: overlapping entries", Fixtures::write_stored_zip(entries),
                        "主题 ZIP 文件内容重叠"});
    }
    // Both headers carry the wrong checksum, since a difference between them would give the header
    // text of code 8. This message also names the file.
    rows.push_back({"12: checksum",
                    zip_with(theme, "light/resource_001.data", [](auto& e) { e.crc = 0x12345678; }),
                    "主题资源校验失败：light/resource_001.data"});
    // Two stray bytes stand after the last record, so all entries are read before the declared
    // directory length is used up.
    rows.push_back({"13: directory longer than its records",
                    theme.zip(layout([](ZipLayout& l) { l.after_directory = "xx"; })),
                    "主题 ZIP 目录长度不一致"});

    // Theme level.
    rows.push_back({"no manifest", ThemeBuilder().without_manifest().zip(), "主题清单缺失或过大"});
    rows.push_back(
        {"empty manifest", ThemeBuilder().manifest_text("").zip(), "主题清单缺失或过大"});
    // One byte over the limit; the same manifest at 8,192 bytes is accepted in the edge cases.
    rows.push_back({"manifest of 8,193 bytes",
                    ThemeBuilder().manifest_text(manifest_of_size(8193)).zip(),
                    "主题清单缺失或过大"});
    const std::string schema = "不支持的主题协议或外观目录";
    // In turn: an unfinished object, text after the object, a comment, an array and a bare string.
    // The last two are valid JSON but not objects.
    for (const char* text : {"{", "{} x", "// c\n{}", "[1]", "\"text\""}) {
        rows.push_back(
            {"manifest not one JSON object", ThemeBuilder().manifest_text(text).zip(), schema});
    }
    // One level beyond the deepest manifest accepted in the edge cases.
    rows.push_back({"manifest nested 1,025 deep", nested(1025).zip(), schema});
    rows.push_back({"schema", with_manifest([](auto& m) { m["schema"] = "other"; }).zip(), schema});
    rows.push_back({"version 4", with_manifest([](auto& m) { m["version"] = 4; }).zip(), schema});
    rows.push_back(
        {"version 2.5", with_manifest([](auto& m) { m["version"] = 2.5; }).zip(), schema});
    rows.push_back(
        {"version as text", with_manifest([](auto& m) { m["version"] = "3"; }).zip(), schema});
    // Both keys are present but point to each other's directory, so checking for the keys alone
    // would not catch this. The nested braces build a JSON object, because each inner pair starts
    // with a string.
    rows.push_back({"variants swapped", with_manifest([](auto& m) {
                                            m["variants"] = {{"light", "dark"}, {"dark", "light"}};
                                        }).zip(),
                    schema});
    rows.push_back(
        {"variants missing", with_manifest([](auto& m) { m.erase("variants"); }).zip(), schema});
    const std::string identity = "主题标识或名称无效";
    // The length of 32 hex digits is right, so the letter case is the only fault.
    rows.push_back({"guid in lower case", with_manifest([](auto& m) {
                                              m["guid"] = "0123456789abcdef0123456789abcdef";
                                          }).zip(),
                    identity});
    rows.push_back({"guid of 31 digits",
                    with_manifest([](auto& m) { m["guid"] = std::string(31, 'A'); }).zip(),
                    identity});
    // U+3000 is the ideographic space. It counts as blank here, so trimming ASCII spaces alone
    // would let this name through.
    rows.push_back(
        {"name of spaces", with_manifest([](auto& m) { m["name"] = " \u3000 "; }).zip(), identity});
    rows.push_back(
        {"name missing", with_manifest([](auto& m) { m.erase("name"); }).zip(), identity});
    const std::string path = "主题包包含不支持的资源路径：";
    rows.push_back({"empty path component",
                    ThemeBuilder().add("light//resource_000.data", "x").zip(),
                    path + "light//resource_000.data"});
    // Version 2 is itself accepted, as the edge cases show, so the refusal comes from the shared/
    // directory, which that version does not allow.
    rows.push_back({"shared in version 2",
                    with_manifest([](auto& m) { m["version"] = 2; })
                        .add("shared/resource_000.data", "x")
                        .zip(),
                    path + "shared/resource_000.data"});
    rows.push_back(
        {"file at the top", ThemeBuilder().add("readme.txt", "x").zip(), path + "readme.txt"});
    rows.push_back({"id with a letter", ThemeBuilder().add("dark/resource_01a.data", "x").zip(),
                    path + "dark/resource_01a.data"});
    rows.push_back({"unknown extension", ThemeBuilder().add("dark/resource_010.jpg", "x").zip(),
                    path + "dark/resource_010.jpg"});
    rows.push_back({"nested directory", ThemeBuilder().add("dark/x/resource_010.png", "x").zip(),
                    path + "dark/x/resource_010.png"});
    const std::string duplicate = "主题资源 ID 重复或内容为空";
    // The default theme already has light/resource_001.data. Ids must be unique within a directory
    // whatever the extension.
    rows.push_back({"same id as png and data",
                    ThemeBuilder().add("light/resource_001.png", "x").zip(), duplicate});
    rows.push_back(
        {"empty resource", ThemeBuilder().add("dark/resource_020.bmp", "").zip(), duplicate});
    // An appearance may replace a shared resource only with one of the same kind. The fault is in
    // dark while the test first asks for light, so both appearances are checked whichever is
    // requested.
    rows.push_back({"shared data, dark png",
                    ThemeBuilder()
                        .add("shared/resource_095.data", "x")
                        .add("dark/resource_095.png", "y")
                        .zip(),
                    "外观资源覆盖类型不一致"});
    // This too must be refused when light is requested, although the light files are complete.
    rows.push_back({"dark without 006", ThemeBuilder().remove("dark/resource_006.data").zip(),
                    "主题必须包含完整的浅色与深色候选框、工具栏布局"});
    return rows;
}

TEST(ThemeArchive, RefusesEachFaultWithItsText) {
    for (const auto& row : refusals()) {
        SCOPED_TRACE(row.name);
        // A new budget per row keeps a charge left by one refusal from hiding in the next. The
        // preset error text shows whether the message was really written.
        auto admission = std::make_shared<ResourceAdmission>(kBudget);
        std::string error = "untouched";
        EXPECT_FALSE(admit_skin_file(shared(row.zip), 0, &error, admission));
        EXPECT_EQ(error, row.want);
        EXPECT_EQ(admission->used(), 0u);
        // A null error pointer drops the text and changes nothing else.
        EXPECT_FALSE(admit_skin_file(shared(row.zip), 1, nullptr, admission));
        EXPECT_EQ(admission->used(), 0u);
    }
}

TEST(ThemeArchive, ChecksumAndOtherCodesHaveTheirTexts) {
    // A file within the size limit cannot hold more stored bytes than its size, so
    // code 11 never comes from a real file; its text still has to be right.
    EXPECT_EQ(theme_zip_message(11, {}), "主题资源总大小超出上限");
    // Code 1 has this text of its own, and codes without one, such as 0 and 99, fall back to it.
    EXPECT_EQ(theme_zip_message(1, {}), "主题 ZIP 输出参数无效");
    EXPECT_EQ(theme_zip_message(0, {}), "主题 ZIP 输出参数无效");
    EXPECT_EQ(theme_zip_message(99, {}), "主题 ZIP 输出参数无效");
}

// Gives each call its own budget, for tests that do not look at the charge. The budget object is
// local to the call, so whatever must outlive it has to be held by the returned archive.
std::optional<Archive> admit(const std::string& zip, int appearance, std::string* error = nullptr) {
    return admit_skin_file(shared(zip), appearance, error,
                           std::make_shared<ResourceAdmission>(kBudget));
}

TEST(ThemeArchive, AcceptsTheEdgesOfTheFormat) {
    struct Case {
        const char* name;
        std::string zip;
    };
    ThemeBuilder theme;
    // The accepted side of the limits refused above. In the local extra case the data starts 9
    // bytes later than the central record suggests, so the reader must use the lengths in the
    // local header to find it.
    const Case cases[] = {
        {"manifest of 8,192 bytes", ThemeBuilder().manifest_text(manifest_of_size(8192)).zip()},
        {"version 2.0", with_manifest([](auto& m) { m["version"] = 2.0; }).zip()},
        {"UTF-8 name flag alone",
         zip_with(theme, "light/resource_000.data", [](auto& e) { e.flags = 0x0800; })},
        {"local extra longer than central",
         zip_with(theme, "dark/resource_000.data",
                  [](auto& e) { e.local_extra = std::string(9, 'e'); })},
        {"directory entries and a licence", ThemeBuilder()
                                                .add("light/", "")
                                                .add("dark/", "")
                                                .add("shared/", "")
                                                .add("LICENSE", "MIT")
                                                .zip()},
        {"1,024 entries", many_entries(1024).zip()},
        {"manifest nested 1,024 deep", nested(1024).zip()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_TRUE(admit(c.zip, 0, &error)) << error;
    }
}

TEST(ThemeArchive, MergesSharedResourcesUnderEachAppearance) {
    // Resource 0 is shared but replaced by both appearances, 40 is replaced only in dark, and 95
    // is not replaced at all. That covers the three ways a shared file can end up.
    ThemeBuilder theme;
    theme.add("shared/resource_095.data", "shared 95")
        .add("shared/resource_000.data", "shared 0")
        .add("shared/resource_040.gif", "shared 40")
        .add("dark/resource_040.gif", "dark 40")
        .add("dark/resource_012.bmp", "dark 12")
        .add("light/resource_500.png", "light 500");
    theme.manifest()["author"] = "作者";
    theme.manifest()["createDate"] = "2026-12-27";
    theme.manifest()["description"] = 7;  // not a string: read as empty
    theme.manifest()["name"] = "  名字 ";
    const std::string zip = theme.zip();

    // The `kind` numbers follow the extension, as the rows below show: data 0, png 1, gif 2, bmp
    // 3.
    struct Want {
        std::uint16_t id;
        std::uint16_t kind;
        std::string data;
    };
    // Listed by rising id, because the loop compares by position and so also fixes the order of
    // the merged resources.
    const std::vector<Want> dark = {{0, 0, "dark/resource_000.data"},
                                    {1, 0, "dark/resource_001.data"},
                                    {6, 0, "dark/resource_006.data"},
                                    {12, 3, "dark 12"},
                                    {40, 2, "dark 40"},
                                    {95, 0, "shared 95"}};
    const std::vector<Want> light = {{0, 0, "light/resource_000.data"},
                                     {1, 0, "light/resource_001.data"},
                                     {6, 0, "light/resource_006.data"},
                                     {40, 2, "shared 40"},
                                     {95, 0, "shared 95"},
                                     {500, 1, "light 500"}};
    // Both appearances are opened from the same ZIP bytes, so a difference between the results
    // comes from the requested appearance alone.
    for (const auto& [appearance, want] : {std::pair{1, dark}, std::pair{0, light}}) {
        SCOPED_TRACE(appearance);
        std::string error;
        auto archive = admit(zip, appearance, &error);
        ASSERT_TRUE(archive) << error;
        ASSERT_EQ(archive->resources.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(archive->resources[i].id, want[i].id);
            EXPECT_EQ(archive->resources[i].kind, want[i].kind);
            // The offset is 0 because each resource is checked against its own bytes, not against
            // a position in the ZIP.
            EXPECT_EQ(archive->resources[i].offset, 0u);
            EXPECT_EQ(archive->resources[i].length, want[i].data.size());
            EXPECT_EQ(archive->resources[i].data, want[i].data);
        }
        EXPECT_EQ(archive->resource_count, want.size());
        EXPECT_EQ(archive->variant, appearance ? "dark" : "light");
        EXPECT_TRUE(archive->is_theme);
        EXPECT_EQ(archive->version, 3);
        EXPECT_EQ(archive->magic, 0u);
        EXPECT_EQ(archive->guid, Fixtures::kThemeGuid);
        // The name keeps its outer spaces, although a name made only of spaces is refused.
        EXPECT_EQ(archive->name, "  名字 ");
        EXPECT_EQ(archive->author, "作者");
        EXPECT_EQ(archive->create_date, "2026-12-27");
        EXPECT_EQ(archive->description, "");
        EXPECT_EQ(archive->payload->size(), zip.size());
        EXPECT_EQ(archive->speech_capsule_status, "");
    }
}

// A bad reference never refuses the theme: it resolves to 0. For the speech capsule the status
// also becomes "invalid_reference", while a bad motion reference leaves no trace there.
TEST(ThemeArchive, ResolvesResourceReferencesWithoutFailing) {
    struct Case {
        const char* name;
        std::function<void(ThemeBuilder&)> edit;
        std::int32_t motion;
        std::int32_t capsule;
        std::string status;
    };
    // References must resolve in both appearances, so most cases need the same file twice. The
    // light-only case shows this: it is opened as light and still gives motion 0.
    const auto both = [](ThemeBuilder& t, const std::string& file, std::string data) {
        t.add("light/" + file, data).add("dark/" + file, data);
    };
    // Whole numbers written as 13.0 count, but the string "12" does not, even with resource 12
    // present. The capsule limit is 0x8000, or 32,768 bytes, and one byte more is refused. A null
    // capsule is an invalid reference, whereas a manifest without the member leaves the status
    // empty.
    const Case cases[] = {
        {"both present in both appearances",
         [&](ThemeBuilder& t) {
             both(t, "resource_012.data", "motion");
             both(t, "resource_013.data", "capsule");
             t.manifest()["motionResource"] = 12;
             t.manifest()["speechCapsuleResource"] = 13.0;
         },
         12, 13, ""},
        {"capsule as a string",
         [&](ThemeBuilder& t) {
             both(t, "resource_012.data", "capsule");
             t.manifest()["speechCapsuleResource"] = "12";
         },
         0, 0, "invalid_reference"},
        {"motion only in light",
         [](ThemeBuilder& t) {
             t.add("light/resource_012.data", "motion");
             t.manifest()["motionResource"] = 12;
         },
         0, 0, ""},
        {"shared resource counts for both",
         [](ThemeBuilder& t) {
             t.add("shared/resource_012.data", "motion");
             t.manifest()["motionResource"] = 12;
         },
         12, 0, ""},
        {"capsule too large",
         [&](ThemeBuilder& t) {
             both(t, "resource_013.data", std::string(0x8001, 'c'));
             t.manifest()["speechCapsuleResource"] = 13;
         },
         0, 0, "invalid_reference"},
        {"capsule at its limit",
         [&](ThemeBuilder& t) {
             both(t, "resource_013.data", std::string(0x8000, 'c'));
             t.manifest()["speechCapsuleResource"] = 13;
         },
         0, 13, ""},
        {"capsule not data",
         [&](ThemeBuilder& t) {
             both(t, "resource_013.png", "png");
             t.manifest()["speechCapsuleResource"] = 13;
         },
         0, 0, "invalid_reference"},
        {"fractional, zero and out of range",
         [&](ThemeBuilder& t) {
             t.manifest()["motionResource"] = 1.5;
             t.manifest()["speechCapsuleResource"] = 1000;
         },
         0, 0, "invalid_reference"},
        {"capsule null", [](ThemeBuilder& t) { t.manifest()["speechCapsuleResource"] = nullptr; },
         0, 0, "invalid_reference"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThemeBuilder theme;
        c.edit(theme);
        std::string error;
        auto archive = admit(theme.zip(), 0, &error);
        ASSERT_TRUE(archive) << error;
        EXPECT_EQ(archive->motion_resource, c.motion);
        EXPECT_EQ(archive->speech_capsule_resource, c.capsule);
        EXPECT_EQ(archive->speech_capsule_status, c.status);
    }
}

TEST(ThemeArchive, KeepsTheAdmittedZipAsItsPayload) {
    const std::string zip = ThemeBuilder().zip();
    auto admission = std::make_shared<ResourceAdmission>(kBudget);
    auto file = shared(zip);
    // Address and capacity are noted before the move, because `file` is empty afterwards. The same
    // address later proves that the ZIP was kept and not copied.
    const std::string* object = file.get();
    const std::uint64_t capacity = file->capacity();
    auto archive = admit_skin_file(std::move(file), 0, nullptr, admission);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->payload.get(), object);
    // The budget is charged by the string's capacity, which may be larger than the ZIP's size.
    EXPECT_EQ(admission->used(), capacity);
    // This second owner keeps the bytes alive when the archive goes. The charge must follow the
    // payload, not the archive, and drop to 0 only when the last owner lets go.
    auto payload = archive->payload;
    archive.reset();
    EXPECT_EQ(admission->used(), capacity);
    payload.reset();
    EXPECT_EQ(admission->used(), 0u);
}

TEST(ThemeArchive, AdmitsAThemeZippedByPython) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    const auto root =
        std::filesystem::path(testing::TempDir()) / ("python-theme-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    ThemeBuilder theme;
    theme.add("shared/resource_002.png", "png bytes").add("LICENSE", "licence text");
    theme.write_directory(root / "theme");
    const auto zip_path = root / "theme.zip";
    const auto script = root / "zip_theme.py";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // python3 reads the script. The script stores names relative to the source directory, which
    // puts the manifest at the top of the ZIP.
    std::ofstream(script) << "import os, sys, zipfile\n"
                             "src, dst = sys.argv[1], sys.argv[2]\n"
                             "with zipfile.ZipFile(dst, 'w', zipfile.ZIP_STORED) as z:\n"
                             "    for d, _, files in sorted(os.walk(src)):\n"
                             "        for f in sorted(files):\n"
                             "            p = os.path.join(d, f)\n"
                             "            z.write(p, os.path.relpath(p, src))\n";
    // The quotes keep a path with spaces together as one shell argument.
    const std::string command = "python3 '" + script.string() + "' '" + (root / "theme").string() +
                                "' '" + zip_path.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << "python3 is installed by scripts/install-deps";
    std::ifstream in(zip_path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string error;
    auto archive = admit(bytes.str(), 1, &error);
    ASSERT_TRUE(archive) << error;
    // Dark has its three default resources plus shared resource 2, which makes 4. The licence file
    // is accepted but is not a resource.
    EXPECT_EQ(archive->resources.size(), 4u);
    EXPECT_EQ(find_resource(*archive, 2)->data, "png bytes");
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace Tesselink::Skin
