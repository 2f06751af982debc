// The skin controller's two front-end command lines, the panel it opens at the caret
// and the desktop shortcuts the runtime hands it.

#include <string_view>

#include "common/fields.h"
#include "common/gnome_screenshot.h"
#include "common/hex128.h"
#include "common/number_text.h"
#include "common/random_uuid.h"
#include "ui/native_host_skin_controller_impl.h"

namespace Tesselink::Linux {
namespace {

constexpr std::u16string_view kPanelOpenPrefix = u"NATIVE_PANEL_OPEN:";
constexpr std::u16string_view kMotionControlPrefix = u"SKIN_MOTION_CONTROL:1:";
constexpr std::size_t kPanelOpenLongest = 200;
constexpr std::size_t kMotionControlLongest = 160;
constexpr std::uint32_t kHostActionIntent = Input::HostIntentKind::kHostAction;

// A frame identity as the front end writes it: exactly 32 hexadecimal digits, not
// zero.
std::optional<Id128> frame_identity(std::u16string_view field) {
    if (field.size() != 32) return std::nullopt;
    const auto high = parse_unsigned_utf16(field.substr(0, 16), 16);
    const auto low = parse_unsigned_utf16(field.substr(16), 16);
    if (!high || !low) return std::nullopt;
    const Id128 id{*high, *low};
    if (id.is_zero()) return std::nullopt;
    return id;
}

}  // namespace

bool NativeHostSkinController::Impl::handle_panel_command(std::u16string_view line) {
    if (stopped() || line.size() <= kPanelOpenPrefix.size() - 1) return false;
    if (line.starts_with(kPanelOpenPrefix)) {
        const auto& frame = runtime.input_frame();
        if (line.size() > kPanelOpenLongest || !panels || !frame ||
            !runtime.input_method_active()) {
            return false;
        }
        const auto fields = split_fields(line.substr(kPanelOpenPrefix.size()));
        if (fields.size() != 3) return false;
        const auto first = frame_identity(fields[1]);
        const auto second = frame_identity(fields[2]);
        if (!first || !second || *first != frame->context_id || *second != frame->host_generation)
            return false;
        if (fields[0] == u"Keyboard") return open_panel_at_caret(PanelKind::kSoftKeyboard);
        if (fields[0] == u"Clipboard") return open_panel_at_caret(PanelKind::kClipboard);
        return false;
    }
    if (line.size() < kMotionControlPrefix.size() || line.size() > kMotionControlLongest ||
        !line.starts_with(kMotionControlPrefix)) {
        return false;
    }
    const auto fields = split_fields(line.substr(kMotionControlPrefix.size()));
    if (fields.size() != 3) return false;
    const auto generation = parse_unsigned_utf16(fields[0], 10);
    const auto token = parse_hex128(fields[1]);
    if (!generation || !token) return false;
    const auto publication = publications.load();
    const auto& toolbar = presented[StampedHostIntent::kToolbar];
    if (!publication || publication->generation != *generation || !toolbar) return false;
    NativeMotionAction action = 0;
    if (fields[2] == u"toggle") {
        action = MotionAction::kToggle;
    } else if (fields[2] == u"next_variant") {
        action = MotionAction::kNextVariant;
    } else {
        return false;
    }
    StampedHostIntent intent;
    intent.role = StampedHostIntent::kToolbar;
    intent.ticket = toolbar->ticket;
    intent.anchor = toolbar->anchor;
    intent.intent.kind = kHostActionIntent;
    intent.intent.value = 0;
    intent.intent.stamp = {{toolbar->anchor.session_counter, toolbar->anchor.context_id.high,
                            toolbar->anchor.context_id.low, toolbar->anchor.host_generation.high,
                            toolbar->anchor.host_generation.low},
                           toolbar->anchor.revision};
    intent.intent.id = *token;
    if (!admit_intent(intent, false) || !live_motion) return false;
    if (!live_motion->control(action, 0)) return false;
    remember_intent(intent);
    refresh_motion();
    return true;
}

bool NativeHostSkinController::Impl::open_panel_at_caret(NativePanelKind kind) {
    if (stopped()) return false;
    const auto publication = publications.load();
    const auto& frame = runtime.input_frame();
    if (!panels || !frame || !publication || !live) return false;
    if (!live_shows(StampedHostIntent::kToolbar)) {
        // The backend puts the toolbar on screen before its report reaches this
        // thread: a request made as the toolbar appears waits for that report, and
        // goes when the toolbar is given up instead.
        if (live->given_up[StampedHostIntent::kToolbar]) return false;
        pending_at_caret =
            PendingPanelAtCaret{kind, live->generation, frame->context_id, frame->host_generation};
        return true;
    }
    pending_at_caret.reset();
    const Id128 id = random_uuid_id(kernel_random_bytes());
    if (id.is_zero()) return false;
    Input::HostIntent intent;
    intent.kind = kHostActionIntent;
    intent.value = 0;
    intent.stamp = frame_stamp(*frame);
    intent.id = id;
    const std::uint64_t opener = publication->generation;
    const bool dark = publication->surfaces.dark;
    const double scale = publication->surfaces.toolbar.scale;
    return runtime.submit_intent(intent, [=, this](int) {
        pending_panel.reset();
        menu->close();
        const auto& shown = runtime.input_frame();
        if (!panels || !shown) return false;
        const auto x = scaled_caret_edge(shown->caret_anchor.left, shown->caret_anchor.scale);
        const auto y = scaled_caret_edge(shown->caret_anchor.bottom, shown->caret_anchor.scale);
        // A caret edge with no place on any screen opens nothing.
        if (!x || !y) return false;
        return panels->open(kind, opener, *x, *y, dark, scale, KeyboardLayout::kFull);
    });
}

void NativeHostSkinController::Impl::release_panel_at_caret() {
    if (!pending_at_caret || stopped()) return;
    const PendingPanelAtCaret& pending = *pending_at_caret;
    const auto& frame = runtime.input_frame();
    const std::uint32_t toolbar = StampedHostIntent::kToolbar;
    if (!live || live->generation != pending.generation || live->given_up[toolbar] || !frame ||
        !runtime.input_method_active() || frame->context_id != pending.context_id ||
        frame->host_generation != pending.host_generation) {
        pending_at_caret.reset();
        return;
    }
    if (!live_shows(toolbar)) return;
    const NativePanelKind kind = pending.kind;
    pending_at_caret.reset();
    (void)open_panel_at_caret(kind);
}

bool NativeHostSkinController::Impl::desktop_shortcut(HotkeyLogicalId id) {
    if (stopped()) return false;
    switch (id) {
        case 1:
            return backend.open_settings_page(0);
        case 2:
            return update_preferences(
                [source = source] { return source && source->toggle_status_bar_type(); });
        case 9:
            if (find_gnome_screenshot().status != GnomeScreenshot::Found) return false;
            return backend.start_screenshot();
        case 10:
            return open_panel_at_caret(PanelKind::kSymbols);
        case 11:
            return backend.open_settings_page(1);
        default:
            return false;
    }
}

bool NativeHostSkinController::handle_panel_command(std::u16string_view line) {
    return impl_->handle_panel_command(line);
}

bool NativeHostSkinController::open_panel_at_caret(NativePanelKind kind) {
    return impl_->open_panel_at_caret(kind);
}

}  // namespace Tesselink::Linux
