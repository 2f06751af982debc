/*
 * Builds skin packages in memory and checks the snapshot assembled from them: which resources are
 * listed, which record wins, and who owns the bytes. Package tests usually go through snapshot_of,
 * which admits the bytes and passes the archive to assemble_skin_snapshot. The built-in, file and
 * failure tests call make_skin_snapshot instead, which starts from a kind number, an owned string
 * or shared bytes and also handles the budget and the error text. Blobs in a snapshot's view point
 * into the payload its archive holds, so the snapshot has to outlive whatever a test reads from
 * them.
 */
#include "skin/skin_snapshot.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "skin/resource_admission.h"
#include "skin/skin_file.h"
#include "skin/tests/support/candidate_record_writer.h"
#include "skin/tests/support/container_writer.h"
#include "skin/tests/support/status_bar_writer.h"
#include "skin/tests/support/theme_builder.h"

namespace Tesselink::Linux {
namespace {

using Skin::Fixtures::ContainerResource;
using Skin::Fixtures::ContainerSpec;
using Skin::Fixtures::StatusBarHeader;
using Skin::Fixtures::StatusBarWidgetSpec;
using Skin::Fixtures::ThemeBuilder;

// The set is built on the first call and lives until the program ends, so the returned reference
// stays valid for the whole run.
const SkinTextDecoders& decoders() {
    static const SkinTextDecoders value = make_text_decoders();
    return value;
}

// A status-bar record whose window is `width` wide, so that tests can tell
// records apart.
std::string status_bar(std::int16_t width) {
    // The remaining header fields keep their defaults, so two records differ in nothing but their
    // width. The caption is what SelectsTheStatusBarRecord reads back as the text of the single
    // widget.
    StatusBarHeader header;
    header.width = width;
    StatusBarWidgetSpec widget;
    widget.caption = u"输入";
    return Skin::Fixtures::status_bar_record(header, {widget});
}

// ReadsTheToolbarCustomizationOnlyFromData spells out the metadata expected from this document, so
// the two must change together. Item numbers turn into bits there: allowed items 0 and 1 give 1 +
// 2 = 3, and default item 1 gives 2.
std::string toolbar_document() {
    return nlohmann::json{{"schema", "tesselink.toolbar-customization"},
                          {"version", 2},
                          {"editable", true},
                          {"allowLayout", false},
                          {"allowColor", true},
                          {"allowedItems", {0, 1}},
                          {"defaultItems", {1}},
                          {"layout", "flow"}}
        .dump();
}

// Uses `dark` twice, as the appearance to admit and as the one requested from the assembly. A
// failed admission is recorded with EXPECT_TRUE and returned as null, since ASSERT_TRUE cannot be
// used in a function that returns a value. The caller therefore has to expect null.
std::shared_ptr<const Skin::SkinSnapshot> snapshot_of(const std::string& file, bool dark = false) {
    std::string error;
    auto archive = Skin::admit_skin_bytes(file, dark ? 1 : 0, &error);
    EXPECT_TRUE(archive) << error;
    if (!archive) return nullptr;
    return assemble_skin_snapshot(std::move(*archive), dark, decoders());
}

// Resources are written in the order given, repeated numbers included, and the tests on duplicates
// and ordering depend on that.
std::string container(std::vector<ContainerResource> resources) {
    ContainerSpec spec;
    spec.resources = std::move(resources);
    return Skin::Fixtures::write_container(spec);
}

// A built-in kind yields a snapshot without resources, payload or records, and without needing a
// budget. Numbers outside the named kinds, such as 4 and -1, still succeed rather than return
// null.
TEST(SkinSnapshot, BuiltInKindsHaveNoPackage) {
    struct Case {
        std::int32_t kind;
        const char* guid;
    };
    const Case cases[] = {{0, ""},
                          {1, "builtin.glass.windows"},
                          {2, "builtin.liquidglass.system"},
                          {3, "builtin.glass.portable"},
                          {4, ""},
                          {-1, ""}};
    for (const bool dark : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.kind);
            // The call takes the source by non-const reference, so each round gets a fresh one.
            SkinSnapshotSource source = c.kind;
            // Starting with old text shows that success clears the message instead of leaving it
            // alone.
            std::string error = "earlier failure";
            const auto snapshot = make_skin_snapshot(source, dark, &error, decoders(), nullptr);
            ASSERT_TRUE(snapshot);
            EXPECT_EQ(error, "");
            EXPECT_EQ(snapshot->archive.guid, c.guid);
            EXPECT_TRUE(snapshot->builtin);
            // The number is kept as unsigned, so kind -1 comes back as 4294967295.
            EXPECT_EQ(snapshot->builtin_kind, static_cast<std::uint32_t>(c.kind));
            EXPECT_EQ(snapshot->dark, dark);
            // Built-ins ask for raw records to be kept; ThemeAppearanceDecidesDark expects the
            // opposite for a package.
            EXPECT_TRUE(snapshot->view.keep_raw);
            EXPECT_TRUE(snapshot->archive.resources.empty());
            EXPECT_FALSE(snapshot->archive.payload);
            EXPECT_TRUE(snapshot->view.control_records.empty());
            EXPECT_TRUE(snapshot->resource_index.empty());
            EXPECT_FALSE(snapshot->status_bar);
            EXPECT_EQ(snapshot->toolbar_customization, StaticSkin::ToolbarMetadata{});
        }
    }
}

