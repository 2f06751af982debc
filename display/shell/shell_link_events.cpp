// What comes back from the extension: the Hello reply, the Event signal and its
// reports, owner changes and call replies. All of it runs on the link thread inside
// the bus processing of a turn.

#include <systemd/sd-bus.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>

#include "display/shell/native_shell_surfaces_impl.h"

namespace Tesselink::Linux {
namespace {

constexpr std::uint64_t kMs = 1000000;
constexpr std::uint64_t kDisplaySpacingNs = 100'000'000;
// Index 0 is the candidate window and index 1 the toolbar, the same order as in context.scale,
// outputs and context.display_epoch; the loops over two roles depend on it.
constexpr std::array<const char*, 2> kScaleKeys = {"candidate_scale", "toolbar_scale"};
constexpr std::array<const char*, 2> kOutputKeys = {"candidate_output", "toolbar_output"};

// NaN and infinities fail here, as does a scale outside the two protocol limits; the limits
// themselves pass.
bool scale_in_range(double scale) {
    return std::isfinite(scale) && scale >= ShellProtocol::kMinScale &&
           scale <= ShellProtocol::kMaxScale;
}

// A JSON integer member, or `fallback` when absent; other types are type errors.
std::int64_t integer_member(const nlohmann::json& object, const char* key, std::int64_t fallback) {
    const auto it = object.find(key);
    if (it == object.end()) return fallback;
    // The library would silently turn 1.5 into 1 when read as an integer, so a fractional number
    // is refused here. The error is of the library's own type, so callers drop it with their other
    // JSON errors.
    if (!it->is_number_integer()) {
        throw nlohmann::json::type_error::create(302, std::string(key) + " is not an integer",
                                                 &*it);
    }
    return it->get<std::int64_t>();
}

}  // namespace

// Runs for an answer and for an error reply alike. The pending state is cleared and the next Hello
// set two seconds ahead before the reply is read, so a rejected reply is followed by a retry;
// turn() sends none while the link is up.
int NativeShellSurfaces::Impl::on_hello_reply(sd_bus_message* message, void* userdata,
                                              sd_bus_error* /*error*/) {
    auto& impl = *static_cast<Impl*>(userdata);
    impl.hello_pending = false;
    impl.hello_call = sd_bus_slot_unref(impl.hello_call);
    impl.next_hello_ns = impl.now_ns() + 2000 * kMs;
    try {
        impl.hello_reply(message);
    } catch (const nlohmann::json::exception&) {
        // A malformed reply leaves the link down.
    } catch (const std::exception&) {
        impl.drop_link();
    }
    return 0;
}

// An error reply or one without a string changes nothing here; the retry time set by
// on_hello_reply stands. The sender handed on becomes the name that Event signals are compared
// with.
void NativeShellSurfaces::Impl::hello_reply(sd_bus_message* message) {
    if (sd_bus_message_is_method_error(message, nullptr)) return;
    const char* sender = sd_bus_message_get_sender(message);
    const char* text = nullptr;
    if (sender == nullptr || sd_bus_message_read(message, "s", &text) < 0 || text == nullptr)
        return;
    accept_hello(sender, std::string_view(text, std::strlen(text)));
}

// Works in two stages: the checks before forget_all_surfaces leave all state as it was, while a
// rejection after it costs the surfaces. A missing "instance" or "scale" throws to on_hello_reply;
// a missing "v" reads as 0 and is compared with the version like any other value.
void NativeShellSurfaces::Impl::accept_hello(std::string_view sender, std::string_view text) {
    if (text.size() > ShellProtocol::kMaxHelloReply) return;
    const nlohmann::json reply = parse_shell_json(text);
    if (!reply.is_object()) return;
    const std::string reply_instance = reply.at("instance").get<std::string>();
    const double scale = reply.at("scale").get<double>();
    if (integer_member(reply, "v", 0) != ShellProtocol::kVersion) return;
    if (!is_shell_hex_id(reply_instance) || !scale_in_range(scale)) return;
    // The epoch is raised below and must not wrap to 0, since a report's epoch is at least 1 and
    // old numbers must not come round again.
    if (context.link_epoch == UINT64_MAX) return;

    forget_all_surfaces();

    extension_name = sender;
    // From here on a rejection leaves the link down again, surfaces forgotten.
    try {
        instance = reply_instance;
        selection_motion = reply.value("selection_motion", false);
        const std::int64_t x = integer_member(reply, "x", 0);
        const std::int64_t y = integer_member(reply, "y", 0);
        const std::int64_t width = integer_member(reply, "width", 0);
        const std::int64_t height = integer_member(reply, "height", 0);
        const auto origin_ok = [](std::int64_t v) {
            return v >= -ShellProtocol::kAreaOriginLimit && v <= ShellProtocol::kAreaOriginLimit;
        };
        const auto size_ok = [](std::int64_t v) {
            return v >= 1 && v <= ShellProtocol::kAreaSizeLimit;
        };
        // An area that is missing or out of range does not reject the reply: the previous area
        // stays. A missing width reads as 0, which size_ok refuses.
        if (origin_ok(x) && origin_ok(y) && size_ok(width) && size_ok(height)) {
            area = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                    static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
        }
        pointer_area.reset();
        const std::string output =
            reply.value("output", std::string(ShellProtocol::kDefaultOutput));
        // The values are gathered in locals so that context.scale and outputs change only when
        // both roles pass. A role without its own key takes the common one: scale 1.5 with only
        // toolbar_scale 2 gives 1.5 for the candidate and 2 for the toolbar.
        std::array<double, 2> scales{};
        std::array<std::string, 2> role_outputs;
        for (std::size_t role = 0; role < 2; ++role) {
            scales[role] = reply.value(kScaleKeys[role], scale);
            role_outputs[role] = reply.value(kOutputKeys[role], output);
            if (!scale_in_range(scales[role]) ||
                role_outputs[role].size() > ShellProtocol::kMaxOutputName) {
                extension_name.clear();
                instance.clear();
                return;
            }
        }
        context.scale = scales;
        outputs = role_outputs;
    } catch (const nlohmann::json::exception&) {
        extension_name.clear();
        instance.clear();
        throw;
    }
    // Raised only once the whole reply is accepted. With epoch 4 before, the link and both display
    // epochs become 5, and reports still carrying 4 are dropped in handle_event_payload.
    ++context.link_epoch;
    context.display_epoch = {context.link_epoch, context.link_epoch};
    // A publication still waiting from the previous link is covered by the one made here, which
    // also skips the spacing.
    display_publish_pending = false;
    next_display_ns = 0;
    publish_display();
}

// Each surface is reported as retired before the book is cleared, because the report needs the
// surface. The current tickets and the staging state go too, so nothing refers to a surface that
// no longer exists.
void NativeShellSurfaces::Impl::forget_all_surfaces() {
    for (auto& [ticket, surface] : book.surfaces()) report_retired(*surface);
    book.surfaces().clear();
    finish_generation_retire();
    current = {};
    current_menu = 0;
    current_panel = 0;
    deferred_panel.reset();
    staging.reset();
    context.held_caret.reset();
}

int NativeShellSurfaces::Impl::on_event_signal(sd_bus_message* message, void* userdata,
                                               sd_bus_error* /*error*/) {
    auto& impl = *static_cast<Impl*>(userdata);
    const char* sender = sd_bus_message_get_sender(message);
    // The sender must be the one that answered the Hello, so a new owner of the name is ignored
    // until its own Hello is accepted. This comes before admit_event, so such signals use up none
    // of the rate.
    if (sender == nullptr || impl.extension_name.empty() || impl.extension_name != sender) {
        return 0;
    }
    if (!impl.admit_event()) return 0;
    // The string belongs to the message, so the payload is handled before this callback returns.
    const char* text = nullptr;
    if (sd_bus_message_read(message, "s", &text) < 0 || text == nullptr) return 0;
    try {
        if (impl.seam.event_hook) impl.seam.event_hook();
        impl.handle_event_payload(std::strlen(text), text);
    } catch (const nlohmann::json::exception&) {
        return 0;
    } catch (const std::exception&) {
        impl.drop_link();
        return 0;
    }
    impl.wake_thread();
    return 0;
}

// Sorts a payload into a display report, which has no envelope and is tied to the link by its
// instance, or a surface report, which must match session, link epoch, ticket, generation, role
// and revision before surface_report sees it. Text that is not JSON throws to on_event_signal if
// it is short enough to be tried as a display report.
void NativeShellSurfaces::Impl::handle_event_payload(std::size_t length, const char* text) {
    if (length <= ShellProtocol::kMaxDisplayReport) {
        const nlohmann::json report = parse_shell_json(std::string_view(text, length));
        const std::string kind = report.value("kind", std::string{});
        if (kind == ShellProtocol::kKindDisplay &&
            report.value("instance", std::string{}) == instance) {
            display_change(report);
            return;
        }
    }
    const std::optional<ShellEventEnvelope> envelope = parse_shell_event(length, text);
    if (!envelope) return;
    if (envelope->session != session_id || envelope->epoch != context.link_epoch) return;
    ShellSurface* surface = book.find(envelope->ticket);
    if (surface == nullptr || surface->generation != envelope->generation) return;
    // An unknown role name gives an empty optional, which equals no role, so it is dropped here
    // too.
    if (shell_role_of(envelope->role) != surface->role) return;

    // Only the first retire_count entries hold revisions sent with a retire; with a count of 2,
    // entries 0 and 1 are searched. A late answer to an earlier retire call therefore still
    // counts.
    const bool retired_match =
        envelope->kind == ShellProtocol::kKindRetired && surface->retiring &&
        std::find(
            surface->retire_revisions.begin(),
            surface->retire_revisions.begin() + static_cast<std::ptrdiff_t>(surface->retire_count),
            envelope->revision) !=
            surface->retire_revisions.begin() + static_cast<std::ptrdiff_t>(surface->retire_count);
    bool passes = envelope->revision == surface->sent_revision || retired_match;
    // While a new revision is on its way, the old one is still on screen and can be clicked. With
    // revision 7 shown and 8 sent, a pointer report for 7 passes on a panel or during a
    // selection_pixels update, and is dropped on other surfaces.
    if (surface->role == ShellRole::kPanel || surface->selection_pixels) {
        passes = passes || (envelope->kind == ShellProtocol::kKindPointer &&
                            envelope->revision == surface->shown_revision);
    }
    if (!passes) return;
    surface_report(*envelope, *surface, length, text);
}

// Publishes at once if the spacing has passed; otherwise the flag stays set and a later turn does
// it, with poll_timeout_ms waking for next_display_ns. After a publication at 0 ms, changes at 30
// and 60 ms share one at 100 ms.
void NativeShellSurfaces::Impl::publish_display_paced() {
    display_publish_pending = true;
    apply_due_display();
}

void NativeShellSurfaces::Impl::apply_due_display() {
    if (!display_publish_pending || now_ns() < next_display_ns) return;
    display_publish_pending = false;
    // Each change of scale stages every surface again: a shell that reports one
    // back to back gets ten publications a second.
    next_display_ns = now_ns() + kDisplaySpacingNs;
    publish_display();
}

// A key that is absent keeps its present value. Both roles are checked before anything is stored,
// so one bad scale or overlong output name rejects the whole report.
void NativeShellSurfaces::Impl::display_change(const nlohmann::json& report) {
    std::array<double, 2> scales = context.scale;
    std::array<std::string, 2> role_outputs = outputs;
    for (std::size_t role = 0; role < 2; ++role) {
        scales[role] = report.value(kScaleKeys[role], context.scale[role]);
        role_outputs[role] = report.value(kOutputKeys[role], outputs[role]);
        if (!scale_in_range(scales[role]) ||
            role_outputs[role].size() > ShellProtocol::kMaxOutputName) {
            return;
        }
    }
    std::array<bool, 2> changed{};
    for (std::size_t role = 0; role < 2; ++role) {
        changed[role] = scales[role] != context.scale[role] || role_outputs[role] != outputs[role];
        // Checked for both roles before either epoch is raised, so a role at the limit cannot
        // leave the other half updated.
        if (changed[role] && context.display_epoch[role] == UINT64_MAX) return;
    }
    for (std::size_t role = 0; role < 2; ++role) {
        if (changed[role]) ++context.display_epoch[role];
    }
    context.scale = scales;
    outputs = role_outputs;
    if (changed[0] || changed[1]) publish_display_paced();
    const auto motion = report.find("selection_motion");
    if (motion != report.end()) {
        const bool value = motion->get<bool>();
        if (value != selection_motion) {
            selection_motion = value;
            // At its maximum the epoch stays put instead of wrapping to 0; the new motion value is
            // kept either way.
            if (context.display_epoch[1] != UINT64_MAX) ++context.display_epoch[1];
        }
    }
}

// Moves a surface through staged, applied and retired. Each step is taken only if it answers the
// last method sent, so a repeated or late report does nothing.
void NativeShellSurfaces::Impl::surface_report(const ShellEventEnvelope& envelope,
                                               ShellSurface& surface, std::size_t length,
                                               const char* text) {
    const std::string& kind = envelope.kind;
    if (kind == ShellProtocol::kKindRetired) {
        if (!surface.retiring || surface.last_method != ShellProtocol::kRetire) return;
        report_retired(surface);
        // The erase destroys the surface, so the reference must not be used after this line.
        book.surfaces().erase(surface.ticket);
        finish_generation_retire();
        return;
    }
    if (kind == ShellProtocol::kKindFailed) {
        if (surface.retiring) return;
        fail_surface(surface);
        // fail_surface may already have begun the retire, and it must not be begun twice;
        // check_deadlines does the same.
        if (!surface.retiring) begin_retire(surface);
        publish_display();
        return;
    }
    if (kind == ShellProtocol::kKindStaged) {
        if (surface.retiring || surface.staged || surface.last_method != ShellProtocol::kStage ||
            !surface.awaiting_answer) {
            return;
        }
        surface.awaiting_answer = false;
        surface.staged = true;
        // For the candidate and toolbar the controller is told and the present is left to it.
        // Menus and panels are presented straight away.
        if (surface.role <= ShellRole::kToolbar) {
            emit(make_surface_event(NativeSkinBackendEvent::kStaged, surface, false));
        } else if (!send_surface_call(surface, ShellProtocol::kPresent)) {
            fail_surface(surface);
        }
        return;
    }
    if (kind == ShellProtocol::kKindApplied) {
        if (surface.retiring || surface.last_method != ShellProtocol::kPresent ||
            !surface.awaiting_answer) {
            return;
        }
        // Kept in a local because the flag is cleared before it decides on the event: an update of
        // selection pixels alone is not announced as applied.
        const bool selection_pixels = surface.selection_pixels;
        surface.awaiting_answer = false;
        surface.shown = true;
        surface.shown_revision = envelope.revision;
        surface.selection_pixels = false;
        if (surface.role <= ShellRole::kToolbar && !selection_pixels) {
            emit(make_surface_event(NativeSkinBackendEvent::kApplied, surface, !surface.visible));
        }
        retire_superseded();
        return;
    }
    // Pointer, key and clipboard reports act on what is on screen only.
    if (!surface.shown || envelope.revision != surface.shown_revision) return;
    const nlohmann::json report = parse_shell_json(std::string_view(text, length));
    if (kind == ShellProtocol::kKindKey) {
        key_report(surface, report);
    } else if (kind == ShellProtocol::kKindPointer) {
        pointer_report(surface, report);
    } else if (kind == ShellProtocol::kKindClipboard) {
        clipboard_report(surface, envelope.revision, report);
    }
}

// The bus sends this for every name, so others are filtered out first. An empty new owner means
// that the name was given up.
int NativeShellSurfaces::Impl::on_name_owner_changed(sd_bus_message* message, void* userdata,
                                                     sd_bus_error* /*error*/) {
    auto& impl = *static_cast<Impl*>(userdata);
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &old_owner, &new_owner) < 0 || name == nullptr ||
        std::strcmp(name, ShellProtocol::kBusName) != 0) {
        return 0;
    }
    try {
        // The pending Hello went to the owner that is now gone. Without an old owner the name has
        // only just appeared, and the pending call is kept.
        if (impl.hello_pending && old_owner != nullptr && *old_owner != '\0') {
            impl.hello_call = sd_bus_slot_unref(impl.hello_call);
            impl.hello_pending = false;
        }
        if (!impl.extension_name.empty() &&
            (new_owner == nullptr || impl.extension_name != new_owner)) {
            impl.drop_link();
        }
        // Must follow drop_link, which sets its own Hello time; greet_new_owner replaces it with
        // 250 ms after the last Hello, or at once if there was none.
        if (new_owner != nullptr && *new_owner != '\0') impl.greet_new_owner();
    } catch (const std::exception&) {
        impl.drop_link();
    }
    return 0;
}

// The user data is the surface, not the Impl, so a surface must not go away while its call slot is
// live.
int NativeShellSurfaces::Impl::on_call_reply(sd_bus_message* message, void* userdata,
                                             sd_bus_error* /*error*/) {
    auto& surface = *static_cast<ShellSurface*>(userdata);
    surface.call_slot = sd_bus_slot_unref(surface.call_slot);
    // A deadline of 0 is already past, so check_deadlines handles the refusal as a time-out if an
    // answer is still awaited. A successful reply ends nothing: only the staged or applied report
    // clears awaiting_answer.
    if (sd_bus_message_is_method_error(message, nullptr)) surface.answer_deadline_ns = 0;
    return 0;
}

}  // namespace Tesselink::Linux
