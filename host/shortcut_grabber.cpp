// The X11 worker of the desktop shortcuts: passive key grabs on every root
// window through the XCB connection layer, and the key events they bring. A
// lost display is connected again after a backoff and the grabs are made anew.
#include <poll.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "common/keysyms.h"
#include "display/x11/native_xcb_connection.h"
#include "display/x11/native_xcb_io_watchdog.h"
#include "display/x11/xcb_reply_routines.h"
#include "host/desktop_shortcuts_state.h"

namespace Tesselink::Linux {
namespace {

using namespace Keys;
constexpr int kModifierCount = 8;

enum class ModifierClass { Other, Shift, Control, Lock };

struct GrabKey {
    std::uint16_t mask;
    std::uint8_t keycode;
    xcb_window_t root;
    bool operator<(const GrabKey& other) const {
        return std::tie(root, keycode, mask) < std::tie(other.root, other.keycode, other.mask);
    }
};

ModifierClass class_of_keysym(std::uint32_t keysym) {
    switch (keysym) {
        case kShiftL:
        case kShiftR:
            return ModifierClass::Shift;
        case kControlL:
        case kControlR:
            return ModifierClass::Control;
        case kCapsLock:
        case kShiftLock:
        case kScrollLock:
        case kNumLock:
            return ModifierClass::Lock;
        default:
            return ModifierClass::Other;
    }
}

using X11::checked_reply;
using X11::NativeXcbConnection;
using X11::NativeXcbConnectionLost;
using X11::XcbRequestError;

constexpr std::uint32_t kSyncTimeoutMs = 1000;
constexpr auto kFirstBackoff = std::chrono::milliseconds(50);
constexpr auto kLongestBackoff = std::chrono::seconds(5);

// The grabs and key state of one connection; a new connection gets a new grabber.
class ShortcutGrabber {
public:
    ShortcutGrabber(NativeDesktopShortcuts::State& state, NativeXcbConnection& connection)
        : state_(state), xcb_(connection), connection_(connection.connection()) {}