// For a theme, the appearance chosen at admission decides `dark` and the request passed to the
// assembly is ignored. The first two cases set the two values against each other to prove it.
TEST(SkinSnapshot, ThemeAppearanceDecidesDark) {
    const std::string zip = ThemeBuilder().zip();
    struct Case {
        const char* name;
        int admitted;
        bool requested;
        bool dark;
    };
    const Case cases[] = {{"dark theme, light request", 1, false, true},
                          {"light theme, dark request", 0, true, false},
                          {"dark theme, dark request", 1, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        // Called directly rather than through snapshot_of, which cannot pass an appearance and a
        // request that disagree.
        auto archive = Skin::admit_skin_bytes(zip, c.admitted, &error);
        ASSERT_TRUE(archive) << error;
        const auto snapshot = assemble_skin_snapshot(std::move(*archive), c.requested, decoders());
        EXPECT_EQ(snapshot->dark, c.dark);
        EXPECT_FALSE(snapshot->builtin);
        EXPECT_FALSE(snapshot->view.keep_raw);
    }
    // A native container has no appearance of its own.
    const std::string file = container({ContainerResource(0, 0, "layout")});
    // With a container the request is the only input, so the same bytes give both answers.
    EXPECT_TRUE(snapshot_of(file, true)->dark);
    EXPECT_FALSE(snapshot_of(file, false)->dark);
}

// Four resources share two numbers. The archive keeps all four, while the index, the data map and
// the control records each hold one entry per number, taken from the earlier resource.
TEST(SkinSnapshot, TheFirstOfARepeatedNumberWins) {
    const auto snapshot = snapshot_of(container({
        ContainerResource(6, 0, "not a status bar"),
        ContainerResource(20, 0, "first"),
        ContainerResource(20, 0, "second"),
        ContainerResource(6, 0, status_bar(120)),
    }));
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->archive.resources.size(), 4u);
    // The values are positions in archive.resources: number 6 is first found at 0 and number 20 at
    // 1.
    EXPECT_EQ(snapshot->resource_index, (std::map<int, std::size_t>{{6, 0}, {20, 1}}));
    // The sizes are asserted first because at() throws on a missing number.
    ASSERT_EQ(snapshot->view.data_resources.size(), 2u);
    EXPECT_EQ(snapshot->view.data_resources.at(20).view(), "first");
    EXPECT_EQ(snapshot->view.data_resources.at(6).view(), "not a status bar");
    ASSERT_EQ(snapshot->view.control_records.size(), 2u);
    // The second 6 is listed but never looked up.
    EXPECT_FALSE(snapshot->status_bar);
}

