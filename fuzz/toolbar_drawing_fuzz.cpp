/*
 * Turns the input into a toolbar state and a customization, draws with them, and checks the image,
 * its tooltips and the memory charge. One prepared skin and its admission are built on the first
 * call and shared by the whole run, while each input changes only its own copy of the skin. A
 * cursor hands out the bytes front to back, so adding, dropping or moving a read changes what a
 * saved input means. The charge is compared last, once the image is gone.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "skin/prepared_native_skin.h"
#include "skin/prepared_skin.h"
#include "skin/resource_admission.h"
#include "skin/skin_snapshot.h"
#include "skin/skin_text_decoders.h"
#include "skin/tests/support/pinned_fonts.h"
#include "skin/tests/support/skin_package.h"
#include "skin/text_image.h"
#include "skin/toolbar_drawing.h"
#include "skin/toolbar_tooltip.h"

// A package skin's toolbar drawn with a customization from the input: either
// the document a skin carries (resource 901), or geometry and stage values
// taken raw from the bytes, past every range the document reader keeps. The
// input state, pointer and scale come from the first bytes. Every drawn image
// must fit its limits and give back every byte it reserved.
namespace {

using namespace Tesselink;
using namespace Tesselink::Linux;

const bool kFontsPinned = !Skin::Fixtures::pin_test_fonts().empty();

struct Prepared {
    // One budget of 256 MiB serves the snapshot, the prepared skin and the tip images, so a single
    // total shows whether anything is still reserved.
    std::shared_ptr<Skin::ResourceAdmission> admission =
        std::make_shared<Skin::ResourceAdmission>(256u << 20);
    std::shared_ptr<const PreparedNativeSkin> skin;
    Prepared() {
        const auto decoders = make_text_decoders();
        SkinSnapshotSource source = Skin::Fixtures::minimal_skin_package(true).container();
        auto snapshot = make_skin_snapshot(source, false, nullptr, decoders,
                                           std::shared_ptr<Skin::ResourceAdmission>(admission));
        if (snapshot) skin = make_prepared_skin(std::move(snapshot), decoders, nullptr, admission);
        if (!skin) std::abort();
    }
};

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Past the end this gives 0, so a short input still fills every field.
    std::uint8_t byte() { return size_ > 0 ? (--size_, *data_++) : 0; }
    std::int32_t word() {
        std::uint32_t value = 0;
        // The first byte is the highest: 00 00 01 02 gives 258, and FF FF FF FE gives -2. Building
        // the value unsigned keeps the shifts clear of signed overflow.
        for (int i = 0; i < 4; ++i) value = value << 8 | byte();
        return std::int32_t(value);
    }
    std::string_view rest() const { return {reinterpret_cast<const char*>(data_), size_}; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

StaticSkin::ToolbarStripGeometry raw_strip(Bytes& in) {
    StaticSkin::ToolbarStripGeometry g;
    g.resource_id = in.word();
    g.button_width = in.word();
    g.button_height = in.word();
    g.left = in.word();
    g.right = in.word();
    g.top = in.word();
    g.bottom = in.word();
    g.gap = in.word();
    return g;
}

void check(const NativeToolbarImage& image) {
    // Each side may reach 8192 but not both: 8192 by 512 is exactly the 4194304 pixel limit. The
    // width is bounded before it is multiplied by 4 for the stride.
    if (image.width < 1 || image.width > 8192 || image.height < 1 || image.height > 8192 ||
        std::int64_t(image.width) * image.height > 4194304 || image.stride < 4 * image.width ||
        image.pixels->size() != std::size_t(image.stride) * std::size_t(image.height)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!kFontsPinned) std::abort();
    static const Prepared prepared;
    Bytes in(data, size);
    ToolbarState state;
    state.visible_items = std::uint32_t(in.byte()) << 8 | in.byte();
    const std::uint8_t flags = in.byte();
    state.horizontal = flags & 1;
    state.english_mode = flags & 2;
    state.half_width = flags & 4;
    state.caps_lock = flags & 8;
    state.wubi = flags & 16;
    // The colour takes its four bytes only when the flag is set; otherwise the fields after it
    // start four bytes sooner.
    if (flags & 32) state.icon_color = std::uint32_t(in.word()) & 0xFFFFFF;
    const std::int32_t hovered = 36 + in.byte() % 20;
    const std::int32_t pressed = 36 + in.byte() % 20;
    // The scale runs from 0.25 for byte 0 to 5.35 for byte 255.
    const double scale = 0.25 + in.byte() / 50.0;
    const std::uint8_t mode = in.byte();

    PreparedNativeSkin skin = *prepared.skin;
    auto& c = skin.toolbar_customization;
    if (mode & 1) {
        c = StaticSkin::toolbar_metadata(in.rest());
    } else {
        c = {};
        c.editable = mode & 2;
        c.allow_layout = mode & 4;
        c.allow_color = mode & 8;
        c.allowed_items = std::uint32_t(in.word());
        // Layout and geometry are picked independently, so a layout may name a strip or stage that
        // is absent, which the document reader would not allow.
        c.layout = in.byte() % 4;
        c.horizontal = raw_strip(in);
        if (mode & 16) c.vertical = raw_strip(in);
        if (mode & 32) {
            StaticSkin::ToolbarStage stage;
            stage.stage_width = in.word();
            stage.stage_height = in.word();
            stage.button_width = in.word();
            stage.button_height = in.word();
            stage.gap_x = in.word();
            stage.gap_y = in.word();
            stage.padding = in.word();
            stage.stage_gap = in.word();
            stage.columns = in.word();
            stage.placement = in.word();
            c.stage = stage;
            // Braces evaluate their items left to right, so the three words are taken in input
            // order.
            c.backplates.push_back({in.word(), in.word(), in.word()});
        }
        c.voice_glyph = in.word();
        c.wubi_glyph = in.word();
    }
    ToolbarDrawContext context;
    context.panels_available = flags & 64;
    context.skin_feature_id = 48;
    {
        // The enclosing block destroys the image before the charge is read below.
        const auto image = draw_toolbar(skin, state, hovered, pressed, context, scale, {});
        if (image) {
            check(*image);
            // The tip of every hit can be drawn, or refused cleanly.
            for (const auto& hit : image->hits) {
                // The tip stored with a hit must equal one built afresh from the same facts. A
                // negative skin_item means no skin text, and is tested before it can be used as an
                // index.
                if (hit.tooltip !=
                    toolbar_tooltip(context, {c.editable, state.half_width}, hit.code, hit.widget,
                                    hit.skin_item,
                                    hit.skin_item >= 0
                                        ? skin.toolbar_items[std::size_t(hit.skin_item)].text
                                        : std::u16string())) {
                    std::abort();
                }
            }
            if (!image->hits.empty()) {
                const auto& tip = image->hits.front().tooltip;
                (void)render_text_image(tip.size(), tip.data(), prepared.admission, scale);
            }
        }
    }
    // Only the prepared skin itself stays charged.
    static const std::uint64_t resting = prepared.admission->used();
    // The resting figure is taken once, at the end of the first input; later inputs must return to
    // it exactly.
    if (prepared.admission->used() != resting) std::abort();
    return 0;
}
