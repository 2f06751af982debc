/*
 * Paints a blurred black shadow by building an 8-bit coverage mask in memory and letting cairo
 * paint black through it. draw_soft_shadow reduces the rectangle to a Key and looks it up in the
 * shared cache; on a miss, blur rasterises the sharp shape, shrinks it through three successive
 * levels and blends all four. The lock is taken separately for the lookup and the insertion, so
 * two threads may compute the same mask and the later one replaces the earlier. A refused
 * reservation travels up as QuotaDenied and becomes a false return.
 */
#include "skin/soft_shadow.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>
#include <numbers>
#include <optional>

#include "skin/resource_admission.h"

namespace Tesselink::Linux {
namespace {

constexpr double kMostMaskBytes = 16.0 * 1024 * 1024;
constexpr std::size_t kCacheEntries = 16;
constexpr double kSpread = 8;  // logical units of blur room on every side
constexpr double kDrop = 4.0 / 3.0;
// The weights add up to about 1, so the blend of four bytes stays within a byte. Full coverage
// ends as 0.28 × 255 = 71.4, stored as 71.
constexpr double kLevelWeights[4] = {0.358346, 0.404628, 0.213885, 0.0231411};
constexpr double kDarkness = 0.28;

using Bytes = std::vector<std::uint8_t>;

// The rectangle's position is left out, so a panel that only moves reuses its mask. Radius and
// scale must match exactly.
struct Key {
    std::int32_t width = 0;
    std::int32_t height = 0;
    float radius = 0;
    double scale = 0;
    friend bool operator==(const Key&, const Key&) = default;
};

struct Entry {
    Key key;
    std::shared_ptr<const Bytes> mask;  // A8 rows at cairo's stride
};

struct Cache {
    std::mutex mutex;
    std::list<Entry> entries;  // most recently used first; guarded by mutex
    ShadowBlurRecord record;   // guarded by mutex
};

Cache& cache() {
    static Cache instance;
    return instance;
}

// Bilinear sample with pixel centres at whole numbers; outside positions repeat the edge. For sx =
// -0.25 both columns clamp to 0 and the edge value results. Clamping happens in double because a
// negative value must not be converted to an unsigned index. The mask must be at least one pixel
// each way, or the clamp range would be inverted.
double sample(const ShadowMask& mask, double sx, double sy) {
    const double fx0 = std::floor(sx);
    const double fy0 = std::floor(sy);
    const double fx = sx - fx0;
    const double fy = sy - fy0;
    const auto clamp_x = [&](double x) {
        return std::size_t(std::clamp(x, 0.0, double(mask.width - 1)));
    };
    const auto clamp_y = [&](double y) {
        return std::size_t(std::clamp(y, 0.0, double(mask.height - 1)));
    };
    const std::size_t x0 = clamp_x(fx0), x1 = clamp_x(fx0 + 1);
    const std::size_t y0 = clamp_y(fy0), y1 = clamp_y(fy0 + 1);
    const std::size_t w = std::size_t(mask.width);
    const double p00 = mask.bytes[y0 * w + x0], p10 = mask.bytes[y0 * w + x1];
    const double p01 = mask.bytes[y1 * w + x0], p11 = mask.bytes[y1 * w + x1];
    return (1 - fy) * ((1 - fx) * p00 + fx * p10) + fy * ((1 - fx) * p01 + fx * p11);
}

// Sharp coverage of the rounded rectangle with its blur room, packed. Empty when
// cairo fails.
std::optional<ShadowMask> sharp_mask(std::int32_t width, std::int32_t height, double w, double h,
                                     double r, double scale,
                                     const std::shared_ptr<Skin::ResourceAdmission>& admission,
                                     std::shared_ptr<Skin::ResourceReservation>& surface_lease) {
    constexpr double pi = std::numbers::pi;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, width);
    if (stride <= 0) return std::nullopt;
    // Reserved before the surface exists, so a refusal here leaves nothing to destroy.
    surface_lease = reserve_or_throw(admission, std::uint64_t(stride) * height);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    const double d = kSpread;
    r = std::max(r, 0.0);
    // cairo_arc joins each arc to the current point with a straight line, so the corners, taken
    // clockwise from the top right, also draw the sides.
    cairo_new_sub_path(cr);
    cairo_arc(cr, d + w - r, d + r, r, -pi / 2, 0);
    cairo_arc(cr, d + w - r, d + h - r, r, 0, pi / 2);
    cairo_arc(cr, d + r, d + h - r, r, pi / 2, pi);
    cairo_arc(cr, d + r, d + r, r, pi, 3 * pi / 2);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_fill(cr);
    // Pending drawing must reach the pixels before they are read directly.
    cairo_surface_flush(surface);
    // Errors stick to cairo objects, so one check covers all the calls above. It has to come
    // before the context is destroyed.
    const bool failed = cairo_status(cr) != CAIRO_STATUS_SUCCESS ||
                        cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    if (failed) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    ShadowMask mask;
    try {
        mask.lease = reserve_or_throw(admission, std::uint64_t(width) * height);
    } catch (const QuotaDenied&) {
        cairo_surface_destroy(surface);
        throw;
    }
    mask.width = width;
    mask.height = height;
    mask.bytes.resize(std::size_t(width) * height);
    const unsigned char* rows = cairo_image_surface_get_data(surface);
    for (std::int32_t y = 0; y < height; ++y) {
        // Rows are copied one by one because cairo pads A8 rows to four bytes: a width of 117 has
        // a stride of 120.
        std::memcpy(mask.bytes.data() + std::size_t(y) * width, rows + std::size_t(y) * stride,
                    std::size_t(width));
    }
    cairo_surface_destroy(surface);
    return mask;
}

// The finished A8 mask, or empty when cairo fails. Throws QuotaDenied.
std::shared_ptr<const Bytes> blur(const Key& key, double w, double h,
                                  const std::shared_ptr<Skin::ResourceAdmission>& admission) {
    // The sharp surface stays paid for until the blend is done.
    std::shared_ptr<Skin::ResourceReservation> surface_lease;
    auto level0 =
        sharp_mask(key.width, key.height, w, h, key.radius, key.scale, admission, surface_lease);
    if (!level0) return nullptr;
    // Half the logical size, rounded up to a multiple of 8 so that the later halvings are exact. A
    // width of 200 gives 216 / 16 = 13.5, up to 14, so a = 112 and the levels are 112, 56 and 28
    // logical units wide.
    const auto a = std::int32_t(8 * std::ceil((w + 2 * kSpread) / 16));
    const auto b = std::int32_t(8 * std::ceil((h + 2 * kSpread) / 16));
    const ShadowMask level1 = resample_shadow_mask(*level0, a, b, admission, key.scale);
    const ShadowMask level2 = resample_shadow_mask(level1, a / 2, b / 2, admission, key.scale);
    const ShadowMask level3 = resample_shadow_mask(level2, a / 4, b / 4, admission, key.scale);

    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, key.width);
    // Laid out at cairo's stride so that draw_soft_shadow can wrap the bytes without copying them.
    auto out = std::make_shared<Bytes>(std::size_t(stride) * key.height);
    const ShadowMask* levels[4] = {&*level0, &level1, &level2, &level3};
    for (std::int32_t y = 0; y < key.height; ++y) {
        const double v = (y + 0.5) / key.height;
        for (std::int32_t x = 0; x < key.width; ++x) {
            // Normalised pixel centres line up levels of different sizes. On level 0 the sample
            // lands exactly on pixel x, so that level adds no blur of its own.
            const double u = (x + 0.5) / key.width;
            double sum = 0;
            for (int i = 0; i < 4; ++i) {
                const ShadowMask& l = *levels[i];
                sum += kLevelWeights[i] * sample(l, u * l.width - 0.5, v * l.height - 0.5);
            }
            (*out)[std::size_t(y) * stride + x] = std::uint8_t(std::lround(kDarkness * sum));
        }
    }
    // The mutex is not recursive, so blur must be called without holding it.
    std::lock_guard lock(cache().mutex);
    auto& record = cache().record;
    ++record.blurs;
    record.width = key.width;
    record.height = key.height;
    record.radius = key.radius;
    record.levels = {{{level1.width, level1.height},
                      {level2.width, level2.height},
                      {level3.width, level3.height}}};
    return out;
}

