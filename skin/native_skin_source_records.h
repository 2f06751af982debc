#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/preference_snapshot.h"
#include "skin/resource_admission.h"

// The small records the skin source, its watch thread, the menu selection, the
// receipt flush and the preparation worker hand each other. None does any I/O.
namespace Tesselink::Linux {

struct NativeSkinCaptureRequest;
struct NativeSkinCapture;

// The port through which the preparation worker captures skin state. Called
// on the preparation worker thread.
class NativeSkinSourceCapture {
public:
    virtual ~NativeSkinSourceCapture() = default;
    [[nodiscard]] virtual NativeSkinCapture capture(const NativeSkinCaptureRequest& request) = 0;
    // Asks the host loop to look at the skin state again.
    virtual void wake_owner() = 0;
    // Writes pending application receipts. Does nothing unless overridden; the
    // worker skips the call for a port that does not override it.
    virtual void flush_receipts() {}

protected:
    NativeSkinSourceCapture() = default;
    NativeSkinSourceCapture(const NativeSkinSourceCapture&) = default;
    NativeSkinSourceCapture& operator=(const NativeSkinSourceCapture&) = default;
};

// Where one surface of the skin is shown, as the display backend reports it.
// The skin code only checks and copies these values.
struct NativeSkinDisplayIdentity {
    std::string key;  // names the display output, at most 4096 bytes
    double scale = 1.0;
    std::uint64_t revision = 0;  // the backend's change counter of this output
    std::uint64_t epoch = 0;     // the backend's own counter
    std::uint32_t depth = 0;

    bool operator==(const NativeSkinDisplayIdentity&) const = default;
};

// What the controller asks to be captured and prepared. Each text holds at
// most 4096 bytes.
struct NativeSkinCaptureRequest {
    std::string selection_hint;  // the controller passes it empty
    std::string variant_hint;    // the controller passes it empty
    bool dark = false;           // used when the source observed no appearance itself
    NativeSkinDisplayIdentity candidate;
    NativeSkinDisplayIdentity toolbar;
    std::uint64_t token = 0;  // the controller's token of this request
    std::uint64_t stamp = 0;  // passed through into the configuration digest
};

// One consistent capture of everything a skin depends on.
struct NativeSkinCapture {
    // With a menu selection in force, a view that answers the selected skin.
    std::shared_ptr<Storage::PreferenceSnapshot> preferences;
    // The admitted package file; empty when the skin has no package file.
    std::shared_ptr<std::string> package_bytes;
    bool dark = false;
    NativeSkinDisplayIdentity candidate;  // copied from the request
    NativeSkinDisplayIdentity toolbar;
    std::uint64_t stamp = 0;
    bool explicit_package = false;  // the source has a fixed skin file
    std::shared_ptr<Skin::ResourceAdmission> admission;
};

// A skin chosen in the menu and not yet saved. Never changed once made: a new
// choice replaces the pointer.
struct NativeMenuSkinSelection {
    std::string persisted_id;  // raw "Skin/SkinGUID" of the file when the choice was made
    std::string requested_id;  // the identifier the user chose
};

// One entry of the skin menu.
struct MenuSkinEntry {
    std::string id;  // 32 hex digits, "" for the default skin, "builtin.glass.portable"
    std::wstring name;
    bool current = false;  // false in the stored list; set on the menu's copies

    bool operator==(const MenuSkinEntry&) const = default;
};

// True when both texts have the same length and equal bytes once 'A'..'Z' are
// mapped onto 'a'..'z'; nothing else is folded.
[[nodiscard]] bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// A view of `base` that answers "Skin/SkinGUID" with `requested_id` and
// "Skin/StateItemColor" with "0" (what saving a different skin stores), and
// every other key from `base`, which must not be null.
[[nodiscard]] std::shared_ptr<Storage::PreferenceSnapshot> make_menu_skin_preferences(
    std::shared_ptr<Storage::PreferenceSnapshot> base, std::string_view requested_id);

}  // namespace Tesselink::Linux
