#include "tests/peers/mutter_display_config_double.h"

#include <unistd.h>

#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <thread>

#include "tests/peers/bus_command_loop.h"

namespace Tesselink::Peers {
namespace {

constexpr const char* kName = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kPath = "/org/gnome/Mutter/DisplayConfig";
constexpr const char* kInterface = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kReplySignature = "ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv}";

using Property = MutterDisplayConfigDouble::Property;

int append_properties(sd_bus_message* m, const std::vector<Property>& properties) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    for (const auto& p : properties) {
        if (r < 0) return r;
        r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", p.key.c_str());
        if (r < 0) return r;
        switch (p.type) {
            case 'b':
                r = sd_bus_message_append(m, "v", "b", int(p.number != 0));
                break;
            case 'u':
                r = sd_bus_message_append(m, "v", "u", p.number);
                break;
            case 's':
                r = sd_bus_message_append(m, "v", "s", p.text.c_str());
                break;
            default:
                r = sd_bus_message_append(m, "v", "as", 2, p.text.c_str(), p.text.c_str());
                break;
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

int append_state(sd_bus_message* m, const MutterDisplayConfigDouble::State& state) {
    int r = sd_bus_message_append(m, "u", 1u);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "((ssss)a(siiddada{sv})a{sv})");
    for (const auto& monitor : state.monitors) {
        if (r >= 0) r = sd_bus_message_open_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}");
        if (r >= 0) {
            r = sd_bus_message_append(m, "(ssss)", monitor.connector.c_str(),
                                      monitor.vendor.c_str(), monitor.product.c_str(),
                                      monitor.serial.c_str());
        }
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(siiddada{sv})");
        int index = 0;
        for (const auto& mode : monitor.modes) {
            const std::string id = std::to_string(mode.width) + "x" + std::to_string(mode.height) +
                                   "@" + std::to_string(index++);
            if (r >= 0) r = sd_bus_message_open_container(m, 'r', "siiddada{sv}");
            if (r >= 0) {
                r = sd_bus_message_append(m, "siidd", id.c_str(), mode.width, mode.height,
                                          mode.refresh, mode.preferred_scale);
            }
            if (r >= 0) {
                r = sd_bus_message_append_array(m, 'd', mode.scales.data(),
                                                mode.scales.size() * sizeof(double));
            }
            std::vector<Property> properties = mode.extra;
            if (mode.current) properties.push_back({"is-current", 'b', 1, {}});
            properties.push_back({"is-preferred", 'b', 1, {}});
            if (r >= 0) r = append_properties(m, properties);
            if (r >= 0) r = sd_bus_message_close_container(m);
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = append_properties(m, {{"display-name", 's', 0, "Test Monitor"}});
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(iiduba(ssss)a{sv})");
    for (const auto& logical : state.logical) {
        if (r >= 0) r = sd_bus_message_open_container(m, 'r', "iiduba(ssss)a{sv}");
        if (r >= 0) {
            r = sd_bus_message_append(m, "iidub", logical.x, logical.y, logical.scale,
                                      logical.transform, int(logical.primary));
        }
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(ssss)");
        for (const auto& s : logical.monitors) {
            if (r >= 0) {
                r = sd_bus_message_append(m, "(ssss)", s.connector.c_str(), s.vendor.c_str(),
                                          s.product.c_str(), s.serial.c_str());
            }
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = append_properties(m, logical.properties);
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = append_properties(m, state.properties);
    return r;
}

}  // namespace

struct MutterDisplayConfigDouble::Impl {
    sd_bus* bus = nullptr;
    sd_bus* successor = nullptr;  // the connection the name was handed to
    sd_bus_slot* object = nullptr;
    BusCommandLoop loop;
    bool ok = false;
    std::string address;
    std::thread thread;
    std::atomic<std::uint32_t> calls{0};

    std::mutex mutex;
    State state;                              // guarded by mutex
    Behaviour behaviour = Behaviour::Answer;  // guarded by mutex
    std::chrono::milliseconds delay{0};       // guarded by mutex

    static int on_get_current_state(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        auto& impl = *static_cast<Impl*>(userdata);
        ++impl.calls;
        State state;
        Behaviour behaviour;
        std::chrono::milliseconds delay;
        {
            std::lock_guard lock(impl.mutex);
            state = impl.state;
            behaviour = impl.behaviour;
            delay = impl.delay;
        }
        if (behaviour == Behaviour::Error) {
            return sd_bus_error_set(error, "org.freedesktop.DBus.Error.Failed", "refused");
        }
        if (behaviour == Behaviour::Late) std::this_thread::sleep_for(delay);
        if (behaviour == Behaviour::HandOverName && impl.successor == nullptr) {
            if (sd_bus_new(&impl.successor) >= 0 &&
                sd_bus_set_address(impl.successor, impl.address.c_str()) >= 0 &&
                sd_bus_set_bus_client(impl.successor, 1) >= 0 &&
                sd_bus_start(impl.successor) >= 0) {
                (void)sd_bus_request_name(impl.successor, kName, SD_BUS_NAME_REPLACE_EXISTING);
            }
        }
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(call, &reply);
        if (r >= 0) r = append_state(reply, state);
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r < 0 ? r : 1;
    }

    static const sd_bus_vtable* vtable() {
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("GetCurrentState", "", kReplySignature, on_get_current_state,
                          SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        return table;
    }
};

MutterDisplayConfigDouble::MutterDisplayConfigDouble(const std::string& address)
    : impl_(std::make_unique<Impl>()) {
    impl_->address = address;
    if (!impl_->loop.ok() || sd_bus_new(&impl_->bus) < 0) return;
    if (sd_bus_set_address(impl_->bus, address.c_str()) < 0 ||
        sd_bus_set_bus_client(impl_->bus, 1) < 0 || sd_bus_start(impl_->bus) < 0) {
        return;
    }
    if (sd_bus_add_object_vtable(impl_->bus, &impl_->object, kPath, kInterface, Impl::vtable(),
                                 impl_.get()) < 0 ||
        sd_bus_request_name(impl_->bus, kName, SD_BUS_NAME_ALLOW_REPLACEMENT) < 0) {
        return;
    }
    impl_->ok = true;
    impl_->thread = std::thread([impl = impl_.get()] { impl->loop.run(impl->bus); });
}

MutterDisplayConfigDouble::~MutterDisplayConfigDouble() {
    if (impl_->thread.joinable()) {
        impl_->loop.stop();
        impl_->thread.join();
    }
    sd_bus_slot_unref(impl_->object);
    sd_bus_flush_close_unref(impl_->successor);
    sd_bus_flush_close_unref(impl_->bus);
}

bool MutterDisplayConfigDouble::ok() const {
    return impl_->ok;
}

void MutterDisplayConfigDouble::set_state(State state) {
    std::lock_guard lock(impl_->mutex);
    impl_->state = std::move(state);
}

void MutterDisplayConfigDouble::set_behaviour(Behaviour behaviour,
                                              std::chrono::milliseconds delay) {
    std::lock_guard lock(impl_->mutex);
    impl_->behaviour = behaviour;
    impl_->delay = delay;
}

std::uint32_t MutterDisplayConfigDouble::calls() const {
    return impl_->calls.load();
}

}  // namespace Tesselink::Peers