void release_bytes(void* held) {
    delete static_cast<std::shared_ptr<const Bytes>*>(held);
}

// cairo identifies user data by the address of the key; its contents are irrelevant.
const cairo_user_data_key_t kMaskBytesKey{};

}  // namespace

std::shared_ptr<Skin::ResourceReservation> reserve_or_throw(
    const std::shared_ptr<Skin::ResourceAdmission>& admission, std::uint64_t bytes) {
    if (!admission) return nullptr;
    auto lease = admission->reserve(bytes);
    if (!lease) throw QuotaDenied{};
    return lease;
}

ShadowMask resample_shadow_mask(const ShadowMask& source, std::int32_t width, std::int32_t height,
                                const std::shared_ptr<Skin::ResourceAdmission>& admission,
                                double scale) {
    ShadowMask out;
    out.width = std::int32_t(std::ceil(width * scale));
    out.height = std::int32_t(std::ceil(height * scale));
    // An empty source cannot be sampled, so the result is an empty mask with no lease.
    if (out.width < 1 || out.height < 1 || source.width < 1 || source.height < 1) {
        out.width = out.height = 0;
        return out;
    }
    out.lease = reserve_or_throw(admission, std::uint64_t(out.width) * std::uint64_t(out.height));
    out.bytes.resize(std::size_t(out.width) * std::size_t(out.height));
    // One step is one logical unit of the target, not one pixel, so the blur keeps its logical
    // reach at every scale. The four tap offsets cancel out, which keeps the image from drifting.
    const double du = 1.0 / width, dv = 1.0 / height;
    const double taps[4][2] = {
        {du, 0.33 * dv}, {0.33 * du, -dv}, {-0.33 * du, dv}, {-du, -0.33 * dv}};
    for (std::int32_t y = 0; y < out.height; ++y) {
        const double v = (y + 0.5) / out.height;
        for (std::int32_t x = 0; x < out.width; ++x) {
            const double u = (x + 0.5) / out.width;
            double sum = 0;
            for (const auto& tap : taps) {
                sum += sample(source, (u + tap[0]) * source.width - 0.5,
                              (v + tap[1]) * source.height - 0.5);
            }
            out.bytes[std::size_t(y) * out.width + x] = std::uint8_t(std::lround(0.25 * sum));
        }
    }
    return out;
}