// Data is listed when it is not empty, is at most 0x400000 bytes long and does not begin with the
// whole atlas magic. Hence 11 fails by one byte, 13 by its prefix and 14 by being empty, while 12
// holds only the first 15 bytes of the magic and stays.
TEST(SkinSnapshot, ViewTakesDataResourcesUpToFourMebibytesAndNoAtlases) {
    // The length is given explicitly, so the magic is copied whole even if it contains zero bytes.
    const std::string atlas_magic(kMotionAtlasMagic, sizeof kMotionAtlasMagic);
    const auto snapshot = snapshot_of(container({
        ContainerResource(10, 0, std::string(0x400000, 'a')),
        ContainerResource(11, 0, std::string(0x400001, 'b')),
        ContainerResource(12, 0, atlas_magic.substr(0, 15)),
        ContainerResource(13, 0, atlas_magic + "cells"),
        ContainerResource(14, 0, ""),
        ContainerResource(15, 2, "an image"),
        ContainerResource(16, 1, ""),
    }));
    ASSERT_TRUE(snapshot);
    const ResourceView& view = snapshot->view;
    std::vector<int> numbers;
    for (const auto& [number, data] : view.data_resources) numbers.push_back(number);
    // The map is ordered by number, so the loop collects the survivors in ascending order.
    EXPECT_EQ(numbers, (std::vector<int>{10, 12}));
    EXPECT_EQ(view.data_resources.at(10).size, 0x400000u);
    ASSERT_EQ(view.control_records.size(), 2u);
    // A control record covers at most the first 48 bytes of its resource. Resource 10 is cut to 48
    // but shares its start address with the full entry, and the 15 bytes of resource 12 fit whole.
    EXPECT_EQ(view.control_records[0].size, 48u);
    EXPECT_EQ(view.control_records[0].data, view.data_resources.at(10).data);
    EXPECT_EQ(view.control_records[1].size, 15u);
    // Only 15 gets an extent, because 16 is an image without bytes. Bytes that are no real picture
    // still count as 1 by 1.
    ASSERT_EQ(view.image_extents.size(), 1u);
    EXPECT_EQ(view.image_extents.at(15).pixel_width, 1);
    EXPECT_EQ(view.image_extents.at(15).logical_height, 1);
    // Nothing is copied: the view points into the admitted payload.
    const std::string& payload = *snapshot->archive.payload;
    // Resource 12 is small, which makes a hidden copy of it easy to miss without comparing
    // addresses.
    const auto* first = view.data_resources.at(12).data;
    EXPECT_TRUE(first >= payload.data() && first < payload.data() + payload.size());
}

// Numbers are ordered as text padded to three digits: 007, 099, 100, 1000, 101. The fourth
// character only matters after the first three, so 1000 falls between 100 and 101.
TEST(SkinSnapshot, ControlRecordsFollowTheZeroPaddedNumbers) {
    const auto snapshot = snapshot_of(container({
        ContainerResource(1000, 0, "r1000"),
        ContainerResource(101, 0, "r101"),
        ContainerResource(7, 0, "r7"),
        ContainerResource(100, 0, "r100"),
        ContainerResource(99, 0, "r99"),
    }));
    ASSERT_TRUE(snapshot);
    // These are views into the payload and stay valid only while `snapshot` is alive.
    std::vector<std::string_view> order;
    for (const Blob& record : snapshot->view.control_records) order.push_back(record.view());
    EXPECT_EQ(order, (std::vector<std::string_view>{"r7", "r99", "r100", "r1000", "r101"}));
}