    // Returns when stopping is set (true) or the connection is lost (false).
    // Throws the XCB layer's exceptions.
    bool run() {
        while (true) {
            ShortcutLetters wanted{};
            std::uint32_t version = 0;
            {
                std::lock_guard lock(state_.mutex);
                if (state_.stopping) return true;
                wanted = state_.wanted;
                version = state_.version;
            }
            if (failed()) return false;
            if (version != applied_) {
                apply(wanted);
                applied_ = version;
                if (state_.ports.applied) state_.ports.applied(version);
            }
            for (const std::uint32_t slot : read_events()) state_.record_activation(slot, applied_);

            pollfd fds[2] = {{state_.stop_fd, POLLIN, 0},
                             {xcb_get_file_descriptor(connection_), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (fds[0].revents & POLLIN) state_.drain_stop_fd();
            if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
        }
    }

private:
    bool failed() const { return !xcb_.is_connected(); }

    void apply(const ShortcutLetters& letters) {
        if (letters == letters_) return;
        (void)read_events();
        letters_ = letters;
        grab_again();
        (void)read_events();
    }

    void grab_again() {
        if (failed()) throw NativeXcbConnectionLost{};
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        std::map<GrabKey, std::uint32_t> table = wanted_grabs(*setup);
        for (const auto& [key, slot] : grabs_) {
            if (!table.contains(key)) {
                X11::check_request(
                    xcb_,
                    xcb_ungrab_key_checked(connection_, key.keycode, key.root, key.mask).sequence);
            }
        }
        // Every new grab is sent before one round trip collects their errors,
        // instead of one round trip per grab.
        std::vector<std::pair<GrabKey, xcb_void_cookie_t>> sent;
        for (const auto& [key, slot] : table) {
            if (grabs_.contains(key)) continue;
            sent.emplace_back(key,
                              xcb_grab_key_checked(connection_, 0, key.root, key.mask, key.keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
        std::vector<XcbRequestError> ignored;
        if (!xcb_.sync(kSyncTimeoutMs, ignored)) throw NativeXcbConnectionLost{};
        for (const auto& [key, cookie] : sent) {
            // Answered by the round trip above, so this does not block. Another
            // client holding the combination keeps it.
            if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
                std::free(error);
                table.erase(key);
            }
        }
        grabs_ = std::move(table);
    }

    std::map<GrabKey, std::uint32_t> wanted_grabs(const xcb_setup_t& setup) {
        std::map<GrabKey, std::uint32_t> table;
        bool any = false;
        for (const std::uint32_t letter : letters_) any = any || letter != 0;
        if (!any) return table;

        const std::uint8_t min_keycode = setup.min_keycode;
        const std::uint8_t max_keycode = setup.max_keycode;
        xcb_connection_t* c = connection_;
        const auto keyboard_cookie =
            xcb_get_keyboard_mapping(c, min_keycode, max_keycode - min_keycode + 1);
        const auto modifier_cookie = xcb_get_modifier_mapping(c);
        const auto keyboard =
            checked_reply<xcb_get_keyboard_mapping_reply_t>(xcb_, keyboard_cookie.sequence);
        const auto modifiers =
            checked_reply<xcb_get_modifier_mapping_reply_t>(xcb_, modifier_cookie.sequence);
        if (keyboard->keysyms_per_keycode == 0) return table;

        const int per_keycode = keyboard->keysyms_per_keycode;
        const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(keyboard.get());
        const int keysym_count = xcb_get_keyboard_mapping_keysyms_length(keyboard.get());
        const auto keysym_at = [&](int keycode, int column) -> std::uint32_t {
            const int index = (keycode - min_keycode) * per_keycode + column;
            return index >= 0 && index < keysym_count ? keysyms[index] : 0;
        };

        const int per_modifier = modifiers->keycodes_per_modifier;
        const xcb_keycode_t* modifier_keycodes = xcb_get_modifier_mapping_keycodes(modifiers.get());
        const int modifier_keycode_count =
            xcb_get_modifier_mapping_keycodes_length(modifiers.get());
        std::uint16_t shift_bits = 0, control_bits = 0, lock_bits = 0;
        for (int modifier = 0; modifier < kModifierCount; ++modifier) {
            std::optional<ModifierClass> found;
            bool mixed = false;
            for (int k = 0; k < per_modifier; ++k) {
                const int index = modifier * per_modifier + k;
                if (index >= modifier_keycode_count) break;
                const int keycode = modifier_keycodes[index];
                if (keycode < min_keycode || keycode > max_keycode) continue;
                for (int column = 0; column < per_keycode; ++column) {
                    const std::uint32_t keysym = keysym_at(keycode, column);
                    if (keysym == 0) continue;
                    const ModifierClass cls = class_of_keysym(keysym);
                    if (found && *found != cls) mixed = true;
                    found = cls;
                }
            }
            if (!found || mixed) continue;
            const auto bit = static_cast<std::uint16_t>(1u << modifier);
            if (*found == ModifierClass::Shift) shift_bits |= bit;
            if (*found == ModifierClass::Control) control_bits |= bit;
            if (*found == ModifierClass::Lock) lock_bits |= bit;
        }

        // Control+Shift alone and with every combination of the lock modifiers.
        std::vector<std::uint16_t> masks;
        const std::uint16_t candidates = shift_bits | control_bits | lock_bits;
        for (std::uint32_t mask = 1; mask < 0x100; ++mask) {
            if ((mask & ~candidates) != 0) continue;
            if ((mask & shift_bits) == 0 || (mask & control_bits) == 0) continue;
            masks.push_back(static_cast<std::uint16_t>(mask));
        }

        std::vector<xcb_window_t> roots;
        for (auto it = xcb_setup_roots_iterator(&setup); it.rem > 0; xcb_screen_next(&it)) {
            roots.push_back(it.data->root);
        }
        for (int keycode = min_keycode; keycode <= max_keycode; ++keycode) {
            std::uint32_t keysym = keysym_at(keycode, 0);
            if (keysym >= 'a' && keysym <= 'z') keysym -= 'a' - 'A';
            if (keysym < 'A' || keysym > 'Z') continue;
            for (std::uint32_t slot = 1; slot <= kShortcutSlots; ++slot) {
                if (letters_[slot - 1] != keysym) continue;
                for (const xcb_window_t root : roots) {
                    for (const std::uint16_t mask : masks) {
                        table.emplace(GrabKey{mask, static_cast<std::uint8_t>(keycode), root},
                                      slot);
                    }
                }
                break;
            }
        }
        return table;
    }

    // Events are read in the order the server sent them. A keyboard mapping change
    // (another client's, or the server copying the keymap of the device a key came
    // from, as it does for the first synthetic key on a fresh server) is taken before
    // any press after it, since those presses were made under the new mapping.
    // Grabbing again waits for replies, and the events that came meanwhile wait in
    // the connection's queue, not on its descriptor: they are read before returning.
    std::vector<std::uint32_t> read_events() {
        std::vector<std::uint32_t> reported;
        bool mapping_changed = false;
        for (;;) {
            xcb_generic_event_t* event = xcb_poll_for_event(connection_);
            if (event == nullptr) {
                if (!mapping_changed) break;
                take_new_mapping();
                mapping_changed = false;
                continue;
            }
            const std::uint8_t type = event->response_type & 0x7f;
            if (type == XCB_KEY_PRESS && mapping_changed) {
                take_new_mapping();
                mapping_changed = false;
            }
            handle(*event, mapping_changed, reported);
            std::free(event);
        }
        return reported;
    }

    void take_new_mapping() {
        grab_again();
        if (state_.ports.applied) state_.ports.applied(applied_);
    }

    void handle(const xcb_generic_event_t& event, bool& mapping_changed,
                std::vector<std::uint32_t>& reported) {
        switch (event.response_type & 0x7f) {
            case XCB_MAPPING_NOTIFY: {
                const auto& mapping = reinterpret_cast<const xcb_mapping_notify_event_t&>(event);
                if (mapping.request != XCB_MAPPING_POINTER) mapping_changed = true;
                break;
            }
            case XCB_KEY_PRESS: {
                // A press another client sent (XSendEvent) is not the user's.
                if (held_ || (event.response_type & 0x80) != 0) break;
                const auto& press = reinterpret_cast<const xcb_key_press_event_t&>(event);
                const auto found = grabs_.find(GrabKey{press.state, press.detail, press.root});
                if (found == grabs_.end()) break;
                held_keycode_ = press.detail;
                held_ = true;
                const bool repeat =
                    released_ && released_keycode_ == press.detail && released_time_ == press.time;
                if (!repeat) reported.push_back(found->second);
                break;
            }
            case XCB_KEY_RELEASE: {
                const auto& release = reinterpret_cast<const xcb_key_release_event_t&>(event);
                if (!held_ || release.detail != held_keycode_) break;
                held_ = false;
                released_keycode_ = release.detail;
                released_time_ = release.time;
                released_ = true;
                break;
            }
            default:
                break;
        }
    }

    NativeDesktopShortcuts::State& state_;
    NativeXcbConnection& xcb_;
    xcb_connection_t* const connection_;
    std::uint32_t applied_ = 0;  // the version whose letters are grabbed
    ShortcutLetters letters_{};
    std::map<GrabKey, std::uint32_t> grabs_;
    std::uint8_t held_keycode_ = 0;
    bool held_ = false;
    std::uint8_t released_keycode_ = 0;
    std::uint32_t released_time_ = 0;
    bool released_ = false;
};

}  // namespace

void run_x11_shortcuts(NativeDesktopShortcuts::State& state) {
    X11::NativeXcbIoWatchdog& watchdog = *state.watchdog;
    // The loop has nothing to serve once the worker is gone.
    struct Unwatch {
        X11::NativeXcbIoWatchdog& watchdog;
        ~Unwatch() { watchdog.watch(nullptr); }
    } unwatch{watchdog};
    std::uint64_t attempt = 0;
    auto backoff = kFirstBackoff;
    std::unique_ptr<NativeXcbConnection> connection;
    while (true) {
        // The old connection goes before the next is made.
        connection.reset();
        watchdog.watch(nullptr);
        connection = NativeXcbConnection::connect(
            ++attempt, -1,
            [&](std::shared_ptr<X11::NativeXcbInterrupt> interrupt) {
                watchdog.watch(interrupt);
                // A stop that came before the watchdog knew this connection
                // could not reach its handshake.
                std::lock_guard lock(state.mutex);
                if (state.stopping) interrupt->interrupt();
            },
            watchdog.settings());
        if (connection->is_connected()) {
            try {
                ShortcutGrabber grabber(state, *connection);
                if (grabber.run()) return;
                backoff = kFirstBackoff;
            } catch (const NativeXcbConnectionLost&) {
            } catch (const X11::NativeXcbResourceFailed&) {
                // A mapping the server refused: start over on a new connection.
            }
        }
        {
            std::lock_guard lock(state.mutex);
            if (state.stopping) return;
        }
        // New letters end the wait early, which is worth an attempt of its own.
        pollfd stop{state.stop_fd, POLLIN, 0};
        const int ready = ::poll(&stop, 1, static_cast<int>(backoff.count()));
        if (ready > 0) state.drain_stop_fd();
        backoff = std::min<std::chrono::milliseconds>(backoff * 2, kLongestBackoff);
        std::lock_guard lock(state.mutex);
        if (state.stopping) return;
    }
}

}  // namespace Tesselink::Linux
