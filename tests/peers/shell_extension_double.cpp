#include "tests/peers/shell_extension_double.h"

#include <unistd.h>

#include <systemd/sd-bus.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "tests/peers/bus_command_loop.h"

namespace Tesselink::Peers {
namespace {

constexpr const char* kName = "org.tesselink.Shell1";
constexpr const char* kPath = "/org/tesselink/Shell1";
constexpr const char* kInterface = "org.tesselink.Shell1";

}  // namespace

struct ShellExtensionDouble::Impl {
    sd_bus* bus = nullptr;
    sd_bus_slot* object = nullptr;
    BusCommandLoop loop;
    bool ok = false;
    std::thread thread;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Registration> registrations;  // guarded by mutex

    static int on_set_shortcuts(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& impl = *static_cast<Impl*>(userdata);
        Registration registration;
        int r = sd_bus_message_read(message, "u", &registration.version);
        if (r < 0) return r;
        r = sd_bus_message_enter_container(message, 'a', "(uu)");
        if (r < 0) return r;
        std::uint32_t slot = 0, letter = 0;
        while ((r = sd_bus_message_read(message, "(uu)", &slot, &letter)) > 0) {
            registration.entries.emplace_back(slot, letter);
        }
        if (r < 0) return r;
        sd_bus_message_exit_container(message);
        {
            std::lock_guard lock(impl.mutex);
            impl.registrations.push_back(std::move(registration));
        }
        impl.changed.notify_all();
        return sd_bus_reply_method_return(message, "");
    }

    static const sd_bus_vtable* vtable() {
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("SetShortcuts", "ua(uu)", "", on_set_shortcuts, 0),
            SD_BUS_SIGNAL("Shortcut", "uu", 0),
            SD_BUS_VTABLE_END,
        };
        return table;
    }
};

ShellExtensionDouble::ShellExtensionDouble(const std::string& address)
    : impl_(std::make_unique<Impl>()) {
    if (!impl_->loop.ok() || sd_bus_new(&impl_->bus) < 0) return;
    if (sd_bus_set_address(impl_->bus, address.c_str()) < 0 ||
        sd_bus_set_bus_client(impl_->bus, 1) < 0 || sd_bus_start(impl_->bus) < 0) {
        return;
    }
    if (sd_bus_add_object_vtable(impl_->bus, &impl_->object, kPath, kInterface, Impl::vtable(),
                                 impl_.get()) < 0 ||
        sd_bus_request_name(impl_->bus, kName, 0) < 0) {
        return;
    }
    impl_->ok = true;
    impl_->thread = std::thread([impl = impl_.get()] { impl->loop.run(impl->bus); });
}

ShellExtensionDouble::~ShellExtensionDouble() {
    if (impl_->thread.joinable()) {
        impl_->loop.stop();
        impl_->thread.join();
    }
    sd_bus_slot_unref(impl_->object);
    if (impl_->bus != nullptr) sd_bus_flush_close_unref(impl_->bus);
}

bool ShellExtensionDouble::ok() const {
    return impl_->ok;
}

std::optional<ShellExtensionDouble::Registration> ShellExtensionDouble::wait_for_registration(
    std::size_t index, std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mutex);
    if (!impl_->changed.wait_for(lock, timeout,
                                 [&] { return impl_->registrations.size() > index; })) {
        return std::nullopt;
    }
    return impl_->registrations[index];
}

std::vector<ShellExtensionDouble::Registration> ShellExtensionDouble::registrations() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->registrations;
}

void ShellExtensionDouble::emit_shortcut(std::uint32_t version, std::uint32_t slot) {
    impl_->loop.post([impl = impl_.get(), version, slot] {
        (void)sd_bus_emit_signal(impl->bus, kPath, kInterface, "Shortcut", "uu", version, slot);
    });
}

void ShellExtensionDouble::emit_malformed_shortcut() {
    impl_->loop.post([impl = impl_.get()] {
        (void)sd_bus_emit_signal(impl->bus, kPath, kInterface, "Shortcut", "s", "3");
    });
}

void ShellExtensionDouble::restart_name() {
    impl_->loop.post([impl = impl_.get()] {
        (void)sd_bus_release_name(impl->bus, kName);
        (void)sd_bus_request_name(impl->bus, kName, 0);
    });
}

}  // namespace Tesselink::Peers
