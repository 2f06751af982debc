#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _cairo cairo_t;

namespace Tesselink::Motion {
struct Definition;
}

namespace Tesselink::Skin {
struct Archive;
class ResourceAdmission;
}  // namespace Tesselink::Skin

// Where skin preparation meets the skin animation: the prepared motion of one
// skin as the payload accounting sees it, and the port through which the
// animation code prepares it. Until the animation code fills the port, skins
// with motion are prepared without it and show their static images.
namespace Tesselink::Linux {

class NativeSkinFonts;
struct NativeSkinMotionFrame;
struct NativeSceneHit;
class NativeSkinAdventureSource;  // the animation code's: what starts a skin's adventure game

// A scene element's answer to a click: the frame whose scene was hit, the
// control it belongs to, the point in scene coordinates and the action key the
// animation runs.
struct NativeSceneHitAction {
    std::shared_ptr<const NativeSkinMotionFrame> frame;
    std::int32_t control = 0;
    double x = 0;
    double y = 0;
    std::string key;
    friend bool operator==(const NativeSceneHitAction&, const NativeSceneHitAction&) = default;
};

// The prepared motion of one skin, immutable once made and shared by handle
// between generations; its address is its identity in the payload ledger.
class NativeSkinMotionResources {
public:
    virtual ~NativeSkinMotionResources() = default;
    // The bytes the motion itself keeps, beside its images.
    [[nodiscard]] virtual std::uint64_t retained_bytes() const = 0;
    // Each decoded image the motion holds, by identity, with its pixel bytes.
    [[nodiscard]] virtual std::map<const void*, std::uint64_t> referenced_resources() const = 0;
    // The compiled motion definition; empty for motion prepared without one.
    [[nodiscard]] virtual std::shared_ptr<const Motion::Definition> definition() const {
        return nullptr;
    }
    // Whether the motion carries its adventure game's content.
    [[nodiscard]] virtual bool carries_adventure_content() const { return false; }
    // The adventure game's content and scene, kept as long as these resources;
    // null for motion without a game.
    [[nodiscard]] virtual const NativeSkinAdventureSource* adventure_source() const {
        return nullptr;
    }
    // Paints the layer of (surface, control) in `frame` into the rectangle
    // (x0, y0)-(x1, y1) of cr's user space with `fonts` (may be null). Empty
    // when the frame has no such layer or it is hidden; false when the layer
    // has content but nothing could be painted; true when it painted or has
    // nothing to paint. Motion that paints nothing shows no layer. The thread
    // that renders frames.
    [[nodiscard]] virtual std::optional<bool> paint(const NativeSkinMotionFrame& frame, cairo_t* cr,
                                                    std::string_view surface, std::int32_t control,
                                                    const NativeSkinFonts* fonts, float x0,
                                                    float y0, float x1, float y1) const {
        (void)frame, (void)cr, (void)surface, (void)control, (void)fonts;
        (void)x0, (void)y0, (void)x1, (void)y1;
        return std::nullopt;
    }

    // What clicking at (x, y), device pixels of `surface` ("candidate" or
    // "toolbar"), inside the painted scene area `hit` does: the point mapped
    // from the area's rectangle into the scene of the hit's frame and asked of
    // the definition's layer for (surface, control). Empty when the layer shows
    // no clickable scene there or no actor carries a key at the point. Any
    // thread: reads only the immutable frame and definition.
    [[nodiscard]] virtual std::optional<NativeSceneHitAction> scene_hit_action(
        const NativeSceneHit& hit, std::string_view surface, double x, double y) const;

protected:
    NativeSkinMotionResources() = default;
};

// Prepares the motion of a skin's archive, admitted under `admission`, on the
// preparation worker thread. An empty handle with *error set is a failed
// preparation; an empty handle with *error empty means no motion.
using NativeSkinMotionPreparation = std::function<std::shared_ptr<const NativeSkinMotionResources>(
    const Skin::Archive& archive, std::string_view skin_digest,
    const std::shared_ptr<Skin::ResourceAdmission>& admission, std::string* error)>;

// The port preparation uses when it is given none: it prepares nothing.
[[nodiscard]] NativeSkinMotionPreparation no_skin_motion_preparation();

}  // namespace Tesselink::Linux
