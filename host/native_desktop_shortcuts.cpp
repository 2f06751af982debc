#include "host/native_desktop_shortcuts.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "common/thread_signal_stack.h"
#include "host/desktop_shortcuts_state.h"

namespace Tesselink::Linux {
namespace {

// How long one X request of the worker may block before the loop breaks it.
constexpr std::uint32_t kX11IoDeadlineMs = 1000;

// The id each slot reports, slot 1 first.
constexpr std::array<HotkeyLogicalId, kShortcutSlots> kSlotIds = {1, 2, 7, 11, 9};

bool is_set(const char* value) {
    return value != nullptr && value[0] != '\0';
}

const char* environment(const char* name) {
    return std::getenv(name);
}

void write_wake(int fd) {
    if (fd < 0) return;
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

std::uint32_t letter_or_zero(bool enabled, std::int32_t key) {
    return enabled && key >= 'A' && key <= 'Z' ? static_cast<std::uint32_t>(key) : 0;
}

}  // namespace

DesktopShortcutBackend desktop_shortcut_backend(
    const std::function<const char*(const char*)>& variable) {
    const char* session = variable("XDG_SESSION_TYPE");
    if ((session != nullptr && std::string_view(session) == "wayland") ||
        is_set(variable("WAYLAND_DISPLAY")) || is_set(variable("WAYLAND_SOCKET"))) {
        const char* desktop = variable("XDG_CURRENT_DESKTOP");
        return desktop != nullptr &&
                       std::string_view(desktop).find("GNOME") != std::string_view::npos
                   ? DesktopShortcutBackend::ShellExtension
                   : DesktopShortcutBackend::None;
    }
    if (is_set(session) && std::string_view(session) != "x11") return DesktopShortcutBackend::None;
    return is_set(variable("DISPLAY")) ? DesktopShortcutBackend::X11 : DesktopShortcutBackend::None;
}

void NativeDesktopShortcuts::State::record_activation(std::uint32_t slot,
                                                      std::uint32_t for_version) {
    if (slot < 1 || slot > kShortcutSlots) return;
    {
        std::lock_guard lock(mutex);
        if (stopping || for_version != version || wanted[slot - 1] == 0 ||
            activations.size() >= kMaxQueuedActivations) {
            return;
        }
        activations.push_back(kSlotIds[slot - 1]);
    }
    if (ports.wake) ports.wake();
}

void NativeDesktopShortcuts::State::bump_version_locked() {
    ++version;
    if (version == 0) version = 1;
}

void NativeDesktopShortcuts::State::drain_stop_fd() const {
    std::uint64_t value = 0;
    while (::read(stop_fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

NativeDesktopShortcuts::NativeDesktopShortcuts(Ports ports) {
    const DesktopShortcutBackend backend = desktop_shortcut_backend(environment);
    if (backend == DesktopShortcutBackend::None) return;
    state_ = std::make_shared<State>();
    state_->ports = std::move(ports);
    state_->backend = backend;
    state_->screenshot_available = backend == DesktopShortcutBackend::X11 &&
                                   find_gnome_screenshot().status == GnomeScreenshot::Found;
    state_->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->stop_fd < 0) return;
    if (backend == DesktopShortcutBackend::X11) {
        state_->watchdog = std::make_shared<X11::NativeXcbIoWatchdog>(
            kX11IoDeadlineMs, state_->ports.deadline_changed);
    }
    state_->thread = start_thread("tl-shortcuts", [state = state_] {
        try {
            if (state->backend == DesktopShortcutBackend::X11) {
                run_x11_shortcuts(*state);
            } else {
                run_shell_shortcuts(*state);
            }
        } catch (const std::exception&) {
            // The shortcuts are lost for this run; typing goes on.
        }
    });
}

NativeDesktopShortcuts::~NativeDesktopShortcuts() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    write_wake(state_->stop_fd);
    if (state_->watchdog) {
        if (const auto interrupt = state_->watchdog->current()) interrupt->interrupt();
    }
    if (state_->thread.joinable()) state_->thread.join();
    if (state_->stop_fd >= 0) ::close(state_->stop_fd);
}

void NativeDesktopShortcuts::set_bindings(bool enabled, const HostKeySettings& settings) {
    if (!state_) return;
    ShortcutLetters letters{};
    if (enabled) {
        letters = {letter_or_zero(settings.exe_config_enabled, settings.exe_config_key),
                   letter_or_zero(settings.show_status_bar_enabled, settings.show_status_bar_key),
                   letter_or_zero(settings.trad_input_enabled, settings.trad_input_key),
                   letter_or_zero(settings.manage_skin_enabled, settings.manage_skin_key),
                   letter_or_zero(settings.screen_capture_enabled, settings.screen_capture_key)};
        if (!state_->screenshot_available) letters[4] = 0;
    }
    for (std::size_t slot = 1; slot < kShortcutSlots; ++slot) {
        for (std::size_t lower = 0; lower < slot; ++lower) {
            if (letters[slot] != 0 && letters[slot] == letters[lower]) letters[slot] = 0;
        }
    }
    {
        std::lock_guard lock(state_->mutex);
        if (letters == state_->wanted) return;
        state_->bump_version_locked();
        state_->wanted = letters;
        state_->activations.clear();
    }
    write_wake(state_->stop_fd);
}

std::vector<HotkeyLogicalId> NativeDesktopShortcuts::take_activations() {
    if (!state_) return {};
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->activations, {});
}

DesktopShortcutBackend NativeDesktopShortcuts::backend() const {
    return state_ ? state_->backend : DesktopShortcutBackend::None;
}

std::optional<std::uint64_t> NativeDesktopShortcuts::next_deadline() const {
    if (!state_ || !state_->watchdog) return std::nullopt;
    return state_->watchdog->next_deadline();
}

bool NativeDesktopShortcuts::expire_deadlines(std::uint64_t now_ms) {
    return state_ && state_->watchdog && state_->watchdog->expire(now_ms);
}

}  // namespace Tesselink::Linux
