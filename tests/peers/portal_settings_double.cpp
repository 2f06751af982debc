/*
 * Runs a scripted settings service over sd-bus, with one loop thread doing the bus work once the
 * constructor has taken the name. Methods that only touch the table, the behaviour or the call log
 * take the mutex; those that send something queue a command through run(), wake the loop and wait
 * for the result. An incoming ReadAll is logged first, then answered, refused or kept in `held`
 * until release_held(). The destructor joins the loop before it releases any sd-bus object.
 */
#include "tests/peers/portal_settings_double.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace Tesselink::Peers {
namespace {

constexpr const char* kName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";
constexpr const char* kSignal = "SettingChanged";

using Value = PortalSettingsDouble::Value;
using Namespace = PortalSettingsDouble::Namespace;

// Appends the value inside a variant. The number is stored unsigned, so for 'i' a stored
// 4294967295 goes out as -1. A type other than 'u' or 'i' is sent as a string.
int append_value(sd_bus_message* m, const Value& value) {
    switch (value.type) {
        case 'u':
            return sd_bus_message_append(m, "v", "u", value.number);
        case 'i':
            return sd_bus_message_append(m, "v", "i", static_cast<std::int32_t>(value.number));
        default:
            return sd_bus_message_append(m, "v", "s", value.text.c_str());
    }
}

// Once a step fails, r stays negative and the later steps are skipped, so the first error is the
// one returned. Containers close in the reverse order of opening: setting entry, settings array,
// namespace entry, outer array. An empty table still yields a valid empty array.
int append_table(sd_bus_message* m, const std::vector<Namespace>& table) {
    int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
    for (const auto& space : table) {
        if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sa{sv}");
        if (r >= 0) r = sd_bus_message_append(m, "s", space.name.c_str());
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
        for (const auto& setting : space.settings) {
            if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
            if (r >= 0) r = sd_bus_message_append(m, "s", setting.key.c_str());
            if (r >= 0) r = append_value(m, setting.value);
            if (r >= 0) r = sd_bus_message_close_container(m);
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// The caller owns the returned connection; on failure the half-made one is released and null
// returned. Being a bus client makes sd-bus say Hello to the daemon, which is what earns the
// connection its unique name.
sd_bus* connect_to(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

// Returns once the bus daemon has handled everything `bus` sent before, so
// that what another connection sends afterwards is routed after it.
void settle(sd_bus* bus) {
    (void)sd_bus_flush(bus);
    // Only the arrival of the reply matters, not its content: the daemon handles one connection's
    // messages in order. If the call fails, reply stays null, which the unref accepts.
    sd_bus_message* reply = nullptr;
    (void)sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "GetId", nullptr, &reply, "");
    sd_bus_message_unref(reply);
}

}  // namespace

struct PortalSettingsDouble::Impl {
    // `call` carries a reference taken in on_read_all() and dropped by release_held() or the
    // destructor. `table` is a copy, so a later set_table() does not change the answer.
    struct Held {
        sd_bus_message* call = nullptr;
        std::vector<Namespace> table;
    };

    std::string address;
    bool ok = false;
    // An eventfd polled beside the connections; writing to it ends the poll so that the loop
    // notices new commands or `stopping`.
    int wake_fd = -1;
    std::thread thread;
    std::atomic<bool> stopping{false};

    // Loop thread only (and the constructor before it starts).
    std::vector<sd_bus*> buses;  // every connection made; the owner last
    std::vector<sd_bus_slot*> objects;
    // Made on first use and then kept. It stays out of `buses` because buses.back() must be the
    // owner.
    sd_bus* stranger = nullptr;
    std::vector<Held> held;

    mutable std::mutex mutex;
    mutable std::condition_variable calls_changed;
    std::vector<std::function<void()>> commands;  // guarded by mutex
    std::vector<Namespace> table;                 // guarded by mutex
    Behaviour behaviour = Behaviour::Answer;      // guarded by mutex
    std::vector<Call> calls;                      // guarded by mutex
    std::string owner;                            // guarded by mutex

    // Called by sd-bus from sd_bus_process() on the loop thread. Waiters are notified before the
    // reply is sent, so a test can see a call in the log while its answer is still to come.
    static int on_read_all(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        auto& impl = *static_cast<Impl*>(userdata);
        Call record;
        char** names = nullptr;
        // sd-bus hands over an allocated array of allocated strings, so each string is freed once
        // copied and the array last.
        if (sd_bus_message_read_strv(call, &names) >= 0 && names != nullptr) {
            for (char** at = names; *at != nullptr; ++at) {
                record.namespaces.emplace_back(*at);
                std::free(*at);
            }
            std::free(names);
        }
        // Taken from the connection the call arrived on, which tells calls that reached an old
        // connection after hand_over() from those that reached the new one.
        const char* receiver = nullptr;
        (void)sd_bus_get_unique_name(sd_bus_message_get_bus(call), &receiver);
        record.receiver = receiver != nullptr ? receiver : "";
        const char* caller = sd_bus_message_get_sender(call);
        record.caller = caller != nullptr ? caller : "";
        std::vector<Namespace> table;
        Behaviour behaviour;
        {
            // Logging the call and copying the script under one lock ties the answer to a single
            // moment, and leaves the mutex free while the reply is built.
            std::lock_guard lock(impl.mutex);
            impl.calls.push_back(std::move(record));
            table = impl.table;
            behaviour = impl.behaviour;
        }
        impl.calls_changed.notify_all();
        switch (behaviour) {
            case Behaviour::Error:
                // This returns a negative value, and sd-bus then sends the filled-in error as the
                // reply.
                return sd_bus_error_set(error, "org.freedesktop.DBus.Error.Failed", "refused");
            case Behaviour::Hold:
                // The extra reference keeps the message alive after the callback returns.
                // Returning 1 marks it as handled, so sd-bus sends nothing and the caller goes on
                // waiting.
                impl.held.push_back({sd_bus_message_ref(call), std::move(table)});
                return 1;
            case Behaviour::Answer:
                break;
        }
        return answer(call, table);
    }

    static int answer(sd_bus_message* call, const std::vector<Namespace>& table) {
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(call, &reply);
        if (r >= 0) r = append_table(reply, table);
        // With a null bus, sd-bus uses the connection the message belongs to, so a call held
        // across hand_over() is answered by the connection that received it.
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r < 0 ? r : 1;
    }

    static const sd_bus_vtable* vtable() {
        // Static because sd-bus refers to the table for as long as it is registered. All
        // connections share it; the userdata given in take_name() leads back to the instance.
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("ReadAll", "as", "a{sa{sv}}", on_read_all, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_SIGNAL("SettingChanged", "ssv", 0),
            SD_BUS_VTABLE_END,
        };
        return table;
    }

    // A new connection serving the object and owning the name. Loop thread.
    bool take_name() {
        sd_bus* bus = connect_to(address);
        if (bus == nullptr) return false;
        // Stored before the steps that can fail, so the destructor releases the connection even
        // when the name is not obtained.
        buses.push_back(bus);
        sd_bus_slot* object = nullptr;
        if (sd_bus_add_object_vtable(bus, &object, kPath, kInterface, vtable(), this) < 0) {
            return false;
        }
        objects.push_back(object);
        // Requested after the object is registered, so no call sent to the name can find the
        // object absent. Flags of 0 neither queue for the name nor replace an owner: a name held
        // elsewhere is a failure.
        if (sd_bus_request_name(bus, kName, 0) < 0) return false;
        const char* unique = nullptr;
        if (sd_bus_get_unique_name(bus, &unique) < 0) return false;
        std::lock_guard lock(mutex);
        owner = unique;
        return true;
    }

    // Runs `command` on the loop thread and waits for it.
    template <typename Command>
    auto run(Command command) -> decltype(command()) {
        using Result = decltype(command());
        // std::function needs a copyable target and packaged_task can only be moved, hence the
        // shared pointer. An exception in the command reaches the caller through the future. Call
        // this only while the loop runs, and not from the loop thread, which would wait for
        // itself.
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(command));
        std::future<Result> done = task->get_future();
        {
            std::lock_guard lock(mutex);
            commands.emplace_back([task] { (*task)(); });
        }
        // Written after the command is queued; the other way round, the loop could wake, find
        // nothing and sleep again.
        const std::uint64_t one = 1;
        (void)::write(wake_fd, &one, sizeof one);
        return done.get();
    }

    void loop() {
        while (!stopping.load()) {
            for (sd_bus* bus : buses) {
                while (sd_bus_process(bus, nullptr) > 0) {
                }
            }
            if (stranger != nullptr) {
                while (sd_bus_process(stranger, nullptr) > 0) {
                }
            }
            std::vector<std::function<void()>> ready;
            {
                // Commands are swapped out and run without the mutex, because take_name() locks it
                // itself and would deadlock.
                std::lock_guard lock(mutex);
                ready.swap(commands);
            }
            for (auto& command : ready) command();
            // A command's blocking bus call may have read other messages into sd-bus's own queue,
            // where poll() cannot see them. Another pass handles them before sleeping.
            if (!ready.empty()) continue;
            std::vector<pollfd> fds{{wake_fd, POLLIN, 0}};
            for (sd_bus* bus : buses) {
                // A connection the bus daemon dropped stays for the commands, unpolled.
                if (sd_bus_is_open(bus) <= 0) continue;
                fds.push_back({sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
            // Reading resets the counter, so several wakes collapse into one; left unread, it
            // would make each later poll return at once.
            if (fds[0].revents & POLLIN) {
                std::uint64_t value = 0;
                (void)::read(wake_fd, &value, sizeof value);
            }
        }
    }

    // A null destination makes a broadcast, delivered to connections with a matching rule;
    // otherwise the signal goes to that one connection. settle() holds the return until the daemon
    // has handled it.
    void emit(sd_bus* from, const char* destination, const std::string& space,
              const std::string& key, const Value& value) {
        sd_bus_message* signal = nullptr;
        int r = sd_bus_message_new_signal(from, &signal, kPath, kInterface, kSignal);
        if (r >= 0 && destination != nullptr)
            r = sd_bus_message_set_destination(signal, destination);
        if (r >= 0) r = sd_bus_message_append(signal, "ss", space.c_str(), key.c_str());
        if (r >= 0) r = append_value(signal, value);
        if (r >= 0) (void)sd_bus_send(from, signal, nullptr);
        sd_bus_message_unref(signal);
        settle(from);
    }
};

PortalSettingsDouble::PortalSettingsDouble(const std::string& address)
    : impl_(std::make_unique<Impl>()) {
    impl_->address = address;
    impl_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->wake_fd < 0 || !impl_->take_name()) return;
    impl_->ok = true;
    // The raw pointer stays valid because the destructor joins the thread before impl_ is
    // destroyed.
    impl_->thread = std::thread([impl = impl_.get()] { impl->loop(); });
}

PortalSettingsDouble::~PortalSettingsDouble() {
    if (impl_->thread.joinable()) {
        impl_->stopping = true;
        const std::uint64_t one = 1;
        (void)::write(impl_->wake_fd, &one, sizeof one);
        impl_->thread.join();
    }
    // With the loop joined, this thread alone uses the connections. Calls still held are dropped
    // unanswered.
    for (auto& held : impl_->held) sd_bus_message_unref(held.call);
    for (sd_bus_slot* object : impl_->objects) sd_bus_slot_unref(object);
    for (sd_bus* bus : impl_->buses) sd_bus_flush_close_unref(bus);
    sd_bus_flush_close_unref(impl_->stranger);
    if (impl_->wake_fd >= 0) ::close(impl_->wake_fd);
}

bool PortalSettingsDouble::ok() const {
    return impl_->ok;
}

std::string PortalSettingsDouble::owner() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->owner;
}

void PortalSettingsDouble::set_table(std::vector<Namespace> table) {
    std::lock_guard lock(impl_->mutex);
    impl_->table = std::move(table);
}

void PortalSettingsDouble::set_behaviour(Behaviour behaviour) {
    std::lock_guard lock(impl_->mutex);
    impl_->behaviour = behaviour;
}

void PortalSettingsDouble::release_held() {
    // `held` belongs to the loop thread, so the work runs there. Replies go out in order of
    // arrival, each settled before the next, even across different connections.
    impl_->run([impl = impl_.get()] {
        for (auto& held : impl->held) {
            (void)Impl::answer(held.call, held.table);
            sd_bus* bus = sd_bus_message_get_bus(held.call);
            settle(bus);
            sd_bus_message_unref(held.call);
        }
        impl->held.clear();
    });
}

void PortalSettingsDouble::emit_setting_changed(const std::string& space, const std::string& key,
                                                Value value) {
    // Capturing the arguments by reference is sound only because run() blocks until the command
    // has finished.
    impl_->run(
        [&, impl = impl_.get()] { impl->emit(impl->buses.back(), nullptr, space, key, value); });
}

void PortalSettingsDouble::emit_from_stranger(const std::string& destination,
                                              const std::string& space, const std::string& key,
                                              Value value) {
    impl_->run([&, impl = impl_.get()] {
        if (impl->stranger == nullptr) impl->stranger = connect_to(impl->address);
        if (impl->stranger != nullptr) {
            impl->emit(impl->stranger, destination.c_str(), space, key, value);
        }
    });
}

bool PortalSettingsDouble::hand_over() {
    return impl_->run([impl = impl_.get()] {
        // Released first because take_name() does not replace an owner. The old connection stays
        // in `buses`, where the loop still processes it.
        if (sd_bus_release_name(impl->buses.back(), kName) < 0) return false;
        return impl->take_name();
    });
}

std::vector<PortalSettingsDouble::Call> PortalSettingsDouble::calls() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->calls;
}

bool PortalSettingsDouble::wait_for_calls(std::size_t count,
                                          std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    // The count covers calls since construction, so ones that came before the wait also satisfy
    // it.
    return impl_->calls_changed.wait_for(lock, timeout,
                                         [&] { return impl_->calls.size() >= count; });
}

PortalSettingsDouble::Namespace PortalSettingsDouble::appearance(std::uint32_t value) {
    return {"org.freedesktop.appearance", {{"color-scheme", {'u', value, {}}}}};
}

}  // namespace Tesselink::Peers
