// Writes the seed corpora of the status-bar, toolbar customization and skin
// snapshot fuzz targets with the skin fixture writers, so that no binary seed
// lives in the tree. Usage: skin_layout_fuzz_seeds CORPUS_DIR
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "fuzz/skin_snapshot_fuzz_input.h"
#include "skin/tests/support/candidate_record_writer.h"
#include "skin/tests/support/status_bar_writer.h"
#include "skin/tests/support/toolbar_customization_json.h"

namespace {

using namespace Tesselink::Skin::Fixtures;
using Json = nlohmann::json;

// Makes the corpus directory when needed and replaces a seed of the same name.
void write(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

// Three widgets with different fields set. The button gives only a code and a caption, so its kind
// and anchor stay at the defaults of StatusBarWidgetSpec.
std::string mixed_status_bar() {
    StatusBarHeader header;
    header.mode = 1;
    header.width = 40;
    header.margin_left = 6;
    header.margin_right = 6;
    StatusBarWidgetSpec multi;
    multi.kind = 11;
    multi.caption = u"中";
    multi.anchor = 8;
    StatusBarWidgetSpec image;
    image.kind = 14;
    image.code = 54;
    image.anchor = 4;
    StatusBarWidgetSpec button;
    button.code = 44;
    button.caption = u"符号";
    return status_bar_record(header, {multi, image, button});
}

// The common part of the version 2 documents. Only "flow" is written as it stands; the strip and
// stage seeds add their own keys afterwards. Each default item also appears in allowedItems, so
// keep the two lists in step when changing either.
Json base_document(const char* layout) {
    return Json{{"schema", "tesselink.toolbar-customization"},
                {"version", 2},
                {"editable", true},
                {"allowLayout", true},
                {"allowColor", true},
                {"allowedItems", {0, 1, 2, 4, 5, 6, 7, 8, 9, 10}},
                {"defaultItems", {0, 1, 2, 9, 10}},
                {"layout", layout},
                {"iconColor", "#3b78dd"}};
}

// Takes the document by value, so the caller's copy stays as it was. It serves both the version 2
// stage seed and the version 1 seed.
Json with_stage(Json document) {
    document["stageWidth"] = 300;
    document["stageHeight"] = 200;
    document["buttonWidth"] = 24;
    document["buttonHeight"] = 24;
    document["columns"] = 4;
    document["verticalColumns"] = 2;
    document["gapX"] = 3;
    document["gapY"] = 4;
    document["padding"] = 5;
    document["stageGap"] = 6;
    document["horizontalPlacement"] = "right";
    // The brace depth matters: a list made up only of pairs that start with a string becomes a
    // JSON object, and the list around the two objects becomes an array.
    document["backplates"] = {{{"controlId", 38}, {"decorationId", 100}, {"resourceId", 7}},
                              {{"controlId", 54}, {"decorationId", 101}, {"resourceId", 8}}};
    return document;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: skin_layout_fuzz_seeds CORPUS_DIR\n";
        return 2;
    }
    const std::filesystem::path root = argv[1];

    const auto status_bar = root / "status_bar";
    write(status_bar, "default", default_status_bar_record());
    write(status_bar, "mixed", mixed_status_bar());

    const auto toolbar = root / "toolbar_customization";
    // Finish this document before the snapshot pieces are built, because it is dumped a second
    // time there as resource 901.
    Json strip_document = base_document("strip");
    strip_document["horizontal"] = Tesselink::Skin::Fixtures::toolbar_strip_json(61, 224, 32);
    strip_document["vertical"] = Tesselink::Skin::Fixtures::toolbar_strip_json(886, 32, 224);
    strip_document["glyphs"] = {{"voice", 81}, {"fullWidth", 882}, {"wubi", 883}};
    write(toolbar, "strip", strip_document.dump());
    write(toolbar, "flow", base_document("flow").dump());
    write(toolbar, "stage", with_stage(base_document("stage")).dump());
    // Version 1 is written without "layout", "allowedItems" and the editing flags; the stage
    // measurements are all it gets beyond these four keys.
    Json version_one = with_stage(Json{{"schema", "tesselink.toolbar-customization"},
                                       {"version", 1},
                                       {"iconColor", "#FFFFFF"},
                                       {"defaultItems", {0, 4}}});
    write(toolbar, "version_one", version_one.dump());

    using Tesselink::Fuzz::SnapshotPiece;
    const auto snapshot = root / "skin_snapshot";
    // Extension 0 stores a piece as .data and 1 as .png. Piece 40 therefore becomes
    // light/resource_040.png with bytes that are no PNG, which seeds an undecodable image.
    std::vector<SnapshotPiece> pieces = {
        {6, 0, default_status_bar_record()}, {901, 0, strip_document.dump()}, {40, 1, "not a png"}};
    // These follow the fixed pieces, and for equal numbers the later piece wins, so a candidate
    // record numbered 6, 40 or 901 would replace the one above.
    for (const auto& [number, data] : sample_candidate_resources().data) {
        pieces.push_back({static_cast<std::uint16_t>(number), 0, data});
    }
    write(snapshot, "theme", Tesselink::Fuzz::encode_snapshot_pieces(pieces));
    // Number 6 is taken by a .png here, and the status bar record sits under 12 instead, so the
    // record is present but not where the "theme" seed has it.
    write(snapshot, "status_bar_elsewhere",
          Tesselink::Fuzz::encode_snapshot_pieces({{6, 1, "image"}, {12, 0, mixed_status_bar()}}));
    return 0;
}