// Resource 6 is tried first, then the other data resources in the padded order of the control
// records, until one parses. Each record's width matches its resource number, so the width found
// names the record that was chosen. An image is skipped even when its bytes would parse, as in the
// cases with 6 and 7 stored as type 1.
TEST(SkinSnapshot, SelectsTheStatusBarRecord) {
    struct Case {
        const char* name;
        std::vector<ContainerResource> resources;
        std::optional<std::int32_t> width;
    };
    const Case cases[] = {
        {"resource 6",
         {ContainerResource(6, 0, status_bar(66)), ContainerResource(12, 0, status_bar(12))},
         66},
        {"6 does not parse, 12 does",
         {ContainerResource(6, 0, "junk"), ContainerResource(12, 0, status_bar(12))},
         12},
        {"6 is an image",
         {ContainerResource(6, 1, status_bar(66)), ContainerResource(12, 0, status_bar(12))},
         12},
        {"100 before 1000",
         {ContainerResource(1000, 0, status_bar(1000)), ContainerResource(100, 0, status_bar(100))},
         100},
        {"1000 before 101",
         {ContainerResource(101, 0, status_bar(101)), ContainerResource(1000, 0, status_bar(1000))},
         1000},
        {"nothing parses",
         {ContainerResource(6, 0, "junk"), ContainerResource(7, 1, status_bar(7))},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto snapshot = snapshot_of(container(c.resources));
        ASSERT_TRUE(snapshot);
        // Both sides must agree on presence before either optional is dereferenced; the case where
        // nothing parses ends at the next line.
        ASSERT_EQ(snapshot->status_bar.has_value(), c.width.has_value());
        if (!c.width) continue;
        EXPECT_EQ(snapshot->status_bar->width, *c.width);
        ASSERT_EQ(snapshot->status_bar->widgets.size(), 1u);
        EXPECT_EQ(snapshot->status_bar->widgets[0].text, u"输入");
    }
}

// Resource 901 counts only when stored as data. The same document under an image name, a document
// that is refused and a theme without the resource all leave the default metadata.
TEST(SkinSnapshot, ReadsTheToolbarCustomizationOnlyFromData) {
    StaticSkin::ToolbarMetadata want;
    want.editable = true;
    want.allow_color = true;
    // Bit n stands for item n, so 3 allows items 0 and 1, and the 2 below makes item 1 the
    // default.
    want.allowed_items = 3;
    want.default_items = 2;
    want.layout = StaticSkin::kToolbarLayoutFlow;
    struct Case {
        const char* name;
        ThemeBuilder theme;
        StaticSkin::ToolbarMetadata want;
    };
    const Case cases[] = {
        {"data", ThemeBuilder().add("light/resource_901.data", toolbar_document()), want},
        {"image", ThemeBuilder().add("light/resource_901.png", toolbar_document()), {}},
        {"refused document", ThemeBuilder().add("light/resource_901.data", "{}"), {}},
        {"none", ThemeBuilder(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto snapshot = snapshot_of(c.theme.zip());
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->toolbar_customization, c.want);
    }
}

// Compares what the assembly stored with the result of running the same parsers directly on the
// snapshot's view, so the test does not need to know the sample's contents.
TEST(SkinSnapshot, ParsesTheCandidateRecords) {
    const auto resources = Skin::Fixtures::sample_candidate_resources();
    std::vector<ContainerResource> files;
    for (const auto& [number, data] : resources.data) {
        files.emplace_back(static_cast<std::uint16_t>(number), 0, data);
    }
    // The split layouts need their images to exist.
    for (const auto& [number, extent] : resources.extents) {
        // Only the number of the extent is used. The placeholder bytes are enough, since a
        // non-empty image gets an extent.
        files.emplace_back(static_cast<std::uint16_t>(number), 1, "image");
    }
    const auto snapshot = snapshot_of(container(files));
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->candidate_records.layouts[0].valid);
    EXPECT_TRUE(snapshot->candidate_records.layouts[1].valid);

    Skin::CandidateRecords direct;
    parse_candidate_schemas(snapshot->view, &direct, decoders());
    EXPECT_EQ(snapshot->candidate_records.layouts[0].elements.size(),
              direct.layouts[0].elements.size());
    // Position k must match the order of split_records. The first flag is false for odd k and the
    // second is true from k = 2 on, so k = 3 is {false, true}.
    const std::pair<bool, bool> kinds[] = {
        {true, false}, {false, false}, {true, true}, {false, true}};
    for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        Skin::CandidateSplitRecords split;
        read_candidate_split_records(snapshot->view, kinds[k].first, &split, kinds[k].second,
                                     decoders());
        EXPECT_EQ(snapshot->split_records[k].valid, split.valid);
        EXPECT_EQ(snapshot->split_records[k].id, split.id);
        EXPECT_EQ(snapshot->split_records[k].candidates_image_id, split.candidates_image_id);
    }
    // Without this, the loop would also pass if all four records were invalid on both sides.
    EXPECT_TRUE(snapshot->split_records[0].valid);
}