bool draw_soft_shadow(cairo_t* cr, const UI::CandidateRoundRect& rect,
                      const std::shared_ptr<Skin::ResourceAdmission>& admission, double scale) {
    const double w = double(rect.x1) - rect.x0;
    const double h = double(rect.y1) - rect.y0;
    // Written as a negation so that NaN sizes also count as empty.
    if (!(w > 0) || !(h > 0)) return true;
    // A 200 × 40 rectangle at scale 1.5 needs 216 × 1.5 = 324 by 56 × 1.5 = 84 pixels.
    const double mask_width = std::ceil((w + 2 * kSpread) * scale);
    const double mask_height = std::ceil((h + 2 * kSpread) * scale);
    // Products in double: the sizes come from a display list, not from us.
    if (!(mask_width >= 1) || !(mask_height >= 1) ||
        mask_width * mask_height * 4 > kMostMaskBytes) {
        return false;
    }
    // The radius is held to half the shorter side: 30 on a 200 × 40 rectangle becomes 20.
    const Key key{std::int32_t(mask_width), std::int32_t(mask_height),
                  float(std::min(0.5 * h, std::min(0.5 * w, double(rect.radius)))), scale};

    std::shared_ptr<const Bytes> mask;
    {
        std::lock_guard lock(cache().mutex);
        auto& entries = cache().entries;
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const Entry& e) { return e.key == key; });
        if (found != entries.end()) {
            // Splicing moves the node without invalidating `found`, so its mask can still be read.
            // The copied pointer keeps the bytes alive if the entry is evicted later.
            entries.splice(entries.begin(), entries, found);
            mask = found->mask;
        }
    }
    if (!mask) {
        try {
            mask = blur(key, w, h, admission);
        } catch (const QuotaDenied&) {
            return false;
        }
        // Failures are not cached, so the next draw tries again.
        if (!mask) return false;
        std::lock_guard lock(cache().mutex);
        auto& entries = cache().entries;
        // Another thread may have blurred the same mask meanwhile.
        entries.remove_if([&](const Entry& e) { return e.key == key; });
        entries.push_front({key, mask});
        while (entries.size() > kCacheEntries) entries.pop_back();
    }

    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, key.width);
    // The const_cast is sound because the surface serves only as a mask source and is never drawn
    // on; other threads may be reading the same bytes.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(mask->data()), CAIRO_FORMAT_A8, key.width, key.height, stride);
    // cairo may keep the surface after this call, so the surface owns a reference to the bytes and
    // release_bytes drops it. If attaching fails, cairo does not take it over and it is deleted
    // here.
    auto* held = new std::shared_ptr<const Bytes>(mask);
    if (cairo_surface_set_user_data(surface, &kMaskBytesKey, held, release_bytes) !=
        CAIRO_STATUS_SUCCESS) {
        delete held;
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_save(cr);
    // The mask starts 8 units outside the rectangle and 4/3 lower: a corner at (10, 10) puts it at
    // (2, 3.33). Translation comes first because these are logical units.
    cairo_translate(cr, rect.x0 - kSpread, rect.y0 - kSpread + kDrop);
    // Undoes the scale already on `cr`, so one mask pixel covers one device pixel.
    cairo_scale(cr, 1 / scale, 1 / scale);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_mask_surface(cr, surface, 0, 0);
    cairo_restore(cr);
    const bool drawn = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
                       cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return drawn;
}

ShadowBlurRecord last_shadow_blur() {
    std::lock_guard lock(cache().mutex);
    return cache().record;
}

// Only the entries go; the blur count and last record stay, and masks still in use live on through
// their own references.
void clear_shadow_cache() {
    std::lock_guard lock(cache().mutex);
    cache().entries.clear();
}

}  // namespace Tesselink::Linux
