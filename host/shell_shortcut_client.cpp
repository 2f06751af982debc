// The GNOME Shell worker of the desktop shortcuts: registers the letters with the
// shell extension on the user bus and takes its "Shortcut" signals.
#include <poll.h>

#include <systemd/sd-bus.h>

#include <cerrno>
#include <memory>

#include "host/desktop_shortcuts_state.h"

namespace Tesselink::Linux {
namespace {

constexpr const char* kShellName = "org.tesselink.Shell1";
constexpr const char* kShellPath = "/org/tesselink/Shell1";
constexpr const char* kShellInterface = "org.tesselink.Shell1";
constexpr const char* kSetShortcutsMethod = "SetShortcuts";
constexpr const char* kShortcutSignal = "Shortcut";
// The arg0 condition limits the match to owner changes of the extension's name; without it, each
// name that comes or goes on the bus would bump the version.
constexpr const char* kOwnerChangedRule =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg0='org.tesselink.Shell1'";
// This is 0.4 s, the longest the worker waits for a reply to one registration.
constexpr std::uint64_t kCallTimeoutUsec = 400000;

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

// Runs inside sd_bus_process, on the worker's thread. The signal carries the version before the
// slot, the reverse of record_activation's parameters. A message that does not hold two unsigned
// 32-bit values is dropped.
int on_shortcut(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto& state = *static_cast<NativeDesktopShortcuts::State*>(userdata);
    std::uint32_t version = 0;
    std::uint32_t slot = 0;
    if (sd_bus_message_read(message, "uu", &version, &slot) < 0) return 0;
    state.record_activation(slot, version);
    return 0;
}

// Bumping the version is enough to register again: the loop in run_shell_shortcuts then finds it
// different from the last one sent.
int on_owner_changed(sd_bus_message*, void* userdata, sd_bus_error*) {
    auto& state = *static_cast<NativeDesktopShortcuts::State*>(userdata);
    // A new extension instance knows nothing of us: register again.
    std::lock_guard lock(state.mutex);
    state.activations.clear();
    state.bump_version_locked();
    return 0;
}

void send_shortcuts(sd_bus* bus, std::uint32_t version, const ShortcutLetters& letters) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, kShellName, kShellPath, kShellInterface,
                                       kSetShortcutsMethod) < 0) {
        return;
    }
    std::unique_ptr<sd_bus_message, MessageUnref> call(raw);
    if (sd_bus_message_append(call.get(), "u", version) < 0 ||
        sd_bus_message_open_container(call.get(), 'a', "(uu)") < 0) {
        return;
    }
    // Slots count from 1 while the array counts from 0, and a letter of 0 marks an unused slot.
    // With 0 in slot 1 and 66 in slot 2, the first pair sent is (2, 66).
    for (std::uint32_t slot = 1; slot <= kShortcutSlots; ++slot) {
        if (letters[slot - 1] == 0) continue;
        if (sd_bus_message_append(call.get(), "(uu)", slot, letters[slot - 1]) < 0) return;
    }
    if (sd_bus_message_close_container(call.get()) < 0) return;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    (void)sd_bus_call(bus, call.get(), kCallTimeoutUsec, &error, &reply);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
}

}  // namespace

void run_shell_shortcuts(NativeDesktopShortcuts::State& state) {
    sd_bus* raw = nullptr;
    if (sd_bus_open_user(&raw) < 0) return;
    std::unique_ptr<sd_bus, BusUnref> bus(raw);
    if (sd_bus_match_signal(bus.get(), nullptr, kShellName, kShellPath, kShellInterface,
                            kShortcutSignal, on_shortcut, &state) < 0 ||
        sd_bus_add_match(bus.get(), nullptr, kOwnerChangedRule, on_owner_changed, &state) < 0) {
        return;
    }
    std::uint32_t sent = 0;
    while (true) {
        int processed = 0;
        // Drains the queued messages first, so that a version bumped by on_owner_changed is seen
        // in the same round.
        while ((processed = sd_bus_process(bus.get(), nullptr)) > 0) {
        }
        if (processed < 0) return;

        std::uint32_t version = 0;
        ShortcutLetters wanted{};
        {
            // The lock covers only the copy. The bus call below can wait for its timeout, and
            // on_owner_changed takes the same mutex.
            std::lock_guard lock(state.mutex);
            if (state.stopping) return;
            version = state.version;
            wanted = state.wanted;
        }
        if (version != sent) {
            send_shortcuts(bus.get(), version, wanted);
            sent = version;
            if (state.ports.applied) state.ports.applied(version);
            // Signals that arrived while the call waited for its reply sit in the bus object's
            // queue, not on its descriptor, so they must be processed before poll can sleep.
            continue;
        }
        const int events = sd_bus_get_events(bus.get());
        if (events < 0) return;
        pollfd fds[2] = {{state.stop_fd, POLLIN, 0},
                         {sd_bus_get_fd(bus.get()), static_cast<short>(events), 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Draining only resets the wakeup; the next round reads the state to tell a stop from new
        // letters.
        if (fds[0].revents & POLLIN) state.drain_stop_fd();
    }
}

}  // namespace Tesselink::Linux
