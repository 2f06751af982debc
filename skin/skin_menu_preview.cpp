/*
 * Makes the small picture that stands for a skin in a menu. A request by identifier goes either to
 * a built-in skin or to a package file, which is captured, admitted and checked against the
 * identifier. In both cases a stored image is tried first where one applies, and a sample
 * candidate window drawn with the prepared skin is the fallback. Both routes end in a tightly
 * packed pixel buffer of four bytes per pixel, and an empty pointer means there is no preview.
 */
#include "skin/skin_menu_preview.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "skin/builtin_skin_archive.h"
#include "skin/candidate_window_drawing.h"
#include "skin/default_prepared_skin.h"
#include "skin/menu_skin.h"
#include "skin/native_bitmaps.h"
#include "skin/native_host_skin_source.h"
#include "skin/native_host_skin_source_impl.h"
#include "skin/skin_file.h"
#include "skin/skin_package_capture.h"
#include "skin/skin_snapshot.h"
#include "skin/skin_text_decoders.h"

namespace Tesselink::Linux {
namespace {

// The decoder addresses images by id. Only one image is decoded at a time here, so the id just has
// to be the same in the decode, the size query and the placement.
constexpr std::int32_t kPreviewImageId = 1;
constexpr std::uint16_t kPngKind = 1;

UI::CandidateFrame sample_frame() {
    UI::CandidateFrame frame;
    frame.preedit = u"tes'se'link'shu'ru'fa";
    frame.candidates = {u"Tesselink输入法", u"输入法", u"Tesselink", u"输入"};
    frame.has_next_page = true;
    return frame;
}

CandidateWindowSettings sample_settings() {
    CandidateWindowSettings settings;
    settings.window_kind = 0;
    settings.font_size = 0;
    // Matches the four sample candidates, so they fill one page.
    settings.page_size = 4;
    settings.numbered_labels = true;
    return settings;
}

bool preferred_preview_id(std::uint16_t id) {
    return std::find(std::begin(kPreferredPreviewResources), std::end(kPreferredPreviewResources),
                     id) != std::end(kPreferredPreviewResources);
}

// The package's own picture, or the skin prepared and a sample drawn with it.
std::shared_ptr<const UI::MenuPreview> package_preview(
    Skin::Archive&& archive, bool dark, std::shared_ptr<Skin::ResourceAdmission> admission) {
    // Ids form the outer loop so that their order of preference wins over the order in the
    // archive: with 9 stored before 8, 8 is still tried first. A picture that does not decode
    // falls through to the next match.
    for (const std::uint16_t id : kPreferredPreviewResources) {
        for (const auto& entry : archive.resources) {
            if (entry.id != id) continue;
            if (auto picture = make_preview_image(entry.data)) return picture;
        }
    }
    for (const auto& entry : archive.resources) {
        // Preferred ids have already failed above and are not decoded again. The size test is
        // strict, so a resource of exactly 1024 bytes is passed over.
        if (entry.kind != kPngKind || entry.data.size() <= kPreviewPngMinimumBytes ||
            preferred_preview_id(entry.id))
            continue;
        if (auto picture = make_preview_image(entry.data)) return picture;
    }
    // The archive is moved from here on, so this has to come after both loops that read its
    // resources. The result of the preparation can be dropped because an empty skin gives an empty
    // preview below.
    const SkinTextDecoders decoders = make_text_decoders();
    std::shared_ptr<const PreparedNativeSkin> skin;
    (void)prepare_skin_for_menu(skin, std::move(archive), decoders, nullptr, dark,
                                std::move(admission));
    return render_candidate_preview(skin);
}

std::shared_ptr<const UI::MenuPreview> builtin_preview(
    std::string_view id, bool dark, bool glass,
    std::shared_ptr<Skin::ResourceAdmission> admission) {
    // The stored picture serves the light variant only; dark is drawn from the prepared skin, as
    // is light when its picture does not decode.
    if (!dark) {
        if (auto picture = make_preview_image(builtin_menu_preview_png(id))) return picture;
    }
    std::shared_ptr<PreparedNativeSkin> slot;
    return render_candidate_preview(
        make_default_prepared_skin(slot, dark, nullptr, std::move(admission), glass));
}

}  // namespace

std::shared_ptr<UI::MenuPreview> make_preview_image(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > kPreviewImageByteLimit) return nullptr;
    const auto bitmaps =
        decode_bitmap_resources(BitmapResources{{kPreviewImageId, bytes}}, kPreviewImageByteLimit,
                                nullptr, BitmapFrameCounts{});
    if (!bitmaps) return nullptr;
    const auto [width, height] = bitmaps->pixel_size(kPreviewImageId);
    if (width <= 0 || height <= 0) return nullptr;
    // The tighter side decides and 1.0 prevents enlarging: 1040 × 360 gives min(0.5, 1, 1) = 0.5,
    // so 520 × 180.
    const double scale = std::min({static_cast<double>(kPreviewMaxWidth) / width,
                                   static_cast<double>(kPreviewMaxHeight) / height, 1.0});
    auto picture = std::make_shared<UI::MenuPreview>();
    // Truncation could reach zero for very thin images: 5200 × 2 scales by 0.1 to a height of 0.2,
    // which is raised to 1.
    picture->width = std::max(1, static_cast<std::int32_t>(std::trunc(width * scale)));
    picture->height = std::max(1, static_cast<std::int32_t>(std::trunc(height * scale)));
    // Starts fully transparent. Cairo draws straight into this buffer, so it must not be resized
    // while the surface exists.
    picture->pixels.assign(
        static_cast<std::size_t>(picture->width) * static_cast<std::size_t>(picture->height) * 4,
        0);
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(picture->pixels.data(), CAIRO_FORMAT_ARGB32,
                                            picture->width, picture->height, picture->width * 4);
    cairo_t* cr = cairo_create(surface);
    BitmapPlacement placement;
    placement.x1 = static_cast<float>(picture->width);
    placement.y1 = static_cast<float>(picture->height);
    placement.image = kPreviewImageId;
    placement.nearest = true;  // read as nearest-neighbour
    // Cairo keeps errors in the context instead of returning them, so this status also reports a
    // surface that could not be created.
    const bool drawn =
        bitmaps->draw_sliced(cr, placement) && cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    // Pending drawing must reach the buffer before the pixels are read directly.
    if (drawn) cairo_surface_flush(surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    if (!drawn) return nullptr;
    return picture;
}

std::shared_ptr<const UI::MenuPreview> render_candidate_preview(
    const std::shared_ptr<const PreparedNativeSkin>& skin) {
    if (!skin) return nullptr;
    const auto image = draw_candidate_window(*skin, sample_frame(), sample_settings(), nullptr,
                                             nullptr, 1.0, CandidateAnchor{});
    // The rows are copied as one block, which works only without padding: a width of 520 needs a
    // stride of exactly 2080. The product is taken in 64 bits so that a large width cannot
    // overflow.
    if (!image || !image->pixels || image->width <= 0 || image->height <= 0 ||
        static_cast<std::int64_t>(image->stride) != std::int64_t{4} * image->width)
        return nullptr;
    const std::size_t bytes =
        static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height) * 4;
    // Keeps the end iterator of the copy below inside the source buffer.
    if (image->pixels->size() < bytes) return nullptr;
    auto picture = std::make_shared<UI::MenuPreview>();
    picture->width = image->width;
    picture->height = image->height;
    picture->pixels.assign(image->pixels->begin(),
                           image->pixels->begin() + static_cast<std::ptrdiff_t>(bytes));
    return picture;
}

std::shared_ptr<const UI::MenuPreview> NativeHostSkinSource::build_menu_preview(std::string_view id,
                                                                                bool dark) const {
    const Impl& source = *impl_;
    if (equal_ignoring_ascii_case(id, kBuiltinGlassPortableId))
        return builtin_preview(kBuiltinGlassPortableId, dark, true, source.admission);
    if (id.empty()) return builtin_preview({}, dark, false, source.admission);

    const SkinPackageCapture captured =
        capture_skin_package(id, source.locations, source.package_byte_bound, source.admission);
    // No package belongs to the identifier. A package that was found but cannot be read throws
    // instead, and that exception passes through to the caller.
    if (!captured.bytes) return nullptr;
    std::optional<Skin::Archive> archive =
        Skin::admit_skin_file(std::shared_ptr<const std::string>(captured.bytes), dark ? 1 : 0,
                              nullptr, source.admission);
    // The capture may have gone by file name alone, or by a fixed skin file that ignores the
    // identifier, so the one stored inside has to agree before its picture is shown.
    if (!archive || !equal_ignoring_ascii_case(archive->guid, id)) return nullptr;
    return package_preview(std::move(*archive), dark, source.admission);
}

}  // namespace Tesselink::Linux