// Success takes the bytes out of the source and charges them to the budget for as long as the
// snapshot lives. The inner block ends that life, so the last check on it can expect a balance of
// 0.
TEST(SkinSnapshot, MakesSnapshotsOfFilesAndReturnsTheirBytes) {
    const std::string file = ThemeBuilder().add("light/resource_006.data", status_bar(88)).zip();
    const auto admission = std::make_shared<Skin::ResourceAdmission>(1u << 20);
    {
        SkinSnapshotSource source = file;
        std::string error = "earlier failure";
        // The test keeps `admission` to read the balance, and gives this second reference away.
        auto budget = admission;
        const auto snapshot =
            make_skin_snapshot(source, false, &error, decoders(), std::move(budget));
        ASSERT_TRUE(snapshot) << error;
        EXPECT_FALSE(budget);
        // The source started as a string but ends as the shared alternative holding null, so no
        // second owner of the bytes remains there.
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const std::string>>(source));
        EXPECT_FALSE(std::get<std::shared_ptr<const std::string>>(source));
        EXPECT_EQ(snapshot->archive.guid, Skin::Fixtures::kThemeGuid);
        EXPECT_TRUE(snapshot->archive.is_theme);
        ASSERT_TRUE(snapshot->status_bar);
        EXPECT_EQ(snapshot->status_bar->width, 88);
        EXPECT_GE(admission->used(), file.size());
    }
    EXPECT_EQ(admission->used(), 0u);

    // Shared bytes are taken out of the source as well.
    SkinSnapshotSource shared = std::make_shared<const std::string>(file);
    // Both the error pointer and the budget may be null.
    const auto snapshot = make_skin_snapshot(shared, true, nullptr, decoders(), nullptr);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->archive.variant, "dark");
    EXPECT_FALSE(std::get<std::shared_ptr<const std::string>>(shared));
}

// Failure empties the source just as success does, whether the bytes were owned or shared, and
// returns whatever had been charged.
TEST(SkinSnapshot, AFailedAdmissionLeavesItsMessageAndAnEmptiedSource) {
    const std::string theme = ThemeBuilder().zip();
    struct Case {
        const char* name;
        SkinSnapshotSource source;
        std::uint32_t budget;
        const char* message;
    };
    // Not const, because the call changes each case's source. The last budget is one byte smaller
    // than the theme, so it fails on size and not on content.
    Case cases[] = {
        {"owned", std::string("short"), 1u << 20, Skin::kSkinFileTooShort},
        {"shared", std::make_shared<const std::string>("short"), 1u << 20, Skin::kSkinFileTooShort},
        {"over budget", theme, static_cast<std::uint32_t>(theme.size() - 1), Skin::kSkinOverBudget},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto admission = std::make_shared<Skin::ResourceAdmission>(c.budget);
        std::string error;
        auto budget = admission;
        EXPECT_FALSE(make_skin_snapshot(c.source, false, &error, decoders(), std::move(budget)));
        EXPECT_EQ(error, c.message);
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const std::string>>(c.source));
        EXPECT_FALSE(std::get<std::shared_ptr<const std::string>>(c.source));
        EXPECT_EQ(admission->used(), 0u);
    }
    // A failure without an error pointer must simply return null.
    SkinSnapshotSource quiet = std::string("short");
    EXPECT_FALSE(make_skin_snapshot(quiet, false, nullptr, decoders(), nullptr));
}

}  // namespace
}  // namespace Tesselink::Linux
